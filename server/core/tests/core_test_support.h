// Helpers shared by the server core's tests: scratch directories, files,
// the captured server trace, free ports and a minimal server configuration.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measlib/testing/loopback_port.h"
#include "server/platform/platform_settings.h"

namespace coretest {

class TempDir {
 public:
  // Below base (a directory of the build tree when it must share a file
  // system with the programs), else below $TMPDIR or /tmp.
  explicit TempDir(const std::string& base = "") {
    std::string root = base;
    if (root.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      root = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = root + "/qvcore.XXXXXX";
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Collects the server trace while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    Clear();
    QvPlatform::SetTraceSink(&TraceCapture::Sink);
  }
  ~TraceCapture() { QvPlatform::SetTraceSink(nullptr); }
  static void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().clear();
  }
  std::vector<std::pair<int, std::string>> lines() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Lines();
  }
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& l : lines())
      if (l.second.find(text) != std::string::npos) ++n;
    return n;
  }
  std::string All() const {
    std::string all;
    for (const auto& l : lines()) all += std::to_string(l.first) + " " + l.second + "\n";
    return all;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<int, std::string>>& Lines() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
  }
  static void Sink(int level, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().emplace_back(level, text);
  }
};

// A loopback port for the server under test, reserved so that the kernel
// hands it to no other test meanwhile (measlib/testing/loopback_port.h).
inline int FreePort() { return QvMeasSrv::Testing::ReserveLoopbackPort(); }

// Whether something accepts connections on the loopback port.
inline bool PortAccepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Polls until the predicate holds; false after the time-out.
inline bool WaitUntil(const std::function<bool()>& predicate,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A server configuration with one endpoint without security on the port
// (0: any free port) and the given extra elements inside UaServerConfig.
inline std::string ServerConfigXml(int port, const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<OpcServerConfig><UaServerConfig>\n"
         "<ServerUri>urn:[NodeName]:QvOpcUaServerTest</ServerUri>\n"
         "<ServerName>QvOpcUaServerTest</ServerName>\n"
         "<UaEndpoint><Url>opc.tcp://127.0.0.1:" +
         std::to_string(port) +
         "</Url>\n"
         "<SecuritySetting><SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>"
         "<MessageSecurityMode>None</MessageSecurityMode></SecuritySetting></UaEndpoint>\n"
         "<UserIdentityTokens><EnableAnonymous>true</EnableAnonymous></UserIdentityTokens>\n" +
         extra + "</UaServerConfig></OpcServerConfig>\n";
}

inline const char* kDaConfig =
    "<?xml version=\"1.0\" "
    "encoding=\"utf-8\"?>\n<QvUaDaConfig><MaxStructureSize>16384</MaxStructureSize></QvUaDaConfig>\n";

}  // namespace coretest

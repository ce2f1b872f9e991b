// Small helpers shared by the platform tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "server/platform/platform_settings.h"

namespace qvtest {

// A private scratch directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvplatform.XXXXXX";
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Collects the platform trace while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    Lines().clear();
    QvPlatform::SetTraceSink(&TraceCapture::Sink);
  }
  ~TraceCapture() { QvPlatform::SetTraceSink(nullptr); }
  std::vector<std::pair<int, std::string>> lines() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Lines();
  }
  bool Contains(const std::string& text) {
    for (const auto& l : lines())
      if (l.second.find(text) != std::string::npos) return true;
    return false;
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

}  // namespace qvtest

// Shared by the KPW tests: an in-process simulator on a Unix socket in a
// temporary directory that the KPW library reaches through QV_VRL_ROUTER, a
// trace hook that keeps every server trace entry, and a settable wall clock.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opcua/base/uatrace.h"
#include "runtime/sim/simulator.h"
#include "server/platform/platform_settings.h"

namespace kpw_test {

using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvkpw-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Keeps every server trace entry (all levels) while it lives.
class TraceLog : public UaTraceHook {
 public:
  TraceLog() {
    m_level = UaTrace::getTraceLevel();
    m_active = SrvT::isTraceActive();
    UaTrace::setTraceLevel(UaTrace::Data);
    SrvT::setTraceActive(true);
    UaTrace::setTraceHook(this);
  }
  ~TraceLog() override {
    UaTrace::setTraceHook(nullptr);
    UaTrace::setTraceLevel(m_level);
    SrvT::setTraceActive(m_active);
  }
  void traceOutput(UaTrace::TraceLevel, const char* text, int) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_entries.emplace_back(text ? text : "");
  }
  int Count(const std::string& part) {
    std::lock_guard<std::mutex> g(m_lock);
    int n = 0;
    for (const std::string& e : m_entries)
      if (e.find(part) != std::string::npos) ++n;
    return n;
  }
  bool Contains(const std::string& part) { return Count(part) > 0; }
  void Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_entries.clear();
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_entries;
  UaTrace::TraceLevel m_level;
  bool m_active;
};

// A wall clock the test moves: real time plus an offset in milliseconds.
class ShiftedClock {
 public:
  ShiftedClock() { QvPlatform::SetWallClock(&ShiftedClock::Now); }
  ~ShiftedClock() {
    QvPlatform::SetWallClock(nullptr);
    s_offsetMs.store(0);
  }
  void Shift(int64_t ms) { s_offsetMs.fetch_add(ms); }

 private:
  static void Now(timespec* now) {
    clock_gettime(CLOCK_REALTIME, now);
    int64_t ns = static_cast<int64_t>(now->tv_sec) * 1000000000 + now->tv_nsec + s_offsetMs.load() * 1000000;
    now->tv_sec = static_cast<time_t>(ns / 1000000000);
    now->tv_nsec = static_cast<long>(ns % 1000000000);
  }
  static inline std::atomic<int64_t> s_offsetMs{0};
};

// Waits until pred holds (polling), at most `limit`.
template <typename P>
bool Eventually(P pred, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The value of an environment variable, put back when it goes.
class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : m_name(name) {
    const char* value = ::getenv(name);
    m_set = value != nullptr;
    if (value) m_value = value;
  }
  ~SavedEnv() {
    if (m_set) {
      ::setenv(m_name, m_value.c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;

 private:
  const char* m_name;
  bool m_set = false;
  std::string m_value;
};

// A simulator per test with the KPW library pointed at it; the router
// address and time-out the process had before come back after the test.
class KpwSimTest : public ::testing::Test {
 protected:
  void StartSim(const std::string& json) {
    std::string why;
    auto cfg = qvrt::sim::ParseConfig(json, "test.json", &why);
    ASSERT_TRUE(cfg) << why;
    qvrt::sim::SimOptions opts;
    opts.unixPath = m_dir.path() + "/router.sock";
    opts.serverCalls = false;
    m_sim = qvrt::sim::Simulator::Start(*cfg, opts, &why);
    ASSERT_TRUE(m_sim) << why;
    ::setenv("QV_VRL_ROUTER", ("unix:" + opts.unixPath).c_str(), 1);
    ::setenv("QV_KPW_TIMEOUT_MS", "3000", 1);  // roomy for loaded machines
  }
  void TearDown() override {
    if (m_sim) m_sim->Stop();
  }

  // Requests the simulator's journal recorded for a group.
  std::vector<qvrt::sim::JournalEntry> Requests(uint32_t group) {
    std::vector<qvrt::sim::JournalEntry> out;
    for (const auto& e : m_sim->Journal())
      if (e.group == group && e.service != "router") out.push_back(e);
    return out;
  }

  SavedEnv m_router{"QV_VRL_ROUTER"};
  SavedEnv m_timeout{"QV_KPW_TIMEOUT_MS"};
  TempDir m_dir;
  std::unique_ptr<qvrt::sim::Simulator> m_sim;
};

}  // namespace kpw_test

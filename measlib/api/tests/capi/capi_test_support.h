// Shared pieces of the tests through the exported functions: the runtime
// simulator as the local runtime, logger capture and last-error reading.
//
// The library decides once per process how it reaches the router, so every
// simulator of a test process listens on the same Unix socket; a test that
// needs another runtime stops the current simulator and starts the next one
// at that path.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "QvQuantix.h"
#include "runtime/sim/simulator.h"

namespace capi_test {

// Range bounds in file time that lie before or after every DC time (the
// first pair is the whole range of the type).
inline constexpr std::pair<int64_t, int64_t> kWidestBounds[] = {
    {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
    {std::numeric_limits<int64_t>::min() / 4, std::numeric_limits<int64_t>::max() / 4},
    {0, 300000000000000000},
};

// A result whose error site is recorded prints a blank after its message;
// the tests compare texts without it.
inline std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// A runtime of major version 3 with a known system id; the id's bytes in
// memory order are those of the GUID {6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}.
inline const char* kRuntimeConfig = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "system": { "version": [3, 1, 4024], "systemId": "{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}" },
  "targets": [ { "name": "PLC1", "symbols": [ { "name": "MAIN.n", "type": "INT", "value": 3 } ] } ]
})json";

inline const char* kRuntimeConfigVersion2 = R"json({
  "router": { "netId": "172.16.17.18.1.1" },
  "system": { "version": [2, 11, 2300], "systemId": "{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}" },
  "targets": [ { "name": "PLC1", "symbols": [ { "name": "MAIN.n", "type": "INT", "value": 3 } ] } ]
})json";

class Runtime {
  public:
    static Runtime& Instance() {
        static Runtime runtime;
        return runtime;
    }

    // Replaces the running simulator by one with the configuration.
    void Start(const char* config = kRuntimeConfig) {
        sim_.reset();
        std::string why;
        config_ = qvrt::sim::ParseConfig(config, "capi.json", &why);
        ASSERT_TRUE(config_) << why;
        qvrt::sim::SimOptions options;
        options.unixPath = socket_;
        options.serverCalls = false;
        sim_ = qvrt::sim::Simulator::Start(*config_, options, &why);
        ASSERT_TRUE(sim_) << why;
    }
    void Stop() { sim_.reset(); }
    qvrt::sim::Simulator* Sim() { return sim_.get(); }
    const qvrt::sim::Config& Config() const { return *config_; }

  private:
    Runtime() {
        char pattern[] = "/tmp/qvcapiXXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (dir != nullptr)
            dir_ = dir;
        socket_ = dir_ + "/router.sock";
        ::setenv("QV_VRL_ROUTER", ("unix:" + socket_).c_str(), 1);
    }
    ~Runtime() {
        sim_.reset();
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }

    std::string dir_;
    std::string socket_;
    std::optional<qvrt::sim::Config> config_;
    std::unique_ptr<qvrt::sim::Simulator> sim_;
};

// Texts handed to the plain and the extended logger.
class LogCapture {
  public:
    struct ExEntry {
        std::string text;
        int32_t level;
        std::string context;
    };

    static LogCapture& Instance() {
        static LogCapture capture;
        return capture;
    }
    static void Plain(const char* text) {
        std::lock_guard<std::mutex> hold(Instance().lock_);
        Instance().plain_.push_back(Trimmed(text));
    }
    static void Extended(const char* text, int32_t level, const char* context) {
        std::lock_guard<std::mutex> hold(Instance().lock_);
        Instance().extended_.push_back(ExEntry{Trimmed(text), level, context});
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        plain_.clear();
        extended_.clear();
    }
    std::vector<std::string> PlainTexts() {
        std::lock_guard<std::mutex> hold(lock_);
        return plain_;
    }
    std::vector<ExEntry> ExtendedEntries() {
        std::lock_guard<std::mutex> hold(lock_);
        return extended_;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> plain_;
    std::vector<ExEntry> extended_;
};

// The text of the last error (and its code); reading it resets it.
inline std::string LastErrorText(int32_t* code = nullptr) {
    char buffer[2048];
    int32_t length = static_cast<int32_t>(sizeof buffer);
    int32_t ignored = 0;
    if (QvQuantix_LastError(code != nullptr ? code : &ignored, buffer, &length) != 0)
        return "<last error not readable>";
    return Trimmed(buffer);
}

// Clears the last error and the captured texts and registers both loggers.
class CapiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)Runtime::Instance();  // the router address is set before the first Init
        (void)LastErrorText();
        LogCapture::Instance().Clear();
        QvQuantix_RegisterLogger(&LogCapture::Plain);
        QvQuantix_RegisterLoggerEx(&LogCapture::Extended);
    }
    void TearDown() override {
        QvQuantix_RegisterLogger(nullptr);
        QvQuantix_RegisterLoggerEx(nullptr);
    }
    std::vector<std::string> Logged() { return LogCapture::Instance().PlainTexts(); }
};

// A test that needs an initialised library.
class InitialisedTest : public CapiTest {
  protected:
    void SetUp() override {
        CapiTest::SetUp();
        Runtime::Instance().Start();
        ASSERT_EQ(QvQuantix_Init(nullptr, 0), 0) << LastErrorText();
        LogCapture::Instance().Clear();
    }
    void TearDown() override {
        (void)QvQuantix_Deinit();
        CapiTest::TearDown();
    }
};

}  // namespace capi_test

// Test support: a receiver that records what arrives, and fixtures that run
// a mosquitto broker of their own for one test suite (skipped when mosquitto
// is missing).
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "measlib/alymqtt/mqtt_client.h"
#include "measlib/testing/test_broker.h"

namespace QvMeasSrv::Testing {

// Records every message delivered to it, in arrival order.
class Recorder : public IMqttRecv {
  public:
    void OnMessage(const void* payload, std::int32_t length, const char* topic) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.emplace_back(topic, std::string(static_cast<const char*>(payload), static_cast<std::size_t>(length)));
    }
    std::vector<std::pair<std::string, std::string>> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::size_t Count() { return Messages().size(); }
    // The payloads that arrived on one topic.
    std::vector<std::string> On(const std::string& topic) {
        std::vector<std::string> out;
        for (const auto& m : Messages())
            if (m.first == topic)
                out.push_back(m.second);
        return out;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> messages_;
};

// A fixture (over ::testing::Test or TestWithParam) with a broker per suite.
template <class Base>
class WithBroker : public Base {
  protected:
    static void SetUpTestSuite() {
        broker_ = new QvIot::Testing::TestBroker;
        if (!broker_->Start(&skipReason_)) {
            delete broker_;
            broker_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete broker_;
        broker_ = nullptr;
    }
    void SetUp() override {
        // Only a machine without mosquitto skips; a broker that is there but
        // does not come up is a failure.
        if (broker_ == nullptr && QvIot::Testing::FindMosquitto().empty())
            GTEST_SKIP() << "Broker tests skipped: " << skipReason_;
        ASSERT_NE(broker_, nullptr) << "the mosquitto broker did not start: " << skipReason_;
    }
    static inline QvIot::Testing::TestBroker* broker_ = nullptr;
    static inline std::string skipReason_;
};

}  // namespace QvMeasSrv::Testing

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_router.h"
#include "measlib/kpw/router_link.h"

namespace QvVrl {
namespace {

using kpwtest::Bytes;
using kpwtest::FakeRouter;

struct Recorder : RouterFrameParser::Sink {
    void OnRouterControl(uint16_t command, const uint8_t* body, uint32_t length) override {
        events.push_back("ctl " + std::to_string(command) + " " + std::to_string(length));
        bodies.emplace_back(body, body + length);
    }
    void OnRouterFrame(const uint8_t* frame, uint32_t length) override {
        events.push_back("frame " + std::to_string(length));
        bodies.emplace_back(frame, frame + length);
    }
    std::vector<std::string> events;
    std::vector<Bytes> bodies;
};

const uint8_t kA[6] = {1, 2, 3, 4, 1, 1};
const uint8_t kB[6] = {5, 6, 7, 8, 1, 1};

Bytes FrameOf(const Bytes& cmd) { return FakeRouter::Frame(0, cmd); }

TEST(RouterFrameParserTest, GoldenControlAnswers) {
    // {0x1000, 8, net id 172.16.17.18.1.1, port 32768}
    const Bytes connect = {0x00, 0x10, 8, 0, 0, 0, 172, 16, 17, 18, 1, 1, 0x00, 0x80};
    const Bytes state = {0x01, 0x10, 4, 0, 0, 0, 1, 0, 0, 0};
    const Bytes netId = {0x02, 0x10, 6, 0, 0, 0, 172, 16, 17, 18, 1, 1};
    const Bytes running = {0x03, 0x10, 4, 0, 0, 0, 1, 0, 0, 0};
    Bytes all;
    for (const Bytes* b : {&connect, &state, &netId, &running})
        all.insert(all.end(), b->begin(), b->end());
    RouterFrameParser parser;
    Recorder rec;
    ASSERT_TRUE(parser.Feed(all.data(), static_cast<uint32_t>(all.size()), rec));
    ASSERT_EQ(rec.events.size(), 4u);
    EXPECT_EQ(rec.events[0], "ctl 4096 8");
    EXPECT_EQ(rec.bodies[0], Bytes(connect.begin() + 6, connect.end()));
    EXPECT_EQ(rec.events[1], "ctl 4097 4");
    EXPECT_EQ(rec.events[2], "ctl 4098 6");
    EXPECT_EQ(rec.events[3], "ctl 4099 4");
}

TEST(RouterFrameParserTest, SplitDeliveriesAreReassembled) {
    Bytes cmd = kpwtest::MakeCmd(kA, 851, kB, 32768, 2, 5, Bytes(100, 0x5A), 42);
    Bytes stream = FrameOf(cmd);
    Bytes second = FrameOf(kpwtest::MakeCmd(kA, 851, kB, 32768, 4, 5, Bytes(8, 1), 43));
    stream.insert(stream.end(), second.begin(), second.end());

    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{33}, stream.size()}) {
        RouterFrameParser parser;
        Recorder rec;
        for (size_t at = 0; at < stream.size(); at += piece) {
            size_t n = std::min(piece, stream.size() - at);
            ASSERT_TRUE(parser.Feed(stream.data() + at, static_cast<uint32_t>(n), rec)) << piece;
        }
        ASSERT_EQ(rec.events.size(), 2u) << piece;
        EXPECT_EQ(rec.bodies[0], cmd);
        EXPECT_EQ(rec.events[1], "frame 40");
    }
}

TEST(RouterFrameParserTest, MalformedStreamsAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes goodCmd = kpwtest::MakeCmd(kA, 851, kB, 1, 2, 5, Bytes(4), 1);
    Bytes lying = goodCmd;
    lying[20] = 5;  // header says 5 data bytes, frame carries 4
    Bytes lyingFrame = FakeRouter::Frame(0, lying);
    const Case cases[] = {
        {"net id answer of 8 bytes", {0x02, 0x10, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"connect answer of 6 bytes", {0x00, 0x10, 6, 0, 0, 0, 1, 2, 3, 4, 5, 6}},
        {"unknown command", {0x04, 0x10, 4, 0, 0, 0, 1, 0, 0, 0}},
        {"frame shorter than a header", FakeRouter::Frame(0, Bytes(31))},
        {"frame lengths disagree", lyingFrame},
        {"frame beyond the largest command", {0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        RouterFrameParser parser;
        Recorder rec;
        EXPECT_FALSE(parser.Feed(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), rec)) << c.what;
        EXPECT_TRUE(rec.events.empty()) << c.what;
    }
    // The header check also holds when the header arrives in a later delivery.
    RouterFrameParser parser;
    Recorder rec;
    ASSERT_TRUE(parser.Feed(lyingFrame.data(), 10, rec));
    EXPECT_FALSE(parser.Feed(lyingFrame.data() + 10, static_cast<uint32_t>(lyingFrame.size() - 10), rec));
}

TEST(RouterFrameParserTest, LargeFrameGrowsTheBuffer) {
    Bytes cmd = kpwtest::MakeCmd(kA, 851, kB, 1, 2, 5, Bytes(200000, 0x33), 1);
    Bytes stream = FrameOf(cmd);
    RouterFrameParser parser;
    Recorder rec;
    for (size_t at = 0; at < stream.size(); at += 65535) {
        size_t n = std::min<size_t>(65535, stream.size() - at);
        ASSERT_TRUE(parser.Feed(stream.data() + at, static_cast<uint32_t>(n), rec));
    }
    ASSERT_EQ(rec.bodies.size(), 1u);
    EXPECT_EQ(rec.bodies[0], cmd);
}

}  // namespace
}  // namespace QvVrl

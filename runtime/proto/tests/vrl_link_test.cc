// VRL header, net ids and the router link framing, against frames written
// out byte by byte.
#include <gtest/gtest.h>

#include "runtime/proto/errors.h"
#include "runtime/proto/link_frame.h"
#include "runtime/proto/vrl.h"

using namespace qvrt::proto;

namespace {

Bytes Hex(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// A read request from 5.6.7.8.1.1:32768 to 1.2.3.4.1.1:851, invoke id 42,
// carrying 12 data bytes.
const Bytes kReadRequestHeader = Hex({
    1,    2,    3,    4,    1, 1, 0x53, 0x03,  // target net id, port 851
    5,    6,    7,    8,    1, 1, 0x00, 0x80,  // source net id, port 32768
    0x02, 0x00, 0x04, 0x00,                    // command 2, flags 0x0004
    0x0C, 0x00, 0x00, 0x00,                    // data length 12
    0x00, 0x00, 0x00, 0x00,                    // error 0
    0x2A, 0x00, 0x00, 0x00,                    // invoke id 42
});

VrlHeader ReadRequestHeader() {
  VrlHeader h;
  h.target = {NetId{{1, 2, 3, 4, 1, 1}}, 851};
  h.source = {NetId{{5, 6, 7, 8, 1, 1}}, 32768};
  h.command = 2;
  h.flags = kFlagsRequest;
  h.dataLength = 12;
  h.invokeId = 42;
  return h;
}

TEST(VrlHeaderTest, EncodesAndDecodesTheTableLayout) {
  Bytes out(32);
  ReadRequestHeader().EncodeTo(out.data());
  EXPECT_EQ(out, kReadRequestHeader);

  auto h = VrlHeader::Decode(kReadRequestHeader);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->target.port, 851);
  EXPECT_EQ(h->source.netId.ToString(), "5.6.7.8.1.1");
  EXPECT_EQ(h->invokeId, 42u);
  EXPECT_FALSE(VrlHeader::Decode(ByteView(kReadRequestHeader).first(31)));
}

TEST(VrlHeaderTest, TurnRoundSwapsAddressesAndMarksResponse) {
  VrlHeader h = ReadRequestHeader();
  h.TurnRound();
  EXPECT_EQ(h.target.port, 32768);
  EXPECT_EQ(h.source.port, 851);
  EXPECT_EQ(h.flags, kFlagsResponse);
  EXPECT_EQ(h.invokeId, 42u);
  h.TurnRound();
  EXPECT_EQ(h.target, ReadRequestHeader().target);
  EXPECT_EQ(h.source, ReadRequestHeader().source);
  EXPECT_TRUE(h.IsResponse());
}

TEST(VrlHeaderTest, WholeCommandNeedsExactlyItsDataLength) {
  Bytes cmd = BuildVrlCommand(ReadRequestHeader(), Bytes(12, 0xAA));
  EXPECT_EQ(cmd.size(), 44u);
  EXPECT_TRUE(DecodeVrlCommand(cmd));
  cmd.push_back(0);
  EXPECT_FALSE(DecodeVrlCommand(cmd));
  cmd.resize(43);
  EXPECT_FALSE(DecodeVrlCommand(cmd));
}

TEST(NetIdTest, ParsesSixDecimalsOnly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"1.2.3.4.1.1", true},
               {"172.16.17.18.1.1", true},
               {"0.0.0.0.0.0", true},
               {"255.255.255.255.255.255", true},
               {"300.2.3.4.1.1", false},
               {"1.2.3", false},
               {"1.2.3.4.1.1.1", false},
               {"1.2.3.4.1.", false},
               {"", false},
               {" 1.2.3.4.1.1", false},
               {"1.2.3.4.1.1x", false},
               {"01234.2.3.4.1.1", false}};
  for (const auto& c : cases) {
    auto id = NetId::Parse(c.text);
    EXPECT_EQ(id.has_value(), c.ok) << c.text;
    if (id) {
      EXPECT_EQ(id->ToString(), c.text);
    }
  }
}

TEST(ErrorFormTest, HresultAndWireForms) {
  EXPECT_EQ(KpwHr(0), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(KpwHr(0x710)), 0x98110710u);
  EXPECT_EQ(static_cast<std::uint32_t>(KpwHr(7)), 0x98110007u);
  EXPECT_EQ(static_cast<std::uint32_t>(KpwHr(0x80004001u)), 0x80004001u);
  EXPECT_EQ(KpwWireCode(0), 0u);
  EXPECT_EQ(KpwWireCode(static_cast<std::int32_t>(0x98110701u)), 0x701u);
  EXPECT_EQ(KpwWireCode(0x70B), 0x70Bu);
  EXPECT_EQ(KpwWireCode(static_cast<std::int32_t>(0x80070057u)), 0x80070057u);
}

// --- Router link framing -------------------------------------------------

struct Collected {
  std::vector<LinkFrame> frames;
  LinkFrameParser::Sink Sink() {
    return [this](LinkFrame&& f) { frames.push_back(std::move(f)); };
  }
};

TEST(LinkFrameTest, PortConnectRequestAndAnswer) {
  // {0x1000, 2, port 851} as a client sends it.
  const Bytes request = Hex({0x00, 0x10, 0x02, 0x00, 0x00, 0x00, 0x53, 0x03});
  EXPECT_EQ(EncodeLinkFrame(RouterCommand::kPortConnect, Hex({0x53, 0x03})), request);

  Collected c;
  LinkFrameParser router(LinkRole::kRouter);
  EXPECT_EQ(router.Feed(request, c.Sink()), LinkParseError::kNone);
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].command, 0x1000);
  EXPECT_EQ(c.frames[0].body, Hex({0x53, 0x03}));

  // The answer: VrlAddr 1.2.3.4.1.1 port 851.
  const Bytes answer = Hex({0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 1, 2, 3, 4, 1, 1, 0x53, 0x03});
  Collected a;
  LinkFrameParser client(LinkRole::kClient);
  EXPECT_EQ(client.Feed(answer, a.Sink()), LinkParseError::kNone);
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0].body.size(), 8u);
}

TEST(LinkFrameTest, SplitPrefixPiecewiseBodyAndSeveralFramesPerRead) {
  Bytes vrl = BuildVrlCommand(ReadRequestHeader(), Hex({0x20, 0x40, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0}));
  Bytes stream = EncodeLinkVrlFrame(vrl);
  Bytes netId = EncodeLinkFrame(RouterCommand::kGetNetId, Bytes(4, 0));
  Bytes probe = EncodeLinkFrame(RouterCommand::kIsRunning, {});
  stream.insert(stream.end(), netId.begin(), netId.end());
  stream.insert(stream.end(), probe.begin(), probe.end());

  // Prefix split 3 + 3, then the body one byte at a time, then the rest at once.
  Collected c;
  LinkFrameParser p(LinkRole::kRouter);
  ByteView s(stream);
  ASSERT_EQ(p.Feed(s.subspan(0, 3), c.Sink()), LinkParseError::kNone);
  ASSERT_EQ(p.Feed(s.subspan(3, 3), c.Sink()), LinkParseError::kNone);
  for (std::size_t i = 6; i < 6 + vrl.size(); ++i) ASSERT_EQ(p.Feed(s.subspan(i, 1), c.Sink()), LinkParseError::kNone);
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0].body, vrl);
  ASSERT_EQ(p.Feed(s.subspan(6 + vrl.size()), c.Sink()), LinkParseError::kNone);
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_EQ(c.frames[1].command, 0x1002);
  EXPECT_EQ(c.frames[2].command, 0x1003);
  EXPECT_TRUE(c.frames[2].body.empty());
}

TEST(LinkFrameTest, MalformedFramesStopTheParser) {
  Bytes goodVrl = BuildVrlCommand(ReadRequestHeader(), Bytes(12, 0));
  Bytes mismatch = goodVrl;
  PutU32(mismatch.data() + 20, 11);                        // header says 11 data bytes, frame carries 12
  Bytes huge = Hex({0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F});  // a 2 GiB body announced

  struct Case {
    const char* what;
    LinkRole role;
    Bytes input;
    LinkParseError expected;
  } cases[] = {
      {"net id answer of length 8", LinkRole::kClient, EncodeLinkFrame(RouterCommand::kGetNetId, Bytes(8, 0)),
       LinkParseError::kBadLength},
      {"state change sent by a client", LinkRole::kRouter, EncodeLinkFrame(RouterCommand::kStateChange, Bytes(4, 0)),
       LinkParseError::kUnknownCommand},
      {"unknown command", LinkRole::kClient, EncodeLinkFrame(static_cast<RouterCommand>(0x2000), Bytes(4, 0)),
       LinkParseError::kUnknownCommand},
      {"VRL frame below 32 bytes", LinkRole::kClient, EncodeLinkVrlFrame(Bytes(31, 0)), LinkParseError::kBadLength},
      {"header data length disagrees", LinkRole::kRouter, EncodeLinkVrlFrame(mismatch),
       LinkParseError::kLengthMismatch},
      {"body above the limit", LinkRole::kRouter, huge, LinkParseError::kTooLarge},
      {"port connect request of 4 bytes", LinkRole::kRouter, EncodeLinkFrame(RouterCommand::kPortConnect, Bytes(4, 0)),
       LinkParseError::kBadLength},
  };
  for (auto& c : cases) {
    Collected got;
    LinkFrameParser p(c.role);
    EXPECT_EQ(p.Feed(c.input, got.Sink()), c.expected) << c.what;
    EXPECT_TRUE(got.frames.empty()) << c.what;
    // A failed parser stays failed, even for good input.
    EXPECT_EQ(p.Feed(EncodeLinkVrlFrame(goodVrl), got.Sink()), c.expected) << c.what;
  }
}

TEST(LinkFrameTest, LengthMismatchIsFoundBeforeTheBodyIsComplete) {
  VrlHeader h = ReadRequestHeader();
  h.dataLength = 100;  // the frame announces 1000 data bytes
  Bytes prefix = Hex({0, 0});
  Bytes len(4);
  PutU32(len.data(), 32 + 1000);
  prefix.insert(prefix.end(), len.begin(), len.end());
  Bytes header(32);
  h.EncodeTo(header.data());
  Collected c;
  LinkFrameParser p(LinkRole::kClient);
  EXPECT_EQ(p.Feed(prefix, c.Sink()), LinkParseError::kNone);
  EXPECT_EQ(p.Feed(header, c.Sink()), LinkParseError::kLengthMismatch);
}

}  // namespace

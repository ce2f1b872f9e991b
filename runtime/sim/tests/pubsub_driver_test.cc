// The runtime's PubSub driver as the server's bridge talks to it.
#include "runtime/testing/sim_fixture.h"

namespace qvrt::sim::testing {
namespace {

namespace kpw = proto::kpw;
namespace err = proto::err;

// Tests start the simulator themselves, because the driver's mode and object id are fixed by the
// configuration it starts with.
class PubSubDriverTest : public SimTest {
 protected:
  // The mode is pasted in as a bare JSON number, so Start(1) gives "mode": 1. The two namespaces
  // are 5 and 6 characters long, so a mixed-up length prefix would show.
  void Start(int mode) {
    StartSim(R"({"router": {"netId": "172.16.17.18.1.1"},
                 "pubsub": {"mode": )" +
             std::to_string(mode) + R"(, "namespaces": ["urn:a", "urn:bc"]}})");
  }
  // The target is the local net id in each call; the port alone picks the system service (10) or
  // the driver (65535).
  link::KpwEndpoint::Reply Call(link::KpwEndpoint& ep, std::uint16_t port, std::uint16_t cmd, const Bytes& body) {
    return ep.Call({sim_->LocalNetId(), port}, cmd, body, 10s);
  }
  // The count is written as passed and not taken from keys, so callers must keep both in step. The
  // group length includes the closing zero byte: "G1" is announced as 3. The fixed numbers come
  // back as token id 7, 1501 ms to the next key and 60000 ms lifetime.
  static Bytes KeyMessage(std::uint32_t count, const std::string& group, const std::vector<Bytes>& keys) {
    Bytes m;
    proto::Writer w(m);
    w.U32(count).U32(7).U64(1501).U64(60000).U32(static_cast<std::uint32_t>(group.size() + 1));
    m.insert(m.end(), group.begin(), group.end());
    m.push_back(0);
    for (const auto& k : keys) {
      // Each key carries its own length, so keys of different sizes can follow each other.
      proto::Writer(m).U32(static_cast<std::uint32_t>(k.size()));
      m.insert(m.end(), k.begin(), k.end());
    }
    return m;
  }
};

TEST_F(PubSubDriverTest, SystemServiceNamesTheDriverObject) {
  Start(1);
  auto c = Client();
  // 40 is only the room offered; the answer is the 4-byte object id, which is the index group of
  // the reads that follow.
  auto ids = Call(*c, 10, kpw::kReadWrite, kpw::EncodeReadWriteRequest(0x112, 0, 40, U32(0x03130001)));
  ASSERT_EQ(ids.response.result, 0u);
  // Has to stop the test on failure, since GetU32 reads four bytes from the answer.
  ASSERT_EQ(ids.response.data.size(), 4u);
  std::uint32_t object = proto::GetU32(ids.response.data.data());

  auto netId = Call(*c, 10, kpw::kRead, kpw::EncodeReadRequest(object, 0x03000028, 6));
  EXPECT_EQ(Data(netId), (Bytes{172, 16, 17, 18, 1, 1}));
  // The list is a count, then a length and the characters of each name without a closing zero: 4 +
  // 4 + 5 + 4 + 6 = 23 bytes.
  auto ns = Call(*c, 10, kpw::kRead, kpw::EncodeReadRequest(object, 0x0313000C, 524288));
  EXPECT_EQ(Data(ns),
            (Bytes{2, 0, 0, 0, 5, 0, 0, 0, 'u', 'r', 'n', ':', 'a', 6, 0, 0, 0, 'u', 'r', 'n', ':', 'b', 'c'}));

  // Wrong question, object, offset or room.
  EXPECT_EQ(Call(*c, 10, kpw::kReadWrite, kpw::EncodeReadWriteRequest(0x112, 0, 40, U32(1))).response.result,
            err::kInvalidData);
  // Each read below spoils one parameter of the good net id read, so each gets its own error. Five
  // bytes of room for a six-byte net id is refused, not answered with a shortened id.
  EXPECT_EQ(Call(*c, 10, kpw::kRead, kpw::EncodeReadRequest(object + 1, 0x03000028, 6)).response.result,
            err::kInvalidGroup);
  EXPECT_EQ(Call(*c, 10, kpw::kRead, kpw::EncodeReadRequest(object, 4, 6)).response.result, err::kInvalidOffset);
  EXPECT_EQ(Call(*c, 10, kpw::kRead, kpw::EncodeReadRequest(object, 0x03000028, 5)).response.result, err::kInvalidSize);
}

TEST_F(PubSubDriverTest, ConfigurationAndKeysAreStored) {
  Start(1);
  auto c = Client();
  const std::uint16_t drv = 65535;
  auto mode = Call(*c, drv, kpw::kRead, kpw::EncodeReadRequest(0x8000000A, 0, 1));
  EXPECT_EQ(Data(mode), Bytes{1});
  EXPECT_EQ(Call(*c, drv, kpw::kRead, kpw::EncodeReadRequest(0x80000008, 0, 20)).response.data.size(), 20u);
  // Nothing stored yet.
  EXPECT_EQ(Call(*c, drv, kpw::kRead, kpw::EncodeReadRequest(0x8000000D, 0, 524288)).response.result, err::kNotFound);
  // These two empty writes are what the state at the end counts as one prepare and one commit.
  for (std::uint32_t g : {0x80010006u, 0x80010007u})
    EXPECT_EQ(Call(*c, drv, kpw::kWrite, kpw::EncodeWriteRequest(g, 0, {})).response.result, 0u);

  Bytes config{1, 2, 3, 4, 5};
  EXPECT_EQ(Call(*c, drv, kpw::kWrite, kpw::EncodeWriteRequest(0x8000000D, 0, config)).response.result, 0u);
  EXPECT_EQ(Data(Call(*c, drv, kpw::kRead, kpw::EncodeReadRequest(0x8000000D, 0, 524288))), config);
  // Five bytes are stored, so room for four is an error and not a partial read.
  EXPECT_EQ(Call(*c, drv, kpw::kRead, kpw::EncodeReadRequest(0x8000000D, 0, 4)).response.result, err::kInvalidSize);

  // Key messages: one and two keys; damaged ones are refused.
  EXPECT_EQ(
      Call(*c, drv, kpw::kWrite, kpw::EncodeWriteRequest(0x80010005, 0, KeyMessage(1, "G1", {{9, 9}}))).response.result,
      0u);
  EXPECT_EQ(Call(*c, drv, kpw::kWrite, kpw::EncodeWriteRequest(0x80010005, 0, KeyMessage(2, "G2", {{1}, {2, 2, 2}})))
                .response.result,
            0u);
  // The last key announces two bytes but only one is left.
  Bytes cut = KeyMessage(2, "G3", {{1}, {2, 2}});
  cut.pop_back();
  Bytes extra = KeyMessage(1, "G4", {{1}});
  extra.push_back(0);
  // The third message is well formed, yet three keys are refused; the last ends inside the count
  // field.
  for (const Bytes& bad : {cut, extra, KeyMessage(3, "G5", {{1}, {2}, {3}}), Bytes{1, 0, 0}})
    EXPECT_EQ(Call(*c, drv, kpw::kWrite, kpw::EncodeWriteRequest(0x80010005, 0, bad)).response.result,
              err::kInvalidData);

  PubSubDriverState s = sim_->PubSubDriver();
  EXPECT_TRUE(s.present);
  EXPECT_EQ(s.configuration, config);
  EXPECT_EQ(s.configurationWrites, 1u);
  EXPECT_EQ(s.prepareCommands, 1u);
  EXPECT_EQ(s.commitCommands, 1u);
  // Six key messages were sent, and the four refused ones left no trace. The check must stop the
  // test, as the entries are indexed below.
  ASSERT_EQ(s.keyMessages.size(), 2u);
  EXPECT_EQ(s.keyMessages[0].securityGroupId, "G1");
  EXPECT_EQ(s.keyMessages[0].tokenId, 7u);
  EXPECT_EQ(s.keyMessages[0].timeToNextKeyMs, 1501u);
  EXPECT_EQ(s.keyMessages[0].keyLifetimeMs, 60000u);
  EXPECT_EQ(s.keyMessages[1].keys, (std::vector<Bytes>{{1}, {2, 2, 2}}));
}

TEST_F(PubSubDriverTest, ModeZeroKeepsItsOwnConfiguration) {
  Start(0);
  // Set through the simulator itself, because a write over the link is refused in mode 0.
  ASSERT_TRUE(sim_->SetPubSubConfiguration(Bytes{7, 7}, nullptr));
  auto c = Client();
  EXPECT_EQ(Call(*c, 65535, kpw::kWrite, kpw::EncodeWriteRequest(0x8000000D, 0, Bytes{1})).response.result,
            err::kNotPermitted);
  EXPECT_EQ(Data(Call(*c, 65535, kpw::kRead, kpw::EncodeReadRequest(0x8000000D, 0, 100))), (Bytes{7, 7}));
  EXPECT_NE(sim_->Control(R"({"cmd": "pubsub"})").find("\"configurationBytes\":2"), std::string::npos);
}

TEST(PubSubDriverConfig, AbsentDriverAndBadSettings) {
  std::string why;
  auto cfg = ParseConfig("{}", "t.json", &why);
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->pubsub);
  // 256 does not fit the single byte in which the driver reports its mode, and 4294967296 is one
  // more than 32 bits hold.
  for (const char* bad :
       {R"({"pubsub": {"mode": 256}})", R"({"pubsub": {"namespaces": [""]}})", R"({"pubsub": {"other": 1}})",
        R"({"pubsub": []})", R"({"pubsub": {"objectId": 0}})", R"({"pubsub": {"objectId": 4294967296}})"}) {
    EXPECT_FALSE(ParseConfig(bad, "t.json", &why)) << bad;
  }
}

// A runtime may give its driver object another id (a restarted one, say):
// the system service names that one, and only that one answers.
TEST_F(PubSubDriverTest, TheDriverObjectHasTheConfiguredId) {
  StartSim(R"({"router": {"netId": "172.16.17.19.1.1"}, "pubsub": {"mode": 1, "objectId": "0x03130102"}})");
  auto c = Client();
  auto ids = Call(*c, 10, kpw::kReadWrite, kpw::EncodeReadWriteRequest(0x112, 0, 40, U32(0x03130001)));
  ASSERT_EQ(ids.response.data.size(), 4u);
  EXPECT_EQ(proto::GetU32(ids.response.data.data()), 0x03130102u);
  EXPECT_EQ(Data(Call(*c, 10, kpw::kRead, kpw::EncodeReadRequest(0x03130102, 0x03000028, 6))),
            (Bytes{172, 16, 17, 19, 1, 1}));
  // The id just below the configured one is refused like an unknown group.
  EXPECT_EQ(Call(*c, 10, kpw::kRead, kpw::EncodeReadRequest(0x03130101, 0x03000028, 6)).response.result,
            err::kInvalidGroup);
}

}  // namespace
}  // namespace qvrt::sim::testing

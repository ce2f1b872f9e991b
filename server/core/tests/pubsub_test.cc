// Pieces of the PubSub bridge: the security key message for the driver, the
// rewriting of host names in network addresses and the trace texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pubsub_internal.h"
#include "server/core/ky_ua_pubsub_rt_manager.h"

namespace {

uint32_t U32(const std::vector<uint8_t>& b, std::size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

UaByteStringArray Keys(const std::vector<std::string>& keys) {
  UaByteStringArray a;
  a.create(static_cast<OpcUa_UInt32>(keys.size()));
  for (std::size_t i = 0; i < keys.size(); ++i)
    UaByteString(static_cast<int>(keys[i].size()), reinterpret_cast<const OpcUa_Byte*>(keys[i].data()))
        .copyTo(&a[static_cast<OpcUa_UInt32>(i)]);
  return a;
}

TEST(SecurityKeyMessageTest, LayoutWithTwoOfThreeKeys) {
  _QvSecGroupInfo group;
  group.securityGroupId = "Group7";
  group.keyLifetime = 0x0102030405060708ull;
  std::vector<uint8_t> m = KyUaSecurityKeyMessage(group, 42, Keys({"AAAA", "BBBBBB", "CC"}), 1500.5);
  const std::size_t n = 6, k1 = 4, k2 = 6;
  ASSERT_EQ(m.size(), 33 + n + k1 + 4 + k2);
  EXPECT_EQ(U32(m, 0), 2u);
  EXPECT_EQ(U32(m, 4), 42u);
  EXPECT_EQ(U32(m, 8), 1501u);
  EXPECT_EQ(U32(m, 12), 0u);
  EXPECT_EQ(U32(m, 16), 0x05060708u);
  EXPECT_EQ(U32(m, 20), 0x01020304u);
  EXPECT_EQ(U32(m, 24), n + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[28]), n + 1), std::string("Group7", n + 1));
  EXPECT_EQ(U32(m, 29 + n), k1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[33 + n]), k1), "AAAA");
  EXPECT_EQ(U32(m, 33 + n + k1), k2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m[37 + n + k1]), k2), "BBBBBB");
}

TEST(SecurityKeyMessageTest, OneKeyNoKeysAndNegativeTimes) {
  _QvSecGroupInfo group;
  group.securityGroupId = "G";
  std::vector<uint8_t> m = KyUaSecurityKeyMessage(group, 1, Keys({"KEY"}), -1.5);
  ASSERT_EQ(m.size(), 33u + 1 + 3);
  EXPECT_EQ(U32(m, 0), 1u);
  EXPECT_EQ(U32(m, 8), 0xFFFFFFFEu);  // -2, its low 32 bits
  EXPECT_EQ(U32(m, 12), 0u);
  EXPECT_TRUE(KyUaSecurityKeyMessage(group, 1, UaByteStringArray(), 10).empty());
}

// A name service of the test: host name to addresses, in answer order.
std::map<std::string, std::vector<std::string>> g_hosts;

int FakeResolve(const char* host, const addrinfo*, addrinfo** result) {
  auto it = g_hosts.find(host);
  if (it == g_hosts.end()) return EAI_NONAME;
  addrinfo* head = nullptr;
  addrinfo** tail = &head;
  for (const std::string& a : it->second) {
    auto* ai = new addrinfo{};
    if (a.find(':') != std::string::npos) {
      auto* sa = new sockaddr_in6{};
      sa->sin6_family = AF_INET6;
      inet_pton(AF_INET6, a.c_str(), &sa->sin6_addr);
      ai->ai_family = AF_INET6;
      ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
    } else {
      auto* sa = new sockaddr_in{};
      sa->sin_family = AF_INET;
      inet_pton(AF_INET, a.c_str(), &sa->sin_addr);
      ai->ai_family = AF_INET;
      ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
    }
    *tail = ai;
    tail = &ai->ai_next;
  }
  *result = head;
  return 0;
}

void FakeFree(addrinfo* list) {
  while (list) {
    addrinfo* next = list->ai_next;
    if (list->ai_family == AF_INET6)
      delete reinterpret_cast<sockaddr_in6*>(list->ai_addr);
    else
      delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
    delete list;
    list = next;
  }
}

TEST(PubSubAddressTest, HostNamesBecomeAddresses) {
  g_hosts = {{"plant-a", {"fd00::5", "10.1.2.3", "10.9.9.9"}},
             {"plant-b", {"fd00::7", "fd00::8"}},
             {"Server01", {"10.0.0.1"}},
             {"localhost", {"127.0.0.1"}}};
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"opc.udp://plant-a:4840", "opc.udp://10.1.2.3:4840"},
      {"opc.udp://plant-b:4840/path", "opc.udp://fd00::7:4840/path"},
      {"opc.udp://server01:4840", "opc.udp://server01:4840"},    // own name, any case
      {"opc.udp://LocalHost:4840", "opc.udp://LocalHost:4840"},  // never resolved
      {"opc.udp://239.0.0.1:4840", "opc.udp://239.0.0.1:4840"},
      {"opc.udp://unknown-host:4840", "opc.udp://unknown-host:4840"},
      {"opc.udp://plant-a", "opc.udp://plant-a"},  // no port
      {"plant-a:4840", "plant-a:4840"},            // no scheme
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KyUaRewritePubSubUrl(c.url, "SERVER01", &FakeResolve, &FakeFree), c.expected) << c.url;
}

TEST(PubSubAddressTest, AddressRecordIsRewrittenInPlace) {
  OpcUa_NetworkAddressUrlDataType address;
  OpcUa_NetworkAddressUrlDataType_Initialize(&address);
  UaString("opc.udp://127.0.0.1:4840").copyTo(&address.Url);
  char host[] = "myhost";
  ResolveSetNetworkAddress(host, &address);
  EXPECT_EQ(UaString(&address.Url), UaString("opc.udp://127.0.0.1:4840"));
  ResolveSetNetworkAddress(host, nullptr);
  OpcUa_NetworkAddressUrlDataType_Clear(&address);
}

TEST(PubSubTraceNamesTest, KnownValuesAndValuesBeyondTheTables) {
  EXPECT_EQ(KyUaPubSubConfigStateName(4), "ConfigurationState_Modified /*!< The configuration is modified. */");
  EXPECT_EQ(KyUaPubSubObjectTypeName(6), "PubSubObjectType_DataSetReader");
  EXPECT_EQ(KyUaPubSubStateName(2), "OpcUa_PubSubState_Operational");
  EXPECT_EQ(KyUaPubSubStateName(4), "Unknown (4)");
  EXPECT_EQ(KyUaPubSubObjectTypeName(-1), "Unknown (-1)");
}

}  // namespace

#include "server/core/ky_ua_pubsub_rt_manager.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "pubsub_internal.h"

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, const OpcUa_ByteString& bytes) {
  uint32_t n = bytes.Length > 0 ? static_cast<uint32_t>(bytes.Length) : 0;
  PutU32(out, n);
  if (n) out.insert(out.end(), bytes.Data, bytes.Data + n);
}

bool IsDottedIpv4(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

std::string Name(const char* const* table, int count, int value) {
  if (value >= 0 && value < count) return table[value];
  return "Unknown (" + std::to_string(value) + ")";
}

}  // namespace

std::vector<uint8_t> KyUaSecurityKeyMessage(const _QvSecGroupInfo& group, uint32_t currentTokenId,
                                            const UaByteStringArray& keys, double timeToNextKey) {
  std::vector<uint8_t> message;
  if (keys.length() == 0) return message;
  const uint32_t count = keys.length() >= 2 ? 2 : 1;
  PutU32(message, count);
  PutU32(message, currentTokenId);
  // Rounded half away from zero; only the low 32 bits go out.
  long long rounded = std::isfinite(timeToNextKey) ? std::llround(timeToNextKey) : 0;
  PutU32(message, static_cast<uint32_t>(static_cast<unsigned long long>(rounded) & 0xFFFFFFFFu));
  PutU32(message, 0);
  PutU64(message, group.keyLifetime);
  const std::string id = group.securityGroupId.toStdString();
  PutU32(message, static_cast<uint32_t>(id.size() + 1));
  message.insert(message.end(), id.begin(), id.end());
  message.push_back(0);
  PutBytes(message, keys[0]);
  if (count == 2) PutBytes(message, keys[1]);
  return message;
}

std::string KyUaRewritePubSubUrl(const std::string& url, const std::string& hostName, KyUaResolveFn resolve,
                                 KyUaFreeAddrFn freeResult) {
  std::size_t schemeEnd = url.find("://");
  if (url.empty() || schemeEnd == std::string::npos) return url;
  std::size_t hostBegin = schemeEnd + 3;
  std::size_t colon = url.find(':', hostBegin);
  if (colon == std::string::npos) return url;
  const std::string scheme = url.substr(0, schemeEnd);
  const std::string host = url.substr(hostBegin, colon - hostBegin);
  const std::string rest = url.substr(colon + 1);
  if (strcasecmp(host.c_str(), "localhost") == 0 || strcasecmp(host.c_str(), hostName.c_str()) == 0 ||
      IsDottedIpv4(host))
    return url;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  int rc = resolve(host.c_str(), &hints, &results);
  if (rc != 0) {
    std::fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(rc));
    return url;
  }
  std::string ipv4, ipv6;
  for (addrinfo* ai = results; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET && ipv4.empty() && ai->ai_addr) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      if (inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text)) ipv4 = text;
    } else if (ai->ai_family == AF_INET6 && ipv6.empty() && ai->ai_addr) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      if (inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text)) ipv6 = text;
    }
  }
  if (results) freeResult(results);
  const std::string address = !ipv4.empty() ? ipv4 : ipv6;
  if (address.empty()) return url;
  return scheme + "://" + address + ":" + rest;
}

namespace {
int SystemResolve(const char* host, const addrinfo* hints, addrinfo** result) {
  return getaddrinfo(host, nullptr, hints, result);
}
}  // namespace

void ResolveSetNetworkAddress(char* hostName, OpcUa_NetworkAddressUrlDataType* address) {
  if (!address) return;
  const std::string url = UaString(&address->Url).toStdString();
  const std::string rewritten = KyUaRewritePubSubUrl(url, hostName ? hostName : "", &SystemResolve, &freeaddrinfo);
  if (rewritten != url) UaString(rewritten).copyTo(&address->Url);
}

std::string KyUaPubSubConfigStateName(int state) {
  static const char* const kNames[] = {
      "ConfigurationState_None /*!< No configuration. */",
      "ConfigurationState_Deleted /*!< Object is ready for deletion. */",
      "ConfigurationState_InSyncWithStruct /*!< Configuration in sync with current configuration structure. */",
      "ConfigurationState_New /*!< New configuration. */",
      "ConfigurationState_Modified /*!< The configuration is modified. */"};
  return Name(kNames, 5, state);
}

std::string KyUaPubSubObjectTypeName(int type) {
  static const char* const kNames[] = {"PubSubObjectType_Configuration", "PubSubObjectType_PublishedDataSet",
                                       "PubSubObjectType_Connection",    "PubSubObjectType_WriterGroup",
                                       "PubSubObjectType_DataSetWriter", "PubSubObjectType_ReaderGroup",
                                       "PubSubObjectType_DataSetReader"};
  return Name(kNames, 7, type);
}

std::string KyUaPubSubStateName(int state) {
  static const char* const kNames[] = {"OpcUa_PubSubState_Disabled", "OpcUa_PubSubState_Paused",
                                       "OpcUa_PubSubState_Operational", "OpcUa_PubSubState_Error"};
  return Name(kNames, 4, state);
}

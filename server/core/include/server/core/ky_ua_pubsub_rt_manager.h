// Pieces of the PubSub bridge between the server's PubSub configuration and
// the runtime's PubSub driver that stand on their own: the record of a
// security group whose keys go to the driver, the security key message the
// driver receives, the rewriting of host names in network addresses, and the
// texts of the bridge's traces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/base/uaarraytemplates.h"
#include "opcua/base/uastring.h"
#include "opcua/stack/opcua_types.h"

// One security group whose keys the bridge forwards to the driver.
struct _QvSecGroupInfo {
  UaString securityGroupId;
  UaString applicationUri;  // of the server of the first security key service
  UaString discoveryUrl;    // its first discovery URL; empty when it has none
  uint64_t keyLifetime = 0;  // milliseconds
};

// The message of a key update for the driver (index group 0x80010005): key
// count (1, or 2 with two or more keys), token id, time to the next key
// (rounded half away from zero; its low 32 bits, upper 32 bits 0), the
// record's key lifetime, the security group id with a zero byte, then the
// first key and, with a count of 2, the second. Empty without keys.
std::vector<uint8_t> KyUaSecurityKeyMessage(const _QvSecGroupInfo& group, uint32_t currentTokenId,
                                            const UaByteStringArray& keys, double timeToNextKey);

// Rewrites the Url of the address in place: a host that is not "localhost",
// the own host name (letter case aside) or a dotted IPv4 address is replaced
// by its first IPv4 address, else its first IPv6 address. An address that
// cannot be resolved, or a Url without "://" and a port, stays as it is.
void ResolveSetNetworkAddress(char* hostName, OpcUa_NetworkAddressUrlDataType* address);

// Trace texts of the platform's configuration states (0 to 4), PubSub object
// types (0 to 6) and PubSub states (0 to 3); a value beyond a table gives
// "Unknown (<value>)".
std::string KyUaPubSubConfigStateName(int state);
std::string KyUaPubSubObjectTypeName(int type);
std::string KyUaPubSubStateName(int state);

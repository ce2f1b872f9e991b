// The address rewriting of the PubSub bridge with an exchangeable name
// resolution (tests resolve without the machine's resolver).
#pragma once

#include <netdb.h>

#include <string>

using KyUaResolveFn = int (*)(const char* host, const addrinfo* hints, addrinfo** result);
using KyUaFreeAddrFn = void (*)(addrinfo* result);

// The rewritten Url (the Url itself when nothing changes).
std::string KyUaRewritePubSubUrl(const std::string& url, const std::string& hostName, KyUaResolveFn resolve,
                                 KyUaFreeAddrFn freeResult);

// Shared between the server's sources.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "opcua/crypto/uacrypto.h"
#include "opcua/server/historymanager.h"
#include "opcua/server/servermanager.h"

// n initialised structures of an encodeable type for a response (null for
// none); the response's Clear frees them.
template <typename T>
T* allocStructs(const OpcUa_EncodeableType* type, OpcUa_Int32 n) {
  if (n <= 0) return nullptr;
  auto* p = static_cast<T*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(T) * static_cast<std::size_t>(n))));
  for (OpcUa_Int32 i = 0; i < n; ++i) OpcUa_EncodeableObject_Initialize(type, &p[i]);
  return p;
}

// The server's application instance certificate and its key, what its
// endpoints offer, and the store that client certificates are checked against.
struct ServerManager::ServerIdentity {
  UaPkiCertificate certificate;
  UaPkiPrivateKey key;
  struct Offer {
    const UaCrypto::SecurityPolicy* policy;
    OpcUa_MessageSecurityMode mode;
  };
  std::vector<std::vector<Offer>> offers;  // per configured endpoint
  bool trustAll = false;                   // AutomaticallyTrustAllClientCertificates
  std::mutex storeLock;                    // the store and what it was read from
  UaPkiStoreConfig storeConfig;
  UaPkiStore clientStore;
  bool storeDirty = true;  // the configuration changed: read the store again
};

// A session with what the service layer keeps for it.
struct ServerManager::SessionEntry {
  Session* session = nullptr;
  // The certificate of the application whose secure channel created the
  // session (empty without security); activations must come from it.
  UaByteString clientCertificate;
  // A session must be activated within the activation time-out after this.
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  // The client address of the channel that created or last activated the
  // session; the session counts against it, also once its channel is gone.
  std::string clientAddress;
  // When the channel of the activated session closed (zero while it has one).
  std::chrono::steady_clock::time_point channelLost{};
  // Who the last successful activation logged on (kind and name or
  // certificate): a session moves to another channel only for that user.
  std::string activatedIdentity;
  struct Pending {
    std::vector<OpcUa_ReferenceDescription> refs;  // what is left to return (owned)
    OpcUa_UInt32 maxRefs = 0;
    void clear() {
      for (OpcUa_ReferenceDescription& r : refs) OpcUa_ReferenceDescription_Clear(&r);
      refs.clear();
    }
  };
  std::map<std::string, Pending> continuationPoints;
  // HistoryRead continuation points by key, with the order they were made in
  // (the oldest is replaced when the session holds the most allowed).
  struct HistoryPoint {
    HistoryReadCPUserDataBase* data = nullptr;  // owned
    OpcUa_UInt64 sequence = 0;
  };
  std::map<std::string, HistoryPoint> historyContinuationPoints;
  OpcUa_UInt64 nextHistorySequence = 1;
  ~SessionEntry() {
    for (auto& [k, p] : continuationPoints) p.clear();
    for (auto& [k, h] : historyContinuationPoints) delete h.data;
  }
};

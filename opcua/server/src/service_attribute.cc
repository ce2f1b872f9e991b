// The attribute services Read and Write: each item goes to the IO manager of
// its node, and the response goes out when every IO manager has answered or
// the request's time is up.
#include <algorithm>
#include <vector>

#include "server_internal.h"
#include "serverio_internal.h"

using UaServerIO::Handles;
using UaServerIO::IOTransaction;
using UaServerIO::ItemRequest;
using UaServerIO::validAttribute;
using UaServerServices::ServiceCall;

namespace {

// A Read call in flight.
class ReadCall : public IOTransaction {
 public:
  ReadCall(ServiceCall call, OpcUa_UInt32 n) : IOTransaction(IOManager::TransactionRead, n), m_call(std::move(call)) {}
  Handles handles;

 protected:
  void onComplete() override {
    OpcUa_ReadResponse resp;
    OpcUa_ReadResponse_Initialize(&resp);
    resp.NoOfResults = static_cast<OpcUa_Int32>(itemCount());
    resp.Results = static_cast<OpcUa_DataValue*>(OpcUa_BuiltIn_AllocArray(OpcUaType_DataValue, resp.NoOfResults));
    for (OpcUa_UInt32 i = 0; i < itemCount(); ++i) {
      UaServerIO::ItemResult& r = result(i);
      if (r.answered && OpcUa_IsGood(r.status))
        r.value.detach(&resp.Results[i]);
      else
        resp.Results[i].StatusCode = r.status;
    }
    m_call.send(&resp);
    OpcUa_ReadResponse_Clear(&resp);
  }

 private:
  ServiceCall m_call;
};

// The handles and refusals of a Read's items: in place for a few items,
// on the heap for more. The handles are released with it unless handed on.
struct ReadItems {
  static constexpr std::size_t kInline = 8;
  VariableHandle** handles;
  OpcUa_StatusCode* refused;

  explicit ReadItems(OpcUa_UInt32 n) : m_count(n) {
    if (n > kInline) {
      m_heapHandles.assign(n, nullptr);
      m_heapRefused.assign(n, OpcUa_Good);
      handles = m_heapHandles.data();
      refused = m_heapRefused.data();
    } else {
      std::fill_n(m_handles, n, nullptr);
      std::fill_n(m_refused, n, OpcUa_Good);
      handles = m_handles;
      refused = m_refused;
    }
  }
  ~ReadItems() {
    // The handles of the call go to the thread's free list for its next one.
    VariableHandleUaNode::ReleaseScope toFreeList;
    for (std::size_t i = 0; i < m_count; ++i)
      if (handles[i]) handles[i]->releaseReference();
  }
  ReadItems(const ReadItems&) = delete;
  ReadItems& operator=(const ReadItems&) = delete;
  // The handles go to a call in flight, which releases them.
  void handTo(Handles& to) {
    if (m_count > kInline)
      to.list.swap(m_heapHandles);
    else
      to.list.assign(handles, handles + m_count);
    m_count = 0;
  }

 private:
  std::size_t m_count;
  VariableHandle* m_handles[kInline];
  OpcUa_StatusCode m_refused[kInline];
  std::vector<VariableHandle*> m_heapHandles;
  std::vector<OpcUa_StatusCode> m_heapRefused;
};

class WriteCall : public IOTransaction {
 public:
  WriteCall(ServiceCall call, OpcUa_UInt32 n)
      : IOTransaction(IOManager::TransactionWrite, n), m_call(std::move(call)) {}
  Handles handles;

 protected:
  void onComplete() override {
    OpcUa_WriteResponse resp;
    OpcUa_WriteResponse_Initialize(&resp);
    resp.NoOfResults = static_cast<OpcUa_Int32>(itemCount());
    resp.Results = static_cast<OpcUa_StatusCode*>(OpcUa_BuiltIn_AllocArray(OpcUaType_StatusCode, resp.NoOfResults));
    for (OpcUa_UInt32 i = 0; i < itemCount(); ++i) resp.Results[i] = result(i).status;
    m_call.send(&resp);
    OpcUa_WriteResponse_Clear(&resp);
  }

 private:
  ServiceCall m_call;
};

// Items whose look-ups are prepared together (see UaNodeTable::prefetch).
constexpr OpcUa_UInt32 kPrefetchBatch = 32;

}  // namespace

void ServerManager::IOState::prefetchNodes(const OpcUa_ReadValueId* items, OpcUa_UInt32 count) const {
  const OpcUa_NodeId* ids[kPrefetchBatch];
  OpcUa_UInt32 i = 0;
  while (i < count) {
    // A run of items of one namespace.
    const OpcUa_UInt16 ns = items[i].NodeId.NamespaceIndex;
    std::size_t n = 0;
    for (; i < count && n < kPrefetchBatch && items[i].NodeId.NamespaceIndex == ns; ++i) ids[n++] = &items[i].NodeId;
    NodeManager* nm = server->m_root->getNodeManagerByNamespace(ns);
    if (NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr) ua->prefetchNodes(ids, n);
  }
}

void ServerManager::IOState::read(ServiceCall&& call) {
  const OpcUa_ReadRequest& req = call.as<OpcUa_ReadRequest>();
  Session* session = call.session();
  OpcUa_StatusCode refused = OpcUa_Good;
  if (req.MaxAge < 0)
    refused = OpcUa_BadMaxAgeInvalid;
  else if (req.TimestampsToReturn < OpcUa_TimestampsToReturn_Source ||
           req.TimestampsToReturn > OpcUa_TimestampsToReturn_Neither)
    refused = OpcUa_BadTimestampsToReturnInvalid;
  else if (req.NoOfNodesToRead <= 0)
    refused = OpcUa_BadNothingToDo;
  else if (static_cast<OpcUa_UInt32>(req.NoOfNodesToRead) > server->m_config->getLimits().maxNodesPerRead)
    refused = OpcUa_BadTooManyOperations;
  if (OpcUa_IsBad(refused)) return call.refuse(refused);
  const OpcUa_UInt32 n = static_cast<OpcUa_UInt32>(req.NoOfNodesToRead);
  ServiceContext context = call.context();
  OpcUa_ReadRequest& r = *const_cast<OpcUa_ReadRequest*>(&req);  // owned by the call, kept until it completes
  // Each node is looked up once; its handle goes to its IO manager. The
  // few items of most requests need no heap for it.
  ReadItems items(n);
  bool atOnce = true;
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    if (n > ReadItems::kInline && i % kPrefetchBatch == 0)
      prefetchNodes(r.NodesToRead + i, std::min(kPrefetchBatch, n - i));
    OpcUa_ReadValueId& id = r.NodesToRead[i];
    if (!validAttribute(id.AttributeId)) {
      items.refused[i] = OpcUa_BadAttributeIdInvalid;
      continue;
    }
    VariableHandle* h = server->getVariableHandle(session, VariableHandle::ServiceRead, id.NodeId,
                                                  static_cast<OpcUa_Int32>(id.AttributeId));
    if (!h || !h->m_pIOManager) {
      if (h) h->releaseReference();
      items.refused[i] = OpcUa_BadNodeIdUnknown;
      continue;
    }
    items.handles[i] = h;
    atOnce = atOnce && h->m_pIOManager == &nodeIO;
  }

  if (atOnce) {
    // Only nodes that keep their own values: answered here and now.
    OpcUa_ReadResponse resp;
    OpcUa_ReadResponse_Initialize(&resp);
    OpcUa_DataValue inlineResults[ReadItems::kInline];
    const bool inlined = n <= ReadItems::kInline;
    resp.NoOfResults = static_cast<OpcUa_Int32>(n);
    if (inlined) {
      for (OpcUa_UInt32 i = 0; i < n; ++i) OpcUa_DataValue_Initialize(&inlineResults[i]);
      resp.Results = inlineResults;
    } else {
      resp.Results = static_cast<OpcUa_DataValue*>(OpcUa_BuiltIn_AllocArray(OpcUaType_DataValue, resp.NoOfResults));
      if (!resp.Results) return call.refuse(OpcUa_BadOutOfMemory);
    }
    for (OpcUa_UInt32 i = 0; i < n; ++i)
      if (!items.handles[i]) resp.Results[i].StatusCode = items.refused[i];
    nodeIO.readAtOnce(context, req.MaxAge, req.TimestampsToReturn, n, items.handles, r.NodesToRead, resp.Results);
    call.send(&resp);
    if (inlined) {
      for (OpcUa_UInt32 i = 0; i < n; ++i) OpcUa_DataValue_Clear(&inlineResults[i]);
      resp.Results = nullptr;
      resp.NoOfResults = 0;
    }
    OpcUa_ReadResponse_Clear(&resp);
    return;
  }

  OpcUa_Double maxAge = req.MaxAge;
  OpcUa_TimestampsToReturn ts = req.TimestampsToReturn;
  OpcUa_UInt32 timeout = timeoutOf(req.RequestHeader);
  auto t = std::make_shared<ReadCall>(std::move(call), n);
  std::vector<ItemRequest> requests(n);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    requests[i].readValueId = &r.NodesToRead[i];
    requests[i].status = items.refused[i];
    if (VariableHandle* h = items.handles[i]) {
      requests[i].ioManager = h->m_pIOManager;
      requests[i].variableHandle = h;
    }
  }
  items.handTo(t->handles);
  t->run(context, requests, maxAge, ts, &timer, timeout);
}

void ServerManager::IOState::write(ServiceCall&& call) {
  const OpcUa_WriteRequest& req = call.as<OpcUa_WriteRequest>();
  Session* session = call.session();
  OpcUa_StatusCode refused = OpcUa_Good;
  if (req.NoOfNodesToWrite <= 0)
    refused = OpcUa_BadNothingToDo;
  else if (static_cast<OpcUa_UInt32>(req.NoOfNodesToWrite) > server->m_config->getLimits().maxNodesPerWrite)
    refused = OpcUa_BadTooManyOperations;
  if (OpcUa_IsBad(refused)) return call.refuse(refused);
  const OpcUa_UInt32 n = static_cast<OpcUa_UInt32>(req.NoOfNodesToWrite);
  ServiceContext context = call.context();
  OpcUa_UInt32 timeout = timeoutOf(req.RequestHeader);
  auto t = std::make_shared<WriteCall>(std::move(call), n);
  OpcUa_WriteRequest& w = *const_cast<OpcUa_WriteRequest*>(&req);
  std::vector<ItemRequest> items(n);
  t->handles.list.assign(n, nullptr);
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    OpcUa_WriteValue& v = w.NodesToWrite[i];
    items[i].writeValue = &v;
    if (!validAttribute(v.AttributeId)) {
      items[i].status = OpcUa_BadAttributeIdInvalid;
      continue;
    }
    if (!OpcUa_String_IsEmpty(&v.IndexRange) && !UaNumericRange().setNumericRange(UaString(&v.IndexRange))) {
      items[i].status = OpcUa_BadIndexRangeInvalid;
      continue;
    }
    VariableHandle* h = server->getVariableHandle(session, VariableHandle::ServiceWrite, v.NodeId,
                                                  static_cast<OpcUa_Int32>(v.AttributeId));
    if (!h || !h->m_pIOManager) {
      if (h) h->releaseReference();
      items[i].status = OpcUa_BadNodeIdUnknown;
      continue;
    }
    t->handles.list[i] = h;
    items[i].ioManager = h->m_pIOManager;
    items[i].variableHandle = h;
  }
  t->run(context, items, 0, OpcUa_TimestampsToReturn_Neither, &timer, timeout);
}

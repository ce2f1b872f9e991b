// The Call service: pending calls answered by callback handle, their
// time-outs, and the service entry of the server manager.
#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <unordered_map>

#include "service_method_internal.h"
#include "servicetable_internal.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "opcua/server/uasession.h"

namespace UaServerCall {

Clock steadyClock() {
  return [] {
    return static_cast<OpcUa_Int64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  };
}

// ---------------------------------------------------------------- CallTransaction
CallTransaction::CallTransaction(std::vector<CallItem> items, Done done)
    : m_items(std::move(items)),
      m_done(std::move(done)),
      m_results(m_items.size()),
      m_handles(m_items.size(), 0),
      m_open(m_items.size(), 0) {}

CallTransaction::~CallTransaction() {
  for (CallItem& item : m_items)
    if (item.methodHandle) item.methodHandle->releaseReference();
}

void CallTransaction::run(const ServiceContext& context, CallTimer* timer, OpcUa_UInt32 timeoutMs) {
  std::shared_ptr<CallTransaction> self = shared_from_this();
  CallRouter& router = CallRouter::instance();
  if (timer) {
    m_timer = timer;
    // Answered a little before the client gives up, so it sees which methods
    // timed out. Without a hint the call waits for its method managers.
    OpcUa_Int64 margin = std::min<OpcUa_Int64>(timeoutMs / 10, 500);
    timer->arm(self, timeoutMs ? timer->now() + static_cast<OpcUa_Int64>(timeoutMs) - margin : LLONG_MAX);
  }
  for (OpcUa_UInt32 i = 0; i < m_items.size(); ++i) {
    CallItem& item = m_items[i];
    OpcUa_UInt32 handle = 0;
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_completed) break;
      if (!item.methodHandle || !item.methodHandle->pMethodManager()) {
        m_results[i].status = item.methodHandle ? OpcUa_BadNotImplemented : item.status;
        m_results[i].answered = true;
        continue;
      }
      m_open[i] = 1;
      ++m_openCount;
      handle = m_handles[i] = router.add(self, i);
    }
    // No lock while the method manager runs: it may answer at once.
    UaStatus begun = item.methodHandle->pMethodManager()->beginCall(&router, context, handle, item.methodHandle,
                                                                    item.inputArguments);
    if (begun.isBad()) {
      // The refusal is the answer, unless the method manager answered first.
      UaStatusCodeArray results;
      UaDiagnosticInfos diagnostics;
      UaVariantArray outputs;
      answer(i, results, diagnostics, outputs, begun);
    }
  }
  itemDone();  // the start guard
}

OpcUa_StatusCode CallTransaction::answer(OpcUa_UInt32 item, UaStatusCodeArray& inputArgumentResults,
                                         UaDiagnosticInfos& inputArgumentDiagnosticInfos,
                                         UaVariantArray& outputArguments, const UaStatus& status) {
  bool last = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (item >= m_results.size()) return OpcUa_BadInvalidArgument;
    if (m_completed || !m_open[item]) return OpcUa_BadInvalidState;
    CallResult& r = m_results[item];
    r.status = status.statusCode();
    if (const UaDiagnosticInfo* d = status.pDiagnosticInfo()) {
      r.diagnosticInfo = *d;
      r.hasDiagnosticInfo = true;
    }
    r.inputArgumentResults = std::move(inputArgumentResults);
    r.inputArgumentDiagnosticInfos = std::move(inputArgumentDiagnosticInfos);
    r.outputArguments = std::move(outputArguments);
    r.answered = true;
    m_open[item] = 0;
    last = --m_openCount == 0;
  }
  if (last) complete();
  return OpcUa_Good;
}

void CallTransaction::itemDone() {
  bool last = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_openCount == 0) return;
    last = --m_openCount == 0;
  }
  if (last) complete();
}

void CallTransaction::timeOut() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_completed) return;
    for (std::size_t i = 0; i < m_open.size(); ++i) {
      if (!m_open[i]) continue;
      m_open[i] = 0;
      m_results[i].status = OpcUa_BadTimeout;
      m_results[i].answered = false;
    }
    m_openCount = 0;
  }
  complete();
}

void CallTransaction::complete() {
  std::vector<OpcUa_UInt32> handles;
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_completed) return;
    m_completed = true;
    handles.swap(m_handles);
  }
  // Every caller of complete holds a shared pointer, so removing the
  // router's ones does not end this object.
  for (OpcUa_UInt32 h : handles)
    if (h) CallRouter::instance().remove(h);
  if (m_timer) m_timer->disarm(this);
  if (m_done) m_done(*this);
}

bool CallTransaction::isComplete() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_completed;
}

OpcUa_UInt32 CallTransaction::callbackHandle(OpcUa_UInt32 item) const {
  std::lock_guard<std::mutex> g(m_lock);
  return item < m_handles.size() ? m_handles[item] : 0;
}

// ---------------------------------------------------------------- CallRouter
CallRouter& CallRouter::instance() {
  // Never destroyed: method managers may answer at any time, even late at exit.
  static CallRouter* router = new CallRouter;
  return *router;
}

OpcUa_UInt32 CallRouter::add(const std::shared_ptr<CallTransaction>& transaction, OpcUa_UInt32 item) {
  std::lock_guard<std::mutex> g(m_lock);
  do {
    ++m_next;
  } while (m_next == 0 || m_live.count(m_next));
  m_live[m_next] = Entry{transaction, item};
  return m_next;
}

void CallRouter::remove(OpcUa_UInt32 callbackHandle) {
  std::shared_ptr<CallTransaction> gone;  // released after the lock (declared first)
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_live.find(callbackHandle);
  if (it == m_live.end()) return;
  gone = std::move(it->second.transaction);
  m_live.erase(it);
}

std::size_t CallRouter::size() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_live.size();
}

UaStatus CallRouter::finishCall(OpcUa_UInt32 callbackHandle, UaStatusCodeArray& inputArgumentResults,
                                UaDiagnosticInfos& inputArgumentDiagnosticInfos, UaVariantArray& outputArguments,
                                const UaStatus& statusCode) {
  std::shared_ptr<CallTransaction> transaction;
  OpcUa_UInt32 item = 0;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_live.find(callbackHandle);
    if (it == m_live.end()) return OpcUa_BadInvalidState;  // answered, over or never issued
    transaction = it->second.transaction;
    item = it->second.item;
  }
  return transaction->answer(item, inputArgumentResults, inputArgumentDiagnosticInfos, outputArguments, statusCode);
}

// ---------------------------------------------------------------- CallTimer
CallTimer::CallTimer(Clock clock) : m_clock(std::move(clock)) {}

CallTimer::~CallTimer() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  std::vector<std::shared_ptr<CallTransaction>> armed;
  {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [deadline, a] : m_deadlines)
      if (auto t = a.transaction.lock()) armed.push_back(t);
    m_deadlines.clear();
    m_byTransaction.clear();
  }
  for (auto& t : armed) t->timeOut();
}

void CallTimer::start() {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
}

void CallTimer::arm(const std::shared_ptr<CallTransaction>& transaction, OpcUa_Int64 deadline) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_deadlines.emplace(deadline, Armed{transaction.get(), transaction});
    m_byTransaction[transaction.get()] = it;
    ++m_generation;
  }
  m_wake.notify_all();
}

void CallTimer::disarm(const CallTransaction* transaction) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_byTransaction.find(transaction);
  if (it == m_byTransaction.end()) return;
  m_deadlines.erase(it->second);
  m_byTransaction.erase(it);
}

OpcUa_Int64 CallTimer::process() {
  OpcUa_Int64 now = m_clock();
  std::vector<std::shared_ptr<CallTransaction>> due;
  OpcUa_Int64 next = LLONG_MAX;
  {
    std::lock_guard<std::mutex> g(m_lock);
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
      auto it = m_deadlines.begin();
      if (auto t = it->second.transaction.lock()) due.push_back(t);
      m_byTransaction.erase(it->second.key);
      m_deadlines.erase(it);
    }
    if (!m_deadlines.empty()) next = m_deadlines.begin()->first;
  }
  for (auto& t : due) t->timeOut();
  return next;
}

std::size_t CallTimer::armedCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_deadlines.size();
}

void CallTimer::loop() {
  std::unique_lock<std::mutex> g(m_lock);
  while (!m_stopping) {
    OpcUa_UInt64 seen = m_generation;
    g.unlock();
    OpcUa_Int64 next = process();
    g.lock();
    auto changed = [&] { return m_stopping || m_generation != seen; };
    if (next == LLONG_MAX) {
      m_wake.wait(g, changed);
    } else {
      OpcUa_Int64 wait = next - m_clock();
      if (wait > 0) m_wake.wait_for(g, std::chrono::milliseconds(wait), changed);
    }
  }
}

// ---------------------------------------------------------------- response
namespace {

// Operation-level bits of the return-diagnostics mask.
constexpr OpcUa_UInt32 kSymbolicId = 0x20;
constexpr OpcUa_UInt32 kLocalizedText = 0x40;
constexpr OpcUa_UInt32 kAdditionalInfo = 0x80;
constexpr OpcUa_UInt32 kInnerStatusCode = 0x100;
constexpr OpcUa_UInt32 kInnerDiagnostics = 0x200;
constexpr OpcUa_UInt32 kOperationLevel = 0x3E0;

class StringTable {
 public:
  OpcUa_Int32 index(const std::string& s) {
    auto it = m_index.find(s);
    if (it != m_index.end()) return it->second;
    auto i = static_cast<OpcUa_Int32>(m_strings.size());
    m_strings.push_back(s);
    m_index.emplace(s, i);
    return i;
  }
  void moveTo(OpcUa_ResponseHeader& header) {
    if (m_strings.empty()) return;
    header.NoOfStringTable = static_cast<OpcUa_Int32>(m_strings.size());
    header.StringTable = static_cast<OpcUa_String*>(OpcUa_BuiltIn_AllocArray(OpcUaType_String, header.NoOfStringTable));
    for (std::size_t i = 0; i < m_strings.size(); ++i)
      OpcUa_String_AttachCopy(&header.StringTable[i], m_strings[i].c_str());
  }

 private:
  std::vector<std::string> m_strings;
  std::unordered_map<std::string, OpcUa_Int32> m_index;
};

void encodeDiagnostic(const UaDiagnosticInfo& in, OpcUa_UInt32 mask, StringTable& table, OpcUa_DiagnosticInfo& out) {
  OpcUa_DiagnosticInfo_Initialize(&out);
  if ((mask & kSymbolicId) && in.symbolicId >= 0) {
    out.SymbolicId = table.index(std::to_string(in.symbolicId));
    if (!in.namespaceUri.isEmpty()) out.NamespaceUri = table.index(in.namespaceUri.toStdString());
  }
  if (mask & kLocalizedText) {
    UaString text = in.localizedText.toString();
    UaString locale(in.localizedText.locale());
    if (!text.isEmpty()) out.LocalizedText = table.index(text.toStdString());
    if (!text.isEmpty() && !locale.isEmpty()) out.Locale = table.index(locale.toStdString());
  }
  if ((mask & kAdditionalInfo) && !in.additionalInfo.isEmpty()) in.additionalInfo.copyTo(&out.AdditionalInfo);
  if (mask & kInnerStatusCode) out.InnerStatusCode = in.innerStatusCode;
}

// Diagnostics a method manager made itself: it cannot know the response's
// string table, so only the fields without strings of it are kept.
void filterArgumentDiagnostic(OpcUa_UInt32 mask, OpcUa_DiagnosticInfo& d) {
  d.SymbolicId = d.NamespaceUri = d.Locale = d.LocalizedText = -1;
  if (!(mask & kAdditionalInfo)) OpcUa_String_Clear(&d.AdditionalInfo);
  if (!(mask & kInnerStatusCode)) d.InnerStatusCode = OpcUa_Good;
  if (d.InnerDiagnosticInfo) {
    if (mask & kInnerDiagnostics) {
      filterArgumentDiagnostic(mask, *d.InnerDiagnosticInfo);
    } else {
      OpcUa_DiagnosticInfo_Clear(d.InnerDiagnosticInfo);
      OpcUa_Memory_Free(d.InnerDiagnosticInfo);
      d.InnerDiagnosticInfo = nullptr;
    }
  }
}

template <typename T, OpcUa_BuiltInType Type>
void moveArray(UaStackArray<T, Type>& from, OpcUa_Int32* count, T** to) {
  *count = static_cast<OpcUa_Int32>(from.length());
  *to = from.detach();
  if (!*to) *count = 0;
}

}  // namespace

void fillCallResponse(CallTransaction& transaction, OpcUa_UInt32 returnDiagnostics, OpcUa_CallResponse& response) {
  OpcUa_UInt32 n = transaction.itemCount();
  OpcUa_UInt32 mask = returnDiagnostics & kOperationLevel;
  response.NoOfResults = static_cast<OpcUa_Int32>(n);
  response.Results = static_cast<OpcUa_CallMethodResult*>(
      OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_CallMethodResult) * (n ? n : 1))));
  bool anyDiagnostic = false;
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    CallResult& r = transaction.result(i);
    OpcUa_CallMethodResult& out = response.Results[i];
    OpcUa_CallMethodResult_Initialize(&out);
    out.StatusCode = r.status;
    moveArray(r.inputArgumentResults, &out.NoOfInputArgumentResults, &out.InputArgumentResults);
    moveArray(r.outputArguments, &out.NoOfOutputArguments, &out.OutputArguments);
    if (mask && r.inputArgumentDiagnosticInfos.length()) {
      for (OpcUa_UInt32 k = 0; k < r.inputArgumentDiagnosticInfos.length(); ++k)
        filterArgumentDiagnostic(mask, r.inputArgumentDiagnosticInfos[k]);
      moveArray(r.inputArgumentDiagnosticInfos, &out.NoOfInputArgumentDiagnosticInfos,
                &out.InputArgumentDiagnosticInfos);
    }
    if (mask && r.hasDiagnosticInfo) anyDiagnostic = true;
  }
  if (!anyDiagnostic) return;
  StringTable table;
  response.NoOfDiagnosticInfos = static_cast<OpcUa_Int32>(n);
  response.DiagnosticInfos = static_cast<OpcUa_DiagnosticInfo*>(
      OpcUa_BuiltIn_AllocArray(OpcUaType_DiagnosticInfo, response.NoOfDiagnosticInfos));
  for (OpcUa_UInt32 i = 0; i < n; ++i) {
    CallResult& r = transaction.result(i);
    if (r.hasDiagnosticInfo) encodeDiagnostic(r.diagnosticInfo, mask, table, response.DiagnosticInfos[i]);
  }
  table.moveTo(response.ResponseHeader);
}

}  // namespace UaServerCall

// ---------------------------------------------------------------- ServerManager
void ServerManager::serviceCall(ServiceCall&& call) {
  const OpcUa_CallRequest& req = call.as<OpcUa_CallRequest>();
  Session* session = call.session();
  if (req.NoOfMethodsToCall <= 0) return call.refuse(OpcUa_BadNothingToDo);
  if (static_cast<OpcUa_UInt32>(req.NoOfMethodsToCall) > m_config->getLimits().maxNodesPerMethodCall)
    return call.refuse(OpcUa_BadTooManyOperations);

  // Each method goes to the method manager its node manager names; the inputs
  // are passed on as they came.
  std::vector<UaServerCall::CallItem> items(static_cast<std::size_t>(req.NoOfMethodsToCall));
  for (OpcUa_Int32 i = 0; i < req.NoOfMethodsToCall; ++i) {
    const OpcUa_CallMethodRequest& m = req.MethodsToCall[i];
    UaServerCall::CallItem& item = items[static_cast<std::size_t>(i)];
    item.inputArguments.attachCopy(m.NoOfInputArguments, m.InputArguments);
    UaNodeId objectId(m.ObjectId);
    UaNodeId methodId(m.MethodId);
    // The standard condition methods on conditions of this platform.
    UaStatus conditionResult;
    item.methodHandle = getConditionMethodHandle(session, objectId, methodId, conditionResult);
    if (item.methodHandle) continue;
    if (conditionResult.isBad()) {
      item.status = conditionResult.statusCode();
      continue;
    }
    NodeManager* nm = m_root->getNodeManagerByNamespace(objectId.namespaceIndex());
    if (!nm) {
      item.status = OpcUa_BadNodeIdUnknown;
      continue;
    }
    UaStatus result;
    item.methodHandle = nm->getMethodHandle(session, objectId, methodId, result);
    // Methods of the Server object without a method manager of their own
    // (permitted, or the node manager would have refused them).
    if (!item.methodHandle && result.statusCode() == OpcUa_BadNotImplemented)
      item.methodHandle = getServerObjectMethodHandle(objectId, methodId);
    if (!item.methodHandle) item.status = result.isBad() ? result.statusCode() : OpcUa_BadMethodInvalid;
  }

  const ServiceContext context = call.context();
  const OpcUa_UInt32 timeoutHint = call.header().TimeoutHint;
  auto pending = std::make_shared<ServiceCall>(std::move(call));
  auto transaction =
      std::make_shared<UaServerCall::CallTransaction>(std::move(items), [pending](UaServerCall::CallTransaction& t) {
        OpcUa_CallResponse resp;
        OpcUa_CallResponse_Initialize(&resp);
        UaServerCall::fillCallResponse(t, pending->header().ReturnDiagnostics, resp);
        pending->send(&resp);  // dropped when the channel is gone
        OpcUa_CallResponse_Clear(&resp);
      });
  // Without a hint the methods still get no longer than the server allows any request.
  transaction->run(context, m_callTimer.get(), timeoutHint ? timeoutHint : m_config->getLimits().maxTimeoutHintMs);
}

/*
 * Answers reads, writes and monitoring requests on address space nodes, working in the calling
 * thread and giving each item's answer to the transaction's callback. A service call goes through
 * beginTransaction, one begin call per item and finishTransaction, and the context made by the
 * first carries session, options and callback through the others. Reads and writes check the
 * session's rights, then use either the value stored in the node or the node manager's synchronous
 * calls, depending on the variable's value handling. Monitored items live in m_sampler: values
 * held in the node are pushed to it by variableValueChanged, the rest are polled through
 * sampleValue. m_lock guards the start flag and the sampling rates, while m_watchLock keeps the
 * sampler's items and the observers on variables in step.
 */
#include "opcua/server/iomanageruanode.h"

#include <algorithm>

#include "iomanagerrules_internal.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"
#include "sampler_internal.h"

namespace {

// True when the written value fits the variable's data type.
bool typeMatches(NodeManagerRoot* root, const UaVariant& v, const UaNodeId& dataType) {
  // A variable without a specific data type takes any value, so this test comes before the one for
  // a missing root.
  if (dataType.isNull() || dataType == UaNodeId(OpcUaId_BaseDataType, 0)) return true;
  // Without the root node manager the type tree cannot be asked, so the value is refused rather
  // than let through.
  if (!root) return false;
  if (root->isOfType(v, dataType)) return true;
  // Enumerations are written as Int32; ByteString and Byte[] are interchangeable for ByteString variables.
  if (v.type() == OpcUaType_Int32 && root->isSubtypeOf(dataType, UaNodeId(OpcUaId_Enumeration, 0))) return true;
  if (v.type() == OpcUaType_ByteString && root->isSubtypeOf(dataType, UaNodeId(OpcUaId_ByteString, 0))) return true;
  return false;
}

// The value is held in the node (not only a cache of IO).
bool heldInNode(OpcUa_Byte handling) {
  // Both bits count: a variable with CacheIsSource and CacheIsUpdatedOnRequest set is not held in
  // the node, and if its Cache bit is set too, fromReadValues takes it.
  return (handling & UaVariable_Value_CacheIsSource) && !(handling & UaVariable_Value_CacheIsUpdatedOnRequest);
}

// The value comes from the node manager's synchronous readValues.
bool fromReadValues(OpcUa_Byte handling) { return (handling & UaVariable_Value_Cache) && !heldInNode(handling); }

// Null for a null node and for other node classes, so callers can test the result instead of the
// class before they use variable members.
UaVariable* asVariable(UaNode* node) {
  return node && node->nodeClass() == OpcUa_NodeClass_Variable ? static_cast<UaVariable*>(node) : nullptr;
}

// Releases a node and an access information at the end of a scope.
struct Held {
  UaNode* node = nullptr;
  NodeAccessInfo* info = nullptr;
  // Either pointer may be null. What is put in here must already carry a reference, which this
  // gives back on every way out of the scope.
  ~Held() {
    if (node) node->releaseReference();
    if (info) info->releaseReference();
  }
};

}  // namespace

// Compares a value's dimensions with a variable's value rank and array dimensions. With dims {3},
// an array of 3 fits and one of 4 does not; with dims {3, 0}, a 3x5 matrix fits and a 2x5 one does
// not, since 0 leaves a length open.
bool UaValueShapeFits(const UaVariant& v, OpcUa_Int32 valueRank, const UaUInt32Array& dims) {
  // The value's own rank: -1 for a scalar, 1 for an array, the number of dimensions for a matrix.
  // What is none of these keeps 0 and fits no rank but Any.
  OpcUa_Int32 n = v.isScalar() ? -1 : (v.isArray() ? 1 : 0);
  UaUInt32Array d;
  if (v.isMatrix()) {
    v.arrayDimensions(d);
    n = static_cast<OpcUa_Int32>(d.length());
  }
  bool shape;
  switch (valueRank) {
    case OpcUa_ValueRanks_Any: shape = true; break;
    case OpcUa_ValueRanks_ScalarOrOneDimension: shape = n == -1 || n == 1; break;
    case OpcUa_ValueRanks_Scalar: shape = n == -1; break;
    case OpcUa_ValueRanks_OneOrMoreDimensions: shape = n >= 1; break;
    // A positive rank must be met exactly: rank 2 takes a matrix of two dimensions, but no plain
    // array and no matrix of three.
    default: shape = n == valueRank; break;
  }
  if (!shape) return false;
  // Fixed lengths (non-zero array dimensions) bound one-dimensional arrays.
  if (n == 1 && dims.length() == 1 && dims[0] != 0 && static_cast<OpcUa_UInt32>(v.arraySize()) > dims[0]) return false;
  // A matrix has the variable's dimensions where those are fixed: no other
  // shape of the same elements is taken and reshaped.
  if (n >= 2 && dims.length() == d.length())
    for (OpcUa_UInt32 i = 0; i < dims.length(); ++i)
      if (dims[i] != 0 && dims[i] != d[i]) return false;
  // Lengths are compared just when dims has as many entries as the value has dimensions; otherwise
  // the rank alone decides.
  return true;
}

// What one service call needs between beginTransaction and finishTransaction. The transaction
// handle given to the caller is a pointer to this object; readAtOnce keeps one on its stack
// instead.
struct IOManagerUaNode::Context {
  IOManagerCallback* callback = nullptr;
  OpcUa_UInt32 hTransaction = 0;
  OpcUa_Double maxAge = 0;
  OpcUa_TimestampsToReturn timestamps = OpcUa_TimestampsToReturn_Both;
  TransactionType type = TransactionInvalid;
  ServiceContext service;  // holds the session
  // A batch of reads answered at once shares one read time and looks up the
  // default permissions of a namespace once (null time: each read takes its own).
  UaDateTime readTime;
  // Tells "not looked up yet" from "looked up, and there are none": a null result is remembered as
  // well.
  bool defaultsKnown = false;
  OpcUa_UInt16 defaultsNamespace = 0;
  NodeAccessInfo* defaults = nullptr;  // one reference held

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() {
    if (defaults) defaults->releaseReference();
  }
  // The default permissions of a namespace, looked up once while the namespace stays the same.
  NodeAccessInfo* defaultsOf(const IOManagerUaNode& io, OpcUa_UInt16 ns) {
    // Items of namespaces 2, 2, 3, 2 cause three lookups, because just the last namespace is
    // remembered.
    if (!defaultsKnown || defaultsNamespace != ns) {
      NodeAccessInfo* d = io.getIODefaultPermissions(ns);
      // getIODefaultPermissions lends its pointer, so the context takes a reference of its own. It
      // does so before releasing the old one, as both may be the same object.
      if (d) d->addReference();
      if (defaults) defaults->releaseReference();
      defaults = d;
      defaultsNamespace = ns;
      defaultsKnown = true;
    }
    return defaults;
  }
};

// The sampler exists from the start, so its items can be asked for or removed at any time, but it
// runs only after startUpIO.
IOManagerUaNode::IOManagerUaNode() : m_sampler(std::make_unique<UaServerIO::Sampler>()) {}

IOManagerUaNode::~IOManagerUaNode() {
  // Comes first, while the sampler and the locks still exist: it takes this object off the
  // variables it observes and gives back the items' node references.
  shutDownIO();
  if (NodeAccessInfo* own = m_defaultPermissions.load()) own->releaseReference();
}

bool IOManagerUaNode::isIOStarted() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_started;
}

// Starts the sampler once; a second call answers BadInvalidState until shutDownIO has run. The
// flag is set under the lock before the work begins, so of two threads calling at once just one
// goes on.
UaStatus IOManagerUaNode::startUpIO(ServerManager* pServerManager) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_started) return OpcUa_BadInvalidState;
    m_started = true;
    m_serverManager = pServerManager;
  }
  // The server manager is asked without m_lock held. The rates are then stored under it, because
  // reviseSamplingInterval copies them from other threads. Without a server manager the rates stay
  // as they are.
  if (pServerManager) {
    UaUInt32Array rates;
    pServerManager->getAvailableSamplingRates(rates);
    std::lock_guard<std::mutex> g(m_lock);
    m_rates = rates;
  }
  m_sampler->start();
  return OpcUa_Good;
}

// Stops sampling and drops the monitored items without calling the monitoring hooks or the
// transaction callbacks.
UaStatus IOManagerUaNode::shutDownIO() {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Items left in the sampler are cleaned up even when the IO is not marked as started;
    // BadInvalidState means there was nothing to do.
    if (!m_started && m_sampler->size() == 0) return OpcUa_BadInvalidState;
    m_started = false;
  }
  // Sampling ends before the items go, because their read functions use the nodes released below.
  m_sampler->stop();
  // Held over removing the items and the observers, so that a start or stop of monitoring in
  // another thread cannot come between the two.
  std::unique_lock<std::mutex> watch(m_watchLock);
  auto removed = m_sampler->removeAll();
  // The second member marks the last item of a pushed variable, so a variable with three items
  // loses its observer once. This loop must finish before the releases below, which may end a
  // node's life.
  for (auto& [note, last] : removed)
    if (note.source && last) dynamic_cast<UaVariableCache*>(static_cast<UaNode*>(note.subject))->removeObserver(this);
  // The releases run without the lock, so nothing that happens when a node's last reference goes
  // runs under m_watchLock.
  watch.unlock();
  for (auto& [note, last] : removed) static_cast<UaNode*>(note.subject)->releaseReference();
  return OpcUa_Good;
}

// ---------------------------------------------------------------- synchronous IO
UaStatus IOManagerUaNode::readValues(const UaPointerArray<UaVariable>& variables, UaObjectArray<UaDataValue>& values) {
  // The result has one entry per variable, in the same order, and errors are put in the entries:
  // the call as a whole returns Good.
  values.create(variables.length());
  for (OpcUa_UInt32 i = 0; i < variables.length(); ++i) {
    UaVariable* v = variables[i];
    NodeManager* nm = v ? v->getNodeManager() : nullptr;
    NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
    // A null variable, or one whose manager is no NodeManagerUaNode, fails alone and the loop goes
    // on.
    if (!ua) {
      values[i].setStatusCode(OpcUa_BadNodeIdUnknown);
      continue;
    }
    // Variables are passed on one at a time, since each may belong to another node manager and the
    // failure of one must not touch the others.
    UaPointerArray<UaVariable> one;
    one.create(1);
    one[0] = v;
    UaObjectArray<UaDataValue> result;
    UaStatus s = ua->readValues(one, result);
    // A manager that reports success but does not return exactly one value is treated as an
    // internal error, so result[0] is never read from an empty array.
    if (s.isBad() || result.length() != 1) {
      values[i].setStatusCode(s.isBad() ? s.statusCode() : OpcUa_BadInternalError);
      values[i].setServerTimestamp(UaDateTime::now());
      continue;
    }
    values[i] = result[0];
  }
  return OpcUa_Good;
}

UaStatus IOManagerUaNode::writeValues(const UaPointerArray<UaVariable>& variables,
                                      const UaPointerArray<OpcUa_DataValue>& values, UaStatusCodeArray& results) {
  // Mirrors readValues: one result per variable, each written through its own node manager, and
  // Good for the call itself.
  results.create(variables.length());
  for (OpcUa_UInt32 i = 0; i < variables.length(); ++i) {
    UaVariable* v = variables[i];
    NodeManager* nm = v ? v->getNodeManager() : nullptr;
    NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
    if (!ua || i >= values.length()) {
      results[i] = OpcUa_BadNodeIdUnknown;
      continue;
    }
    UaPointerArray<UaVariable> one;
    one.create(1);
    one[0] = v;
    UaPointerArray<OpcUa_DataValue> value;
    value.create(1);
    value[0] = values[i];
    UaStatusCodeArray r;
    UaStatus s = ua->writeValues(one, value, r);
    // A bad status of the call wins over the item's result, which is used only when there is
    // exactly one.
    results[i] = s.isBad() ? s.statusCode() : (r.length() == 1 ? r[0] : OpcUa_BadInternalError);
  }
  return OpcUa_Good;
}

// ---------------------------------------------------------------- hooks
OpcUa_Boolean IOManagerUaNode::beforeSetAttributeValue(Session*, UaNode*, OpcUa_Int32, const UaDataValue&,
                                                       OpcUa_Boolean&) {
  // writeNow asks this hook after its own checks. False ends the write with BadUserAccessDenied,
  // and changes to the data value, were they made by an override, are what gets written.
  return OpcUa_True;
}
// Runs after successful writes only, with the value as it was written.
void IOManagerUaNode::afterSetAttributeValue(Session*, UaNode*, OpcUa_Int32, const UaDataValue&) {}
// Runs in readNow before the status is looked at, so an override can replace the value or turn it
// into an error.
void IOManagerUaNode::afterGetAttributeValue(Session*, UaNode*, OpcUa_Int32, UaDataValue&) {}
OpcUa_Boolean IOManagerUaNode::beforeMonitorAttributeValue(Session*, UaNode*, OpcUa_Int32, MonitoringContext&) {
  // False refuses the monitored item with BadNotSupported. The hook is asked last, when the
  // deadband in the monitoring context has already been made absolute.
  return OpcUa_True;
}
// Tells of a pushed variable's first item and of its last one stopped, not of those in between.
void IOManagerUaNode::variableCacheMonitoringChanged(UaVariableCache*, TransactionType) {}
// Called for every polled item that starts or stops, unlike the hook for pushed variables.
void IOManagerUaNode::attributeMonitoringChanged(UaNode*, OpcUa_Int32, TransactionType) {}

// Null takes the permissions away again, so that those of the node managers apply. The new
// reference is taken before the exchange, so setting the object already in place does not free it.
void IOManagerUaNode::setIODefaultPermissions(NodeAccessInfo* pDefaultPermissions) {
  if (pDefaultPermissions) pDefaultPermissions->addReference();
  NodeAccessInfo* old;
  {
    std::lock_guard<std::mutex> g(m_lock);
    old = m_defaultPermissions.exchange(pDefaultPermissions, std::memory_order_acq_rel);
  }
  // Released outside the lock, after the pointer can no longer be loaded from the member.
  if (old) old->releaseReference();
}

// The permissions set on this object win over those of the namespace's node manager. The pointer
// is lent: callers do not release it, and one that keeps it takes its own reference, as Context
// does. Null means no defaults.
NodeAccessInfo* IOManagerUaNode::getIODefaultPermissions(OpcUa_UInt16 namespaceIndex) const {
  if (NodeAccessInfo* own = m_defaultPermissions.load(std::memory_order_acquire)) return own;
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  NodeManager* nm = root ? root->getNodeManagerByNamespace(namespaceIndex) : nullptr;
  NodeManagerUaNode* ua = nm ? nm->getNodeManagerUaNode() : nullptr;
  NodeAccessInfo* info = ua ? ua->getDefaultPermissions() : nullptr;
  if (info) info->releaseReference();  // the node manager keeps its own
  return info;
}

// Returns the variable with a reference the caller must release, or null for an unknown handle or
// an item on another kind of node. The reference is taken inside withNote, while the item still
// holds the node.
UaVariable* IOManagerUaNode::getVariableFromIOHandle(OpcUa_UInt32 hIOVariable) {
  UaVariable* v = nullptr;
  m_sampler->withNote(hIOVariable, [&](const UaServerIO::Sampler::Note& n) {
    v = asVariable(static_cast<UaNode*>(n.subject));
    if (v) v->addReference();
  });
  return v;
}

// Good means that the node was asked; whether the attribute could be read stands in the status of
// dataValue.
UaStatus IOManagerUaNode::getAttributeValue(Session* pSession, VariableHandle* h, UaDataValue& dataValue) {
  if (!h || !h->m_pNode) return OpcUa_BadNodeIdUnknown;
  h->m_pNode->getAttributeValue(pSession, h->m_AttributeID, getIODefaultPermissions(h->m_nodeId.namespaceIndex()),
                                dataValue);
  return OpcUa_Good;
}

// ---------------------------------------------------------------- transactions
UaStatus IOManagerUaNode::beginTransaction(IOManagerCallback* pCallback, const ServiceContext& serviceContext,
                                           OpcUa_UInt32 hTransaction, OpcUa_UInt32, OpcUa_Double maxAge,
                                           OpcUa_TimestampsToReturn timestampsToReturn, TransactionType transactionType,
                                           OpcUa_Handle& hIOManagerContext) {
  // Without a callback no item could be answered, so no context is made and there is nothing to
  // finish.
  if (!pCallback) return OpcUa_BadInvalidArgument;
  auto* c = new Context;
  c->callback = pCallback;
  c->hTransaction = hTransaction;
  c->maxAge = maxAge;
  c->timestamps = timestampsToReturn;
  c->type = transactionType;
  c->service = serviceContext;
  // Ownership passes to the caller as an opaque handle, which must come back to finishTransaction
  // once and not be used afterwards.
  hIOManagerContext = c;
  return OpcUa_Good;
}

UaStatus IOManagerUaNode::finishTransaction(OpcUa_Handle hIOManagerContext) {
  delete static_cast<Context*>(hIOManagerContext);
  return OpcUa_Good;
}

// Reads one attribute and has two ways to fail. A bad return value means the request was refused
// and out holds no answer; Good with a bad status in out means the read took place and failed.
// beginRead and readAtOnce treat the two differently.
OpcUa_StatusCode IOManagerUaNode::readNow(Context& c, VariableHandle* h, OpcUa_ReadValueId& id, UaDataValue& out) {
  UaNode* node = h->m_pNode;
  Session* session = c.service.pSession();
  NodeAccessInfo* defaults = c.defaultsOf(*this, h->m_nodeId.namespaceIndex());
  // A node the user may not browse does not exist for that user.
  if (session && node->isBrowseable(session, defaults).isBad()) return OpcUa_BadNodeIdUnknown;
  const OpcUa_Int32 attr = h->m_AttributeID;
  // Mode 0 is accepted for every attribute, any other mode for the Value alone.
  const int encoding = UaServerIO::dataEncodingMode(id.DataEncoding);
  if (encoding != 0 && attr != OpcUa_Attributes_Value) return OpcUa_BadDataEncodingInvalid;
  // The range is parsed before the node is touched, so a malformed one costs no read at the node
  // manager.
  const bool hasRange = !OpcUa_String_IsEmpty(&id.IndexRange);
  UaNumericRange range;
  if (hasRange && !range.setNumericRange(UaString(&id.IndexRange))) return OpcUa_BadIndexRangeInvalid;

  UaDataValue& result = out;  // empty until answered: the value is made in place
  UaVariable* variable = asVariable(node);
  // Nodes that are no variables get 0, which has no cache bit set and so leads to the plain
  // attribute read below.
  const OpcUa_Byte handling = variable ? variable->valueHandling() : 0;
  if (attr == OpcUa_Attributes_Value && variable && fromReadValues(handling)) {
    // The same checks as reading from the node, then the node manager's read.
    UaDataValue probe;
    node->getAttributeValue(session, attr, defaults, probe);
    if (OpcUa_IsBad(probe.statusCode())) {
      result = probe;
    } else {
      // The stored value is good enough while it is younger than maxAge: with maxAge 1000, one
      // stamped 400 ms ago is returned and one stamped 1000 ms ago is read anew. A maxAge of 0 or
      // a missing time stamp forces a read.
      UaDateTime stamp = probe.serverTimestamp();
      bool fresh = c.maxAge > 0 && OpcUa_IsGood(probe.statusCode()) && !stamp.isNull() &&
                   static_cast<OpcUa_Double>(stamp.msecsTo(UaDateTime::now())) < c.maxAge;
      if (fresh) {
        result = probe;
      } else {
        UaPointerArray<UaVariable> vars;
        vars.create(1);
        vars[0] = variable;
        UaObjectArray<UaDataValue> values;
        UaStatus s = readValues(vars, values);
        if (s.isBad() || values.length() != 1) {
          result.setStatusCode(s.isBad() ? s.statusCode() : OpcUa_BadInternalError);
        } else {
          result = values[0];
          // A stored value without a server time stamp could not be aged by a later read, so it
          // gets one here.
          if (result.serverTimestamp().isNull()) result.setServerTimestamp(UaDateTime::now());
          variable->setValue(nullptr, result, OpcUa_False);  // stored in the node
        }
      }
    }
  } else {
    node->getAttributeValue(session, attr, defaults, result);
  }
  afterGetAttributeValue(session, node, attr, result);
  if (OpcUa_IsBad(result.statusCode())) {
    // The code is saved first because clear() wipes it too: a failed read carries its status but
    // no value or time stamps.
    const OpcUa_StatusCode bad = result.statusCode();
    result.clear();
    result.setStatusCode(bad);
    return OpcUa_Good;
  }
  // A value answered from the store also gets the time of this read below, not the time at which
  // it was stored.
  const UaDateTime now = c.readTime.isNull() ? UaDateTime::now() : c.readTime;
  // Only values carry a source time stamp; the server time stamp is the time of this read.
  if (attr != OpcUa_Attributes_Value) {
    result.setSourceTimestamp(UaDateTime());
    result.setSourcePicoseconds(0);
  }
  result.setServerTimestamp(now);
  result.setServerPicoseconds(0);
  // Comes last, because it cuts the range and applies the requested time stamps to the finished
  // value.
  UaServerIO::shapeReadValue(result, attr, hasRange ? &range : nullptr, c.timestamps, encoding);
  return OpcUa_Good;
}

void IOManagerUaNode::readAtOnce(const ServiceContext& context, OpcUa_Double maxAge,
                                 OpcUa_TimestampsToReturn timestamps, std::size_t count, VariableHandle* const* handles,
                                 OpcUa_ReadValueId* ids, OpcUa_DataValue* results) {
  // Has no callback or transaction handle, so just readNow may use it here, not the begin methods.
  Context c;
  c.maxAge = maxAge;
  c.timestamps = timestamps;
  c.type = TransactionRead;
  c.service = context;
  c.readTime = UaDateTime::now();
  for (std::size_t i = 0; i < count; ++i) {
    VariableHandle* h = handles[i];
    // A null handle marks an item that is not to be read here: its result stays as the caller left
    // it.
    if (!h) continue;
    if (!h->m_pNode) {
      results[i].StatusCode = OpcUa_BadNodeIdUnknown;
      continue;
    }
    // A fresh value per item, since readNow counts on an empty one.
    UaDataValue value;
    // Both kinds of failure end in the result: a refusal sets just its StatusCode, while a failed
    // read hands over a data value with the bad status in it.
    OpcUa_StatusCode s = readNow(c, h, ids[i], value);
    if (OpcUa_IsBad(s))
      results[i].StatusCode = s;
    else
      value.detach(&results[i]);
  }
}

// Answers through finishRead before it returns. When it returns a bad status the callback has not
// been called, and the caller has to answer the item itself.
UaStatus IOManagerUaNode::beginRead(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                    VariableHandle* pVariableHandle, OpcUa_ReadValueId* pReadValueId) {
  auto* c = static_cast<Context*>(hIOManagerContext);
  if (!c || !pReadValueId) return OpcUa_BadInvalidArgument;
  if (!pVariableHandle || !pVariableHandle->m_pNode) return OpcUa_BadNodeIdUnknown;
  UaDataValue value;
  OpcUa_StatusCode s = readNow(*c, pVariableHandle, *pReadValueId, value);
  if (OpcUa_IsBad(s)) return s;
  // The two flags let the receiver take the contents out of value, so it must not be used after
  // this call.
  c->callback->finishRead(c->hTransaction, callbackHandle, value, OpcUa_True, OpcUa_True);
  return OpcUa_Good;
}

// Writes one attribute after checks that run from the node's visibility over status and time
// stamps to rights, type and shape. Nothing is changed before they have passed, and the returned
// status is the item's answer.
OpcUa_StatusCode IOManagerUaNode::writeNow(Context& c, VariableHandle* h, OpcUa_WriteValue& wv) {
  UaNode* node = h->m_pNode;
  Session* session = c.service.pSession();
  NodeAccessInfo* defaults = getIODefaultPermissions(h->m_nodeId.namespaceIndex());
  if (session && node->isBrowseable(session, defaults).isBad()) return OpcUa_BadNodeIdUnknown;

  const OpcUa_Int32 attr = static_cast<OpcUa_Int32>(wv.AttributeId);
  const OpcUa_DataValue& dv = wv.Value;
  const bool isValue = attr == OpcUa_Attributes_Value;
  UaVariable* variable = asVariable(node);
  // Either time stamp counts. The attribute id has not been checked yet, so a bad id with a time
  // stamp answers BadWriteNotSupported.
  const bool hasTimestamps = !OpcUa_DateTime_IsNull(&dv.SourceTimestamp) || !OpcUa_DateTime_IsNull(&dv.ServerTimestamp);
  // Time stamps and status codes are written only where the access level allows it.
  if (hasTimestamps && !(isValue && variable && (variable->accessLevel() & OpcUa_AccessLevels_TimestampWrite)))
    return OpcUa_BadWriteNotSupported;
  if (dv.StatusCode != OpcUa_Good &&
      !(isValue && variable && (variable->accessLevel() & OpcUa_AccessLevels_StatusWrite)))
    return OpcUa_BadWriteNotSupported;
  // Attribute ids run from NodeId (1) to AccessLevelEx (27), so 0 and 28 are refused here.
  if (attr < static_cast<OpcUa_Int32>(OpcUa_Attributes_NodeId) ||
      attr > static_cast<OpcUa_Int32>(OpcUa_Attributes_AccessLevelEx))
    return OpcUa_BadAttributeIdInvalid;
  const bool hasRange = !OpcUa_String_IsEmpty(&wv.IndexRange);
  if (hasRange && !isValue && attr != OpcUa_Attributes_ArrayDimensions) return OpcUa_BadIndexRangeNoData;

  // A hook may clear this before an attribute is set; the node then gets it along with the value.
  OpcUa_Boolean checkWriteMask = OpcUa_True;
  if (!isValue) {
    // An empty write mask means nobody may write the node (BadNotWritable). The tests after it are
    // about this user, hence BadUserAccessDenied.
    if (!node->writeMask()) return OpcUa_BadNotWritable;
    if (node->isAttributeWritable(session, defaults).isBad() || node->userWriteMask(session) == 0)
      return OpcUa_BadUserAccessDenied;
    // The range test above let just ArrayDimensions through, so this refuses a partial write of
    // that attribute.
    if (hasRange) return OpcUa_BadWriteNotSupported;
    // The hook works on a copy, which is then written, so its changes take effect without touching
    // the client's request.
    UaDataValue copy(dv);
    if (!beforeSetAttributeValue(session, node, attr, copy, checkWriteMask)) return OpcUa_BadUserAccessDenied;
    UaStatus s = node->setAttributeValue(session, attr, copy, defaults, checkWriteMask);
    if (s.isGood()) afterSetAttributeValue(session, node, attr, copy);
    return s.statusCode();
  }

  if (!variable) {
    // The Value of a variable type is an attribute under the write mask.
    if (node->nodeClass() != OpcUa_NodeClass_VariableType) return OpcUa_BadAttributeIdInvalid;
    // Both ways out refuse the write: the mask just decides which reason the client is told.
    if (!(node->writeMask() & OpcUa_WriteMask_ValueForVariableType)) return OpcUa_BadNotWritable;
    return OpcUa_BadWriteNotSupported;
  }
  if (!(variable->accessLevel() & OpcUa_AccessLevels_CurrentWrite)) return OpcUa_BadNotWritable;
  SessionUserContextBase* user = session ? session->getUserContext() : nullptr;
  // The user context and the access information are fetched just to see whether they exist, and
  // their references go back at once.
  NodeAccessInfo* own = node->getAccessInfo();
  bool checkPermissions = user || own;
  if (user) user->releaseReference();
  if (own) own->releaseReference();
  // Roles and permissions are asked when the session has a user or the node has its own access
  // information; otherwise the user access level decides alone.
  if (checkPermissions) {
    UaStatus writable = node->isWritable(session, defaults);
    if (writable.isBad())
      return writable.statusCode() == OpcUa_BadSecurityModeInsufficient ? OpcUa_BadSecurityModeInsufficient
                                                                        : OpcUa_BadUserAccessDenied;
  } else if (!(variable->userAccessLevel(session) & OpcUa_AccessLevels_CurrentWrite)) {
    return OpcUa_BadUserAccessDenied;
  }

  UaVariant value(dv.Value);
  if (hasRange) {
    UaNumericRange range;
    if (!range.setNumericRange(UaString(&wv.IndexRange))) return OpcUa_BadIndexRangeInvalid;
    // A partial write merges into the present value and then writes the whole: {1, 2, 3, 4} with
    // range "1:2" and {8, 9} becomes {1, 8, 9, 4}, as indexes start at 0.
    UaVariant current = variable->value(session).variant();
    if (current.isEmpty() || current.isScalar()) {
      // Strings and byte strings take a range too; other scalars have no elements.
      if (current.type() != OpcUaType_String && current.type() != OpcUaType_ByteString)
        return OpcUa_BadIndexRangeNoData;
    }
    // The elements must have the present value's type, which stands in for the type and shape
    // checks of a full write.
    if (value.type() != current.type()) return OpcUa_BadTypeMismatch;
    OpcUa_StatusCode s = current.applyIndexRange(range, value);
    if (OpcUa_IsBad(s)) return s;
    value = current;
  } else if (!value.isEmpty() || OpcUa_IsGood(dv.StatusCode)) {
    // An empty value skips this block when its status is not good, so a bad status can be written
    // without a value. With a good status it is a type mismatch.
    UaUInt32Array dims;
    variable->arrayDimensions(dims);
    if (value.isEmpty() || !typeMatches(NodeManagerRoot::CreateRootNodeManager(), value, variable->dataType()))
      return OpcUa_BadTypeMismatch;
    if (!UaValueShapeFits(value, variable->valueRank(), dims)) return OpcUa_BadTypeMismatch;
  }
  // One time for both stamps: the server time stamp is the time of the write, and so is the source
  // time stamp when the client sent none.
  UaDateTime now = UaDateTime::now();
  UaDataValue toWrite;
  toWrite.setDataValue(
      value, dv.StatusCode,
      OpcUa_DateTime_IsNull(&dv.SourceTimestamp) ? static_cast<OpcUa_DateTime>(now) : dv.SourceTimestamp, now);
  toWrite.setSourcePicoseconds(dv.SourcePicoseconds);
  // An override sees the value as it will be stored, with the range merged in and the time stamps
  // filled.
  if (!beforeSetAttributeValue(session, node, attr, toWrite, checkWriteMask)) return OpcUa_BadUserAccessDenied;
  const OpcUa_Byte handling = variable->valueHandling();
  OpcUa_StatusCode result;
  if (heldInNode(handling)) {
    result = variable->setValue(session, toWrite, OpcUa_False).statusCode();
  } else {
    // Values with another source go through the synchronous write.
    UaPointerArray<UaVariable> vars;
    vars.create(1);
    vars[0] = variable;
    // writeValues takes raw structures, so a copy is made for the call. It is cleared right after,
    // and a node manager must not keep the pointer.
    OpcUa_DataValue raw;
    OpcUa_DataValue_Initialize(&raw);
    toWrite.copyTo(&raw);
    UaPointerArray<OpcUa_DataValue> values;
    values.create(1);
    values[0] = &raw;
    UaStatusCodeArray results;
    UaStatus s = writeValues(vars, values, results);
    OpcUa_DataValue_Clear(&raw);
    result = s.isBad() ? s.statusCode() : (results.length() ? results[0] : OpcUa_BadInternalError);
    // The source took the value, so the cached copy follows and a read within maxAge does not
    // return the old one.
    if (OpcUa_IsGood(result) && (handling & UaVariable_Value_Cache)) variable->setValue(nullptr, toWrite, OpcUa_False);
  }
  if (OpcUa_IsGood(result)) afterSetAttributeValue(session, node, attr, toWrite);
  return result;
}

UaStatus IOManagerUaNode::beginWrite(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                     VariableHandle* pVariableHandle, OpcUa_WriteValue* pWriteValue) {
  auto* c = static_cast<Context*>(hIOManagerContext);
  if (!c || !pWriteValue) return OpcUa_BadInvalidArgument;
  if (!pVariableHandle || !pVariableHandle->m_pNode) return OpcUa_BadNodeIdUnknown;
  OpcUa_StatusCode s = writeNow(*c, pVariableHandle, *pWriteValue);
  // Unlike beginRead, a refused write is answered through the callback too; just missing arguments
  // or a missing node are returned as a status.
  c->callback->finishWrite(c->hTransaction, callbackHandle, s, OpcUa_False);
  return OpcUa_Good;
}

// ---------------------------------------------------------------- monitoring
OpcUa_Double IOManagerUaNode::reviseSamplingInterval(OpcUa_Double requested, UaNode* pNode) const {
  UaVariable* v = asVariable(pNode);
  OpcUa_Double minimum = v ? v->minimumSamplingInterval() : 0;
  // A negative minimum says that the interval is not known, so it sets no lower limit.
  if (minimum < 0) minimum = 0;
  // The copy is taken under the lock and used without it.
  UaUInt32Array rates;
  {
    std::lock_guard<std::mutex> g(m_lock);
    rates = m_rates;
  }
  return UaServerIO::reviseSamplingInterval(requested, minimum, rates);
}

// Checks the deadband and rewrites it in mc: a percentage leaves here as an absolute value, so
// later code knows just one kind.
UaStatus IOManagerUaNode::checkDeadband(UaNode* pNode, OpcUa_Int32 attributeId, MonitoringContext& mc) const {
  mc.sdkMustHandleAbsoluteDeadband = OpcUa_False;
  // No deadband is allowed on every attribute and data type, so this comes before the other
  // checks.
  if (mc.deadband == 0) return OpcUa_Good;
  UaVariable* v = asVariable(pNode);
  if (attributeId != OpcUa_Attributes_Value || !v) return OpcUa_BadFilterNotAllowed;
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  if (!mc.isAbsoluteDeadband) {
    // A percentage lies between 0 and 100 and needs an analog item, the type that comes with an
    // EURange to take it from.
    if (mc.deadband < 0 || mc.deadband > 100) return OpcUa_BadDeadbandFilterInvalid;
    if (!root || !root->isSubtypeOf(v->typeDefinitionId(), UaNodeId(OpcUaId_AnalogItemType, 0)))
      return OpcUa_BadFilterNotAllowed;
  }
  if (!root || !root->isSubtypeOf(v->dataType(), UaNodeId(OpcUaId_Number, 0))) return OpcUa_BadFilterNotAllowed;
  if (!mc.isAbsoluteDeadband) {
    // A percent of the EURange; without a usable range, no deadband.
    OpcUa_Double absolute = 0;
    for (const UaReference& r : v->forwardReferences()) {
      UaNode* target = r.pTargetNode();
      if (!target || target->nodeClass() != OpcUa_NodeClass_Variable) continue;
      UaQualifiedName name = target->browseName();
      if (name.namespaceIndex() != 0 || name.toString() != UaString("EURange")) continue;
      UaDataValue range = static_cast<UaVariable*>(target)->value(nullptr);
      UaRange eu;
      // With a range from 0 to 200, a deadband of 5 percent becomes 5 / 100 * 200 = 10. An empty
      // or reversed range leaves it at 0.
      if (OpcUa_IsGood(range.statusCode()) && eu.fromVariant(range.variant()) && eu.getHigh() > eu.getLow())
        absolute = mc.deadband / 100.0 * (eu.getHigh() - eu.getLow());
      // The first EURange found decides, even if its value turned out not to be usable.
      break;
    }
    mc.deadband = absolute;
    mc.isAbsoluteDeadband = OpcUa_True;
  }
  // Every sample is delivered; the platform's monitored item applies the deadband.
  mc.sdkMustHandleAbsoluteDeadband = OpcUa_True;
  return OpcUa_Good;
}

// Decides whether the session may read what it wants to monitor. This happens once, when the item
// starts, because sampleValue later reads without a session.
OpcUa_StatusCode IOManagerUaNode::checkMonitoringRights(Session* session, UaNode* node, OpcUa_Int32 attributeId,
                                                        NodeAccessInfo* defaults) {
  UaVariable* v = asVariable(node);
  if (attributeId == OpcUa_Attributes_Value) {
    // The Value attribute of a variable type is let through without the access level checks, which
    // need a variable.
    if (!v && node->nodeClass() != OpcUa_NodeClass_VariableType) return OpcUa_BadAttributeIdInvalid;
    if (v) {
      if (!(v->accessLevel() & OpcUa_AccessLevels_CurrentRead)) return OpcUa_BadNotReadable;
      // An access restriction the channel does not meet answers as such
      // (BadSecurityModeInsufficient), a missing right BadUserAccessDenied.
      if (session) {
        UaStatus readable = node->isReadable(session, defaults);
        if (readable.isBad())
          return readable.statusCode() == OpcUa_BadSecurityModeInsufficient ? OpcUa_BadSecurityModeInsufficient
                                                                            : OpcUa_BadUserAccessDenied;
      }
      if (session && !(v->userAccessLevel(session) & OpcUa_AccessLevels_CurrentRead)) return OpcUa_BadUserAccessDenied;
    }
    return OpcUa_Good;
  }
  // Other attributes are read once to see what comes back. Just the three codes below refuse the
  // item; other failures let it start, and the client gets them as samples.
  UaDataValue probe;
  node->getAttributeValue(session, attributeId, defaults, probe);
  if (probe.statusCode() == OpcUa_BadAttributeIdInvalid || probe.statusCode() == OpcUa_BadUserAccessDenied ||
      probe.statusCode() == OpcUa_BadNotReadable)
    return probe.statusCode();
  return OpcUa_Good;
}

// The checks for a new item, run before anything is registered, so a refusal needs no undoing.
// They may change mc through the deadband and the hook.
OpcUa_StatusCode IOManagerUaNode::checkMonitoring(Session* session, UaNode* node, OpcUa_Int32 attributeId,
                                                  MonitoringContext& mc) {
  NodeAccessInfo* defaults = getIODefaultPermissions(node->nodeId().namespaceIndex());
  if (session && node->isBrowseable(session, defaults).isBad()) return OpcUa_BadNodeIdUnknown;
  UaVariable* v = asVariable(node);
  if (!mc.dataEncoding.isNull()) {
    if (attributeId != OpcUa_Attributes_Value) return OpcUa_BadDataEncodingInvalid;
    NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
    // An encoding can be asked for just where the data type is a structure; without the root node
    // manager that cannot be shown and the request is refused.
    bool structure = v && root && root->isSubtypeOf(v->dataType(), UaNodeId(OpcUaId_Structure, 0));
    if (!structure) return OpcUa_BadDataEncodingInvalid;
    if (UaServerIO::dataEncodingMode(*static_cast<const OpcUa_QualifiedName*>(mc.dataEncoding)) != 1)
      return OpcUa_BadDataEncodingUnsupported;
  }
  OpcUa_StatusCode s = checkMonitoringRights(session, node, attributeId, defaults);
  if (OpcUa_IsBad(s)) return s;
  s = checkDeadband(node, attributeId, mc).statusCode();
  if (OpcUa_IsBad(s)) return s;
  // Just the syntax is checked: a range beyond the present value does not stop the item from
  // starting.
  if (!mc.indexRange.isEmpty() && !UaNumericRange().setNumericRange(mc.indexRange)) return OpcUa_BadIndexRangeInvalid;
  if (!beforeMonitorAttributeValue(session, node, attributeId, mc)) return OpcUa_BadNotSupported;
  return OpcUa_Good;
}

// Produces one sample of a polled item. Failures are returned as values with a bad status, so they
// reach the client like other samples.
UaDataValue IOManagerUaNode::sampleValue(UaNode* node, OpcUa_Int32 attributeId) {
  UaDataValue v;
  UaVariable* variable = asVariable(node);
  if (attributeId == OpcUa_Attributes_Value && variable) {
    if (fromReadValues(variable->valueHandling())) {
      UaPointerArray<UaVariable> vars;
      vars.create(1);
      vars[0] = variable;
      UaObjectArray<UaDataValue> values;
      UaStatus s = readValues(vars, values);
      if (s.isGood() && values.length() == 1) {
        v = values[0];
        if (v.serverTimestamp().isNull()) v.setServerTimestamp(UaDateTime::now());
        // Sampling also refreshes the stored value, so a read with a maxAge may be answered from
        // it.
        variable->setValue(nullptr, v, OpcUa_False);
      } else {
        v.setStatusCode(s.isBad() ? s.statusCode() : OpcUa_BadInternalError);
        v.setServerTimestamp(UaDateTime::now());
      }
      return v;
    }
    // Values not supplied by readValues come from the variable itself, again without a user.
    v = variable->value(nullptr);
    if (v.serverTimestamp().isNull()) v.setServerTimestamp(UaDateTime::now());
    return v;
  }
  node->getAttributeValue(nullptr, attributeId, nullptr, v);
  if (attributeId != OpcUa_Attributes_Value) v.setSourceTimestamp(UaDateTime());
  return v;
}

// Called by the variables that beginStartMonitoring put this object on as observer. The variable's
// address is the key under which the sampler knows its items.
void IOManagerUaNode::variableValueChanged(UaVariableCache* variable, const UaDataValue& dataValue) {
  m_sampler->push(variable, dataValue);
}

// Checks the request, registers the item, answers with its handle and then sets it going. A bad
// return value means nothing was registered and the callback was not called.
UaStatus IOManagerUaNode::beginStartMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                               IOVariableCallback* pIOVariableCallback, VariableHandle* pVariableHandle,
                                               MonitoringContext& mc) {
  auto* c = static_cast<Context*>(hIOManagerContext);
  if (!c || !pIOVariableCallback) return OpcUa_BadInvalidArgument;
  if (!pVariableHandle || !pVariableHandle->m_pNode) return OpcUa_BadNodeIdUnknown;
  // Monitoring starts the IO when needed. The status is ignored, since BadInvalidState just says
  // that another thread was quicker.
  if (!isIOStarted()) startUpIO(m_serverManager);
  UaNode* node = pVariableHandle->m_pNode;
  const OpcUa_Int32 attr = pVariableHandle->m_AttributeID;
  OpcUa_StatusCode s = checkMonitoring(c->service.pSession(), node, attr, mc);
  if (OpcUa_IsBad(s)) return s;
  const OpcUa_Double revised = reviseSamplingInterval(mc.samplingInterval, node);

  // Stored values reach the item when they are set; everything else is read
  // at the sampling interval.
  auto* cache = attr == OpcUa_Attributes_Value ? dynamic_cast<UaVariableCache*>(node) : nullptr;
  // A computed variable is polled although it is a cache, and so is one whose value comes from
  // elsewhere: being set does not tell of each of its changes.
  if (cache && (dynamic_cast<UaComputedVariable*>(node) || !heldInNode(cache->valueHandling()))) cache = nullptr;
  const bool pushOnly = cache != nullptr;
  // Taken before the sampler gets the item, because its read function keeps a bare pointer.
  // beginStopMonitoring or shutDownIO gives it back.
  node->addReference();  // held by the item
  UaServerIO::Sampler::Read read = [this, node, attr] { return sampleValue(node, attr); };
  // Copied because the shape function outlives this call, while mc belongs to the caller.
  UaString indexRange = mc.indexRange;
  UaServerIO::Sampler::Shape shape;
  if (!indexRange.isEmpty()) {
    shape = [attr, indexRange](UaDataValue& v) {
      UaNumericRange range(indexRange);
      UaServerIO::shapeReadValue(v, attr, &range, OpcUa_TimestampsToReturn_Both, 0);
    };
  }
  bool firstOfVariable = false;
  OpcUa_UInt32 handle = 0;
  {
    // Adding the item and becoming an observer are one step. Otherwise a stop of the variable's
    // last item in between could leave the new item without an observer.
    std::lock_guard<std::mutex> watch(m_watchLock);
    // A pushed item is added without a read function, so there is nothing to poll; the sampler
    // gets the function just with activate below.
    handle = m_sampler->add(revised, pushOnly ? UaServerIO::Sampler::Read() : read, shape, pIOVariableCallback, cache,
                            &firstOfVariable, node, attr);
    // Relies on add setting the flag only when it was given a cache, as the pointer is null for
    // polled items.
    if (firstOfVariable) cache->addObserver(this);
  }
  // The hooks run after the lock is gone, so an override may start or stop monitoring itself.
  if (firstOfVariable) {
    variableCacheMonitoringChanged(cache, TransactionMonitorBegin);
  } else if (!cache) {
    attributeMonitoringChanged(node, attr, TransactionMonitorBegin);
  }
  // The platform learns the handle first, then the item samples.
  c->callback->finishStartMonitoring(c->hTransaction, callbackHandle, handle, revised, OpcUa_False, UaDataValue(),
                                     OpcUa_Good);
  // The answer above said that no initial value is provided, so the first value comes after this.
  // Activating earlier could deliver values for a handle the receiver does not know yet.
  m_sampler->activate(handle, read);
  return OpcUa_Good;
}

UaStatus IOManagerUaNode::beginModifyMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                                OpcUa_UInt32 hIOVariable, MonitoringContext& mc) {
  auto* c = static_cast<Context*>(hIOManagerContext);
  if (!c) return OpcUa_BadInvalidArgument;
  UaNode* node = nullptr;
  OpcUa_Int32 attr = OpcUa_Attributes_Value;
  // The reference is taken inside the callback, so the node outlives a stop of the same item that
  // runs at the same time.
  const bool known = m_sampler->withNote(hIOVariable, [&](const UaServerIO::Sampler::Note& n) {
    node = static_cast<UaNode*>(n.subject);
    attr = n.tag;
    node->addReference();
  });
  // Returned without calling the callback, whereas beginStopMonitoring answers an unknown handle
  // through it.
  if (!known) return OpcUa_BadMonitoredItemIdInvalid;
  // Gives the reference taken above back when the method ends.
  Held held{node, nullptr};
  OpcUa_StatusCode s = checkDeadband(node, attr, mc).statusCode();
  const OpcUa_Double revised = reviseSamplingInterval(mc.samplingInterval, node);
  // A refused deadband leaves the old interval in place. The item may also have been removed since
  // withNote, in which case modify fails and the handle is reported as unknown.
  if (OpcUa_IsGood(s) && !m_sampler->modify(hIOVariable, revised)) s = OpcUa_BadMonitoredItemIdInvalid;
  c->callback->finishModifyMonitoring(c->hTransaction, callbackHandle, revised, s);
  return OpcUa_Good;
}

UaStatus IOManagerUaNode::beginStopMonitoring(OpcUa_Handle hIOManagerContext, OpcUa_UInt32 callbackHandle,
                                              OpcUa_UInt32 hIOVariable) {
  auto* c = static_cast<Context*>(hIOManagerContext);
  if (!c) return OpcUa_BadInvalidArgument;
  UaServerIO::Sampler::Note note;
  bool lastOfVariable = false;
  UaNode* node = nullptr;
  UaVariableCache* cache = nullptr;
  bool known = false;
  {
    // The same lock as when starting: removing the last item and the observer must not be split by
    // a start that adds a new item for the variable.
    std::lock_guard<std::mutex> watch(m_watchLock);
    known = m_sampler->remove(hIOVariable, &lastOfVariable, &note);
    if (known) {
      node = static_cast<UaNode*>(note.subject);
      // Only pushed items have a source, so a null cache means a polled item from here on.
      cache = note.source ? dynamic_cast<UaVariableCache*>(node) : nullptr;
      if (cache && lastOfVariable) cache->removeObserver(this);
    }
  }
  if (!known) {
    c->callback->finishStopMonitoring(c->hTransaction, callbackHandle, OpcUa_BadMonitoredItemIdInvalid);
    return OpcUa_Good;
  }
  // The hooks run outside the lock but before the release, as they still use the node.
  if (cache && lastOfVariable) {
    variableCacheMonitoringChanged(cache, TransactionMonitorStop);
  } else if (!cache) {
    attributeMonitoringChanged(node, note.tag, TransactionMonitorStop);
  }
  // Gives back the reference beginStartMonitoring took for this item; the node must not be used
  // after it.
  node->releaseReference();
  c->callback->finishStopMonitoring(c->hTransaction, callbackHandle, OpcUa_Good);
  return OpcUa_Good;
}

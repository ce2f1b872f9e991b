/*
 * Implements the in-memory nodes of the address space: objects, variables, methods, types and
 * views that keep their attributes in members. A variable's value and attributes sit behind the
 * node's mutex, while its access level and value handling are atomic so that reading them takes no
 * lock. Value writes pass through setValue, which checks rights on request, stores the value and
 * then calls the registered observers. Objects and variables hold their type definition as an id,
 * and a change made while the node has a node manager is carried over to its reference list.
 */
#include "opcua/server/uabasenodes.h"

#include <algorithm>

#include "opcua/server/nodemanagerroot.h"

namespace {

// The browse name takes the namespace of the node id: "Start" on a node in namespace 2 becomes
// 2:Start.
UaQualifiedName nameIn(const UaString& name, const UaNodeId& nodeId) {
  return UaQualifiedName(name, nodeId.namespaceIndex());
}

// Keeps a node's single HasTypeDefinition reference in step with its type definition.
void replaceTypeDefinitionReference(UaNode* node, const UaNodeId& typeDefinitionId) {
  const UaNodeId hasTypeDefinition(OpcUaId_HasTypeDefinition, 0);
  // forwardReferences returns a copy, so entries can be removed from the node while the loop runs.
  for (const UaReference& r : node->forwardReferences())
    if (r.referenceTypeId() == hasTypeDefinition) node->removeReferenceEntry(hasTypeDefinition, r.targetNodeId(), true);
  // A null id only removes the old reference and leaves the node without one.
  if (!typeDefinitionId.isNull()) node->addReferenceEntry(hasTypeDefinition, typeDefinitionId, true);
}

}  // namespace

// ---------------------------------------------------------------- objects
UaObjectBase::UaObjectBase(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
                           UaMutexRefCounted* sharedMutex)
    : UaObject(name, nodeId, defaultLocaleId, sharedMutex) {}

UaObjectBase::UaObjectBase(const UaNodeId& nodeId, UaQualifiedName browseName, UaLocalizedText displayName,
                           UaMutexRefCounted* sharedMutex)
    : UaObject(nodeId, std::move(browseName), std::move(displayName), sharedMutex) {}

// The fallback applies to the answer only: the member stays null, and no reference to
// BaseObjectType is added here.
UaNodeId UaObjectBase::typeDefinitionId() const {
  return m_typeDefinitionId.isNull() ? UaNodeId(OpcUaId_BaseObjectType, 0) : m_typeDefinitionId;
}

// The id is stored even when the node has no node manager; in that case the reference list is left
// as it is.
void UaObjectBase::setTypeDefinition(const UaNodeId& typeDefinitionId) {
  m_typeDefinitionId = typeDefinitionId;
  // Once stored in a node manager, the reference follows the attribute.
  if (getNodeManager()) replaceTypeDefinitionReference(this, typeDefinitionId);
}

// Only EventNotifier is handled here, because its setter belongs to this class; the base class
// takes the rest along with its own mask and rights checks.
UaStatus UaObjectBase::setAttributeValue(Session* session, OpcUa_Int32 attributeId, const UaDataValue& dataValue,
                                         NodeAccessInfo* defaultPermissions, OpcUa_Boolean checkWriteMask) {
  if (attributeId != OpcUa_Attributes_EventNotifier)
    return UaObject::setAttributeValue(session, attributeId, dataValue, defaultPermissions, checkWriteMask);
  if (checkWriteMask) {
    // The mask is tested before the rights, so a locked attribute answers BadNotWritable to
    // whoever asks.
    if (!(writeMask() & OpcUa_WriteMask_EventNotifier)) return OpcUa_BadNotWritable;
    if (isAttributeWritable(session, defaultPermissions).isBad()) return OpcUa_BadUserAccessDenied;
  }
  OpcUa_Byte b = 0;
  UaVariant v = dataValue.variant();
  // The type must be exactly Byte. An Int32 holding 1 is refused with BadTypeMismatch instead of
  // being converted.
  if (v.type() != OpcUaType_Byte || OpcUa_IsBad(v.toByte(b))) return OpcUa_BadTypeMismatch;
  setEventNotifier(b);
  return OpcUa_Good;
}

UaFolder::UaFolder(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
                   UaMutexRefCounted* sharedMutex)
    : UaObjectBase(name, nodeId, defaultLocaleId, sharedMutex) {
  setTypeDefinition(UaNodeId(OpcUaId_FolderType, 0));
}

// ---------------------------------------------------------------- variables
UaVariableCache::UaVariableCache(const UaNodeId& nodeId, UaQualifiedName browseName, UaLocalizedText displayName,
                                 UaMutexRefCounted* sharedMutex)
    : UaVariable(nodeId, std::move(browseName), std::move(displayName), sharedMutex),
      m_dataType(OpcUaId_BaseDataType, 0) {}

UaVariableCache::UaVariableCache(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
                                 UaMutexRefCounted* sharedMutex)
    : UaVariable(name, nodeId, defaultLocaleId, sharedMutex), m_dataType(OpcUaId_BaseDataType, 0) {}

// Returns a copy made under the lock, so the value, status and timestamps belong to the same
// write.
UaDataValue UaVariableCache::value(Session*) {
  UaMutexLocker lock(getMutex());
  return m_value;
}

// Stores the value first and then tells the observers, so an observer that reads the variable
// finds at least this write. With checkAccessLevel false no right is tested, which is how the
// server fills variables that clients may only read.
UaStatus UaVariableCache::setValue(Session* session, const UaDataValue& dataValue, OpcUa_Boolean checkAccessLevel) {
  if (checkAccessLevel) {
    if (!(accessLevel() & OpcUa_AccessLevels_CurrentWrite)) return OpcUa_BadNotWritable;
    if (session && isWritable(session, nullptr).isBad()) return OpcUa_BadUserAccessDenied;
  }
  // The observers are called outside the lock, from a copy of the list: on
  // the stack for the usual few (a value change allocates nothing).
  constexpr std::size_t kFew = 4;
  // Left uninitialised on purpose: only the first count slots are filled and read.
  UaVariableCacheObserver* few[kFew];
  std::vector<UaVariableCacheObserver*> many;
  std::size_t count;
  {
    UaMutexLocker lock(getMutex());
    m_value = dataValue;
    const std::size_t more = m_moreObservers ? m_moreObservers->size() : 0;
    // The first observer has a member of its own and the others live in the optional list, so the
    // total is the sum of both.
    count = (m_observer ? 1 : 0) + more;
    // Four observers still fit on the stack; a fifth makes the vector take all five, never a mix
    // of the two.
    if (count > kFew) many.resize(count);
    UaVariableCacheObserver** to = count <= kFew ? few : many.data();
    // The single observer goes first, which keeps the order of registration in the calls below.
    if (m_observer) *to++ = m_observer;
    if (more) std::copy(m_moreObservers->begin(), m_moreObservers->end(), to);
  }
  // Chosen by the same test as inside the lock, so it points at the buffer that was filled.
  UaVariableCacheObserver* const* observers = count <= kFew ? few : many.data();
  for (std::size_t i = 0; i < count; ++i) observers[i]->variableValueChanged(this, dataValue);
  return OpcUa_Good;
}

UaNodeId UaVariableCache::dataType() const {
  UaMutexLocker lock(getMutex());
  return m_dataType;
}

OpcUa_Int32 UaVariableCache::valueRank() const {
  UaMutexLocker lock(getMutex());
  return m_valueRank;
}

// Resizes the caller's array to the stored length; without stored dimensions it is created with
// length 0.
void UaVariableCache::arrayDimensions(UaUInt32Array& dims) const {
  UaMutexLocker lock(getMutex());
  dims.create(static_cast<OpcUa_UInt32>(m_arrayDimensions.size()));
  for (std::size_t i = 0; i < m_arrayDimensions.size(); ++i) dims[static_cast<OpcUa_UInt32>(i)] = m_arrayDimensions[i];
}

// The low 8 bits of the extended level: 0x103 gives 0x03. Both forms share one atomic, so they
// cannot drift apart.
OpcUa_Byte UaVariableCache::accessLevel() const {
  return static_cast<OpcUa_Byte>(m_accessLevel.load(std::memory_order_relaxed) & 0xFF);
}

OpcUa_UInt32 UaVariableCache::accessLevelEx() const { return m_accessLevel.load(std::memory_order_relaxed); }

OpcUa_Double UaVariableCache::minimumSamplingInterval() const {
  UaMutexLocker lock(getMutex());
  return m_minimumSamplingInterval;
}

OpcUa_Boolean UaVariableCache::historizing() const {
  UaMutexLocker lock(getMutex());
  return m_historizing;
}

OpcUa_Byte UaVariableCache::valueHandling() const { return m_valueHandling.load(std::memory_order_relaxed); }

// The lock orders writers among themselves; valueHandling reads the atomic without it.
void UaVariableCache::setValueHandling(OpcUa_Byte valueHandling) {
  UaMutexLocker lock(getMutex());
  m_valueHandling = valueHandling;
}

// Answers BaseDataVariableType while no type has been set, so callers never receive a null id.
UaNodeId UaVariableCache::typeDefinitionId() const {
  UaMutexLocker lock(getMutex());
  return m_typeDefinitionId.isNull() ? UaNodeId(OpcUaId_BaseDataVariableType, 0) : m_typeDefinitionId;
}

void UaVariableCache::setDataType(const UaNodeId& dataType) {
  UaMutexLocker lock(getMutex());
  m_dataType = dataType;
}

void UaVariableCache::setValueRank(OpcUa_Int32 valueRank) {
  UaMutexLocker lock(getMutex());
  m_valueRank = valueRank;
}

// Replaces the old dimensions as a whole; an empty array clears them.
void UaVariableCache::setArrayDimensions(const UaUInt32Array& dims) {
  UaMutexLocker lock(getMutex());
  m_arrayDimensions.clear();
  for (OpcUa_UInt32 i = 0; i < dims.length(); ++i) m_arrayDimensions.push_back(dims[i]);
}

void UaVariableCache::setAccessLevel(OpcUa_Byte accessLevel) {
  UaMutexLocker lock(getMutex());
  // Replaces the low byte and keeps the upper 24 bits: 0x103 set to 0x01 becomes 0x101. The read
  // and the write are two atomic steps, so the mutex is needed to keep another setter from
  // slipping in between.
  m_accessLevel = (m_accessLevel & ~0xFFu) | accessLevel;
}

// Overwrites all 32 bits, including the low byte that accessLevel reports.
void UaVariableCache::setAccessLevelEx(OpcUa_UInt32 accessLevelEx) {
  UaMutexLocker lock(getMutex());
  m_accessLevel = accessLevelEx;
}

void UaVariableCache::setMinimumSamplingInterval(OpcUa_Double interval) {
  UaMutexLocker lock(getMutex());
  m_minimumSamplingInterval = interval;
}

void UaVariableCache::setHistorizing(OpcUa_Boolean historizing) {
  UaMutexLocker lock(getMutex());
  m_historizing = historizing;
}

// The mutex covers only the member. It is released before the reference list is changed, since
// that work takes the list's own lock.
void UaVariableCache::setTypeDefinition(const UaNodeId& typeDefinitionId) {
  {
    UaMutexLocker lock(getMutex());
    m_typeDefinitionId = typeDefinitionId;
  }
  if (getNodeManager()) replaceTypeDefinitionReference(this, typeDefinitionId);
}

// Null and already registered observers are ignored, so an observer is called once per write
// however often it was added, and one removal is enough.
void UaVariableCache::addObserver(UaVariableCacheObserver* observer) {
  UaMutexLocker lock(getMutex());
  if (!observer || observer == m_observer) return;
  if (m_moreObservers &&
      std::find(m_moreObservers->begin(), m_moreObservers->end(), observer) != m_moreObservers->end())
    return;
  // The common single observer needs no heap block; the list is created only for the second one.
  if (!m_observer) {
    m_observer = observer;
    return;
  }
  if (!m_moreObservers) m_moreObservers = std::make_unique<std::vector<UaVariableCacheObserver*>>();
  m_moreObservers->push_back(observer);
}

// Removing an observer that is not registered, or null, changes nothing in the order of the
// others.
void UaVariableCache::removeObserver(UaVariableCacheObserver* observer) {
  UaMutexLocker lock(getMutex());
  if (m_moreObservers)
    m_moreObservers->erase(std::remove(m_moreObservers->begin(), m_moreObservers->end(), observer),
                           m_moreObservers->end());
  if (m_observer == observer) {
    m_observer = nullptr;
    // The next keeps its turn.
    if (m_moreObservers && !m_moreObservers->empty()) {
      // The oldest entry of the list moves up into the member. With A in the member and B, C in
      // the list, removing A leaves B in the member and C in the list, so a later setValue calls
      // B, then C.
      m_observer = m_moreObservers->front();
      m_moreObservers->erase(m_moreObservers->begin());
    }
  }
  // The list goes with its last observer (it would hold a page of the freed items' memory).
  if (m_moreObservers && m_moreObservers->empty()) m_moreObservers.reset();
}

namespace {

// Shared by the constructors of data variables and properties. An empty initial value leaves the
// data type at BaseDataType and the value rank at its default, as there is nothing to derive them
// from.
void initValue(UaVariableCache* v, const UaVariant& initialValue, OpcUa_Byte accessLevel) {
  UaDateTime now = UaDateTime::now();
  // Written without access checks, because the access level is not set yet and may turn out to be
  // read-only.
  v->setValue(nullptr, UaDataValue(initialValue, OpcUa_Good, now, now), OpcUa_False);
  v->setAccessLevel(accessLevel);
  if (!initialValue.isEmpty()) {
    v->setDataType(initialValue.dataType());
    // The ranks are -1 for a scalar, 1 for a one-dimensional array and 0, one or more dimensions,
    // for what remains, such as a matrix.
    v->setValueRank(initialValue.isScalar() ? -1 : (initialValue.isArray() ? 1 : 0));
  }
}

}  // namespace

UaDataVariableCache::UaDataVariableCache(const UaString& name, const UaNodeId& nodeId, const UaVariant& initialValue,
                                         OpcUa_Byte accessLevel, const UaString& defaultLocaleId,
                                         UaMutexRefCounted* sharedMutex)
    : UaVariableCache(name, nodeId, defaultLocaleId, sharedMutex) {
  initValue(this, initialValue, accessLevel);
}

UaPropertyCache::UaPropertyCache(const UaString& name, const UaNodeId& nodeId, const UaVariant& initialValue,
                                 OpcUa_Byte accessLevel, const UaString& defaultLocaleId,
                                 UaMutexRefCounted* sharedMutex)
    : UaVariableCache(name, nodeId, defaultLocaleId, sharedMutex) {
  initValue(this, initialValue, accessLevel);
  // Without this the variable would report the BaseDataVariableType fallback of typeDefinitionId.
  setTypeDefinition(UaNodeId(OpcUaId_PropertyType, 0));
}

UaComputedVariable::UaComputedVariable(const UaNodeId& nodeId, const UaQualifiedName& browseName,
                                       const UaLocalizedText& displayName, ValueSource source)
    : UaVariableCache(nodeId, browseName, displayName), m_source(std::move(source)) {}

// Asks the source on each read and does not store the answer; without a source it behaves like a
// cached variable. The source runs without the node's mutex held by this method.
UaDataValue UaComputedVariable::value(Session* session) {
  return m_source ? m_source() : UaVariableCache::value(session);
}

UaStatus UaComputedVariable::setValue(Session* session, const UaDataValue& dataValue, OpcUa_Boolean checkAccessLevel) {
  // The value is computed: a write from a client cannot change it.
  if (checkAccessLevel) return OpcUa_BadNotWritable;
  // Writes from the server itself still reach the cache and its observers, though reads keep
  // answering from the source if there is one.
  return UaVariableCache::setValue(session, dataValue, checkAccessLevel);
}

// ---------------------------------------------------------------- methods
UaMethodGeneric::UaMethodGeneric(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
                                 UaMutexRefCounted* sharedMutex)
    : UaMethod(nodeId, nameIn(name, nodeId), UaLocalizedText(defaultLocaleId, name), sharedMutex) {}

UaMethodGeneric::UaMethodGeneric(const UaNodeId& nodeId, const UaQualifiedName& browseName,
                                 const UaLocalizedText& displayName, UaMutexRefCounted* sharedMutex)
    : UaMethod(nodeId, browseName, displayName, sharedMutex) {}

// Reports whether a call can be served. Methods outside namespace 0 follow their flag alone. A
// namespace 0 method is refused only if at least one parent object was found and none of those
// objects names a method manager for it.
OpcUa_Boolean UaMethodGeneric::executable() const {
  if (!m_executable) return OpcUa_False;
  const UaNodeId& id = nodeId();
  if (id.namespaceIndex() != 0) return OpcUa_True;
  // Taken by the server itself on the Server object.
  if (id == UaNodeId(OpcUaId_Server_GetMonitoredItems, 0) || id == UaNodeId(OpcUaId_Server_RequestServerStateChange, 0))
    return OpcUa_True;
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  // Without a root node manager the parents cannot be looked up, so the flag decides.
  if (!root) return OpcUa_True;
  bool onObject = false;
  for (const UaReference& r : inverseReferences()) {
    // Subtypes of HasComponent count as well. The references are inverse, so their targets are the
    // parents.
    if (!UaIsReferenceSubtype(r.referenceTypeId(), UaNodeId(OpcUaId_HasComponent, 0))) continue;
    UaNode* parent = root->findNode(r.targetNodeId());
    if (!parent) continue;
    // The declaration of a type: its instances are called with it.
    if (parent->nodeClass() != OpcUa_NodeClass_Object) return OpcUa_True;
    // Remembers that a real object owns the method; a method without any known parent object stays
    // executable.
    onObject = true;
    // The cast to UaObject relies on the node class test above. The const_cast is there because
    // getMethodManager takes a non-const method.
    if (static_cast<UaObject*>(parent)->getMethodManager(const_cast<UaMethodGeneric*>(this))) return OpcUa_True;
  }
  return onObject ? OpcUa_False : OpcUa_True;
}

// ---------------------------------------------------------------- types and views
UaGenericObjectType::UaGenericObjectType(const UaNodeId& nodeId, const UaQualifiedName& browseName,
                                         const UaLocalizedText& displayName, const UaLocalizedText& description,
                                         OpcUa_Boolean isAbstract, UaTypeCleanupFunction cleanup)
    : UaObjectType(nodeId, browseName, displayName), m_isAbstract(isAbstract), m_cleanup(cleanup) {
  // An empty text is not stored, because setDescription would mark the description as present even
  // then.
  if (!description.toString().isEmpty()) setDescription(description);
}

// The cleanup function runs once, when the last user of the type node lets go of it and the node
// is destroyed.
UaGenericObjectType::~UaGenericObjectType() {
  if (m_cleanup) m_cleanup();
}

UaObjectTypeSimple::UaObjectTypeSimple(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
                                       OpcUa_Boolean isAbstract)
    : UaGenericObjectType(nodeId, nameIn(name, nodeId), UaLocalizedText(defaultLocaleId, name), UaLocalizedText(),
                          isAbstract) {}

UaGenericVariableType::UaGenericVariableType(const UaNodeId& nodeId, const UaQualifiedName& browseName,
                                             const UaLocalizedText& displayName, const UaLocalizedText& description,
                                             const UaVariant& value, const UaNodeId& dataType, OpcUa_Int32 valueRank,
                                             OpcUa_Boolean isAbstract, UaTypeCleanupFunction cleanup)
    : UaVariableType(nodeId, browseName, displayName),
      m_value(value),
      m_dataType(dataType),
      m_valueRank(valueRank),
      m_isAbstract(isAbstract),
      m_cleanup(cleanup) {
  if (!description.toString().isEmpty()) setDescription(description);
}

UaGenericVariableType::~UaGenericVariableType() {
  if (m_cleanup) m_cleanup();
}

UaDataValue UaGenericVariableType::value(Session*) {
  UaDateTime now = UaDateTime::now();
  // The value is a fixed default of the type, so it has no source time; only the server timestamp
  // is set, anew for each read.
  return UaDataValue(m_value, OpcUa_Good, UaDateTime(), now);
}

void UaGenericVariableType::arrayDimensions(UaUInt32Array& dims) const {
  dims.create(static_cast<OpcUa_UInt32>(m_arrayDimensions.size()));
  for (std::size_t i = 0; i < m_arrayDimensions.size(); ++i) dims[static_cast<OpcUa_UInt32>(i)] = m_arrayDimensions[i];
}

UaGenericReferenceType::UaGenericReferenceType(const UaNodeId& nodeId, const UaQualifiedName& browseName,
                                               const UaLocalizedText& displayName, const UaLocalizedText& description,
                                               const UaLocalizedText& inverseName, OpcUa_Boolean symmetric,
                                               OpcUa_Boolean isAbstract)
    : UaReferenceType(nodeId, browseName, displayName),
      m_inverseName(inverseName),
      m_symmetric(symmetric),
      m_isAbstract(isAbstract) {
  if (!description.toString().isEmpty()) setDescription(description);
}

UaGenericDataType::UaGenericDataType(const UaNodeId& nodeId, const UaQualifiedName& browseName,
                                     const UaLocalizedText& displayName, const UaLocalizedText& description,
                                     OpcUa_Boolean isAbstract)
    : UaDataType(nodeId, browseName, displayName), m_isAbstract(isAbstract) {
  if (!description.toString().isEmpty()) setDescription(description);
}

// Builds the definition on the first read and keeps it. Concurrent first readers wait on the lock,
// so the maker runs for one of them and the others get the stored result.
UaVariant UaGenericDataType::dataTypeDefinition() const {
  std::lock_guard<std::mutex> g(m_definitionLock);
  if (m_definitionMaker) {
    // Runs with the lock held, so a maker must not read or set the definition of this same type:
    // the mutex is not recursive.
    m_definition = m_definitionMaker();
    // Dropping the maker marks the work as done and frees whatever it captured.
    m_definitionMaker = nullptr;
  }
  return m_definition;
}

void UaGenericDataType::setDataTypeDefinition(const UaVariant& definition) {
  std::lock_guard<std::mutex> g(m_definitionLock);
  m_definition = definition;
  // A maker still waiting would replace the definition just set on the next read.
  m_definitionMaker = nullptr;
}

// The old definition is cleared at once, and the next read calls the new maker.
void UaGenericDataType::setDataTypeDefinitionMaker(std::function<UaVariant()> maker) {
  std::lock_guard<std::mutex> g(m_definitionLock);
  m_definition.clear();
  m_definitionMaker = std::move(maker);
}

UaGenericView::UaGenericView(const UaNodeId& nodeId, const UaQualifiedName& browseName,
                             const UaLocalizedText& displayName, const UaLocalizedText& description,
                             OpcUa_Boolean containsNoLoops, OpcUa_Byte eventNotifier)
    : UaView(nodeId, browseName, displayName), m_containsNoLoops(containsNoLoops), m_eventNotifier(eventNotifier) {
  if (!description.toString().isEmpty()) setDescription(description);
}

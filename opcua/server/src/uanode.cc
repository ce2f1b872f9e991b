/*
 * Implements the base of the address space nodes: reference lists, names and other common
 * attributes, access rights, and the handles held on nodes. Attribute reads enter at
 * getAttributeValue, where a node class answers its own attributes and passes the others to
 * UaNode; writes go through setAttributeValue, which tests the write mask and the rights if asked
 * to. References sit in one list with a hash index once it grows long. Node attributes share a
 * fixed table of mutexes, while reference lists and access information each have a lock of their
 * own, and access information is passed around by counted reference.
 */
#include "opcua/server/uanode.h"

#include "opcua/addressspace/uanodestore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "opcua/server/nodemanagerroot.h"

// ---------------------------------------------------------------- NodeAccessInfo
UaStatus NodeAccessInfo::hasAccess(Session* session, OpcUa_UInt32 permissions, OpcUa_UInt16 securityMode,
                                   OpcUa_Byte flags) const {
  // The access restrictions of the channel are tested before the roles of the user, so a weak
  // channel answers BadSecurityModeInsufficient whatever roles the user has.
  OpcUa_UInt16 r = 0;
  bool noRoles = true;
  {
    // Both fields are read under one lock, which is dropped again before the session is asked for
    // its user.
    std::lock_guard<std::mutex> g(m_lock);
    r = m_accessRestrictions;
    noRoles = m_rolePermissions.empty();
  }
  if (flags & CheckAccessRestrictions) {
    // Bit 0 SigningRequired, bit 1 EncryptionRequired.
    if ((r & 0x1) && securityMode < OpcUa_MessageSecurityMode_Sign) return OpcUa_BadSecurityModeInsufficient;
    // The modes are ordered None 1, Sign 2, SignAndEncrypt 3. A signed channel on a node with bit
    // 1 set gives 2 < 3 and is refused.
    if ((r & 0x2) && securityMode < OpcUa_MessageSecurityMode_SignAndEncrypt) return OpcUa_BadSecurityModeInsufficient;
  }
  // Checked in place: an access check copies no list.
  if (!(flags & CheckPermissions) || !session || noRoles) return OpcUa_Good;
  // The user context comes with a reference that has to be released on the way out, so no return
  // may be added between here and the release.
  SessionUserContextBase* user = session->getUserContext();
  if (!user) return OpcUa_Good;
  bool granted = user->isRoot();
  if (!granted) {
    std::lock_guard<std::mutex> g(m_lock);
    for (const UaRolePermission& rp : m_rolePermissions) {
      // An entry must hold all requested bits: asking for 0x3 from an entry with 0x1 leaves 0x2,
      // so that entry does not match and the search goes on. The cheap bit test comes before the
      // role lookup.
      if ((permissions & ~rp.permissions) == 0 && user->hasRole(rp.roleId)) {
        granted = true;
        break;
      }
    }
  }
  user->releaseReference();
  return granted ? OpcUa_Good : OpcUa_BadUserAccessDenied;
}

UaStatus NodeAccessInfo::hasAccess(Session* session, OpcUa_UInt32 permissions, OpcUa_Byte flags) const {
  // A call without a session counts as signed and encrypted, so restrictions do not stop the
  // server's own access.
  OpcUa_UInt16 mode =
      static_cast<OpcUa_UInt16>(session ? session->getSecurityMode() : OpcUa_MessageSecurityMode_SignAndEncrypt);
  return hasAccess(session, permissions, mode, flags);
}

OpcUa_UInt16 NodeAccessInfo::accessRestrictions() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_accessRestrictions;
}

// Returns a copy, which the caller can walk without holding the lock.
UaRolePermissions NodeAccessInfo::getRolePermissions() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_rolePermissions;
}

// Filters the list down to the roles the user has; a root user gets every entry and a null user an
// empty list. The roles are queried on a copy, outside the lock.
UaRolePermissions NodeAccessInfo::getUserRolePermissions(SessionUserContextBase* userContext) const {
  UaRolePermissions out;
  if (!userContext) return out;
  for (const UaRolePermission& rp : getRolePermissions())
    if (userContext->isRoot() || userContext->hasRole(rp.roleId)) out.push_back(rp);
  return out;
}

bool NodeAccessInfo::hasAccessRestrictions() const { return accessRestrictions() != 0; }
bool NodeAccessInfo::hasRolePermissions() const { return !getRolePermissions().empty(); }

void NodeAccessInfo::setAccessRestrictions(OpcUa_UInt16 restrictions) {
  std::lock_guard<std::mutex> g(m_lock);
  m_accessRestrictions = restrictions;
}

// One entry per role: a second call replaces the mask and does not add to it, so 0x1 followed by
// 0x2 leaves 0x2.
void NodeAccessInfo::addRolePermission(const UaNodeId& roleId, OpcUa_UInt32 permissions) {
  std::lock_guard<std::mutex> g(m_lock);
  for (UaRolePermission& rp : m_rolePermissions) {
    if (rp.roleId == roleId) {
      rp.permissions = permissions;
      return;
    }
  }
  m_rolePermissions.push_back(UaRolePermission{roleId, permissions});
}

void NodeAccessInfo::clearRolePermissions() {
  std::lock_guard<std::mutex> g(m_lock);
  m_rolePermissions.clear();
}

// ---------------------------------------------------------------- references
UaNode* UaReference::pTargetNode() const {
  // A reference stores only the id of its target, and the node is looked up on each call. Without
  // a root node manager the result is null.
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  return root ? root->findNode(m_targetNodeId) : nullptr;
}

// Returns a snapshot in the order of insertion. Callers may change the list while they walk the
// result, and later changes do not show in it.
std::vector<UaReference> UaReferenceLists::references() const {
  UaNodeId self = m_node ? m_node->nodeId() : UaNodeId();
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<UaReference> out;
  // Reserved under the lock, so the size matches the entries copied next.
  out.reserve(m_entries.size());
  for (const Entry& e : m_entries) out.emplace_back(e.referenceTypeId, self, e.targetNodeId, e.isForward);
  return out;
}

// Filters a snapshot of all references, so the lock is held only while the copy is made and the
// order is kept.
std::vector<UaReference> UaReferenceLists::forwardReferences() const {
  std::vector<UaReference> all = references();
  all.erase(std::remove_if(all.begin(), all.end(), [](const UaReference& r) { return !r.isForward(); }), all.end());
  return all;
}

std::vector<UaReference> UaReferenceLists::inverseReferences() const {
  std::vector<UaReference> all = references();
  all.erase(std::remove_if(all.begin(), all.end(), [](const UaReference& r) { return r.isForward(); }), all.end());
  return all;
}

namespace {
// Lists up to this long are searched entry by entry; longer ones keep keys.
constexpr std::size_t kIndexedFrom = 32;
// A free slot ends a probe, whereas a removed one must be stepped over, since keys placed after it
// may still lie further along.
constexpr std::size_t kFreeSlot = 0;
constexpr std::size_t kRemovedSlot = 1;

// A key as stored: never one of the slot markers.
std::size_t storedKey(std::size_t key) { return key <= kRemovedSlot ? key + 2 : key; }
// The first slot to probe in a table of capacity slots (a power of two).
std::size_t homeSlot(std::size_t key, std::size_t capacity) {
  // The multiplication spreads keys that lie close together, and the slot is taken from bit 32
  // upwards of the product. The mask works only for powers of two: 128 slots give the mask 127.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
}
}  // namespace

// Mixes the target, the type and the direction into one number. Different references may share a
// key, so a hit in the index is only a hint and the entries are compared afterwards.
std::size_t UaReferenceLists::keyOf(const UaNodeId& referenceTypeId, const UaNodeId& targetNodeId, bool isForward) {
  std::size_t h = targetNodeId.hash();
  h = h * 0x9E3779B97F4A7C15ull + referenceTypeId.hash();
  // The direction takes the lowest bit, so the two directions of one reference get neighbouring
  // keys: a mixed hash of 10 gives 21 forward and 20 inverse. The result 0 or 1 would look like a
  // slot marker and is stored as 2 or 3.
  return storedKey(h * 2 + (isForward ? 1 : 0));
}

// Linear probing from the home slot, wrapping at the end. The loop has no other limit than a free
// slot, which the load limit in keysInsert guarantees.
bool UaReferenceLists::keysContain(std::size_t key) const {
  // Needs a table that is not empty: with size 0 the mask would be all ones and the slot access
  // out of range. The callers test m_keys.empty() first.
  const std::size_t mask = m_keys.size() - 1;
  for (std::size_t i = homeSlot(key, m_keys.size());; i = (i + 1) & mask) {
    if (m_keys[i] == key) return true;
    if (m_keys[i] == kFreeSlot) return false;
  }
}

// Moves the live keys into a fresh table and leaves the removed markers behind. The capacity must
// be a power of two with room for all keys, otherwise the inserts would trigger another rebuild.
void UaReferenceLists::keysRebuild(std::size_t capacity) {
  std::vector<std::size_t> old;
  old.swap(m_keys);
  m_keys.assign(capacity, kFreeSlot);
  // Reset before the inserts, because keysInsert counts the slots up again.
  m_keysUsed = 0;
  for (std::size_t k : old)
    if (k > kRemovedSlot) keysInsert(k);
}

// Puts the key into the first free or removed slot on its path. It does not look for an equal key:
// two entries with colliding keys take two slots, so erasing one leaves the other findable.
void UaReferenceLists::keysInsert(std::size_t key) {
  // At most three quarters of the slots in use (removed ones count) keeps probes short.
  if ((m_keysUsed + 1) * 4 > m_keys.size() * 3) {
    // With 128 slots, 96 may be in use and the next insert rebuilds. At 97 entries 194 exceeds 128
    // and the table doubles to 256; at 40 entries it keeps its 128 slots and just sheds the
    // removed markers.
    std::size_t capacity = m_keys.size();
    while (m_entries.size() * 2 > capacity) capacity *= 2;
    keysRebuild(capacity);
  }
  // Computed after the rebuild, which may have changed the size.
  const std::size_t mask = m_keys.size() - 1;
  std::size_t i = homeSlot(key, m_keys.size());
  while (m_keys[i] > kRemovedSlot) i = (i + 1) & mask;
  // A removed slot was counted when it was first filled and still is, so reusing it leaves the
  // count alone.
  if (m_keys[i] == kFreeSlot) ++m_keysUsed;
  m_keys[i] = key;
}

// Clears one slot holding the key and does nothing if there is none. The table is never empty
// here, as the caller has tested it.
void UaReferenceLists::keysErase(std::size_t key) {
  const std::size_t mask = m_keys.size() - 1;
  for (std::size_t i = homeSlot(key, m_keys.size()); m_keys[i] != kFreeSlot; i = (i + 1) & mask) {
    if (m_keys[i] == key) {
      // Marked as removed and not freed, or a probe for a key stored behind it would stop too
      // early. m_keysUsed stays the same for that reason.
      m_keys[i] = kRemovedSlot;
      return;
    }
  }
}

// Expects m_lock to be held and key to be the keyOf value of the same three arguments.
bool UaReferenceLists::containsLocked(const UaNodeId& referenceTypeId, const UaNodeId& targetNodeId, bool isForward,
                                      std::size_t key) const {
  // In a long list the index answers most misses without touching the entries. A hit still needs
  // the comparison below, since keys can collide.
  if (!m_keys.empty() && !keysContain(key)) return false;
  return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
    return e.isForward == isForward && e.referenceTypeId == referenceTypeId && e.targetNodeId == targetNodeId;
  });
}

bool UaReferenceLists::hasReference(const UaNodeId& referenceTypeId, const UaNodeId& targetNodeId,
                                    bool isForward) const {
  std::lock_guard<std::mutex> g(m_lock);
  return containsLocked(referenceTypeId, targetNodeId, isForward, keyOf(referenceTypeId, targetNodeId, isForward));
}

// Searches from the end, so among several references of the type the one added last wins. The
// result is a null id if there is none.
UaNodeId UaReferenceLists::lastTargetOf(const UaNodeId& referenceTypeId, bool isForward) const {
  std::lock_guard<std::mutex> g(m_lock);
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
    if (it->isForward == isForward && it->referenceTypeId == referenceTypeId) return it->targetNodeId;
  return UaNodeId();
}

std::size_t UaReferenceLists::referenceCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_entries.size();
}

// Indexes the entry just appended by its key, or builds the index of every
// entry once the list has grown long.
void UaReferenceLists::indexAppendedLocked(std::size_t key) {
  // Once the index exists it is kept up to date, even if the list shrinks below the limit again;
  // clearReferences drops it.
  if (!m_keys.empty()) {
    keysInsert(key);
    return;
  }
  // Lists of up to 32 entries have no index, and the 33rd entry builds it.
  if (m_entries.size() <= kIndexedFrom) return;
  // Starts at 128 slots, enough for 33 entries because 66 does not exceed 128. At least half of
  // the slots are free after the build.
  std::size_t capacity = 4 * kIndexedFrom;
  while (m_entries.size() * 2 > capacity) capacity *= 2;
  m_keys.assign(capacity, kFreeSlot);
  m_keysUsed = 0;
  // The new entry is already in the list, so this loop covers it and the key passed in is not
  // needed.
  for (const Entry& e : m_entries) keysInsert(keyOf(e.referenceTypeId, e.targetNodeId, e.isForward));
}

// Adds the reference unless the same type, target and direction are present, and tells by the
// result whether the list has changed.
bool UaReferenceLists::addReferenceEntry(const UaNodeId& referenceTypeId, const UaNodeId& targetNodeId,
                                         bool isForward) {
  // Hashing needs only the arguments, so it is done before the lock is taken.
  const std::size_t key = keyOf(referenceTypeId, targetNodeId, isForward);
  std::lock_guard<std::mutex> g(m_lock);
  if (containsLocked(referenceTypeId, targetNodeId, isForward, key)) return false;
  // Most nodes hold two references or more (type definition, parent).
  if (m_entries.empty()) m_entries.reserve(2);
  m_entries.push_back(Entry{referenceTypeId, targetNodeId, isForward});
  indexAppendedLocked(key);
  return true;
}

// The variant of addReferenceEntry for bulk loading. It expects m_lock to be held and takes the
// ids over by move, but only if the entry is new; a duplicate leaves them untouched.
bool UaReferenceLists::addEntryLocked(UaNodeId&& referenceTypeId, UaNodeId&& targetNodeId, bool isForward) {
  // Short lists are compared directly and compute no hash. The 0 does no harm: without an index,
  // indexAppendedLocked either returns or computes the keys of all entries itself.
  std::size_t key = 0;
  if (!m_keys.empty()) {
    key = keyOf(referenceTypeId, targetNodeId, isForward);
    if (containsLocked(referenceTypeId, targetNodeId, isForward, key)) return false;
  } else if (std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
               return e.isForward == isForward && e.referenceTypeId == referenceTypeId &&
                      e.targetNodeId == targetNodeId;
             })) {
    return false;
  }
  // The key had to be computed before this line, because the ids are empty or unspecified after
  // the move.
  m_entries.push_back(Entry{std::move(referenceTypeId), std::move(targetNodeId), isForward});
  indexAppendedLocked(key);
  return true;
}

// Adds a whole batch under one lock. The ids of the references added are moved out, so the caller
// must not use the vector's contents afterwards.
void UaReferenceLists::addReferenceEntries(std::vector<UaAddressSpace::Reference>& references) {
  std::lock_guard<std::mutex> g(m_lock);
  // Counts duplicates too, so the reserve may be larger than needed but the list grows at most
  // once.
  m_entries.reserve(m_entries.size() + references.size());
  for (UaAddressSpace::Reference& r : references)
    addEntryLocked(std::move(r.referenceTypeId), std::move(r.targetId), r.isForward);
}

// Only a hint for the capacity: it adds nothing and never shrinks the list.
void UaReferenceLists::reserveReferences(std::size_t count) {
  std::lock_guard<std::mutex> g(m_lock);
  m_entries.reserve(count);
}

// Removes at most one entry, which is enough because the add methods let in no duplicates. The
// result is false if the reference was not there.
bool UaReferenceLists::removeReferenceEntry(const UaNodeId& referenceTypeId, const UaNodeId& targetNodeId,
                                            bool isForward) {
  const std::size_t key = keyOf(referenceTypeId, targetNodeId, isForward);
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_keys.empty() && !keysContain(key)) return false;
  // Searched from the back, so a reference added recently is found quickly and few entries have to
  // move up.
  auto it = std::find_if(m_entries.rbegin(), m_entries.rend(), [&](const Entry& e) {
    return e.isForward == isForward && e.referenceTypeId == referenceTypeId && e.targetNodeId == targetNodeId;
  });
  if (it == m_entries.rend()) return false;
  // The base of a reverse iterator points one past its element, hence the step: for the last
  // entry, it.base() is end() and next(it).base() is the entry itself.
  m_entries.erase(std::next(it).base());
  // Every entry has its own slot in the index, so one erase keeps both in step.
  if (!m_keys.empty()) keysErase(key);
  return true;
}

void UaReferenceLists::clearReferences() {
  std::lock_guard<std::mutex> g(m_lock);
  m_entries.clear();
  // Emptying the key table also switches the index off, so the list starts again as a short one.
  m_keys.clear();
  m_keysUsed = 0;
}

// ---------------------------------------------------------------- UaNode
UaNode::UaNode(const UaNodeId& nodeId, UaQualifiedName browseName, UaLocalizedText displayName,
               UaMutexRefCounted* sharedMutex)
    : UaReferenceLists(this), m_nodeId(nodeId), m_sharedMutex(sharedMutex) {
  // The browse name has to be stored first, because storeDisplayName compares its text with it.
  storeBrowseName(browseName);
  storeDisplayName(displayName);
  // The node shares the mutex with others and holds a reference to it until its destructor.
  if (m_sharedMutex) m_sharedMutex->addReference();
}

// Builds both names from one string: the browse name in the namespace of the node id, and a
// display name with the same text in the default locale.
UaNode::UaNode(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
               UaMutexRefCounted* sharedMutex)
    : UaReferenceLists(this), m_nodeId(nodeId), m_sharedMutex(sharedMutex) {
  m_browseNamespace = nodeId.namespaceIndex();
  m_browseName.set(*name.toOpcUaString());
  m_displayLocale.set(*defaultLocaleId.toOpcUaString());
  // The text is kept only once; displayName reads it from the browse name.
  m_displayTextIsBrowseName = true;
  if (m_sharedMutex) m_sharedMutex->addReference();
}

void UaNode::NameText::set(const OpcUa_String& text) {
  // Null and empty strings are told apart, so that a null name is given back as null and not as an
  // empty text.
  m_null = text.Data == nullptr;
  if (m_null)
    m_text.clear();
  else
    m_text.assign(text.Data, static_cast<std::size_t>(text.Length));
}

void UaNode::NameText::copyTo(OpcUa_String* target) const {
  if (m_null)
    OpcUa_String_Clear(target);
  else
    OpcUa_String_SetCopy(target, m_text.data(), static_cast<OpcUa_Int32>(m_text.size()));
}

// Null equals only null, not an empty string. The lengths are compared before the bytes, so memcmp
// stays within both buffers.
bool UaNode::NameText::equals(const OpcUa_String& text) const {
  if (m_null || !text.Data) return m_null && !text.Data;
  return m_text.size() == static_cast<std::size_t>(text.Length) &&
         std::memcmp(m_text.data(), text.Data, m_text.size()) == 0;
}

// Picks one of 256 mutexes by the address of the node, which saves a mutex per node. Two nodes can
// share one and it is not recursive, so code holding it must not call a method that locks this or
// another node's attributes.
std::mutex& UaNode::attrLock() const {
  // Cache lines of their own, so nodes of different locks do not share one.
  struct alignas(64) Lock {
    std::mutex mutex;
  };
  static Lock locks[256];
  const auto a = reinterpret_cast<std::uintptr_t>(this);
  // Folds higher address bits into the lower ones. For address 0x10040 the shifts give 0x401 and
  // 0x4, their xor is 0x405, and the low 8 bits select lock 5.
  return locks[((a >> 6) ^ (a >> 14)) & 255].mutex;
}

// The rarer texts live in a block made on first use. The caller holds the attribute lock or is a
// constructor.
UaNode::MoreTexts& UaNode::moreTexts() {
  if (!m_more) m_more = std::make_unique<MoreTexts>();
  return *m_more;
}

// Expects the attribute lock, except during construction.
void UaNode::storeBrowseName(const UaQualifiedName& browseName) {
  const OpcUa_QualifiedName* q = browseName;
  m_browseNamespace = q->NamespaceIndex;
  // A display text kept as "the browse name" keeps the old name's text.
  if (m_displayTextIsBrowseName && !m_browseName.equals(q->Name)) {
    // Saves the old text before it is overwritten below. Renaming "Pump" to "Motor" thus leaves
    // the display name at "Pump", now stored as a text of its own.
    moreTexts().displayText = m_browseName;
    m_displayTextIsBrowseName = false;
  }
  m_browseName.set(q->Name);
}

// Stores the text only if it differs from the browse name; otherwise the flag stands for it. Like
// storeBrowseName it runs under the attribute lock or in a constructor.
void UaNode::storeDisplayName(const UaLocalizedText& displayName) {
  const OpcUa_LocalizedText* t = displayName;
  m_displayLocale.set(t->Locale);
  m_displayTextIsBrowseName = m_browseName.equals(t->Text);
  if (!m_displayTextIsBrowseName)
    moreTexts().displayText.set(t->Text);
  else if (m_more)
    m_more->displayText.set(OpcUa_String{0, nullptr});
}

UaNode::~UaNode() {
  if (NodeAccessInfo* info = m_accessInfo.load()) info->releaseReference();
  // The node owns its user data, as setUserData also assumes.
  delete m_userData;
  if (m_sharedMutex) m_sharedMutex->releaseReference();
}

UaQualifiedName UaNode::browseName() const {
  OpcUa_QualifiedName q;
  OpcUa_QualifiedName_Initialize(&q);
  {
    // Only the copy into the plain structure happens under the lock; the wrapper object is made
    // afterwards.
    std::lock_guard<std::mutex> g(attrLock());
    q.NamespaceIndex = m_browseNamespace;
    m_browseName.copyTo(&q.Name);
  }
  UaQualifiedName name;
  // attach takes over the copied string, so q must not be cleared here.
  name.attach(&q);
  return name;
}

UaLocalizedText UaNode::displayName(Session*) const {
  OpcUa_LocalizedText t;
  OpcUa_LocalizedText_Initialize(&t);
  {
    // The locale and the text are copied under one lock, so a reader never sees the locale of one
    // name with the text of another.
    std::lock_guard<std::mutex> g(attrLock());
    m_displayLocale.copyTo(&t.Locale);
    if (m_displayTextIsBrowseName)
      m_browseName.copyTo(&t.Text);
    else if (m_more)
      m_more->displayText.copyTo(&t.Text);
  }
  UaLocalizedText text;
  text.attach(&t);
  return text;
}

OpcUa_Boolean UaNode::isDescriptionSupported() const {
  std::lock_guard<std::mutex> g(attrLock());
  // Tells whether a description was ever set, not whether it has text: setting an empty one counts
  // too.
  return m_more && m_more->hasDescription;
}

UaLocalizedText UaNode::description(Session*) const {
  std::lock_guard<std::mutex> g(attrLock());
  return m_more ? m_more->description : UaLocalizedText();
}

OpcUa_UInt32 UaNode::writeMask() const {
  std::lock_guard<std::mutex> g(attrLock());
  return m_writeMask;
}

// Reduces the mask to 0 if the session lacks WriteAttribute by the node's own access information.
// Namespace defaults are not known here; getBaseAttribute applies them on top.
OpcUa_UInt32 UaNode::userWriteMask(Session* session) const {
  OpcUa_UInt32 mask = writeMask();
  if (mask && hasAccess(session, UaPermissionType_WriteAttribute, nullptr).isBad()) return 0;
  return mask;
}

void UaNode::setBrowseName(const UaQualifiedName& browseName) {
  std::lock_guard<std::mutex> g(attrLock());
  storeBrowseName(browseName);
}

void UaNode::setDisplayName(const UaLocalizedText& displayName) {
  std::lock_guard<std::mutex> g(attrLock());
  storeDisplayName(displayName);
}

void UaNode::setDescription(const UaLocalizedText& description) {
  std::lock_guard<std::mutex> g(attrLock());
  // Makes the block for the further texts if this is the first of them, which is why the lock must
  // already be held.
  MoreTexts& more = moreTexts();
  more.description = description;
  more.hasDescription = true;
}

void UaNode::setWriteMask(OpcUa_UInt32 writeMask) {
  std::lock_guard<std::mutex> g(attrLock());
  m_writeMask = writeMask;
}

NodeAccessInfo* UaNode::getAccessInfo() const {
  // Most nodes have none: seen without the lock.
  if (!m_accessInfo.load(std::memory_order_acquire)) return nullptr;
  // The pointer is read again under the lock, and the reference is added before the lock is
  // released. Otherwise setAccessInfo could swap the object and release the last reference in
  // between.
  std::lock_guard<std::mutex> g(attrLock());
  NodeAccessInfo* info = m_accessInfo.load(std::memory_order_relaxed);
  if (info) info->addReference();
  return info;
}

// The node takes its own reference, so the caller keeps and releases the one it has. Null removes
// the information, and the defaults passed to hasAccess apply again.
void UaNode::setAccessInfo(NodeAccessInfo* accessInfo) {
  // Added before the old one is released, so setting the same object again does not destroy it.
  if (accessInfo) accessInfo->addReference();
  NodeAccessInfo* old;
  {
    std::lock_guard<std::mutex> g(attrLock());
    old = m_accessInfo;
    m_accessInfo = accessInfo;
  }
  // Released outside the lock, because this may destroy the object.
  if (old) old->releaseReference();
}

// Both nodes then share one object, so a later change to it takes effect on both. The two
// attribute locks are taken one after the other and never nested, which matters because the nodes
// may map to the same mutex.
void UaNode::useAccessInfoFrom(const UaNode* other) {
  if (!other || other == this) return;
  NodeAccessInfo* info = other->getAccessInfo();
  setAccessInfo(info);
  if (info) info->releaseReference();
}

// The pointer stays owned by the node; the caller must not delete it.
UserDataBase* UaNode::getUserData() const {
  std::lock_guard<std::mutex> g(attrLock());
  return m_userData;
}

// Takes ownership of the new object and deletes the previous one.
void UaNode::setUserData(UserDataBase* userData) {
  UserDataBase* old;
  {
    std::lock_guard<std::mutex> g(attrLock());
    old = m_userData;
    m_userData = userData;
  }
  // Setting the same pointer again must not delete the object still in use.
  if (old != userData) delete old;
}

// Applies both the role and the channel checks. Without access information on the node and without
// defaults the answer is Good.
UaStatus UaNode::hasAccess(Session* session, OpcUa_UInt32 permissions, NodeAccessInfo* defaultPermissions) const {
  // The caller holds its reference to the default permissions.
  NodeAccessInfo* own = getAccessInfo();
  // The node's own information replaces the defaults entirely; the two are not merged.
  NodeAccessInfo* info = own ? own : defaultPermissions;
  if (!info) return OpcUa_Good;
  UaStatus s =
      info->hasAccess(session, permissions, NodeAccessInfo::CheckPermissions | NodeAccessInfo::CheckAccessRestrictions);
  // Only the node's own object was given an extra reference here, so the defaults are not
  // released.
  if (own) own->releaseReference();
  return s;
}

UaStatus UaNode::isBrowseable(Session* s, NodeAccessInfo* d) const { return hasAccess(s, UaPermissionType_Browse, d); }
UaStatus UaNode::isReadable(Session* s, NodeAccessInfo* d) const { return hasAccess(s, UaPermissionType_Read, d); }
UaStatus UaNode::isWritable(Session* s, NodeAccessInfo* d) const { return hasAccess(s, UaPermissionType_Write, d); }
UaStatus UaNode::isAttributeWritable(Session* s, NodeAccessInfo* d) const {
  return hasAccess(s, UaPermissionType_WriteAttribute, d);
}
UaStatus UaNode::isExecutable(Session* s, NodeAccessInfo* d) const { return hasAccess(s, UaPermissionType_Call, d); }
UaStatus UaNode::isHistoryReadable(Session* s, NodeAccessInfo* d) const {
  return hasAccess(s, UaPermissionType_ReadHistory, d);
}
UaStatus UaNode::isEventReadable(Session* s, NodeAccessInfo* d) const {
  return hasAccess(s, UaPermissionType_ReceiveEvents, d);
}

namespace {

// Starts from a cleared result, so nothing of an earlier read remains. A bad status carries
// neither a value nor a server timestamp.
void setResult(UaDataValue& out, const UaVariant& v, OpcUa_StatusCode status) {
  out.clear();
  out.setStatusCode(status);
  if (OpcUa_IsGood(status)) {
    out.setValue(v);
    out.setServerTimestamp(UaDateTime::now());
  }
}

// Packs each entry into an extension object, the form in which a variant carries structures.
UaVariant rolePermissionsVariant(const UaRolePermissions& list) {
  UaExtensionObjectArray a;
  a.create(static_cast<OpcUa_UInt32>(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i) {
    OpcUa_RolePermissionType rp;
    OpcUa_RolePermissionType_Initialize(&rp);
    list[i].roleId.copyTo(&rp.RoleId);
    rp.Permissions = list[i].permissions;
    UaExtensionObject e;
    // The extension object takes a copy of rp, which is why rp is cleared right after it.
    e.setEncodeableObject(&OpcUa_RolePermissionType_EncodeableType, &rp);
    OpcUa_RolePermissionType_Clear(&rp);
    e.copyTo(&a[static_cast<OpcUa_UInt32>(i)]);
  }
  UaVariant v;
  v.setExtensionObjectArray(a, true);
  return v;
}

}  // namespace

// Fills v and returns the status for the attributes common to all node classes. The attributes of
// a single class are answered before the call gets here, so an unknown id ends in
// BadAttributeIdInvalid.
OpcUa_StatusCode UaNode::getBaseAttribute(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                                          UaVariant& v) {
  switch (attributeId) {
    case OpcUa_Attributes_NodeId: v.setNodeId(nodeId()); return OpcUa_Good;
    case OpcUa_Attributes_NodeClass: v.setInt32(nodeClass()); return OpcUa_Good;
    case OpcUa_Attributes_BrowseName: v.setQualifiedName(browseName()); return OpcUa_Good;
    case OpcUa_Attributes_DisplayName: v.setLocalizedText(displayName(session)); return OpcUa_Good;
    case OpcUa_Attributes_Description:
      if (!isDescriptionSupported()) {
        // Description is optional: an empty text rather than an error keeps generic clients happy.
        v.setLocalizedText(UaLocalizedText());
        return OpcUa_Good;
      }
      v.setLocalizedText(description(session));
      return OpcUa_Good;
    case OpcUa_Attributes_WriteMask:
      if (!isWriteMaskSupported()) return OpcUa_BadAttributeIdInvalid;
      v.setUInt32(writeMask());
      return OpcUa_Good;
    case OpcUa_Attributes_UserWriteMask: {
      if (!isUserWriteMaskSupported()) return OpcUa_BadAttributeIdInvalid;
      OpcUa_UInt32 mask = userWriteMask(session);
      // userWriteMask has weighed only the node's own information, so the check is repeated with
      // the namespace defaults.
      if (mask && hasAccess(session, UaPermissionType_WriteAttribute, defaultPermissions).isBad()) mask = 0;
      v.setUInt32(mask);
      return OpcUa_Good;
    }
    case OpcUa_Attributes_RolePermissions: {
      NodeAccessInfo* info = getAccessInfo();
      // The defaults get an extra reference, so that the release further down is right for either
      // source. The two cases below follow the same pattern.
      if (!info && defaultPermissions) {
        info = defaultPermissions;
        info->addReference();
      }
      if (!info) return OpcUa_BadAttributeIdInvalid;
      // Reading the list of permissions needs a permission itself. The early return has to release
      // info as well.
      if (hasAccess(session, UaPermissionType_ReadRolePermissions, defaultPermissions).isBad()) {
        info->releaseReference();
        return OpcUa_BadUserAccessDenied;
      }
      v = rolePermissionsVariant(info->getRolePermissions());
      info->releaseReference();
      return OpcUa_Good;
    }
    case OpcUa_Attributes_UserRolePermissions: {
      NodeAccessInfo* info = getAccessInfo();
      if (!info && defaultPermissions) {
        info = defaultPermissions;
        info->addReference();
      }
      if (!info) return OpcUa_BadAttributeIdInvalid;
      // Without a session there is no user, and the result is an empty list.
      SessionUserContextBase* user = session ? session->getUserContext() : nullptr;
      v = rolePermissionsVariant(info->getUserRolePermissions(user));
      if (user) user->releaseReference();
      info->releaseReference();
      return OpcUa_Good;
    }
    case OpcUa_Attributes_AccessRestrictions: {
      NodeAccessInfo* info = getAccessInfo();
      if (!info && defaultPermissions) {
        info = defaultPermissions;
        info->addReference();
      }
      if (!info) return OpcUa_BadAttributeIdInvalid;
      // Can be read without a special permission, unlike the role permissions.
      v.setUInt16(info->accessRestrictions());
      info->releaseReference();
      return OpcUa_Good;
    }
    default: return OpcUa_BadAttributeIdInvalid;
  }
}

void UaNode::getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                               UaDataValue& dataValue) {
  UaVariant v;
  // v is passed by reference both times and getBaseAttribute has run before setResult starts, so
  // setResult sees the filled variant.
  setResult(dataValue, v, getBaseAttribute(session, attributeId, defaultPermissions, v));
  if (OpcUa_IsGood(dataValue.statusCode())) dataValue.setValue(v);
}

// Stores a common attribute without testing any right; the callers have done that if it was asked
// for.
OpcUa_StatusCode UaNode::setBaseAttribute(OpcUa_Int32 attributeId, const UaVariant& v) {
  switch (attributeId) {
    case OpcUa_Attributes_BrowseName: {
      UaQualifiedName q;
      // The type is compared before the conversion, so only an exact match is accepted. The cases
      // below do the same.
      if (v.type() != OpcUaType_QualifiedName || OpcUa_IsBad(v.toQualifiedName(q))) return OpcUa_BadTypeMismatch;
      setBrowseName(q);
      return OpcUa_Good;
    }
    case OpcUa_Attributes_DisplayName:
    case OpcUa_Attributes_Description: {
      UaLocalizedText t;
      if (v.type() != OpcUaType_LocalizedText || OpcUa_IsBad(v.toLocalizedText(t))) return OpcUa_BadTypeMismatch;
      // Both attributes have the same type and differ only in the setter.
      if (attributeId == OpcUa_Attributes_DisplayName)
        setDisplayName(t);
      else
        setDescription(t);
      return OpcUa_Good;
    }
    case OpcUa_Attributes_WriteMask: {
      OpcUa_UInt32 m = 0;
      if (v.type() != OpcUaType_UInt32 || OpcUa_IsBad(v.toUInt32(m))) return OpcUa_BadTypeMismatch;
      setWriteMask(m);
      return OpcUa_Good;
    }
    // These exist but are fixed or derived, hence BadNotWritable and not the invalid-attribute
    // code.
    case OpcUa_Attributes_NodeId:
    case OpcUa_Attributes_NodeClass:
    case OpcUa_Attributes_UserWriteMask: return OpcUa_BadNotWritable;
    default: return OpcUa_BadAttributeIdInvalid;
  }
}

namespace {

// The WriteMask bit of a writable attribute (0 for attributes no mask covers).
OpcUa_UInt32 writeMaskBit(OpcUa_Int32 attributeId) {
  switch (attributeId) {
    case OpcUa_Attributes_AccessLevel: return OpcUa_WriteMask_AccessLevel;
    case OpcUa_Attributes_ArrayDimensions: return OpcUa_WriteMask_ArrayDimensions;
    case OpcUa_Attributes_BrowseName: return OpcUa_WriteMask_BrowseName;
    case OpcUa_Attributes_ContainsNoLoops: return OpcUa_WriteMask_ContainsNoLoops;
    case OpcUa_Attributes_DataType: return OpcUa_WriteMask_DataType;
    case OpcUa_Attributes_Description: return OpcUa_WriteMask_Description;
    case OpcUa_Attributes_DisplayName: return OpcUa_WriteMask_DisplayName;
    case OpcUa_Attributes_EventNotifier: return OpcUa_WriteMask_EventNotifier;
    case OpcUa_Attributes_Executable: return OpcUa_WriteMask_Executable;
    case OpcUa_Attributes_Historizing: return OpcUa_WriteMask_Historizing;
    case OpcUa_Attributes_InverseName: return OpcUa_WriteMask_InverseName;
    case OpcUa_Attributes_IsAbstract: return OpcUa_WriteMask_IsAbstract;
    case OpcUa_Attributes_MinimumSamplingInterval: return OpcUa_WriteMask_MinimumSamplingInterval;
    case OpcUa_Attributes_Symmetric: return OpcUa_WriteMask_Symmetric;
    case OpcUa_Attributes_ValueRank: return OpcUa_WriteMask_ValueRank;
    case OpcUa_Attributes_WriteMask: return OpcUa_WriteMask_WriteMask;
    case OpcUa_Attributes_Value: return OpcUa_WriteMask_ValueForVariableType;
    case OpcUa_Attributes_DataTypeDefinition: return OpcUa_WriteMask_DataTypeDefinition;
    case OpcUa_Attributes_RolePermissions: return OpcUa_WriteMask_RolePermissions;
    case OpcUa_Attributes_AccessRestrictions: return OpcUa_WriteMask_AccessRestrictions;
    case OpcUa_Attributes_AccessLevelEx: return OpcUa_WriteMask_AccessLevelEx;
    default: return 0;
  }
}

}  // namespace

UaStatus UaNode::setAttributeValue(Session* session, OpcUa_Int32 attributeId, const UaDataValue& dataValue,
                                   NodeAccessInfo* defaultPermissions, OpcUa_Boolean checkWriteMask) {
  if (checkWriteMask) {
    OpcUa_UInt32 bit = writeMaskBit(attributeId);
    // Attributes without a mask bit, such as NodeId, are refused here as well. The mask must
    // contain the attribute's bit before the rights of the session are looked at.
    if (!bit || !(writeMask() & bit)) return OpcUa_BadNotWritable;
    if (hasAccess(session, UaPermissionType_WriteAttribute, defaultPermissions).isBad())
      return OpcUa_BadUserAccessDenied;
  }
  return setBaseAttribute(attributeId, dataValue.variant());
}

// ---------------------------------------------------------------- node classes
MethodManager* UaObject::getMethodManager(UaMethod*) { return nullptr; }

// Answers EventNotifier, the one attribute added by objects, and leaves the rest to UaNode.
void UaObject::getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                                 UaDataValue& dataValue) {
  if (attributeId == OpcUa_Attributes_EventNotifier) {
    UaVariant v;
    v.setByte(eventNotifier());
    setResult(dataValue, v, OpcUa_Good);
    return;
  }
  UaNode::getAttributeValue(session, attributeId, defaultPermissions, dataValue);
}

// Starts from the access level and takes away what the session may not do. A level of 0x03, read
// and write, becomes 0x01 for a session without the Write permission. Bits missing from the level
// are never added.
OpcUa_Byte UaVariable::userAccessLevel(Session* session) const {
  OpcUa_Byte level = accessLevel();
  if (!session) return level;
  if (hasAccess(session, UaPermissionType_Read, nullptr).isBad())
    level &= static_cast<OpcUa_Byte>(~OpcUa_AccessLevels_CurrentRead);
  if (hasAccess(session, UaPermissionType_Write, nullptr).isBad())
    level &= static_cast<OpcUa_Byte>(
        ~(OpcUa_AccessLevels_CurrentWrite | OpcUa_AccessLevels_StatusWrite | OpcUa_AccessLevels_TimestampWrite));
  if (hasAccess(session, UaPermissionType_ReadHistory, nullptr).isBad())
    level &= static_cast<OpcUa_Byte>(~OpcUa_AccessLevels_HistoryRead);
  // Both history permissions are asked for in one call, so HistoryWrite remains only if the check
  // passes for the pair.
  if (hasAccess(session, UaPermissionType_InsertHistory | UaPermissionType_ModifyHistory, nullptr).isBad())
    level &= static_cast<OpcUa_Byte>(~OpcUa_AccessLevels_HistoryWrite);
  return level;
}

void UaVariable::getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                                   UaDataValue& dataValue) {
  UaVariant v;
  switch (attributeId) {
    case OpcUa_Attributes_Value: {
      // Whether the variable can be read at all is decided before the rights of the session.
      if (!(accessLevel() & OpcUa_AccessLevels_CurrentRead)) {
        setResult(dataValue, v, OpcUa_BadNotReadable);
        return;
      }
      UaStatus readable = isReadable(session, defaultPermissions);
      if (readable.isBad()) {
        // An access restriction the channel does not meet answers as such.
        setResult(dataValue, v,
                  readable.statusCode() == OpcUa_BadSecurityModeInsufficient ? OpcUa_BadSecurityModeInsufficient
                                                                             : OpcUa_BadUserAccessDenied);
        return;
      }
      // Value brings its own status and timestamps, so it bypasses setResult, which would replace
      // them.
      dataValue = value(session);
      return;
    }
    case OpcUa_Attributes_DataType: v.setNodeId(dataType()); break;
    case OpcUa_Attributes_ValueRank: v.setInt32(valueRank()); break;
    case OpcUa_Attributes_ArrayDimensions: {
      UaUInt32Array dims;
      arrayDimensions(dims);
      v.setUInt32Array(dims, true);
      break;
    }
    case OpcUa_Attributes_AccessLevel: v.setByte(accessLevel()); break;
    case OpcUa_Attributes_UserAccessLevel: {
      OpcUa_Byte level = userAccessLevel(session);
      // The namespace's default applies to nodes without access information of their own.
      NodeAccessInfo* own = getAccessInfo();
      // The same rights as userAccessLevel weighs, history included.
      if (!own && defaultPermissions && session) {
        auto denied = [&](OpcUa_UInt32 permissions) {
          return defaultPermissions->hasAccess(session, permissions, NodeAccessInfo::CheckPermissions).isBad();
        };
        if (denied(UaPermissionType_Read)) level &= static_cast<OpcUa_Byte>(~OpcUa_AccessLevels_CurrentRead);
        if (denied(UaPermissionType_Write))
          level &= static_cast<OpcUa_Byte>(
              ~(OpcUa_AccessLevels_CurrentWrite | OpcUa_AccessLevels_StatusWrite | OpcUa_AccessLevels_TimestampWrite));
        if (denied(UaPermissionType_ReadHistory)) level &= static_cast<OpcUa_Byte>(~OpcUa_AccessLevels_HistoryRead);
        if (denied(UaPermissionType_InsertHistory | UaPermissionType_ModifyHistory))
          level &= static_cast<OpcUa_Byte>(~OpcUa_AccessLevels_HistoryWrite);
      }
      // getAccessInfo added a reference, so it is released even though the object was only tested
      // for presence.
      if (own) own->releaseReference();
      v.setByte(level);
      break;
    }
    case OpcUa_Attributes_AccessLevelEx: v.setUInt32(accessLevelEx()); break;
    case OpcUa_Attributes_MinimumSamplingInterval:
      // An optional attribute: a variable that does not support it answers as if the attribute did
      // not exist.
      if (!isMinimumSamplingIntervalSupported()) {
        setResult(dataValue, v, OpcUa_BadAttributeIdInvalid);
        return;
      }
      v.setDouble(minimumSamplingInterval());
      break;
    case OpcUa_Attributes_Historizing: v.setBool(historizing() != OpcUa_False); break;
    default: UaNode::getAttributeValue(session, attributeId, defaultPermissions, dataValue); return;
  }
  setResult(dataValue, v, OpcUa_Good);
}

UaStatus UaVariable::setAttributeValue(Session* session, OpcUa_Int32 attributeId, const UaDataValue& dataValue,
                                       NodeAccessInfo* defaultPermissions, OpcUa_Boolean checkWriteMask) {
  // The value has no part in the write mask. It is guarded by the access level instead, so the
  // check flag is handed on to setValue with that meaning.
  if (attributeId == OpcUa_Attributes_Value) return setValue(session, dataValue, checkWriteMask);
  if (checkWriteMask) {
    // The same checks as in UaNode::setAttributeValue, repeated because the attributes of
    // variables are stored below without going through it.
    OpcUa_UInt32 bit = writeMaskBit(attributeId);
    if (!bit || !(writeMask() & bit)) return OpcUa_BadNotWritable;
    if (hasAccess(session, UaPermissionType_WriteAttribute, defaultPermissions).isBad())
      return OpcUa_BadUserAccessDenied;
  }
  UaVariant v = dataValue.variant();
  switch (attributeId) {
    case OpcUa_Attributes_DataType: {
      UaNodeId id;
      if (v.type() != OpcUaType_NodeId || OpcUa_IsBad(v.toNodeId(id))) return OpcUa_BadTypeMismatch;
      setDataTypeAttribute(id);
      return OpcUa_Good;
    }
    case OpcUa_Attributes_ValueRank: {
      OpcUa_Int32 r = 0;
      if (v.type() != OpcUaType_Int32 || OpcUa_IsBad(v.toInt32(r))) return OpcUa_BadTypeMismatch;
      setValueRankAttribute(r);
      return OpcUa_Good;
    }
    case OpcUa_Attributes_ArrayDimensions: {
      UaUInt32Array d;
      // For an array type() names the type of the elements, so the conversion to an array has to
      // succeed too.
      if (v.type() != OpcUaType_UInt32 || OpcUa_IsBad(v.toUInt32Array(d))) return OpcUa_BadTypeMismatch;
      setArrayDimensionsAttribute(d);
      return OpcUa_Good;
    }
    case OpcUa_Attributes_AccessLevel: {
      OpcUa_Byte b = 0;
      if (v.type() != OpcUaType_Byte || OpcUa_IsBad(v.toByte(b))) return OpcUa_BadTypeMismatch;
      setAccessLevelAttribute(b);
      return OpcUa_Good;
    }
    case OpcUa_Attributes_MinimumSamplingInterval: {
      OpcUa_Double d = 0;
      if (v.type() != OpcUaType_Double || OpcUa_IsBad(v.toDouble(d))) return OpcUa_BadTypeMismatch;
      setMinimumSamplingIntervalAttribute(d);
      return OpcUa_Good;
    }
    case OpcUa_Attributes_Historizing: {
      OpcUa_Boolean b = OpcUa_False;
      if (v.type() != OpcUaType_Boolean || OpcUa_IsBad(v.toBool(b))) return OpcUa_BadTypeMismatch;
      setHistorizingAttribute(b);
      return OpcUa_Good;
    }
    // Derived from the access level and the session's rights, so there is nothing to store.
    case OpcUa_Attributes_UserAccessLevel: return OpcUa_BadNotWritable;
    // The common attributes go straight to setBaseAttribute, as the mask and the rights have been
    // tested above.
    default: return setBaseAttribute(attributeId, v);
  }
}

// Combines the state of the method with the Call permission from the node's own access
// information.
OpcUa_Boolean UaMethod::userExecutable(Session* session) const {
  return executable() && hasAccess(session, UaPermissionType_Call, nullptr).isGood();
}

void UaMethod::getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                                 UaDataValue& dataValue) {
  UaVariant v;
  if (attributeId == OpcUa_Attributes_Executable) {
    v.setBool(executable() != OpcUa_False);
  } else if (attributeId == OpcUa_Attributes_UserExecutable) {
    // The second check brings in the namespace defaults, which userExecutable does not know.
    v.setBool(userExecutable(session) && hasAccess(session, UaPermissionType_Call, defaultPermissions).isGood());
  } else {
    UaNode::getAttributeValue(session, attributeId, defaultPermissions, dataValue);
    return;
  }
  setResult(dataValue, v, OpcUa_Good);
}

void UaObjectType::getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                                     UaDataValue& dataValue) {
  if (attributeId == OpcUa_Attributes_IsAbstract) {
    UaVariant v;
    v.setBool(isAbstract() != OpcUa_False);
    setResult(dataValue, v, OpcUa_Good);
    return;
  }
  UaNode::getAttributeValue(session, attributeId, defaultPermissions, dataValue);
}

void UaVariableType::getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                                       UaDataValue& dataValue) {
  UaVariant v;
  switch (attributeId) {
    // Passed on unchanged, with the status and the timestamps the type has set.
    case OpcUa_Attributes_Value: dataValue = value(session); return;
    case OpcUa_Attributes_DataType: v.setNodeId(dataType()); break;
    case OpcUa_Attributes_ValueRank: v.setInt32(valueRank()); break;
    case OpcUa_Attributes_ArrayDimensions: {
      UaUInt32Array dims;
      arrayDimensions(dims);
      v.setUInt32Array(dims, true);
      break;
    }
    case OpcUa_Attributes_IsAbstract: v.setBool(isAbstract() != OpcUa_False); break;
    default: UaNode::getAttributeValue(session, attributeId, defaultPermissions, dataValue); return;
  }
  setResult(dataValue, v, OpcUa_Good);
}

void UaReferenceType::getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                                        UaDataValue& dataValue) {
  UaVariant v;
  switch (attributeId) {
    case OpcUa_Attributes_IsAbstract: v.setBool(isAbstract() != OpcUa_False); break;
    case OpcUa_Attributes_Symmetric: v.setBool(symmetric() != OpcUa_False); break;
    case OpcUa_Attributes_InverseName: v.setLocalizedText(inverseName(session)); break;
    default: UaNode::getAttributeValue(session, attributeId, defaultPermissions, dataValue); return;
  }
  setResult(dataValue, v, OpcUa_Good);
}

void UaDataType::getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                                   UaDataValue& dataValue) {
  UaVariant v;
  switch (attributeId) {
    case OpcUa_Attributes_IsAbstract: v.setBool(isAbstract() != OpcUa_False); break;
    case OpcUa_Attributes_DataTypeDefinition:
      // May build the definition on the first read, so this attribute can cost more than the
      // others.
      v = dataTypeDefinition();
      // Only structures and enumerations have a definition.
      if (v.isEmpty()) {
        setResult(dataValue, v, OpcUa_BadAttributeIdInvalid);
        return;
      }
      break;
    default: UaNode::getAttributeValue(session, attributeId, defaultPermissions, dataValue); return;
  }
  setResult(dataValue, v, OpcUa_Good);
}

// Views add two attributes of their own; the others are answered by UaNode.
void UaView::getAttributeValue(Session* session, OpcUa_Int32 attributeId, NodeAccessInfo* defaultPermissions,
                               UaDataValue& dataValue) {
  UaVariant v;
  switch (attributeId) {
    case OpcUa_Attributes_ContainsNoLoops: v.setBool(containsNoLoops() != OpcUa_False); break;
    case OpcUa_Attributes_EventNotifier: v.setByte(eventNotifier()); break;
    default: UaNode::getAttributeValue(session, attributeId, defaultPermissions, dataValue); return;
  }
  setResult(dataValue, v, OpcUa_Good);
}

// ---------------------------------------------------------------- handles
namespace {

// Handles of the exact class come from a free list of the thread that frees
// them: a read of many values takes one handle per value and gives them all
// back when it answers (inside a ReleaseScope), so the next read finds them
// there. The list is intrusive (a freed block holds the next one) and
// bounded; the thread's blocks are freed when it ends, and handles freed
// after that go to the heap. Handles released outside a scope go to the heap:
// the many handles of monitored items, released when their subscription
// goes, would otherwise stay in the list, each holding a page of the freed
// subscription's memory in the process.
struct FreeHandle {
  // Lies in the first bytes of the freed block itself, so the list needs no memory of its own.
  FreeHandle* next;
};
#if defined(__SANITIZE_ADDRESS__)
// With the address sanitizer every handle comes from the heap, so a use after
// the last release is caught.
constexpr std::size_t kPooledHandles = 0;
#else
constexpr std::size_t kPooledHandles = 8192;
#endif
// The pool belongs to one thread, so it needs no lock. A handle made on one thread and freed on
// another joins the list of the thread that frees it.
thread_local FreeHandle* t_freeHandles = nullptr;
thread_local std::size_t t_freeHandleCount = 0;
// Tells a delete that comes after the closer has run that the list will not be emptied again.
thread_local bool t_handlePoolClosed = false;
// A counter and not a flag, so that scopes can be nested: the pool takes blocks until the
// outermost one ends.
thread_local int t_handleReleaseScopes = 0;

struct HandlePoolCloser {
  ~HandlePoolCloser() {
    // Set before the list is emptied, so handles freed from here on go to the heap.
    t_handlePoolClosed = true;
    while (FreeHandle* h = t_freeHandles) {
      // The next pointer is read before the block that contains it is freed.
      t_freeHandles = h->next;
      ::operator delete(h);
    }
    t_freeHandleCount = 0;
  }
};

}  // namespace

void* VariableHandleUaNode::operator new(std::size_t size) {
  // Compared by size because derived classes inherit this operator, and a larger object would not
  // fit into a pooled block. Taking from the list needs no ReleaseScope; only giving back does.
  if (size == sizeof(VariableHandleUaNode) && t_freeHandles) {
    FreeHandle* h = t_freeHandles;
    t_freeHandles = h->next;
    --t_freeHandleCount;
    return h;
  }
  return ::operator new(size);
}

void VariableHandleUaNode::operator delete(void* p, std::size_t size) {
  if (!p) return;
  // All four conditions must hold for a block to be kept. Once the list holds kPooledHandles
  // blocks, further ones are freed as usual.
  if (size == sizeof(VariableHandleUaNode) && t_handleReleaseScopes > 0 && !t_handlePoolClosed &&
      t_freeHandleCount < kPooledHandles) {
    // The closer's destructor empties the list when the thread ends.
    static thread_local HandlePoolCloser closer;
    (void)closer;
    auto* h = static_cast<FreeHandle*>(p);
    // The object has been destroyed by now, so its memory can carry the link. The block goes to
    // the front and is the first to be reused.
    h->next = t_freeHandles;
    t_freeHandles = h;
    ++t_freeHandleCount;
    return;
  }
  ::operator delete(p);
}

// Must begin and end on the same thread, as the counter is thread-local.
VariableHandleUaNode::ReleaseScope::ReleaseScope() { ++t_handleReleaseScopes; }
VariableHandleUaNode::ReleaseScope::~ReleaseScope() { --t_handleReleaseScopes; }

// Adds its own reference to the node, so the caller keeps its own; adoptUaNode takes the caller's
// over instead. Null empties the handle.
void VariableHandleUaNode::setUaNode(UaNode* node) {
  // Has to come before the node is released and the id is overwritten, since the id may point into
  // the node's memory.
  dropSharedId();
  // Added before the old node is released, so setting the same node again cannot destroy it.
  if (node) node->addReference();
  if (m_pNode) m_pNode->releaseReference();
  m_pNode = node;
  m_nodeId = node ? node->nodeId() : UaNodeId();
}

// Takes over the reference the caller holds on the node, so none is added here and the caller must
// not release it.
void VariableHandleUaNode::adoptUaNode(UaNode* node, const OpcUa_NodeId& id) {
  dropSharedId();
  if (m_pNode) m_pNode->releaseReference();
  m_pNode = node;
  // String ids, the ones whose copy costs a heap block: shared when they
  // are the node's own.
  const OpcUa_NodeId* own = node ? node->m_nodeId.toOpcUaNodeId() : nullptr;
  const bool sameString =
      own && own->IdentifierType == OpcUa_IdentifierType_String && id.IdentifierType == OpcUa_IdentifierType_String &&
      own->NamespaceIndex == id.NamespaceIndex && own->Identifier.String.Data && id.Identifier.String.Data &&
      own->Identifier.String.Length >= 0 && own->Identifier.String.Length == id.Identifier.String.Length &&
      std::memcmp(own->Identifier.String.Data, id.Identifier.String.Data,
                  static_cast<std::size_t>(own->Identifier.String.Length)) == 0;
  if (sameString) {
    // A view of the node's identifier: node ids of nodes never change, and
    // the node lives as long as the handle.
    OpcUa_NodeId view = *own;
    // Both ids now point to the same string, so m_nodeId must not be cleared or assigned before
    // dropSharedId has run, or the node's string would be freed.
    m_nodeId.attach(&view);
    m_sharedId = true;
  } else {
    // Numeric ids, or a string that differs from the node's, are copied, and the handle owns the
    // copy.
    m_nodeId = id;
  }
}

void VariableHandleUaNode::dropSharedId() {
  if (!m_sharedId) return;
  OpcUa_NodeId view;
  OpcUa_NodeId_Initialize(&view);
  // Detaching leaves m_nodeId empty, and view is deliberately not cleared.
  m_nodeId.detach(&view);  // the node's identifier stays with the node
  m_sharedId = false;
}

VariableHandleUaNode::~VariableHandleUaNode() {
  // Runs before the node is released and before m_nodeId is destroyed, which would otherwise free
  // a string that belongs to the node.
  dropSharedId();
  if (m_pNode) m_pNode->releaseReference();
}

bool UaIsReferenceSubtype(const UaNodeId& referenceTypeId, const UaNodeId& superTypeId) {
  // A type counts as its own subtype, and this answer needs no node manager. Without a root node
  // manager only equal ids match.
  if (referenceTypeId == superTypeId) return true;
  NodeManagerRoot* root = NodeManagerRoot::CreateRootNodeManager();
  return root && root->isSubtypeOf(referenceTypeId, superTypeId);
}

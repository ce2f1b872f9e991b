#include "opcua/addressspace/uanodestore.h"

#include <mutex>

namespace UaAddressSpace {

namespace {
const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);
const UaNodeId kHasTypeDefinition(OpcUaId_HasTypeDefinition, 0);
}  // namespace

NodeStore::NodeStore() { m_namespaces.push_back(UaString("http://opcfoundation.org/UA/")); }

OpcUa_UInt16 NodeStore::registerNamespace(const UaString& uri) {
  std::unique_lock g(m_lock);
  for (std::size_t i = 0; i < m_namespaces.size(); ++i)
    if (m_namespaces[i] == uri) return static_cast<OpcUa_UInt16>(i);
  m_namespaces.push_back(uri);
  return static_cast<OpcUa_UInt16>(m_namespaces.size() - 1);
}

int NodeStore::namespaceIndex(const UaString& uri) const {
  std::shared_lock g(m_lock);
  for (std::size_t i = 0; i < m_namespaces.size(); ++i)
    if (m_namespaces[i] == uri) return static_cast<int>(i);
  return -1;
}

std::vector<UaString> NodeStore::namespaceArray() const {
  std::shared_lock g(m_lock);
  return m_namespaces;
}

bool NodeStore::addNode(const NodeAttributes& node) {
  std::unique_lock g(m_lock);
  auto [it, inserted] = m_nodes.try_emplace(node.nodeId);
  if (!inserted) return false;
  it->second.attributes = node;
  return true;
}

namespace {
// Reference lists up to this long are searched; longer ones keep keys.
constexpr std::size_t kIndexedFrom = 32;
std::size_t referenceKey(const UaNodeId& referenceType, const UaNodeId& target, bool forward) {
  std::size_t h = target.hash();
  return (h * 0x9E3779B97F4A7C15ull + referenceType.hash()) * 2 + (forward ? 1 : 0);
}
}  // namespace

void NodeStore::indexReferences(Entry& e) {
  e.referenceKeys.reserve(e.references.size() * 2);
  for (const Reference& r : e.references)
    e.referenceKeys.insert(referenceKey(r.referenceTypeId, r.targetId, r.isForward));
}

bool NodeStore::addNodeWithReferences(NodeAttributes&& node, std::vector<Reference>&& references) {
  std::unique_lock g(m_lock);
  auto [it, inserted] = m_nodes.try_emplace(node.nodeId);
  if (!inserted) return false;
  Entry& e = it->second;
  e.attributes = std::move(node);
  e.references = std::move(references);
  if (e.references.size() > kIndexedFrom) indexReferences(e);
  return true;
}

void NodeStore::reserve(std::size_t nodes) {
  std::unique_lock g(m_lock);
  m_nodes.reserve(nodes);
}

void NodeStore::addReference(const UaNodeId& source, const UaNodeId& referenceType, const UaNodeId& target) {
  std::unique_lock g(m_lock);
  auto add = [&](const UaNodeId& at, const UaNodeId& other, bool forward) {
    auto it = m_nodes.find(at);
    if (it == m_nodes.end()) return;
    Entry& e = it->second;
    const std::size_t key = referenceKey(referenceType, other, forward);
    if (e.referenceKeys.empty() || e.referenceKeys.count(key))
      for (const Reference& r : e.references)
        if (r.isForward == forward && r.targetId == other && r.referenceTypeId == referenceType) return;
    e.references.push_back({referenceType, other, forward});
    if (!e.referenceKeys.empty()) {
      e.referenceKeys.insert(key);
    } else if (e.references.size() > kIndexedFrom) {
      indexReferences(e);
    }
  };
  add(source, target, true);
  add(target, source, false);
}

void NodeStore::addOneWayReference(const UaNodeId& source, const Reference& reference) {
  std::unique_lock g(m_lock);
  auto it = m_nodes.find(source);
  if (it == m_nodes.end()) return;
  it->second.references.push_back(reference);
  if (!it->second.referenceKeys.empty())
    it->second.referenceKeys.insert(referenceKey(reference.referenceTypeId, reference.targetId, reference.isForward));
}

bool NodeStore::getNode(const UaNodeId& id, NodeAttributes& out) const {
  std::shared_lock g(m_lock);
  auto it = m_nodes.find(id);
  if (it == m_nodes.end()) return false;
  out = it->second.attributes;
  return true;
}

bool NodeStore::exists(const UaNodeId& id) const {
  std::shared_lock g(m_lock);
  return m_nodes.count(id) != 0;
}

std::vector<Reference> NodeStore::references(const UaNodeId& id) const {
  std::shared_lock g(m_lock);
  auto it = m_nodes.find(id);
  return it == m_nodes.end() ? std::vector<Reference>() : it->second.references;
}

std::size_t NodeStore::nodeCount() const {
  std::shared_lock g(m_lock);
  return m_nodes.size();
}

void NodeStore::setValue(const UaNodeId& id, const UaVariant& value) {
  std::unique_lock g(m_lock);
  auto it = m_nodes.find(id);
  if (it != m_nodes.end()) it->second.attributes.value = value;
}

void NodeStore::setDataTypeDefinition(const UaNodeId& id, const UaVariant& definition) {
  std::unique_lock g(m_lock);
  auto it = m_nodes.find(id);
  if (it != m_nodes.end()) it->second.attributes.dataTypeDefinition = definition;
}

void NodeStore::setValueSource(const UaNodeId& id, ValueSource source) {
  std::unique_lock g(m_lock);
  auto it = m_nodes.find(id);
  if (it != m_nodes.end()) it->second.source = std::move(source);
}

bool NodeStore::readValue(const UaNodeId& id, UaDataValue& out) const {
  ValueSource source;
  {
    std::shared_lock g(m_lock);
    auto it = m_nodes.find(id);
    if (it == m_nodes.end()) return false;
    if (!it->second.source) {
      UaDateTime now = UaDateTime::now();
      out.setDataValue(it->second.attributes.value, OpcUa_Good, now, now);
      return true;
    }
    source = it->second.source;
  }
  // The source runs without the store's lock: it may read other nodes.
  out = source();
  return true;
}

UaNodeId NodeStore::superType(const UaNodeId& type) const {
  std::shared_lock g(m_lock);
  auto it = m_nodes.find(type);
  if (it == m_nodes.end()) return UaNodeId();
  for (const Reference& r : it->second.references)
    if (!r.isForward && r.referenceTypeId == kHasSubtype) return r.targetId;
  return UaNodeId();
}

bool NodeStore::isSubtypeOf(const UaNodeId& type, const UaNodeId& superTypeId) const {
  UaNodeId t = type;
  // The type tree has no cycles in valid address spaces; the bound guards bad ones.
  for (int depth = 0; depth < 64 && !t.isNull(); ++depth) {
    if (t == superTypeId) return true;
    t = superType(t);
  }
  return false;
}

UaNodeId NodeStore::typeDefinition(const UaNodeId& id) const {
  std::shared_lock g(m_lock);
  auto it = m_nodes.find(id);
  if (it == m_nodes.end()) return UaNodeId();
  for (const Reference& r : it->second.references)
    if (r.isForward && r.referenceTypeId == kHasTypeDefinition) return r.targetId;
  return UaNodeId();
}

void NodeStore::forEachNode(const std::function<void(const NodeAttributes&, const std::vector<Reference>&,
                                                     const ValueSource&)>& visitor) const {
  std::shared_lock<std::shared_mutex> g(m_lock);
  for (const auto& [id, entry] : m_nodes) visitor(entry.attributes, entry.references, entry.source);
}

void NodeStore::clearNodes() {
  std::unique_lock<std::shared_mutex> g(m_lock);
  m_nodes.clear();
}

// ---------------------------------------------------------------- NodeChanges

void NodeChanges::setValue(const UaNodeId& id, const UaVariant& value) {
  std::lock_guard<std::mutex> g(m_lock);
  Change& c = m_changes[id];
  c.hasValue = true;
  c.value = value;
}

void NodeChanges::setValueSource(const UaNodeId& id, ValueSource source) {
  std::lock_guard<std::mutex> g(m_lock);
  m_changes[id].source = std::move(source);
}

void NodeChanges::addReference(const UaNodeId& source, const UaNodeId& referenceType, const UaNodeId& target) {
  std::lock_guard<std::mutex> g(m_lock);
  m_changes[source].references.push_back({referenceType, target, true});
  m_changes[target].references.push_back({referenceType, source, false});
}

void NodeChanges::apply(NodeAttributes& node, std::vector<Reference>& references, ValueSource& source) const {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_changes.empty()) return;
  auto it = m_changes.find(node.nodeId);
  if (it == m_changes.end()) return;
  const Change& c = it->second;
  if (c.hasValue) node.value = c.value;
  if (c.source) source = c.source;
  for (const Reference& add : c.references) {
    bool known = false;
    for (const Reference& r : references)
      if (r.isForward == add.isForward && r.targetId == add.targetId && r.referenceTypeId == add.referenceTypeId) {
        known = true;
        break;
      }
    if (!known) references.push_back(add);
  }
}

void NodeChanges::clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_changes.clear();
}

}  // namespace UaAddressSpace

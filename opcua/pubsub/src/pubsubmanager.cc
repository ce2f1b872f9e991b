/*
 * Keeps a PubSub configuration as one owned C structure with views laid over it, turns it into and
 * out of the UA binary file form, and reports it to an application callback. The views hold
 * pointers into the structure, so code that replaces the structure has to rebuild them before
 * anyone uses them again. The manager works on its own deep copy: setPubSubConfig() copies in,
 * getPubSubConfig() copies out, and reloadPubSubConfig() walks the views and announces each
 * object. A key store beside it remembers the latest keys of a security group and passes them to
 * the consumers registered for that group, calling them after its lock is released.
 */
#include "opcua/pubsub/pubsubmanager.h"

#include <cstring>
#include <string>

#include "opcua/base/uatrace.h"
#include "opcua/stack/opcua_binarycodec.h"
#include "opcua/stack/opcua_identifiers.h"

namespace {

// This one descriptor drives copying, encoding and namespace mapping. Its address also serves as
// the type check when a decoded body is examined, so callers compare against this pointer and not
// against a name or id.
const OpcUa_EncodeableType* ConfigType() { return &OpcUa_PubSubConfiguration2DataType_EncodeableType; }

// Binary encoding of a configuration; empty with a bad status on failure.
OpcUa_StatusCode Encode(const OpcUa_PubSubConfiguration2DataType* data, std::vector<OpcUa_Byte>& out) {
  UaStack::Encoder e(out);
  return e.writeEncodeable(ConfigType(), data);
}

// Rewrites namespace indexes in place, walking a structure by its field table.
class NamespaceMapper {
 public:
  // m_map is a reference, so the vector must outlive the mapper. Position i holds the new index
  // for old index i.
  explicit NamespaceMapper(const std::vector<OpcUa_UInt16>& map) : m_map(map) {}

  // object must be an instance of what type describes, since fields are reached by raw byte
  // offsets. The walk recurses through value() for nested structures, extension objects and
  // variants, and the first bad status ends it.
  OpcUa_StatusCode structure(const OpcUa_EncodeableType* type, OpcUa_Void* object, int depth) {
    // The outermost call passes 0 and nesting adds to it, so data nested deeper than 100 ends with
    // a status instead of exhausting the stack.
    if (depth > 100) return OpcUa_BadEncodingLimitsExceeded;
    auto* base = static_cast<OpcUa_Byte*>(object);
    for (OpcUa_UInt32 f = 0; f < type->NoOfFields; ++f) {
      const OpcUa_FieldDescriptor& d = type->Fields[f];
      OpcUa_Int32 count = 1;
      OpcUa_Byte* values = base + d.Offset;
      // For an array field the offset holds a pointer to the elements and the count sits at
      // CountOffset. A scalar lies in the structure itself and is handled as one element. Null or
      // empty arrays have nothing to rewrite.
      if (d.IsArray) {
        count = *reinterpret_cast<OpcUa_Int32*>(base + d.CountOffset);
        values = *reinterpret_cast<OpcUa_Byte**>(base + d.Offset);
        if (!values || count <= 0) continue;
      }
      std::size_t size = elementSize(d);
      for (OpcUa_Int32 i = 0; i < count; ++i) {
        OpcUa_StatusCode s = value(d.Kind, d.FieldType, values + static_cast<std::size_t>(i) * size, depth);
        if (OpcUa_IsBad(s)) return s;
      }
    }
    return OpcUa_Good;
  }

 private:
  // Gives the stride between array elements. Structures take it from their descriptor, and
  // enumerations are stored as 32-bit integers; any other kind is used directly as a built-in type
  // id.
  static std::size_t elementSize(const OpcUa_FieldDescriptor& d) {
    switch (d.Kind) {
      case OpcUa_FieldKind_Structure: return d.FieldType->AllocationSize;
      case OpcUa_FieldKind_Enum32: return sizeof(OpcUa_Int32);
      default: return OpcUa_BuiltIn_Size(static_cast<OpcUa_BuiltInType>(d.Kind));
    }
  }

  // Index 0 is the OPC UA namespace itself and is left alone, as is an index beyond the map. With
  // the map {0, 1, 5}, index 2 becomes 5, while 0 and 3 stay as they are.
  void index(OpcUa_UInt16& ns) const {
    if (ns != 0 && ns < m_map.size()) ns = m_map[ns];
  }

  OpcUa_StatusCode extensionObject(OpcUa_ExtensionObject* e, int depth) {
    // Only a decoded body can be walked, because its descriptor gives the field layout. A body in
    // another encoding, or an empty one, passes through unchanged and counts as success.
    if (e->Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject && e->Body.EncodeableObject.Type &&
        e->Body.EncodeableObject.Object)
      return structure(e->Body.EncodeableObject.Type, e->Body.EncodeableObject.Object, depth + 1);
    return OpcUa_Good;
  }

  OpcUa_StatusCode variant(OpcUa_Variant* v, int depth) {
    if (v->ArrayType != OpcUa_VariantArrayType_Scalar) {
      if (v->ArrayType != OpcUa_VariantArrayType_Array) return OpcUa_Good;
      OpcUa_Int32 n = v->Value.Array.Length;
      // Array elements are stored by value one after another, so value() can take their addresses
      // directly. No structure type is needed, because a variant carries structures inside
      // extension objects.
      for (OpcUa_Int32 i = 0; i < n; ++i) {
        OpcUa_Byte* p = static_cast<OpcUa_Byte*>(v->Value.Array.Value.Array) +
                        static_cast<std::size_t>(i) * OpcUa_BuiltIn_Size(static_cast<OpcUa_BuiltInType>(v->Datatype));
        OpcUa_StatusCode s = value(v->Datatype, nullptr, p, depth + 1);
        if (OpcUa_IsBad(s)) return s;
      }
      return OpcUa_Good;
    }
    // A scalar of these types sits behind a pointer in the variant, unlike an array element or a
    // structure field. It is therefore checked for null and handled here instead of going through
    // value().
    switch (v->Datatype) {
      case OpcUaType_NodeId:
        if (v->Value.NodeId) index(v->Value.NodeId->NamespaceIndex);
        break;
      case OpcUaType_ExpandedNodeId:
        // When a namespace URI is given it identifies the namespace and the numeric index carries
        // no meaning, so the index is rewritten only if the URI is null.
        if (v->Value.ExpandedNodeId && OpcUa_String_IsNull(&v->Value.ExpandedNodeId->NamespaceUri))
          index(v->Value.ExpandedNodeId->NodeId.NamespaceIndex);
        break;
      case OpcUaType_QualifiedName:
        if (v->Value.QualifiedName) index(v->Value.QualifiedName->NamespaceIndex);
        break;
      case OpcUaType_ExtensionObject:
        if (v->Value.ExtensionObject) return extensionObject(v->Value.ExtensionObject, depth);
        break;
      default: break;
    }
    return OpcUa_Good;
  }

  // Dispatches on the field kind, with p pointing at the value itself. Kinds that hold no
  // namespace index fall through to Good, and type matters only for structures.
  OpcUa_StatusCode value(OpcUa_Byte kind, const OpcUa_EncodeableType* type, OpcUa_Byte* p, int depth) {
    switch (kind) {
      case OpcUa_FieldKind_Structure: return structure(type, p, depth + 1);
      case OpcUaType_NodeId: index(reinterpret_cast<OpcUa_NodeId*>(p)->NamespaceIndex); break;
      case OpcUaType_ExpandedNodeId: {
        auto* e = reinterpret_cast<OpcUa_ExpandedNodeId*>(p);
        if (OpcUa_String_IsNull(&e->NamespaceUri)) index(e->NodeId.NamespaceIndex);
        break;
      }
      case OpcUaType_QualifiedName: index(reinterpret_cast<OpcUa_QualifiedName*>(p)->NamespaceIndex); break;
      case OpcUaType_ExtensionObject: return extensionObject(reinterpret_cast<OpcUa_ExtensionObject*>(p), depth);
      case OpcUaType_Variant: return variant(reinterpret_cast<OpcUa_Variant*>(p), depth);
      // Of a DataValue only the contained variant can carry an index; status and timestamps
      // cannot.
      case OpcUaType_DataValue: return variant(&reinterpret_cast<OpcUa_DataValue*>(p)->Value, depth);
      default: break;
    }
    return OpcUa_Good;
  }

  const std::vector<OpcUa_UInt16>& m_map;
};

bool SameText(const OpcUa_String& a, const OpcUa_String& b) { return UaString(a) == UaString(b); }

}  // namespace

// ---- UaPubSubConfiguration2DataType ---------------------------------------

UaPubSubConfiguration2DataType::UaPubSubConfiguration2DataType() {
  OpcUa_PubSubConfiguration2DataType_Initialize(&m_value);
}

UaPubSubConfiguration2DataType::UaPubSubConfiguration2DataType(const OpcUa_PubSubConfiguration2DataType& other) {
  // Initializing first gives the copy a well-formed target and the destructor's Clear a valid
  // structure to work on.
  OpcUa_PubSubConfiguration2DataType_Initialize(&m_value);
  OpcUa_EncodeableObject_CopyTo(ConfigType(), &other, &m_value);
}

UaPubSubConfiguration2DataType::UaPubSubConfiguration2DataType(const UaPubSubConfiguration2DataType& other)
    : UaPubSubConfiguration2DataType(other.m_value) {}

UaPubSubConfiguration2DataType& UaPubSubConfiguration2DataType::operator=(const UaPubSubConfiguration2DataType& other) {
  if (this != &other) {
    // The new content is built completely before the old is released. The final assignment is a
    // plain struct copy that hands the pointers over to m_value, so the local copy must not be
    // cleared: that would free memory m_value now owns.
    OpcUa_PubSubConfiguration2DataType copy;
    OpcUa_PubSubConfiguration2DataType_Initialize(&copy);
    OpcUa_EncodeableObject_CopyTo(ConfigType(), &other.m_value, &copy);
    OpcUa_PubSubConfiguration2DataType_Clear(&m_value);
    m_value = copy;
  }
  return *this;
}

UaPubSubConfiguration2DataType::~UaPubSubConfiguration2DataType() {
  OpcUa_PubSubConfiguration2DataType_Clear(&m_value);
}

// Compares by binary encoding, so two separately allocated configurations with the same content
// give 0. Two null pointers are equal, and one null pointer gives 1.
OpcUa_Int32 OpcUa_PubSubConfiguration2DataType_Compare(const OpcUa_PubSubConfiguration2DataType* a,
                                                       const OpcUa_PubSubConfiguration2DataType* b) {
  if (!a || !b) return a == b ? 0 : 1;
  std::vector<OpcUa_Byte> ea, eb;
  // A configuration that cannot be encoded counts as different, even from itself.
  if (OpcUa_IsBad(Encode(a, ea)) || OpcUa_IsBad(Encode(b, eb))) return 1;
  // The shorter encoding sorts first, and only equal lengths are compared byte by byte. The sign
  // thus gives no meaningful order of the fields; callers should rely on zero or nonzero.
  if (ea.size() != eb.size()) return ea.size() < eb.size() ? -1 : 1;
  return std::memcmp(ea.data(), eb.data(), ea.size());
}

namespace PubSubBase {

// ---- Views ----------------------------------------------------------------

WriterGroup::WriterGroup(OpcUa_WriterGroupDataType* data) : m_data(data) {
  // Each view gets the address of its element in the data's array, not a copy. Changes made
  // through the structure show in the view, and the array must stay where it is while the view
  // exists.
  for (OpcUa_Int32 i = 0; i < data->NoOfDataSetWriters; ++i)
    m_writers.push_back(std::make_unique<DataSetWriter>(&data->DataSetWriters[i]));
}

ReaderGroup::ReaderGroup(OpcUa_ReaderGroupDataType* data) : m_data(data) {
  for (OpcUa_Int32 i = 0; i < data->NoOfDataSetReaders; ++i)
    m_readers.push_back(std::make_unique<DataSetReader>(&data->DataSetReaders[i]));
}

PubSubConnection::PubSubConnection(OpcUa_PubSubConnectionDataType* data) : m_data(data) {
  for (OpcUa_Int32 i = 0; i < data->NoOfWriterGroups; ++i)
    m_writerGroups.push_back(std::make_unique<WriterGroup>(&data->WriterGroups[i]));
  for (OpcUa_Int32 i = 0; i < data->NoOfReaderGroups; ++i)
    m_readerGroups.push_back(std::make_unique<ReaderGroup>(&data->ReaderGroups[i]));
}

// The Address field can hold different structures. The descriptor pointer is checked before the
// cast, and any other or missing body yields an empty string.
UaString PubSubConnection::addressUrl() const {
  const OpcUa_ExtensionObject& a = m_data->Address;
  if (a.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
      a.Body.EncodeableObject.Type == &OpcUa_NetworkAddressUrlDataType_EncodeableType && a.Body.EncodeableObject.Object)
    return UaString(static_cast<OpcUa_NetworkAddressUrlDataType*>(a.Body.EncodeableObject.Object)->Url);
  return UaString();
}

// ---- PubSubConfiguration --------------------------------------------------

// The creator holds the one reference a new object starts with.
PubSubConfiguration::PubSubConfiguration() = default;

void PubSubConfiguration::clear() {
  // The views go before the data, because assigning m_data releases the arrays they point into.
  m_connections.clear();
  m_securityGroups.clear();
  m_data = UaPubSubConfiguration2DataType();
  m_namespaces.clear();
  m_available = false;
  m_state = ConfigurationState_None;
}

// Builds the top-level views from the current m_data; the constructors of the connections and
// groups create the levels below. Pointers obtained earlier from the getters are invalid
// afterwards.
void PubSubConfiguration::rebuildViews() {
  m_connections.clear();
  m_securityGroups.clear();
  OpcUa_PubSubConfiguration2DataType* d = m_data.data();
  for (OpcUa_Int32 i = 0; i < d->NoOfConnections; ++i)
    m_connections.push_back(std::make_unique<PubSubConnection>(&d->Connections[i]));
  for (OpcUa_Int32 i = 0; i < d->NoOfSecurityGroups; ++i)
    m_securityGroups.push_back(std::make_unique<SecurityGroup>(&d->SecurityGroups[i]));
}

// Decodes a UA binary file, checks that its body is a PubSub configuration and then hands over to
// the other overload. With validateOnly the same checks run, but the object is left as it was.
UaStatus PubSubConfiguration::loadConfiguration(const UaByteString& bytes, bool validateOnly) {
  if (bytes.length() <= 0) return OpcUa_BadDecodingError;
  OpcUa_UABinaryFileDataType file;
  OpcUa_UABinaryFileDataType_Initialize(&file);
  UaStack::Decoder d(bytes.data(), static_cast<std::size_t>(bytes.length()));
  OpcUa_StatusCode s = d.readEncodeable(&OpcUa_UABinaryFileDataType_EncodeableType, &file);
  if (OpcUa_IsGood(s) && d.remaining() != 0) s = OpcUa_BadDecodingError;  // trailing bytes
  const OpcUa_Variant& body = file.Body;
  // e points into file, so it is valid only until file is cleared. A body that is not a single
  // extension object leaves it null, which the next check turns into a decoding error.
  const OpcUa_ExtensionObject* e =
      body.Datatype == OpcUaType_ExtensionObject && body.ArrayType == OpcUa_VariantArrayType_Scalar
          ? body.Value.ExtensionObject
          : nullptr;
  if (OpcUa_IsGood(s) && (!e || e->Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject ||
                          e->Body.EncodeableObject.Type != ConfigType() || !e->Body.EncodeableObject.Object))
    s = OpcUa_BadDecodingError;  // the body is not a PubSub configuration
  if (OpcUa_IsBad(s)) {
    OpcUa_UABinaryFileDataType_Clear(&file);
    // A file that fails to decode leaves an empty, unavailable configuration rather than the
    // previous one, unless the call was only a validation.
    if (!validateOnly) clear();
    return s;
  }
  if (!validateOnly) {
    // Both values are built while file is still intact, because e and the namespace strings belong
    // to it. Only then can file be cleared and the result stored.
    UaStringArray namespaces(file.NoOfNamespaces, file.Namespaces);
    UaPubSubConfiguration2DataType data(
        *static_cast<const OpcUa_PubSubConfiguration2DataType*>(e->Body.EncodeableObject.Object));
    OpcUa_UABinaryFileDataType_Clear(&file);
    return loadConfiguration(namespaces, data, false);
  }
  OpcUa_UABinaryFileDataType_Clear(&file);
  return OpcUa_Good;
}

UaStatus PubSubConfiguration::loadConfiguration(const UaStringArray& namespaces,
                                                const UaPubSubConfiguration2DataType& data, bool validateOnly) {
  if (validateOnly) return OpcUa_Good;
  m_data = data;
  m_namespaces = namespaces;
  m_available = true;
  m_state = ConfigurationState_New;
  // Has to follow the assignment of m_data, which released the arrays the old views referred to.
  rebuildViews();
  return OpcUa_Good;
}

UaStatus PubSubConfiguration::saveConfiguration(UaByteString& bytes) const {
  // The output is emptied first, so a caller sees no stale bytes when saving fails.
  bytes.clear();
  if (!m_available) return OpcUa_BadInvalidState;
  OpcUa_UABinaryFileDataType file;
  OpcUa_UABinaryFileDataType_Initialize(&file);
  m_namespaces.copyTo(&file.NoOfNamespaces, &file.Namespaces);
  file.Body.Datatype = OpcUaType_ExtensionObject;
  file.Body.ArrayType = OpcUa_VariantArrayType_Scalar;
  // Everything is attached to file as it is created, so the single Clear below releases it on
  // success and on failure alike.
  file.Body.Value.ExtensionObject =
      static_cast<OpcUa_ExtensionObject*>(OpcUa_BuiltIn_AllocArray(OpcUaType_ExtensionObject, 1));
  // Preset for the case that the allocation gives null; the copying and encoding steps are then
  // skipped and this status is returned.
  OpcUa_StatusCode s = OpcUa_BadOutOfMemory;
  if (file.Body.Value.ExtensionObject) {
    OpcUa_Void* object = nullptr;
    s = OpcUa_ExtensionObject_CreateFromType(file.Body.Value.ExtensionObject, ConfigType(), &object);
    if (OpcUa_IsGood(s)) s = OpcUa_EncodeableObject_CopyTo(ConfigType(), m_data.data(), object);
  }
  std::vector<OpcUa_Byte> out;
  if (OpcUa_IsGood(s)) {
    UaStack::Encoder e(out);
    s = e.writeEncodeable(&OpcUa_UABinaryFileDataType_EncodeableType, &file);
  }
  OpcUa_UABinaryFileDataType_Clear(&file);
  if (OpcUa_IsBad(s)) return s;
  bytes.setByteString(static_cast<int>(out.size()), out.data());
  return OpcUa_Good;
}

// Rewrites the namespace indexes inside the data so that they refer to targetTable, matching the
// two tables by URI. Each field is visited once, so a new index is not mapped a second time.
UaStatus PubSubConfiguration::mapNamespaceTable(const UaStringArray& targetTable) {
  // Index i of the configuration names m_namespaces[i]; 0 stays 0.
  std::vector<OpcUa_UInt16> map(m_namespaces.length());
  for (OpcUa_UInt32 i = 0; i < m_namespaces.length(); ++i) {
    map[i] = static_cast<OpcUa_UInt16>(i);
    // Namespace indexes are 16 bits wide, so positions above 0xFFFF could not be represented. The
    // first match wins if a URI occurs twice.
    for (OpcUa_UInt32 k = 0; k < targetTable.length() && k <= 0xFFFF; ++k) {
      if (SameText(m_namespaces[i], targetTable[k])) {
        map[i] = static_cast<OpcUa_UInt16>(k);
        break;
      }
    }
  }
  NamespaceMapper mapper(map);
  OpcUa_StatusCode s = mapper.structure(ConfigType(), m_data.data(), 0);
  if (OpcUa_IsBad(s)) return s;
  // The table changes only after the indexes were rewritten, because the old table gives the old
  // indexes their meaning.
  m_namespaces = targetTable;
  return OpcUa_Good;
}

// Views are rebuilt over this object's own data instead of being taken over, since those of the
// other object point into its structure. Self-copy returns early.
void PubSubConfiguration::copyFrom(const PubSubConfiguration& other) {
  if (this == &other) return;
  m_data = other.m_data;
  m_namespaces = other.m_namespaces;
  m_available = other.m_available;
  m_state = other.m_state;
  rebuildViews();
}

// ---- PubSubKeystore -------------------------------------------------------

UaStatus PubSubKeystore::registerKeyConsumer(const UaString& securityGroupId, const UaString& applicationUri,
                                             const UaString& discoveryUrl, void* context,
                                             SecurityKeyConsumerCallback* callback) {
  if (!callback || securityGroupId.isEmpty()) return OpcUa_BadInvalidArgument;
  // The keys are copied under the lock and delivered after it is released, so that the callback
  // can use the store again.
  Keys known;
  bool have = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_consumers.push_back({securityGroupId, applicationUri, discoveryUrl, context, callback});
    for (const Keys& k : m_keys) {
      if (k.securityGroupId == securityGroupId) {
        known = k;
        have = true;
      }
    }
  }
  if (have) {
    // The policy and lifetime come before the keys, the same order setSecurityKeys() uses, so a
    // consumer knows the policy by the time keys arrive.
    callback->securityGroupInfoUpdate(context, known.securityPolicyUri, known.keyLifetime);
    callback->securityKeyUpdate(context, known.tokenId, known.keys, known.timeToNextKey);
  }
  return OpcUa_Good;
}

// Removes each registration of the callback, whatever its group; a null callback removes them all.
// Stored keys remain for consumers that register later.
void PubSubKeystore::unregisterKeyConsumers(SecurityKeyConsumerCallback* callback) {
  std::lock_guard<std::mutex> g(m_lock);
  std::erase_if(m_consumers, [&](const Consumer& c) { return !callback || c.callback == callback; });
}

// Keeps one entry per group: the first call creates it and later calls overwrite it. Keys are
// stored even if no consumer is registered yet.
UaStatus PubSubKeystore::setSecurityKeys(const UaString& securityGroupId, const UaString& securityPolicyUri,
                                         OpcUa_UInt32 currentTokenId, const UaByteStringArray& keys,
                                         double timeToNextKey, double keyLifetime) {
  if (securityGroupId.isEmpty()) return OpcUa_BadInvalidArgument;
  std::vector<Consumer> consumers;
  {
    std::lock_guard<std::mutex> g(m_lock);
    Keys* slot = nullptr;
    for (Keys& k : m_keys)
      if (k.securityGroupId == securityGroupId) slot = &k;
    if (!slot) {
      m_keys.emplace_back();
      // The pointer is taken after the append, so growth of the container cannot leave it pointing
      // at an old position.
      slot = &m_keys.back();
      slot->securityGroupId = securityGroupId;
    }
    slot->securityPolicyUri = securityPolicyUri;
    slot->tokenId = currentTokenId;
    slot->keys = keys;
    slot->timeToNextKey = timeToNextKey;
    slot->keyLifetime = keyLifetime;
    for (const Consumer& c : m_consumers)
      if (c.securityGroupId == securityGroupId) consumers.push_back(c);
  }
  // Consumers are called without the store's lock: they may register more.
  for (const Consumer& c : consumers) {
    c.callback->securityGroupInfoUpdate(c.context, securityPolicyUri, keyLifetime);
    c.callback->securityKeyUpdate(c.context, currentTokenId, keys, timeToNextKey);
  }
  return OpcUa_Good;
}

OpcUa_UInt32 PubSubKeystore::consumerCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  return static_cast<OpcUa_UInt32>(m_consumers.size());
}

}  // namespace PubSubBase

// ---- PubSubManager --------------------------------------------------------

using PubSubBase::PubSubConfiguration;
using PubSubBase::PubSubObject;

// The new configuration starts with one reference, which the manager owns and gives up in its
// destructor.
PubSubManager::PubSubManager(bool, bool) : m_config(new PubSubConfiguration) {}

PubSubManager::~PubSubManager() { m_config->releaseReference(); }

void PubSubManager::setPubSubServerApplicationCallback(PubSubServerApplicationCallback* callback) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_callback = callback;
}

// Fills the caller's object with a deep copy, so later changes on either side do not affect the
// other.
UaStatus PubSubManager::getPubSubConfig(PubSubConfiguration* config) const {
  if (!config) return OpcUa_BadInvalidArgument;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  config->copyFrom(*m_config);
  return OpcUa_Good;
}

UaStatus PubSubManager::setPubSubConfig(PubSubConfiguration* config, bool applyNow) {
  if (!config) return OpcUa_BadInvalidArgument;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_config->copyFrom(*config);
    // Must come after copyFrom(), which also brings over the caller's state.
    m_config->setConfigurationState(PubSubBase::ConfigurationState_Modified);
  }
  return applyNow ? reloadPubSubConfig() : UaStatus(OpcUa_Good);
}

// Announces the stored configuration from the top down: a connection, its writer groups each
// followed by their writers, then its reader groups with their readers. The lock is held
// throughout so other threads cannot replace the views being walked; it is recursive, so a
// callback can call back into the manager on the same thread.
UaStatus PubSubManager::reloadPubSubConfig() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // With no callback or no configuration there is nothing to announce. That counts as success, and
  // the configuration state stays unchanged.
  if (!m_callback || !m_config->isConfigAvailable()) return OpcUa_Good;
  for (OpcUa_UInt32 c = 0; c < m_config->connectionCount(); ++c) {
    PubSubBase::PubSubConnection* connection = m_config->getConnection(c);
    m_callback->newConnection(connection);
    for (OpcUa_UInt32 w = 0; w < connection->writerGroupCount(); ++w) {
      PubSubBase::WriterGroup* group = connection->getWriterGroup(w);
      bool handled = false;
      m_callback->newWriterGroup(group, handled);
      for (OpcUa_UInt32 k = 0; k < group->dataSetWriterCount(); ++k) {
        bool encoded = false;
        m_callback->newDataSetWriter(group->getDataSetWriter(k), encoded);
      }
    }
    for (OpcUa_UInt32 r = 0; r < connection->readerGroupCount(); ++r) {
      PubSubBase::ReaderGroup* group = connection->getReaderGroup(r);
      m_callback->newReaderGroup(group);
      for (OpcUa_UInt32 k = 0; k < group->dataSetReaderCount(); ++k) {
        bool decoded = false;
        m_callback->newDataSetReader(group->getDataSetReader(k), decoded);
      }
    }
  }
  // Set only after each object was announced and before the state change is reported, so the
  // callback already sees the configuration as in sync.
  m_config->setConfigurationState(PubSubBase::ConfigurationState_InSyncWithStruct);
  m_callback->pubSubObjectStateChange(
      m_config, PubSubObject::PubSubObjectType_Configuration,
      m_config->pPubSubConfigurationData()->Enabled ? OpcUa_PubSubState_Operational : OpcUa_PubSubState_Disabled);
  return OpcUa_Good;
}

UaStatus PubSubManager::clearPubSubConfig() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Read before clear(), which resets the flag. The removal is thus reported only if there was a
  // configuration to remove.
  bool had = m_config->isConfigAvailable();
  m_config->clear();
  if (had && m_callback) m_callback->pubSubObjectRemoved(m_config, PubSubObject::PubSubObjectType_Configuration);
  return OpcUa_Good;
}

// Drops all key consumers and resets the started flag without calling the application, so
// startUpPubSub() can run its callbacks again.
void PubSubManager::cleanUpLibrary() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_keystore.unregisterKeyConsumers(nullptr);
  m_started = false;
}

// Marks and reports the caller's own object; the manager's stored copy is not touched. The
// callback pointer is read under the lock and used outside it.
UaStatus PubSubManager::changePubSubConfig(PubSubConfiguration* config) {
  if (!config) return OpcUa_BadInvalidArgument;
  PubSubServerApplicationCallback* callback;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    callback = m_callback;
  }
  config->setConfigurationState(PubSubBase::ConfigurationState_Modified);
  if (callback) callback->pubSubObjectConfigChange(config, PubSubObject::PubSubObjectType_Configuration);
  return OpcUa_Good;
}

UaStatus PubSubManager::startUpPubSub(ServerManager*) {
  PubSubServerApplicationCallback* callback;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_started) return OpcUa_Good;
    // Set under the lock before any callback runs, so a second or concurrent call returns Good
    // without starting the application twice.
    m_started = true;
    callback = m_callback;
  }
  if (callback) {
    // The application starts before it is handed the key store to register its consumers.
    callback->startUpPubSub();
    callback->registerKeyConsumers(&m_keystore);
  }
  return OpcUa_Good;
}

// Counterpart of startUpPubSub(): without a preceding start, or on a second call, it returns
// without calling the application.
void PubSubManager::shutDownPubSub() {
  PubSubServerApplicationCallback* callback;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_started) return;
    m_started = false;
    callback = m_callback;
  }
  if (callback) {
    callback->beforeShutDownPubSub();
    callback->shutDownPubSub();
  }
}

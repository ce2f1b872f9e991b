/*
 * Turns the content of a node store into one flat run of bytes and back. Writing streams a header
 * and then each node through an encoder, and fills in the node count last. Reading goes through a
 * reader with a fixed order of calls: open() for the header, next() until it returns false, then
 * finish() to learn whether the data was whole. The loader runs that cycle into a temporary list
 * and adds nodes to the store only after finish() is good. The bytes carry no field names, so
 * writeBinaryNode and readBinaryNode must keep the same field order, and a change to it needs a
 * new format version.
 */
#include "opcua/nodeset/uanodesetbinary.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace UaNodeSet {

namespace {

using UaAddressSpace::NodeAttributes;
using UaAddressSpace::NodeStore;
using UaAddressSpace::Reference;

// Exactly eight bytes without a terminator; its size is also the offset at which the decoder
// starts.
constexpr char kNodeSetBinaryMagic[8] = {'Q', 'V', 'N', 'O', 'D', 'E', 'S', '1'};
// 2: data types carry their DataTypeDefinition.
constexpr OpcUa_UInt32 kNodeSetBinaryVersion = 2;

// Boolean attributes, one bit each.
enum : OpcUa_Byte {
  // These bits are stored in the data, so a value cannot be reused or moved without a new format
  // version. Flags of 18, for example, are 2 + 16: abstract and executable.
  kNodeSetBinaryHistorizing = 1,
  kNodeSetBinaryAbstract = 2,
  kNodeSetBinarySymmetric = 4,
  kNodeSetBinaryNoLoops = 8,
  kNodeSetBinaryExecutable = 16,
};

// Smallest encodings: a node (class, five empty attributes, counts) and a reference.
constexpr std::size_t kNodeSetBinaryMinNode = 30;
// Two node ids of at least 2 bytes each and a 1-byte direction. The reader divides the remaining
// bytes by it to bound a reference count before allocating.
constexpr std::size_t kNodeSetBinaryMinReference = 5;

// Used for both encoder and decoder, so the two sides work under the same cap of 2^30 bytes.
UaStack::EncodingLimits nodeSetBinaryLimits() {
  UaStack::EncodingLimits limits;
  limits.maxMessageSize = std::size_t(1) << 30;
  return limits;
}

// Guards the cast from a raw integer to the enum. Node classes are single bits, so 0 or a mix such
// as 3 (Object and Variable) is refused.
bool validNodeClass(OpcUa_Int32 c) {
  switch (c) {
    case OpcUa_NodeClass_Object:
    case OpcUa_NodeClass_Variable:
    case OpcUa_NodeClass_Method:
    case OpcUa_NodeClass_ObjectType:
    case OpcUa_NodeClass_VariableType:
    case OpcUa_NodeClass_ReferenceType:
    case OpcUa_NodeClass_DataType:
    case OpcUa_NodeClass_View: return true;
    default: return false;
  }
}

// Writes the same fields for each class, including those the class does not use, so the reader
// needs just one branch, for data types.
void writeBinaryNode(UaStack::Encoder& enc, const NodeAttributes& a, const std::vector<Reference>& refs) {
  enc.writeInt32(static_cast<OpcUa_Int32>(a.nodeClass));
  enc.writeNodeId(*a.nodeId.toOpcUaNodeId());
  enc.writeQualifiedName(*static_cast<const OpcUa_QualifiedName*>(a.browseName));
  enc.writeLocalizedText(*static_cast<const OpcUa_LocalizedText*>(a.displayName));
  enc.writeLocalizedText(*static_cast<const OpcUa_LocalizedText*>(a.description));
  enc.writeUInt32(a.writeMask);
  OpcUa_Byte flags = 0;
  if (a.historizing) flags |= kNodeSetBinaryHistorizing;
  if (a.isAbstract) flags |= kNodeSetBinaryAbstract;
  if (a.symmetric) flags |= kNodeSetBinarySymmetric;
  if (a.containsNoLoops) flags |= kNodeSetBinaryNoLoops;
  if (a.executable) flags |= kNodeSetBinaryExecutable;
  enc.writeByte(flags);
  enc.writeVariant(*static_cast<const OpcUa_Variant*>(a.value));
  enc.writeNodeId(*a.dataType.toOpcUaNodeId());
  enc.writeInt32(a.valueRank);
  enc.writeArray(OpcUaType_UInt32, a.arrayDimensions.data(), static_cast<OpcUa_Int32>(a.arrayDimensions.size()));
  enc.writeByte(a.accessLevel);
  enc.writeDouble(a.minimumSamplingInterval);
  enc.writeLocalizedText(*static_cast<const OpcUa_LocalizedText*>(a.inverseName));
  enc.writeByte(a.eventNotifier);
  // The reader can take the same branch because the node class was written first.
  if (a.nodeClass == OpcUa_NodeClass_DataType)
    enc.writeVariant(*static_cast<const OpcUa_Variant*>(a.dataTypeDefinition));
  enc.writeInt32(static_cast<OpcUa_Int32>(refs.size()));
  for (const Reference& r : refs) {
    enc.writeNodeId(*r.referenceTypeId.toOpcUaNodeId());
    enc.writeNodeId(*r.targetId.toOpcUaNodeId());
    enc.writeBoolean(r.isForward ? OpcUa_True : OpcUa_False);
  }
}

// The decoder keeps its first error, so the reads below need no checks of
// their own; the caller looks at its status once per node.
void readBinaryNodeId(UaStack::Decoder& dec, UaNodeId& out) {
  OpcUa_NodeId v;
  OpcUa_NodeId_Initialize(&v);
  dec.readNodeId(&v);
  // attach takes over the memory decoded into v, so v is not cleared here. Initializing it first
  // keeps it a valid empty value if the decoder has already failed.
  out.attach(&v);
}

void readBinaryText(UaStack::Decoder& dec, UaLocalizedText& out) {
  OpcUa_LocalizedText v;
  OpcUa_LocalizedText_Initialize(&v);
  dec.readLocalizedText(&v);
  out.attach(&v);
}

bool readBinaryNode(UaStack::Decoder& dec, NodeAttributes& a, std::vector<Reference>& refs) {
  OpcUa_Int32 nodeClass = 0;
  dec.readInt32(&nodeClass);
  // Checked before the cast. The variable starts at 0, which is no valid class, so a read that
  // leaves it untouched ends here too.
  if (!validNodeClass(nodeClass)) return false;
  a.nodeClass = static_cast<OpcUa_NodeClass>(nodeClass);
  readBinaryNodeId(dec, a.nodeId);
  OpcUa_QualifiedName name;
  OpcUa_QualifiedName_Initialize(&name);
  dec.readQualifiedName(&name);
  a.browseName.attach(&name);
  readBinaryText(dec, a.displayName);
  readBinaryText(dec, a.description);
  dec.readUInt32(&a.writeMask);
  OpcUa_Byte flags = 0;
  dec.readByte(&flags);
  a.historizing = (flags & kNodeSetBinaryHistorizing) != 0;
  a.isAbstract = (flags & kNodeSetBinaryAbstract) != 0;
  a.symmetric = (flags & kNodeSetBinarySymmetric) != 0;
  a.containsNoLoops = (flags & kNodeSetBinaryNoLoops) != 0;
  a.executable = (flags & kNodeSetBinaryExecutable) != 0;
  OpcUa_Variant value;
  OpcUa_Variant_Initialize(&value);
  dec.readVariant(&value);
  a.value.attach(&value);
  readBinaryNodeId(dec, a.dataType);
  dec.readInt32(&a.valueRank);
  OpcUa_Void* dims = nullptr;
  OpcUa_Int32 dimCount = 0;
  dec.readArray(OpcUaType_UInt32, &dims, &dimCount);
  // The decoder allocates this buffer, so it is copied into the vector and then freed with the
  // stack's own function.
  if (dims) {
    const auto* d = static_cast<const OpcUa_UInt32*>(dims);
    a.arrayDimensions.assign(d, d + dimCount);
    OpcUa_Memory_Free(dims);
  }
  dec.readByte(&a.accessLevel);
  dec.readDouble(&a.minimumSamplingInterval);
  readBinaryText(dec, a.inverseName);
  dec.readByte(&a.eventNotifier);
  if (a.nodeClass == OpcUa_NodeClass_DataType) {
    OpcUa_Variant definition;
    OpcUa_Variant_Initialize(&definition);
    dec.readVariant(&definition);
    a.dataTypeDefinition.attach(&definition);
  }
  OpcUa_Int32 refCount = 0;
  dec.readInt32(&refCount);
  // One status check covers all reads above. The count is bounded before the resize, so damaged
  // data cannot ask for a huge allocation: with 100 bytes left, at most 100 / 5 = 20 references
  // are believed.
  if (OpcUa_IsBad(dec.status()) || refCount < 0 ||
      static_cast<std::size_t>(refCount) > dec.remaining() / kNodeSetBinaryMinReference)
    return false;
  refs.resize(static_cast<std::size_t>(refCount));
  for (Reference& r : refs) {
    readBinaryNodeId(dec, r.referenceTypeId);
    readBinaryNodeId(dec, r.targetId);
    OpcUa_Boolean forward = OpcUa_False;
    dec.readBoolean(&forward);
    r.isForward = forward != OpcUa_False;
  }
  // Catches an error in the reference loop, which runs to its end even after a failed read.
  return OpcUa_IsGood(dec.status());
}

}  // namespace

LoadResult WriteBinaryNodeSet(const NodeStore& store, std::vector<OpcUa_Byte>& out) {
  LoadResult result;
  out.clear();
  UaStack::Encoder enc(out, nodeSetBinaryLimits());
  enc.writeBytes(kNodeSetBinaryMagic, sizeof(kNodeSetBinaryMagic));
  enc.writeUInt32(kNodeSetBinaryVersion);
  // Index 0 is left out as it is the same in each store, so the list must hold at least that entry
  // for the count to come out right.
  const std::vector<UaString> namespaces = store.namespaceArray();
  enc.writeInt32(static_cast<OpcUa_Int32>(namespaces.size() - 1));
  for (std::size_t i = 1; i < namespaces.size(); ++i) enc.writeString(*namespaces[i].toOpcUaString());
  // The count goes in front once the nodes are written.
  const std::size_t countAt = out.size();
  // A placeholder of four bytes, because the number of nodes is only known after the walk. The
  // encoder writes straight into out, so out.size() was the position of this field.
  enc.writeInt32(0);
  OpcUa_Int32 count = 0;
  // The value source of a node is ignored; only the value held in its attributes is written.
  store.forEachNode(
      [&](const NodeAttributes& a, const std::vector<Reference>& refs, const UaAddressSpace::ValueSource&) {
        writeBinaryNode(enc, a, refs);
        ++count;
      });
  // The encoder is asked once, after everything is written. On failure the output is emptied so
  // that no partial set can be stored.
  if (OpcUa_IsBad(enc.status())) {
    out.clear();
    result.status = enc.status();
    result.error = "The node set does not encode";
    return result;
  }
  // Little-endian, as the encoder writes an Int32: a count of 5000 (0x1388) becomes 88 13 00 00.
  for (int i = 0; i < 4; ++i) out[countAt + i] = static_cast<OpcUa_Byte>(static_cast<OpcUa_UInt32>(count) >> (8 * i));
  result.nodes = static_cast<std::size_t>(count);
  return result;
}

struct BinaryNodeSetReader::State {
  // With fewer than eight bytes the decoder gets length 0, as the subtraction would otherwise wrap
  // to a huge size. open() then refuses the input.
  State(const char* data, std::size_t length)
      : data(data),
        length(length),
        dec(reinterpret_cast<const OpcUa_Byte*>(data) +
                (length < sizeof(kNodeSetBinaryMagic) ? 0 : sizeof(kNodeSetBinaryMagic)),
            length < sizeof(kNodeSetBinaryMagic) ? 0 : length - sizeof(kNodeSetBinaryMagic), nodeSetBinaryLimits()) {}
  // Not copied, so the caller's bytes must outlive the reader.
  const char* data;
  std::size_t length;
  UaStack::Decoder dec;
};

BinaryNodeSetReader::BinaryNodeSetReader(const char* data, std::size_t length)
    : m_state(std::make_unique<State>(data, length)) {}

// Defined here because State is complete only in this file, and unique_ptr needs the complete type
// to delete it.
BinaryNodeSetReader::~BinaryNodeSetReader() = default;

namespace {
LoadResult binaryRefusal(OpcUa_StatusCode status, std::string text) {
  LoadResult result;
  result.status = status;
  result.error = std::move(text);
  return result;
}
}  // namespace

LoadResult BinaryNodeSetReader::open() {
  UaStack::Decoder& dec = m_state->dec;
  // With the flag set, finish() builds the refusal and names the byte the decoder had reached.
  auto damaged = [&] {
    m_damaged = true;
    return finish();
  };
  // Needs 8 + 4 = 12 bytes for magic and version. The length is tested first, so memcmp never
  // reads past a short buffer.
  if (m_state->length < sizeof(kNodeSetBinaryMagic) + 4 ||
      std::memcmp(m_state->data, kNodeSetBinaryMagic, sizeof(kNodeSetBinaryMagic)) != 0) {
    // Marks the reader as well, so a caller that carries on gets false from next() and a bad
    // status from finish().
    m_damaged = true;
    return binaryRefusal(OpcUa_BadDecodingError, "The data is not a binary node set");
  }
  OpcUa_UInt32 version = 0;
  dec.readUInt32(&version);
  if (version != kNodeSetBinaryVersion) {
    m_damaged = true;
    return binaryRefusal(OpcUa_BadDecodingError,
                         "Binary node set format " + std::to_string(version) + " is not supported");
  }
  OpcUa_Int32 namespaceCount = 0;
  dec.readInt32(&namespaceCount);
  // Namespace indexes are 16 bits wide, and index 0 is not counted here. Each string takes at
  // least its 4-byte length, so 40 remaining bytes allow no more than 10 URIs.
  if (OpcUa_IsBad(dec.status()) || namespaceCount < 0 || namespaceCount >= 0xFFFF ||
      static_cast<std::size_t>(namespaceCount) > dec.remaining() / 4)
    return damaged();
  m_namespaces.assign(static_cast<std::size_t>(namespaceCount), UaString());
  for (UaString& uri : m_namespaces) {
    OpcUa_String s;
    OpcUa_String_Initialize(&s);
    dec.readString(&s);
    uri.attach(&s);
  }
  OpcUa_Int32 nodeCount = 0;
  dec.readInt32(&nodeCount);
  // The status also covers the URI reads above. The bound works as for references: 3000 bytes left
  // allow at most 3000 / 30 = 100 nodes, so callers can size a list by nodeCount().
  if (OpcUa_IsBad(dec.status()) || nodeCount < 0 ||
      static_cast<std::size_t>(nodeCount) > dec.remaining() / kNodeSetBinaryMinNode)
    return damaged();
  m_nodeCount = static_cast<std::size_t>(nodeCount);
  return LoadResult();
}

bool BinaryNodeSetReader::next(NodeAttributes& node, std::vector<Reference>& references) {
  if (m_damaged || m_read >= m_nodeCount) return false;
  // Every field is read over except the array dimensions, read only when there are some.
  node.arrayDimensions.clear();
  if (!readBinaryNode(m_state->dec, node, references)) {
    // After a failure the decoder stands inside a node, so reading cannot resume and each later
    // call returns false.
    m_damaged = true;
    return false;
  }
  ++m_read;
  return true;
}

LoadResult BinaryNodeSetReader::finish() const {
  // Besides damage, this refuses a caller that stopped early and data that goes on after the last
  // node. The decoder counts from behind the magic, so its position 100 is reported as byte 108.
  if (m_damaged || m_read != m_nodeCount || m_state->dec.remaining() != 0)
    return binaryRefusal(OpcUa_BadDecodingError,
                         "The binary node set is damaged at byte " +
                             std::to_string(m_state->dec.position() + sizeof(kNodeSetBinaryMagic)));
  LoadResult result;
  result.nodes = m_read;
  return result;
}

LoadResult LoadBinaryNodeSet(const char* data, std::size_t length, NodeStore& store) {
  if (store.nodeCount() != 0)
    return binaryRefusal(OpcUa_BadInvalidState, "A binary node set loads only into an empty store");
  BinaryNodeSetReader reader(data, length);
  LoadResult header = reader.open();
  if (OpcUa_IsBad(header.status)) return header;
  // Everything is decoded before the store changes: damaged input adds nothing.
  struct DecodedNode {
    NodeAttributes attributes;
    std::vector<Reference> references;
  };
  std::vector<DecodedNode> nodes;
  try {
    nodes.resize(reader.nodeCount());
    // A false from next() only ends the loop; finish() below decides whether that is an error.
    for (DecodedNode& n : nodes)
      if (!reader.next(n.attributes, n.references)) break;
  } catch (const std::bad_alloc&) {
    // Only the local list has grown so far, so the store is still as it was.
    return binaryRefusal(OpcUa_BadOutOfMemory, "Out of memory while loading the binary node set");
  }
  LoadResult result = reader.finish();
  if (OpcUa_IsBad(result.status)) return result;
  const std::vector<UaString>& namespaces = reader.namespaces();
  // Node ids inside the data hold raw namespace indexes and are not remapped, so the first URI
  // must get index 1, the second index 2 and so on. No node has been added yet when this fails.
  for (std::size_t i = 0; i < namespaces.size(); ++i)
    if (store.registerNamespace(namespaces[i]) != i + 1)
      return binaryRefusal(OpcUa_BadInvalidState, "Namespace " + namespaces[i].toStdString() +
                                                      " would not keep the index the binary node set was made with");
  store.reserve(nodes.size());
  // finish() counted the nodes read; from here the result counts those the store accepted.
  result.nodes = 0;
  for (DecodedNode& n : nodes)
    if (store.addNodeWithReferences(std::move(n.attributes), std::move(n.references))) ++result.nodes;
  return result;
}

}  // namespace UaNodeSet

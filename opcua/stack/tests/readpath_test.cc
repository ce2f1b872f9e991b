// The codec's paths for large Reads: the pooled decoding of Read requests
// against the general decoder (well-formed, truncated and corrupted input,
// tight limits), and the one-write encoding of data values against the
// encoding rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "opcua/stack/opcua_binarycodec.h"
#include "opcua/stack/opcua_types.h"

namespace {

using Bytes = std::vector<OpcUa_Byte>;

// Initialises before copying, so whatever s held before is dropped without being released; use it
// only on strings that own nothing yet, such as those of a freshly initialised structure.
void setText(OpcUa_String* s, const char* text) {
  OpcUa_String_Initialize(s);
  OpcUa_String_AttachCopy(s, text);
}

// A Read request of the given items, encoded.
struct RequestSpec {
  // Goes into the failure messages, so that a mismatch names the request it came from.
  const char* name;
  // One function per item, in request order; each gets an item that is already initialised and has
  // AttributeId 13, and sets only what differs from that.
  std::vector<void (*)(OpcUa_ReadValueId*)> items;
};

// Builds the request with the stack's own structures and the general encoder, so its result is a
// well-formed input that the tests can then cut or corrupt. All memory the item functions attach
// is released here by OpcUa_ReadRequest_Clear; the bytes are all that remains.
Bytes encodeRequest(const RequestSpec& spec) {
  OpcUa_ReadRequest req;
  OpcUa_ReadRequest_Initialize(&req);
  req.RequestHeader.RequestHandle = 77;
  req.RequestHeader.TimeoutHint = 5000;
  setText(&req.RequestHeader.AuditEntryId, "audit");
  req.MaxAge = 12.5;
  req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
  req.NoOfNodesToRead = static_cast<OpcUa_Int32>(spec.items.size());
  // Room for one item more than needed, so that a request of no items still asks the allocator for
  // a non-zero size: 0 items allocate 1 element, 4 items allocate 5. NoOfNodesToRead stays the
  // true count, and the spare element is never touched.
  req.NodesToRead = static_cast<OpcUa_ReadValueId*>(
      OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(sizeof(OpcUa_ReadValueId) * (spec.items.size() + 1))));
  for (std::size_t i = 0; i < spec.items.size(); ++i) {
    // The allocated memory is raw, so each item is initialised before its function runs;
    // nullStringId and the numeric functions rely on the fields they leave alone.
    OpcUa_ReadValueId_Initialize(&req.NodesToRead[i]);
    // Set before the item's function is called, so that the function can override it, as
    // numericFull does with 1.
    req.NodesToRead[i].AttributeId = 13;
    spec.items[i](&req.NodesToRead[i]);
  }
  Bytes out;
  UaStack::Encoder enc(out);
  EXPECT_EQ(enc.writeEncodeable(&OpcUa_ReadRequest_EncodeableType, &req), OpcUa_Good) << spec.name;
  OpcUa_ReadRequest_Clear(&req);
  return out;
}

void numericTwoByte(OpcUa_ReadValueId* v) { v->NodeId.Identifier.Numeric = 2255; }
// An identifier up to 255 in namespace 0 fits the shortest NodeId encoding: one byte for the form
// and one for the identifier.
void numericSmall(OpcUa_ReadValueId* v) { v->NodeId.Identifier.Numeric = 85; }
// Namespace 3 fits one byte and 4000 fits two, which is what the four-byte NodeId form holds.
void numericFourByte(OpcUa_ReadValueId* v) {
  v->NodeId.NamespaceIndex = 3;
  v->NodeId.Identifier.Numeric = 4000;
}
// Namespace 300 no longer fits one byte and 4000000000 no longer fits two, so only the full
// numeric form can carry this id. The identifier is also above the signed 32-bit range, so reading
// it as signed would show.
void numericFull(OpcUa_ReadValueId* v) {
  v->NodeId.NamespaceIndex = 300;
  v->NodeId.Identifier.Numeric = 4000000000u;
  v->AttributeId = 1;
}
void stringId(OpcUa_ReadValueId* v) {
  v->NodeId.NamespaceIndex = 2;
  v->NodeId.IdentifierType = OpcUa_IdentifierType_String;
  setText(&v->NodeId.Identifier.String, "Read.123");
}
void emptyStringId(OpcUa_ReadValueId* v) {
  v->NodeId.NamespaceIndex = 2;
  v->NodeId.IdentifierType = OpcUa_IdentifierType_String;
  setText(&v->NodeId.Identifier.String, "");
}
// Leaves the string as initialisation made it, that is null. On the wire a null string has length
// -1 and an empty one length 0, and the decoders must keep this apart from emptyStringId.
void nullStringId(OpcUa_ReadValueId* v) {
  v->NodeId.NamespaceIndex = 2;
  v->NodeId.IdentifierType = OpcUa_IdentifierType_String;
}
void rangeAndEncoding(OpcUa_ReadValueId* v) {
  stringId(v);
  setText(&v->IndexRange, "1:3");
  v->DataEncoding.NamespaceIndex = 0;
  setText(&v->DataEncoding.Name, "Default Binary");
}
// Both optional strings are present but empty, the counterpart to items that leave them null.
void emptyRange(OpcUa_ReadValueId* v) {
  numericFourByte(v);
  setText(&v->IndexRange, "");
  setText(&v->DataEncoding.Name, "");
}
void guidId(OpcUa_ReadValueId* v) {
  v->NodeId.NamespaceIndex = 1;
  v->NodeId.IdentifierType = OpcUa_IdentifierType_Guid;
  // The identifier union holds only a pointer to a Guid, so the Guid comes from the stack's
  // allocator, for OpcUa_ReadRequest_Clear to release with the item.
  v->NodeId.Identifier.Guid = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
  *v->NodeId.Identifier.Guid = OpcUa_Guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
}
void opaqueId(OpcUa_ReadValueId* v) {
  const OpcUa_Byte b[] = {9, 8, 7};
  v->NodeId.NamespaceIndex = 1;
  v->NodeId.IdentifierType = OpcUa_IdentifierType_Opaque;
  // The union still holds the state of a numeric id, so the byte string is initialised before it
  // is set. The bytes must be copied because b ends with this function, long before the request is
  // encoded.
  OpcUa_ByteString_Initialize(&v->NodeId.Identifier.ByteString);
  OpcUa_ByteString_SetCopy(&v->NodeId.Identifier.ByteString, b, 3);
}

// One decoding of input by either path: status, bytes used, and the request
// encoded again (when decoded), with the null-ness of every item string.
struct Decoded {
  OpcUa_StatusCode status = OpcUa_Good;
  // Compared for failed decodings too: both paths have to stop at the same byte.
  std::size_t position = 0;
  // Set by readReadRequest alone; it tells which function has to clear the request, so it stays
  // false for the general path.
  bool pooled = false;
  // Stays empty when decoding fails, so two failures compare equal here and differ only by status
  // or position.
  Bytes encoded;
  std::string nulls;
};

// Writes letters per item, small for a string with data and capital for a null one: a stringId
// item gives "sRE", nullStringId "SRE", rangeAndEncoding "sre", and a numeric item just "RE". This
// checks null against empty in the structures themselves, without depending on how the encoder
// writes either.
std::string nullsOf(const OpcUa_ReadRequest& req) {
  std::string s;
  for (OpcUa_Int32 i = 0; i < req.NoOfNodesToRead; ++i) {
    const OpcUa_ReadValueId& v = req.NodesToRead[i];
    if (v.NodeId.IdentifierType == OpcUa_IdentifierType_String) s += v.NodeId.Identifier.String.Data ? 's' : 'S';
    s += v.IndexRange.Data ? 'r' : 'R';
    s += v.DataEncoding.Name.Data ? 'e' : 'E';
  }
  return s;
}

Decoded decode(const Bytes& in, const UaStack::EncodingLimits& limits, bool pooledPath) {
  Decoded d;
  OpcUa_ReadRequest req;
  OpcUa_ReadRequest_Initialize(&req);
  UaStack::Decoder dec(in.data(), in.size(), limits);
  d.status =
      pooledPath ? dec.readReadRequest(&req, &d.pooled) : dec.readEncodeable(&OpcUa_ReadRequest_EncodeableType, &req);
  // Read before the status is looked at, so that the position of a failure is recorded as well.
  d.position = dec.position();
  if (OpcUa_IsGood(d.status)) {
    // Encoding and nullsOf read the decoded strings, so both come before the request is cleared
    // below.
    UaStack::Encoder enc(d.encoded);
    EXPECT_EQ(enc.writeEncodeable(&OpcUa_ReadRequest_EncodeableType, &req), OpcUa_Good);
    d.nulls = nullsOf(req);
  }
  // The flag decides, not pooledPath: readReadRequest may decode a request without the pool, as it
  // does for Guid ids, and such a request needs the ordinary Clear.
  if (d.pooled)
    UaStack::ClearPooledReadRequest(&req);
  else
    OpcUa_ReadRequest_Clear(&req);
  return d;
}

// Runs both paths over the same bytes and limits and takes the general decoder as the reference,
// so no expected status has to be spelled out for broken input.
void expectSameDecoding(const Bytes& in, const UaStack::EncodingLimits& limits, const std::string& what) {
  const Decoded general = decode(in, limits, false);
  const Decoded pooled = decode(in, limits, true);
  EXPECT_EQ(pooled.status, general.status) << what;
  EXPECT_EQ(pooled.position, general.position) << what;
  EXPECT_EQ(pooled.encoded, general.encoded) << what;
  EXPECT_EQ(pooled.nulls, general.nulls) << what;
  if (OpcUa_IsBad(pooled.status)) {
    // After a failure decode() releases the request with the ordinary Clear, which is right only
    // if the flag was left false.
    EXPECT_FALSE(pooled.pooled) << what;
  }
}

TEST(ReadRequestDecoding, PooledPathDecodesAsTheGeneralDecoder) {
  const std::vector<RequestSpec> specs = {
      {"numeric ids of every encoding", {numericTwoByte, numericSmall, numericFourByte, numericFull}},
      {"string ids", {stringId, emptyStringId, nullStringId, stringId}},
      {"index ranges and encodings", {rangeAndEncoding, emptyRange, stringId}},
      {"a Guid id among others", {stringId, guidId, numericSmall}},
      {"an opaque id among others", {numericFull, opaqueId}},
      {"no items", {}},
  };
  UaStack::EncodingLimits wide;
  UaStack::EncodingLimits tight;
  tight.maxStringLength = 3;  // "Read.123" and "Default Binary" are longer
  // Splits the specs: those with 3 or 4 items exceed the limit, the one with 2 items just meets
  // it, and the empty one is below it.
  tight.maxArrayLength = 2;
  // Depth limits 0 to 3, so that the nesting check is met at several levels of the request.
  std::vector<UaStack::EncodingLimits> shallow(4);
  for (OpcUa_UInt32 d = 0; d < shallow.size(); ++d) shallow[d].maxDepth = d;

  for (const RequestSpec& spec : specs) {
    const Bytes whole = encodeRequest(spec);
    const std::string name = spec.name;
    expectSameDecoding(whole, wide, name);
    expectSameDecoding(whole, tight, name + ", tight limits");
    for (const UaStack::EncodingLimits& l : shallow)
      expectSameDecoding(whole, l, name + ", depth " + std::to_string(l.maxDepth));
    // Every truncation, and every byte set to values that break counts,
    // lengths and encoding masks.
    for (std::size_t n = 0; n < whole.size(); ++n)
      expectSameDecoding(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)), wide,
                         name + ", first " + std::to_string(n) + " bytes");
    // One byte differs at a time, the rest of the request staying valid. In the top byte of a
    // little-endian count or length, 0x7F gives at least 2130706432 and 0x80 or 0xFF a negative
    // number.
    for (std::size_t at = 0; at < whole.size(); ++at) {
      for (OpcUa_Byte b : {0x00, 0x04, 0x05, 0x43, 0x7F, 0x80, 0xFF}) {
        Bytes bad = whole;
        bad[at] = b;
        expectSameDecoding(bad, wide, name + ", byte " + std::to_string(at) + " = " + std::to_string(b));
      }
    }
  }
  // The path does take the shapes it is for.
  EXPECT_TRUE(decode(encodeRequest(specs[1]), wide, true).pooled);
  EXPECT_TRUE(decode(encodeRequest(specs[2]), wide, true).pooled);
  // Without these checks the comparisons above would also pass if the pooled path never ran. The
  // indexes follow the order of specs: 1 and 2 hold only numeric and string ids, 3 contains a Guid
  // id and must leave the flag false.
  EXPECT_FALSE(decode(encodeRequest(specs[3]), wide, true).pooled);
}

// ---------------------------------------------------------------- data values
void putLE(Bytes& out, std::uint64_t v, std::size_t n) {
  // Lowest byte first: 9999 is 0x270F, so with n = 2 it appends 0x0F, then 0x27.
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<OpcUa_Byte>(v >> (8 * i)));
}

// A data value as the encoding rules lay it out: mask, variant (written by
// the encoder's variant path), status, source time and picoseconds, server
// time and picoseconds.
Bytes referenceDataValue(const OpcUa_DataValue& v) {
  // Each bit depends on its own field alone, so picoseconds are announced even when their
  // timestamp is null. A field at its default (null, Good or zero) gets no bit and no bytes.
  OpcUa_Byte mask = 0;
  if (v.Value.Datatype != OpcUaType_Null) mask |= 0x01;
  if (v.StatusCode != OpcUa_Good) mask |= 0x02;
  if (!OpcUa_DateTime_IsNull(&v.SourceTimestamp)) mask |= 0x04;
  if (!OpcUa_DateTime_IsNull(&v.ServerTimestamp)) mask |= 0x08;
  if (v.SourcePicoseconds) mask |= 0x10;
  if (v.ServerPicoseconds) mask |= 0x20;
  Bytes out{mask};
  if (mask & 0x01) {
    // The encoder appends to out, so the variant lands right behind the mask byte.
    UaStack::Encoder enc(out);
    EXPECT_EQ(enc.writeVariant(v.Value), OpcUa_Good);
  }
  if (mask & 0x02) putLE(out, v.StatusCode, 4);
  if (mask & 0x04) putLE(out, static_cast<std::uint64_t>(OpcUa_DateTime_ToInt64(&v.SourceTimestamp)), 8);
  // The order of the fields is not the order of the bits: the source picoseconds (0x10) come
  // before the server timestamp (0x08).
  if (mask & 0x10) putLE(out, v.SourcePicoseconds, 2);
  if (mask & 0x08) putLE(out, static_cast<std::uint64_t>(OpcUa_DateTime_ToInt64(&v.ServerTimestamp)), 8);
  if (mask & 0x20) putLE(out, v.ServerPicoseconds, 2);
  return out;
}

TEST(DataValueEncoding, EveryScalarAndFieldMaskFollowsTheRules) {
  for (OpcUa_Byte type = OpcUaType_Null; type <= OpcUaType_String; ++type) {
    // The five low bits of fields switch the five optional fields on, so the loop covers all 32
    // combinations for each type.
    for (int fields = 0; fields < 32; ++fields) {
      OpcUa_DataValue v;
      OpcUa_DataValue_Initialize(&v);
      v.Value.Datatype = type;
      switch (type) {
        case OpcUaType_Boolean: v.Value.Value.Boolean = 7; break;  // any non-zero is true
        case OpcUaType_SByte: v.Value.Value.SByte = -3; break;
        case OpcUaType_Byte: v.Value.Value.Byte = 0xFE; break;
        case OpcUaType_Int16: v.Value.Value.Int16 = -2; break;
        case OpcUaType_UInt16: v.Value.Value.UInt16 = 0xBEEF; break;
        case OpcUaType_Int32: v.Value.Value.Int32 = -123456; break;
        case OpcUaType_UInt32: v.Value.Value.UInt32 = 0xDEADBEEF; break;
        case OpcUaType_Int64: v.Value.Value.Int64 = -1234567890123LL; break;
        case OpcUaType_UInt64: v.Value.Value.UInt64 = 0xFEDCBA9876543210ULL; break;
        case OpcUaType_Float: v.Value.Value.Float = -1.5e-3f; break;
        case OpcUaType_Double: v.Value.Value.Double = 6.02e23; break;
        case OpcUaType_String: setText(&v.Value.Value.String, "text"); break;
        // The null type sets no value; with no fields either, the whole data value is the single
        // mask byte 0.
        default: break;
      }
      if (fields & 1) v.StatusCode = OpcUa_BadTypeMismatch;
      if (fields & 2) v.SourceTimestamp = OpcUa_DateTime_FromInt64(133000000000000123LL);
      // A negative time checks the conversion to unsigned: -5 is written as 0xFB followed by seven
      // 0xFF bytes.
      if (fields & 4) v.ServerTimestamp = OpcUa_DateTime_FromInt64(-5);
      if (fields & 8) v.SourcePicoseconds = 9999;
      if (fields & 16) v.ServerPicoseconds = 1;
      Bytes out{0xAA};  // something before it stays
      UaStack::Encoder enc(out);
      EXPECT_EQ(enc.writeDataValue(v), OpcUa_Good);
      Bytes expected{0xAA};
      const Bytes body = referenceDataValue(v);
      expected.insert(expected.end(), body.begin(), body.end());
      EXPECT_EQ(out, expected) << "type " << int(type) << ", fields " << fields;
      OpcUa_DataValue_Clear(&v);
    }
  }
  // A DateTime value and an array go the same way as any other.
  OpcUa_DataValue v;
  OpcUa_DataValue_Initialize(&v);
  v.Value.Datatype = OpcUaType_DateTime;
  // Eight different bytes, so that a swapped order would show; they are written from 0x08 down to
  // 0x01.
  v.Value.Value.DateTime = OpcUa_DateTime_FromInt64(0x0102030405060708LL);
  Bytes out;
  UaStack::Encoder enc(out);
  enc.writeDataValue(v);
  EXPECT_EQ(out, referenceDataValue(v));
  // Too little room for the whole value: refused, as field by field.
  UaStack::EncodingLimits small;
  // The value needs 10 bytes: the mask, the variant's type byte and 8 for the DateTime.
  small.maxMessageSize = 5;
  Bytes cut;
  UaStack::Encoder limited(cut, small);
  EXPECT_EQ(limited.writeDataValue(v), OpcUa_BadEncodingLimitsExceeded);
}

}  // namespace

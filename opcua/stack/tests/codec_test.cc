// Binary codec: golden bytes from the encoding rules, round trips of every
// built-in type (scalar, array, matrix), structures, and hostile input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "opcua/stack/opcua_binarycodec.h"
#include "opcua/stack/opcua_types.h"

namespace {

using Bytes = std::vector<OpcUa_Byte>;

// Owns one variant for the length of a test.
struct Var {
  OpcUa_Variant v;
  Var() { OpcUa_Variant_Initialize(&v); }
  ~Var() { OpcUa_Variant_Clear(&v); }
};

Bytes encodeVariant(const OpcUa_Variant& v) {
  Bytes out;
  UaStack::Encoder enc(out);
  EXPECT_EQ(enc.writeVariant(v), OpcUa_Good);
  return out;
}

OpcUa_String str(const char* s) {
  OpcUa_String r;
  OpcUa_String_Initialize(&r);
  OpcUa_String_AttachCopy(&r, s);
  return r;
}

// A scalar variant of every built-in type with a non-trivial value.
void makeScalar(OpcUa_Byte type, OpcUa_Variant* v) {
  OpcUa_Variant_Initialize(v);
  v->Datatype = type;
  auto alloc = [&](OpcUa_BuiltInType t) {
    void* p = OpcUa_BuiltIn_AllocArray(t, 1);
    *reinterpret_cast<void**>(&v->Value) = p;
    return p;
  };
  switch (type) {
    case OpcUaType_Boolean: v->Value.Boolean = OpcUa_True; break;
    case OpcUaType_SByte: v->Value.SByte = -5; break;
    case OpcUaType_Byte: v->Value.Byte = 200; break;
    case OpcUaType_Int16: v->Value.Int16 = -30000; break;
    case OpcUaType_UInt16: v->Value.UInt16 = 60000; break;
    case OpcUaType_Int32: v->Value.Int32 = -2000000000; break;
    case OpcUaType_UInt32: v->Value.UInt32 = 4000000000u; break;
    case OpcUaType_Int64: v->Value.Int64 = -9000000000000000000LL; break;
    case OpcUaType_UInt64: v->Value.UInt64 = 18000000000000000000ULL; break;
    case OpcUaType_Float: v->Value.Float = 1.5f; break;
    case OpcUaType_Double: v->Value.Double = -2.25; break;
    case OpcUaType_String: v->Value.String = str("h\xC3\xA9llo"); break;
    case OpcUaType_DateTime: v->Value.DateTime = OpcUa_DateTime_FromInt64(132000000000000000LL); break;
    case OpcUaType_Guid: {
      auto* g = static_cast<OpcUa_Guid*>(alloc(OpcUaType_Guid));
      *g = OpcUa_Guid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
      break;
    }
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement: {
      const OpcUa_Byte b[] = {1, 2, 3, 0, 255};
      OpcUa_ByteString_Initialize(&v->Value.ByteString);
      OpcUa_ByteString_SetCopy(&v->Value.ByteString, b, 5);
      break;
    }
    case OpcUaType_NodeId: {
      auto* n = static_cast<OpcUa_NodeId*>(alloc(OpcUaType_NodeId));
      n->NamespaceIndex = 3;
      n->IdentifierType = OpcUa_IdentifierType_String;
      n->Identifier.String = str("MAIN.x");
      break;
    }
    case OpcUaType_ExpandedNodeId: {
      auto* n = static_cast<OpcUa_ExpandedNodeId*>(alloc(OpcUaType_ExpandedNodeId));
      n->NodeId.Identifier.Numeric = 70000;
      n->NamespaceUri = str("urn:test");
      n->ServerIndex = 2;
      break;
    }
    case OpcUaType_StatusCode: v->Value.StatusCode = OpcUa_BadTypeMismatch; break;
    case OpcUaType_QualifiedName: {
      auto* q = static_cast<OpcUa_QualifiedName*>(alloc(OpcUaType_QualifiedName));
      q->NamespaceIndex = 1;
      q->Name = str("Name");
      break;
    }
    case OpcUaType_LocalizedText: {
      auto* t = static_cast<OpcUa_LocalizedText*>(alloc(OpcUaType_LocalizedText));
      t->Locale = str("en");
      t->Text = str("Text");
      break;
    }
    case OpcUaType_ExtensionObject: {
      auto* e = static_cast<OpcUa_ExtensionObject*>(alloc(OpcUaType_ExtensionObject));
      void* obj = nullptr;
      OpcUa_ExtensionObject_CreateFromType(e, &OpcUa_Range_EncodeableType, &obj);
      static_cast<OpcUa_Range*>(obj)->Low = -1;
      static_cast<OpcUa_Range*>(obj)->High = 99.5;
      break;
    }
    case OpcUaType_DataValue: {
      auto* d = static_cast<OpcUa_DataValue*>(alloc(OpcUaType_DataValue));
      d->Value.Datatype = OpcUaType_Int32;
      d->Value.Value.Int32 = 7;
      d->StatusCode = OpcUa_GoodClamped;
      d->SourceTimestamp = OpcUa_DateTime_FromInt64(5);
      d->ServerPicoseconds = 9;
      break;
    }
    case OpcUaType_DiagnosticInfo: {
      auto* d = static_cast<OpcUa_DiagnosticInfo*>(alloc(OpcUaType_DiagnosticInfo));
      d->SymbolicId = 1;
      d->AdditionalInfo = str("outer");
      d->InnerStatusCode = OpcUa_BadNotFound;
      auto* inner = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
      OpcUa_DiagnosticInfo_Initialize(inner);
      inner->Locale = 4;
      inner->AdditionalInfo = str("inner");
      d->InnerDiagnosticInfo = inner;
      break;
    }
    default: break;
  }
}

bool roundTrip(const OpcUa_Variant& in, std::string* why) {
  Bytes bytes = encodeVariant(in);
  UaStack::Decoder dec(bytes.data(), bytes.size());
  Var out;
  OpcUa_StatusCode s = dec.readVariant(&out.v);
  if (s != OpcUa_Good) {
    *why = std::string("decode failed: ") + OpcUa_StatusCode_Name(s);
    return false;
  }
  if (dec.remaining() != 0) {
    *why = "bytes left over";
    return false;
  }
  if (OpcUa_Variant_Compare(&in, &out.v) != 0) {
    *why = "value differs";
    return false;
  }
  Bytes again = encodeVariant(out.v);
  if (again != bytes) {
    *why = "re-encoding differs";
    return false;
  }
  return true;
}

TEST(CodecRoundTrip, EveryBuiltInTypeAsScalarArrayAndMatrix) {
  for (OpcUa_Byte type = OpcUaType_Boolean; type <= OpcUaType_DiagnosticInfo; ++type) {
    if (type == OpcUaType_Variant) continue;  // no scalar variant in a variant
    SCOPED_TRACE(OpcUa_BuiltInType_Name(type));
    Var scalar;
    makeScalar(type, &scalar.v);
    std::string why;
    EXPECT_TRUE(roundTrip(scalar.v, &why)) << why;

    // Array of 6 copies, then the same elements as a 2 x 3 matrix.
    auto bt = static_cast<OpcUa_BuiltInType>(type);
    std::size_t sz = OpcUa_BuiltIn_Size(bt);
    const void* one = (type == OpcUaType_Guid || type >= OpcUaType_NodeId) && type != OpcUaType_StatusCode
                          ? *reinterpret_cast<void* const*>(&scalar.v.Value)
                          : &scalar.v.Value;
    Var array;
    array.v.Datatype = type;
    array.v.ArrayType = OpcUa_VariantArrayType_Array;
    array.v.Value.Array.Length = 6;
    array.v.Value.Array.Value.Array = OpcUa_BuiltIn_AllocArray(bt, 6);
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(OpcUa_BuiltIn_CopyArray(bt, one, static_cast<OpcUa_Byte*>(array.v.Value.Array.Value.Array) + i * sz, 1),
                OpcUa_Good);
    EXPECT_TRUE(roundTrip(array.v, &why)) << why;

    Var matrix;
    ASSERT_EQ(OpcUa_Variant_CopyTo(&array.v, &matrix.v), OpcUa_Good);
    void* block = matrix.v.Value.Array.Value.Array;
    matrix.v.ArrayType = OpcUa_VariantArrayType_Matrix;
    matrix.v.Value.Matrix.NoOfDimensions = 2;
    matrix.v.Value.Matrix.Dimensions = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_Int32)));
    matrix.v.Value.Matrix.Dimensions[0] = 2;
    matrix.v.Value.Matrix.Dimensions[1] = 3;
    matrix.v.Value.Matrix.Value.Array = block;
    EXPECT_TRUE(roundTrip(matrix.v, &why)) << why;
  }
  // Variant arrays hold variants.
  Var arr;
  arr.v.Datatype = OpcUaType_Variant;
  arr.v.ArrayType = OpcUa_VariantArrayType_Array;
  arr.v.Value.Array.Length = 2;
  arr.v.Value.Array.Value.VariantArray = static_cast<OpcUa_Variant*>(OpcUa_BuiltIn_AllocArray(OpcUaType_Variant, 2));
  makeScalar(OpcUaType_String, &arr.v.Value.Array.Value.VariantArray[0]);
  makeScalar(OpcUaType_LocalizedText, &arr.v.Value.Array.Value.VariantArray[1]);
  std::string why;
  EXPECT_TRUE(roundTrip(arr.v, &why)) << why;
}

struct Golden {
  const char* name;
  std::function<void(OpcUa_Variant*)> make;
  Bytes bytes;
};

OpcUa_NodeId* newNodeId(OpcUa_Variant* v) {
  v->Datatype = OpcUaType_NodeId;
  auto* n = static_cast<OpcUa_NodeId*>(OpcUa_BuiltIn_AllocArray(OpcUaType_NodeId, 1));
  v->Value.NodeId = n;
  return n;
}

TEST(CodecGolden, BytesFollowTheEncodingRules) {
  const std::vector<Golden> cases = {
      {"Int32",
       [](OpcUa_Variant* v) {
         v->Datatype = OpcUaType_Int32;
         v->Value.Int32 = 0x01020304;
       },
       {0x06, 0x04, 0x03, 0x02, 0x01}},
      {"Boolean",
       [](OpcUa_Variant* v) {
         v->Datatype = OpcUaType_Boolean;
         v->Value.Boolean = 1;
       },
       {0x01, 0x01}},
      {"Double",
       [](OpcUa_Variant* v) {
         v->Datatype = OpcUaType_Double;
         v->Value.Double = 1.0;
       },
       {0x0B, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"null string", [](OpcUa_Variant* v) { v->Datatype = OpcUaType_String; }, {0x0C, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"string",
       [](OpcUa_Variant* v) {
         v->Datatype = OpcUaType_String;
         v->Value.String = str("Hot");
       },
       {0x0C, 3, 0, 0, 0, 'H', 'o', 't'}},
      {"NodeId two-byte", [](OpcUa_Variant* v) { newNodeId(v)->Identifier.Numeric = 85; }, {0x11, 0x00, 0x55}},
      {"NodeId four-byte",
       [](OpcUa_Variant* v) {
         auto* n = newNodeId(v);
         n->NamespaceIndex = 5;
         n->Identifier.Numeric = 1025;
       },
       {0x11, 0x01, 0x05, 0x01, 0x04}},
      {"NodeId numeric",
       [](OpcUa_Variant* v) {
         auto* n = newNodeId(v);
         n->NamespaceIndex = 300;
         n->Identifier.Numeric = 70000;
       },
       {0x11, 0x02, 0x2C, 0x01, 0x70, 0x11, 0x01, 0x00}},
      {"NodeId string",
       [](OpcUa_Variant* v) {
         auto* n = newNodeId(v);
         n->NamespaceIndex = 1;
         n->IdentifierType = OpcUa_IdentifierType_String;
         n->Identifier.String = str("Hot");
       },
       {0x11, 0x03, 0x01, 0x00, 0x03, 0, 0, 0, 'H', 'o', 't'}},
      {"NodeId guid",
       [](OpcUa_Variant* v) {
         auto* n = newNodeId(v);
         n->IdentifierType = OpcUa_IdentifierType_Guid;
         n->Identifier.Guid = static_cast<OpcUa_Guid*>(OpcUa_Memory_Alloc(sizeof(OpcUa_Guid)));
         *n->Identifier.Guid = OpcUa_Guid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
       },
       {0x11, 0x04, 0x00, 0x00, 0x91, 0x2B, 0x96, 0x72, 0x75, 0xFA,
        0xE6, 0x4A, 0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}},
      {"NodeId opaque",
       [](OpcUa_Variant* v) {
         auto* n = newNodeId(v);
         n->NamespaceIndex = 2;
         n->IdentifierType = OpcUa_IdentifierType_Opaque;
         const OpcUa_Byte b[] = {0xAB, 0xCD};
         OpcUa_ByteString_SetCopy(&n->Identifier.ByteString, b, 2);
       },
       {0x11, 0x05, 0x02, 0x00, 0x02, 0, 0, 0, 0xAB, 0xCD}},
      {"ExpandedNodeId with uri and server",
       [](OpcUa_Variant* v) {
         v->Datatype = OpcUaType_ExpandedNodeId;
         auto* n = static_cast<OpcUa_ExpandedNodeId*>(OpcUa_BuiltIn_AllocArray(OpcUaType_ExpandedNodeId, 1));
         n->NodeId.Identifier.Numeric = 7;
         n->NamespaceUri = str("u");
         n->ServerIndex = 1;
         v->Value.ExpandedNodeId = n;
       },
       {0x12, 0xC0, 0x07, 0x01, 0, 0, 0, 'u', 0x01, 0, 0, 0}},
      {"LocalizedText text only",
       [](OpcUa_Variant* v) {
         v->Datatype = OpcUaType_LocalizedText;
         auto* t = static_cast<OpcUa_LocalizedText*>(OpcUa_BuiltIn_AllocArray(OpcUaType_LocalizedText, 1));
         t->Text = str("A");
         v->Value.LocalizedText = t;
       },
       {0x15, 0x02, 0x01, 0, 0, 0, 'A'}},
      {"DataValue status and server picoseconds",
       [](OpcUa_Variant* v) {
         v->Datatype = OpcUaType_DataValue;
         auto* d = static_cast<OpcUa_DataValue*>(OpcUa_BuiltIn_AllocArray(OpcUaType_DataValue, 1));
         d->StatusCode = OpcUa_BadNotReadable;
         d->ServerTimestamp = OpcUa_DateTime_FromInt64(1);
         d->ServerPicoseconds = 2;
         v->Value.DataValue = d;
       },
       {0x17, 0x2A, 0x00, 0x00, 0x3A, 0x80, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0}},
      {"Int16 array",
       [](OpcUa_Variant* v) {
         v->Datatype = OpcUaType_Int16;
         v->ArrayType = OpcUa_VariantArrayType_Array;
         v->Value.Array.Length = 2;
         v->Value.Array.Value.Int16Array = static_cast<OpcUa_Int16*>(OpcUa_BuiltIn_AllocArray(OpcUaType_Int16, 2));
         v->Value.Array.Value.Int16Array[0] = 1;
         v->Value.Array.Value.Int16Array[1] = -1;
       },
       {0x84, 2, 0, 0, 0, 1, 0, 0xFF, 0xFF}},
      {"Byte matrix 1x2",
       [](OpcUa_Variant* v) {
         v->Datatype = OpcUaType_Byte;
         v->ArrayType = OpcUa_VariantArrayType_Matrix;
         v->Value.Matrix.NoOfDimensions = 2;
         v->Value.Matrix.Dimensions = static_cast<OpcUa_Int32*>(OpcUa_Memory_Alloc(8));
         v->Value.Matrix.Dimensions[0] = 1;
         v->Value.Matrix.Dimensions[1] = 2;
         v->Value.Matrix.Value.ByteArray = static_cast<OpcUa_Byte*>(OpcUa_BuiltIn_AllocArray(OpcUaType_Byte, 2));
         v->Value.Matrix.Value.ByteArray[0] = 7;
         v->Value.Matrix.Value.ByteArray[1] = 8;
       },
       {0xC3, 2, 0, 0, 0, 7, 8, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
      {"nested DiagnosticInfo",
       [](OpcUa_Variant* v) {
         v->Datatype = OpcUaType_DiagnosticInfo;
         auto* d = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_BuiltIn_AllocArray(OpcUaType_DiagnosticInfo, 1));
         d->SymbolicId = 2;
         d->InnerDiagnosticInfo = static_cast<OpcUa_DiagnosticInfo*>(OpcUa_Memory_Alloc(sizeof(OpcUa_DiagnosticInfo)));
         OpcUa_DiagnosticInfo_Initialize(d->InnerDiagnosticInfo);
         d->InnerDiagnosticInfo->InnerStatusCode = OpcUa_BadTimeout;
         v->Value.DiagnosticInfo = d;
       },
       {0x19, 0x41, 2, 0, 0, 0, 0x20, 0x00, 0x00, 0x0A, 0x80}},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    Var v;
    g.make(&v.v);
    EXPECT_EQ(encodeVariant(v.v), g.bytes);
    UaStack::Decoder dec(g.bytes.data(), g.bytes.size());
    Var back;
    EXPECT_EQ(dec.readVariant(&back.v), OpcUa_Good);
    EXPECT_EQ(OpcUa_Variant_Compare(&v.v, &back.v), 0);
  }
}

TEST(CodecStructures, RequestRoundTripAndKnownExtensionObjects) {
  OpcUa_ReadRequest req;
  OpcUa_ReadRequest_Initialize(&req);
  req.MaxAge = 100.0;
  req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
  req.RequestHeader.RequestHandle = 42;
  req.NoOfNodesToRead = 2;
  req.NodesToRead = static_cast<OpcUa_ReadValueId*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_ReadValueId)));
  for (int i = 0; i < 2; ++i) {
    OpcUa_ReadValueId_Initialize(&req.NodesToRead[i]);
    req.NodesToRead[i].NodeId.Identifier.Numeric = 2255 + i;
    req.NodesToRead[i].AttributeId = OpcUa_Attributes_Value;
  }
  OpcUa_String_AttachCopy(&req.NodesToRead[1].IndexRange, "1:2");

  Bytes bytes;
  UaStack::Encoder enc(bytes);
  ASSERT_EQ(enc.writeEncodeable(&OpcUa_ReadRequest_EncodeableType, &req), OpcUa_Good);
  OpcUa_ReadRequest back;
  OpcUa_ReadRequest_Initialize(&back);
  UaStack::Decoder dec(bytes.data(), bytes.size());
  ASSERT_EQ(dec.readEncodeable(&OpcUa_ReadRequest_EncodeableType, &back), OpcUa_Good);
  EXPECT_EQ(dec.remaining(), 0u);
  EXPECT_EQ(back.RequestHeader.RequestHandle, 42u);
  EXPECT_EQ(back.TimestampsToReturn, OpcUa_TimestampsToReturn_Both);
  ASSERT_EQ(back.NoOfNodesToRead, 2);
  EXPECT_EQ(back.NodesToRead[1].NodeId.Identifier.Numeric, 2256u);
  EXPECT_STREQ(OpcUa_String_GetRawString(&back.NodesToRead[1].IndexRange), "1:2");
  OpcUa_ReadRequest copy;
  OpcUa_ReadRequest_Initialize(&copy);
  ASSERT_EQ(OpcUa_EncodeableObject_CopyTo(&OpcUa_ReadRequest_EncodeableType, &back, &copy), OpcUa_Good);
  Bytes again;
  UaStack::Encoder enc2(again);
  enc2.writeEncodeable(&OpcUa_ReadRequest_EncodeableType, &copy);
  EXPECT_EQ(again, bytes);
  OpcUa_ReadRequest_Clear(&req);
  OpcUa_ReadRequest_Clear(&back);
  OpcUa_ReadRequest_Clear(&copy);

  // Type ids come from the standard's tables.
  EXPECT_EQ(OpcUa_ReadRequest_EncodeableType.BinaryEncodingTypeId, 631u);
  EXPECT_EQ(OpcUa_Range_EncodeableType.TypeId, 884u);
  EXPECT_EQ(OpcUaId_Server, 2253);
  EXPECT_EQ(OpcUa_EncodeableTypeTable_FindByEncodingId(nullptr, 886), &OpcUa_Range_EncodeableType);
}

TEST(CodecStructures, ExtensionObjectBodiesOfUnknownOrMismatchedTypesStayEncoded) {
  // ns=0;i=886 (Range, binary) with a 16-byte body decodes; with 3 bytes it
  // does not match and stays encoded; an unknown id stays encoded.
  auto make = [](OpcUa_UInt32 id, OpcUa_Int32 len) {
    Bytes b = {0x01,
               0x00,
               static_cast<OpcUa_Byte>(id & 0xFF),
               static_cast<OpcUa_Byte>(id >> 8),
               0x01,
               static_cast<OpcUa_Byte>(len),
               0,
               0,
               0};
    for (int i = 0; i < len; ++i) b.push_back(static_cast<OpcUa_Byte>(i == 15 ? 0x40 : 0));
    return b;
  };
  struct Case {
    OpcUa_UInt32 id;
    OpcUa_Int32 len;
    OpcUa_ExtensionObjectEncoding expected;
  } cases[] = {{886, 16, OpcUa_ExtensionObjectEncoding_EncodeableObject},
               {886, 3, OpcUa_ExtensionObjectEncoding_Binary},
               {60000, 4, OpcUa_ExtensionObjectEncoding_Binary}};
  for (const Case& c : cases) {
    Bytes b = make(c.id, c.len);
    OpcUa_ExtensionObject e;
    OpcUa_ExtensionObject_Initialize(&e);
    UaStack::Decoder dec(b.data(), b.size());
    ASSERT_EQ(dec.readExtensionObject(&e), OpcUa_Good) << c.id;
    EXPECT_EQ(e.Encoding, c.expected) << c.id;
    if (e.Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject) {
      EXPECT_EQ(static_cast<OpcUa_Range*>(e.Body.EncodeableObject.Object)->High, 2.0);
    }
    Bytes again;
    UaStack::Encoder enc(again);
    enc.writeExtensionObject(e);
    EXPECT_EQ(again, b) << "re-encoding must give the same bytes";
    OpcUa_ExtensionObject_Clear(&e);
  }
}

// Every proper prefix of a valid encoding must be refused, without reading
// past the given bytes (the sanitizer build checks the latter).
TEST(CodecHostileInput, TruncatedInputIsRefused) {
  for (OpcUa_Byte type = OpcUaType_Boolean; type <= OpcUaType_DiagnosticInfo; ++type) {
    if (type == OpcUaType_Variant) continue;
    Var v;
    makeScalar(type, &v.v);
    Bytes bytes = encodeVariant(v.v);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      std::vector<OpcUa_Byte> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      UaStack::Decoder dec(prefix.data(), prefix.size());
      Var out;
      EXPECT_EQ(dec.readVariant(&out.v), OpcUa_BadDecodingError) << OpcUa_BuiltInType_Name(type) << " cut " << cut;
    }
  }
}

TEST(CodecHostileInput, OversizedLengthsCountsAndNestingAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    OpcUa_StatusCode expected;
  };
  std::vector<Case> cases = {
      // 60000 Int32 announced with 4 bytes of input: refused before allocation.
      {"array count beyond the input", {0x86, 0x60, 0xEA, 0x00, 0x00, 1, 2, 3, 4}, OpcUa_BadDecodingError},
      {"array count beyond every limit", {0x86, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}, OpcUa_BadEncodingLimitsExceeded},
      {"array count above limit", {0x81, 0x01, 0x00, 0x00, 0x01}, OpcUa_BadEncodingLimitsExceeded},
      {"string longer than input", {0x0C, 0x10, 0x00, 0x00, 0x00, 'a'}, OpcUa_BadDecodingError},
      {"string above limit", {0x0C, 0x00, 0x00, 0x00, 0x70}, OpcUa_BadEncodingLimitsExceeded},
      {"unknown built-in type", {0x3F}, OpcUa_BadDecodingError},
      {"scalar variant in variant", {0x18, 0x06, 1, 0, 0, 0}, OpcUa_BadDecodingError},
      {"matrix dimensions do not match",
       {0xC3, 2, 0, 0, 0, 7, 8, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0},
       OpcUa_BadDecodingError},
      // Three dimensions of 2^31-1: their product must not overflow.
      {"matrix dimensions beyond every count",
       {0xC3, 0, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F},
       OpcUa_BadDecodingError},
      {"empty matrix with a zero dimension after large ones",
       {0xC3, 0, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0},
       OpcUa_Good},
      {"node id with bad encoding byte", {0x11, 0x07}, OpcUa_BadDecodingError},
  };
  // DataValue in DataValue ... deeper than the limit.
  Bytes deep;
  for (int i = 0; i < 200; ++i) {
    deep.push_back(0x17);  // variant of DataValue
    deep.push_back(0x01);  // DataValue with a value
  }
  deep.push_back(0x00);
  cases.push_back({"nesting deeper than the limit", deep, OpcUa_BadEncodingLimitsExceeded});
  Bytes diag = {0x19};
  for (int i = 0; i < 200; ++i) diag.push_back(0x40);
  diag.push_back(0x00);
  cases.push_back({"diagnostic chain deeper than the limit", diag, OpcUa_BadEncodingLimitsExceeded});

  UaStack::EncodingLimits limits;
  limits.maxArrayLength = 65535;
  limits.maxStringLength = 65535;
  for (const Case& c : cases) {
    UaStack::Decoder dec(c.bytes.data(), c.bytes.size(), limits);
    Var out;
    EXPECT_EQ(dec.readVariant(&out.v), c.expected) << c.name;
  }

  // The encoder refuses to grow past its message limit.
  UaStack::EncodingLimits small;
  small.maxMessageSize = 8;
  Bytes out;
  UaStack::Encoder enc(out, small);
  OpcUa_String s = str("more than eight bytes");
  EXPECT_EQ(enc.writeString(s), OpcUa_BadEncodingLimitsExceeded);
  EXPECT_LE(out.size(), 8u);
  OpcUa_String_Clear(&s);
}

TEST(StatusCodes, NamesComeFromTheTable) {
  EXPECT_STREQ(OpcUa_StatusCode_Name(OpcUa_BadTypeMismatch), "BadTypeMismatch");
  EXPECT_STREQ(OpcUa_StatusCode_Name(0x80740000u | 0x0400u), "BadTypeMismatch");  // info bits ignored
  EXPECT_STREQ(OpcUa_StatusCode_Name(OpcUa_GoodClamped), "GoodClamped");
  EXPECT_EQ(OpcUa_StatusCode_Name(0x8FFF0000u), nullptr);
  OpcUa_StatusCode c = 0;
  EXPECT_TRUE(OpcUa_StatusCode_FromName("BadDeviceFailure", &c));
  EXPECT_EQ(c, 0x808B0000u);
  EXPECT_TRUE(OpcUa_IsUncertain(OpcUa_UncertainLastUsableValue));
  EXPECT_TRUE(OpcUa_IsBad(OpcUa_BadDeviceFailure));
  EXPECT_TRUE(OpcUa_IsGood(OpcUa_GoodClamped));
}

}  // namespace

// Requests written byte by byte as the encoding rules lay them out, for the
// bound on what one input may make the decoder allocate.
struct WireBytes {
  Bytes b;
  WireBytes& u8(OpcUa_Byte v) {
    b.push_back(v);
    return *this;
  }
  WireBytes& i32(OpcUa_Int32 v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<OpcUa_Byte>(static_cast<OpcUa_UInt32>(v) >> (8 * i)));
    return *this;
  }
  WireBytes& repeat(std::size_t n, std::initializer_list<OpcUa_Byte> element) {
    for (std::size_t i = 0; i < n; ++i) b.insert(b.end(), element);
    return *this;
  }
  // Type id of the body, then a request header: null token, time, handle,
  // diagnostics, no audit id, time-out hint, no additional header.
  WireBytes& requestStart(OpcUa_UInt32 encodingId) {
    u8(0x01).u8(0).u8(static_cast<OpcUa_Byte>(encodingId)).u8(static_cast<OpcUa_Byte>(encodingId >> 8));
    u8(0).u8(0).repeat(8, {0}).i32(1).i32(0).i32(-1).i32(10000);
    return u8(0).u8(0).u8(0);
  }
  // A Write request with one value: node i=1, Value attribute, no range,
  // a data value whose variant is an array of n elements of the given type.
  static Bytes writeOfArray(OpcUa_Byte type, std::size_t n, std::initializer_list<OpcUa_Byte> element) {
    WireBytes w;
    w.requestStart(OpcUa_WriteRequest_EncodeableType.BinaryEncodingTypeId).i32(1);
    w.u8(0).u8(1).i32(OpcUa_Attributes_Value).i32(-1);
    w.u8(0x01).u8(static_cast<OpcUa_Byte>(0x80 | type)).i32(static_cast<OpcUa_Int32>(n));
    return w.repeat(n, element).b;
  }
};

OpcUa_StatusCode decodeRequest(const Bytes& bytes) {
  UaStack::Decoder dec(bytes.data(), bytes.size());
  OpcUa_NodeId typeId;
  OpcUa_NodeId_Initialize(&typeId);
  dec.readNodeId(&typeId);
  const OpcUa_EncodeableType* type = OpcUa_EncodeableTypeTable_FindByEncodingId(nullptr, typeId.Identifier.Numeric);
  if (!type) return OpcUa_BadDecodingError;
  void* object = OpcUa_EncodeableObject_Create(type);
  bool pooled = false;
  OpcUa_StatusCode s = type == &OpcUa_ReadRequest_EncodeableType ? dec.readReadRequest(object, &pooled)
                                                                 : dec.readEncodeable(type, object);
  if (OpcUa_IsGood(s) && dec.remaining() != 0) s = OpcUa_BadDecodingError;
  if (pooled) {
    UaStack::ClearPooledReadRequest(object);
    OpcUa_Memory_Free(object);
  } else {
    OpcUa_EncodeableObject_Delete(type, object);
  }
  return s;
}

TEST(CodecHostileInput, WhatAnInputMayMakeTheDecoderAllocateIsBoundedByItsSize) {
  const OpcUa_UInt32 readId = OpcUa_ReadRequest_EncodeableType.BinaryEncodingTypeId;
  const OpcUa_UInt32 writeId = OpcUa_WriteRequest_EncodeableType.BinaryEncodingTypeId;
  // 10,000 items of a Read (node i=85 Value, no range, no encoding) and of a
  // Write (a Boolean each): what clients send every day.
  WireBytes read;
  read.requestStart(readId).repeat(8, {0}).i32(0).i32(10000).repeat(
      10000, {0x00, 85, 13, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  WireBytes write;
  write.requestStart(writeId).i32(10000).repeat(10000,
                                                {0x00, 85, 13, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x01});
  // A value that names a structure whose body holds 200,000 empty data values.
  WireBytes nested;
  nested.requestStart(writeId).i32(1).u8(0).u8(1).i32(OpcUa_Attributes_Value).i32(-1);
  const OpcUa_UInt32 wvId = OpcUa_WriteValue_EncodeableType.BinaryEncodingTypeId;
  nested.u8(0x01).u8(OpcUaType_ExtensionObject);
  nested.u8(0x01).u8(0).u8(static_cast<OpcUa_Byte>(wvId)).u8(static_cast<OpcUa_Byte>(wvId >> 8)).u8(0x01);
  nested.i32(2 + 4 + 4 + 1 + 1 + 4 + 200000);
  nested.u8(0).u8(1).i32(OpcUa_Attributes_Value).i32(-1).u8(0x01).u8(0x80 | OpcUaType_DataValue).i32(200000);
  nested.repeat(200000, {0x00});

  struct Case {
    const char* what;
    Bytes bytes;
    OpcUa_StatusCode expected;
  } cases[] = {
      {"a Read of 10,000 items", read.b, OpcUa_Good},
      {"a Write of 10,000 Booleans", write.b, OpcUa_Good},
      {"a million Doubles", WireBytes::writeOfArray(OpcUaType_Double, 1000000, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
       OpcUa_Good},
      {"200,000 short strings", WireBytes::writeOfArray(OpcUaType_String, 200000, {3, 0, 0, 0, 'a', 'b', 'c'}),
       OpcUa_Good},
      {"50,000 node ids", WireBytes::writeOfArray(OpcUaType_NodeId, 50000, {0x00, 85}), OpcUa_Good},
      // One byte on the wire, a whole structure in memory.
      {"a million empty data values", WireBytes::writeOfArray(OpcUaType_DataValue, 1000000, {0x00}),
       OpcUa_BadEncodingLimitsExceeded},
      {"a million empty variants", WireBytes::writeOfArray(OpcUaType_Variant, 1000000, {0x00}),
       OpcUa_BadEncodingLimitsExceeded},
      {"a million empty texts", WireBytes::writeOfArray(OpcUaType_LocalizedText, 1000000, {0x00}),
       OpcUa_BadEncodingLimitsExceeded},
      {"a million empty diagnostics", WireBytes::writeOfArray(OpcUaType_DiagnosticInfo, 1000000, {0x00}),
       OpcUa_BadEncodingLimitsExceeded},
      {"400,000 empty extension objects",
       WireBytes::writeOfArray(OpcUaType_ExtensionObject, 400000, {0x00, 0x00, 0x00}), OpcUa_BadEncodingLimitsExceeded},
      {"empty data values inside a structure's body", nested.b, OpcUa_BadEncodingLimitsExceeded},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeRequest(c.bytes), c.expected) << c.what;
}

// The built-in types of OPC UA as C-layout structs, with the functions that
// initialise, clear, copy and compare them. Ownership: a struct owns every
// buffer it points to; buffers come from OpcUa_Memory_Alloc and are released by
// the type's _Clear. Arrays are a count plus a pointer to a block of values.
#pragma once

#include "opcua/stack/opcua_platformdefs.h"
#include "opcua/stack/opcua_statuscodes.h"

typedef enum _OpcUa_BuiltInType {
  OpcUaType_Null = 0,
  OpcUaType_Boolean = 1,
  OpcUaType_SByte = 2,
  OpcUaType_Byte = 3,
  OpcUaType_Int16 = 4,
  OpcUaType_UInt16 = 5,
  OpcUaType_Int32 = 6,
  OpcUaType_UInt32 = 7,
  OpcUaType_Int64 = 8,
  OpcUaType_UInt64 = 9,
  OpcUaType_Float = 10,
  OpcUaType_Double = 11,
  OpcUaType_String = 12,
  OpcUaType_DateTime = 13,
  OpcUaType_Guid = 14,
  OpcUaType_ByteString = 15,
  OpcUaType_XmlElement = 16,
  OpcUaType_NodeId = 17,
  OpcUaType_ExpandedNodeId = 18,
  OpcUaType_StatusCode = 19,
  OpcUaType_QualifiedName = 20,
  OpcUaType_LocalizedText = 21,
  OpcUaType_ExtensionObject = 22,
  OpcUaType_DataValue = 23,
  OpcUaType_Variant = 24,
  OpcUaType_DiagnosticInfo = 25
} OpcUa_BuiltInType;

// ---------------------------------------------------------------- memory
OpcUa_Void* OpcUa_Memory_Alloc(OpcUa_UInt32 size);
OpcUa_Void* OpcUa_Memory_ReAlloc(OpcUa_Void* p, OpcUa_UInt32 size);
OpcUa_Void OpcUa_Memory_Free(OpcUa_Void* p);

// ---------------------------------------------------------------- String
// UTF-8 text. Data is null for the null string; otherwise it holds Length
// bytes followed by a terminating zero (not counted in Length).
typedef struct _OpcUa_String {
  OpcUa_Int32 Length;
  OpcUa_CharA* Data;
} OpcUa_String;

OpcUa_Void OpcUa_String_Initialize(OpcUa_String* s);
OpcUa_Void OpcUa_String_Clear(OpcUa_String* s);
// Replaces the content with a copy of a zero-terminated text (null gives the null string).
OpcUa_StatusCode OpcUa_String_AttachCopy(OpcUa_String* s, const OpcUa_CharA* text);
// Replaces the content with a copy of len bytes (len < 0 or data null: null string).
OpcUa_StatusCode OpcUa_String_SetCopy(OpcUa_String* s, const OpcUa_CharA* data, OpcUa_Int32 len);
OpcUa_StatusCode OpcUa_String_CopyTo(const OpcUa_String* src, OpcUa_String* dst);
OpcUa_UInt32 OpcUa_String_StrLen(const OpcUa_String* s);
// The text; "" for the null string (never null).
const OpcUa_CharA* OpcUa_String_GetRawString(const OpcUa_String* s);
OpcUa_Boolean OpcUa_String_IsNull(const OpcUa_String* s);
OpcUa_Boolean OpcUa_String_IsEmpty(const OpcUa_String* s);
// Byte-wise order; the null string sorts first, then the empty string.
OpcUa_Int OpcUa_String_Compare(const OpcUa_String* a, const OpcUa_String* b);

// ---------------------------------------------------------------- ByteString
// Data is null for the null byte string (Length is then -1 or 0).
typedef struct _OpcUa_ByteString {
  OpcUa_Int32 Length;
  OpcUa_Byte* Data;
} OpcUa_ByteString;
typedef OpcUa_ByteString OpcUa_XmlElement;

OpcUa_Void OpcUa_ByteString_Initialize(OpcUa_ByteString* b);
OpcUa_Void OpcUa_ByteString_Clear(OpcUa_ByteString* b);
OpcUa_StatusCode OpcUa_ByteString_SetCopy(OpcUa_ByteString* b, const OpcUa_Byte* data, OpcUa_Int32 len);
OpcUa_StatusCode OpcUa_ByteString_CopyTo(const OpcUa_ByteString* src, OpcUa_ByteString* dst);
OpcUa_Boolean OpcUa_ByteString_IsNull(const OpcUa_ByteString* b);
OpcUa_Int OpcUa_ByteString_Compare(const OpcUa_ByteString* a, const OpcUa_ByteString* b);
#define OpcUa_XmlElement_Initialize OpcUa_ByteString_Initialize
#define OpcUa_XmlElement_Clear OpcUa_ByteString_Clear
#define OpcUa_XmlElement_CopyTo OpcUa_ByteString_CopyTo

// ---------------------------------------------------------------- DateTime
// 100-ns intervals since 1601-01-01 00:00:00 UTC, as two 32-bit halves.
typedef struct _OpcUa_DateTime {
  OpcUa_UInt32 dwLowDateTime;
  OpcUa_UInt32 dwHighDateTime;
} OpcUa_DateTime;

OpcUa_Void OpcUa_DateTime_Initialize(OpcUa_DateTime* d);
#define OpcUa_DateTime_Clear OpcUa_DateTime_Initialize
OpcUa_DateTime OpcUa_DateTime_UtcNow();
OpcUa_Int64 OpcUa_DateTime_ToInt64(const OpcUa_DateTime* d);
OpcUa_DateTime OpcUa_DateTime_FromInt64(OpcUa_Int64 ticks);
OpcUa_Boolean OpcUa_DateTime_IsNull(const OpcUa_DateTime* d);
OpcUa_Int OpcUa_DateTime_Compare(const OpcUa_DateTime* a, const OpcUa_DateTime* b);

// ---------------------------------------------------------------- Guid
typedef struct _OpcUa_Guid {
  OpcUa_UInt32 Data1;
  OpcUa_UInt16 Data2;
  OpcUa_UInt16 Data3;
  OpcUa_Byte Data4[8];
} OpcUa_Guid;

OpcUa_Void OpcUa_Guid_Initialize(OpcUa_Guid* g);
#define OpcUa_Guid_Clear OpcUa_Guid_Initialize
OpcUa_Boolean OpcUa_Guid_IsNull(const OpcUa_Guid* g);
OpcUa_Int OpcUa_Guid_Compare(const OpcUa_Guid* a, const OpcUa_Guid* b);
OpcUa_StatusCode OpcUa_Guid_CopyTo(const OpcUa_Guid* src, OpcUa_Guid* dst);

// ---------------------------------------------------------------- NodeId
enum {
  OpcUa_IdentifierType_Numeric = 0,
  OpcUa_IdentifierType_String = 1,
  OpcUa_IdentifierType_Guid = 2,
  OpcUa_IdentifierType_Opaque = 3
};

typedef struct _OpcUa_NodeId {
  OpcUa_UInt16 IdentifierType;
  OpcUa_UInt16 NamespaceIndex;
  union {
    OpcUa_UInt32 Numeric;
    OpcUa_String String;
    OpcUa_Guid* Guid;
    OpcUa_ByteString ByteString;
  } Identifier;
} OpcUa_NodeId;

OpcUa_Void OpcUa_NodeId_Initialize(OpcUa_NodeId* n);
OpcUa_Void OpcUa_NodeId_Clear(OpcUa_NodeId* n);
OpcUa_StatusCode OpcUa_NodeId_CopyTo(const OpcUa_NodeId* src, OpcUa_NodeId* dst);
// Null: namespace 0 and a null identifier of its kind (numeric 0, null/empty
// string, null guid, null/empty opaque).
OpcUa_Boolean OpcUa_NodeId_IsNull(const OpcUa_NodeId* n);
// Total order: namespace, identifier kind, identifier.
OpcUa_Int OpcUa_NodeId_Compare(const OpcUa_NodeId* a, const OpcUa_NodeId* b);
OpcUa_UInt32 OpcUa_NodeId_Hash(const OpcUa_NodeId* n);

// ---------------------------------------------------------------- ExpandedNodeId
typedef struct _OpcUa_ExpandedNodeId {
  OpcUa_NodeId NodeId;
  OpcUa_String NamespaceUri;
  OpcUa_UInt32 ServerIndex;
} OpcUa_ExpandedNodeId;

OpcUa_Void OpcUa_ExpandedNodeId_Initialize(OpcUa_ExpandedNodeId* n);
OpcUa_Void OpcUa_ExpandedNodeId_Clear(OpcUa_ExpandedNodeId* n);
OpcUa_StatusCode OpcUa_ExpandedNodeId_CopyTo(const OpcUa_ExpandedNodeId* src, OpcUa_ExpandedNodeId* dst);
OpcUa_Boolean OpcUa_ExpandedNodeId_IsNull(const OpcUa_ExpandedNodeId* n);
OpcUa_Int OpcUa_ExpandedNodeId_Compare(const OpcUa_ExpandedNodeId* a, const OpcUa_ExpandedNodeId* b);

// ---------------------------------------------------------------- QualifiedName
typedef struct _OpcUa_QualifiedName {
  OpcUa_UInt16 NamespaceIndex;
  OpcUa_UInt16 Reserved;
  OpcUa_String Name;
} OpcUa_QualifiedName;

OpcUa_Void OpcUa_QualifiedName_Initialize(OpcUa_QualifiedName* q);
OpcUa_Void OpcUa_QualifiedName_Clear(OpcUa_QualifiedName* q);
OpcUa_StatusCode OpcUa_QualifiedName_CopyTo(const OpcUa_QualifiedName* src, OpcUa_QualifiedName* dst);
OpcUa_Int OpcUa_QualifiedName_Compare(const OpcUa_QualifiedName* a, const OpcUa_QualifiedName* b);

// ---------------------------------------------------------------- LocalizedText
typedef struct _OpcUa_LocalizedText {
  OpcUa_String Locale;
  OpcUa_String Text;
} OpcUa_LocalizedText;

OpcUa_Void OpcUa_LocalizedText_Initialize(OpcUa_LocalizedText* t);
OpcUa_Void OpcUa_LocalizedText_Clear(OpcUa_LocalizedText* t);
OpcUa_StatusCode OpcUa_LocalizedText_CopyTo(const OpcUa_LocalizedText* src, OpcUa_LocalizedText* dst);
OpcUa_Int OpcUa_LocalizedText_Compare(const OpcUa_LocalizedText* a, const OpcUa_LocalizedText* b);

// ---------------------------------------------------------------- ExtensionObject
struct _OpcUa_EncodeableType;
typedef struct _OpcUa_EncodeableType OpcUa_EncodeableType;

typedef enum _OpcUa_ExtensionObjectEncoding {
  OpcUa_ExtensionObjectEncoding_None = 0,
  OpcUa_ExtensionObjectEncoding_Binary = 1,
  OpcUa_ExtensionObjectEncoding_Xml = 2,
  OpcUa_ExtensionObjectEncoding_EncodeableObject = 3
} OpcUa_ExtensionObjectEncoding;

// TypeId is the encoding id of an encoded body (Binary, Xml) and the binary
// encoding id of the type for a decoded body (EncodeableObject).
typedef struct _OpcUa_ExtensionObject {
  OpcUa_ExpandedNodeId TypeId;
  OpcUa_ExtensionObjectEncoding Encoding;
  union {
    OpcUa_ByteString Binary;
    OpcUa_XmlElement Xml;
    struct {
      const OpcUa_EncodeableType* Type;
      OpcUa_Void* Object;
    } EncodeableObject;
  } Body;
  OpcUa_Int32 BodySize;
} OpcUa_ExtensionObject;

OpcUa_Void OpcUa_ExtensionObject_Initialize(OpcUa_ExtensionObject* e);
OpcUa_Void OpcUa_ExtensionObject_Clear(OpcUa_ExtensionObject* e);
OpcUa_StatusCode OpcUa_ExtensionObject_CopyTo(const OpcUa_ExtensionObject* src, OpcUa_ExtensionObject* dst);
// Creates a decoded body of the given type (initialised) owned by e; *object receives it.
OpcUa_StatusCode OpcUa_ExtensionObject_CreateFromType(OpcUa_ExtensionObject* e, const OpcUa_EncodeableType* type,
                                                      OpcUa_Void** object);
// Equal type id and equal body bytes (decoded bodies are compared encoded).
OpcUa_Int OpcUa_ExtensionObject_Compare(const OpcUa_ExtensionObject* a, const OpcUa_ExtensionObject* b);

// ---------------------------------------------------------------- DiagnosticInfo
// The four index fields are -1 when absent.
typedef struct _OpcUa_DiagnosticInfo {
  OpcUa_Int32 SymbolicId;
  OpcUa_Int32 NamespaceUri;
  OpcUa_Int32 Locale;
  OpcUa_Int32 LocalizedText;
  OpcUa_String AdditionalInfo;
  OpcUa_StatusCode InnerStatusCode;
  struct _OpcUa_DiagnosticInfo* InnerDiagnosticInfo;
} OpcUa_DiagnosticInfo;

OpcUa_Void OpcUa_DiagnosticInfo_Initialize(OpcUa_DiagnosticInfo* d);
OpcUa_Void OpcUa_DiagnosticInfo_Clear(OpcUa_DiagnosticInfo* d);
OpcUa_StatusCode OpcUa_DiagnosticInfo_CopyTo(const OpcUa_DiagnosticInfo* src, OpcUa_DiagnosticInfo* dst);
OpcUa_Boolean OpcUa_DiagnosticInfo_IsEmpty(const OpcUa_DiagnosticInfo* d);

// ---------------------------------------------------------------- Variant
struct _OpcUa_Variant;
struct _OpcUa_DataValue;

enum {
  OpcUa_VariantArrayType_Scalar = 0x00,
  OpcUa_VariantArrayType_Array = 0x01,
  OpcUa_VariantArrayType_Matrix = 0x02
};

// Element blocks of an array or matrix: values of the element type.
typedef union _OpcUa_VariantArrayUnion {
  OpcUa_Void* Array;
  OpcUa_Boolean* BooleanArray;
  OpcUa_SByte* SByteArray;
  OpcUa_Byte* ByteArray;
  OpcUa_Int16* Int16Array;
  OpcUa_UInt16* UInt16Array;
  OpcUa_Int32* Int32Array;
  OpcUa_UInt32* UInt32Array;
  OpcUa_Int64* Int64Array;
  OpcUa_UInt64* UInt64Array;
  OpcUa_Float* FloatArray;
  OpcUa_Double* DoubleArray;
  OpcUa_String* StringArray;
  OpcUa_DateTime* DateTimeArray;
  OpcUa_Guid* GuidArray;
  OpcUa_ByteString* ByteStringArray;
  OpcUa_XmlElement* XmlElementArray;
  OpcUa_NodeId* NodeIdArray;
  OpcUa_ExpandedNodeId* ExpandedNodeIdArray;
  OpcUa_StatusCode* StatusCodeArray;
  OpcUa_QualifiedName* QualifiedNameArray;
  OpcUa_LocalizedText* LocalizedTextArray;
  OpcUa_ExtensionObject* ExtensionObjectArray;
  struct _OpcUa_DataValue* DataValueArray;
  struct _OpcUa_Variant* VariantArray;
  OpcUa_DiagnosticInfo* DiagnosticInfoArray;
} OpcUa_VariantArrayUnion;

typedef struct _OpcUa_VariantArrayValue {
  OpcUa_Int32 Length;
  OpcUa_VariantArrayUnion Value;
} OpcUa_VariantArrayValue;

// Elements in row-major order (the last dimension varies fastest); the element
// count is the product of the dimensions.
typedef struct _OpcUa_VariantMatrixValue {
  OpcUa_Int32 NoOfDimensions;
  OpcUa_Int32* Dimensions;
  OpcUa_VariantArrayUnion Value;
} OpcUa_VariantMatrixValue;

// Scalars of types larger than 8 bytes are held by pointer.
typedef union _OpcUa_VariantUnion {
  OpcUa_Boolean Boolean;
  OpcUa_SByte SByte;
  OpcUa_Byte Byte;
  OpcUa_Int16 Int16;
  OpcUa_UInt16 UInt16;
  OpcUa_Int32 Int32;
  OpcUa_UInt32 UInt32;
  OpcUa_Int64 Int64;
  OpcUa_UInt64 UInt64;
  OpcUa_Float Float;
  OpcUa_Double Double;
  OpcUa_String String;
  OpcUa_DateTime DateTime;
  OpcUa_Guid* Guid;
  OpcUa_ByteString ByteString;
  OpcUa_XmlElement XmlElement;
  OpcUa_NodeId* NodeId;
  OpcUa_ExpandedNodeId* ExpandedNodeId;
  OpcUa_StatusCode StatusCode;
  OpcUa_QualifiedName* QualifiedName;
  OpcUa_LocalizedText* LocalizedText;
  OpcUa_ExtensionObject* ExtensionObject;
  struct _OpcUa_DataValue* DataValue;
  OpcUa_DiagnosticInfo* DiagnosticInfo;
  OpcUa_VariantArrayValue Array;
  OpcUa_VariantMatrixValue Matrix;
} OpcUa_VariantUnion;

typedef struct _OpcUa_Variant {
  OpcUa_Byte Datatype;   // OpcUa_BuiltInType
  OpcUa_Byte ArrayType;  // OpcUa_VariantArrayType_*
  OpcUa_UInt16 Reserved;
  OpcUa_VariantUnion Value;
} OpcUa_Variant;

OpcUa_Void OpcUa_Variant_Initialize(OpcUa_Variant* v);
OpcUa_Void OpcUa_Variant_Clear(OpcUa_Variant* v);
OpcUa_StatusCode OpcUa_Variant_CopyTo(const OpcUa_Variant* src, OpcUa_Variant* dst);
// Number of elements of an array or matrix value; 1 for a scalar, 0 for null.
OpcUa_Int32 OpcUa_Variant_ElementCount(const OpcUa_Variant* v);
// Same type, shape and values.
OpcUa_Int OpcUa_Variant_Compare(const OpcUa_Variant* a, const OpcUa_Variant* b);

// ---------------------------------------------------------------- DataValue
typedef struct _OpcUa_DataValue {
  OpcUa_Variant Value;
  OpcUa_StatusCode StatusCode;
  OpcUa_DateTime SourceTimestamp;
  OpcUa_DateTime ServerTimestamp;
  OpcUa_UInt16 SourcePicoseconds;
  OpcUa_UInt16 ServerPicoseconds;
} OpcUa_DataValue;

OpcUa_Void OpcUa_DataValue_Initialize(OpcUa_DataValue* d);
OpcUa_Void OpcUa_DataValue_Clear(OpcUa_DataValue* d);
OpcUa_StatusCode OpcUa_DataValue_CopyTo(const OpcUa_DataValue* src, OpcUa_DataValue* dst);

// ---------------------------------------------------------------- any built-in
// Size in memory of one value of a built-in type as an array element
// (Null and unknown types: 0).
OpcUa_UInt32 OpcUa_BuiltIn_Size(OpcUa_BuiltInType type);
// Initialises count values in place.
OpcUa_Void OpcUa_BuiltIn_InitializeArray(OpcUa_BuiltInType type, OpcUa_Void* values, OpcUa_Int32 count);
// Clears count values in place (the block itself is not freed).
OpcUa_Void OpcUa_BuiltIn_ClearArray(OpcUa_BuiltInType type, OpcUa_Void* values, OpcUa_Int32 count);
// Allocates a block of count initialised values (null for count 0).
OpcUa_Void* OpcUa_BuiltIn_AllocArray(OpcUa_BuiltInType type, OpcUa_Int32 count);
// Clears and frees a block made by OpcUa_BuiltIn_AllocArray.
OpcUa_Void OpcUa_BuiltIn_FreeArray(OpcUa_BuiltInType type, OpcUa_Void* values, OpcUa_Int32 count);
// Deep copy of count values into an initialised destination block.
OpcUa_StatusCode OpcUa_BuiltIn_CopyArray(OpcUa_BuiltInType type, const OpcUa_Void* src, OpcUa_Void* dst,
                                         OpcUa_Int32 count);
OpcUa_Int OpcUa_BuiltIn_Compare(OpcUa_BuiltInType type, const OpcUa_Void* a, const OpcUa_Void* b);
// Name of a built-in type ("Int32"); "Unknown" out of range.
const char* OpcUa_BuiltInType_Name(OpcUa_Byte type);

// Allocation helpers for ownership transfer between layers.
#define OpcUa_Alloc(x) OpcUa_Memory_Alloc(x)
#define OpcUa_Free(x) OpcUa_Memory_Free(x)

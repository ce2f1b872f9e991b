// Structured types described by field tables. One generic walker initialises,
// clears, copies, encodes and decodes every structure from its table, so the
// generated standard types are plain structs plus a table each.
#pragma once

#include "opcua/stack/opcua_builtintypes.h"

// Field kinds beyond the built-in type ids (1..25).
enum {
  OpcUa_FieldKind_Structure = 0x80,  // a nested structure of FieldType
  OpcUa_FieldKind_Enum32 = 0x81      // an enumeration stored and encoded as Int32
};

typedef struct _OpcUa_FieldDescriptor {
  const char* Name;
  OpcUa_Byte Kind;     // built-in type id or OpcUa_FieldKind_*
  OpcUa_Byte IsArray;  // 1: NoOf<Name> count at CountOffset, pointer at Offset
  OpcUa_UInt16 Reserved;
  OpcUa_UInt32 Offset;
  OpcUa_UInt32 CountOffset;
  const struct _OpcUa_EncodeableType* FieldType;  // for OpcUa_FieldKind_Structure
} OpcUa_FieldDescriptor;

struct _OpcUa_EncodeableType {
  const char* TypeName;
  OpcUa_UInt32 TypeId;                // numeric id of the DataType node
  OpcUa_UInt32 BinaryEncodingTypeId;  // numeric id of its "Default Binary" node
  OpcUa_UInt32 XmlEncodingTypeId;
  const char* NamespaceUri;  // null: the OPC UA namespace (index 0)
  OpcUa_UInt32 AllocationSize;
  const OpcUa_FieldDescriptor* Fields;
  OpcUa_UInt32 NoOfFields;
};

OpcUa_Void OpcUa_EncodeableObject_Initialize(const OpcUa_EncodeableType* type, OpcUa_Void* object);
OpcUa_Void OpcUa_EncodeableObject_Clear(const OpcUa_EncodeableType* type, OpcUa_Void* object);
OpcUa_StatusCode OpcUa_EncodeableObject_CopyTo(const OpcUa_EncodeableType* type, const OpcUa_Void* src,
                                               OpcUa_Void* dst);
// Allocates and initialises one object; null on allocation failure.
OpcUa_Void* OpcUa_EncodeableObject_Create(const OpcUa_EncodeableType* type);
// Clears and frees an object made by _Create.
OpcUa_Void OpcUa_EncodeableObject_Delete(const OpcUa_EncodeableType* type, OpcUa_Void* object);

// Registry of the encodeable types known to the process, by encoding id.
// The standard types are always known; other layers add their own.
const OpcUa_EncodeableType* OpcUa_EncodeableTypeTable_FindByEncodingId(const char* namespaceUri,
                                                                       OpcUa_UInt32 encodingId);
const OpcUa_EncodeableType* OpcUa_EncodeableTypeTable_FindByXmlEncodingId(const char* namespaceUri,
                                                                          OpcUa_UInt32 encodingId);
const OpcUa_EncodeableType* OpcUa_EncodeableTypeTable_FindByTypeId(const char* namespaceUri, OpcUa_UInt32 typeId);
OpcUa_Void OpcUa_EncodeableTypeTable_Register(const OpcUa_EncodeableType* type);
OpcUa_Void OpcUa_EncodeableTypeTable_Unregister(const OpcUa_EncodeableType* type);

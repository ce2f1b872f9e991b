// OPC UA types from the type descriptions of JQM symbols: function blocks and
// plain structures become object types with member declarations,
// enumerations and option sets data types, structures marked as unions a
// union over two structured data types; and structured data types with their
// PLC layout from a JQM data type description.
#pragma once

#include "opcua/base/uastatus.h"
#include "server/descriptions/jqm_interfaces.h"
#include "server/plc/plc_type_manager.h"
#include "server/plc/struct_dictionary.h"

class ServerManager;

// The dynamic type of the symbol's type, created with everything it depends
// on unless it exists already. On Good *type holds a new reference (released
// by the caller), else null. Types with a GUID or a type namespace live in the
// "GlobalTypes" type namespace, others in typeManager's.
UaStatus CreateTypeInfoForJqmSymbol(IJqmSymbol* symbol, CKyUaPlcTypeManager* typeManager, ServerManager* serverManager,
                                    CKyUaPlcDynamicType** type);
UaStatus CreateTypeInfoForJqmEnum(IJqmSymbol* symbol, CKyUaPlcTypeManager* typeManager, UaString name, UaNodeId id,
                                  CKyUaPlcDynamicType** type);
UaStatus CreateTypeInfoForJqmOptionSet(IJqmSymbol* symbol, CKyUaPlcTypeManager* typeManager, UaString name, UaNodeId id,
                                       CKyUaPlcDynamicType** type);
UaStatus CreateTypeInfoForJqmUnionType(IJqmSymbol* symbol, CKyUaPlcTypeManager* typeManager, UaString name, UaNodeId id,
                                       ServerManager* serverManager, CKyUaPlcDynamicType** type);

// The symbol's comment (at most 500 characters), empty when it has none.
UaString GetCommentForJqmSymbol(IJqmSymbol* symbol);

// The structured data type of a JQM data type description with its PLC
// layout; 0 or 0x80004005. asUnion makes it an OPC UA Union named after the
// type followed by "$u".
long CreateStructuredTypeFromJqm(IJqmSymbol* symbol, NodeManagerBase* nodeManager, CKyUaPlcTypeManager* typeManager,
                                 ServerManager* serverManager, UaStructureDefinition& definition, bool asUnion);

// Questions to the running server's type tree that the IO manager asks of a
// variable's data type: is it a structure, is it a number.
#pragma once

#include "opcua/server/uanode.h"

// Structure (ns=0;i=22), BaseDataType (ns=0;i=24) or a subtype of Structure.
bool isStructureType(const UaNodeId& dataType);
// The DataType attribute of the handle's variable, read for the session with
// the access information, is a structure type; false when it cannot be read.
bool isStructureType(Session* session, VariableHandle* variableHandle, NodeAccessInfo* accessInfo);
// Number (ns=0;i=26), Integer, UInteger, SByte to Double, or a subtype of Number.
bool isNumberType(const UaNodeId& dataType);

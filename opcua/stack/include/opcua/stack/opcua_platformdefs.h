// Scalar types, boolean values and helpers of the OPC UA communication stack.
// Everything above the stack sees built-in values through these names.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void OpcUa_Void;
typedef void* OpcUa_Handle;
typedef std::uint8_t OpcUa_Boolean;
typedef char OpcUa_CharA;
typedef std::int8_t OpcUa_SByte;
typedef std::uint8_t OpcUa_Byte;
typedef std::int16_t OpcUa_Int16;
typedef std::uint16_t OpcUa_UInt16;
typedef std::int32_t OpcUa_Int32;
typedef std::uint32_t OpcUa_UInt32;
typedef std::int64_t OpcUa_Int64;
typedef std::uint64_t OpcUa_UInt64;
typedef float OpcUa_Float;
typedef double OpcUa_Double;
typedef std::uint32_t OpcUa_StatusCode;
typedef int OpcUa_Int;
typedef unsigned int OpcUa_UInt;

#define OpcUa_True ((OpcUa_Boolean)1)
#define OpcUa_False ((OpcUa_Boolean)0)
#define OpcUa_Null nullptr

#define OpcUa_SByte_Min INT8_MIN
#define OpcUa_SByte_Max INT8_MAX
#define OpcUa_Byte_Min 0
#define OpcUa_Byte_Max UINT8_MAX
#define OpcUa_Int16_Min INT16_MIN
#define OpcUa_Int16_Max INT16_MAX
#define OpcUa_UInt16_Min 0
#define OpcUa_UInt16_Max UINT16_MAX
#define OpcUa_Int32_Min INT32_MIN
#define OpcUa_Int32_Max INT32_MAX
#define OpcUa_UInt32_Min 0u
#define OpcUa_UInt32_Max UINT32_MAX
#define OpcUa_Int64_Min INT64_MIN
#define OpcUa_Int64_Max INT64_MAX
#define OpcUa_UInt64_Min 0ull
#define OpcUa_UInt64_Max UINT64_MAX

// Attribute ids (IEC 62541-6, 5.2.2 / Part 3 attribute table).
enum : OpcUa_UInt32 {
  OpcUa_Attributes_NodeId = 1,
  OpcUa_Attributes_NodeClass = 2,
  OpcUa_Attributes_BrowseName = 3,
  OpcUa_Attributes_DisplayName = 4,
  OpcUa_Attributes_Description = 5,
  OpcUa_Attributes_WriteMask = 6,
  OpcUa_Attributes_UserWriteMask = 7,
  OpcUa_Attributes_IsAbstract = 8,
  OpcUa_Attributes_Symmetric = 9,
  OpcUa_Attributes_InverseName = 10,
  OpcUa_Attributes_ContainsNoLoops = 11,
  OpcUa_Attributes_EventNotifier = 12,
  OpcUa_Attributes_Value = 13,
  OpcUa_Attributes_DataType = 14,
  OpcUa_Attributes_ValueRank = 15,
  OpcUa_Attributes_ArrayDimensions = 16,
  OpcUa_Attributes_AccessLevel = 17,
  OpcUa_Attributes_UserAccessLevel = 18,
  OpcUa_Attributes_MinimumSamplingInterval = 19,
  OpcUa_Attributes_Historizing = 20,
  OpcUa_Attributes_Executable = 21,
  OpcUa_Attributes_UserExecutable = 22,
  OpcUa_Attributes_DataTypeDefinition = 23,
  OpcUa_Attributes_RolePermissions = 24,
  OpcUa_Attributes_UserRolePermissions = 25,
  OpcUa_Attributes_AccessRestrictions = 26,
  OpcUa_Attributes_AccessLevelEx = 27,
};

// Access level bits (AccessLevelType).
enum : OpcUa_Byte {
  OpcUa_AccessLevels_None = 0x00,
  OpcUa_AccessLevels_CurrentRead = 0x01,
  OpcUa_AccessLevels_CurrentWrite = 0x02,
  OpcUa_AccessLevels_CurrentReadOrWrite = 0x03,
  OpcUa_AccessLevels_HistoryRead = 0x04,
  OpcUa_AccessLevels_HistoryWrite = 0x08,
  OpcUa_AccessLevels_HistoryReadOrWrite = 0x0C,
  OpcUa_AccessLevels_SemanticChange = 0x10,
  OpcUa_AccessLevels_StatusWrite = 0x20,
  OpcUa_AccessLevels_TimestampWrite = 0x40,
};

// Write mask bits (AttributeWriteMask).
enum : OpcUa_UInt32 {
  OpcUa_WriteMask_AccessLevel = 0x1,
  OpcUa_WriteMask_ArrayDimensions = 0x2,
  OpcUa_WriteMask_BrowseName = 0x4,
  OpcUa_WriteMask_ContainsNoLoops = 0x8,
  OpcUa_WriteMask_DataType = 0x10,
  OpcUa_WriteMask_Description = 0x20,
  OpcUa_WriteMask_DisplayName = 0x40,
  OpcUa_WriteMask_EventNotifier = 0x80,
  OpcUa_WriteMask_Executable = 0x100,
  OpcUa_WriteMask_Historizing = 0x200,
  OpcUa_WriteMask_InverseName = 0x400,
  OpcUa_WriteMask_IsAbstract = 0x800,
  OpcUa_WriteMask_MinimumSamplingInterval = 0x1000,
  OpcUa_WriteMask_NodeClass = 0x2000,
  OpcUa_WriteMask_NodeId = 0x4000,
  OpcUa_WriteMask_Symmetric = 0x8000,
  OpcUa_WriteMask_UserAccessLevel = 0x10000,
  OpcUa_WriteMask_UserExecutable = 0x20000,
  OpcUa_WriteMask_UserWriteMask = 0x40000,
  OpcUa_WriteMask_ValueRank = 0x80000,
  OpcUa_WriteMask_WriteMask = 0x100000,
  OpcUa_WriteMask_ValueForVariableType = 0x200000,
  OpcUa_WriteMask_DataTypeDefinition = 0x400000,
  OpcUa_WriteMask_RolePermissions = 0x800000,
  OpcUa_WriteMask_AccessRestrictions = 0x1000000,
  OpcUa_WriteMask_AccessLevelEx = 0x2000000,
};

// Value ranks with a fixed meaning.
enum : OpcUa_Int32 {
  OpcUa_ValueRanks_ScalarOrOneDimension = -3,
  OpcUa_ValueRanks_Any = -2,
  OpcUa_ValueRanks_Scalar = -1,
  OpcUa_ValueRanks_OneOrMoreDimensions = 0,
  OpcUa_ValueRanks_OneDimension = 1,
  OpcUa_ValueRanks_TwoDimensions = 2,
};

// The argument descriptions of methods: the InputArguments and
// OutputArguments properties and a reader of their values.
#pragma once

#include <vector>

#include "opcua/server/uabasenodes.h"

// A list of Argument structures (name, data type, value rank, array
// dimensions, description), as the argument properties of methods hold them.
class UaArguments {
 public:
  UaArguments() = default;
  UaArguments(const UaArguments& other);
  UaArguments& operator=(const UaArguments& other);
  ~UaArguments();

  // Reads a property value: an array of Argument extension objects (binary
  // bodies are decoded). BadTypeMismatch when the value is something else;
  // the list is then empty.
  UaStatus setArguments(const UaVariant& value);
  // The list as a property value (an array of Argument extension objects).
  UaVariant toVariant() const;

  void create(OpcUa_UInt32 length);
  void clear();
  OpcUa_UInt32 length() const { return static_cast<OpcUa_UInt32>(m_items.size()); }
  OpcUa_UInt32 size() const { return length(); }
  OpcUa_Argument& operator[](OpcUa_UInt32 i) { return m_items[i]; }
  const OpcUa_Argument& operator[](OpcUa_UInt32 i) const { return m_items[i]; }

 private:
  std::vector<OpcUa_Argument> m_items;
};

// The InputArguments or OutputArguments property of a method: a PropertyType
// variable with the standard browse name (namespace 0), data type Argument
// and a one-dimensional value of numberOfArguments Arguments, described one
// by one with setArgument. Added below its method with HasProperty.
class UaPropertyMethodArgument : public UaVariableCache {
 public:
  enum ArgumentType { INARGUMENTS = 0, OUTARGUMENTS = 1 };

  UaPropertyMethodArgument(const UaNodeId& nodeId, OpcUa_Byte accessLevel, OpcUa_UInt32 numberOfArguments,
                           ArgumentType argumentType, UaMutexRefCounted* sharedMutex = nullptr);

  ArgumentType argumentType() const { return m_argumentType; }
  OpcUa_UInt32 numberOfArguments() const;
  // Describes the argument at index (BadIndexRangeInvalid beyond the count).
  UaStatus setArgument(OpcUa_UInt32 index, const UaString& name, const UaNodeId& dataType, OpcUa_Int32 valueRank,
                       const UaUInt32Array& arrayDimensions, const UaLocalizedText& description);
  // The descriptions as they stand.
  UaArguments arguments() const;

 protected:
  ~UaPropertyMethodArgument() override = default;

 private:
  ArgumentType m_argumentType;
};

// PLC bindings of user nodeset files: variables with the extension
// "QvUaVariableInfo" read and write a PLC symbol, methods with the extension
// "QvUaMethodInfo" run a PLC job; the nodeset-level extension "Quivane" lists
// the KPW devices the bindings name. The node factory gives the importer the
// node classes that turn these extensions into user data of their nodes.
#pragma once

#include <string>

#include <pugixml.hpp>

#include "opcua/nodesetimport/uabasenode.h"
#include "server/plc/plc_methods.h"
#include "server/plc/rw_strategy_base.h"

class CKyUaPlcCommIf;
class CKyUaPlcJob;

// The "ArrayDimensions" attribute of the element: decimal numbers separated by
// tabs, spaces or commas. Good without the attribute (no dimensions); Bad
// (0x80000000) and no dimensions when a number is missing anywhere.
UaStatus ParseKpwArrayInfo(const pugi::xml_node& element, UaUInt32Array& dimensions);
// One "Arg" element of a method extension; false when it is not usable
// (no "UaArgumentIndex", or no PLC type).
bool ParseXmlArg(const pugi::xml_node& arg, TMethPara& parameter);

// The binding of a variable ("QvUaVariableInfo").
class CKyUaPlcItemDataNodeSetXml : public CKyUaPlcItemData {
 public:
  // Parses the extension's XML; the result is m_status. dataTypeId is the
  // variable's DataType (structures and option sets).
  CKyUaPlcItemDataNodeSetXml(const UaString& extensionValue, const UaNodeId& dataTypeId);
  ~CKyUaPlcItemDataNodeSetXml() override;

  UaStatus m_status;
  // Device identifier until the node manager binds the variable.
  std::string m_deviceId;
  // The device interface once bound (owned by the node manager).
  CKyUaPlcCommIf* m_pCommIf = nullptr;
};

// The binding of a method ("QvUaMethodInfo"): a PLC job.
class CKyUaPlcMethodDataNodeSetXml : public UserDataBase {
 public:
  static constexpr OpcUa_UInt32 kUserDataType = 0x7D00F010;

  explicit CKyUaPlcMethodDataNodeSetXml(const UaString& extensionValue);
  ~CKyUaPlcMethodDataNodeSetXml() override;
  OpcUa_UInt32 getUserDataType() const override { return kUserDataType; }

  // Owned; null when the extension could not be used.
  CKyUaPlcJob* m_pJob = nullptr;
  UaStatus m_status;
  std::string m_deviceId;
  CKyUaPlcCommIf* m_pCommIf = nullptr;
};

class CKyUaNodeSetXmlVariable : public UaBase::Variable {
 public:
  using UaBase::Variable::Variable;
  // The binding of the variable, or null without (usable) extension.
  UserDataBase* userData() override;
};

class CKyUaNodeSetXmlMethod : public UaBase::Method {
 public:
  using UaBase::Method::Method;
  UserDataBase* userData() override;
};

class CKyUaNodesetXmlBaseNodeFactory : public UaBase::BaseNodeFactory {
 public:
  UaBase::Variable* createVariable(const UaNodeId& nodeId) override;
  UaBase::Method* createMethod(const UaNodeId& nodeId) override;
};

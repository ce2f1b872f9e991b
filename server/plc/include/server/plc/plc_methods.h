// PLC methods offered for remote calls, as the OPC UA side sees them: the
// call context of one method (`MethContext` with its parameter descriptions
// `TMethPara`), which the method call packs and unpacks PLC data with, the
// OPC UA method node with its InputArguments and OutputArguments, the
// builders of both from JQM descriptions and from the KPW symbol upload, and
// the map from method node to call context.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "opcua/server/uabasenodes.h"
#include "server/platform/ref_counter.h"
#include "server/plc/encoding_spec.h"

class CKyUaPlcTypeManager;
class NodeManagerBase;
class ServerManager;
class IJqmMethod;
class IJqmMethodPara;
struct CKpwSymbolMethod;
struct CKpwSymbolMethodPara;

// One parameter of a PLC method.
struct TMethPara {
  TMethPara() = default;
  TMethPara(const TMethPara& other) = default;
  TMethPara& operator=(const TMethPara& other) = default;

  std::string name;
  // How the value lies in PLC memory.
  KpwEncodingSpec encodingSpec;
  // The OPC UA data type an input value must have.
  UaNodeId valueDataType;
  // A PLC pointer: its data travels by value, sized by a length parameter or
  // by the argument.
  bool isPointer = false;
  // An array of any size.
  bool isDynamicArray = false;
  // A dimensions parameter made for a dynamic-array output.
  bool isDimensionsArgument = false;
  // Dynamic arrays: one entry per dimension; the call stores the dimensions
  // of the last call here.
  UaUInt32Array dynamicDimensions;
  // A dynamic-array output: the input parameter that carries its dimensions
  // (not owned), and its position in the input list (-1 for none).
  TMethPara* link = nullptr;
  int32_t linkIndex = -1;
  // DataType of the parameter's Argument description.
  UaNodeId argumentDataType;
  std::string comment;
  // A pointer parameter: the name of the parameter holding its element count.
  std::string lengthExpression;
  // A length parameter: the name of the pointer parameter it counts; such a
  // parameter has no OPC UA argument of its own.
  std::string lengthOfName;
  // Position in InputArguments or OutputArguments; -1 until assigned.
  int32_t argumentIndex = -1;
};

// The call context of one PLC method, shared by reference counting: the
// method node's owner, the method map and every running call hold one.
class MethContext : public _tagTRefCounter {
 public:
  MethContext() = default;
  ~MethContext() override;

  // KPW handle of the method symbol; 0 until a call obtains it. Changed by
  // calls from any thread.
  std::atomic<int64_t> methodHandle{0};
  std::string name;
  // "<instance path>#<method name>".
  std::string symbolName;
  std::string comment;
  // Owned. Inputs in PLC declaration order (hidden and synthesized ones
  // included); outputs the return value first, then the output parameters.
  std::vector<TMethPara*> inputs;
  std::vector<TMethPara*> outputs;
  // Visible arguments.
  uint32_t inputArgumentCount = 0;
  uint32_t outputArgumentCount = 0;
};

// Method node id -> call context; holds one reference on each context. No
// lock: its owner serialises access.
class CKyUaPlcMethMap {
 public:
  CKyUaPlcMethMap() = default;
  CKyUaPlcMethMap(const CKyUaPlcMethMap&) = delete;
  CKyUaPlcMethMap& operator=(const CKyUaPlcMethMap&) = delete;
  ~CKyUaPlcMethMap();

  // E_FAIL (0x80004005) when the node id is in the map already.
  long Add(const UaNodeId& methodId, MethContext* context);
  // The context with one reference for the caller; null when absent.
  MethContext* FindMethod(const UaNodeId& methodId);
  void Clear();
  std::size_t Size() const { return m_map.size(); }

 private:
  std::map<UaNodeId, MethContext*> m_map;
};

// A method node with a description of its own.
class CKyrmontUaMethodGeneric : public UaMethodGeneric {
 public:
  CKyrmontUaMethodGeneric(const UaString& name, const UaNodeId& nodeId, const UaString& defaultLocaleId,
                          UaMutexRefCounted* sharedMutex = nullptr);
  OpcUa_Boolean isDescriptionSupported() const override { return OpcUa_True; }
  UaLocalizedText description(Session* session) const override;
  void setMethodDescription(const UaLocalizedText& description) { m_description = description; }

 protected:
  ~CKyrmontUaMethodGeneric() override = default;

 private:
  UaLocalizedText m_description;
};

// Fills a parameter description from a JQM method parameter.
void ParseJqmMethParam(CKyUaPlcTypeManager* typeManager, ServerManager* serverManager, NodeManagerBase* nodeManager,
                       IJqmMethodPara* parameter, TMethPara* description);
// Builds call context and method node of a JQM method. caseMode: 1 the name
// in upper case, 2 in lower case, else as declared. 0, E_INVALIDARG
// (0x80070057) for a null argument, E_FAIL (0x80004005) for a VAR_IN_OUT
// pointer parameter. On success the caller gets the method node (not yet in
// the address space; its argument properties are) and one reference on the
// context; on failure both are null.
long ParseJqmMethod(IJqmMethod* method, std::string instancePath, CKyUaPlcTypeManager* typeManager,
                    NodeManagerBase* nodeManager, ServerManager* serverManager, UaMethodGeneric** uaMethod,
                    MethContext** context, unsigned int caseMode);
// The same from the symbol upload; the first three arguments are not used.
void ParseSymMethParam(CKyUaPlcTypeManager* typeManager, ServerManager* serverManager, NodeManagerBase* nodeManager,
                       CKpwSymbolMethodPara* parameter, TMethPara* description);
// 0, or E_FAIL when the method has a return value without a type name.
long ParseSymMethod(CKpwSymbolMethod& method, std::string instancePath, CKyUaPlcTypeManager* typeManager,
                    NodeManagerBase* nodeManager, ServerManager* serverManager, UaMethodGeneric** uaMethod,
                    MethContext** context);
// Creates the method node of the context with its InputArguments and
// OutputArguments properties (stored in the node manager's namespace) and
// assigns the argument indexes. E_POINTER (0x80004003) for a null argument.
long UaMethodFromKyrmontMethodContext(NodeManagerBase* nodeManager, MethContext* context, UaMethodGeneric** uaMethod);

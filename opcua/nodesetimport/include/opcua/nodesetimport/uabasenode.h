// The nodes of a nodeset file as the importer reads them, before they become
// nodes of the address space: attributes, references and extensions of each
// node. A node factory makes them; server code derives its own node classes
// to attach user data (`userData`) to the nodes the importer creates.
#pragma once

#include <vector>

#include "opcua/addressspace/uanodestore.h"
#include "opcua/nodeset/uanodesetloader.h"
#include "opcua/server/uanode.h"

namespace UaBase {

// One Extension element of a node or of the nodeset: named after the
// element it contains; its value is that element's XML text.
class Extension {
 public:
  Extension() = default;
  Extension(const UaString& name, const UaString& value) : m_name(name), m_value(value) {}
  UaString name() const { return m_name; }
  UaString value() const { return m_value; }

 private:
  UaString m_name;
  UaString m_value;
};

// A reference of a node as the file gives it (node ids mapped onto the server's namespaces).
struct Reference {
  UaNodeId referenceTypeId;
  UaNodeId targetNodeId;
  bool isForward = true;
};

class BaseNode {
 public:
  explicit BaseNode(const UaNodeId& nodeId) : m_nodeId(nodeId) {}
  virtual ~BaseNode() = default;
  BaseNode(const BaseNode&) = delete;
  BaseNode& operator=(const BaseNode&) = delete;

  virtual OpcUa_NodeClass nodeClass() const = 0;
  // User data for the address-space node made from this one; the importer
  // attaches it to that node (which then owns it). None by default.
  virtual UserDataBase* userData() { return nullptr; }

  UaNodeId nodeId() const { return m_nodeId; }
  UaQualifiedName browseName() const { return m_attributes.browseName; }
  UaLocalizedText displayName() const { return m_attributes.displayName; }
  UaLocalizedText description() const { return m_attributes.description; }
  OpcUa_UInt32 writeMask() const { return m_attributes.writeMask; }
  const std::vector<Reference>& references() const { return m_references; }
  // The target of the node's HasTypeDefinition reference (null when none).
  UaNodeId typeDefinitionId() const;

  const std::vector<Extension>& extensions() const { return m_extensions; }
  // The value of the extension of that name; false when the node has none.
  bool extension(const UaString& name, UaString& value) const;
  bool hasExtension(const UaString& name) const;

  // Filled by the importer.
  void setAttributes(const UaAddressSpace::NodeAttributes& attributes) { m_attributes = attributes; }
  const UaAddressSpace::NodeAttributes& attributes() const { return m_attributes; }
  void setReferences(std::vector<Reference> references) { m_references = std::move(references); }
  void setExtensions(std::vector<Extension> extensions) { m_extensions = std::move(extensions); }

 private:
  UaNodeId m_nodeId;
  UaAddressSpace::NodeAttributes m_attributes;
  std::vector<Reference> m_references;
  std::vector<Extension> m_extensions;
};

class Object : public BaseNode {
 public:
  using BaseNode::BaseNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_Object; }
  OpcUa_Byte eventNotifier() const { return attributes().eventNotifier; }
};

class Variable : public BaseNode {
 public:
  using BaseNode::BaseNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_Variable; }
  UaVariant value() const { return attributes().value; }
  UaNodeId dataTypeId() const { return attributes().dataType; }
  OpcUa_Int32 valueRank() const { return attributes().valueRank; }
  std::vector<OpcUa_UInt32> arrayDimensions() const { return attributes().arrayDimensions; }
  OpcUa_Byte accessLevel() const { return attributes().accessLevel; }
  OpcUa_Double minimumSamplingInterval() const { return attributes().minimumSamplingInterval; }
  OpcUa_Boolean historizing() const { return attributes().historizing ? OpcUa_True : OpcUa_False; }
};

class Method : public BaseNode {
 public:
  using BaseNode::BaseNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_Method; }
  OpcUa_Boolean executable() const { return attributes().executable ? OpcUa_True : OpcUa_False; }
};

class ObjectType : public BaseNode {
 public:
  using BaseNode::BaseNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_ObjectType; }
  OpcUa_Boolean isAbstract() const { return attributes().isAbstract ? OpcUa_True : OpcUa_False; }
};

class VariableType : public BaseNode {
 public:
  using BaseNode::BaseNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_VariableType; }
  UaVariant value() const { return attributes().value; }
  UaNodeId dataTypeId() const { return attributes().dataType; }
  OpcUa_Boolean isAbstract() const { return attributes().isAbstract ? OpcUa_True : OpcUa_False; }
};

class ReferenceType : public BaseNode {
 public:
  using BaseNode::BaseNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_ReferenceType; }
  OpcUa_Boolean isAbstract() const { return attributes().isAbstract ? OpcUa_True : OpcUa_False; }
  OpcUa_Boolean symmetric() const { return attributes().symmetric ? OpcUa_True : OpcUa_False; }
  UaLocalizedText inverseName() const { return attributes().inverseName; }
};

class DataType : public BaseNode {
 public:
  using BaseNode::BaseNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_DataType; }
  OpcUa_Boolean isAbstract() const { return attributes().isAbstract ? OpcUa_True : OpcUa_False; }
  // The file's Definition element (present false when it has none).
  const UaNodeSet::ParsedDefinition& definition() const { return m_definition; }
  void setDefinition(const UaNodeSet::ParsedDefinition& definition) { m_definition = definition; }

 private:
  UaNodeSet::ParsedDefinition m_definition;
};

class View : public BaseNode {
 public:
  using BaseNode::BaseNode;
  OpcUa_NodeClass nodeClass() const override { return OpcUa_NodeClass_View; }
  OpcUa_Boolean containsNoLoops() const { return attributes().containsNoLoops ? OpcUa_True : OpcUa_False; }
  OpcUa_Byte eventNotifier() const { return attributes().eventNotifier; }
};

// Makes the parsed nodes; derive and override a create function to use a
// node class of your own. The caller owns what is returned.
class BaseNodeFactory {
 public:
  BaseNodeFactory() = default;
  virtual ~BaseNodeFactory() = default;
  BaseNodeFactory(const BaseNodeFactory&) = delete;
  BaseNodeFactory& operator=(const BaseNodeFactory&) = delete;

  virtual Object* createObject(const UaNodeId& nodeId) { return new Object(nodeId); }
  virtual Variable* createVariable(const UaNodeId& nodeId) { return new Variable(nodeId); }
  virtual Method* createMethod(const UaNodeId& nodeId) { return new Method(nodeId); }
  virtual ObjectType* createObjectType(const UaNodeId& nodeId) { return new ObjectType(nodeId); }
  virtual VariableType* createVariableType(const UaNodeId& nodeId) { return new VariableType(nodeId); }
  virtual ReferenceType* createReferenceType(const UaNodeId& nodeId) { return new ReferenceType(nodeId); }
  virtual DataType* createDataType(const UaNodeId& nodeId) { return new DataType(nodeId); }
  virtual View* createView(const UaNodeId& nodeId) { return new View(nodeId); }
};

}  // namespace UaBase

// Imports one user nodeset file into the running server, as a server module.
//
// At start-up the module reads the file and maps its namespaces onto the
// server's table; each namespace of the file that no node manager serves
// yet gets one from the creator, started at once; nodes of namespaces that
// are served already (namespace 0, companion models, earlier files) are left
// out with a trace. The nodes are made by the node factory, turned into
// address-space nodes with the user data the factory's nodes give, and
// linked in both directions (also to nodes of other namespaces, such as the
// types of namespace 0 or of files loaded before; the entries at nodes of
// files loaded later are made when those files arrive). Data types with a
// Definition become structure, union, enumeration or option-set definitions
// of their node manager. Then the node managers' hooks run.
//
// A file that cannot be read or is malformed is refused as a whole: nothing
// of it is created and the trace says why.
#pragma once

#include <memory>
#include <vector>

#include "opcua/nodesetimport/nodemanagernodesetxml.h"

class UaNodeSetXmlParserUaNode : public UaServerApplicationModule {
 public:
  // The module owns creator and factory (either may be null: the platform's
  // own are used then).
  UaNodeSetXmlParserUaNode(const UaString& nodesetFile, NodeManagerNodeSetXmlCreator* creator,
                           UaBase::BaseNodeFactory* factory,
                           const UaNodeSet::ParseLimits& limits = UaNodeSet::ParseLimits());
  ~UaNodeSetXmlParserUaNode() override;

  UaStatus startUp(ServerManager* serverManager) override;
  // Shuts the node managers down and deletes them.
  UaStatus shutDown() override;

  UaString nodesetFile() const { return m_file; }
  // The node managers made for the file (while the module is started).
  std::vector<NodeManagerNodeSetXml*> nodeManagers() const;
  // Why the last start-up refused the file (empty when it did not).
  UaString lastError() const { return m_lastError; }

 private:
  UaString m_file;
  std::unique_ptr<NodeManagerNodeSetXmlCreator> m_creator;
  std::unique_ptr<UaBase::BaseNodeFactory> m_factory;
  UaNodeSet::ParseLimits m_limits;
  std::vector<NodeManagerNodeSetXml*> m_nodeManagers;
  UaString m_lastError;
  ServerManager* m_serverManager = nullptr;  // while references of the file wait for later files
};

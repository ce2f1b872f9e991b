// Small address-space walks of this folder: references of a node through
// the running server's root node manager.
#pragma once

#include <vector>

#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/servermanager.h"

namespace KyUaAlarmsBrowse {

// The node of any namespace (one reference for the caller; null when unknown).
UaNode* GetNode(NodeManagerRoot* root, const UaNodeId& id);

struct Target {
  UaNodeId nodeId;
  UaQualifiedName browseName;
  OpcUa_NodeClass nodeClass = OpcUa_NodeClass_Unspecified;
};

// The targets of the node's references of that type (and its subtypes), in
// the order the node keeps them, that match the node-class mask (0: all).
// BadNodeIdUnknown when the node does not exist.
UaStatus Browse(NodeManagerRoot* root, const UaNodeId& node, const UaNodeId& referenceTypeId, bool forward,
                OpcUa_UInt32 nodeClassMask, std::vector<Target>& out);

// The index of a namespace URI in the server's namespace table (-1 when absent).
int32_t NamespaceIndexOf(ServerManager* serverManager, const UaString& uri);

}  // namespace KyUaAlarmsBrowse

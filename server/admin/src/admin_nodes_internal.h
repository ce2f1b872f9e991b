// Small helpers shared by the node classes of this folder.
#pragma once

#include <string>

#include "opcua/server/methodarguments.h"
#include "opcua/server/methodmanager.h"
#include "opcua/server/uabasenodes.h"

class NodeManagerConfig;

namespace KyUaAdminNodes {

inline const UaNodeId kOrganizes(OpcUaId_Organizes, 0);
inline const UaNodeId kHasComponent(OpcUaId_HasComponent, 0);
inline const UaNodeId kHasProperty(OpcUaId_HasProperty, 0);
inline const UaNodeId kHasSubtype(OpcUaId_HasSubtype, 0);

// "<identifier of the parent>.<name>" in the parent's namespace.
UaNodeId ChildId(const UaNodeId& parent, const std::string& name);
// The node id of the method of a handle (null when the handle names none).
UaNodeId MethodIdOf(MethodHandle* handle);
// A method node (locale "En") added below parent with HasComponent; with an
// argument name, an input-arguments property "<method id>.<argsSuffix>" with
// one scalar argument of that data type. Returns the method's id (null when
// it could not be added).
UaNodeId AddMethod(NodeManagerConfig* config, UaNode* parent, const UaNodeId& methodId, const char* name,
                   const char* argument = nullptr, const UaNodeId& argumentType = UaNodeId(OpcUaId_String, 0),
                   const char* argsSuffix = "InArgs");
// Whether a call comes over a signed and encrypted channel (or from the
// server itself): methods whose arguments carry secrets answer others with
// BadSecurityModeInsufficient.
bool IsEncryptedCall(const ServiceContext& context);
// Whether a call comes over a signed channel, encrypted or not (or from the
// server itself): what changes which certificates the server trusts is
// accepted only so, since an unsigned request can be altered on its way.
bool IsSignedCall(const ServiceContext& context);
// Reports a call without outputs to its callback; returns the callback's answer.
UaStatus FinishCall(MethodManagerCallback* callback, OpcUa_UInt32 callbackHandle, const UaStatus& status);
// The file-name part of a path: after the last "/" (the whole path when it
// has none or when its only "/" is the first character).
std::string BrowseNameOfPath(const std::string& path);

}  // namespace KyUaAdminNodes

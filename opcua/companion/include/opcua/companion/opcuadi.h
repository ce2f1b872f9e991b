// The device-integration companion namespace ("http://opcfoundation.org/UA/DI/"),
// loaded from the embedded DI nodeset: DeviceSet (i=5001), DeviceType and the
// identification properties devices carry.
#pragma once

#include "opcua/server/nodemanagerbase.h"

namespace OpcUaDi {

inline constexpr const char* kNamespaceUri = "http://opcfoundation.org/UA/DI/";
// Node ids in the DI namespace.
enum : OpcUa_UInt32 { DeviceSet = 5001, DeviceType = 1002, TopologyElementType = 1001, ConfigurableObjectType = 1004 };

class NodeManagerDevices : public NodeManagerBase {
 public:
  // The three flags are kept for the callers' sake (events are not fired
  // from this namespace).
  NodeManagerDevices(OpcUa_Boolean firesEvents = OpcUa_False, OpcUa_Int32 reserved1 = 0, OpcUa_Int32 reserved2 = 0,
                     OpcUa_UInt32 hashTableSize = 10007);
  ~NodeManagerDevices() override;
  UaStatus afterStartUp() override;
  UaStatus beforeShutDown() override;
  // The DI namespace index of the running server (0 when DI is not loaded).
  static OpcUa_UInt16 getTypeNamespace();
};

// The index of the DI namespace, registered when missing (0 without a running server).
OpcUa_UInt16 diNamespaceIndex();

}  // namespace OpcUaDi

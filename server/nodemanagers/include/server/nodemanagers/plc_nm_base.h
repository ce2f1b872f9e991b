// The base of the PLC device node managers: the namespace of one device, its
// KPW device and the IO manager that serves the values of its PLC variables
// (nodes that carry PLC item data).
#pragma once

#include "opcua/server/nodemanagerbase.h"
#include "server/plc/plc_io_manager.h"

class CKpwDeviceWrapper;
class CKyUaServerconfig;

class CKyUaPlcNm_Base : public NodeManagerBase {
 public:
  // The namespace URI from the settings' Name and namespace name version;
  // creates the KPW device (with the settings' sum-request limits), connects
  // it to KpwNetId and KpwPort with KpwTimeout, and creates the IO manager.
  CKyUaPlcNm_Base(CKyUaPlcNmSettingsBase& settings, CKyUaServerconfig* config);
  // Deletes the IO manager and releases the device.
  ~CKyUaPlcNm_Base() override;

  // Starts IO once the namespace exists; beforeShutDown stops it.
  UaStatus afterStartUp() override;
  UaStatus beforeShutDown() override;
  // The PLC IO manager for the Value of nodes of this namespace that carry
  // PLC item data; the platform's for everything else.
  IOManager* getIOManager(UaNode* node, OpcUa_Int32 attributeId) const override;
  void setDefaultPermissions(NodeAccessInfo* defaultPermissions) override;

  CKpwDeviceWrapper* GetKpwDevice() const { return m_pKpwDevice; }
  CKyUaPlcIOManager* GetPlcIOManager() const { return m_pPlcIOManager; }
  const CKyUaPlcNmSettingsBase& GetSettings() const { return *m_pSettings; }

 protected:
  CKpwDeviceWrapper* m_pKpwDevice;
  CKyUaPlcIOManager* m_pPlcIOManager = nullptr;
  CKyUaPlcNmSettingsBase* m_pSettings;
};

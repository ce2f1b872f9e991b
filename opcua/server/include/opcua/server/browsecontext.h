// The browse context node managers get (the service context is in iomanager.h).
#pragma once

#include "opcua/base/uabase.h"
#include "opcua/server/iomanager.h"
#include "opcua/server/uasession.h"

// One node to browse with the filters of the request.
class BrowseContext {
 public:
  BrowseContext() = default;
  explicit BrowseContext(const OpcUa_BrowseDescription& description, OpcUa_UInt32 maxResultsToReturn = 0);

  UaNodeId nodeToBrowse() const { return m_nodeToBrowse; }
  OpcUa_BrowseDirection browseDirection() const { return m_direction; }
  UaNodeId referenceTypeId() const { return m_referenceTypeId; }
  OpcUa_Boolean includeSubtype() const { return m_includeSubtypes; }
  OpcUa_UInt32 nodeClassMask() const { return m_nodeClassMask; }
  OpcUa_UInt32 resultMask() const { return m_resultMask; }
  OpcUa_UInt32 uMaxResultsToReturn() const { return m_maxResults; }
  // The view the browse is limited to (null: the whole address space).
  UaNodeId viewId() const { return m_viewId; }
  void setViewId(const UaNodeId& viewId) { m_viewId = viewId; }

  // True when a reference of that type and direction passes the filters.
  bool matchesReference(const UaNodeId& referenceTypeId, bool isForward) const;

 private:
  UaNodeId m_nodeToBrowse;
  OpcUa_BrowseDirection m_direction = OpcUa_BrowseDirection_Forward;
  UaNodeId m_referenceTypeId;
  OpcUa_Boolean m_includeSubtypes = OpcUa_True;
  OpcUa_UInt32 m_nodeClassMask = 0;
  OpcUa_UInt32 m_resultMask = OpcUa_BrowseResultMask_All;
  OpcUa_UInt32 m_maxResults = 0;
  UaNodeId m_viewId;
};

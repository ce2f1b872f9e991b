#include "opcua/server/browsecontext.h"

#include "opcua/server/uanode.h"

BrowseContext::BrowseContext(const OpcUa_BrowseDescription& d, OpcUa_UInt32 maxResultsToReturn)
    : m_nodeToBrowse(d.NodeId),
      m_direction(d.BrowseDirection),
      m_referenceTypeId(d.ReferenceTypeId),
      m_includeSubtypes(d.IncludeSubtypes),
      m_nodeClassMask(d.NodeClassMask),
      m_resultMask(d.ResultMask),
      m_maxResults(maxResultsToReturn) {}

bool BrowseContext::matchesReference(const UaNodeId& referenceTypeId, bool isForward) const {
  if (m_direction == OpcUa_BrowseDirection_Forward && !isForward) return false;
  if (m_direction == OpcUa_BrowseDirection_Inverse && isForward) return false;
  if (m_referenceTypeId.isNull() || referenceTypeId == m_referenceTypeId) return true;
  return m_includeSubtypes && UaIsReferenceSubtype(referenceTypeId, m_referenceTypeId);
}

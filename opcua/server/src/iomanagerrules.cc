#include <cmath>

#include "iomanagerrules_internal.h"

namespace UaServerIO {

OpcUa_Double reviseSamplingInterval(OpcUa_Double requested, OpcUa_Double minimumSamplingInterval,
                                    const UaUInt32Array& rates) {
  OpcUa_Double r = std::isnan(requested) || requested < 0 ? 0 : requested;
  if (minimumSamplingInterval > r) r = minimumSamplingInterval;
  if (rates.length() == 0) return r < 1 ? 1 : r;
  for (OpcUa_UInt32 i = 0; i < rates.length(); ++i)
    if (static_cast<OpcUa_Double>(rates[i]) >= r) return rates[i];
  return rates[rates.length() - 1];
}

int dataEncodingMode(const OpcUa_QualifiedName& encoding) {
  if (OpcUa_String_IsEmpty(&encoding.Name)) return 0;
  if (encoding.NamespaceIndex != 0) return 2;
  return UaString(&encoding.Name) == UaString("Default Binary") ? 1 : 2;
}

void shapeReadValue(UaDataValue& value, OpcUa_Int32 attributeId, const UaNumericRange* range,
                    OpcUa_TimestampsToReturn timestamps, int encodingMode) {
  if (range && OpcUa_IsGood(value.statusCode())) {
    if (attributeId == OpcUa_Attributes_Value || attributeId == OpcUa_Attributes_ArrayDimensions) {
      UaVariant part;
      OpcUa_StatusCode s = value.variant().getIndexRange(*range, part);
      if (OpcUa_IsBad(s)) {
        value.clear();
        value.setStatusCode(s);
      } else {
        value.setValue(part, OpcUa_True);
      }
    } else {
      value.clear();
      value.setStatusCode(OpcUa_BadIndexRangeNoData);
    }
  }
  if (timestamps == OpcUa_TimestampsToReturn_Server || timestamps == OpcUa_TimestampsToReturn_Neither) {
    value.setSourceTimestamp(UaDateTime());
    value.setSourcePicoseconds(0);
  }
  if (timestamps == OpcUa_TimestampsToReturn_Source || timestamps == OpcUa_TimestampsToReturn_Neither) {
    value.setServerTimestamp(UaDateTime());
    value.setServerPicoseconds(0);
  }
  if (encodingMode != 0 && OpcUa_IsGood(value.statusCode())) {
    bool structure = value.value()->Datatype == OpcUaType_ExtensionObject;
    if (encodingMode == 1 && !structure) {
      value.clear();
      value.setStatusCode(OpcUa_BadDataEncodingInvalid);
    } else if (encodingMode == 2) {
      value.clear();
      value.setStatusCode(structure ? OpcUa_BadDataEncodingUnsupported : OpcUa_BadDataEncodingInvalid);
    }
  }
}

}  // namespace UaServerIO

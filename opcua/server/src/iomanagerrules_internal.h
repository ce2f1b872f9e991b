// Rules the platform's IO managers share: revision of sampling intervals,
// percent deadbands, and how a read value is shaped for the client.
#pragma once

#include "opcua/server/iomanager.h"

namespace UaServerIO {

// The revised sampling interval: the requested one, raised to the node's
// minimum, rounded up to the next available rate; the largest rate when the
// request is above all of them. Rates sorted ascending; none is 0. Without
// rates the request itself (at least the minimum, at least 1 ms).
OpcUa_Double reviseSamplingInterval(OpcUa_Double requested, OpcUa_Double minimumSamplingInterval,
                                    const UaUInt32Array& rates);

// Data encoding of a read or monitored item: 0 none, 1 "Default Binary", 2 another.
int dataEncodingMode(const OpcUa_QualifiedName& encoding);

// Shapes a value as the client asked: index range (Value and ArrayDimensions
// only), time stamps, data encoding (mode as above; a structure value is the
// only one with encodings).
void shapeReadValue(UaDataValue& value, OpcUa_Int32 attributeId, const UaNumericRange* range,
                    OpcUa_TimestampsToReturn timestamps, int encodingMode);

}  // namespace UaServerIO

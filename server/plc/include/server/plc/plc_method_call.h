// One call of a PLC method over KPW: the method's handle by name (once, then
// cached in its context), all inputs packed into one request in PLC memory
// layout, one KPW read-write by handle, the answer unpacked into the OPC UA
// output arguments. Re-entrant; no lock of its own.
#pragma once

#include "opcua/base/uabase.h"

class CKpwDeviceWrapper;
class MethContext;

// inputs: the OPC UA input arguments in the order of InputArguments; outputs
// receive one value per OutputArguments entry, inputResults one status per
// input argument. diagnostics is not filled: all diagnostic information
// travels in the returned status. isRetry is true only on the one repetition
// after a stale method handle. The status: Good; BadUnexpectedError without
// device or context; BadArgumentsMissing / BadTooManyArguments; Bad when the
// handle cannot be obtained; BadOutOfMemory; BadInvalidArgument when an input
// cannot be packed; BadInternalError; BadNoCommunication for a KPW error of
// the call; GoodPostActionFailed when the method ran but its outputs could
// not be unpacked.
UaStatus CallKpwMethod(CKpwDeviceWrapper* device, MethContext* context, const UaVariantArray& inputs,
                       UaVariantArray& outputs, UaStatusCodeArray& inputResults, UaDiagnosticInfos diagnostics,
                       bool isRetry);

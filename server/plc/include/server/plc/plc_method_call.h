// One call of a PLC method over KPW: the method's handle by name (once, then
// cached in its context), all inputs packed into one request in PLC memory
// layout, one KPW read-write by handle, the answer unpacked into the OPC UA
// output arguments. Re-entrant; no lock of its own.
#pragma once

#include <map>

#include "opcua/base/uabase.h"
#include "opcua/server/methodmanager.h"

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

// The pieces of a Call that every object carrying PLC method nodes runs the
// same way (function blocks and the method holders of the symbol upload).

// The method node a call's handle names, or null with `result` set:
// BadInvalidArgument without handle, BadMethodInvalid when the handle names
// no method node. `result` is left as it is otherwise.
UaMethod* MethodOfCallHandle(MethodHandle* methodHandle, UaStatus& result);

// Answers a call that was not started with `status`: a Good input result and
// an empty diagnostic per input argument, no outputs. The callback's answer.
UaStatus AnswerRefusedCall(MethodManagerCallback* callback, OpcUa_UInt32 callbackHandle,
                           const UaVariantArray& inputArguments, const UaStatus& status);

// Runs the PLC method stored for `method` (BadUnexpectedError when none is).
UaStatus CallStoredKpwMethod(const std::map<UaMethod*, MethContext*>& methods, UaMethod* method,
                             CKpwDeviceWrapper* device, const UaVariantArray& inputs, UaVariantArray& outputs,
                             UaStatusCodeArray& inputResults, UaDiagnosticInfos& diagnostics);

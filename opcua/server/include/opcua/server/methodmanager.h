// Method calls: how the Call service reaches the code that runs a method.
//
// For each method of a Call request the service asks the node manager of the
// object's namespace for a method handle (NodeManager::getMethodHandle). The
// handle names the method manager that runs the call; the service hands it
// the inputs unchanged (MethodManager::beginCall) together with its callback
// and a callback handle. Checking the number and types of the inputs is the
// method manager's business (BadArgumentsMissing, BadTooManyArguments,
// BadTypeMismatch in the input argument results).
//
// A bad status returned by beginCall is that call's answer. A good status
// promises exactly one MethodManagerCallback::finishCall with the callback
// handle, from any thread, possibly before beginCall returns. The response
// goes out when every method is answered or the request's timeout hint has
// passed: calls still open get BadTimeout, later answers are dropped and a
// second answer to the same call is refused.
#pragma once

#include "opcua/base/uabase.h"
#include "opcua/server/iomanager.h"

class MethodHandle;
class Session;
class UaMethod;
class UaNode;
class UaObject;

// Where a method manager sends the result of a call.
class MethodManagerCallback {
 public:
  virtual ~MethodManagerCallback() = default;
  // The result of the call of callbackHandle: one status (and, when any,
  // diagnostic information) per input argument, the output arguments and the
  // call's status. The platform takes over the content of the three arrays.
  // Good when the answer was taken; BadInvalidState when the call was
  // answered already, is over (timed out) or the handle is unknown.
  virtual UaStatus finishCall(OpcUa_UInt32 callbackHandle, UaStatusCodeArray& inputArgumentResults,
                              UaDiagnosticInfos& inputArgumentDiagnosticInfos, UaVariantArray& outputArguments,
                              const UaStatus& statusCode) = 0;
};

// Runs method calls.
class MethodManager {
 public:
  virtual ~MethodManager() = default;
  // Starts the call of the method in pMethodHandle with the client's inputs.
  // A bad result is the call's answer (unless finishCall answered it first);
  // a good one promises exactly one finishCall with callbackHandle.
  virtual UaStatus beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                             OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                             const UaVariantArray& inputArguments) = 0;
};

// What the service layer hands a method manager for one call: the method
// manager itself and whatever the node manager needs to find the method.
// Reference counted: the service layer holds one reference for the duration
// of the call; method managers that keep the handle longer add their own.
class MethodHandle : public ReferenceCounter {
 public:
  enum HandleImplementation { CUSTOM = 0, UA_NODE = 1 };

  MethodHandle() = default;
  virtual HandleImplementation getHandleImplementation() const { return CUSTOM; }
  // The method manager that runs the call (not owned).
  MethodManager* pMethodManager() const { return m_pMethodManager; }
  void setMethodManager(MethodManager* pMethodManager) { m_pMethodManager = pMethodManager; }

 protected:
  ~MethodHandle() override = default;

 private:
  MethodManager* m_pMethodManager = nullptr;
};

// A method handle of an object and a method kept as UaNode objects; it holds a
// reference on both for its lifetime.
class MethodHandleUaNode : public MethodHandle {
 public:
  MethodHandleUaNode() = default;
  HandleImplementation getHandleImplementation() const override { return UA_NODE; }
  // Sets the object and the method (either may be null); references are taken
  // on the new nodes and released on the old ones.
  void setUaNodes(UaObject* pUaObject, UaMethod* pUaMethod);
  UaObject* pUaObject() const { return m_pUaObject; }
  UaMethod* pUaMethod() const { return m_pUaMethod; }

 protected:
  ~MethodHandleUaNode() override;

 private:
  UaObject* m_pUaObject = nullptr;
  UaMethod* m_pUaMethod = nullptr;
};

#include "methods.h"

#include <chrono>
#include <thread>

#include <fstream>

#include "opcua/server/filetype.h"
#include "opcua/server/methodarguments.h"
#include "opcua/server/methodcalljob.h"
#include "opcua/server/nodemanagerbase.h"

namespace {

const char* kNamespace = "urn:QvOpcUaTestServer:Methods";

UaString methodName(MethodHandle* handle) {
  auto* h = dynamic_cast<MethodHandleUaNode*>(handle);
  return h && h->pUaMethod() ? h->pUaMethod()->browseName().toString() : UaString();
}

// Methods that run on the server's pool:
//   Add(Int32 a, Int32 b) -> Int32 sum: checks its arguments.
//   Fail() -> always BadInternalError.
//   Wait(UInt32 ms) -> Boolean: sleeps that long (at most 10 s) on the pool thread.
class Calculator : public UaObjectBase, public OpcUa::PooledMethodManager {
 public:
  using UaObjectBase::UaObjectBase;
  MethodManager* getMethodManager(UaMethod*) override { return this; }

  UaStatus call(const ServiceContext&, MethodHandle* handle, const UaVariantArray& in, UaVariantArray& out,
                UaStatusCodeArray& results, UaDiagnosticInfos&) override {
    UaString name = methodName(handle);
    if (name == UaString("Fail")) {
      UaStatus s;
      s.setStatus(OpcUa_BadInternalError, "Fail always fails");
      return s;
    }
    OpcUa_UInt32 expected = name == UaString("Add") ? 2 : name == UaString("Wait") ? 1 : 0;
    if (!expected) return OpcUa_BadMethodInvalid;
    if (in.length() < expected) return OpcUa_BadArgumentsMissing;
    if (in.length() > expected) return OpcUa_BadTooManyArguments;
    results.create(in.length());
    OpcUa_BuiltInType type = name == UaString("Add") ? OpcUaType_Int32 : OpcUaType_UInt32;
    UaStatus status;
    for (OpcUa_UInt32 i = 0; i < in.length(); ++i) {
      if (in[i].Datatype != type || in[i].ArrayType != OpcUa_VariantArrayType_Scalar) {
        results[i] = OpcUa_BadTypeMismatch;
        status = OpcUa_BadInvalidArgument;
      }
    }
    if (status.isBad()) return status;
    out.create(1);
    if (name == UaString("Add")) {
      OpcUa_Int64 sum = static_cast<OpcUa_Int64>(in[0].Value.Int32) + in[1].Value.Int32;
      if (sum > INT32_MAX || sum < INT32_MIN) return OpcUa_BadOutOfRange;
      UaVariant(static_cast<OpcUa_Int32>(sum)).copyTo(&out[0]);
    } else {
      OpcUa_UInt32 ms = in[0].Value.UInt32 < 10000 ? in[0].Value.UInt32 : 10000;
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      UaVariant(true).copyTo(&out[0]);
    }
    return OpcUa_Good;
  }
};

// Answers in beginCall, on the service thread: Echo(value) -> value.
class Mirror : public UaObjectBase, public MethodManager {
 public:
  using UaObjectBase::UaObjectBase;
  MethodManager* getMethodManager(UaMethod*) override { return this; }
  UaStatus beginCall(MethodManagerCallback* callback, const ServiceContext&, OpcUa_UInt32 callbackHandle,
                     MethodHandle* handle, const UaVariantArray& in) override {
    UaVariantArray out;
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    UaStatus status = OpcUa_BadMethodInvalid;
    if (methodName(handle) == UaString("Echo")) {
      status = in.length() == 1 ? OpcUa_Good : in.length() ? OpcUa_BadTooManyArguments : OpcUa_BadArgumentsMissing;
      if (status.isGood()) out = in;
    }
    return callback->finishCall(callbackHandle, results, diagnostics, out, status);
  }
};

class TestMethodsNodeManager : public NodeManagerBase {
 public:
  explicit TestMethodsNodeManager(std::string dir) : NodeManagerBase(UaString(kNamespace)), m_dir(std::move(dir)) {}

  UaStatus afterStartUp() override {
    const UaNodeId organizes(OpcUaId_Organizes, 0);
    const UaNodeId objects(OpcUaId_ObjectsFolder, 0);
    addNodeAndReference(objects, new Calculator("Calculator", id("Calculator"), getDefaultLocale()), organizes);
    addMethod("Calculator", "Add", {{"a", OpcUaId_Int32}, {"b", OpcUaId_Int32}}, {{"sum", OpcUaId_Int32}});
    addMethod("Calculator", "Fail", {}, {});
    addMethod("Calculator", "Wait", {{"milliseconds", OpcUaId_UInt32}}, {{"done", OpcUaId_Boolean}});
    addNodeAndReference(objects, new Mirror("Mirror", id("Mirror"), getDefaultLocale()), organizes);
    addMethod("Mirror", "Echo", {{"value", OpcUaId_BaseDataType}}, {{"value", OpcUaId_BaseDataType}});

    // Files: one clients may write, one they may only read.
    auto* transfer = new OpcUa::FileType(id("Transfer"), "Transfer", getNameSpaceIndex(), this);
    transfer->setFilePath(UaString(m_dir + "/transfer.bin"));
    transfer->setWritable(OpcUa_True);
    addNodeAndReference(objects, transfer, organizes);
    std::ofstream(m_dir + "/readonly.txt") << "read me\n";
    auto* readOnly = new OpcUa::FileType(id("ReadOnly"), "ReadOnly", getNameSpaceIndex(), this);
    readOnly->setFilePath(UaString(m_dir + "/readonly.txt"));
    addNodeAndReference(objects, readOnly, organizes);
    return OpcUa_Good;
  }

 private:
  struct Arg {
    const char* name;
    OpcUa_UInt32 type;
  };
  UaNodeId id(const std::string& s) const { return UaNodeId(UaString(s.c_str()), getNameSpaceIndex()); }

  void addMethod(const std::string& object, const char* name, const std::vector<Arg>& in, const std::vector<Arg>& out) {
    std::string methodId = object + "." + name;
    auto* method = new UaMethodGeneric(name, id(methodId), getDefaultLocale());
    if (addNodeAndReference(id(object), method, UaNodeId(OpcUaId_HasComponent, 0)).isBad()) {
      method->releaseReference();
      return;
    }
    addArguments(methodId, in, UaPropertyMethodArgument::INARGUMENTS);
    addArguments(methodId, out, UaPropertyMethodArgument::OUTARGUMENTS);
  }
  void addArguments(const std::string& methodId, const std::vector<Arg>& args,
                    UaPropertyMethodArgument::ArgumentType kind) {
    if (args.empty()) return;
    bool input = kind == UaPropertyMethodArgument::INARGUMENTS;
    auto* p =
        new UaPropertyMethodArgument(id(methodId + (input ? ".InputArguments" : ".OutputArguments")),
                                     OpcUa_AccessLevels_CurrentRead, static_cast<OpcUa_UInt32>(args.size()), kind);
    UaUInt32Array none;
    for (std::size_t i = 0; i < args.size(); ++i)
      p->setArgument(static_cast<OpcUa_UInt32>(i), args[i].name, UaNodeId(args[i].type, 0), OpcUa_ValueRanks_Scalar,
                     none, UaLocalizedText());
    if (addNodeAndReference(id(methodId), p, UaNodeId(OpcUaId_HasProperty, 0)).isBad()) p->releaseReference();
  }

  std::string m_dir;
};

}  // namespace

NodeManager* createTestMethodsNodeManager(const std::string& fileDirectory) {
  return new TestMethodsNodeManager(fileDirectory);
}

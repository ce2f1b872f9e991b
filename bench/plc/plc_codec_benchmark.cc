// The value codec on the paths every PLC read and write takes: an array of
// 1000 REAL, and a nested structure (an array of 16 motor records, each with
// a nested position record), raw PLC memory to OPC UA values and back. The
// structures need their types in a running server, which is started once
// in-process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "server/core/ky_ua_server.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"
#include "server/plc/struct_dictionary.h"
#include "server/plc/type_namespaces.h"

namespace {

namespace fs = std::filesystem;

using Field = CKyUaStructuredTypeCreateInformation::_StructuredTypeField;

Field* Base(const char* name, int64_t offset, KpwUaBaseType type, int32_t size) {
    auto* f = new Field;
    f->name = name;
    f->isBaseType = 1;
    f->byteOffset = offset;
    f->baseType = type;
    f->byteSize = size;
    f->dataTypeId = UaNodeId(KpwUaBaseTypeToUaBaseTypeId(type), 0);
    return f;
}

Field* Nested(const char* name, int64_t offset, const UaNodeId& type, int32_t size) {
    auto* f = new Field;
    f->name = name;
    f->isStructure = 1;
    f->byteOffset = offset;
    f->baseType = KPWUA_BIGTYPE;
    f->byteSize = size;
    f->dataTypeId = type;
    return f;
}

// Position { x: LREAL @0, y: LREAL @8, valid: BOOL @16 }           24 bytes
// Motor    { id: UDINT @0, speed: REAL @4, pos: Position @8,
//            state: INT @32, name: STRING(21) @34 }               56 bytes
class BenchServer {
  public:
    static BenchServer& Get() {
        static BenchServer* server = new BenchServer;
        return *server;
    }
    UaNodeId motor;

  private:
    BenchServer() {
        fs::path dir = fs::temp_directory_path() / ("qvplcbench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string file = (dir / "QvUaServerConfig.xml").string();
        std::ofstream(file) << R"(<?xml version="1.0" encoding="utf-8"?>
<OpcServerConfig><UaServerConfig>
  <ServerUri>urn:PlcBench</ServerUri><ServerName>PlcBench</ServerName>
  <UaEndpoint><Url>opc.tcp://127.0.0.1:0</Url><SecuritySetting>
    <SecurityPolicy>http://opcfoundation.org/UA/SecurityPolicy#None</SecurityPolicy>
    <MessageSecurityMode>None</MessageSecurityMode></SecuritySetting></UaEndpoint>
</UaServerConfig></OpcServerConfig>)";
        auto* server = new CKyUaServer;
        server->AddRef();
        auto* application = new OpcServer;
        application->setServerConfig(new ServerConfigXml(UaString(file.c_str()), UaString(dir.c_str()),
                                                         UaString(dir.c_str()), UaString(dir.c_str())));
        server->SetApplication(application);
        application->start();
        CKyUaPlcTypesNodeManager* types =
            TypeNamespaceList::FindOrCreateTypeNamespace(UaString("GlobalTypes"), application->getServerManager());
        UaNodeId position(UaString("Position"), types->getNameSpaceIndex());
        motor = UaNodeId(UaString("Motor"), types->getNameSpaceIndex());
        Create(types, "Position", position, 24,
               {Base("x", 0, KPWUA_REAL64, 8), Base("y", 8, KPWUA_REAL64, 8), Base("valid", 16, KPWUA_BIT, 1)});
        Create(types, "Motor", motor, 56,
               {Base("id", 0, KPWUA_UINT32, 4), Base("speed", 4, KPWUA_REAL32, 4), Nested("pos", 8, position, 24),
                Base("state", 32, KPWUA_INT16, 2), Base("name", 34, KPWUA_STRING, 22)});
    }
    static void Create(NodeManagerBase* nodeManager, const char* name, const UaNodeId& id, int64_t size,
                       std::initializer_list<Field*> fields) {
        CKyUaStructuredTypeCreateInformation info;
        info.name = name;
        info.dataTypeId = id;
        info.byteSize = size;
        for (Field* f : fields)
            info.fields.push_back(f);
        UaStructureDefinition definition;
        CreateStructuredType(&info, nodeManager, nullptr, nullptr, definition);
    }
};

KpwEncodingSpec RealArray(uint32_t count) {
    KpwEncodingSpec spec;
    spec.baseType = KPWUA_REAL32;
    spec.byteSize = 4ull * count;
    spec.setArray(count);
    return spec;
}

RAII::CMemBuffer RealBytes(uint32_t count) {
    RAII::CMemBuffer view(4ull * count);
    for (uint32_t i = 0; i < count; ++i) {
        float f = static_cast<float>(i) * 0.5f;
        std::memcpy(view.data() + 4ull * i, &f, 4);
    }
    return view;
}

void BM_DecodeRealArray1000(benchmark::State& state) {
    KpwEncodingSpec spec = RealArray(1000);
    RAII::CMemBuffer raw = RealBytes(1000);
    for (auto _ : state) {
        UaVariant value;
        benchmark::DoNotOptimize(KpwRaw_Decode::DecodeRaw(spec, raw, value).statusCode());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4000);
}
BENCHMARK(BM_DecodeRealArray1000);

void BM_EncodeRealArray1000(benchmark::State& state) {
    KpwEncodingSpec spec = RealArray(1000);
    UaVariant value;
    KpwRaw_Decode::DecodeRaw(spec, RealBytes(1000), value);
    RAII::CMemBuffer out(4000);
    for (auto _ : state)
        benchmark::DoNotOptimize(KpwRaw_Encode::EncodeRaw(spec, value, out).statusCode());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4000);
}
BENCHMARK(BM_EncodeRealArray1000);

// The same array given as Double values: the element-by-element path.
void BM_EncodeRealArray1000FromDouble(benchmark::State& state) {
    KpwEncodingSpec spec = RealArray(1000);
    UaDoubleArray doubles;
    doubles.create(1000);
    for (OpcUa_UInt32 i = 0; i < 1000; ++i)
        doubles[i] = i * 0.5;
    UaVariant value;
    value.setDoubleArray(doubles);
    RAII::CMemBuffer out(4000);
    for (auto _ : state)
        benchmark::DoNotOptimize(KpwRaw_Encode::EncodeRaw(spec, value, out).statusCode());
}
BENCHMARK(BM_EncodeRealArray1000FromDouble);

KpwEncodingSpec MotorArray(uint32_t count) {
    KpwEncodingSpec spec;
    spec.baseType = KPWUA_BIGTYPE;
    spec.byteSize = 56ull * count;
    spec.dataTypeId = BenchServer::Get().motor;
    spec.isStructure = true;
    if (count > 1)
        spec.setArray(count);
    return spec;
}

RAII::CMemBuffer MotorBytes(uint32_t count) {
    RAII::CMemBuffer view(56ull * count);
    std::memset(view.data(), 0, view.size());
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* m = view.data() + 56ull * i;
        std::memcpy(m, &i, 4);
        std::memcpy(m + 34, "Motor", 5);
    }
    return view;
}

void BM_DecodeNestedStructure(benchmark::State& state) {
    auto count = static_cast<uint32_t>(state.range(0));
    KpwEncodingSpec spec = MotorArray(count);
    RAII::CMemBuffer raw = MotorBytes(count);
    for (auto _ : state) {
        UaVariant value;
        benchmark::DoNotOptimize(KpwRaw_Decode::DecodeRaw(spec, raw, value).statusCode());
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_DecodeNestedStructure)->Arg(1)->Arg(16);

void BM_EncodeNestedStructure(benchmark::State& state) {
    auto count = static_cast<uint32_t>(state.range(0));
    KpwEncodingSpec spec = MotorArray(count);
    UaVariant value;
    if (KpwRaw_Decode::DecodeRaw(spec, MotorBytes(count), value).isNotGood()) {
        state.SkipWithError("the motor structure did not decode");
        return;
    }
    RAII::CMemBuffer out(56ull * count);
    for (auto _ : state)
        benchmark::DoNotOptimize(KpwRaw_Encode::EncodeRaw(spec, value, out).statusCode());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_EncodeNestedStructure)->Arg(1)->Arg(16);

}  // namespace

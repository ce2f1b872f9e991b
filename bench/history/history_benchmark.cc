// Storing and reading historical values through the storage adapters.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "opcua/server/uabasenodes.h"
#include "server/history/history_records.h"
#include "server/history/memory_adapter.h"
#include "server/history/sqlite_adapter.h"

namespace {

namespace fs = std::filesystem;

UaDataVariableCache* Variable() {
    auto* v = new UaDataVariableCache("V", UaNodeId(UaString("V"), 2), UaVariant(OpcUa_Double(0)),
                                      OpcUa_AccessLevels_CurrentRead, "en");
    v->setDataType(UaNodeId(OpcUaId_Double, 0));
    return v;
}

struct SqliteStore {
    explicit SqliteStore(uint32_t batch) {
        dir = fs::temp_directory_path() /
              ("qvha_bench_" + std::to_string(::getpid()) + "_" + std::to_string(batch));
        fs::remove_all(dir);
        HM_AdapterConfig settings;
        settings.Type = HISTORY_MODE_SQLITE;
        settings.SQLiteTransactionSize = batch;
        std::string path = (dir / "h.db").string();
        adapter = std::make_unique<CSQLiteDbAdater>(settings);
        adapter->Initialize(path.c_str());
        adapter->CreateDB();
        variable = Variable();
        adapter->GetHAVarHandle(variable, 1000000, 0, handle);
    }
    ~SqliteStore() {
        adapter.reset();
        variable->releaseReference();
        fs::remove_all(dir);
    }
    static RAII::CMemBuffer Record(OpcUa_Int64 time) {
        KpwEncodingSpec spec;
        spec.baseType = KPWUA_REAL64;
        spec.byteSize = 8;
        spec.readValueType = OpcUaType_Double;
        UaDataValue v(UaVariant(OpcUa_Double(1.5)), 0, UaDateTime::fromInt64(time),
                      UaDateTime::fromInt64(time));
        RAII::CMemBuffer r;
        WriteOpcUa_DataValue_v2(v, spec, r);
        return r;
    }
    fs::path dir;
    std::unique_ptr<CSQLiteDbAdater> adapter;
    UaDataVariableCache* variable;
    unsigned handle = 0;
};

// One value into the memory adapter (serialised, bounded list), on the caller's thread.
void BM_MemoryAdapterStore(benchmark::State& state) {
    CMemoryDbAdapter adapter(0);
    UaDataVariableCache* v = Variable();
    unsigned handle = 0;
    adapter.GetHAVarHandle(v, 2000, 0, handle);
    UaDataValue value(UaVariant(OpcUa_Double(1.5)), 0, UaDateTime::now(), UaDateTime());
    for (auto _ : state)
        benchmark::DoNotOptimize(adapter.BeginInsertValue(handle, value, INSERT_MODE_IGNORE_EXISTING));
    state.SetItemsProcessed(state.iterations());
    v->releaseReference();
}
BENCHMARK(BM_MemoryAdapterStore);

// One insert into the SQLite database, committed every range(0) inserts.
void BM_SqliteInsert(benchmark::State& state) {
    SqliteStore store(static_cast<uint32_t>(state.range(0)));
    OpcUa_Int64 t = 1;
    for (auto _ : state) {
        OpcUa_Int64 time = t++;
        benchmark::DoNotOptimize(store.adapter->InsertValue(store.handle, OpcUa_DateTime_FromInt64(time),
                                                            SqliteStore::Record(time), 1000000,
                                                            INSERT_MODE_IGNORE_EXISTING));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteInsert)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

// A page of 10000 values read from the database and decoded.
void BM_SqliteReadPage(benchmark::State& state) {
    SqliteStore store(1000);
    for (OpcUa_Int64 t = 1; t <= 10000; ++t)
        store.adapter->InsertValue(store.handle, OpcUa_DateTime_FromInt64(t), SqliteStore::Record(t), 1000000,
                                   INSERT_MODE_INSERT);
    for (auto _ : state) {
        IHistoryDbEnum* e = nullptr;
        store.adapter->EnumData(store.handle, OpcUa_DateTime_FromInt64(1), OpcUa_DateTime_FromInt64(10000),
                                false, &e);
        UaDataValue v;
        bool atEnd = false;
        int n = 0;
        while (e && e->MoveNext(v, atEnd) == 0 && !atEnd)
            ++n;
        delete e;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SqliteReadPage)->Unit(benchmark::kMillisecond);

}  // namespace

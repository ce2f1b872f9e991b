// Storing and reading historical values through the storage adapters.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "opcua/server/historymanager.h"
#include "opcua/server/uabasenodes.h"
#include "server/history/history_records.h"
#include "server/history/memory_adapter.h"
#include "server/history/sqlite_adapter.h"

namespace {

namespace fs = std::filesystem;

// Returns a new reference-counted variable of type Double. The caller holds the reference and must
// drop it with releaseReference.
UaDataVariableCache* Variable() {
    auto* v = new UaDataVariableCache("V", UaNodeId(UaString("V"), 2), UaVariant(OpcUa_Double(0)),
                                      OpcUa_AccessLevels_CurrentRead, "en");
    v->setDataType(UaNodeId(OpcUaId_Double, 0));
    return v;
}

// A fresh SQLite database in its own temporary directory with one registered item, whose handle
// the benchmarks store to and read from. Destroying the store deletes the directory with
// everything in it.
struct SqliteStore {
    explicit SqliteStore(uint32_t batch) {
        // The process id keeps parallel runs apart. Within one process the name depends on the
        // batch size alone, so two stores with the same batch must not be alive at once: the
        // second would delete the first one's directory.
        dir = fs::temp_directory_path() / ("qvha_bench_" + std::to_string(::getpid()) + "_" + std::to_string(batch));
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
        // The adapter goes first, before the variable it was given is released and before the
        // directory holding its database is removed.
        adapter.reset();
        variable->releaseReference();
        fs::remove_all(dir);
    }
    // Encodes the value 1.5 with a good status and the given time as both source and server time
    // stamp, in the byte form that InsertValue takes. The spec describes an 8-byte double and has
    // to agree with the variant's type.
    static RAII::CMemBuffer Record(OpcUa_Int64 time) {
        KpwEncodingSpec spec;
        spec.baseType = KPWUA_REAL64;
        spec.byteSize = 8;
        spec.readValueType = OpcUaType_Double;
        UaDataValue v(UaVariant(OpcUa_Double(1.5)), 0, UaDateTime::fromInt64(time), UaDateTime::fromInt64(time));
        RAII::CMemBuffer r;
        WriteOpcUa_DataValue_v2(v, spec, r);
        return r;
    }
    fs::path dir;
    std::unique_ptr<CSQLiteDbAdater> adapter;
    // Holds one reference, released in the destructor.
    UaDataVariableCache* variable;
    unsigned handle = 0;
};

// One value into the memory adapter (serialised, bounded list), on the caller's thread.
void BM_MemoryAdapterStore(benchmark::State& state) {
    CMemoryDbAdapter adapter(0);
    UaDataVariableCache* v = Variable();
    unsigned handle = 0;
    adapter.GetHAVarHandle(v, 2000, 0, handle);
    // Built once outside the loop, so the measured time covers the store alone and not the
    // construction of the value.
    UaDataValue value(UaVariant(OpcUa_Double(1.5)), 0, UaDateTime::now(), UaDateTime());
    for (auto _ : state)
        benchmark::DoNotOptimize(adapter.BeginInsertValue(handle, value, INSERT_MODE_IGNORE_EXISTING));
    state.SetItemsProcessed(state.iterations());
    v->releaseReference();
}
BENCHMARK(BM_MemoryAdapterStore);

// Raw SQLite, the baseline of the adapter: the adapter's schema, journal and
// sync settings, one prepared INSERT OR IGNORE (the mode of recorded values)
// and a transaction per batch.
class RawSqlite {
  public:
    RawSqlite(const std::string& path, uint32_t batch) : m_batch(batch) {
        sqlite3_open(path.c_str(), &m_db);
        // The tables must exist before the INSERT is prepared below, because SQLite resolves table
        // names while preparing. The name "values" is quoted since VALUES is an SQL keyword.
        for (const char* sql :
             {"CREATE TABLE IF NOT EXISTS items (handle INTEGER PRIMARY KEY, expanded_node_id TEXT);",
              "CREATE TABLE IF NOT EXISTS \"values\" (item_handle INTEGER, timestamp INTEGER, data BLOB, "
              "PRIMARY "
              "KEY(item_handle, timestamp));",
              "CREATE INDEX IF NOT EXISTS idx_values_item_ts ON \"values\"(item_handle, timestamp);",
              "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"})
            sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(m_db, "INSERT OR IGNORE INTO \"values\"(item_handle,timestamp,data) VALUES(?,?,?);", -1,
                           &m_insert, nullptr);
    }
    ~RawSqlite() {
        // Commits a last batch that did not fill up; closing the connection with the transaction
        // open would roll those rows back.
        if (m_open)
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        // The statement is finalized before the close, as sqlite3_close refuses to close a
        // connection that still has prepared statements.
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }
    // Opens a transaction on the first row of a batch and commits on the last. With a batch of 20,
    // row 1 begins, row 20 commits and row 21 begins again.
    void Insert(unsigned handle, int64_t time, const RAII::CMemBuffer& record) {
        if (!m_open) {
            // IMMEDIATE takes the write lock here instead of at the first INSERT.
            sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            m_open = true;
        }
        sqlite3_bind_int64(m_insert, 1, handle);
        sqlite3_bind_int64(m_insert, 2, time);
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the bind, so the record need not
        // outlive this call.
        sqlite3_bind_blob(m_insert, 3, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
        sqlite3_step(m_insert);
        // Without the reset, the binds of the next row would be rejected, because a statement that
        // has been stepped accepts no new bindings.
        sqlite3_reset(m_insert);
        if (++m_inBatch >= m_batch) {
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
            m_open = false;
            m_inBatch = 0;
        }
    }

  private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    uint32_t m_batch;
    uint32_t m_inBatch = 0;
    bool m_open = false;
};

// Recorded values into the adapter and, in the same run, the same rows in
// the same batches into raw SQLite; both tables grow from one iteration to
// the next. range(0): batch size, range(1): items written round-robin,
// range(2): MaxSamples of each item (the adapter prunes beyond it, the
// baseline does not). The iteration time is the adapter's; "raw_rows/s" is
// the baseline's rate and "ratio" the adapter's rate over it.
void BM_SqliteInsertVsRaw(benchmark::State& state) {
    const uint32_t batch = static_cast<uint32_t>(state.range(0));
    const int items = static_cast<int>(state.range(1));
    const unsigned maxSamples = static_cast<unsigned>(state.range(2));
    constexpr int kRowsPerIteration = 20000;
    SqliteStore store(batch);
    // Item 0 is the one the store registered itself; the loop below adds items 1 to items - 1.
    std::vector<unsigned> handles{store.handle};
    std::vector<UaDataVariableCache*> variables;
    for (int i = 1; i < items; ++i) {
        const std::string name = "V" + std::to_string(i);
        auto* v = new UaDataVariableCache(name.c_str(), UaNodeId(UaString(name.c_str()), 2), UaVariant(OpcUa_Double(0)),
                                          OpcUa_AccessLevels_CurrentRead, "en");
        v->setDataType(UaNodeId(OpcUaId_Double, 0));
        unsigned h = 0;
        store.adapter->GetHAVarHandle(v, maxSamples, 0, h);
        handles.push_back(h);
        variables.push_back(v);
    }
    // Lies in the store's directory, so both databases are on the same file system. Being declared
    // after the store, raw is destroyed first and has closed its file before the directory is
    // removed.
    RawSqlite raw((store.dir / "raw.db").string(), batch);
    // Encoded once and written by both sides, so encoding is not timed and the row contents are
    // equal. The time inside the record stays 1; only the row's key time advances.
    const RAII::CMemBuffer record = SqliteStore::Record(1);
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, rawSeconds = 0;
    int64_t time = 1;
    for (auto _ : state) {
        const int64_t first = time;
        auto t0 = Clock::now();
        for (int i = 0; i < kRowsPerIteration; ++i) {
            // Each round over the items shares one time. With 100 items, i = 0 to 99 get first and
            // i = 100 to 199 get first + 1, so no pair of handle and time repeats and no insert is
            // ignored as a duplicate.
            int64_t t = first + i / items;
            store.adapter->InsertValue(handles[static_cast<std::size_t>(i % items)], OpcUa_DateTime_FromInt64(t),
                                       record, maxSamples, INSERT_MODE_IGNORE_EXISTING);
        }
        auto t1 = Clock::now();
        // The baseline repeats the same handles and times. 20000 is a multiple of both batch
        // sizes, 20 and 1000, so its last transaction is committed inside the timed section.
        for (int i = 0; i < kRowsPerIteration; ++i)
            raw.Insert(handles[static_cast<std::size_t>(i % items)], first + i / items, record);
        auto t2 = Clock::now();
        // Moves past the times just used: with 100 items the last one was first + 199 and the next
        // iteration starts at first + 201.
        time = first + kRowsPerIteration / items + 1;
        double ours = std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += ours;
        rawSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(ours);
    }
    const double rows = static_cast<double>(state.iterations()) * kRowsPerIteration;
    state.SetItemsProcessed(static_cast<int64_t>(rows));
    state.counters["raw_rows/s"] = rows / rawSeconds;
    // Both sides write the same number of rows, so the rates' ratio is the inverse ratio of the
    // times: 2 s raw against 4 s in the adapter gives 0.5.
    state.counters["ratio"] = rawSeconds / oursSeconds;
    // Covers items 1 and up; the variable of item 0 belongs to the store.
    for (auto* v : variables)
        v->releaseReference();
}
// In the last case 20000 rows over 10 items are 2000 per item, so the first iteration just reaches
// the limit and pruning sets in from the second.
BENCHMARK(BM_SqliteInsertVsRaw)
    ->ArgNames({"batch", "items", "max"})
    ->Args({20, 1, 1000000})
    ->Args({20, 100, 1000000})
    ->Args({1000, 1, 1000000})
    ->Args({20, 10, 2000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A page of 10000 values read from the database and decoded.
void BM_SqliteReadPage(benchmark::State& state) {
    SqliteStore store(1000);
    // Fills the table before timing starts, with times 1 to 10000, the same range the loop below
    // enumerates.
    for (OpcUa_Int64 t = 1; t <= 10000; ++t)
        store.adapter->InsertValue(store.handle, OpcUa_DateTime_FromInt64(t), SqliteStore::Record(t), 1000000,
                                   INSERT_MODE_INSERT);
    for (auto _ : state) {
        IHistoryDbEnum* e = nullptr;
        store.adapter->EnumData(store.handle, OpcUa_DateTime_FromInt64(1), OpcUa_DateTime_FromInt64(10000), false, &e);
        UaDataValue v;
        bool atEnd = false;
        int n = 0;
        // MoveNext returns 0 on success and reports the end through atEnd, so v counts as a value
        // only when both are checked. A null enumerator leaves n at 0.
        while (e && e->MoveNext(v, atEnd) == 0 && !atEnd)
            ++n;
        // The enumerator belongs to the caller, and a new one is made for each iteration.
        delete e;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SqliteReadPage)->Unit(benchmark::kMillisecond);

// A history manager over one adapter item, reading raw values as the
// server's history manager does (one enumeration, 10000 values per call).
class AdapterHistory : public HistoryManagerBase {
  public:
    // The adapter is borrowed and must outlive the manager.
    AdapterHistory(IHistoryDbAdapter* adapter, unsigned handle) : m_adapter(adapter), m_handle(handle) {}
    // Continuation point of an unfinished raw read. It owns the enumerator, so the position
    // survives between calls and deleting the point ends the enumeration.
    struct Cp : HistoryReadCPUserDataBase {
        Cp(const UaNodeId& id, IHistoryDbEnum* e) : HistoryReadCPUserDataBase(id, TransactionReadRaw), e(e) {}
        ~Cp() override { delete e; }
        IHistoryDbEnum* e;
    };
    // Returns one page. A null cp starts a new enumeration over start to end; otherwise the read
    // resumes where cp stands and both times are ignored. A non-null cp on return means the caller
    // has to call again.
    UaStatus readRaw(const ServiceContext&, HistoryVariableHandle* handle, HistoryReadCPUserDataBase*& cp,
                     OpcUa_TimestampsToReturn, OpcUa_UInt32, OpcUa_DateTime& start, OpcUa_DateTime& end,
                     OpcUa_Boolean bounds, OpcUa_HistoryReadValueId*, UaDataValues& out) override {
        // The cast is unchecked, so a cp passed in must be one that this method created.
        auto* c = static_cast<Cp*>(cp);
        if (!c) {
            IHistoryDbEnum* e = nullptr;
            if (m_adapter->EnumData(m_handle, start, end, bounds != 0, &e) < 0) {
                delete e;
                return OpcUa_BadInternalError;
            }
            c = new Cp(handle->m_nodeId, e);
        }
        // Sized for a full page and cut to the values actually read afterwards: the 3600 values of
        // the benchmark below leave n at 3600.
        out.create(10000);
        OpcUa_UInt32 n = 0;
        for (; n < 10000; ++n) {
            UaDataValue v;
            bool atEnd = true;
            // The end is noticed only by a MoveNext that finds nothing more. With exactly 10000
            // values the loop stops first, cp stays set, and the next call returns an empty page
            // and a null cp.
            if (c->e->MoveNext(v, atEnd) != 0 || atEnd) {
                delete c;
                c = nullptr;
                break;
            }
            v.copyTo(&out[n]);
        }
        out.resize(n);
        // Hands back the live point or, after the delete above, null, so the caller never keeps a
        // pointer to the deleted one.
        cp = c;
        return OpcUa_Good;
    }

  private:
    IHistoryDbAdapter* m_adapter;
    unsigned m_handle;
};

// Processed reads of the Average of one hour of values one second apart in
// one-minute intervals (60 aggregates of 3600 values) through the
// platform's processed read, from the memory
// (range(0) 0) or the SQLite adapter (1). Beside it in the same run, the raw
// read of the same hour through the same manager: "raw_reads/s" is its rate
// and "ratio" the processed read's rate over it.
void BM_ProcessedAverageVsRaw(benchmark::State& state) {
    const bool sqlite = state.range(0) == 1;
    // Time stamps count in units of 100 ns, so a second has 10^7 of them.
    constexpr OpcUa_Int64 kSecond = 10000000;
    // The memory adapter finds values by the time they were stored (now), the
    // SQLite adapter by their source time: an hour that ends shortly after now
    // serves both.
    const OpcUa_Int64 t0 = (UaDateTime::now().toInt64() / kSecond - 3000) * kSecond;
    constexpr int kValues = 3600;
    CMemoryDbAdapter memory(0);
    std::unique_ptr<SqliteStore> store;
    UaDataVariableCache* variable = Variable();
    IHistoryDbAdapter* adapter = &memory;
    unsigned handle = 0;
    if (sqlite) {
        store = std::make_unique<SqliteStore>(1000);
        adapter = store->adapter.get();
        handle = store->handle;
    } else {
        // The limit equals the number of values stored, so none of the 3600 is dropped.
        memory.GetHAVarHandle(variable, kValues, 0, handle);
    }
    KpwEncodingSpec spec;
    spec.baseType = KPWUA_REAL64;
    spec.byteSize = 8;
    spec.readValueType = OpcUaType_Double;
    for (int i = 0; i < kValues; ++i) {
        UaDateTime t = UaDateTime::fromInt64(t0 + i * kSecond);
        UaDataValue v(UaVariant(OpcUa_Double(std::sin(i / 60.0) * 100)), OpcUa_Good, t, t);
        // The SQLite path takes the encoded record and its time separately, while the memory path
        // takes the value itself.
        if (sqlite) {
            RAII::CMemBuffer r;
            WriteOpcUa_DataValue_v2(v, spec, r);
            adapter->InsertValue(handle, OpcUa_DateTime_FromInt64(t0 + i * kSecond), r, 1000000, INSERT_MODE_INSERT);
        } else {
            adapter->BeginInsertValue(handle, v, INSERT_MODE_IGNORE_EXISTING);
        }
    }
    AdapterHistory history(adapter, handle);
    auto* node = new HistoryVariableHandle;
    node->m_nodeId = UaNodeId(UaString("V"), 2);
    OpcUa_ReadProcessedDetails details;
    OpcUa_ReadProcessedDetails_Initialize(&details);
    details.StartTime = OpcUa_DateTime_FromInt64(t0);
    // The last value lies at t0 + 3599 s, so the range covers all 3600 and splits into 60 full
    // intervals.
    details.EndTime = OpcUa_DateTime_FromInt64(t0 + kValues * kSecond);
    // In milliseconds, unlike the 100 ns units of the start and end times.
    details.ProcessingInterval = 60000;
    const UaNodeId average(OpcUaId_AggregateFunction_Average, 0);
    using Clock = std::chrono::steady_clock;
    double processedSeconds = 0, rawSeconds = 0;
    for (auto _ : state) {
        auto a = Clock::now();
        // Null starts the processed read from the beginning. The raw loop below passes the same
        // pointer on and relies on it being null again by then, since readRaw would otherwise
        // resume from it.
        HistoryReadCPUserDataBase* cp = nullptr;
        UaDataValues aggregates;
        history.historyReadProcessed(ServiceContext(), node, cp, OpcUa_TimestampsToReturn_Both, details, average, {},
                                     nullptr, aggregates);
        auto b = Clock::now();
        // readRaw takes the times by non-const reference, so it gets copies and the details stay
        // unchanged for the next iteration.
        OpcUa_DateTime from = details.StartTime, to = details.EndTime;
        std::size_t raw = 0;
        // The body runs at least once because cp is null at the start. All 3600 values fit into a
        // page of 10000, so a single call completes the read.
        do {
            UaDataValues page;
            history.readRaw(ServiceContext(), node, cp, OpcUa_TimestampsToReturn_Both, 0, from, to, OpcUa_False,
                            nullptr, page);
            raw += page.length();
        } while (cp);
        auto c = Clock::now();
        // The ratio has meaning only if both reads covered the whole hour, so any other count
        // stops the benchmark with an error.
        if (aggregates.length() != 60 || raw != kValues) {
            state.SkipWithError("unexpected number of values");
            break;
        }
        double p = std::chrono::duration<double>(b - a).count();
        processedSeconds += p;
        rawSeconds += std::chrono::duration<double>(c - b).count();
        state.SetIterationTime(p);
    }
    const double reads = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["processed_reads/s"] = reads / processedSeconds;
    state.counters["raw_reads/s"] = reads / rawSeconds;
    state.counters["ratio"] = rawSeconds / processedSeconds;
    // The handle is reference-counted like the variable and is released only after the last read
    // that uses it.
    node->releaseReference();
    variable->releaseReference();
}
BENCHMARK(BM_ProcessedAverageVsRaw)->ArgName("sqlite")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

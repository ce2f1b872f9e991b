// The codec choice on public real-valued columns (vega-datasets: Seattle
// hourly weather normals, S&P 500 daily prices, stock prices, CO2, flights),
// each figure beside its baseline from the same run:
//   BM_Column/<file:column>   coded size of the classifier's lossless choice
//                             and of the type default against deflate, LZ4
//                             and zstd -19 on the raw column bytes
//   BM_ColumnsOverall         the same over all columns together
//   BM_ColumnFamilies         every lossless family per column, the best
//                             of them against the choice and deflate
//   BM_ColumnsVsZstdChunked   each column against zstd -19 over chunks of
//                             the writer's batch: which lose, and why
//   BM_BatchSize/<case>       bits per value at batches of 64, at the
//                             writer's default batch and over the whole array
//   BM_IntegerChoice/<case>   the classifier's choice for integer signals
//                             against NoisyInt
//   BM_LossyNoisyDouble       the lossy choice for noisy doubles against the
//                             raw size and the type default
//   BM_DecimalScale/<column>  the detected decimal scale against the decimals
//                             the column has, and the Scale of the lossy rule
//   BM_DecodeFloat/<family>/<signal>  decode speed against a Gorilla-style
//                             XOR decoder on the same values
// Sizes count the coded bytes of the column's slot, batch by batch as the
// stream writer writes them (each batch padded to a whole byte).
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>
#if QV_BENCH_HAVE_ZSTD
#include <zstd.h>
#endif

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dataset_columns.h"
#include "gorilla_xor.h"
#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_classify.h"
#include "measlib/model/config_records.h"

namespace QvMeasSrv {
namespace {

using Bench::DataColumn;
using Bench::DatasetColumns;

// --- baselines on the raw column bytes --------------------------------------

std::uint64_t DeflateBytes(const std::vector<std::uint64_t>& v) {
    // compress2 takes the capacity of out in size and replaces it with the compressed length. If
    // it fails, the raw size is returned, so the column counts as not compressed at all: 1000
    // values give 8000 bytes and a ratio of 1.
    uLongf size = compressBound(static_cast<uLong>(v.size() * 8));
    std::vector<Bytef> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(v.data()), static_cast<uLong>(v.size() * 8),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return v.size() * 8;
    return size;
}

std::uint64_t Lz4Bytes(const std::vector<std::uint64_t>& v) {
    // LZ4 works with int sizes, so the column's byte count has to fit in one. A result of 0 means
    // that LZ4 failed, and the raw size stands in for it.
    const int n = static_cast<int>(v.size() * 8);
    std::vector<char> out(LZ4_compressBound(n));
    const int size =
        LZ4_compress_default(reinterpret_cast<const char*>(v.data()), out.data(), n, static_cast<int>(out.size()));
    return size > 0 ? static_cast<std::uint64_t>(size) : v.size() * 8;
}

// 0 when the benchmark was built without zstd.
std::uint64_t Zstd19Bytes(const std::vector<std::uint64_t>& v) {
#if QV_BENCH_HAVE_ZSTD
    std::vector<char> out(ZSTD_compressBound(v.size() * 8));
    const std::size_t size = ZSTD_compress(out.data(), out.size(), v.data(), v.size() * 8, 19);
    return ZSTD_isError(size) ? v.size() * 8 : size;
#else
    (void)v;
    return 0;
#endif
}

// zstd -19 over chunks of `batch` values each (the writer's batch), summed;
// 0 without zstd.
std::uint64_t Zstd19ChunkedBytes(const std::vector<std::uint64_t>& v, std::uint64_t batch) {
#if QV_BENCH_HAVE_ZSTD
    // FiguresOf passes the batch of the classifier's encoder set, which is 0 when that set could
    // not be built. Without this test the loop below would not advance.
    if (batch == 0)
        return 0;
    // One buffer serves all chunks, since none is longer than batch values. 2500 values at a batch
    // of 1024 are compressed as 1024, 1024 and 452, each on its own, so no chunk can refer back to
    // an earlier one.
    std::vector<char> out(ZSTD_compressBound(batch * 8));
    std::uint64_t total = 0;
    for (std::size_t start = 0; start < v.size(); start += batch) {
        const std::size_t n = std::min<std::size_t>(batch, v.size() - start) * 8;
        const std::size_t size = ZSTD_compress(out.data(), out.size(), v.data() + start, n, 19);
        // A chunk that fails to compress counts with its raw size, which keeps the total
        // comparable with the other sizes.
        total += ZSTD_isError(size) ? n : size;
    }
    return total;
#else
    (void)v;
    (void)batch;
    return 0;
#endif
}

// --- the column as a stream of one-value images -------------------------------

class ColumnReader final : public IDataImageReader {
  public:
    // The reader keeps a reference, not a copy, so the vector must outlive it and must not change
    // size while the reader is in use.
    ColumnReader(const std::vector<std::uint64_t>& values) : values_(values) {}
    std::uint32_t SourceCount() override { return 1; }
    Result Reset() override {
        index_ = -1;
        return Result();
    }
    ResultOr<bool> Next() override {
        // The index starts at -1, before the first value, and stops at size(), one past the last.
        // For three values Next returns true three times and then false, and further calls leave
        // the index at 3.
        if (index_ < static_cast<std::int64_t>(values_.size()))
            ++index_;
        return Has();
    }
    Result Read(void* destination, std::uint32_t size, std::int64_t* timestamp, std::uint32_t buffer) override {
        DataImageReaderSample sample(*this);
        return SampleRead(sample, destination, size, timestamp, buffer);
    }
    Result ReadCopyInfo(DataArea* areas, std::uint32_t count, std::int64_t* timestamp, std::uint32_t buffer) override {
        DataImageReaderSample sample(*this);
        return SampleReadCopyInfo(sample, areas, count, timestamp, buffer);
    }
    // The values carry no times of their own, so evenly spaced ones are made from the index: value
    // 3 gets 3000000000. Before the first and after the last value there is no timestamp.
    std::int64_t CurrentTimestamp() override { return Has() ? index_ * 1000000000ll : kNoTimestamp; }
    std::uint32_t CurrentSize(std::uint32_t buffer) override { return Has() && buffer == 0 ? 8 : 0; }
    const std::uint8_t* CurrentData(std::uint32_t buffer) override {
        // The pointer leads straight into the column's vector, and is null outside the values or
        // for any buffer other than 0, in step with CurrentSize giving 0 there.
        return Has() && buffer == 0 ? reinterpret_cast<const std::uint8_t*>(&values_[index_]) : nullptr;
    }

  private:
    bool Has() const { return index_ >= 0 && index_ < static_cast<std::int64_t>(values_.size()); }
    const std::vector<std::uint64_t>& values_;
    std::int64_t index_ = -1;
};

Cfg::Symbol LeafOf(const std::string& name, TypeId type) { return Cfg::Symbol(name, type, 0); }

// The rules the classifier gives the column (one leaf at offset 0).
Cfg::Type Classify(const std::vector<std::uint64_t>& values, const std::string& name, TypeId type, bool lossy) {
    // A failed classification and an empty result both end as a type without members, for which
    // PropertyOf and Describe give empty text.
    ColumnReader reader(values);
    std::vector<Cfg::Type> rules;
    const Result r = ClassifySymbols(reader, {{LeafOf(name, type)}}, nullptr, 0, lossy, rules);
    if (!r.IsOk() || rules.empty())
        return Cfg::Type{};
    return rules[0];
}

std::string PropertyOf(const Cfg::Type& rules, const char* name) {
    // The columns are classified as a single leaf, so just the first member is looked at. An empty
    // string stands for missing rules as well as for a missing property.
    if (rules.MemberInfos.empty())
        return "";
    const Cfg::Property* p = Cfg::FindProperty(rules.MemberInfos[0].Properties, name);
    return p != nullptr ? p->Value : "";
}

std::string Describe(const Cfg::Type& rules) {
    // Properties that are not set are left out: Codec PeriodicFloat with Period 24 reads
    // "PeriodicFloat Period 24". The text becomes the benchmark's label and the choice column of
    // the printed table.
    std::string text = PropertyOf(rules, "Codec");
    if (const std::string m = PropertyOf(rules, "MaskBits"); !m.empty())
        text += " MaskBits " + m;
    if (const std::string s = PropertyOf(rules, "Scale"); !s.empty())
        text += " Scale " + s;
    if (const std::string p = PropertyOf(rules, "Period"); !p.empty())
        text += " Period " + p;
    return text;
}

// The encoder set built from the rules (the type defaults without rules)
// and the batches of one slot coded as the stream writer codes them.
struct CodedColumn {
    // These are the rules BuildEncoderSet hands back, not the ones passed in, and the DecodeColumn
    // that returns values builds its decoder from them. When ok is false, bytes is 0 and must not
    // be taken for a very small coding.
    Cfg::Type rules;
    std::uint64_t batch = 0;
    std::vector<std::vector<std::uint8_t>> chunks;  // one per batch
    std::uint64_t bytes = 0;
    bool ok = false;
};

CodedColumn Encode(const std::vector<std::uint64_t>& values, const std::string& name, TypeId type,
                   const Cfg::Type* rules, std::uint32_t batch) {
    // Without rules the type defaults apply, and a batch of 0 leaves the batch size to the encoder
    // set. Each failure returns early with ok still false.
    CodedColumn coded;
    const Cfg::Symbol leaf = LeafOf(name, type);
    std::unique_ptr<CodecEncoderSet> set;
    if (!BuildEncoderSet(&leaf, 1, nullptr, rules, set, coded.rules, 0, batch).IsOk())
        return coded;
    const CodecEncoderSet::WorkEntry* entry = nullptr;
    // Only the entry of slot 1 is coded and measured; entries of other slots in the work list do
    // not count towards the size.
    for (const auto& w : set->WorkList())
        if (w.slot == 1)
            entry = &w;
    if (entry == nullptr)
        return coded;
    // The loop steps by the size the set reports rather than by the argument, which may be 0.
    // Callers that decode or cut chunks for comparison need this same number.
    coded.batch = set->BatchSize();
    const std::uint64_t bound = set->MaxEncodedBytes(coded.batch) + 16;
    std::vector<std::uint8_t> out(bound);
    for (std::size_t start = 0; start < values.size(); start += coded.batch) {
        const std::uint64_t count = std::min<std::uint64_t>(coded.batch, values.size() - start);
        // Resetting the stage for each batch makes each chunk decodable on its own, at the cost of
        // learning the signal anew every time. That cost is what BM_BatchSize shows.
        entry->stage->ops->Reset(entry->state);
        BitStreamWriter writer(out.data(), static_cast<std::uint32_t>(out.size()));
        entry->stage->ops->Encode(entry->state, values.data() + start, 8, count, writer);
        entry->stage->ops->Flush(entry->state, writer);
        writer.AlignToByte();
        writer.FlushPending();
        // out is reused for the next batch, so the written part is copied away. The chunks keep
        // the order of the values, and all but the last hold a full batch.
        coded.chunks.emplace_back(out.begin(), out.begin() + writer.length);
        coded.bytes += writer.length;
    }
    coded.ok = true;
    return coded;
}

double Ratio(std::uint64_t raw, std::uint64_t coded) {
    // A coded size of 0 marks a coding that did not take place, so it shows as ratio 0 instead of
    // dividing by zero. 8000 raw bytes coded in 2000 give 4.
    return coded == 0 ? 0.0 : static_cast<double>(raw) / static_cast<double>(coded);
}

// --- column figures ---------------------------------------------------------

struct ColumnFigures {
    std::string choice;
    // All sizes are bytes for the whole column. zstd stays 0 when the benchmark was built without
    // zstd, and SetRatios then leaves its counter out.
    std::uint64_t raw = 0, classifier = 0, typeDefault = 0, typeDefault64 = 0, deflate = 0, lz4 = 0, zstd = 0;
    std::uint64_t zstdChunked = 0;  // zstd -19 over chunks of the writer's batch
    std::uint64_t batch = 0;
};

const ColumnFigures& FiguresOf(const DataColumn& c) {
    // Several benchmarks ask for the same columns, so the figures are worked out once per label.
    // The first one to ask pays for the coding and later ones time little more than a lookup.
    // References to map elements stay valid when others are added, so callers may keep them.
    static std::map<std::string, ColumnFigures> cache;
    auto found = cache.find(c.Label());
    if (found != cache.end())
        return found->second;
    ColumnFigures f;
    f.raw = c.RawBytes();
    const Cfg::Type rules = Classify(c.values, c.name, c.type, false);
    const CodedColumn chosen = Encode(c.values, c.name, c.type, &rules, 0);
    f.choice = Describe(chosen.rules);
    f.classifier = chosen.bytes;
    // The batch is taken from the chosen coding so that zstd is cut at the same places further
    // down; this line therefore has to come before Zstd19ChunkedBytes.
    f.batch = chosen.batch;
    f.typeDefault = Encode(c.values, c.name, c.type, nullptr, 0).bytes;
    f.typeDefault64 = Encode(c.values, c.name, c.type, nullptr, 64).bytes;
    f.deflate = DeflateBytes(c.values);
    f.lz4 = Lz4Bytes(c.values);
    f.zstd = Zstd19Bytes(c.values);
    f.zstdChunked = Zstd19ChunkedBytes(c.values, f.batch);
    return cache.emplace(c.Label(), f).first->second;
}

bool Skipped(benchmark::State& state) {
    if (!DatasetColumns().empty())
        return false;
    const std::string message = Bench::DatasetMissingMessage();
    // The loop is run empty before the error is reported. A benchmark state can be looped over
    // once, so a caller must ask before its own loop and return when the answer is true.
    for (auto _ : state) {
    }
    state.SkipWithError(message.c_str());
    return true;
}

void SetRatios(benchmark::State& state, const ColumnFigures& f) {
    state.counters["raw_bytes"] = static_cast<double>(f.raw);
    state.counters["ours_lossless"] = Ratio(f.raw, f.classifier);
    state.counters["type_default"] = Ratio(f.raw, f.typeDefault);
    state.counters["type_default_at64"] = Ratio(f.raw, f.typeDefault64);
    state.counters["deflate"] = Ratio(f.raw, f.deflate);
    state.counters["lz4"] = Ratio(f.raw, f.lz4);
    if (f.zstd != 0)
        state.counters["zstd19"] = Ratio(f.raw, f.zstd);
    // Here the rival's size is divided by ours, so a value above 1 means that the classifier's
    // choice is smaller: 3000 bytes for the default against 2000 for the choice give 1.5.
    state.counters["ours_vs_default"] = f.typeDefault == 0 ? 0 : static_cast<double>(f.typeDefault) / f.classifier;
    state.counters["ours_vs_deflate"] = f.deflate == 0 ? 0 : static_cast<double>(f.deflate) / f.classifier;
    state.counters["batch"] = static_cast<double>(f.batch);
}

void ColumnBenchmark(benchmark::State& state, const std::string& label) {
    if (Skipped(state))
        return;
    // The label was fixed at registration while the data is read at run time, so the column is
    // looked up here and may be missing.
    const DataColumn* c = nullptr;
    for (const DataColumn& column : DatasetColumns())
        if (column.Label() == label)
            c = &column;
    if (c == nullptr) {
        state.SkipWithError("no such column");
        return;
    }
    // Set inside the loop and used after it, which relies on at least one iteration; the
    // registration asks for exactly one. The pointer leads into the cache of FiguresOf and stays
    // valid.
    const ColumnFigures* f = nullptr;
    for (auto _ : state)
        f = &FiguresOf(*c);
    SetRatios(state, *f);
    state.SetLabel(f->choice);
}

void ColumnsOverall(benchmark::State& state) {
    if (Skipped(state))
        return;
    ColumnFigures total;
    for (auto _ : state) {
        // Starting from zero in each iteration keeps the totals right for any number of
        // iterations. Bytes are summed before the ratio is taken, so large columns weigh more:
        // 8000 to 1000 and 800 to 400 give 8800 / 1400 = 6.29, not the mean of 8 and 2.
        total = ColumnFigures{};
        for (const DataColumn& c : DatasetColumns()) {
            const ColumnFigures& f = FiguresOf(c);
            total.raw += f.raw;
            total.classifier += f.classifier;
            total.typeDefault += f.typeDefault;
            total.typeDefault64 += f.typeDefault64;
            total.deflate += f.deflate;
            total.lz4 += f.lz4;
            total.zstd += f.zstd;
            // A batch size cannot be summed, so the total carries that of the last column.
            total.batch = f.batch;
        }
    }
    std::printf("\n%-46s %-28s %8s %8s %8s %8s %8s\n", "column (ratio raw/coded)", "classifier lossless choice", "ours",
                "default", "deflate", "lz4", "zstd19");
    for (const DataColumn& c : DatasetColumns()) {
        const ColumnFigures& f = FiguresOf(c);
        std::printf("%-46s %-28s %8.2f %8.2f %8.2f %8.2f %8.2f\n", c.Label().c_str(), f.choice.c_str(),
                    Ratio(f.raw, f.classifier), Ratio(f.raw, f.typeDefault), Ratio(f.raw, f.deflate),
                    Ratio(f.raw, f.lz4), Ratio(f.raw, f.zstd));
    }
    // The flights file holds most of the values; the rest on their own too.
    ColumnFigures rest;
    for (const DataColumn& c : DatasetColumns()) {
        // rfind with position 0 tests for a prefix: "flights-200k.json" is passed over, while a
        // name with "flights" further in would be kept.
        if (c.file.rfind("flights", 0) == 0)
            continue;
        const ColumnFigures& f = FiguresOf(c);
        rest.raw += f.raw;
        rest.classifier += f.classifier;
        rest.typeDefault += f.typeDefault;
        rest.deflate += f.deflate;
        rest.lz4 += f.lz4;
        rest.zstd += f.zstd;
    }
    // The pairs hold references to the two totals, so nothing is copied; the list itself lives
    // until the loop ends.
    for (const auto& [label, t] : {std::pair<const char*, const ColumnFigures&>{"all columns", total},
                                   std::pair<const char*, const ColumnFigures&>{"all columns but flights", rest}})
        std::printf("%-46s %-28s %8.2f %8.2f %8.2f %8.2f %8.2f\n", label, "", Ratio(t.raw, t.classifier),
                    Ratio(t.raw, t.typeDefault), Ratio(t.raw, t.deflate), Ratio(t.raw, t.lz4), Ratio(t.raw, t.zstd));
    std::printf("\n");
    SetRatios(state, total);
}

// Every lossless family that may serve a column, each at the writer's batch:
// what the existing formats can reach, beside deflate and zstd -19.
Cfg::Type SingleRule(const char* family, std::uint32_t period) {
    Cfg::Type rules;
    Cfg::MemberInfo m;
    // The member name is fixed and the pattern is "*", so one rule serves columns of any name.
    // BestFamilyOf relies on this when it reuses a cached rule for all columns.
    m.Name = "x";
    m.TypeName = "*";
    m.Properties.emplace_back("Pattern", "*");
    m.Properties.emplace_back("Codec", family);
    // A period of 0 means that no Period property is written, as for the families that are not
    // periodic.
    if (period != 0)
        m.Properties.emplace_back("Period", std::to_string(period));
    rules.MemberInfos.push_back(m);
    return rules;
}

// The rules of SingleRule, made once per family and period.
const Cfg::Type& SingleRuleRef(const char* family, std::uint32_t period) {
    // BestFamilyOf asks for up to 1024 periods per column, so the rules are kept between columns.
    // The returned reference stays valid while the map grows. Keys look like "PeriodicInt/24", or
    // "NoisyInt/0" without a period.
    static std::map<std::string, Cfg::Type> cache;
    const std::string key = std::string(family) + "/" + std::to_string(period);
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, SingleRule(family, period)).first;
    return found->second;
}

// The values of a coded column, decoded batch by batch; empty when no
// decoder could be built.
std::vector<std::uint64_t> DecodeColumn(const CodedColumn& coded, TypeId type, std::size_t count) {
    const Cfg::Symbol leaf = LeafOf("x", type);
    // The decoder set is built from the rules the encoder set handed back, so that both sides
    // agree on the stage. count has to be the number of values that were coded, since the chunks
    // do not carry their own lengths.
    std::unique_ptr<CodecDecoderSet> set;
    if (!coded.ok || !BuildDecoderSet(&leaf, 1, nullptr, coded.rules, set, 0).IsOk())
        return {};
    const CodecDecoderSet::WorkEntry* entry = nullptr;
    for (const auto& w : set->WorkList())
        if (w.slot == 1)
            entry = &w;
    if (entry == nullptr)
        return {};
    std::vector<std::uint64_t> out(count);
    std::size_t at = 0;
    for (const auto& chunk : coded.chunks) {
        // The last chunk may be short: for 2500 values at a batch of 1024 the third one holds 452.
        // The stage is reset before each chunk, just as it was when coding.
        const std::uint64_t n = std::min<std::uint64_t>(coded.batch, count - at);
        entry->stage->ops->Reset(entry->state);
        BitStreamReader reader(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        entry->stage->ops->Decode(entry->state, reader, n, out.data() + at, nullptr, 0);
        at += n;
    }
    return out;
}

// The smallest coding of the column by one existing lossless family at the
// writer's batch, and that family.
struct BestFamily {
    std::string family;
    // Starts at the largest value so that the first family that can code the column replaces it.
    std::uint64_t bytes = ~0ull;
};

const BestFamily& BestFamilyOf(const DataColumn& c) {
    static std::map<std::string, BestFamily> cache;
    auto found = cache.find(c.Label());
    if (found != cache.end())
        return found->second;
    struct Entry {
        const char* family;
        std::uint32_t period;
    };
    // Plain is not among these candidates, unlike in ColumnFamilies. The periodic families stand
    // here with fixed periods, and the scan below tries the rest.
    static const Entry floats[] = {{"SmoothFloat", 0},      {"NoisyFloat", 0},    {"CurvedFloat", 0},
                                   {"OversampledFloat", 0}, {"PeriodicFloat", 1}, {"PeriodicFloat", 24}};
    static const Entry ints[] = {{"NoisyInt", 0},     {"StatusInt", 0},      {"LinearInt", 0},   {"CurvedInt", 0},
                                 {"QuantizedInt", 0}, {"OversampledInt", 0}, {"PeriodicInt", 24}};
    BestFamily best;
    const bool real = c.type == TypeId::LREAL;
    const Entry* list = real ? floats : ints;
    const std::size_t n = real ? std::size(floats) : std::size(ints);
    for (std::size_t i = 0; i < n; ++i) {
        const CodedColumn coded = Encode(c.values, c.name, c.type, &SingleRuleRef(list[i].family, list[i].period), 0);
        // A family that cannot serve the column has ok false and bytes 0, so ok must be tested
        // first or it would win. On equal size the earlier entry stays.
        if (coded.ok && coded.bytes < best.bytes) {
            best.bytes = coded.bytes;
            best.family = std::string(list[i].family) +
                          (list[i].period != 0 ? "/" + std::to_string(list[i].period) : std::string());
        }
    }
    // The periodic family at every Period (1 to 1024) on the column's first
    // eight batches, and the whole column at the best of them: the Period is
    // the one writer option of the lossless families.
    const char* periodic = real ? "PeriodicFloat" : "PeriodicInt";
    // Scanning a prefix keeps the search affordable: 1024 periods over 8192 values code about 8.4
    // million values per column, whatever its length. Shorter columns are scanned whole.
    const std::vector<std::uint64_t> sample(
        c.values.begin(), c.values.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(c.values.size(), 8192)));
    std::uint32_t bestPeriod = 1;
    std::uint64_t bestSample = ~0ull;
    for (std::uint32_t period = 1; period <= 1024; ++period) {
        const CodedColumn coded = Encode(sample, c.name, c.type, &SingleRuleRef(periodic, period), 0);
        // The strict comparison keeps the shortest period among equals. If no period can be coded,
        // bestPeriod stays 1 and the test on scanned.ok below decides.
        if (coded.ok && coded.bytes < bestSample) {
            bestSample = coded.bytes;
            bestPeriod = period;
        }
    }
    // The period that wins on the sample need not win on the whole column, so the whole is coded
    // again and has to beat the best found so far.
    const CodedColumn scanned = Encode(c.values, c.name, c.type, &SingleRuleRef(periodic, bestPeriod), 0);
    if (scanned.ok && scanned.bytes < best.bytes) {
        best.bytes = scanned.bytes;
        best.family = std::string(periodic) + "/" + std::to_string(bestPeriod);
    }
    return cache.emplace(c.Label(), best).first->second;
}

// Why zstd -19 over chunks of the writer's batch codes a column smaller than
// every existing family: what the column's values show.
std::string WhyZstdWins(const DataColumn& c, std::uint64_t batch) {
    // Values that come again within a batch: zstd codes a repeat as a short
    // match, the families code every value anew from its predecessors.
    std::uint64_t distinct = 0;
    // The caller gets here when the choice is larger than the chunked zstd size, so something was
    // coded and neither batch nor the column is empty.
    for (std::size_t start = 0; start < c.values.size(); start += batch) {
        std::vector<std::uint64_t> chunk(
            c.values.begin() + static_cast<std::ptrdiff_t>(start),
            c.values.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(start + batch, c.values.size())));
        // std::unique drops only neighbouring repeats, so the copy is sorted first. A batch of 5,
        // 7, 5, 5 becomes 5, 5, 5, 7 and counts 2 distinct values of 4. That is a share of 50%,
        // which is just not below the limit for the repeats answer.
        std::sort(chunk.begin(), chunk.end());
        distinct += static_cast<std::uint64_t>(std::unique(chunk.begin(), chunk.end()) - chunk.begin());
    }
    const double share = 100.0 * static_cast<double>(distinct) / static_cast<double>(c.values.size());
    char text[200];
    if (share < 50.0) {
        std::snprintf(text, sizeof text, "%.0f%% distinct per batch: repeats, no value-table family", share);
        return text;
    }
    if (c.type == TypeId::LREAL) {
        std::vector<double> doubles(c.values.size());
        // The column holds the bit patterns of doubles in integers; copying the bytes gives the
        // doubles back without breaking aliasing rules or converting the numbers.
        std::memcpy(doubles.data(), c.values.data(), c.values.size() * 8);
        if (DetectDecimalScale(doubles.data(), doubles.size()) > 0)
            return "decimals in binary doubles: noisy mantissa bits, lossless decimal family missing";
    }
    std::snprintf(text, sizeof text, "%.0f%% distinct per batch: byte patterns the residual coding misses", share);
    return text;
}

// Each column against zstd -19 over chunks of the writer's batch (what a
// general-purpose compressor reaches on the same batches the writer codes):
// the classifier's choice, the best existing family, and where zstd wins,
// what in the values it exploits.
void ColumnsVsZstdChunked(benchmark::State& state) {
    if (Skipped(state))
        return;
#if !QV_BENCH_HAVE_ZSTD
    // Without zstd there is nothing to compare with: Zstd19ChunkedBytes gives 0 and each coded
    // column would seem to lose.
    for (auto _ : state) {
    }
    state.SkipWithError("built without libzstd");
    return;
#endif
    std::uint64_t raw = 0, ours = 0, best = 0, zstd = 0, losing = 0;
    for (auto _ : state) {
        raw = ours = best = zstd = losing = 0;
        std::printf("\n%-46s %8s %-18s %8s %8s %8s  %s\n", "column (ratio raw/coded)", "ours", "best family", "best",
                    "zstd19@b", "zstd19", "against zstd -19 over the writer's batches (zstd19@b)");
        for (const DataColumn& c : DatasetColumns()) {
            const ColumnFigures& f = FiguresOf(c);
            const BestFamily& b = BestFamilyOf(c);
            // The classifier's own coding counts too, since it may use options that the family
            // list does not try. The best total can therefore not exceed ours.
            const std::uint64_t least = std::min(b.bytes, f.classifier);
            std::string verdict;
            // Equal size counts as a win. When the choice loses but least does not, least can only
            // be the family's size, so naming b.family is right: choice 3000, family 2000 and zstd
            // 2500 say that the family would win. With a family at 2800, WhyZstdWins looks for the
            // reason instead.
            if (f.classifier <= f.zstdChunked) {
                verdict = "wins";
            } else {
                ++losing;
                verdict = least <= f.zstdChunked ? "loses: the choice; " + b.family + " would win"
                                                 : "loses: " + WhyZstdWins(c, f.batch);
            }
            std::printf("%-46s %8.2f %-18s %8.2f %8.2f %8.2f  %s\n", c.Label().c_str(), Ratio(f.raw, f.classifier),
                        b.family.c_str(), Ratio(f.raw, b.bytes), Ratio(f.raw, f.zstdChunked), Ratio(f.raw, f.zstd),
                        verdict.c_str());
            raw += f.raw;
            ours += f.classifier;
            best += least;
            zstd += f.zstdChunked;
        }
        std::printf("%-46s %8.2f %-18s %8.2f %8.2f\n\n", "all columns", Ratio(raw, ours), "", Ratio(raw, best),
                    Ratio(raw, zstd));
    }
    state.counters["ours_lossless"] = Ratio(raw, ours);
    state.counters["best_family_per_column"] = Ratio(raw, best);
    state.counters["zstd19_at_batch"] = Ratio(raw, zstd);
    state.counters["columns_losing"] = static_cast<double>(losing);
}

void ColumnFamilies(benchmark::State& state) {
    if (Skipped(state))
        return;
    struct Entry {
        const char* family;
        std::uint32_t period;
    };
    // Plain is included here, so the printed row also shows what coding without compression costs
    // at the writer's batch.
    const Entry floats[] = {{"SmoothFloat", 0},   {"NoisyFloat", 0},     {"CurvedFloat", 0}, {"OversampledFloat", 0},
                            {"PeriodicFloat", 1}, {"PeriodicFloat", 24}, {"Plain", 0}};
    const Entry ints[] = {{"NoisyInt", 0},     {"StatusInt", 0},      {"LinearInt", 0},    {"CurvedInt", 0},
                          {"QuantizedInt", 0}, {"OversampledInt", 0}, {"PeriodicInt", 24}, {"Plain", 0}};
    std::uint64_t best = 0, chosen = 0, deflate = 0, raw = 0, decimal = 0;
    for (auto _ : state) {
        std::printf("\n%-46s %s\n", "column (ratio raw/coded)",
                    "each lossless family | the choice, the best family, deflate | fixed point at the values' "
                    "decimal scale (lossy), share of values it gives back bit for bit");
        best = chosen = deflate = raw = decimal = 0;
        for (const DataColumn& c : DatasetColumns()) {
            const ColumnFigures& f = FiguresOf(c);
            std::printf("%-46s", c.Label().c_str());
            std::uint64_t least = ~0ull;
            const bool real = c.type == TypeId::LREAL;
            const Entry* list = real ? floats : ints;
            const std::size_t n = real ? std::size(floats) : std::size(ints);
            for (std::size_t i = 0; i < n; ++i) {
                const Cfg::Type rules = SingleRule(list[i].family, list[i].period);
                const CodedColumn coded = Encode(c.values, c.name, c.type, &rules, 0);
                // A family that cannot code the column is left out of the row and of the minimum,
                // where its size of 0 would win.
                if (!coded.ok)
                    continue;
                std::printf(" %s", list[i].family);
                if (list[i].period != 0)
                    std::printf("/%u", list[i].period);
                std::printf(" %.2f", Ratio(f.raw, coded.bytes));
                // The classifier's choice is not part of this minimum, unlike in
                // ColumnsVsZstdChunked, so "ours" can be better than "best" in a row.
                least = std::min(least, coded.bytes);
            }
            std::printf(" | ours %.2f best %.2f deflate %.2f", Ratio(f.raw, f.classifier), Ratio(f.raw, least),
                        Ratio(f.raw, f.deflate));
            // What a decimal coding would reach: the fixed-point families
            // multiply by a rounded reciprocal of the scale when decoding,
            // so only part of the values come back exactly.
            std::uint64_t fixed = least;
            std::vector<double> doubles(c.values.size());
            std::memcpy(doubles.data(), c.values.data(), c.values.size() * 8);
            // Integer columns get scale 0 and so skip the fixed-point trial; for them the bytes in
            // doubles are not numbers and are not looked at.
            const std::int64_t scale = real ? DetectDecimalScale(doubles.data(), doubles.size()) : 0;
            if (scale > 0) {
                Cfg::Type rules = SingleRule("FixedPointRice", 0);
                rules.MemberInfos[0].Properties.emplace_back("Scale", std::to_string(scale));
                const CodedColumn coded = Encode(c.values, c.name, c.type, &rules, 0);
                // The result is empty when no decoder could be built; the loop below then counts
                // nothing and the row shows 0% exact.
                const std::vector<std::uint64_t> back = DecodeColumn(coded, c.type, c.values.size());
                std::size_t exact = 0;
                // Bit patterns are compared, not numbers, so a result that is off by the last
                // mantissa bit counts as not exact.
                for (std::size_t i = 0; i < back.size(); ++i)
                    exact += back[i] == c.values[i] ? 1 : 0;
                std::printf(" | FixedPointRice@%lld %.2f exact %.0f%%", static_cast<long long>(scale),
                            Ratio(f.raw, coded.bytes),
                            100.0 * static_cast<double>(exact) / static_cast<double>(c.values.size()));
                if (coded.ok)
                    fixed = std::min(fixed, coded.bytes);
            }
            std::printf("\n");
            best += least;
            decimal += fixed;
            chosen += f.classifier;
            deflate += f.deflate;
            raw += f.raw;
        }
    }
    state.counters["ours_lossless"] = Ratio(raw, chosen);
    state.counters["best_family_per_column"] = Ratio(raw, best);
    state.counters["with_fixed_point_lossy"] = Ratio(raw, decimal);
    state.counters["deflate"] = Ratio(raw, deflate);
}

// --- synthetic signals --------------------------------------------------------

std::vector<std::uint64_t> NoisySineDoubles(std::size_t n, double amplitude, double noise, std::uint64_t seed) {
    // The seed is passed in so that separate calls give the same signal: the NoisyFloat and
    // SmoothFloat batch cases and the decode signal "noisy_sine" all use seed 7 and the same
    // shape. The standard does not fix the exact output of normal_distribution, so sizes may
    // differ a little between standard libraries.
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    std::vector<std::uint64_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // One period takes 1000 values, so without noise the peak is at index 250. A batch of 64
        // sees a small piece of the wave, the whole array of 65536 values about 65 periods.
        const double v = amplitude * std::sin(2 * M_PI * static_cast<double>(i) / 1000.0) + gauss(random);
        std::memcpy(&out[i], &v, 8);
    }
    return out;
}

std::vector<std::uint64_t> Integers(const std::vector<std::int64_t>& v) {
    std::vector<std::uint64_t> out(v.size());
    // Columns of all types travel as 64-bit patterns, so the sign survives unchanged: -1 becomes a
    // word with all bits set, not a converted number.
    std::memcpy(out.data(), v.data(), v.size() * 8);
    return out;
}

std::vector<std::uint64_t> NoisySineIntegers(std::size_t n, double amplitude, double noise, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0.0, noise);
    std::vector<std::int64_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::llround(amplitude * std::sin(2 * M_PI * static_cast<double>(i) / 1000.0) + gauss(random));
    return Integers(v);
}

// Stage-level coded size of one family over batches of `batch` values (0:
// the whole array in one batch), in bits per value.
double BitsPerValue(const std::vector<std::uint64_t>& values, TypeId type, const char* family, std::uint32_t batch) {
    Cfg::Type rules;
    Cfg::MemberInfo m;
    m.Name = "x";
    m.TypeName = "*";
    m.Properties.emplace_back("Pattern", "*");
    m.Properties.emplace_back("Codec", family);
    rules.MemberInfos.push_back(m);
    // 0 means the whole array here but the writer's default in Encode, so it has to be replaced by
    // the length before the call. Callers that want the default pass WriterBatch().
    const std::uint32_t b = batch != 0 ? batch : static_cast<std::uint32_t>(values.size());
    const CodedColumn coded = Encode(values, "x", type, &rules, b);
    // A failed coding gives 0 bits, which no real one does. 65536 values in 131072 bytes give 16
    // bits per value. values must not be empty.
    return coded.ok ? 8.0 * static_cast<double>(coded.bytes) / static_cast<double>(values.size()) : 0.0;
}

std::uint64_t WriterBatch() {
    const Cfg::Symbol leaf = LeafOf("x", TypeId::LREAL);
    std::unique_ptr<CodecEncoderSet> set;
    Cfg::Type used;
    // A set for one LREAL leaf is built merely to ask for its batch size; neither rules nor a
    // batch are given, so the number is the set's own default. It is used for the LINT cases as
    // well.
    return BuildEncoderSet(&leaf, 1, nullptr, nullptr, set, used, 0, 0).IsOk() ? set->BatchSize() : 0;
}

struct BatchCase {
    const char* label;
    TypeId type;
    const char* family;
    // A plain function pointer, which lambdas without captures convert to. The signal is thus made
    // when the benchmark runs and not while the table is initialised.
    std::vector<std::uint64_t> (*values)();
};

const BatchCase kBatchCases[] = {
    {"NoisyFloat/LREAL/noisy_sine", TypeId::LREAL, "NoisyFloat", [] { return NoisySineDoubles(65536, 100, 1, 7); }},
    {"SmoothFloat/LREAL/noisy_sine", TypeId::LREAL, "SmoothFloat", [] { return NoisySineDoubles(65536, 100, 1, 7); }},
    {"NoisyInt/LINT/noisy_sine", TypeId::LINT, "NoisyInt", [] { return NoisySineIntegers(65536, 1e9, 1e5, 11); }},
};

void BatchSize(benchmark::State& state, const BatchCase& c) {
    const std::vector<std::uint64_t> values = c.values();
    double at64 = 0, atDefault = 0, whole = 0;
    for (auto _ : state) {
        // The three codings differ in nothing but the batch, so the gap between the counters is
        // the price of starting over in each batch.
        at64 = BitsPerValue(values, c.type, c.family, 64);
        atDefault = BitsPerValue(values, c.type, c.family, static_cast<std::uint32_t>(WriterBatch()));
        whole = BitsPerValue(values, c.type, c.family, 0);
    }
    state.counters["raw_bits"] = 64;
    state.counters["bits_at64"] = at64;
    state.counters["bits_at_writer_batch"] = atDefault;
    state.counters["bits_whole_array"] = whole;
    state.counters["writer_batch"] = static_cast<double>(WriterBatch());
}

// --- the classifier's choices on synthetic and recorded signals ---------------

struct ChoiceCase {
    const char* label;
    TypeId type;
    std::vector<std::uint64_t> (*values)();
};

std::vector<std::uint64_t> ColumnValues(const char* label) {
    // Gives a copy, and an empty vector when the data is missing or no column has this label.
    // Callers must test for empty before they divide by the size.
    for (const DataColumn& c : DatasetColumns())
        if (c.Label() == label)
            return c.values;
    return {};
}

const ChoiceCase kIntegerCases[] = {
    {"noisy_level/LINT", TypeId::LINT,
     [] {
         std::mt19937_64 random(3);
         std::normal_distribution<double> gauss(0.0, 30.0);
         std::vector<std::int64_t> v(20000);
         for (auto& x : v)
             x = 1000 + std::llround(gauss(random));
         return Integers(v);
     }},
    {"few_levels/LINT", TypeId::LINT,
     [] {
         std::mt19937_64 random(5);
         std::vector<std::int64_t> v(20000);
         std::int64_t level = 100;
         for (auto& x : v) {
             // The remainder is made signed before 1 is taken off, giving a step of -1, 0 or 1; in
             // unsigned arithmetic 0 - 1 would wrap. The clamp keeps the level within 90 to 110,
             // so 20000 values share at most 21 levels and a step up from 110 stays there.
             level = std::clamp<std::int64_t>(level + static_cast<std::int64_t>(random() % 3) - 1, 90, 110);
             x = level;
         }
         return Integers(v);
     }},
    {"flights:delay", TypeId::LINT, [] { return ColumnValues("flights-200k.json:delay"); }},
    {"flights:distance", TypeId::LINT, [] { return ColumnValues("flights-200k.json:distance"); }},
    {"sp500:volume", TypeId::LINT, [] { return ColumnValues("sp500-2000.csv:volume"); }},
};

void IntegerChoice(benchmark::State& state, const ChoiceCase& c) {
    const std::vector<std::uint64_t> values = c.values();
    if (values.empty()) {
        Skipped(state);
        return;
    }
    Cfg::Type rules;
    std::uint64_t chosen = 0;
    // The measured time covers classifying the values and coding them. The NoisyInt baseline is
    // coded once after the loop, at the writer's batch, so that both sizes rest on equal batches.
    for (auto _ : state) {
        rules = Classify(values, "x", c.type, false);
        chosen = Encode(values, "x", c.type, &rules, 0).bytes;
    }
    const double noisy = BitsPerValue(values, c.type, "NoisyInt", static_cast<std::uint32_t>(WriterBatch()));
    const double ours = 8.0 * static_cast<double>(chosen) / static_cast<double>(values.size());
    state.counters["ours_bits"] = ours;
    state.counters["noisyint_bits"] = noisy;
    // A value above 1 means that the choice needs fewer bits: 12 bits for NoisyInt against 8 give
    // 1.5. A size of 0 gives 0 instead of a division by zero.
    state.counters["ours_vs_noisyint"] = ours == 0 ? 0 : noisy / ours;
    state.SetLabel(Describe(rules));
}

void LossyNoisyDouble(benchmark::State& state) {
    // Smooth enough for the Curved class, noisy in its low bits.
    const std::vector<std::uint64_t> values = NoisySineDoubles(20000, 1000, 0.5, 13);
    Cfg::Type rules;
    std::uint64_t chosen = 0;
    for (auto _ : state) {
        // The last argument lets the classifier choose lossy rules. The figures below compare
        // sizes alone; how far the decoded values stray is not measured here.
        rules = Classify(values, "x", TypeId::LREAL, true);
        chosen = Encode(values, "x", TypeId::LREAL, &rules, 0).bytes;
    }
    const std::uint64_t typeDefault = Encode(values, "x", TypeId::LREAL, nullptr, 0).bytes;
    const double n = static_cast<double>(values.size());
    state.counters["ours_bits"] = 8.0 * static_cast<double>(chosen) / n;
    state.counters["type_default_bits"] = 8.0 * static_cast<double>(typeDefault) / n;
    state.counters["raw_bits"] = 64;
    state.SetLabel(Describe(rules));
}

// The decimals a column was written with (its text form), as a scale.
struct ScaleCase {
    const char* column;
    // A power of ten with one zero per decimal: at scale 100 the value 12.34 becomes the whole
    // number 1234.
    std::int64_t written;
};
const ScaleCase kScaleCases[] = {
    {"sp500-2000.csv:close", 1000000},
    {"seattle-weather-hourly-normals.csv:pressure", 10},
    {"co2-concentration.csv:CO2", 100},
};

void DecimalScale(benchmark::State& state, const ScaleCase& c) {
    const std::vector<std::uint64_t> bits = ColumnValues(c.column);
    if (bits.empty()) {
        Skipped(state);
        return;
    }
    std::vector<double> values(bits.size());
    std::memcpy(values.data(), bits.data(), bits.size() * 8);
    std::int64_t detected = 0;
    // Only the detection is timed. The lossy classification further down runs once, to show
    // whether its Scale agrees with the detected one.
    for (auto _ : state)
        detected = DetectDecimalScale(values.data(), values.size());
    const Cfg::Type lossy = Classify(bits, "x", TypeId::LREAL, true);
    const std::string scale = PropertyOf(lossy, "Scale");
    state.counters["detected_scale"] = static_cast<double>(detected);
    state.counters["written_scale"] = static_cast<double>(c.written);
    // A lossy rule without a Scale property shows as 0, which tells it apart from a scale of 1.
    state.counters["lossy_rule_scale"] = scale.empty() ? 0.0 : std::strtod(scale.c_str(), nullptr);
    state.SetLabel(Describe(lossy));
}

// --- decode speed -----------------------------------------------------------

struct DecodeCase {
    const char* family;
    const char* signal;
};

std::vector<std::uint64_t> DecodeSignal(const std::string& signal) {
    if (signal == "noisy_sine")
        return NoisySineDoubles(65536, 100, 1, 7);
    if (signal == "smooth_sine")
        return NoisySineDoubles(65536, 100, 0, 7);
    // Any other name is taken as the label of a dataset column, so a misspelt signal name gives an
    // empty vector, as missing data does.
    return ColumnValues(signal.c_str());
}

// PeriodicFloat at Period 1: the value before as the prediction.
const char* const kDecodeFamilies[] = {"SmoothFloat", "CurvedFloat", "NoisyFloat", "PeriodicFloat"};
const char* const kDecodeSignals[] = {"smooth_sine", "noisy_sine", "seattle-weather-hourly-normals.csv:temperature",
                                      "sp500-2000.csv:close", "flights-200k.json:time"};

// PeriodicInt at Period 1 (the value before) and at 1024 (each value of a
// batch against 0), as the classifier tries it.
const char* const kDecodeIntFamilies[] = {"NoisyInt",    "CurvedInt",       "LinearInt",
                                          "PeriodicInt", "PeriodicInt1024", "QuantizedInt"};
const char* const kDecodeIntSignals[] = {"counter", "noisy_sine", "sp500-2000.csv:volume", "flights-200k.json:delay",
                                         "flights-200k.json:distance"};

// The calling thread's CPU time of f: the machine is shared, and time spent
// waiting for a core is no decoder's.
double SecondsOf(const std::function<void()>& f) {
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    f();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    // The nanosecond part may be negative and the sum still comes out right: from 1.9 s to 2.1 s
    // it is 1 + (0.1 - 0.9) = 0.2 s.
    return static_cast<double>(end.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(end.tv_nsec - start.tv_nsec);
}

// A counter that steps by one, now and then by more, as a sample counter
// with missed samples does.
std::vector<std::uint64_t> CounterIntegers(std::size_t n) {
    std::vector<std::int64_t> v(n);
    std::int64_t c = 1000;
    for (std::size_t i = 0; i < n; ++i) {
        // Index 0 is a multiple of 97 as well, so the values start at 1003 and rise by one up to
        // 1099 at index 96; index 97 then jumps to 1102.
        c += (i % 97 == 0) ? 3 : 1;
        v[i] = c;
    }
    return Integers(v);
}

std::vector<std::uint64_t> DecodeIntSignal(const std::string& signal) {
    if (signal == "counter")
        return CounterIntegers(65536);
    if (signal == "noisy_sine")
        return NoisySineIntegers(65536, 1e9, 1e5, 11);
    return ColumnValues(signal.c_str());
}

// Declared ahead for the two wrappers below. It overloads the DecodeColumn that returns values;
// the parameter lists keep the two apart.
void DecodeColumn(benchmark::State& state, const std::string& family, const std::string& signal, TypeId type);

void DecodeFloat(benchmark::State& state, const std::string& family, const std::string& signal) {
    DecodeColumn(state, family, signal, TypeId::LREAL);
}

// The integer families the classifier picks for whole-number columns,
// against the same Gorilla-style decoder on the values' 64-bit patterns.
void DecodeInt(benchmark::State& state, const std::string& family, const std::string& signal) {
    DecodeColumn(state, family, signal, TypeId::LINT);
}

void DecodeColumn(benchmark::State& state, const std::string& family, const std::string& signal, TypeId type) {
    const std::vector<std::uint64_t> values = type == TypeId::LINT ? DecodeIntSignal(signal) : DecodeSignal(signal);
    if (values.empty()) {
        Skipped(state);
        return;
    }
    Cfg::Type rules;
    Cfg::MemberInfo m;
    m.Name = "x";
    m.TypeName = "*";
    m.Properties.emplace_back("Pattern", "*");
    // "PeriodicInt1024" is a name of this benchmark and not a codec: it stands for PeriodicInt
    // with Period 1024 and has to be translated before it reaches the rules.
    const bool longPeriod = family == "PeriodicInt1024";
    m.Properties.emplace_back("Codec", longPeriod ? std::string("PeriodicInt") : family);
    if (family == "PeriodicFloat" || family == "PeriodicInt")
        m.Properties.emplace_back("Period", "1");
    if (longPeriod)
        m.Properties.emplace_back("Period", "1024");
    rules.MemberInfos.push_back(m);
    const CodedColumn coded = Encode(values, "x", type, &rules, 0);
    const Cfg::Symbol leaf = LeafOf("x", type);
    std::unique_ptr<CodecDecoderSet> set;
    // ok is tested first, because a column that was not coded has batch 0 and no chunks to decode.
    if (!coded.ok || !BuildDecoderSet(&leaf, 1, nullptr, rules, set, 0).IsOk()) {
        state.SkipWithError("no stage");
        return;
    }
    const CodecDecoderSet::WorkEntry* entry = nullptr;
    for (const auto& w : set->WorkList())
        if (w.slot == 1)
            entry = &w;
    // Holds one batch and is overwritten by the next, so decoding is timed without writing through
    // a column-sized array. gorillaOut is sized the same way to keep the comparison even.
    std::vector<std::uint64_t> out(coded.batch);
    bool exact = true;
    auto decodeOurs = [&] {
        std::size_t at = 0;
        for (const auto& chunk : coded.chunks) {
            const std::uint64_t count = std::min<std::uint64_t>(coded.batch, values.size() - at);
            // The reset is part of the timed work, since a reader of the stream needs it for each
            // batch as well.
            entry->stage->ops->Reset(entry->state);
            BitStreamReader reader(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
            entry->stage->ops->Decode(entry->state, reader, count, out.data(), nullptr, 0);
            benchmark::DoNotOptimize(out.data());
            at += count;
        }
    };
    // The same values in the same batches, as Gorilla-style blocks.
    std::vector<std::vector<std::uint8_t>> gorilla;
    std::uint64_t gorillaBytes = 0;
    // Cutting at the same batch size gives as many blocks as coded.chunks, which the check below
    // needs when it uses one index for both.
    for (std::size_t at = 0; at < values.size(); at += coded.batch) {
        const std::size_t count = std::min<std::size_t>(coded.batch, values.size() - at);
        gorilla.push_back(Bench::GorillaEncode(values.data() + at, count));
        gorillaBytes += gorilla.back().size() - 8;
    }
    std::vector<std::uint64_t> gorillaOut(coded.batch);
    auto decodeGorilla = [&] {
        std::size_t at = 0;
        for (const auto& block : gorilla) {
            const std::size_t count = std::min<std::size_t>(coded.batch, values.size() - at);
            Bench::GorillaDecode(block.data(), count, gorillaOut.data());
            benchmark::DoNotOptimize(gorillaOut.data());
            at += count;
        }
    };
    // Check both once.
    {
        // Speed means nothing if the output is wrong, so both decoders have to give the values
        // back bit for bit before timing starts. A family that loses bits ends here with an error.
        // Only count values are compared, because after a short last batch the buffers still hold
        // older values at the end.
        std::size_t at = 0;
        for (std::size_t b = 0; b < coded.chunks.size(); ++b) {
            const std::uint64_t count = std::min<std::uint64_t>(coded.batch, values.size() - at);
            entry->stage->ops->Reset(entry->state);
            BitStreamReader reader(coded.chunks[b].data(), static_cast<std::uint32_t>(coded.chunks[b].size()));
            entry->stage->ops->Decode(entry->state, reader, count, out.data(), nullptr, 0);
            Bench::GorillaDecode(gorilla[b].data(), count, gorillaOut.data());
            exact = exact && std::memcmp(out.data(), values.data() + at, count * 8) == 0 &&
                    std::memcmp(gorillaOut.data(), values.data() + at, count * 8) == 0;
            at += count;
        }
    }
    if (!exact) {
        state.SkipWithError("decoded values differ");
        return;
    }
    // This loop yields the benchmark's own time and item rate; the counters come from the separate
    // rounds below.
    for (auto _ : state)
        decodeOurs();
    // Both again, interleaved, best of many short rounds in thread CPU time:
    // on a shared machine a round may share its core with another program,
    // and the rounds spread over enough time that each decoder gets some
    // without.
    double ours = 1e30, baseline = 1e30;
    for (int round = 0; round < 200; ++round) {
        ours = std::min(ours, SecondsOf(decodeOurs));
        baseline = std::min(baseline, SecondsOf(decodeGorilla));
    }
    const double n = static_cast<double>(values.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
    // Values divided by the seconds of the best round, in millions: 65536 values in 0.0001 s give
    // about 655. The ratio below divides the baseline's time by ours, so above 1 we are faster.
    state.counters["ours_Mvalues_per_s"] = n / ours / 1e6;
    state.counters["gorilla_Mvalues_per_s"] = n / baseline / 1e6;
    state.counters["ours_vs_gorilla"] = baseline / ours;
    state.counters["ours_bits"] = 8.0 * static_cast<double>(coded.bytes) / n;
    state.counters["gorilla_bits"] = 8.0 * static_cast<double>(gorillaBytes) / n;
}

const bool kRegistered = [] {
    // The column list is read at run time; its labels are fixed here so that
    // the benchmarks exist (and skip) without the data.
    const char* const labels[] = {"seattle-weather-hourly-normals.csv:pressure",
                                  "seattle-weather-hourly-normals.csv:temperature",
                                  "seattle-weather-hourly-normals.csv:wind",
                                  "sp500-2000.csv:open",
                                  "sp500-2000.csv:high",
                                  "sp500-2000.csv:low",
                                  "sp500-2000.csv:close",
                                  "sp500-2000.csv:adjclose",
                                  "sp500-2000.csv:volume",
                                  "stocks.csv:price",
                                  "co2-concentration.csv:CO2",
                                  "co2-concentration.csv:adjusted CO2",
                                  "flights-200k.json:delay",
                                  "flights-200k.json:distance",
                                  "flights-200k.json:time"};
    // label is copied into the lambda because the loop variable is gone when the benchmark runs;
    // the text it points to is a literal and lasts as long as the program.
    for (const char* label : labels)
        benchmark::RegisterBenchmark((std::string("BM_Column/") + label).c_str(), [label](benchmark::State& s) {
            ColumnBenchmark(s, label);
        })->Iterations(1);
    // The benchmarks limited to one iteration report sizes, which a second pass would merely
    // repeat, and some of them print a table in the loop. Those that measure speed let the library
    // choose the number of iterations.
    benchmark::RegisterBenchmark("BM_ColumnsOverall", ColumnsOverall)->Iterations(1);
    benchmark::RegisterBenchmark("BM_ColumnFamilies", ColumnFamilies)->Iterations(1);
    benchmark::RegisterBenchmark("BM_ColumnsVsZstdChunked", ColumnsVsZstdChunked)->Iterations(1);
    // The case is captured by reference, which works because the table lives at namespace scope; a
    // table local to this function would be gone when the benchmark runs.
    for (const BatchCase& c : kBatchCases)
        benchmark::RegisterBenchmark((std::string("BM_BatchSize/") + c.label).c_str(), [&c](benchmark::State& s) {
            BatchSize(s, c);
        })->Iterations(1);
    for (const ChoiceCase& c : kIntegerCases)
        benchmark::RegisterBenchmark((std::string("BM_IntegerChoice/") + c.label).c_str(), [&c](benchmark::State& s) {
            IntegerChoice(s, c);
        })->Iterations(1);
    benchmark::RegisterBenchmark("BM_LossyNoisyDouble", LossyNoisyDouble)->Iterations(1);
    for (const ScaleCase& c : kScaleCases)
        benchmark::RegisterBenchmark((std::string("BM_DecimalScale/") + c.column).c_str(),
                                     [&c](benchmark::State& s) { DecimalScale(s, c); });
    // Each family meets each signal: 4 * 5 = 20 benchmarks for doubles and 6 * 5 = 30 for integers
    // below. Those on dataset columns are registered even without the data and skip when they run.
    for (const char* family : kDecodeFamilies)
        for (const char* signal : kDecodeSignals)
            benchmark::RegisterBenchmark((std::string("BM_DecodeFloat/") + family + "/" + signal).c_str(),
                                         [family, signal](benchmark::State& s) { DecodeFloat(s, family, signal); });
    for (const char* family : kDecodeIntFamilies)
        for (const char* signal : kDecodeIntSignals)
            benchmark::RegisterBenchmark((std::string("BM_DecodeInt/") + family + "/" + signal).c_str(),
                                         [family, signal](benchmark::State& s) { DecodeInt(s, family, signal); });
    return true;
}();

}  // namespace
}  // namespace QvMeasSrv

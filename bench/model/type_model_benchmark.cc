// The hot paths of the type model: type names to GUIDs and TypeIds (every
// symbol and channel described), catalogue look-ups by name (from many
// threads), entries written and read, and a type archive saved and loaded.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "measlib/foundation/stream_bufs.h"
#include "measlib/model/builtin_types.h"
#include "measlib/model/type_archive.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_ids.h"

namespace {

using namespace QvMeasSrv;

const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = {"DINT",          "LREAL",     "unsigned short", "STRING(80)",
                                                   "DATE_AND_TIME", "BITARR16",  "NoSuchTypeName", "uint64",
                                                   "HRESULT",       "WSTRING(9)"};
    return names;
}

void BM_TypeIdFromName(benchmark::State& state) {
    const auto& names = Names();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& name = names[i++ % names.size()];
        benchmark::DoNotOptimize(TypeIdFromName(name.data(), static_cast<std::uint32_t>(name.size())));
    }
}
BENCHMARK(BM_TypeIdFromName);

void BM_CatalogueResolve(benchmark::State& state) {
    (void)InitTypeCatalogue();
    const auto& names = BasicTypeNames();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& name = names[i++ % names.size()];
        benchmark::DoNotOptimize(ResolveType(name.c_str(), static_cast<std::uint32_t>(name.size()), nullptr));
    }
}
BENCHMARK(BM_CatalogueResolve)->Threads(1)->Threads(2)->Threads(4);

Cfg::Type Structure() {
    Cfg::Type t;
    t.Id = TypeId::OBJECT;
    t.Name = "ST_Measurement";
    t.Size = 64;
    for (int i = 0; i < 16; ++i) {
        Cfg::MemberInfo m;
        m.Id = TypeId::LREAL;
        m.Size = 8;
        m.Offset = static_cast<std::uint32_t>(8 * i);
        m.Name = "value" + std::to_string(i);
        m.TypeName = "LREAL";
        m.Properties.push_back(Cfg::Property("Unit", "V"));
        t.MemberInfos.push_back(m);
    }
    return t;
}

void BM_WriteAndReadEntry(benchmark::State& state) {
    const Cfg::Type type = Structure();
    std::vector<std::uint8_t> bytes(DatatypeEntrySize(type), 0);
    for (auto _ : state) {
        StoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        auto* entry = reinterpret_cast<KpwDatatypeEntry*>(bytes.data());
        benchmark::DoNotOptimize(WriteDatatypeEntry(type, entry).IsOk());
        Cfg::Type back;
        benchmark::DoNotOptimize(ReadDatatypeEntry(back, entry).IsOk());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size() * 2));
}
BENCHMARK(BM_WriteAndReadEntry);

void BM_TypeArchiveRoundTrip(benchmark::State& state) {
    std::vector<Cfg::Type> types;
    for (std::uint32_t row = 1; row <= kBuiltinTypeDescriptorCount; ++row)
        types.push_back(BuiltinTypeDescriptor(row));
    for (int i = 0; i < 8; ++i)
        types.push_back(Structure());
    const auto format = static_cast<std::int32_t>(state.range(0));
    std::size_t size = 0;
    for (auto _ : state) {
        QvCppUtils::VecStreamBuf buffer;
        benchmark::DoNotOptimize(SaveTypeArchive(&buffer, format, 0, types, "Types").IsOk());
        std::vector<std::uint8_t> bytes;
        buffer.SwapVector(bytes);
        size = bytes.size();
        std::vector<Cfg::Type> loaded;
        benchmark::DoNotOptimize(
            LoadTypeArchive(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, loaded, "Types", format).IsOk());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_TypeArchiveRoundTrip)
    ->Arg(TypeArchiveFormat::Binary)
    ->Arg(TypeArchiveFormat::Xml)
    ->Arg(TypeArchiveFormat::Json);

}  // namespace

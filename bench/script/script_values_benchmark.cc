// The hot paths of the script values: scalar setters and short texts (no
// allocation), copies, kind and shape queries, collection inserts through
// the key order, registry look-ups by name, native calls and conversions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "measlib/script/callables.h"
#include "measlib/script/collections.h"
#include "measlib/script/factories.h"
#include "measlib/script/function_registry.h"
#include "measlib/script/object.h"
#include "measlib/script/operator_tables.h"
#include "measlib/script/scalar_storage.h"

namespace {

using namespace QvMeasSrv;

void BM_SetScalar(benchmark::State& state) {
    Object target;
    double value = 0.0;
    for (auto _ : state) {
        (void)Object::SetLreal(target, value);
        value += 1.0;
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_SetScalar);

void BM_CopyShortString(benchmark::State& state) {
    Object source;
    StringHolder holder = StringHolder::FromText("fifteen bytes!!");
    (void)Object::SetString(source, holder);
    for (auto _ : state) {
        Object copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyShortString);

void BM_KindAndShapeQueries(benchmark::State& state) {
    Object vector;
    (void)Object::SetOwnedVector(vector, TypeId::LREAL, nullptr, 16);
    Object reference = Object::MakeReference(vector);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference.IsList());
        benchmark::DoNotOptimize(reference.GetElementTypeId());
        benchmark::DoNotOptimize(reference.GetCount());
    }
}
BENCHMARK(BM_KindAndShapeQueries);

void BM_MapInsert(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::vector<Object> keys(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        (void)Object::SetDint(keys[static_cast<std::size_t>(i)], i * 7919);
    const Object value = Object::FromLreal(1.0);
    for (auto _ : state) {
        MapRecord map;
        for (const Object& key : keys)
            (void)map.Insert(key, value);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MapInsert)->Arg(1000);

void BM_DictInsert(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::vector<Object> keys(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        (void)Object::SetDint(keys[static_cast<std::size_t>(i)], i * 7919);
    const Object value = Object::FromLreal(1.0);
    for (auto _ : state) {
        DictRecord dict = DictRecord::Init();
        for (const Object& key : keys)
            (void)dict.Insert(key, value);
        benchmark::DoNotOptimize(dict);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DictInsert)->Arg(1000);

void BM_FindFunction(benchmark::State& state) {
    NativeFunction function = nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(FunctionProvider::FindFunction("count_trailing_zeros", 20, &function));
}
BENCHMARK(BM_FindFunction)->Threads(1)->Threads(2);

void BM_NativeCall(benchmark::State& state) {
    Function sin("sin");
    std::vector<Object> objects(2);
    (void)Object::SetLreal(objects[0], 0.5);
    for (auto _ : state) {
        (void)sin.Call(2, objects.data(), nullptr);
        benchmark::DoNotOptimize(objects[1]);
    }
}
BENCHMARK(BM_NativeCall);

void BM_ConvertToText(benchmark::State& state) {
    ConversionKernel kernel =
        GetConversionKernel(static_cast<std::uint8_t>(TypeId::LREAL), static_cast<std::uint8_t>(TypeId::STRING));
    Object source = Object::FromLreal(3.14159);
    Object text;
    for (auto _ : state) {
        (void)kernel(&source, &text, nullptr);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ConvertToText);

}  // namespace

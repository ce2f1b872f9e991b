// ValueToString / ValueFromString for integers and doubles against
// std::to_chars / std::from_chars in the same run (target: within 2x).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "measlib/foundation/value_text.h"

namespace {

using QvMeasSrv::TypeId;

// The fixed seed makes each call return the same 1024 values, so the library's benchmark and the
// std one beside it convert identical input.
std::vector<std::int64_t> Integers() {
    std::mt19937_64 random(7);
    std::vector<std::int64_t> values(1024);
    // Shifting right by 0 to 59 bits spreads the magnitudes: a shift of 0 keeps up to 19 digits, a
    // shift of 59 leaves only -16 to 15. Without it nearly all values would have 18 or 19 digits
    // and short numbers would go unmeasured.
    for (auto& v : values)
        v = static_cast<std::int64_t>(random()) >> (random() % 60);
    return values;
}

std::vector<double> Doubles() {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::vector<double> values(1024);
    // The exponent runs from -20 to 19. The remainder is cast to int before 20 is subtracted,
    // since the unsigned result would otherwise wrap for remainders below 20.
    for (auto& v : values)
        v = mantissa(random) * std::pow(10.0, static_cast<int>(random() % 40) - 20);
    return values;
}

// Builds the input of the parsing benchmarks. A positive precision writes that many significant
// digits; 0 takes the plain overload for T, which for integers gives the exact decimal digits.
template <class T>
std::vector<std::string> Texts(const std::vector<T>& values, int precision) {
    std::vector<std::string> texts;
    for (T v : values) {
        char buffer[64];
        // Both branches are compiled for each T, and only the floating-point overloads take a
        // precision, hence the cast to double in the first one.
        std::to_chars_result r = precision > 0 ? std::to_chars(buffer, buffer + 64, static_cast<double>(v),
                                                               std::chars_format::general, precision)
                                               : std::to_chars(buffer, buffer + 64, v);
        // std::to_chars writes no terminator, so the end of the text comes from r.ptr.
        texts.emplace_back(buffer, r.ptr);
    }
    return texts;
}

void BM_ToChars_Int64(benchmark::State& state) {
    const auto values = Integers();
    char buffer[64];
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index because 1024 is a power of two: i = 1024 reads element 0 again.
        // An int64 needs at most 20 characters, so r.ptr stays inside the buffer and the
        // terminator fits.
        auto r = std::to_chars(buffer, buffer + sizeof buffer, values[i++ & 1023]);
        *r.ptr = '\0';
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ToChars_Int64);

void BM_ValueToString_Lint(benchmark::State& state) {
    const auto values = Integers();
    char buffer[64];
    std::size_t i = 0;
    for (auto _ : state) {
        // The size goes in by pointer and may come back changed, so it is set to the full capacity
        // before each call.
        std::size_t size = sizeof buffer;
        auto r = QvMeasSrv::ValueToString(TypeId::LINT, &values[i++ & 1023], 8, buffer, &size);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ValueToString_Lint);

void BM_ToChars_Double15(benchmark::State& state) {
    const auto values = Doubles();
    char buffer[64];
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = std::to_chars(buffer, buffer + sizeof buffer, values[i++ & 1023], std::chars_format::general, 15);
        *r.ptr = '\0';
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ToChars_Double15);

void BM_ValueToString_Lreal(benchmark::State& state) {
    const auto values = Doubles();
    char buffer[64];
    std::size_t i = 0;
    for (auto _ : state) {
        std::size_t size = sizeof buffer;
        auto r = QvMeasSrv::ValueToString(TypeId::LREAL, &values[i++ & 1023], 8, buffer, &size);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ValueToString_Lreal);

void BM_FromChars_Int64(benchmark::State& state) {
    // The texts are made before the loop, which leaves only the parsing in the measured time.
    const auto texts = Texts(Integers(), 0);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i++ & 1023];
        std::int64_t v = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_FromChars_Int64);

void BM_ValueFromString_Lint(benchmark::State& state) {
    const auto texts = Texts(Integers(), 0);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i++ & 1023];
        std::int64_t v = 0;
        // Size in bytes of the destination v, set anew for each call because it is passed by
        // pointer.
        std::size_t size = 8;
        auto r = QvMeasSrv::ValueFromString(TypeId::LINT, t.data(), t.size(), &v, &size);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ValueFromString_Lint);

void BM_FromChars_Double(benchmark::State& state) {
    const auto texts = Texts(Doubles(), 15);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i++ & 1023];
        double v = 0;
        // The default format accepts both fixed and exponent notation, and the general format used
        // by Texts produces either, depending on the magnitude.
        auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_FromChars_Double);

void BM_ValueFromString_Lreal(benchmark::State& state) {
    const auto texts = Texts(Doubles(), 15);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i++ & 1023];
        double v = 0;
        std::size_t size = 8;
        auto r = QvMeasSrv::ValueFromString(TypeId::LREAL, t.data(), t.size(), &v, &size);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ValueFromString_Lreal);

// For scale: the C library's formatted I/O that the fast paths replace.
void BM_Snprintf_Double15(benchmark::State& state) {
    const auto values = Doubles();
    char buffer[64];
    std::size_t i = 0;
    for (auto _ : state) {
        // "%.15g" asks for the same notation and digits as the general format with precision 15,
        // so this compares directly with BM_ToChars_Double15.
        int n = std::snprintf(buffer, sizeof buffer, "%.15g", values[i++ & 1023]);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_Snprintf_Double15);

}  // namespace

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The scaling blocks are compiled a second time for processors with AVX2
// (eight values a step in two registers of four, without fused multiply and
// add: the values round as the SSE2 ones do), picked when the processor has it.
#define QV_COMTRADE_WIDE_SCALE 1
#endif

#include "byte_scan.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/comtrade.h"
#include "measlib/model/model_log.h"
#include "measlib/stream/dataset_samples.h"
#include "number_text.h"

namespace QvMeasSrv {
namespace {

// A sample image or record beyond this is refused: no configuration of a
// real recording comes near it.
constexpr std::uint64_t kMaxImageSize = 0x1000000;
// Records decoded together: about this many bytes of images, at most
// this many records.
constexpr std::uint64_t kRunBytes = 256 << 10;
constexpr std::uint64_t kRunRecords = 4096;
// ASCII data is taken from the stream this many bytes at a time; no line
// is longer than kMaxAsciiLine.
constexpr std::size_t kAsciiBlock = 64 << 10;
constexpr std::size_t kMaxAsciiLine = 0x100000;

std::uint64_t LeadingDigits(const char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length && text[i] == ' ')
        ++i;
    std::uint64_t value = 0;
    for (std::size_t n = 0; i < length && n < 31 && text[i] >= '0' && text[i] <= '9'; ++i, ++n) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Nineteen digits stay below 10^19, inside 64 bits: only those
        // after them can overflow.
        if (n >= 19 && value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// The analog values of `count` records (`recordSize` bytes apart, the values
// from byte 8 on) as doubles a * x + b into images `imageSize` bytes apart,
// in blocks of channels (eight values a step as vector operations, SSE2, or
// four at a time elsewhere), each block through every record with its a and
// b held in registers: the number of channels the blocks took. `seen` is
// true when one of their values is the marker of a missing one, found
// without branching per value; with `Mark` each record holding one has its
// entry of `marks` set too. The vector operations round as the scalar ones
// do (a product, then a sum).
#if defined(__SSE2__)
// Four values, two and two, to a * x + b at `out`.
[[gnu::always_inline]] inline void ScaleFour(__m128d low, __m128d high, const __m128d* a, const __m128d* b,
                                             std::uint8_t* out) noexcept {
    _mm_storeu_pd(reinterpret_cast<double*>(out), _mm_add_pd(_mm_mul_pd(low, a[0]), b[0]));
    _mm_storeu_pd(reinterpret_cast<double*>(out + 16), _mm_add_pd(_mm_mul_pd(high, a[1]), b[1]));
}

// Four values of `Raw` from `in` scaled to `out`; their comparison with the
// marker (all ones where equal).
template <class Raw>
[[gnu::always_inline]] inline __m128i ScaleFourOf(const std::uint8_t* in, __m128i marker, const __m128d* a,
                                                  const __m128d* b, std::uint8_t* out) noexcept {
    if constexpr (std::is_same_v<Raw, std::int16_t>) {
        // Eight bytes; the upper lanes read as 0, never a marker.
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        ScaleFour(_mm_cvtepi32_pd(wide), _mm_cvtepi32_pd(_mm_unpackhi_epi64(wide, wide)), a, b, out);
        return _mm_cmpeq_epi16(x, marker);
    } else if constexpr (std::is_same_v<Raw, std::int32_t>) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        ScaleFour(_mm_cvtepi32_pd(x), _mm_cvtepi32_pd(_mm_unpackhi_epi64(x, x)), a, b, out);
        return _mm_cmpeq_epi32(x, marker);
    } else {
        const __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(in));
        ScaleFour(_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x)), a, b, out);
        return _mm_castps_si128(_mm_cmpeq_ps(x, _mm_castsi128_ps(marker)));
    }
}

// Eight values of `Raw` from `in` scaled to `out`, compared as above.
template <class Raw>
[[gnu::always_inline]] inline __m128i ScaleEightOf(const std::uint8_t* in, __m128i marker, const __m128d* a,
                                                   const __m128d* b, std::uint8_t* out) noexcept {
    if constexpr (std::is_same_v<Raw, std::int16_t>) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        ScaleFour(_mm_cvtepi32_pd(low), _mm_cvtepi32_pd(_mm_unpackhi_epi64(low, low)), a, b, out);
        ScaleFour(_mm_cvtepi32_pd(high), _mm_cvtepi32_pd(_mm_unpackhi_epi64(high, high)), a + 2, b + 2, out + 32);
        return _mm_cmpeq_epi16(x, marker);
    } else {
        const __m128i low = ScaleFourOf<Raw>(in, marker, a, b, out);
        return _mm_or_si128(low, ScaleFourOf<Raw>(in + 16, marker, a + 2, b + 2, out + 32));
    }
}

template <class Raw>
__m128i MarkerVector(Raw marker) noexcept {
    if constexpr (std::is_same_v<Raw, std::int16_t>)
        return _mm_set1_epi16(marker);
    else if constexpr (std::is_same_v<Raw, std::int32_t>)
        return _mm_set1_epi32(marker);
    else
        return _mm_castps_si128(_mm_set1_ps(marker));
}

template <class Raw, bool Mark>
std::size_t ScaleBlocks(const std::uint8_t* records, std::size_t recordSize, std::size_t count, std::size_t nA,
                        const double* a, const double* b, Raw marker, std::uint8_t* images, std::size_t imageSize,
                        std::uint8_t* marks, bool& seen) noexcept {
    const __m128i m = MarkerVector<Raw>(marker);
    __m128i found = _mm_setzero_si128();
    std::size_t j = 0;
    for (; j + 8 <= nA; j += 8) {
        const __m128d as[4] = {_mm_loadu_pd(a + j), _mm_loadu_pd(a + j + 2), _mm_loadu_pd(a + j + 4),
                               _mm_loadu_pd(a + j + 6)};
        const __m128d bs[4] = {_mm_loadu_pd(b + j), _mm_loadu_pd(b + j + 2), _mm_loadu_pd(b + j + 4),
                               _mm_loadu_pd(b + j + 6)};
        const std::uint8_t* in = records + 8 + sizeof(Raw) * j;
        std::uint8_t* out = images + 8 * j;
        for (std::size_t k = 0; k < count; ++k, in += recordSize, out += imageSize) {
            const __m128i equal = ScaleEightOf<Raw>(in, m, as, bs, out);
            found = _mm_or_si128(found, equal);
            if constexpr (Mark)
                marks[k] |= _mm_movemask_epi8(equal) != 0;
        }
    }
    if (j + 4 <= nA) {
        const __m128d as[2] = {_mm_loadu_pd(a + j), _mm_loadu_pd(a + j + 2)};
        const __m128d bs[2] = {_mm_loadu_pd(b + j), _mm_loadu_pd(b + j + 2)};
        const std::uint8_t* in = records + 8 + sizeof(Raw) * j;
        std::uint8_t* out = images + 8 * j;
        for (std::size_t k = 0; k < count; ++k, in += recordSize, out += imageSize) {
            const __m128i equal = ScaleFourOf<Raw>(in, m, as, bs, out);
            found = _mm_or_si128(found, equal);
            if constexpr (Mark)
                marks[k] |= _mm_movemask_epi8(equal) != 0;
        }
        j += 4;
    }
    seen = _mm_movemask_epi8(found) != 0;
    return j;
}

#if defined(QV_COMTRADE_WIDE_SCALE)
// Four values of `Raw` from `in` as doubles a * x + b at `out` (AVX2); their
// comparison with the marker (all ones where equal).
template <class Raw>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i WideFourOf(const std::uint8_t* in, __m128i marker, __m256d a,
                                                                      __m256d b, std::uint8_t* out) noexcept {
    __m256d values;
    __m128i equal;
    if constexpr (std::is_same_v<Raw, std::int16_t>) {
        // Eight bytes; the upper lanes read as 0, never a marker.
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        values = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(x));
        equal = _mm_cmpeq_epi16(x, marker);
    } else if constexpr (std::is_same_v<Raw, std::int32_t>) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        values = _mm256_cvtepi32_pd(x);
        equal = _mm_cmpeq_epi32(x, marker);
    } else {
        const __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(in));
        values = _mm256_cvtps_pd(x);
        equal = _mm_castps_si128(_mm_cmpeq_ps(x, _mm_castsi128_ps(marker)));
    }
    _mm256_storeu_pd(reinterpret_cast<double*>(out), _mm256_add_pd(_mm256_mul_pd(values, a), b));
    return equal;
}

// Eight values, compared as above.
template <class Raw>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i WideEightOf(const std::uint8_t* in, __m128i marker,
                                                                       const __m256d* a, const __m256d* b,
                                                                       std::uint8_t* out) noexcept {
    if constexpr (std::is_same_v<Raw, std::int16_t>) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m256i wide = _mm256_cvtepi16_epi32(x);
        const __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(wide));
        const __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1));
        _mm256_storeu_pd(reinterpret_cast<double*>(out), _mm256_add_pd(_mm256_mul_pd(low, a[0]), b[0]));
        _mm256_storeu_pd(reinterpret_cast<double*>(out + 32), _mm256_add_pd(_mm256_mul_pd(high, a[1]), b[1]));
        return _mm_cmpeq_epi16(x, marker);
    } else {
        const __m128i low = WideFourOf<Raw>(in, marker, a[0], b[0], out);
        return _mm_or_si128(low, WideFourOf<Raw>(in + 16, marker, a[1], b[1], out + 32));
    }
}

// ScaleBlocks with AVX2.
template <class Raw, bool Mark>
[[gnu::target("avx2")]] std::size_t WideScaleBlocks(const std::uint8_t* records, std::size_t recordSize,
                                                    std::size_t count, std::size_t nA, const double* a, const double* b,
                                                    Raw marker, std::uint8_t* images, std::size_t imageSize,
                                                    std::uint8_t* marks, bool& seen) noexcept {
    const __m128i m = MarkerVector<Raw>(marker);
    __m128i found = _mm_setzero_si128();
    std::size_t j = 0;
    for (; j + 8 <= nA; j += 8) {
        const __m256d as[2] = {_mm256_loadu_pd(a + j), _mm256_loadu_pd(a + j + 4)};
        const __m256d bs[2] = {_mm256_loadu_pd(b + j), _mm256_loadu_pd(b + j + 4)};
        const std::uint8_t* in = records + 8 + sizeof(Raw) * j;
        std::uint8_t* out = images + 8 * j;
        for (std::size_t k = 0; k < count; ++k, in += recordSize, out += imageSize) {
            const __m128i equal = WideEightOf<Raw>(in, m, as, bs, out);
            found = _mm_or_si128(found, equal);
            if constexpr (Mark)
                marks[k] |= _mm_movemask_epi8(equal) != 0;
        }
    }
    if (j + 4 <= nA) {
        const __m256d as = _mm256_loadu_pd(a + j);
        const __m256d bs = _mm256_loadu_pd(b + j);
        const std::uint8_t* in = records + 8 + sizeof(Raw) * j;
        std::uint8_t* out = images + 8 * j;
        for (std::size_t k = 0; k < count; ++k, in += recordSize, out += imageSize) {
            const __m128i equal = WideFourOf<Raw>(in, m, as, bs, out);
            found = _mm_or_si128(found, equal);
            if constexpr (Mark)
                marks[k] |= _mm_movemask_epi8(equal) != 0;
        }
        j += 4;
    }
    seen = _mm_movemask_epi8(found) != 0;
    return j;
}

#endif

// Whether the AVX2 blocks may be taken (ComtradeWideScaling).
std::atomic<bool> wideScaling{true};

#if defined(QV_COMTRADE_WIDE_SCALE)
// Whether the processor runs the AVX2 blocks (asked once) and they may be
// taken.
bool WideScale() noexcept {
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide && wideScaling.load(std::memory_order_relaxed);
}
#endif
#else
template <class Raw, bool Mark>
std::size_t ScaleBlocks(const std::uint8_t* records, std::size_t recordSize, std::size_t count, std::size_t nA,
                        const double* a, const double* b, Raw marker, std::uint8_t* images, std::size_t imageSize,
                        std::uint8_t* marks, bool& seen) noexcept {
    using Raws [[gnu::vector_size(4 * sizeof(Raw))]] = Raw;
    using Doubles [[gnu::vector_size(32)]] = double;
    decltype(Raws() == Raws()) found = {};
    std::size_t j = 0;
    for (; j + 4 <= nA; j += 4) {
        Doubles scale, offset;
        std::memcpy(&scale, a + j, sizeof scale);
        std::memcpy(&offset, b + j, sizeof offset);
        const std::uint8_t* in = records + 8 + sizeof(Raw) * j;
        std::uint8_t* out = images + 8 * j;
        for (std::size_t k = 0; k < count; ++k, in += recordSize, out += imageSize) {
            Raws x;
            std::memcpy(&x, in, sizeof x);
            const Doubles values = __builtin_convertvector(x, Doubles) * scale + offset;
            std::memcpy(out, &values, sizeof values);
            const auto equal = x == marker;
            found |= equal;
            if constexpr (Mark)
                marks[k] |= (equal[0] | equal[1] | equal[2] | equal[3]) != 0;
        }
    }
    seen = (found[0] | found[1] | found[2] | found[3]) != 0;
    return j;
}
#endif

// Values `from` to `to` of a record that holds a marker among them: each
// marker's value set to NaN; true when there was one.
template <class Raw>
bool SetMissing(const std::uint8_t* in, std::size_t from, std::size_t to, Raw marker, std::uint8_t* out) noexcept {
    const double none = std::numeric_limits<double>::quiet_NaN();
    bool any = false;
    for (std::size_t i = from; i < to; ++i) {
        Raw x;
        std::memcpy(&x, in + sizeof(Raw) * i, sizeof(Raw));
        if (x == marker) {
            std::memcpy(out + 8 * i, &none, 8);
            any = true;
        }
    }
    return any;
}

// ScaleBlocks and then the channels after its blocks value by value; a
// missing-value marker reads as NaN and marks its record (its entry of
// `marks`, given as 0, set to 1). Without `Mark` the records
// of blocks that held a marker are looked through again one by one; with
// it (for data where markers are common) the blocks mark the records that
// hold one as they scale them. True when a record held one.
template <class Raw, bool Mark>
bool ScaleRecords(const std::uint8_t* records, std::size_t recordSize, std::size_t count, std::size_t nA,
                  const double* a, const double* b, Raw marker, std::uint8_t* images, std::size_t imageSize,
                  std::uint8_t* marks) {
    bool seen = false, held = false;
#if defined(QV_COMTRADE_WIDE_SCALE)
    const std::size_t j =
        WideScale()
            ? WideScaleBlocks<Raw, Mark>(records, recordSize, count, nA, a, b, marker, images, imageSize, marks, seen)
            : ScaleBlocks<Raw, Mark>(records, recordSize, count, nA, a, b, marker, images, imageSize, marks, seen);
#else
    const std::size_t j =
        ScaleBlocks<Raw, Mark>(records, recordSize, count, nA, a, b, marker, images, imageSize, marks, seen);
#endif
    const std::uint8_t* in = records + 8;
    std::uint8_t* out = images;
    if (j != nA) {
        for (std::size_t k = 0; k < count; ++k, in += recordSize, out += imageSize) {
            bool missing = false;
            for (std::size_t i = j; i < nA; ++i) {
                Raw x;
                std::memcpy(&x, in + sizeof(Raw) * i, sizeof(Raw));
                const double value = static_cast<double>(x) * a[i] + b[i];
                std::memcpy(out + 8 * i, &value, 8);
                missing |= x == marker;
            }
            if (missing) [[unlikely]] {
                SetMissing<Raw>(in, j, nA, marker, out);
                marks[k] = 1;
                held = true;
            }
        }
    }
    if (!seen)
        return held;
    in = records + 8;
    out = images;
    for (std::size_t k = 0; k < count; ++k, in += recordSize, out += imageSize) {
        if (Mark && marks[k] == 0)
            continue;
        if (SetMissing<Raw>(in, 0, j, marker, out))
            marks[k] = 1;
    }
    return true;
}

// The status words of a record (`bytes` of them, two per word) into its
// image: the usual one to four words without a library call.
inline void CopyWords(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) noexcept {
    switch (bytes) {
        case 2: std::memcpy(to, from, 2); break;
        case 4: std::memcpy(to, from, 4); break;
        case 6: std::memcpy(to, from, 6); break;
        case 8: std::memcpy(to, from, 8); break;
        default: std::memcpy(to, from, bytes);
    }
}

// std::round of a finite value without the library call: the value cut
// toward zero (exact below 2^52, where every double from there on is
// whole) and one more away from zero from a half on.
double RoundHalfAway(double x) noexcept {
    if (!(std::fabs(x) < 4503599627370496.0))
        return x;
    const double whole = static_cast<double>(static_cast<std::int64_t>(x));
    const double rest = x - whole;
    return rest >= 0.5 ? whole + 1.0 : rest <= -0.5 ? whole - 1.0 : whole;
}

// Minutes east of UTC of a time_code text ("+1", "-5h30", "5:30", "10h30m",
// "0"); false when it is no valid code.
bool ParseTimeCode(const std::string& code, std::int64_t& correction) {
    correction = 0;
    if (code.empty())
        return true;
    std::size_t i = 0;
    bool negative = false;
    if (code[0] == '+' || code[0] == '-') {
        negative = code[0] == '-';
        ++i;
    }
    std::int64_t hours = 0;
    std::size_t digits = 0;
    while (i < code.size() && std::isdigit(static_cast<unsigned char>(code[i])) && digits < 4) {
        hours = hours * 10 + (code[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0)
        return false;
    std::int64_t minutes = 0;
    if (i < code.size() && (code[i] == ':' || code[i] == 'h' || code[i] == 'H')) {
        ++i;
        std::size_t md = 0;
        while (i < code.size() && std::isdigit(static_cast<unsigned char>(code[i])) && md < 4) {
            minutes = minutes * 10 + (code[i] - '0');
            ++i;
            ++md;
        }
        if (md != 0 && i < code.size() && (code[i] == 'm' || code[i] == 'M'))
            ++i;
    }
    if (i != code.size() || hours > 23 || minutes > 59)
        return false;
    const std::int64_t units = (hours * 3600 + minutes * 60) * 10000000;
    correction = negative ? units : -units;
    return true;
}

}  // namespace

bool ComtradeStartDcTime(const ComtradeConfig& config, std::int64_t& dcTime) {
    std::int64_t correction = 0;
    if (!ParseTimeCode(config.timeCode, correction))
        return false;
    std::int64_t base = 0;
    if (!ComtradeFileTimeToDcTime(ComtradeDateTimeToFileTime(config.startTime), correction, base))
        return false;
    return !__builtin_add_overflow(base, static_cast<std::int64_t>(config.startTime.nanosecond % 1000), &dcTime);
}

bool ComtradeWideScaling(bool wide) noexcept { return wideScaling.exchange(wide, std::memory_order_relaxed); }

bool ComtradeHasRates(const ComtradeConfig& config) {
    for (const ComtradeSamplingRate& rate : config.rates)
        if (rate.samp > 0 && std::isfinite(rate.samp))
            return true;
    return false;
}

namespace {

// The sample numbers one sampling rate times: samples whose number less one
// lies in [first, end) are startNs + (number - 1 - first) * stepNs after the
// first sample.
struct RateSpan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    double startNs = 0;
    double stepNs = 0;
};

RateSpan RateSpanOf(const ComtradeConfig& config, std::uint64_t before) {
    double ns = 0;
    std::uint64_t counted = 0;
    double last = 0;
    for (const ComtradeSamplingRate& rate : config.rates) {
        if (!(rate.samp > 0) || !std::isfinite(rate.samp))
            continue;
        last = rate.samp;
        if (rate.endsamp <= counted)
            continue;
        if (before < rate.endsamp)
            return RateSpan{counted, rate.endsamp, ns, 1e9 / rate.samp};
        ns += static_cast<double>(rate.endsamp - counted) * (1e9 / rate.samp);
        counted = rate.endsamp;
    }
    // Samples beyond the last endsamp continue at the last rate.
    if (last > 0)
        return RateSpan{counted, UINT64_MAX, ns, 1e9 / last};
    return RateSpan{0, UINT64_MAX, 0.0, 0.0};
}

double OffsetInSpan(const RateSpan& span, std::uint64_t before) {
    return span.startNs + static_cast<double>(before - span.first) * span.stepNs;
}

}  // namespace

double ComtradeRateOffsetNs(const ComtradeConfig& config, std::uint64_t sampleNumber) {
    if (sampleNumber == 0)
        return 0;
    const RateSpan span = RateSpanOf(config, sampleNumber - 1);
    return span.stepNs == 0 ? 0.0 : OffsetInSpan(span, sampleNumber - 1);
}

double ComtradeStampUnitNs(const ComtradeConfig& config) {
    return config.timeMultiplier * (config.startTime.nanoResolution ? 1.0 : 1000.0);
}

// ---- reader -----------------------------------------------------------------------------------

Result ComtradeStreamImageReader::Configure(const ComtradeConfig& config) {
    std::int64_t correction = 0;
    if (!ParseTimeCode(config.timeCode, correction))
        return Result::FromCodeText(ErrorCode::InvalidData, "COMTRADE time_code is invalid", QV_HERE);
    const std::uint64_t nA = config.analog.size();
    const std::uint64_t nD = config.status.size();
    const std::uint64_t image = 8 * nA + 2 * ComtradeStatusWordCount(static_cast<std::uint32_t>(nD));
    const std::uint64_t record = ComtradeRecordSize(config.dataFormat, nA, nD);
    if (image > kMaxImageSize || record > kMaxImageSize || nD > UINT32_MAX)
        return Result::FromCodeText(ErrorCode::InvalidData, "COMTRADE configuration has too many channels.", QV_HERE);
    std::int64_t baseTime = 0;
    if (!ComtradeStartDcTime(config, baseTime))
        return Result::FromCodeText(ErrorCode::InvalidData, "COMTRADE start time is out of range.", QV_HERE);
    // The current record's number and offset are taken from its bytes
    // before the buffers and the configuration change.
    SettleHead();
    config_ = config;
    binary_ = config.dataFormat != kComtradeAscii;
    imageSize_ = static_cast<std::uint32_t>(image);
    recordSize_ = static_cast<std::uint32_t>(record);
    // Records are decoded about 256 KiB of images at a time.
    const std::uint64_t widest = std::max<std::uint64_t>({image, record, 1});
    runRecords_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kRunBytes / widest, 1, kRunRecords));
    images_.assign(imageSize_, 0);
    heads_.clear();
    times_.clear();
    marks_.clear();
    record_.clear();
    held_ = Held();
    textAt_ = textEnd_ = 0;
    timedByRates_ = ComtradeHasRates(config);
    rateFirst_ = 1;
    rateEnd_ = 0;
    scales_.resize(nA);
    offsets_.resize(nA);
    for (std::size_t i = 0; i < nA; ++i) {
        scales_[i] = config.analog[i].a;
        offsets_[i] = config.analog[i].b;
    }
    stampUnitNs_ = ComtradeStampUnitNs(config);
    baseTime_ = baseTime;
    configured_ = true;
    return Result();
}

Result ComtradeStreamImageReader::SetStream(std::streambuf* stream, std::int64_t dataOffset) {
    stream_ = stream;
    dataOffset_ = dataOffset;
    // The current record's number and offset start again at 0 below.
    headHeld_ = false;
    // Records decoded ahead belong to the old position; the current image
    // stays readable where it is.
    held_.count = 0;
    held_.endNext = false;
    textAt_ = textEnd_ = 0;
    if (stream_ == nullptr && held_.current != 0) {
        // Without a stream (a closed file) the run buffers are given back;
        // the current image moves to the one slot kept.
        std::memmove(images_.data(), CurrentImage(), imageSize_);
        held_.current = 0;
    }
    if (stream_ == nullptr) {
        images_.resize(imageSize_);
        images_.shrink_to_fit();
        std::vector<RecordHead>().swap(heads_);
        std::vector<std::int64_t>().swap(times_);
        std::vector<std::uint8_t>().swap(marks_);
        std::vector<std::uint8_t>().swap(record_);
        std::vector<char>().swap(text_);
    }
    if (stream_ != nullptr &&
        stream_->pubseekpos(std::streampos(dataOffset), std::ios_base::in) != std::streampos(dataOffset))
        return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: stream seek out of range", QV_HERE);
    sampleNumber_ = 0;
    recordsRead_ = 0;
    timeOffset_ = 0;
    missingValue_ = false;
    previousTime_ = stampAfter_;
    currentTime_ = INT64_MIN;
    return Result();
}

Result ComtradeStreamImageReader::Reset() {
    if (stream_ == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidState, "No stream set.", QV_HERE);
    return SetStream(stream_, dataOffset_);
}

Result ComtradeStreamImageReader::ReadAsciiRecord(std::uint8_t* image, RecordHead& head, std::uint64_t& stamp,
                                                  bool& timeMissing) {
    bool sawSub = false, ended = true;
    const char* line = nullptr;
    std::size_t length = 0;
    // A line the read block holds whole, without an end-of-file mark and
    // with no carriage return but one before its line end, is split where
    // it lies; any other is copied together first.
    if (textAt_ < textEnd_) {
        const char* begin = text_.data() + textAt_;
        const char* newline = static_cast<const char*>(std::memchr(begin, '\n', textEnd_ - textAt_));
        const std::size_t span = newline != nullptr ? static_cast<std::size_t>(newline - begin) : 0;
        const std::size_t text = span != 0 && begin[span - 1] == '\r' ? span - 1 : span;
        // A line of plain numbers holds no carriage return or end-of-file
        // mark: it is read where it lies, in one pass.
        if (newline != nullptr && !timesOnly_ &&
            ReadPlainAsciiLine(begin, text, textEnd_ - textAt_, image, head, stamp, timeMissing)) {
            textAt_ += span + 1;
            return Result();
        }
        if (newline != nullptr && text <= kMaxAsciiLine && std::memchr(begin, '\r', text) == nullptr &&
            std::memchr(begin, '\x1a', text) == nullptr) {
            line = begin;
            length = text;
            textAt_ += span + 1;
        }
    }
    if (line == nullptr) {
        line_.clear();
        for (;;) {
            if (textAt_ == textEnd_ && !FillText()) {
                if (line_.empty())
                    return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: end of ASCII data", QV_HERE);
                ended = false;
                break;
            }
            // Up to the line end or an end-of-file mark, whichever comes first;
            // carriage returns are left out wherever they stand.
            const char* begin = text_.data() + textAt_;
            const std::size_t held = textEnd_ - textAt_;
            const char* newline = static_cast<const char*>(std::memchr(begin, '\n', held));
            std::size_t span = newline != nullptr ? static_cast<std::size_t>(newline - begin) : held;
            const char* mark = static_cast<const char*>(std::memchr(begin, '\x1a', span));
            if (mark != nullptr)
                span = static_cast<std::size_t>(mark - begin);
            for (std::size_t i = 0; i < span;) {
                const char* cr = static_cast<const char*>(std::memchr(begin + i, '\r', span - i));
                const std::size_t piece = (cr != nullptr ? static_cast<std::size_t>(cr - begin) : span) - i;
                // A line beyond 1 MiB is refused at its first character too many.
                const std::size_t room = kMaxAsciiLine + 1 - line_.size();
                line_.append(begin + i, std::min(piece, room));
                if (line_.size() > kMaxAsciiLine) {
                    textAt_ += i + room;
                    return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: ASCII line too long", QV_HERE);
                }
                i += piece + (cr != nullptr ? 1 : 0);
            }
            textAt_ += span;
            if (mark != nullptr) {
                ++textAt_;
                sawSub = true;
                break;
            }
            if (newline != nullptr) {
                ++textAt_;
                break;
            }
        }
        line = line_.data();
        length = line_.size();
    }
    if (length == 0)
        return Result::FromCodeText(ErrorCode::Unspecified,
                                    sawSub ? "COMTRADE: end of ASCII data (EOF marker)" : "COMTRADE: empty ASCII line",
                                    QV_HERE);
    if (timesOnly_) {
        // The sample number and the stamp alone: the first two fields, as
        // the split below gives them.
        const char* const stop = line + length;
        const char* const comma = static_cast<const char*>(std::memchr(line, ',', length));
        if (comma == nullptr)
            return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: too few ASCII fields", QV_HERE);
        head.number = static_cast<std::uint32_t>(LeadingDigits(line, static_cast<std::size_t>(comma - line)));
        if (!ended)
            return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: ASCII record cut short", QV_HERE);
        const char* const next =
            static_cast<const char*>(std::memchr(comma + 1, ',', static_cast<std::size_t>(stop - comma - 1)));
        const std::string_view stampText(comma + 1,
                                         static_cast<std::size_t>((next != nullptr ? next : stop) - comma - 1));
        timeMissing = stampText.find_first_not_of(" \t") == std::string_view::npos;
        stamp = timeMissing ? 0 : LeadingDigits(stampText.data(), stampText.size());
        head.missing = false;
        return Result();
    }
    std::vector<std::pair<std::size_t, std::size_t>>& fields = fields_;
    fields.clear();
    std::size_t start = 0;
    ByteScan::ForEach(line, length, ',', [&](std::size_t comma) {
        fields.emplace_back(start, comma - start);
        start = comma + 1;
    });
    fields.emplace_back(start, length - start);
    if (fields.size() < 2)
        return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: too few ASCII fields", QV_HERE);
    auto field = [&](std::size_t i) { return std::string_view(line + fields[i].first, fields[i].second); };
    head.number = static_cast<std::uint32_t>(LeadingDigits(field(0).data(), field(0).size()));
    // A line the data ends in without its line end is one a writer was
    // still writing (every record ends with one).
    if (!ended)
        return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: ASCII record cut short", QV_HERE);
    const std::string_view stampText = field(1);
    timeMissing = stampText.find_first_not_of(" \t") == std::string_view::npos;
    stamp = timeMissing ? 0 : LeadingDigits(stampText.data(), stampText.size());
    head.missing = false;
    const std::size_t nA = config_.analog.size();
    for (std::size_t i = 0; i < nA; ++i) {
        double value = 0.0;
        if (i + 2 < fields.size()) {
            std::string_view f = field(i + 2);
            while (!f.empty() && f.front() == ' ')
                f.remove_prefix(1);
            const bool blank = f.find_first_not_of(" \t") == std::string_view::npos;
            // A missing value has none: NaN, never a measured 0.
            if (f == "99999" || (blank && config_.revYear == 1991)) {
                head.missing = true;
                value = std::numeric_limits<double>::quiet_NaN();
            } else if (blank) {
                value = offsets_[i];
            } else {
                double raw = 0;
                if (!FormatText::ParseReal(f.data(), f.size(), raw))
                    raw = 0;
                value = raw * scales_[i] + offsets_[i];
            }
        }
        std::memcpy(image + 8 * i, &value, 8);
    }
    std::uint8_t* words = image + 8 * nA;
    // A recording without channels has an empty image (no buffer to clear).
    if (imageSize_ > 8 * nA)
        std::memset(words, 0, imageSize_ - 8 * nA);
    for (std::size_t i = 0; i < config_.status.size(); ++i) {
        const std::size_t f = nA + 2 + i;
        if (f >= fields.size())
            continue;
        if (LeadingDigits(field(f).data(), field(f).size()) != 0) {
            std::uint16_t w = 0;
            std::memcpy(&w, words + 2 * (i / 16), 2);
            w = static_cast<std::uint16_t>(w | (1u << (i % 16)));
            std::memcpy(words + 2 * (i / 16), &w, 2);
        }
    }
    return Result();
}

namespace {

// The digits from `at` on up to a character that is none, at most `most`
// of them (at least one; `most` below 16): their value, `at` moved past
// them.
[[gnu::always_inline]] inline bool TakeDigits(const char*& at, const char* end, const char* readable, std::size_t most,
                                              std::uint64_t& value) noexcept {
    const std::size_t n = FormatText::TakeDigitRun(at, end, readable, value);
    return n != 0 && n <= most;
}

[[gnu::always_inline]] inline bool TakeComma(const char*& at, const char* end) noexcept {
    if (at == end || *at != ',')
        return false;
    ++at;
    return true;
}

}  // namespace

bool ComtradeStreamImageReader::ReadPlainAsciiLine(const char* line, std::size_t length, std::size_t readable,
                                                   std::uint8_t* image, RecordHead& head, std::uint64_t& stamp,
                                                   bool& timeMissing) const {
    const char* at = line;
    const char* const end = line + length;
    const char* const limit = line + std::max(readable, length);
    // Numbers of up to 9 digits fit the record's 32 bits; longer numbers
    // and stamps of more than 15 digits are left to the general read.
    std::uint64_t number = 0, time = 0;
    if (!TakeDigits(at, end, limit, 9, number) || !TakeComma(at, end) || !TakeDigits(at, end, limit, 15, time))
        return false;
    const std::size_t nA = config_.analog.size();
    const std::size_t nD = config_.status.size();
    bool missing = false;
    for (std::size_t i = 0; i < nA; ++i) {
        if (!TakeComma(at, end))
            return false;
        const char* const field = at;
        double raw = 0;
        if (!FormatText::TakePlainDecimal(at, end, limit, raw))
            return false;
        double value = 0;
        // A missing value has none: NaN, never a measured 0.
        if (at - field == 5 && std::memcmp(field, "99999", 5) == 0) {
            missing = true;
            value = std::numeric_limits<double>::quiet_NaN();
        } else {
            value = raw * scales_[i] + offsets_[i];
        }
        std::memcpy(image + 8 * i, &value, 8);
    }
    std::uint8_t* words = image + 8 * nA;
    if (imageSize_ > 8 * nA)
        std::memset(words, 0, imageSize_ - 8 * nA);
    for (std::size_t i = 0; i < nD; ++i) {
        std::uint64_t set = 0;
        if (!TakeComma(at, end) || !TakeDigits(at, end, limit, 15, set))
            return false;
        if (set != 0) {
            std::uint16_t w = 0;
            std::memcpy(&w, words + 2 * (i / 16), 2);
            w = static_cast<std::uint16_t>(w | (1u << (i % 16)));
            std::memcpy(words + 2 * (i / 16), &w, 2);
        }
    }
    if (at != end)
        return false;
    head.number = static_cast<std::uint32_t>(number);
    head.missing = missing;
    stamp = time;
    timeMissing = false;
    return true;
}

bool ComtradeStreamImageReader::FillText() {
    if (text_.size() < kAsciiBlock)
        text_.resize(kAsciiBlock);
    const std::streamsize n = stream_->sgetn(text_.data(), static_cast<std::streamsize>(text_.size()));
    textAt_ = 0;
    textEnd_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return textEnd_ != 0;
}

void ComtradeStreamImageReader::TimeRecord(RecordHead& head, std::uint64_t stamp, bool timeMissing) {
    // With a sampling rate the samples are timed by their numbers and the
    // rates (the data file's time stamps are then not critical). Without
    // one the time stamps count units of the time multiplier times a
    // microsecond (a nanosecond when the start time has nanosecond digits).
    double offsetNs = 0;
    if (timedByRates_ && head.number != 0) {
        // Records mostly follow each other at one rate: the span found for
        // one times those after it.
        const std::uint64_t before = head.number - 1;
        if (before < rateFirst_ || before >= rateEnd_) {
            const RateSpan span = RateSpanOf(config_, before);
            rateFirst_ = span.first;
            rateEnd_ = span.end;
            rateStartNs_ = span.startNs;
            rateStepNs_ = span.stepNs;
        }
        offsetNs = OffsetInSpan(RateSpan{rateFirst_, rateEnd_, rateStartNs_, rateStepNs_}, before);
    } else if (!timedByRates_ && !timeMissing)
        offsetNs = static_cast<double>(stamp) * stampUnitNs_;
    StampRecord(head, offsetNs);
}

namespace {

// The time of a record `offsetNs` after the first sample: base plus the
// offset rounded half away from zero; offsets beyond the 64-bit time line
// stay at its ends; a time not after the one before is one after it.
[[gnu::always_inline]] inline std::int64_t StampTime(double offsetNs, std::int64_t base,
                                                     std::int64_t previous) noexcept {
    const double ns = std::isfinite(offsetNs) ? RoundHalfAway(offsetNs) : 0.0;
    std::int64_t time = 0;
    if (!(std::fabs(ns) < 9.2e18) || __builtin_add_overflow(base, static_cast<std::int64_t>(ns), &time))
        time = ns < 0 ? INT64_MIN : INT64_MAX;
    if (previous != INT64_MIN && time <= previous && previous != INT64_MAX)
        time = previous + 1;
    return time;
}

// True when every offset `x` of 0 to `most` ns (an offset found by
// multiplying and adding positive doubles, so never below 0) times a record
// as InRangeTime does: below 2^52, where the rounding needs no range test,
// and base + x + 1 inside the time line.
bool OffsetsInRange(double most, std::int64_t base) noexcept {
    std::int64_t last = 0;
    return most >= 0 && most < 4503599627370496.0 &&
           !__builtin_add_overflow(base, static_cast<std::int64_t>(most) + 1, &last);
}

// StampTime of an offset that OffsetsInRange admits: the same time without
// its range tests, rounded without a branch (the part below a nanosecond
// from a half on counts one more).
[[gnu::always_inline]] inline std::int64_t InRangeTime(double offsetNs, std::int64_t base,
                                                       std::int64_t previous) noexcept {
    const std::int64_t whole = static_cast<std::int64_t>(offsetNs);
    const std::int64_t time = base + whole + ((offsetNs - static_cast<double>(whole)) >= 0.5);
    if (previous != INT64_MIN && time <= previous && previous != INT64_MAX)
        return previous + 1;
    return time;
}

// The offsets of the sample numbers less one in [first, end) lie in range:
// numbers are 32 bits, so the last of them is below 2^32 - 1.
bool SpanInRange(std::uint64_t first, std::uint64_t end, double start, double step, std::int64_t base) noexcept {
    const std::uint64_t stop = std::min<std::uint64_t>(end, UINT32_MAX);
    if (stop <= first || !std::isfinite(start) || !std::isfinite(step) || !(step >= 0))
        return false;
    return OffsetsInRange(start + static_cast<double>(stop - 1 - first) * step, base);
}

}  // namespace

inline void ComtradeStreamImageReader::StampRecord(RecordHead& head, double offsetNs) {
    head.offsetNs = offsetNs;
    head.time = previousTime_ = StampTime(offsetNs, baseTime_, previousTime_);
}

template <class Raw>
void ComtradeStreamImageReader::DecodeBinaryRecords(std::size_t count, Raw marker) {
    const std::size_t nA = scales_.size();
    // The status words follow the values in the record as in the image.
    const std::size_t words = imageSize_ - 8 * nA;
    const std::size_t recordSize = recordSize_;
    const std::size_t imageSize = imageSize_;
    const double* const a = scales_.data();
    const double* const b = offsets_.data();
    std::int64_t* const times = times_.data();
    std::uint8_t* const marks = marks_.data();
    std::memset(marks, 0, count);
    // The records are timed first, then their status words are copied and
    // their values scaled channel block by channel block. A record's number
    // and offset stay in its bytes (HeldNumber, HeldOffsetNs).
    // A record of the rate span the one before was in (mostly all of them)
    // is timed in line; the span and the time before are held here.
    // Where every offset of the span (or every stamp's) lies in range the
    // time is taken without StampTime's range tests.
    const bool byRates = timedByRates_;
    const std::int64_t base = baseTime_;
    std::uint64_t first = rateFirst_, end = rateEnd_;
    double start = rateStartNs_, step = rateStepNs_;
    bool spanInRange = byRates && SpanInRange(first, end, start, step, base);
    const double unit = stampUnitNs_;
    const bool stampsInRange =
        !byRates && std::isfinite(unit) && unit >= 0 && OffsetsInRange(4294967294.0 * unit, base);
    std::int64_t previous = previousTime_;
    const std::uint8_t* record = records_;
    for (std::size_t k = 0; k < count; ++k, record += recordSize) {
        if (spanInRange) {
            // The records of the span, one after another: a number less
            // one outside it (a number 0 too, which wraps) ends the run.
            const std::uint64_t span = std::min<std::uint64_t>(end, UINT32_MAX) - first;
            for (; k < count; ++k, record += recordSize) {
                std::uint32_t number = 0;
                std::memcpy(&number, record, 4);
                const std::uint64_t n = static_cast<std::uint64_t>(number) - 1 - first;
                if (n >= span)
                    break;
                const double offsetNs = start + static_cast<double>(static_cast<std::int64_t>(n)) * step;
                times[k] = previous = InRangeTime(offsetNs, base, previous);
            }
            if (k == count)
                break;
        }
        std::uint32_t number = 0;
        std::memcpy(&number, record, 4);
        const std::uint64_t before = static_cast<std::uint64_t>(number) - 1;
        if (byRates && number != 0 && before >= first && before < end) [[likely]] {
            // Below 2^32: the same double as from the unsigned difference.
            const double offsetNs = start + static_cast<double>(static_cast<std::int64_t>(before - first)) * step;
            previous = spanInRange ? InRangeTime(offsetNs, base, previous) : StampTime(offsetNs, base, previous);
        } else if (stampsInRange) {
            std::uint32_t stamp = 0;
            std::memcpy(&stamp, record + 4, 4);
            // The stamp of all ones is none: the record lies at the start.
            const double offsetNs = stamp == 0xFFFFFFFFu ? 0.0 : static_cast<double>(stamp) * unit;
            previous = InRangeTime(offsetNs, base, previous);
        } else {
            std::uint32_t stamp = 0;
            std::memcpy(&stamp, record + 4, 4);
            RecordHead head;
            head.number = number;
            previousTime_ = previous;
            TimeRecord(head, stamp, stamp == 0xFFFFFFFFu);
            previous = previousTime_;
            if (first != rateFirst_ || end != rateEnd_) {
                first = rateFirst_;
                end = rateEnd_;
                start = rateStartNs_;
                step = rateStepNs_;
                spanInRange = byRates && SpanInRange(first, end, start, step, base);
            }
        }
        times[k] = previous;
    }
    previousTime_ = previous;
    if (timesOnly_)
        return;
    record = records_;
    std::uint8_t* image = images_.data();
    if (words != 0) {
        const std::size_t wordsAt = 8 + sizeof(Raw) * nA;
        for (std::size_t k = 0; k < count; ++k, record += recordSize, image += imageSize)
            CopyWords(image + 8 * nA, record + wordsAt, words);
        record = records_;
        image = images_.data();
    }
    // Where the run before held markers, the blocks mark the records that
    // hold one as they scale them.
    markersBefore_ =
        markersBefore_ ? ScaleRecords<Raw, true>(record, recordSize, count, nA, a, b, marker, image, imageSize, marks)
                       : ScaleRecords<Raw, false>(record, recordSize, count, nA, a, b, marker, image, imageSize, marks);
}

std::uint32_t ComtradeStreamImageReader::HeldNumber() const noexcept {
    std::uint32_t number = 0;
    std::memcpy(&number, records_ + held_.current * std::size_t{recordSize_}, 4);
    return number;
}

// The offset the timing gave the current binary record, from its number
// and stamp as TimeRecord takes them (the rate spans are a function of the
// configuration alone, so the span held serves where it holds the number).
double ComtradeStreamImageReader::HeldOffsetNs() const noexcept {
    const std::uint8_t* const record = records_ + held_.current * std::size_t{recordSize_};
    std::uint32_t number = 0, stamp = 0;
    std::memcpy(&number, record, 4);
    std::memcpy(&stamp, record + 4, 4);
    if (timedByRates_ && number != 0) {
        const std::uint64_t before = std::uint64_t{number} - 1;
        if (before >= rateFirst_ && before < rateEnd_)
            return OffsetInSpan(RateSpan{rateFirst_, rateEnd_, rateStartNs_, rateStepNs_}, before);
        return OffsetInSpan(RateSpanOf(config_, before), before);
    }
    if (!timedByRates_ && stamp != 0xFFFFFFFFu)
        return static_cast<double>(stamp) * stampUnitNs_;
    return 0;
}

void ComtradeStreamImageReader::SettleHead() noexcept {
    if (!headHeld_)
        return;
    sampleNumber_ = HeldNumber();
    timeOffset_ = HeldOffsetNs() / 1000.0;
    headHeld_ = false;
}

bool ComtradeStreamImageReader::DecodeAhead() {
    // The current record's bytes are about to be read over.
    SettleHead();
    held_ = Held();
    timesBounded_ = false;
    const std::uint64_t left = recordLimit_ - recordsRead_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(runRecords_, left));
    if (images_.size() < std::size_t{want} * imageSize_)
        images_.resize(std::size_t{want} * imageSize_);
    if (times_.size() < want) {
        times_.resize(want);
        marks_.resize(want);
    }
    if (!binary_ && heads_.size() < want)
        heads_.resize(want);
    std::uint64_t stamp = 0;
    bool timeMissing = false;
    std::size_t got = 0;
    if (config_.dataFormat == kComtradeAscii) {
        // Line by line; a line that is no record ends the run and is the
        // end the next Next reports.
        while (got < want) {
            if (!ReadAsciiRecord(images_.data() + got * imageSize_, heads_[got], stamp, timeMissing).IsOk()) {
                held_.endNext = true;
                break;
            }
            TimeRecord(heads_[got], stamp, timeMissing);
            times_[got] = heads_[got].time;
            marks_[got] = heads_[got].missing;
            ++got;
        }
    } else {
        // The run's records in one read (repeated while the stream gives
        // part of it); a record cut short is the end.
        // From a multiple of 64 bytes on: the system's copy into a buffer
        // at another place in a cache line runs at half its speed or less.
        const std::size_t bytes = want * recordSize_;
        if (record_.size() < bytes + 63)
            record_.resize(bytes + 63);
        records_ = record_.data() + ((64 - (reinterpret_cast<std::uintptr_t>(record_.data()) & 63)) & 63);
        std::size_t read = 0;
        while (read < bytes) {
            const std::streamsize n =
                stream_->sgetn(reinterpret_cast<char*>(records_ + read), static_cast<std::streamsize>(bytes - read));
            if (n <= 0)
                break;
            read += static_cast<std::size_t>(n);
        }
        got = read / recordSize_;
        held_.endNext = got < want;
        // Floats are scaled like the integer formats (the channel's a and
        // b; the library writes FLOAT32 channels with a 1, b 0).
        if (config_.dataFormat == kComtradeBinary)
            DecodeBinaryRecords<std::int16_t>(got, static_cast<std::int16_t>(config_.revYear == 1991 ? -1 : -32768));
        else if (config_.dataFormat == kComtradeBinary32)
            DecodeBinaryRecords<std::int32_t>(got, INT32_MIN);
        else
            DecodeBinaryRecords<float>(got, -std::numeric_limits<float>::max());
    }
    held_.count = got;
    return got != 0;
}

ResultOr<bool> ComtradeStreamImageReader::NextDecoded() {
    if (!configured_ || stream_ == nullptr || recordsRead_ >= recordLimit_)
        return false;
    // Next took any record held: the next ones are decoded. The record
    // after those held did not decode: that is the end, once (a later Next
    // reads on from there, as record by record).
    if (held_.endNext || !DecodeAhead()) {
        held_.count = 0;
        held_.endNext = false;
        if (!name_.empty() && !saidEarlyEnd_ && recordLimit_ != UINT64_MAX && recordsRead_ < recordLimit_) {
            saidEarlyEnd_ = true;
            ModelLogText(LogLevel::Warning, "COMTRADE file " + name_ + ": record " + std::to_string(recordsRead_ + 1) +
                                                " does not read; the data end there, before the " +
                                                std::to_string(recordLimit_) + " records counted.");
        }
        return false;
    }
    TakeRecord(0);
    ++recordsRead_;
    return true;
}

bool ComtradeStreamImageReader::CurrentRun(std::uint64_t most, std::int64_t from, std::int64_t to,
                                           ImageRun& run) const {
    if (held_.current >= held_.count || imageSize_ == 0)
        return false;
    // The current record is counted in recordsRead_; the limit may have
    // been lowered since the run was decoded.
    const std::uint64_t allowed = recordLimit_ > recordsRead_ ? recordLimit_ - recordsRead_ : 0;
    std::uint64_t n = std::min<std::uint64_t>({most, held_.count - held_.current, allowed + 1});
    const std::int64_t* times = times_.data() + held_.current;
    // A range of the whole time line holds every time.
    if (from != INT64_MIN || to != INT64_MAX) {
        if (!timesBounded_) {
            std::int64_t least = INT64_MAX, greatest = INT64_MIN;
            for (std::size_t k = 0; k < held_.count; ++k) {
                least = std::min(least, times_[k]);
                greatest = std::max(greatest, times_[k]);
            }
            timesLeast_ = least;
            timesGreatest_ = greatest;
            timesBounded_ = true;
        }
        if (timesLeast_ < from || timesGreatest_ > to) {
            for (std::uint64_t k = 0; k < n; ++k) {
                if (times[k] < from || times[k] > to) {
                    n = k;
                    break;
                }
            }
        }
    }
    run.data = CurrentImage();
    run.stride = imageSize_;
    run.size = imageSize_;
    run.times = times;
    run.count = n;
    return n != 0;
}

void ComtradeStreamImageReader::AdvanceInRun(std::uint64_t n) noexcept {
    if (n == 0)
        return;
    TakeRecord(held_.current + static_cast<std::size_t>(n));
    recordsRead_ += n;
}

Result ComtradeStreamImageReader::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                                       std::uint32_t) {
    if (imageSize_ == 0)
        return Result::FromCodeText(ErrorCode::InvalidState, "No sample available.", QV_HERE);
    std::memcpy(destination, CurrentImage(), std::min(imageSize_, destinationSize));
    if (timestamp != nullptr)
        *timestamp = currentTime_;
    return Result();
}

Result ComtradeStreamImageReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                               std::uint32_t bufferIndex) {
    if (imageSize_ == 0)
        return Result::FromCodeText(ErrorCode::InvalidState, "No sample available.", QV_HERE);
    MemSample sample(CurrentImage(), imageSize_, currentTime_);
    return sample.ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
}

Result ComtradeStreamImageReader::ForEachSample(const std::function<Result(ComtradeStreamImageReader&)>& callback) {
    for (;;) {
        QV_TRY_ASSIGN(const bool more, Next());
        if (!more)
            return Result();
        if (!missingValue_)
            QV_TRY(callback(*this));
    }
}

// ---- writer -----------------------------------------------------------------------------------

ResultOr<std::uint32_t> ComtradeTimeOffsetMicros(std::int64_t time, std::int64_t first, std::int64_t divider,
                                                 double multiplier) {
    if (time < first)
        return Result::FromCodeText(ErrorCode::OutOfRange, "COMTRADE timestamp precedes the first sample", QV_HERE);
    const double x = static_cast<double>(static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(first)) /
                     static_cast<double>(divider) / multiplier;
    if (!std::isfinite(x) || !(x < 4294967294.5))
        return Result::FromCodeText(ErrorCode::OutOfRange,
                                    "COMTRADE timestamp offset exceeds the uint32 microsecond range", QV_HERE);
    return static_cast<std::uint32_t>(std::llround(x));
}

Result ComtradeStreamWriter::Configure(void* buffer, std::uint32_t capacity,
                                       const ComtradeStreamWriterSettings& settings, bool reset) {
    if (!std::isfinite(settings.timeMultiplier) || !(settings.timeMultiplier > 0))
        return Result::FromCodeText(ErrorCode::InvalidParameter,
                                    "COMTRADE time multiplier must be finite and greater than zero", QV_HERE);
    const std::uint64_t record = ComtradeRecordSize(settings.dataFormat, settings.analogCount, settings.statusCount);
    if (record > kMaxImageSize)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "COMTRADE record is too large.", QV_HERE);
    buffer_ = static_cast<std::uint8_t*>(buffer);
    capacity_ = capacity;
    settings_ = settings;
    recordSize_ = static_cast<std::uint32_t>(record);
    return Reset(reset);
}

Result ComtradeStreamWriter::Reset(bool) {
    position_ = 0;
    sampleCount_ = 0;
    sampleNumber_ = 0;
    firstTime_ = 0;
    lastTime_ = 0;
    return Result();
}

Result ComtradeStreamWriter::Restart(std::uint32_t written) {
    position_ = 0;
    sampleCount_ = 0;
    sampleNumber_ = written;
    return Result();
}

Result ComtradeStreamWriter::Attach(void* buffer, std::uint32_t size, bool restart) {
    buffer_ = static_cast<std::uint8_t*>(buffer);
    capacity_ = size;
    return Reset(restart);
}

ResultOr<bool> ComtradeStreamWriter::Write(const IDataSample& sample) {
    if (IsFull())
        return false;
    QV_TRY(WriteSample(sample));
    return true;
}

double ComtradeStreamWriter::Raw(std::uint32_t channel, double x) const {
    const double a = channel < settings_.multipliers.size() ? settings_.multipliers[channel] : 1.0;
    const double b = channel < settings_.offsets.size() ? settings_.offsets[channel] : 0.0;
    return a != 0 || std::isnan(a) ? (x - b) / a : 0.0;
}

Result ComtradeStreamWriter::WriteSample(const IDataSample& sample) {
    if (IsFull())
        return Result::FromCodeText(ErrorCode::InvalidState, "COMTRADE writer buffer full", QV_HERE);
    if (staging_.size() != settings_.sampleSize)
        staging_.assign(settings_.sampleSize, 0);
    std::int64_t time = 0;
    QV_TRY(sample.Read(staging_.data(), static_cast<std::uint32_t>(staging_.size()), &time, 0));
    const std::int64_t first = sampleNumber_ == 0 ? time : firstTime_;
    // Offsets count from the start time as the configuration writes it, the
    // first sample's time cut to whole microseconds, so that a reader's start
    // plus offset lies within half a microsecond of every sample's time.
    const std::int64_t divider = settings_.dcTime ? 1000 : 10;
    const std::int64_t start = first - ((first % divider) + divider) % divider;
    ResultOr<std::uint32_t> measured = ComtradeTimeOffsetMicros(time, start, divider, settings_.timeMultiplier);
    // A cyclic recording is timed by its sampling rate; its time stamps are
    // not needed. Past the 32-bit offset range its records carry the missing
    // time stamp (all ones, or an empty ASCII field) instead of ending the
    // recording. Event-based recordings are timed by their stamps alone.
    const bool cyclic = !settings_.event && settings_.cycleTime > 0;
    const bool stampMissing = !measured.IsOk() && cyclic && time >= first;
    if (!measured.IsOk() && !stampMissing)
        return std::move(measured).TakeResult();
    const std::uint32_t offset = stampMissing ? 0xFFFFFFFFu : *measured;
    const std::uint32_t nA = settings_.analogCount;
    const std::size_t wordsAt = std::size_t{8} * nA;
    auto analog = [&](std::uint32_t i) {
        double x = 0;
        if (8 * (std::size_t{i} + 1) <= staging_.size())
            std::memcpy(&x, staging_.data() + 8 * std::size_t{i}, 8);
        return x;
    };
    auto statusBit = [&](std::uint32_t i) -> unsigned {
        const std::size_t at = wordsAt + 2 * (i / 16);
        if (at + 2 > staging_.size())
            return 0;
        std::uint16_t w = 0;
        std::memcpy(&w, staging_.data() + at, 2);
        return (w >> (i % 16)) & 1u;
    };
    const std::uint32_t number = sampleNumber_ + 1;
    if (settings_.dataFormat == kComtradeAscii) {
        line_.clear();
        FormatText::AppendUInt(line_, number);
        line_.push_back(',');
        if (!stampMissing)
            FormatText::AppendUInt(line_, offset);
        for (std::uint32_t i = 0; i < nA; ++i) {
            const double low = i < settings_.minimums.size() ? settings_.minimums[i] : -32767;
            const double high = i < settings_.maximums.size() ? settings_.maximums[i] : 32767;
            double v = Raw(i, analog(i));
            line_.push_back(',');
            // A value that is none (NaN) is written as the missing-value
            // marker, not as a measured extreme.
            if (std::isnan(v)) {
                line_ += "99999";
                continue;
            }
            // A value the channel's field cannot hold, or one that would read
            // as the missing-value marker, is refused rather than written as
            // another value (but see the scaled channels below).
            if (!(v >= low && v <= high))
                return Result::FromCodeText(ErrorCode::OutOfRange,
                                            ("COMTRADE: the value of analog channel " + std::to_string(i + 1) +
                                             " lies outside the range of its ASCII field")
                                                .c_str(),
                                            QV_HERE);
            if (v >= 9223372036854775808.0) {
                // Above the signed range (ULINT): written as the unsigned number.
                FormatText::AppendUInt(line_, v >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                          : static_cast<std::uint64_t>(std::round(v)));
                continue;
            }
            long long raw = std::llround(std::max(v, -9223372036854775808.0));
            // A scaled channel (a ≠ 1) already rounds its values to whole
            // steps of a: one landing on the marker is written at the nearer
            // step beside it, an error of at most one step.
            // A channel holding its values one to one cannot move one.
            const double a = i < settings_.multipliers.size() ? settings_.multipliers[i] : 1.0;
            if (raw == 99999 && a != 1.0)
                raw = v > 99999.0 && high >= 100000.0 ? 100000 : 99998;
            if (raw == 99999)
                return Result::FromCodeText(ErrorCode::OutOfRange,
                                            ("COMTRADE: the value of analog channel " + std::to_string(i + 1) +
                                             " would be the ASCII missing-value marker 99999")
                                                .c_str(),
                                            QV_HERE);
            FormatText::AppendInt(line_, raw);
        }
        for (std::uint32_t i = 0; i < settings_.statusCount; ++i) {
            line_.push_back(',');
            line_.push_back(statusBit(i) ? '1' : '0');
        }
        line_ += "\r\n";
        if (std::uint64_t{capacity_} < std::uint64_t{position_} + line_.size() || buffer_ == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidState, "COMTRADE writer buffer overflow", QV_HERE);
        std::memcpy(buffer_ + position_, line_.data(), line_.size());
        position_ += static_cast<std::uint32_t>(line_.size());
    } else {
        if (std::uint64_t{capacity_} < std::uint64_t{position_} + recordSize_ || buffer_ == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidState, "COMTRADE writer buffer overflow", QV_HERE);
        // A value its field cannot hold is refused, as in ASCII records, rather
        // than written as the field's end, the missing-value marker or an
        // infinity: a 16-bit field holds -32767..32767, a 32-bit one
        // -2147483647..2147483647 (the lowest value of each is the marker),
        // and a FLOAT32 field the values a float holds but its lowest finite
        // one, which reads as the missing-value marker.
        for (std::uint32_t i = 0; i < nA; ++i) {
            const double x = analog(i);
            bool fits = true;
            const char* field = "FLOAT32";
            if (settings_.dataFormat == kComtradeBinary) {
                const double v = Raw(i, x);
                fits = std::isnan(v) || (std::round(v) >= -32767.0 && std::round(v) <= 32767.0);
                field = "BINARY";
            } else if (settings_.dataFormat == kComtradeBinary32) {
                const double v = Raw(i, x);
                fits = std::isnan(v) || (std::round(v) >= -2147483647.0 && std::round(v) <= 2147483647.0);
                field = "BINARY32";
            } else {
                fits = !std::isfinite(x) || std::isfinite(static_cast<float>(x));
                if (fits && static_cast<float>(x) == -std::numeric_limits<float>::max())
                    return Result::FromCodeText(ErrorCode::OutOfRange,
                                                ("COMTRADE: the value of analog channel " + std::to_string(i + 1) +
                                                 " would be the FLOAT32 missing-value marker -3.4028235e38")
                                                    .c_str(),
                                                QV_HERE);
            }
            if (!fits)
                return Result::FromCodeText(ErrorCode::OutOfRange,
                                            ("COMTRADE: the value of analog channel " + std::to_string(i + 1) +
                                             " lies outside the range of its " + field + " field")
                                                .c_str(),
                                            QV_HERE);
        }
        std::uint8_t* p = buffer_ + position_;
        std::memcpy(p, &number, 4);
        std::memcpy(p + 4, &offset, 4);
        p += 8;
        for (std::uint32_t i = 0; i < nA; ++i) {
            const double x = analog(i);
            if (settings_.dataFormat == kComtradeBinary) {
                const double v = Raw(i, x);
                const std::int16_t raw = std::isnan(v)
                                             ? INT16_MIN
                                             : static_cast<std::int16_t>(std::lround(std::clamp(v, -32767.0, 32767.0)));
                std::memcpy(p, &raw, 2);
                p += 2;
            } else if (settings_.dataFormat == kComtradeBinary32) {
                const double v = Raw(i, x);
                const std::int32_t raw =
                    std::isnan(v) ? INT32_MIN
                                  : static_cast<std::int32_t>(std::llround(std::clamp(v, -2147483647.0, 2147483647.0)));
                std::memcpy(p, &raw, 4);
                p += 4;
            } else {
                const float raw = static_cast<float>(x);
                std::memcpy(p, &raw, 4);
                p += 4;
            }
        }
        const std::uint32_t words = ComtradeStatusWordCount(settings_.statusCount);
        for (std::uint32_t w = 0; w < words; ++w) {
            std::uint16_t word = 0;
            const std::size_t at = wordsAt + 2 * std::size_t{w};
            if (at + 2 <= staging_.size())
                std::memcpy(&word, staging_.data() + at, 2);
            std::memcpy(p, &word, 2);
            p += 2;
        }
        position_ += recordSize_;
    }
    if (sampleNumber_ == 0)
        firstTime_ = time;
    lastTime_ = time;
    sampleNumber_ = number;
    ++sampleCount_;
    return Result();
}

}  // namespace QvMeasSrv

/*
 * Encodes samples as DIAdem rows, text or 8-byte doubles, into a buffer that the caller provides.
 * Init fixes where each channel lies in the input and attaches the buffer; both Write forms then
 * end in WriteRow, which appends a whole row or nothing. Statistics build up beside the rows and
 * outlast Reset, so the owner decides when to clear them.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "measlib/foundation/error_codes.h"
#include "measlib/formats/diadem.h"

namespace QvMeasSrv {
namespace {

// The longest text of one value: 63 characters.
constexpr std::uint64_t kDiademValueTextBound = 63;

}  // namespace

// A channel with a negative inputOffset follows what came before: channels of 4 and 2 bytes
// without offsets need 6 bytes, and a sampleSize of 16 raises that to 16.
std::uint64_t DiademStreamWriter::InputSizeOf(const DiademFileWriterOptions& options) {
    std::uint64_t size = 0;
    for (const DiademChannelInfo& c : options.channels) {
        const std::uint64_t at = c.inputOffset >= 0 ? static_cast<std::uint64_t>(c.inputOffset) : size;
        size = std::max<std::uint64_t>(size, at + DiademDataTypeSize(c.dataType));
    }
    return std::max<std::uint64_t>(size, options.sampleSize);
}

// The upper limit of one row, for sizing the buffer. Two explicit text channels with separator ;
// take at most 2 + 2 * (63 + 2) = 132 bytes. The 2 per value also covers its line end in CRLF
// mode.
std::uint64_t DiademStreamWriter::RowBound(const DiademFileWriterOptions& options) {
    const bool ascii = options.dataType == kDiademAscii;
    std::uint64_t row = ascii ? 2 : 0;
    for (const DiademChannelInfo& c : options.channels)
        if (c.implicit != 1)
            row += ascii ? kDiademValueTextBound + std::max<std::size_t>(options.separator.size(), 2) : 8;
    return row;
}

Result DiademStreamWriter::Init(const DiademFileWriterOptions& options, std::uint8_t* buffer, std::uint32_t capacity) {
    options_ = options;
    offsets_.clear();
    std::uint64_t running = 0;
    for (const DiademChannelInfo& c : options_.channels) {
        const std::uint64_t at = c.inputOffset >= 0 ? static_cast<std::uint64_t>(c.inputOffset) : running;
        // Implicit channels get an offset as well, because WriteRow looks up offsets_ by channel
        // index.
        offsets_.push_back(at);
        running = at + DiademDataTypeSize(c.dataType);
    }
    inputSize_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(InputSizeOf(options_), UINT32_MAX));
    ClearStatistics();
    return Attach(buffer, capacity, true);
}

Result DiademStreamWriter::Attach(void* buffer, std::uint32_t size, bool) {
    buffer_ = static_cast<std::uint8_t*>(buffer);
    capacity_ = size;
    return Reset(true);
}

// Statistics are left as they are; DiademFileWriter::ClearBuffer relies on that for a single file.
Result DiademStreamWriter::Reset(bool) {
    used_ = 0;
    sampleCount_ = 0;
    firstTime_ = lastTime_ = 0;
    return Result();
}

Result DiademStreamWriter::Restart(std::uint32_t position) {
    sampleCount_ = position;
    used_ = 0;
    firstTime_ = lastTime_ = 0;
    return Result();
}

bool DiademStreamWriter::IsFull() const {
    return (options_.samplesPerBuffer != 0 && sampleCount_ >= options_.samplesPerBuffer) || used_ >= capacity_;
}

ResultOr<bool> DiademStreamWriter::Write(const IDataSample& sample) {
    if (!HasBuffer())
        return Result::FromCodeText(ErrorCode::NotInitialized, "Writer not initialized.", QV_HERE);
    if (IsFull())
        return false;
    // Zeroing first keeps the previous sample's bytes out of whatever Read leaves unfilled.
    input_.assign(inputSize_, 0);
    std::int64_t time = 0;
    QV_TRY(sample.Read(input_.data(), inputSize_, &time, 0));
    return WriteRow(input_.data(), inputSize_, time);
}

ResultOr<bool> DiademStreamWriter::Write(const IDataImageSample& sample) {
    if (!HasBuffer())
        return Result::FromCodeText(ErrorCode::NotInitialized, "Writer not initialized.", QV_HERE);
    if (IsFull())
        return false;
    return WriteRow(sample.ImageData(0), sample.ImageSize(0), sample.ImageTimestamp());
}

bool DiademStreamWriter::Put(const char* bytes, std::size_t n) {
    // All or nothing: a text that does not fit leaves used_ unchanged.
    if (used_ + n > capacity_)
        return false;
    if (n != 0)
        std::memcpy(buffer_ + used_, bytes, n);
    used_ += n;
    return true;
}

bool DiademStreamWriter::WriteRow(const std::uint8_t* image, std::uint32_t size, std::int64_t time) {
    const bool ascii = options_.dataType == kDiademAscii;
    const bool lines = ascii && options_.separator == "CRLF";
    const std::uint64_t start = used_;
    // Takes back the part of the row already written, so the buffer does not end in a broken row.
    auto undo = [&] {
        used_ = start;
        return false;
    };
    bool first = true;
    for (std::size_t i = 0; i < options_.channels.size(); ++i) {
        const DiademChannelInfo& c = options_.channels[i];
        if (c.implicit == 1)
            continue;
        const std::uint32_t element = DiademDataTypeSize(c.dataType);
        // A value beyond the given image is written as 0.
        const double v = element != 0 && image != nullptr && offsets_[i] + element <= size
                             ? DiademValueToDouble(image + offsets_[i], c.dataType)
                             : 0.0;
        // Binary rows hold 8-byte doubles whatever the channel's input type, which is why
        // WriteHeader declares kDiademReal64 for them.
        if (!ascii) {
            if (!Put(reinterpret_cast<const char*>(&v), 8))
                return undo();
            continue;
        }
        char text[kDiademValueTextBound + 1];
        const std::uint32_t precision = options_.precision == 0 ? 17 : options_.precision;
        const std::size_t n =
            FormatDiademAsciiDouble(text, sizeof text, precision, options_.decimalChar, options_.exponentChar, v);
        // The separator goes before a value, not after it, so a row has none at its end.
        if (!lines && !first && !Put(options_.separator.data(), options_.separator.size()))
            return undo();
        if (!Put(text, n))
            return undo();
        if (lines && !Put("\r\n", 2))
            return undo();
        first = false;
    }
    if (ascii && !lines && !Put("\r\n", 2))
        return undo();
    // Statistics of the values written, up to the first channel whose
    // value lies beyond the given image.
    for (std::size_t i = 0; i < options_.channels.size(); ++i) {
        const DiademChannelInfo& c = options_.channels[i];
        if (c.implicit == 1)
            continue;
        const std::uint32_t element = DiademDataTypeSize(c.dataType);
        if (element == 0 || image == nullptr || offsets_[i] + element > size)
            break;
        const double v = DiademValueToDouble(image + offsets_[i], c.dataType);
        Statistics& s = statistics_[i];
        // Reached once the row is complete, so an undone row counts nothing. NaN and infinity add
        // to valueCount but not to the range, and the first finite value sets both minimum and
        // maximum.
        ++s.valueCount;
        if (!std::isfinite(v))
            continue;
        s.minimum = s.valid ? std::min(s.minimum, v) : v;
        s.maximum = s.valid ? std::max(s.maximum, v) : v;
        s.valid = true;
    }
    if (sampleCount_ == 0)
        firstTime_ = time;
    lastTime_ = time;
    ++sampleCount_;
    return true;
}

}  // namespace QvMeasSrv

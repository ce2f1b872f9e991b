/*
 * Turns measurement samples into MATLAB level 5 MAT data in one of three layouts. Streaming
 * appends one column of doubles per sample to the caller's buffer and patches the counts in a
 * small head; Directory stores raw records in that buffer and Batch collects values per channel,
 * and both are rearranged into one variable per channel by Finish. Init or InitWithHead must come
 * first, since they set the row size and scratch space that WriteSample relies on. The current
 * buffer is described by position_ and sampleCount_, while runningTotal_ counts the samples of
 * earlier buffers that Restart carried over. Directory can instead reserve a whole file with
 * PrepareDirectoryImage and then obtain the byte ranges to write for each buffer from
 * BuildImageUpdates.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/formats/mat.h"
#include "measlib/foundation/utf.h"

namespace QvMeasSrv {
namespace {

// Copies in the host's byte order, and through memcpy so that p needs no alignment.
void Put32(std::uint8_t* p, std::uint32_t v) noexcept { std::memcpy(p, &v, 4); }

// Reads through memcpy because channel values are packed back to back in the scratch buffer and
// may be unaligned. 64-bit integers above 2^53 are rounded to the nearest double, and a class
// outside the list yields 0.0.
double ValueAsDouble(const std::uint8_t* p, std::uint8_t cls) noexcept {
    switch (cls) {
        case mxDOUBLE_CLASS: {
            double v;
            std::memcpy(&v, p, 8);
            return v;
        }
        case mxSINGLE_CLASS: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case mxINT8_CLASS: return static_cast<std::int8_t>(*p);
        case mxUINT8_CLASS: return *p;
        case mxINT16_CLASS: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case mxUINT16_CLASS: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        case mxINT32_CLASS: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case mxUINT32_CLASS: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case mxINT64_CLASS: {
            std::int64_t v;
            std::memcpy(&v, p, 8);
            return static_cast<double>(v);
        }
        case mxUINT64_CLASS: {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            return static_cast<double>(v);
        }
        default: return 0.0;
    }
}

Result Invalid(const char* text) { return Result::FromCodeText(ErrorCode::InvalidParameter, text); }
Result Full(const char* text) { return Result::FromCodeText(ErrorCode::OutOfMemory, text); }

// Value bytes of one channel's element: its matrix head plus the values
// rounded to 8 must fit the 32-bit byte count.
bool FitsElement(std::uint32_t nameLength, std::uint64_t valueBytes) noexcept {
    // Adding 7 and clearing the low three bits rounds up to a multiple of 8, so 13 becomes 20 and
    // then 16. The sum is taken in 64 bits, so a size past 4 GiB is seen here instead of wrapping.
    return MatMatrixHeaderSize(nameLength) + ((valueBytes + 7) & ~std::uint64_t{7}) <= 0xFFFFFFFFu;
}

}  // namespace

const char* MatStreamWriter::LayoutName() const noexcept {
    switch (options_.layout) {
        case MatLayout::Streaming: return "Streaming";
        case MatLayout::Directory: return "Directory";
        default: return "Batch";
    }
}

// Fills exactly 128 bytes: 116 of text padded with spaces, 8 zero bytes for the subsystem offset,
// then the version and byte order mark. The destination must have room for all of them.
void MatStreamWriter::WriteFileHeader(std::uint8_t* destination, const char* layoutName) const {
    std::memset(destination, ' ', 116);
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    char text[256];
    int n = std::snprintf(text, sizeof text, "MATLAB 5.0 MAT-file, QvMeas %s%s CycleTime=%lld, Created on: %s",
                          layoutName, options_.dcTime ? "-DC" : "", static_cast<long long>(options_.cycleTime), date);
    // A negative result would turn into a huge size below, and min would then copy 116 bytes of
    // unset text.
    if (n < 0)
        n = 0;
    // The copy leaves out the terminating zero, so the padding after the text stays spaces. Text
    // longer than 116 bytes is cut to keep the fields behind it in place.
    std::memcpy(destination, text, std::min<std::size_t>(static_cast<std::size_t>(n), 116));
    std::memset(destination + 116, 0, 8);
    // Version 0x0100 stored low byte first, followed by "IM", which tells a reader that the file
    // is little-endian. The numbers written by Put32 agree with this mark on a little-endian host.
    destination[124] = 0x00;
    destination[125] = 0x01;
    destination[126] = 'I';
    destination[127] = 'M';
}

// Sets up the writer on a single caller-owned buffer. Passing false for resetTotals keeps the
// totals of earlier buffers in the Streaming layout only; the Directory and Batch branches clear
// them in either case.
Result MatStreamWriter::Init(const MatWriterOptions& options, void* buffer, std::uint32_t capacity, bool resetTotals) {
    options_ = options;
    head_ = nullptr;
    headCapacity_ = 0;
    headUsed_ = 0;
    data_ = static_cast<std::uint8_t*>(buffer);
    dataCapacity_ = capacity;
    position_ = 0;
    sampleCount_ = 0;
    if (resetTotals) {
        runningTotal_ = 0;
        firstTime_ = 0;
        lastTime_ = 0;
    }
    switch (options_.layout) {
        case MatLayout::Streaming:
            // Must precede the split below, because the subtraction from dataCapacity_ would wrap
            // for a buffer smaller than the head.
            if (capacity < kMatStreamingHeadSize || buffer == nullptr)
                return Invalid("Buffer too small for streaming header.");
            // The front of the buffer becomes the head and the rest holds columns, so head and
            // data lie next to each other in memory.
            head_ = data_;
            headCapacity_ = kMatStreamingHeadSize;
            data_ += kMatStreamingHeadSize;
            dataCapacity_ -= kMatStreamingHeadSize;
            return StreamingSetup(resetTotals);
        case MatLayout::Directory: {
            channelCount_ = static_cast<std::uint32_t>(options_.channels.size());
            sampleCapacity_ = options_.sampleCapacity;
            // A record is the 8-byte timestamp followed by the raw channel values: channels of 4
            // and 8 bytes give 20. Summing in 64 bits lets the check below catch totals that
            // rowSize_ could not hold.
            std::uint64_t row = 8;
            for (const MatChannel& c : options_.channels)
                row += c.size;
            if (row > 0xFFFFFFFFu)
                return Invalid("MAT sample record exceeds 4 GiB.");
            rowSize_ = static_cast<std::uint32_t>(row);
            // Without a stated sample size, 8 bytes per channel are assumed. WriteSample treats
            // channel bytes that lie beyond this scratch area as zero.
            scratch_.assign(options_.sampleSize != 0 ? options_.sampleSize : 8ull * channelCount_, 0);
            position_ = sampleCount_ = runningTotal_ = 0;
            firstTime_ = lastTime_ = 0;
            return Result();
        }
        case MatLayout::Batch: BatchSetup(); return Result();
        default: return Invalid("Unsupported MAT writer layout.");
    }
}

// Works like Init but takes the head from a separate buffer, so in the Streaming layout the whole
// data buffer is left for columns.
Result MatStreamWriter::InitWithHead(const MatWriterOptions& options, void* dataBuffer, std::uint32_t dataCapacity,
                                     void* headBuffer, std::uint32_t headCapacity, bool resetTotals) {
    if (options.layout != MatLayout::Streaming) {
        Result r = Init(options, dataBuffer, dataCapacity, resetTotals);
        // Set after Init, which clears both head fields. They are stored even when Init failed,
        // and its result is passed on.
        head_ = static_cast<std::uint8_t*>(headBuffer);
        headCapacity_ = headCapacity;
        return r;
    }
    options_ = options;
    data_ = static_cast<std::uint8_t*>(dataBuffer);
    dataCapacity_ = dataCapacity;
    head_ = static_cast<std::uint8_t*>(headBuffer);
    headCapacity_ = headCapacity;
    headUsed_ = 0;
    position_ = 0;
    sampleCount_ = 0;
    if (resetTotals) {
        runningTotal_ = 0;
        firstTime_ = lastTime_ = 0;
    }
    return StreamingSetup(resetTotals);
}

// Expects options_, head_ and headCapacity_ to be set already. It checks the channels, derives the
// row size and sample limit, and writes a head that describes one double matrix named "data".
Result MatStreamWriter::StreamingSetup(bool resetTotals) {
    channelCount_ = static_cast<std::uint32_t>(options_.channels.size());
    // Keeps 8 * channelCount_ + 8 within 32 bits. The largest accepted count, 536870910, gives a
    // row size of 4294967288.
    if (channelCount_ > (0xFFFFFFFFu - 8) / 8)
        return Invalid("Too many MAT channels.");
    rowSize_ = 8 * channelCount_ + 8;
    scratch_.assign(options_.sampleSize != 0 ? options_.sampleSize : 8ull * channelCount_, 0);
    for (const MatChannel& c : options_.channels) {
        if (c.cls == 0 || c.cls == mxCHAR_CLASS || !MatIsNumericClass(c.cls))
            return Invalid("Streaming layout requires numeric channel types.");
    }
    // The most columns whose bytes, plus the 48 of the matrix head, still fit the 32-bit byte
    // count. Two channels give rowSize_ 24 and a limit of 178956968. A requested capacity of 0, or
    // one at or above the limit, falls back to it.
    const std::uint32_t limit = std::min<std::uint32_t>((0xFFFFFFFFu - 48) / rowSize_, 0x7FFFFFFF);
    sampleCapacity_ = options_.sampleCapacity != 0 && options_.sampleCapacity < limit ? options_.sampleCapacity : limit;
    if (head_ == nullptr || headCapacity_ < kMatStreamingHeadSize)
        return Invalid("Head buffer too small for streaming header.");
    WriteFileHeader(head_, "Streaming");
    std::uint8_t* h = head_;
    Put32(h + 128, miMATRIX);
    // Byte count of a matrix without samples: 16 for the array flags, 16 for the dimensions, 8 for
    // the name and 8 for the tag of the values. UpdateHead adds the value bytes to this 48.
    Put32(h + 132, 48);
    Put32(h + 136, miUINT32);
    Put32(h + 140, 8);
    Put32(h + 144, mxDOUBLE_CLASS);
    Put32(h + 148, 0);
    Put32(h + 152, miINT32);
    Put32(h + 156, 8);
    // Rows of the matrix: one for the time and one per channel. The column count behind it starts
    // at 0 and is raised by UpdateHead.
    Put32(h + 160, channelCount_ + 1);
    Put32(h + 164, 0);
    // Small element form, in which type and length share one word: length 4 in the upper half,
    // type 1 in the lower. The four name characters then fit in the same 8 bytes.
    Put32(h + 168, 0x00040001);
    std::memcpy(h + 172, "data", 4);
    Put32(h + 176, miDOUBLE);
    Put32(h + 180, 0);
    headUsed_ = kMatStreamingHeadSize;
    if (resetTotals) {
        position_ = sampleCount_ = runningTotal_ = 0;
        firstTime_ = lastTime_ = 0;
    } else {
        // With totals carried over, the new head has to show the samples of the earlier buffers at
        // once, before another sample arrives.
        UpdateHead();
    }
    return Result();
}

void MatStreamWriter::BatchSetup() {
    channelCount_ = static_cast<std::uint32_t>(options_.channels.size());
    // A capacity of 0 means no limit of its own; WriteSample still refuses a sample that would
    // push a variable past 4 GiB.
    sampleCapacity_ = options_.sampleCapacity != 0 ? options_.sampleCapacity : 0xFFFFFFFFu;
    scratch_.assign(options_.sampleSize != 0 ? options_.sampleSize : 8ull * channelCount_, 0);
    position_ = sampleCount_ = runningTotal_ = 0;
    firstTime_ = lastTime_ = 0;
    // One byte list per channel, which WriteSample indexes by channel number, so the lists must
    // exist before the first sample.
    batchValues_.assign(channelCount_, {});
    batchTimes_.clear();
}

bool MatStreamWriter::IsReady() const noexcept {
    // Batch keeps its values in the writer's own lists and therefore needs no caller buffer.
    return !options_.channels.empty() && (options_.layout == MatLayout::Batch || data_ != nullptr);
}

// Rewrites the three fields that depend on the sample count: matrix byte count, columns and value
// byte count. With 2 channels and 10 samples in total they become 288, 10 and 240.
void MatStreamWriter::UpdateHead() {
    // Leaves early when there is no written head, as after Attach or in the other layouts, where
    // headUsed_ stays 0.
    if (head_ == nullptr || headUsed_ < kMatStreamingHeadSize)
        return;
    // WriteSample refuses a column that would make these wrap.
    const std::uint64_t n = static_cast<std::uint64_t>(sampleCount_) + runningTotal_;
    Put32(head_ + 132, static_cast<std::uint32_t>(48 + n * rowSize_));
    Put32(head_ + 164, static_cast<std::uint32_t>(n));
    Put32(head_ + 180, static_cast<std::uint32_t>(n * rowSize_));
}

// Reports a full buffer as false, so that the caller can swap buffers, whereas WriteSample reports
// it as an error. The size checks inside WriteSample still come back as errors from here.
ResultOr<bool> MatStreamWriter::Write(const IDataSample& sample) {
    if (IsFull())
        return false;
    QV_TRY(WriteSample(sample));
    return true;
}

// Each layout checks the room first, then reads the sample into scratch_, and only then stores
// values and advances the counters. A refused or failed read thus leaves position_ and
// sampleCount_ as they were.
Result MatStreamWriter::WriteSample(const IDataSample& sample) {
    if (IsFull())
        return Full("Sample buffer is full.");
    ResultOr<std::int64_t> stamp = sample.Timestamp();
    if (!stamp.IsOk())
        return Result::FromCode(stamp.GetResult().Code());
    const std::int64_t t = *stamp;
    // Both counts must be zero, so the first sample after Restart does not replace the start time
    // of the whole recording.
    if (sampleCount_ == 0 && runningTotal_ == 0)
        firstTime_ = t;
    lastTime_ = t;
    const std::uint32_t scratchSize = static_cast<std::uint32_t>(scratch_.size());
    switch (options_.layout) {
        case MatLayout::Streaming: {
            // One file's totals must stay inside the 32-bit sizes of its head.
            const std::uint64_t n = static_cast<std::uint64_t>(sampleCount_) + runningTotal_ + 1;
            if (48 + n * rowSize_ > 0xFFFFFFFFu || n > 0x7FFFFFFF)
                return Full("MAT data matrix would exceed 4 GiB.");
            if (static_cast<std::uint64_t>(position_) + rowSize_ > dataCapacity_)
                return Full("Streaming data buffer overflow.");
            QV_TRY(sample.Read(scratch_.data(), scratchSize, 0));
            std::uint8_t* column = data_ + position_;
            // The time goes into the first row of the column, as a double like the channel values,
            // because a matrix has a single class.
            const double seconds = MatTimeToSeconds(t, options_.dcTime);
            std::memcpy(column, &seconds, 8);
            std::uint64_t offset = 0;
            for (std::uint32_t i = 0; i < channelCount_; ++i) {
                const MatChannel& c = options_.channels[i];
                double v = 0.0;
                const std::int32_t need = MatClassElementSize(c.cls);
                // A value that does not lie fully inside the scratch area is written as 0.0, which
                // keeps the column complete.
                if (need > 0 && offset + static_cast<std::uint32_t>(need) <= scratch_.size())
                    v = ValueAsDouble(scratch_.data() + offset, c.cls);
                std::memcpy(column + 8 + 8ull * i, &v, 8);
                // The step is the channel's declared size and not its class size, so the next
                // channel is found even where the two differ.
                offset += c.size;
            }
            position_ += rowSize_;
            ++sampleCount_;
            // Refreshing the head per sample keeps its counts in step with the columns already in
            // the buffer.
            UpdateHead();
            return Result();
        }
        case MatLayout::Directory: {
            if (static_cast<std::uint64_t>(position_) + rowSize_ > dataCapacity_ || data_ == nullptr)
                return Full("Directory data buffer overflow.");
            QV_TRY(sample.Read(scratch_.data(), scratchSize, 0));
            std::uint8_t* record = data_ + position_;
            // The raw 64-bit timestamp is kept here; this layout stores no converted seconds.
            std::memcpy(record, &t, 8);
            std::uint64_t offset = 0;
            for (const MatChannel& c : options_.channels) {
                std::uint8_t* slot = record + 8 + offset;
                if (offset + c.size <= scratch_.size()) {
                    std::memcpy(slot, scratch_.data() + offset, c.size);
                } else {
                    // The channel reaches past the scratch area: the part that exists is copied
                    // and the rest stays zero. With 8 scratch bytes, a 4-byte channel at offset 6
                    // gets 2 bytes of data and 2 of zero.
                    std::memset(slot, 0, c.size);
                    if (offset < scratch_.size())
                        std::memcpy(slot, scratch_.data() + offset, scratch_.size() - offset);
                }
                offset += c.size;
            }
            position_ += rowSize_;
            ++sampleCount_;
            return Result();
        }
        case MatLayout::Batch: {
            const std::uint64_t s = static_cast<std::uint64_t>(sampleCount_) + 1;
            // The 10 is the length of the name "timestamps". All variables are tested with the new
            // sample included before anything is appended, so a refusal leaves the time list and
            // the channel lists equally long.
            if (!FitsElement(10, 8 * s))
                return Full("MAT variable would exceed 4 GiB.");
            for (const MatChannel& c : options_.channels) {
                if (!FitsElement(static_cast<std::uint32_t>(c.name.size()), s * c.size))
                    return Full("MAT variable would exceed 4 GiB.");
            }
            QV_TRY(sample.Read(scratch_.data(), scratchSize, 0));
            batchTimes_.push_back(MatTimeToSeconds(t, options_.dcTime));
            std::uint64_t offset = 0;
            for (std::uint32_t i = 0; i < channelCount_; ++i) {
                const MatChannel& c = options_.channels[i];
                std::vector<std::uint8_t>& list = batchValues_[i];
                const std::size_t at = list.size();
                // Growing with zeros first means a sample shorter than the channels still adds
                // c.size bytes per channel, which BuildFileImage relies on to find sample k at k *
                // c.size.
                list.resize(at + c.size, 0);
                if (offset < scratch_.size())
                    std::memcpy(list.data() + at, scratch_.data() + offset,
                                std::min<std::uint64_t>(c.size, scratch_.size() - offset));
                offset += c.size;
            }
            ++sampleCount_;
            return Result();
        }
    }
    return Invalid("Unsupported MAT writer layout.");
}

// A Streaming file only needs its counts brought up to date. The other layouts build the complete
// file in memory, and without samples they leave fileImage_ untouched.
Result MatStreamWriter::Finish() {
    if (options_.layout == MatLayout::Streaming) {
        UpdateHead();
        return Result();
    }
    if (sampleCount_ == 0)
        return Result();
    return BuildFileImage();
}

// Turns the collected samples into a complete file: a "timestamps" variable followed by one
// variable per channel, each with one row per sample. The first pass over the channels checks and
// adds up sizes, the second writes.
Result MatStreamWriter::BuildFileImage() {
    const std::uint64_t s = sampleCount_;
    const bool directory = options_.layout == MatLayout::Directory;
    std::uint64_t channelBytes = 0;
    for (const MatChannel& c : options_.channels)
        channelBytes += c.size;
    // File header, matrix head of "timestamps", its outer tag, and 8 bytes per sample.
    std::uint64_t total = 128 + 64 + 8 + 8 * s;
    for (const MatChannel& c : options_.channels) {
        // Text bytes become 16-bit characters, so a char channel takes twice its recorded size.
        const std::uint64_t values = s * c.size * (c.cls == mxCHAR_CLASS ? 2 : 1);
        if (!FitsElement(static_cast<std::uint32_t>(c.name.size()), values))
            return Full("MAT variable would exceed 4 GiB.");
        total += 8 + MatMatrixHeaderSize(static_cast<std::uint32_t>(c.name.size())) + ((values + 7) & ~7ull);
    }
    fileImage_.clear();
    fileImage_.reserve(total);
    fileImage_.resize(128);
    WriteFileHeader(fileImage_.data(), directory ? "Directory" : "Batch");

    // Adds one variable at the end of fileImage_ and lets fill write its values. The outer byte
    // count includes the padding while the value tag holds the exact size: five 16-bit values are
    // tagged as 10 bytes but occupy 16. The zero fill of resize provides the padding.
    auto append = [&](const std::string& name, std::uint8_t cls, std::uint32_t valueType, std::uint64_t valueBytes,
                      std::uint32_t columns, auto&& fill) {
        const std::uint32_t nameLength = static_cast<std::uint32_t>(name.size());
        const std::uint32_t head = MatMatrixHeaderSize(nameLength);
        const std::uint64_t padded = (valueBytes + 7) & ~7ull;
        const std::size_t at = fileImage_.size();
        fileImage_.resize(at + head + 8 + padded, 0);
        std::uint8_t* p = fileImage_.data() + at;
        const std::uint32_t valueTag =
            WriteMatMatrixHeader(p, static_cast<std::uint32_t>(head + padded), cls, static_cast<std::int32_t>(s),
                                 static_cast<std::int32_t>(columns), name.data(), nameLength);
        Put32(p + valueTag, valueType);
        Put32(p + valueTag + 4, static_cast<std::uint32_t>(valueBytes));
        fill(p + valueTag + 8);
    };

    if (directory) {
        append("timestamps", mxINT64_CLASS, miINT64, 8 * s, 1, [&](std::uint8_t* out) {
            // Gathers the timestamp at the start of each record; records are rowSize_ bytes apart.
            for (std::uint64_t k = 0; k < s; ++k)
                std::memcpy(out + 8 * k, data_ + k * rowSize_, 8);
        });
    } else {
        append("timestamps", mxDOUBLE_CLASS, miDOUBLE, 8 * s, 1,
               [&](std::uint8_t* out) { std::memcpy(out, batchTimes_.data(), 8 * s); });
    }
    // Position of the channel within a Directory record, starting behind the timestamp. Both
    // branches of the loop must advance it.
    std::uint64_t offset = 8;
    for (std::uint32_t i = 0; i < channelCount_; ++i) {
        const MatChannel& c = options_.channels[i];
        const std::uint64_t values = directory ? s * c.size : batchValues_[i].size();
        if (c.cls == mxCHAR_CLASS) {
            // A text of c.size bytes per sample: a char matrix of one row
            // per sample, stored column by column, of 16-bit characters
            // (UTF-16 units, never more than the text's UTF-8 bytes).
            const std::uint32_t width = c.size;
            std::u16string units;
            append(c.name, c.cls, miUTF16, 2 * values, width, [&](std::uint8_t* out) {
                for (std::uint64_t k = 0; k < s; ++k) {
                    const std::uint8_t* text =
                        directory ? data_ + k * rowSize_ + offset : batchValues_[i].data() + k * width;
                    // The text ends at its terminating zero; the rest of
                    // the row is zero, not what the image held behind it.
                    const std::size_t length = strnlen(reinterpret_cast<const char*>(text), width);
                    Utf8ToUtf16(reinterpret_cast<const char*>(text), length, units);
                    for (std::uint32_t j = 0; j < width; ++j) {
                        const std::uint16_t u = j < units.size() ? static_cast<std::uint16_t>(units[j]) : 0;
                        // Characters of one text lie s places apart because the matrix is stored
                        // by column. With 3 samples, character 2 of sample 1 goes to place 1 + 2 *
                        // 3 = 7, which is byte 14.
                        std::memcpy(out + 2 * (k + std::uint64_t{j} * s), &u, 2);
                    }
                }
            });
            offset += c.size;
            continue;
        }
        append(c.name, c.cls, MatDataTypeOfClass(c.cls), values, 1, [&](std::uint8_t* out) {
            if (directory) {
                for (std::uint64_t k = 0; k < s; ++k)
                    std::memcpy(out + k * c.size, data_ + k * rowSize_ + offset, c.size);
            } else if (values != 0) {
                std::memcpy(out, batchValues_[i].data(), values);
            }
        });
        offset += c.size;
    }
    (void)channelBytes;
    return Result();
}

// A pre-allocated image takes precedence over the one built by Finish. Outside Streaming the
// pointer refers to the writer's own storage and becomes stale when that image is rebuilt or
// cleared.
std::pair<const std::uint8_t*, std::uint32_t> MatStreamWriter::GetHeaderBytes() const noexcept {
    if (!preallocated_.empty() && options_.layout != MatLayout::Streaming)
        return {preallocated_.data(), static_cast<std::uint32_t>(preallocated_.size())};
    switch (options_.layout) {
        case MatLayout::Streaming: return {head_, headUsed_};
        case MatLayout::Directory:
        case MatLayout::Batch: return {fileImage_.data(), static_cast<std::uint32_t>(fileImage_.size())};
    }
    return {nullptr, 0};
}

std::pair<const std::uint8_t*, std::uint32_t> MatStreamWriter::GetBufferBytes() const noexcept {
    // Only Streaming has its values apart from the head; the other layouts return them inside the
    // image from GetHeaderBytes.
    if (options_.layout == MatLayout::Streaming)
        return {data_, position_};
    return {nullptr, 0};
}

std::uint32_t MatStreamWriter::DataSize() const {
    switch (options_.layout) {
        case MatLayout::Streaming: return headUsed_ + position_;
        case MatLayout::Directory: return position_;
        default: return 0;
    }
}

// Drops all samples, including those counted from earlier buffers, but keeps channels, buffers and
// row size. A Streaming head keeps its old counts until the next sample or Finish rewrites it.
Result MatStreamWriter::Reset(bool restart) {
    sampleCount_ = 0;
    position_ = 0;
    runningTotal_ = 0;
    batchValues_.assign(channelCount_, {});
    batchTimes_.clear();
    if (restart)
        firstTime_ = lastTime_ = 0;
    return Result();
}

// Continues the same recording in an emptied buffer: after 100 earlier and 50 current samples the
// running total is 150, and the next sample counts as 151. Call it only after the buffer's content
// has been taken, since new samples overwrite it from the start.
Result MatStreamWriter::Restart(std::uint32_t) {
    runningTotal_ += sampleCount_;
    sampleCount_ = 0;
    position_ = 0;
    fileImage_.clear();
    batchValues_.assign(channelCount_, {});
    batchTimes_.clear();
    return Result();
}

// Switches to another caller-owned buffer used entirely for data. No head is kept, so UpdateHead
// does nothing from then on, while row size, sample limit and scratch stay as Init set them.
Result MatStreamWriter::Attach(void* buffer, std::uint32_t size, bool restart) {
    head_ = nullptr;
    headCapacity_ = 0;
    headUsed_ = 0;
    data_ = static_cast<std::uint8_t*>(buffer);
    dataCapacity_ = size;
    position_ = 0;
    sampleCount_ = 0;
    if (restart) {
        runningTotal_ = 0;
        firstTime_ = lastTime_ = 0;
    }
    return Result();
}

// ---- pre-allocated Directory image -----------------------------------------------------------

namespace {

std::uint64_t RoundUp8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

void PutU32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

// Lays out a complete Directory file with room for maxSamples, so that later buffers only fill in
// values and counts. Channels of the same class share one matrix. All offsets are worked out and
// checked before the image is allocated. Init must have run, because the scratch areas are sized
// by its sample capacity.
Result MatStreamWriter::PrepareDirectoryImage(std::uint32_t maxSamples) {
    try {
        const std::uint32_t c = static_cast<std::uint32_t>(options_.channels.size());
        if (maxSamples == 0 || c == 0)
            return Invalid("Channel count and max sample count must be > 0.");
        imageRecords_.clear();
        preallocated_.clear();
        updates_.clear();
        std::vector<ImageRecord> groups;
        for (std::uint32_t i = 0; i < c; ++i) {
            const MatChannel& ch = options_.channels[i];
            // Groups arise in the order their classes first appear: channels double, int16, double
            // give the groups {0, 2} and {1}.
            auto it = std::find_if(groups.begin(), groups.end(), [&](const ImageRecord& g) { return g.cls == ch.cls; });
            if (it == groups.end()) {
                groups.emplace_back();
                // Adding a group may move the vector's storage, so the iterator is taken anew from
                // the end.
                it = std::prev(groups.end());
                it->cls = ch.cls;
            }
            it->channels.push_back(i);
        }
        // 2^29 samples of 8 bytes are 2^32 bytes, one more than the 32-bit byte count can hold.
        if (maxSamples >= (1u << 29))
            return Invalid("Timestamp data exceeds uint32 limit.");
        ImageRecord times;
        // Fixed offsets in the file: the matrix tag starts at 128, its byte count is at 132, the
        // row count at 160, and the values begin at 200.
        times.sizeField = 132;
        times.countField = 160;
        times.valueBytesField = 196;
        times.values = 200;
        times.bytesPerSample = 8;
        times.channelCount = 1;
        times.elementSize = 8;
        times.cls = mxINT64_CLASS;
        // The timestamps must stay record 0: the loops over the groups start at 1 and pair record
        // k with groupScratch_[k - 1].
        imageRecords_.push_back(times);
        std::uint64_t at = 200 + 8ull * maxSamples;
        for (ImageRecord& g : groups) {
            const std::int32_t element = MatClassElementSize(g.cls);
            const std::string name = std::string("data_") + MatClassName(g.cls);
            // Every row of a group matrix holds values of the class's size.
            for (std::uint32_t i : g.channels)
                if (element <= 0 || options_.channels[i].size != static_cast<std::uint32_t>(element))
                    return Invalid("Type group data exceeds uint32 limit.");
            g.elementSize = static_cast<std::uint32_t>(element);
            g.channelCount = static_cast<std::uint32_t>(g.channels.size());
            // The first factor is 64 bits wide, so the product does not wrap at 32 bits before it
            // is compared.
            const std::uint64_t values = std::uint64_t{g.elementSize} * maxSamples * g.channelCount;
            if (values > 0xFFFFFFFFu)
                return Invalid("Type group data exceeds uint32 limit.");
            const std::uint32_t h = MatMatrixHeaderSize(static_cast<std::uint32_t>(name.size()));
            g.sizeField = at + 4;
            // Group matrices hold channels as rows and samples as columns, so the growing
            // dimension is the second one, at +36. For the timestamps it is the first, at +32.
            g.countField = at + 36;
            g.valueBytesField = at + h + 4;
            g.values = at + h + 8;
            g.bytesPerSample = g.channelCount * g.elementSize;
            at += h + RoundUp8(values) + 8;
            imageRecords_.push_back(g);
        }
        // Starting at 1 gives the name matrix at least one column even if every name is empty.
        // Longer names are cut at 65535 characters.
        std::uint32_t longest = 1;
        for (const MatChannel& ch : options_.channels)
            longest = std::max<std::uint32_t>(
                longest, static_cast<std::uint32_t>(std::min<std::size_t>(ch.name.size(), 0xFFFF)));
        // 16-bit characters: a name's UTF-16 units never outnumber its bytes.
        const std::uint64_t nameBytes = std::uint64_t{c} * longest * 2;
        const std::uint64_t namesAt = at;
        at += MatMatrixHeaderSize(5) + RoundUp8(nameBytes) + 8;
        // Passing this check also means that the narrowing casts and 32-bit products used while
        // writing the image below cannot wrap.
        if (at > 0xFFFFFFFFu) {
            imageRecords_.clear();
            return Invalid("Pre-allocated file size exceeds UINT_MAX.");
        }
        // Room for samples not yet recorded is zero. The dimensions written below already state
        // maxSamples; the updates later replace them with the real count.
        preallocated_.assign(at, 0);
        std::uint8_t* image = preallocated_.data();
        WriteFileHeader(image, "Directory");
        const std::uint32_t timesTag = WriteMatMatrixHeader(image + 128, 64 + 8 * maxSamples, mxINT64_CLASS,
                                                            static_cast<std::int32_t>(maxSamples), 1, "timestamps", 10);
        PutU32(image + 128 + timesTag, miINT64);
        PutU32(image + 128 + timesTag + 4, 8 * maxSamples);
        for (std::size_t k = 1; k < imageRecords_.size(); ++k) {
            const ImageRecord& g = imageRecords_[k];
            const std::string name = std::string("data_") + MatClassName(g.cls);
            const std::uint32_t values = g.elementSize * maxSamples * g.channelCount;
            const std::uint32_t h = MatMatrixHeaderSize(static_cast<std::uint32_t>(name.size()));
            const std::uint64_t start = g.sizeField - 4;
            const std::uint32_t tag =
                WriteMatMatrixHeader(image + start, h + static_cast<std::uint32_t>(RoundUp8(values)), g.cls,
                                     static_cast<std::int32_t>(g.channelCount), static_cast<std::int32_t>(maxSamples),
                                     name.c_str(), static_cast<std::uint32_t>(name.size()));
            PutU32(image + start + tag, MatDataTypeOfClass(g.cls));
            PutU32(image + start + tag + 4, values);
        }
        const std::uint32_t namesTag = WriteMatMatrixHeader(
            image + namesAt, MatMatrixHeaderSize(5) + static_cast<std::uint32_t>(RoundUp8(nameBytes)), mxCHAR_CLASS,
            static_cast<std::int32_t>(c), static_cast<std::int32_t>(longest), "names", 5);
        PutU32(image + namesAt + namesTag, miUTF16);
        PutU32(image + namesAt + namesTag + 4, static_cast<std::uint32_t>(nameBytes));
        // Row j is the j-th channel in group order, stored column by column.
        std::uint8_t* chars = image + namesAt + namesTag + 8;
        // Names follow group order, not channel order, so that a reader can match them to the
        // matrix rows. Channels a (double), b (int16) and c (double) are listed as a, c, b.
        std::uint32_t row = 0;
        std::u16string units;
        for (std::size_t k = 1; k < imageRecords_.size(); ++k) {
            for (std::uint32_t i : imageRecords_[k].channels) {
                const std::string& name = options_.channels[i].name;
                Utf8ToUtf16(name.data(), name.size(), units);
                for (std::uint32_t col = 0; col < longest; ++col) {
                    // Short names are padded with spaces, the usual filling of a MATLAB char
                    // matrix.
                    const std::uint16_t u = col < units.size() ? static_cast<std::uint16_t>(units[col]) : u' ';
                    std::memcpy(chars + 2 * (std::uint64_t{col} * c + row), &u, 2);
                }
                ++row;
            }
        }
        // Holds one buffer's worth of samples, not the whole file. BuildImageUpdates refuses a
        // buffer with more samples than this.
        timeScratch_.assign(std::uint64_t{sampleCapacity_} * 8, 0);
        groupScratch_.clear();
        for (std::size_t k = 1; k < imageRecords_.size(); ++k)
            groupScratch_.emplace_back(std::uint64_t{sampleCapacity_} * imageRecords_[k].bytesPerSample, 0);
        preallocatedSamples_ = maxSamples;
        return Result();
    } catch (...) {
        // Without the records and the image, GetHeaderBytes falls back to fileImage_ and
        // BuildImageUpdates reports a missing image for a buffer that holds samples.
        imageRecords_.clear();
        preallocated_.clear();
        return ResultFromCurrentException();
    }
}

// Lists the writes, each as file offset, source and length, that add the current buffer to the
// pre-allocated file. The sources point into members of the writer, so the list must be used
// before the next call here or to PrepareDirectoryImage. Restart has to follow it, not precede it,
// as it clears the sample count. An empty buffer gives an empty list.
Result MatStreamWriter::BuildImageUpdates() {
    updates_.clear();
    const std::uint32_t s = sampleCount_;
    const std::uint32_t t = runningTotal_;
    if (s == 0)
        return Result();
    if (preallocated_.empty() || options_.layout != MatLayout::Directory)
        return Result::FromCodeText(ErrorCode::InvalidState, "No pre-allocated Directory image.", QV_HERE);
    // Added in 64 bits so that the sum cannot wrap and slip past the limit.
    if (std::uint64_t{t} + s > preallocatedSamples_)
        return Invalid("The pre-allocated image holds no room for these samples.");
    if (std::uint64_t{s} * 8 > timeScratch_.size())
        return Invalid("The buffer holds more samples than the image scratch.");
    for (std::uint32_t k = 0; k < s; ++k)
        std::memcpy(timeScratch_.data() + std::uint64_t{k} * 8, data_ + std::uint64_t{k} * rowSize_, 8);
    std::vector<std::uint32_t> offsets(options_.channels.size());
    // Offsets of the channels inside a record, kept by channel index because the groups visit them
    // out of order.
    std::uint32_t offset = 8;
    for (std::size_t i = 0; i < options_.channels.size(); ++i) {
        offsets[i] = offset;
        offset += options_.channels[i].size;
    }
    for (std::size_t g = 1; g < imageRecords_.size(); ++g) {
        const ImageRecord& r = imageRecords_[g];
        std::vector<std::uint8_t>& scratch = groupScratch_[g - 1];
        // Places the values of one sample side by side, as a matrix of channels by samples is
        // stored. In a group of three 2-byte channels, channel 1 of sample 2 goes to byte 2 * (1 +
        // 2 * 3) = 14.
        for (std::uint32_t k = 0; k < s; ++k)
            for (std::uint32_t l = 0; l < r.channelCount; ++l)
                std::memcpy(scratch.data() + std::uint64_t{r.elementSize} * (l + std::uint64_t{k} * r.channelCount),
                            data_ + std::uint64_t{k} * rowSize_ + offsets[r.channels[l]], r.elementSize);
    }
    // New values go behind those already in the file: with 100 earlier samples the timestamps
    // start at 200 + 800 = 1000. Values are listed before counts, so writing in list order puts
    // the data in place before the counts cover it.
    updates_.push_back({imageRecords_[0].values + 8ull * t, timeScratch_.data(), 8 * s});
    for (std::size_t g = 1; g < imageRecords_.size(); ++g) {
        const ImageRecord& r = imageRecords_[g];
        updates_.push_back(
            {r.values + std::uint64_t{r.bytesPerSample} * t, groupScratch_[g - 1].data(), r.bytesPerSample * s});
    }
    // Kept in a member because the updates hold its address after this method returns. One cell
    // serves all matrices, as they share the same sample count.
    sampleTotalCell_ = t + s;
    const auto* cell = reinterpret_cast<const std::uint8_t*>(&sampleTotalCell_);
    updates_.push_back({imageRecords_[0].countField, cell, 4});
    for (std::size_t g = 1; g < imageRecords_.size(); ++g)
        updates_.push_back({imageRecords_[g].countField, cell, 4});
    // The value byte counts follow the samples too, so that readers that
    // hold the values to the dimensions read the file at every point; the
    // matrix byte counts keep the reserved room.
    valueBytesCells_.resize(imageRecords_.size());
    for (std::size_t g = 0; g < imageRecords_.size(); ++g) {
        // Counts the earlier samples as well: 6 bytes per sample with 100 earlier and 50 new ones
        // give 900. The cells got their final number before this loop, so the addresses stored
        // here stay valid.
        valueBytesCells_[g] = imageRecords_[g].bytesPerSample * (t + s);
        updates_.push_back(
            {imageRecords_[g].valueBytesField, reinterpret_cast<const std::uint8_t*>(&valueBytesCells_[g]), 4});
    }
    return Result();
}

}  // namespace QvMeasSrv

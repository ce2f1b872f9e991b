/*
 * Decodes DIAdem data, binary or text, into one sample image at a time, either as doubles or as
 * the stored bytes. The streams go in before the header, because SetHeader chooses the way of
 * reading partly by the number of entries. It leaves its choice in shared state: with rowBytes_
 * set and states_ empty a sample is one block read, with states_ filled each channel is fetched at
 * its own place, and otherwise the values simply follow one another. Reset seeks to the base
 * offset, which the setters do not do. Next fills image_, and Read copies it out.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/formats/diadem.h"

namespace QvMeasSrv {
namespace {

using Traits = std::streambuf::traits_type;

double ImplicitValue(const DiademChannelInfo& c, std::uint32_t index) { return index * c.factor + c.offset; }

// The mask works on the stored number, before the scaling: 511 with mask 0xFF becomes 255, and
// factor 2 with offset 3 then gives 513. A mask of 0 means no masking.
double Scaled(const DiademChannelInfo& c, double v) {
    if (c.mask != 0) {
        const double truncated = std::trunc(v);
        const std::uint32_t low = std::isfinite(truncated)
                                      ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(
                                            static_cast<std::int64_t>(std::fmod(truncated, 18446744073709551616.0))))
                                      : 0;
        v = static_cast<double>(low & c.mask);
    }
    if (c.factor != 1 || c.offset != 0 || std::isnan(c.factor) || std::isnan(c.offset))
        v = v * c.factor + c.offset;
    return v;
}

bool SeekTo(std::streambuf* s, std::uint64_t at) {
    return s->pubseekpos(std::streampos(static_cast<std::streamoff>(at)), std::ios_base::in) ==
           std::streampos(static_cast<std::streamoff>(at));
}

}  // namespace

// Keeps the bare pointer, so the stream has to outlive the reads. The single entry made here
// leaves SetHeader free to choose block reading, which it rules out for more than one entry.
Result DiademStreamImageReader::SetBuffer(std::streambuf* stream, std::uint64_t offset) {
    if (stream == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer is null.", QV_HERE);
    main_ = stream;
    mainOffset_ = offset;
    entries_ = {{stream, offset}};
    sampleIndex_ = 0;
    currentTime_ = 0;
    return Result();
}

// The order of the entries matters: SetHeader matches the first distinct file name among the
// explicit channels to entry 0, the next one to entry 1, and so on. Entry 0 is also the main
// stream, the one Reset seeks.
Result DiademStreamImageReader::SetBuffers(const DiademBufferEntry* entries, std::uint32_t count) {
    if (entries == nullptr || count == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "No buffer entries provided.", QV_HERE);
    entries_.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        if (entries[i].stream == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer entry is null.", QV_HERE);
        entries_.push_back(entries[i]);
    }
    main_ = entries_[0].stream;
    mainOffset_ = entries_[0].offset;
    sampleIndex_ = 0;
    currentTime_ = 0;
    return Result();
}

Result DiademStreamImageReader::SetHeader(const DiademFile& header, bool native) {
    if (header.channels.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "No channels in header.", QV_HERE);
    header_ = header;
    const DiademChannelInfo& first = DiademLeadChannel(header_.channels);
    channelWise_ = first.channelWise == 1;
    swap_ = header_.global.byteOrder == 1;
    ascii_ = first.dataType == kDiademAscii;
    native_ = native;
    // The size has to agree with what Store writes, or its memcpy would run past image_. Channels
    // of 2 and 4 bytes plus a time channel take 6 bytes in native form, where time has no place,
    // and 24 bytes as doubles.
    std::uint64_t size = 0;
    sampleCount_ = 0;
    bool anyExplicit = false;
    for (const DiademChannelInfo& c : header_.channels)
        anyExplicit = anyExplicit || c.implicit != 1;
    for (const DiademChannelInfo& c : header_.channels) {
        if (native_ && !ascii_)
            size += c.isTime != 0 ? 0 : DiademDataTypeSize(c.dataType);
        else
            size += 8;
        // Stored values end where the data ends; an implicit channel alone
        // could claim billions of samples that no file holds.
        if (c.implicit != 1 || !anyExplicit)
            sampleCount_ = std::max(sampleCount_, c.valueCount);
    }
    if (size > 0x1000000)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "DIAdem channels make a sample too large.", QV_HERE);
    image_.assign(static_cast<std::size_t>(size), 0);
    // ReadBinary and Skip take an empty states_ as the sign that no channel has a place of its
    // own, so the states of an earlier header must go.
    states_.clear();
    // Rows of one data file are read one after the other when they hold
    // the header's channels as it lists them; a header that names some of
    // a file's values (by their start positions and the row's width) has
    // each read at its own place.
    bool asListed = true;
    std::uint64_t explicitCount = 0;
    for (const DiademChannelInfo& c : header_.channels)
        explicitCount += c.implicit != 1 ? 1 : 0;
    std::uint64_t k = 0;
    for (const DiademChannelInfo& c : header_.channels) {
        if (c.implicit == 1 || ascii_)
            continue;
        // Start positions count values, not bytes, so with mixed element sizes one channel's size
        // cannot turn them into a byte place. Such rows are taken in listed order, whatever
        // positions the header gives.
        if (DiademDataTypeSize(c.dataType) != DiademDataTypeSize(first.dataType)) {
            asListed = true;
            break;
        }
        ++k;
        // 0 stands for not given and fits. Three explicit channels with positions 1, 2, 3 and
        // stride 3 are as listed. A header naming just the first and third of those values has
        // position 3 where k is 2, and stride 3 where explicitCount is 2.
        asListed =
            asListed && (c.startPosition == 0 || c.startPosition == k) && (c.stride == 0 || c.stride == explicitCount);
    }
    rowBytes_ = 0;
    if (!ascii_ && !channelWise_ && entries_.size() <= 1 && asListed) {
        std::uint64_t row = 0;
        bool whole = true;
        for (const DiademChannelInfo& c : header_.channels) {
            const std::uint32_t element = DiademDataTypeSize(c.dataType);
            if (c.implicit == 1)
                continue;
            whole = whole && element != 0 && element <= 8;
            row += element;
        }
        rowBytes_ = whole && row <= 0x1000000 ? static_cast<std::uint32_t>(row) : 0;
        row_.assign(rowBytes_, 0);
    }
    if (channelWise_ || entries_.size() > 1 || !asListed) {
        std::vector<std::string> names;
        for (const DiademChannelInfo& c : header_.channels)
            if (c.implicit != 1 && std::find(names.begin(), names.end(), c.fileName) == names.end())
                names.push_back(c.fileName);
        for (const DiademChannelInfo& c : header_.channels) {
            ChannelState s;
            const std::uint32_t element = DiademDataTypeSize(c.dataType);
            // Positions start at 1: position 3 with 4-byte values lies 8 bytes in. A position of 0
            // also means the beginning.
            s.base = c.startPosition == 0 || element == 0 ? 0 : std::uint64_t{c.startPosition - 1} * element;
            s.valueCount = c.valueCount;
            // In bytes, from one value of the channel to its next: stride 3 with 4-byte values
            // gives 12. ReadBinary uses it for row data and steps by one element in channel-wise
            // data.
            s.stride = element * (c.stride == 0 ? 1 : c.stride);
            if (c.implicit != 1) {
                const std::size_t at =
                    static_cast<std::size_t>(std::find(names.begin(), names.end(), c.fileName) - names.begin());
                // A name beyond the given entries falls back to entry 0, so a single stream can
                // serve several names.
                s.entry = at < entries_.size() ? static_cast<std::uint32_t>(at) : 0;
            }
            states_.push_back(s);
        }
    }
    return Result();
}

// Implicit values follow sampleIndex_ and stored values follow the read counts of the states, so
// both have to go back to 0 together. Emptying the windows makes the next value come from the
// stream again.
Result DiademStreamImageReader::Reset() {
    sampleIndex_ = 0;
    currentTime_ = 0;
    if (main_ != nullptr && !SeekTo(main_, mainOffset_))
        return Result::FromCodeText(ErrorCode::OutOfRange, "Failed to seek to base offset.", QV_HERE);
    for (ChannelState& s : states_) {
        s.read = 0;
        s.window.clear();
    }
    return Result();
}

// Puts one value at the running position and moves that on by the space SetHeader counted for the
// channel. A time channel has no space in a native image, so there the position stays.
void DiademStreamImageReader::Store(std::size_t& at, const DiademChannelInfo& c, const std::uint8_t* bytes,
                                    double value, bool hasBytes) {
    if (!native_ || ascii_) {
        std::memcpy(image_.data() + at, &value, 8);
        at += 8;
        return;
    }
    if (c.isTime != 0)
        return;
    const std::uint32_t element = DiademDataTypeSize(c.dataType);
    if (hasBytes) {
        std::memcpy(image_.data() + at, bytes, element);
    } else {
        std::uint8_t real[8];
        std::memcpy(real, &value, 8);
        std::memcpy(image_.data() + at, real, std::min<std::uint32_t>(element, 8));
    }
    at += element;
}

// Serves a value from the channel's read-ahead window and refills the window when the value is not
// wholly inside. A window is kept by stream position and a refill seeks first, so channels sharing
// a stream do not disturb one another. False means a failed seek or fewer than element bytes left.
bool DiademStreamImageReader::ChannelValueAt(ChannelState& s, std::streambuf* stream, std::uint64_t at,
                                             std::uint64_t step, std::uint32_t element, std::uint8_t* out) {
    if (at < s.windowAt || at - s.windowAt + element > s.window.size()) {
        // Read ahead what the channel's next values take (at most 16 KiB),
        // instead of a seek and a read per value.
        constexpr std::uint64_t kWindow = 16 * 1024;
        const std::uint64_t left = s.valueCount > s.read ? s.valueCount - s.read : 1;
        // With 3 values left, 12 bytes apart and 4 bytes long, (3 - 1) * 12 + 4 = 28 bytes are
        // read, ending with the last value.
        const std::uint64_t want = std::max<std::uint64_t>(element, std::min(kWindow, (left - 1) * step + element));
        s.window.resize(static_cast<std::size_t>(want));
        s.windowAt = at;
        if (!SeekTo(stream, at)) {
            s.window.clear();
            return false;
        }
        const std::streamsize got =
            stream->sgetn(reinterpret_cast<char*>(s.window.data()), static_cast<std::streamsize>(want));
        // A short read still serves the values it holds: 10 bytes of packed 4-byte values give
        // two, and the third fails at the next refill.
        s.window.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        if (s.window.size() < element)
            return false;
    }
    std::memcpy(out, s.window.data() + (at - s.windowAt), element);
    return true;
}

// Fills image_ in header order. False means that the data ran out, which Next turns into an error;
// a type whose size does not fit the 8-byte buffer is reported as an error directly.
ResultOr<bool> DiademStreamImageReader::ReadBinary(bool channelWise) {
    std::size_t at = 0;
    std::uint8_t bytes[8];
    // A row as the header lists it: one read, then the values in order.
    const bool wholeRow = rowBytes_ != 0 && states_.empty();
    std::size_t inRow = 0;
    if (wholeRow && main_->sgetn(reinterpret_cast<char*>(row_.data()), rowBytes_) != rowBytes_)
        return false;
    for (std::size_t i = 0; i < header_.channels.size(); ++i) {
        const DiademChannelInfo& c = header_.channels[i];
        if (c.implicit == 1) {
            Store(at, c, nullptr, ImplicitValue(c, sampleIndex_), false);
            continue;
        }
        const std::uint32_t element = DiademDataTypeSize(c.dataType);
        if (element == 0 || element > 8)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid data type size.", QV_HERE);
        if (!states_.empty()) {
            ChannelState& s = states_[i];
            // In row data a channel without further values ends the data. Channel-wise channels
            // can differ in length while sampleCount_ follows the longest explicit one, so the
            // shorter ones go on with a fill value.
            if (s.read >= s.valueCount) {
                if (!channelWise)
                    return false;
                // A channel that ran out of values reports its fill value.
                const double fill = c.fillValue != 0 ? c.fillValue : header_.global.noValue;
                // A channel fill value of 0 counts as not set and gives way to the file's noValue.
                // Neither one is scaled.
                if (native_) {
                    Store(at, c, nullptr, fill, false);
                } else {
                    std::memcpy(image_.data() + at, &fill, 8);
                    at += 8;
                }
                continue;
            }
            const DiademBufferEntry& e = s.entry < entries_.size() ? entries_[s.entry] : entries_[0];
            // Channel-wise values lie packed. In rows, base 8, stride 12 and read 5 lead to 8 + 5
            // * 12 = 68, plus the entry's offset.
            const std::uint64_t step = channelWise ? element : s.stride;
            if (!ChannelValueAt(s, e.stream, s.base + e.offset + std::uint64_t{s.read} * step, step, element, bytes))
                return false;
            ++s.read;
        } else if (wholeRow) {
            std::memcpy(bytes, row_.data() + inRow, element);
            inRow += element;
        } else if (main_->sgetn(reinterpret_cast<char*>(bytes), element) != element) {
            return false;
        }
        if (swap_ && element > 1)
            std::reverse(bytes, bytes + element);
        if (native_) {
            Store(at, c, bytes, 0, true);
        } else {
            const double v = Scaled(c, DiademValueToDouble(bytes, c.dataType));
            std::memcpy(image_.data() + at, &v, 8);
            at += 8;
        }
    }
    return true;
}

bool DiademStreamImageReader::ReadLine(std::string& line) {
    line.clear();
    for (;;) {
        const Traits::int_type c = main_->sbumpc();
        // A line the data ends in without its line end is one a writer was
        // still writing (every row ends with one).
        if (Traits::eq_int_type(c, Traits::eof()))
            return false;
        const char ch = Traits::to_char_type(c);
        if (ch == '\n')
            return true;
        // Carriage returns are dropped wherever they stand, so lines ending in CR LF and in LF
        // alone read alike.
        if (ch != '\r')
            line.push_back(ch);
        if (line.size() > 0x100000)
            return false;
    }
}

// With the separator CRLF each explicit value has its own line; otherwise one line holds a whole
// sample. The lead channel's separator serves for the row, while the decimal and exponent
// characters are taken channel by channel.
ResultOr<bool> DiademStreamImageReader::ReadAscii() {
    const std::string& separator = DiademLeadChannel(header_.channels).separator;
    std::size_t at = 0;
    auto decimalOf = [](const DiademChannelInfo& c) { return c.decimalText.empty() ? '.' : c.decimalText[0]; };
    // A value with another exponent letter (key 232) reads with 'e' for it.
    std::string value;
    auto parse = [&](const DiademChannelInfo& c, const char* text, std::size_t length) {
        const char exponent = c.exponentText.empty() ? 'E' : c.exponentText[0];
        // An exponent letter equal to the decimal character is left alone, because replacing it
        // would destroy the decimal point. Otherwise, with letter D, a copy of 1.5D3 is parsed as
        // 1.5e3.
        if (exponent == 'E' || exponent == 'e' || exponent == decimalOf(c))
            return DiademParseAsciiDouble(text, length, decimalOf(c));
        value.assign(text, length);
        for (char& ch : value)
            if (ch == exponent)
                ch = 'e';
        return DiademParseAsciiDouble(value.data(), value.size(), decimalOf(c));
    };
    auto put = [&](double v) {
        std::memcpy(image_.data() + at, &v, 8);
        at += 8;
    };
    if (separator == "CRLF") {
        for (const DiademChannelInfo& c : header_.channels) {
            if (c.implicit == 1) {
                put(ImplicitValue(c, sampleIndex_));
                continue;
            }
            if (!ReadLine(line_))
                return false;
            put(Scaled(c, parse(c, line_.data(), line_.size())));
        }
        return true;
    }
    if (!ReadLine(line_))
        return false;
    std::size_t pos = 0;
    bool usedUp = false;
    // A header line keeps no trailing blank: a tab or blank separator reads
    // back as none, and the values stand apart by runs of blanks and tabs.
    const bool blanks = separator.empty();
    for (const DiademChannelInfo& c : header_.channels) {
        if (c.implicit == 1) {
            put(ImplicitValue(c, sampleIndex_));
            continue;
        }
        if (usedUp) {
            put(Scaled(c, 0.0));
            continue;
        }
        if (blanks)
            pos = std::min(line_.find_first_not_of(" \t", pos), line_.size());
        // With separator ; the text 1;;3 has an empty second value, while in blank mode a run of
        // blanks parts just two values.
        const std::size_t next = blanks ? line_.find_first_of(" \t", pos) : line_.find(separator, pos);
        const std::size_t end = next == std::string::npos ? line_.size() : next;
        put(Scaled(c, parse(c, line_.data() + pos, end - pos)));
        if (next == std::string::npos)
            usedUp = true;
        else
            pos = next + (blanks ? 1 : separator.size());
    }
    return true;
}

// Passes over up to n samples without decoding them and returns how many were passed. It works for
// block rows alone, where a sample has a fixed size. image_ and currentTime_ still belong to the
// last Next.
std::uint32_t DiademStreamImageReader::Skip(std::uint32_t n) {
    if (main_ == nullptr || rowBytes_ == 0 || !states_.empty() || sampleIndex_ >= sampleCount_)
        return 0;
    n = std::min(n, sampleCount_ - sampleIndex_);
    // The rows before the current one were read whole: the next lies at
    // its place in the file. A seek that fails leaves the reader where it was.
    const std::uint64_t here = mainOffset_ + std::uint64_t{sampleIndex_} * rowBytes_;
    if (n == 0)
        return 0;
    // With 20-byte rows, base offset 100, sampleIndex_ 5 and n 3, this moves the stream from 200
    // to 260.
    if (!SeekTo(main_, here + std::uint64_t{n} * rowBytes_)) {
        (void)SeekTo(main_, here);
        return 0;
    }
    sampleIndex_ += n;
    return n;
}

ResultOr<bool> DiademStreamImageReader::Next() {
    if (main_ == nullptr)
        return Result::FromCodeText(ErrorCode::NotInitialized, "Reader not initialized.", QV_HERE);
    if (sampleIndex_ >= sampleCount_ || header_.channels.empty())
        return false;
    ResultOr<bool> read = ascii_ ? ReadAscii() : ReadBinary(channelWise_);
    if (!read.IsOk())
        return read;
    // The header counts the values: data that ends before them is cut short.
    if (!*read)
        return Result::FromCodeString(ErrorCode::InvalidData,
                                      "DIAdem data ends after " + std::to_string(sampleIndex_) + " of the " +
                                          std::to_string(sampleCount_) + " values its header gives.",
                                      QV_HERE);
    // Uses the index before the increment: start 500 and step 1000 give 3500 for index 3. A failed
    // read has returned by now, so index and time stay.
    currentTime_ = static_cast<std::int64_t>(sampleIndex_) * timeStep_ + startTime_;
    ++sampleIndex_;
    return true;
}

// Hands out the sample of the last Next without moving on, so it can be called repeatedly. Before
// the first Next the image is the zeros SetHeader put there. The timestamp pointer may be null,
// and the last argument is ignored.
Result DiademStreamImageReader::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                                     std::uint32_t) {
    if (destinationSize < image_.size())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer too small for sample.", QV_HERE);
    std::memcpy(destination, image_.data(), image_.size());
    if (timestamp != nullptr)
        *timestamp = currentTime_;
    return Result();
}

Result DiademStreamImageReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                             std::uint32_t bufferIndex) {
    DataImageReaderSample view(*this);
    return SampleReadCopyInfo(view, areas, areaCount, timestamp, bufferIndex);
}

}  // namespace QvMeasSrv

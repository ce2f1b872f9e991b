// Transcoding stream buffer, delimiter reads and the position guard.
#include "measlib/foundation/transcoding_buf.h"

#include "measlib/foundation/utf.h"

namespace QvMeasSrv {
namespace {

using Traits = std::streambuf::traits_type;

// Stands for a lone last byte of UTF-16 input, an unpaired surrogate or a code point that
// Utf8Append refuses.
constexpr std::uint32_t kReplacement = 0xFFFD;

// Windows-1252 code points of the bytes 0x80 to 0x9F (unassigned: U+FFFD).
constexpr std::uint16_t kWindows1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                                0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

}  // namespace

// The get area starts empty, so the first read has to go through the virtual calls below. source
// may be null: reads then give end of file and seeks give -1.
TranscodingBuf::TranscodingBuf(std::streambuf* source, std::int32_t encoding) noexcept
    : source_(source), encoding_(encoding), pendingByte_(Traits::eof()) {
    setg(area_, area_, area_);
}

// The byte held back by the byte-order mark check comes before the source's next one. End of file
// in pendingByte_ means that none is held.
TranscodingBuf::int_type TranscodingBuf::ReadByte() {
    if (!Traits::eq_int_type(pendingByte_, Traits::eof())) {
        const int_type byte = pendingByte_;
        pendingByte_ = Traits::eof();
        return byte;
    }
    return source_->sbumpc();
}

// Reads one little-endian unit: the bytes 0x41 0x00 give 0x0041. False means that the source ended
// before the first byte; a single byte left at the end still counts as a unit and reads as U+FFFD.
bool TranscodingBuf::ReadUnit16(std::uint32_t& unit) {
    const int_type low = ReadByte();
    if (Traits::eq_int_type(low, Traits::eof()))
        return false;
    const int_type high = ReadByte();
    if (Traits::eq_int_type(high, Traits::eof())) {
        unit = kReplacement;
        return true;
    }
    // char may be signed, so each byte is masked to 0 to 255 before it is widened; otherwise the
    // sign bits of a byte such as 0xE9 would spill into the upper half.
    unit = static_cast<std::uint32_t>(Traits::to_char_type(low) & 0xFF) |
           (static_cast<std::uint32_t>(Traits::to_char_type(high) & 0xFF) << 8);
    return true;
}

// Replaces the get area with the UTF-8 bytes of one character and returns the first without
// consuming it, as underflow has to. Utf8Append writes at most four bytes, and area_ must hold
// that many. U+20AC, for example, becomes E2 82 AC.
TranscodingBuf::int_type TranscodingBuf::PutCodePoint(std::uint32_t codePoint) {
    std::string bytes;
    if (Utf8Append(codePoint, bytes) == 0)
        Utf8Append(kReplacement, bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        area_[i] = bytes[i];
    setg(area_, area_, area_ + bytes.size());
    return Traits::to_int_type(area_[0]);
}

// Decodes one character into the get area. The old content is dropped first, so callers must have
// read it all; at end of file the area stays empty.
TranscodingBuf::int_type TranscodingBuf::DecodeNext() {
    setg(area_, area_, area_);
    if (source_ == nullptr)
        return Traits::eof();
    switch (encoding_) {
        case kAnsi:
        case kWindows1252: {
            const int_type byte = ReadByte();
            if (Traits::eq_int_type(byte, Traits::eof()))
                return Traits::eof();
            const auto value = static_cast<unsigned char>(Traits::to_char_type(byte));
            // Only 0x80 to 0x9F need the table: 0x80 becomes U+20AC, while 0xE9 is already its own
            // code point, U+00E9.
            return PutCodePoint(value >= 0x80 && value <= 0x9F ? kWindows1252High[value - 0x80] : value);
        }
        case kUtf16LittleEndian: {
            if (bomPending_) {
                bomPending_ = false;
                const int_type first = source_->sgetc();
                if (!Traits::eq_int_type(first, Traits::eof()) &&
                    static_cast<unsigned char>(Traits::to_char_type(first)) == 0xFF) {
                    // sgetc sees one byte ahead, so 0xFF has to be consumed before the second byte
                    // can be tested. If that one is not 0xFE, the 0xFF belongs to the first unit
                    // (FF 00 is U+00FF) and has to be given back.
                    source_->sbumpc();
                    const int_type second = source_->sgetc();
                    if (!Traits::eq_int_type(second, Traits::eof()) &&
                        static_cast<unsigned char>(Traits::to_char_type(second)) == 0xFE) {
                        source_->sbumpc();  // the byte-order mark is skipped
                    } else if (Traits::eq_int_type(source_->sungetc(), Traits::eof())) {
                        pendingByte_ = first;  // the source cannot take it back: keep it here
                    }
                }
            }
            std::uint32_t unit = 0;
            if (!ReadUnit16(unit))
                return Traits::eof();
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                std::uint32_t low = 0;
                if (!ReadUnit16(low))
                    return PutCodePoint(kReplacement);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // U+1F600.
                    return PutCodePoint(0x10000 + ((unit & 0x3FF) << 10) + (low & 0x3FF));
                }
                return PutCodePoint(kReplacement);
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return PutCodePoint(kReplacement);
            return PutCodePoint(unit);
        }
        default: return Traits::eof();
    }
}

TranscodingBuf::int_type TranscodingBuf::underflow() {
    if (IsPassThrough())
        return source_ != nullptr ? source_->sgetc() : Traits::eof();
    if (gptr() < egptr())
        return Traits::to_int_type(*gptr());
    return DecodeNext();
}

// The inherited uflow would take the character from the get area, which pass-through leaves
// unused, so the source is advanced directly in that case.
TranscodingBuf::int_type TranscodingBuf::uflow() {
    if (IsPassThrough())
        return source_ != nullptr ? source_->sbumpc() : Traits::eof();
    const int_type c = underflow();
    if (Traits::eq_int_type(c, Traits::eof()))
        return c;
    gbump(1);
    return c;
}

std::streamsize TranscodingBuf::xsgetn(char_type* destination, std::streamsize count) {
    if (IsPassThrough())
        return source_ != nullptr ? source_->sgetn(destination, count) : 0;
    std::streamsize copied = 0;
    while (copied < count) {
        // DecodeNext supplies one character at a time. One that does not fit in what is left of
        // count is split, and its remaining bytes wait in the get area for the next read.
        if (gptr() == egptr() && Traits::eq_int_type(DecodeNext(), Traits::eof()))
            break;
        const std::streamsize available = egptr() - gptr();
        const std::streamsize take = available < count - copied ? available : count - copied;
        Traits::copy(destination + copied, gptr(), static_cast<std::size_t>(take));
        gbump(static_cast<int>(take));
        copied += take;
    }
    return copied;
}

// Positions count bytes of the source, not the UTF-8 bytes handed out. The decoded bytes and the
// held byte belong to the old position, so they are dropped, and the byte-order mark is looked for
// again.
TranscodingBuf::pos_type TranscodingBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                 std::ios_base::openmode which) {
    setg(area_, area_, area_);
    bomPending_ = true;
    pendingByte_ = Traits::eof();
    if (source_ == nullptr)
        return pos_type(off_type(-1));
    return source_->pubseekoff(offset, direction, which);
}

TranscodingBuf::pos_type TranscodingBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    setg(area_, area_, area_);
    bomPending_ = true;
    pendingByte_ = Traits::eof();
    if (source_ == nullptr)
        return pos_type(off_type(-1));
    return source_->pubseekpos(position, which);
}

// Returns the last character of the delimiter when it is found, with the delimiter cut from text,
// or end of file, with text holding all that was read. An empty delimiter reads to the end.
std::streambuf::int_type ReadUntil(std::streambuf* buffer, const std::string& delimiter, std::string& text) {
    text.clear();
    if (buffer == nullptr)
        return Traits::eof();
    // Every character is kept until the text ends with the whole delimiter,
    // so a partial match is never lost.
    while (true) {
        const Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof()))
            return c;
        text += Traits::to_char_type(c);
        if (!delimiter.empty() && text.size() >= delimiter.size() &&
            text.compare(text.size() - delimiter.size(), delimiter.size(), delimiter) == 0) {
            text.resize(text.size() - delimiter.size());
            return c;
        }
    }
}

// Notes the position now; the destructor seeks back to it unless committed_ is set. A failed query
// leaves a negative position_, and then nothing is restored.
StreamPositionGuard::StreamPositionGuard(std::streambuf* buffer, std::ios_base::openmode mode)
    : buffer_(buffer), mode_(mode) {
    if (buffer_ != nullptr) {
        position_ = static_cast<std::int64_t>(buffer_->pubseekoff(0, std::ios_base::cur, mode_));
    }
}

StreamPositionGuard::~StreamPositionGuard() {
    if (!committed_ && buffer_ != nullptr && position_ >= 0) {
        buffer_->pubseekpos(std::streampos(static_cast<std::streamoff>(position_)), mode_);
    }
}

}  // namespace QvMeasSrv

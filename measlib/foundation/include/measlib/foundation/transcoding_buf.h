// A read-only stream buffer that delivers the text of another stream buffer as
// UTF-8, decoding UTF-16 little-endian or Windows-1252 code point by code
// point (or handing UTF-8 bytes through); reading up to a delimiter; and a
// guard that moves a stream buffer back unless the reader commits.
#pragma once

#include <cstdint>
#include <ios>
#include <streambuf>
#include <string>

namespace QvMeasSrv {

class TranscodingBuf : public std::streambuf {
  public:
    // Encodings: 1 and 4 hand bytes through; 2 UTF-16 little-endian; 5 and 6
    // Windows-1252; every other value delivers no data.
    enum Encoding : std::int32_t {
        kPassThrough = 1,
        kUtf16LittleEndian = 2,
        kPassThroughUtf8 = 4,
        kAnsi = 5,
        kWindows1252 = 6,
    };

    // The source is borrowed: its creator keeps it alive and frees it.
    TranscodingBuf(std::streambuf* source, std::int32_t encoding) noexcept;
    TranscodingBuf(const TranscodingBuf&) = delete;
    TranscodingBuf& operator=(const TranscodingBuf&) = delete;

    bool IsPassThrough() const noexcept { return encoding_ == kPassThrough || encoding_ == kPassThroughUtf8; }

  protected:
    // Positions are those of the source's bytes; a seek makes a byte-order
    // mark expected again.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    std::streamsize xsgetn(char_type* destination, std::streamsize count) override;
    int_type underflow() override;
    int_type uflow() override;

  private:
    // Decodes the next code point into the code-point area; end of file when
    // the data ends.
    int_type DecodeNext();
    // One little-endian unit; false at end of file before the first byte.
    // `unit` is U+FFFD when the second byte is missing.
    bool ReadUnit16(std::uint32_t& unit);
    int_type ReadByte();
    int_type PutCodePoint(std::uint32_t codePoint);

    std::streambuf* source_;
    std::int32_t encoding_;
    char area_[4] = {};
    bool bomPending_ = true;
    int_type pendingByte_;  // a byte taken back when the source cannot
};

// Reads characters into `text` (cleared first) until the delimiter has been
// read; the delimiter is consumed and not stored, and its last character is
// returned. End of file before it returns end of file, `text` keeping what
// was read. An empty delimiter reads everything up to end of file.
std::streambuf::int_type ReadUntil(std::streambuf* buffer, const std::string& delimiter, std::string& text);

// Remembers the position of a stream buffer and moves it back there when
// destroyed, unless Commit was called.
class StreamPositionGuard {
  public:
    explicit StreamPositionGuard(std::streambuf* buffer, std::ios_base::openmode mode = std::ios_base::in);
    ~StreamPositionGuard();
    StreamPositionGuard(const StreamPositionGuard&) = delete;
    StreamPositionGuard& operator=(const StreamPositionGuard&) = delete;

    // Keeps the position where the reader left it.
    void Commit() noexcept { committed_ = true; }

  private:
    bool committed_ = false;
    std::int64_t position_ = -1;
    std::streambuf* buffer_;
    std::ios_base::openmode mode_;
};

}  // namespace QvMeasSrv

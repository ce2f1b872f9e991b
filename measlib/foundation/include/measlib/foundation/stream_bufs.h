// Stream buffers over memory: a caller's fixed block (MemStreamBuf), an owned
// growable byte vector (VecStreamBuf) and a borrowed caller vector
// (VecStreamSwapBuf). None of them throws; failures are recorded in the buffer
// as a generic error kind and a text, and the holder turns the record into a
// Result with TakeResult when it finishes.
#pragma once

#include <cstdint>
#include <ios>
#include <streambuf>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"

namespace QvCppUtils {

class MemStreamBuf : public std::streambuf {
  public:
    MemStreamBuf(char* block, std::streamsize size,
                 std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
    ~MemStreamBuf() override = default;
    MemStreamBuf(const MemStreamBuf&) = delete;
    MemStreamBuf& operator=(const MemStreamBuf&) = delete;

    std::int32_t ErrorKind() const noexcept { return errorKind_; }
    const std::string& ErrorText() const noexcept { return errorText_; }
    // Reads and clears the record; returns `own` when nothing was recorded,
    // otherwise the mapped failure with the recorded text as its message.
    QvMeasSrv::Result TakeResult(QvMeasSrv::Result own = QvMeasSrv::Result());

  protected:
    std::streambuf* setbuf(char* data, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    std::streamsize xsgetn(char* dst, std::streamsize n) override;
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    std::streamsize xsputn(const char* src, std::streamsize n) override;
    int_type overflow(int_type c) override;

  private:
    void Fail(std::int32_t kind, const char* text) noexcept;
    void Reset(char* data, std::streamsize n);
    void SetPutPosition(char* base, char* end, std::streamsize pos);
    int_type PutBack(int_type c, bool writable);

    std::int32_t errorKind_ = 0;
    char* block_ = nullptr;
    std::streamsize blockSize_ = 0;
    std::string errorText_;
    std::ios_base::openmode mode_;
};

class VecStreamBuf : public std::streambuf {
  public:
    VecStreamBuf() : VecStreamBuf(std::ios_base::in | std::ios_base::out) {}
    explicit VecStreamBuf(std::ios_base::openmode mode) : mode_(mode) {}
    ~VecStreamBuf() override = default;
    VecStreamBuf(const VecStreamBuf&) = delete;
    VecStreamBuf& operator=(const VecStreamBuf&) = delete;

    // Exchanges the content with a caller's vector: hands the finished bytes
    // out, or takes a prepared vector in to be read or extended.
    void SwapVector(std::vector<std::uint8_t>& other) noexcept;
    // Writes n bytes at the write position, growing the content as needed.
    std::streamsize Write(const char* src, std::streamsize n);

    std::int32_t ErrorKind() const noexcept { return errorKind_; }
    const std::string& ErrorText() const noexcept { return errorText_; }
    QvMeasSrv::Result TakeResult(QvMeasSrv::Result own = QvMeasSrv::Result());

  protected:
    std::streambuf* setbuf(char* data, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    std::streamsize xsgetn(char* dst, std::streamsize n) override;
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    std::streamsize xsputn(const char* src, std::streamsize n) override;
    int_type overflow(int_type c) override;

  private:
    void Fail(std::int32_t kind, const char* text) noexcept;
    void SetPutPosition(char* base, char* end, std::streamsize pos);
    int_type PutBack(int_type c, bool writable);
    // Raises the high-water mark to the write position and, in in|out mode,
    // extends the get area to it.
    void CatchUp() noexcept;
    char* Start() noexcept { return reinterpret_cast<char*>(content_.data()); }

    std::int32_t errorKind_ = 0;
    std::string errorText_;
    // End of the content written so far, as an offset into content_. In out mode
    // the vector may hold spare zero bytes beyond it.
    std::size_t highWater_ = 0;
    std::vector<std::uint8_t> content_;
    std::ios_base::openmode mode_;
};

}  // namespace QvCppUtils

namespace QvMeasSrv {

// A VecStreamBuf that works on a caller's vector for its lifetime and hands it
// back, filled and cut to the written content, when destroyed.
class VecStreamSwapBuf : public QvCppUtils::VecStreamBuf {
  public:
    explicit VecStreamSwapBuf(std::vector<std::uint8_t>& target);
    ~VecStreamSwapBuf() override;

  private:
    std::vector<std::uint8_t>& target_;
};

}  // namespace QvMeasSrv

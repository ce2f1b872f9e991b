#include "measlib/foundation/stream_bufs.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "stream_buf_internal.h"

namespace QvCppUtils {

using std::ios_base;
using Traits = std::char_traits<char>;

namespace {

constexpr std::int32_t kOverflow = 3;
constexpr std::int32_t kOutOfRange = 5;
constexpr std::int32_t kInvalidArgument = 6;
constexpr std::int32_t kInvalidAccess = 7;

}  // namespace

// Both buffers share the same put-position and put-back rules.
#define QV_STREAMBUF_HELPERS(Class)                                          \
    void Class::SetPutPosition(char* base, char* end, std::streamsize pos) { \
        setp(base, end);                                                     \
        while (pos > INT_MAX) {                                              \
            pbump(INT_MAX);                                                  \
            pos -= INT_MAX;                                                  \
        }                                                                    \
        pbump(static_cast<int>(pos));                                        \
    }                                                                        \
    Class::int_type Class::PutBack(int_type c, bool writable) {              \
        if (gptr() == eback())                                               \
            return Traits::eof();                                            \
        if (Traits::eq_int_type(c, Traits::eof())) {                         \
            gbump(-1);                                                       \
            return 0;                                                        \
        }                                                                    \
        if (gptr()[-1] == Traits::to_char_type(c)) {                         \
            gbump(-1);                                                       \
            return c;                                                        \
        }                                                                    \
        if (!writable)                                                       \
            return Traits::eof();                                            \
        gbump(-1);                                                           \
        *gptr() = Traits::to_char_type(c);                                   \
        return c;                                                            \
    }

QV_STREAMBUF_HELPERS(MemStreamBuf)
QV_STREAMBUF_HELPERS(VecStreamBuf)
#undef QV_STREAMBUF_HELPERS

// ---- MemStreamBuf -------------------------------------------------------------

MemStreamBuf::MemStreamBuf(char* block, std::streamsize size, ios_base::openmode mode) : mode_(mode) {
    Reset(block, size);
}

void MemStreamBuf::Fail(std::int32_t kind, const char* text) noexcept {
    errorKind_ = kind;
    try {
        errorText_ = text;
    } catch (...) {
        errorText_.clear();
    }
}

void MemStreamBuf::Reset(char* data, std::streamsize n) {
    errorKind_ = 0;
    errorText_.clear();
    if (n < 0)
        n = 0;
    block_ = data;
    blockSize_ = n;
    if (mode_ & ios_base::in) {
        setg(data, data, data ? data + n : data);
    } else {
        setg(nullptr, nullptr, nullptr);
    }
    if (mode_ & ios_base::out) {
        setp(data, data ? data + n : data);
    } else {
        setp(nullptr, nullptr);
    }
}

std::streambuf* MemStreamBuf::setbuf(char* data, std::streamsize n) {
    Reset(data, n);
    return this;
}

MemStreamBuf::pos_type MemStreamBuf::seekoff(off_type off, ios_base::seekdir way, ios_base::openmode which) {
    if ((which & ios_base::in) && !(mode_ & ios_base::in)) {
        Fail(kInvalidAccess, "Stream not readable.");
        return pos_type(off_type(-1));
    }
    if ((which & ios_base::out) && !(mode_ & ios_base::out)) {
        Fail(kInvalidAccess, "Stream not writable.");
        return pos_type(off_type(-1));
    }
    off_type target;
    if (way == ios_base::beg) {
        target = off;
    } else if (way == ios_base::end) {
        target = blockSize_ + off;
    } else if (way == ios_base::cur) {
        target = off + ((which & ios_base::in) ? (gptr() - eback()) : (pptr() - pbase()));
    } else {
        Fail(kInvalidArgument, "Stream seek direction invalid.");
        return pos_type(off_type(-1));
    }
    if (which & ios_base::in) {
        if (target < 0 || target > egptr() - eback()) {
            Fail(kOutOfRange, "Stream seek offset out of range.");
            return pos_type(off_type(-1));
        }
        setg(eback(), eback() + target, egptr());
    }
    if (which & ios_base::out) {
        if (target < 0 || target > epptr() - pbase()) {
            Fail(kOutOfRange, "Stream seek offset out of range.");
            return pos_type(off_type(-1));
        }
        SetPutPosition(pbase(), epptr(), target);
    }
    return pos_type(target);
}

MemStreamBuf::pos_type MemStreamBuf::seekpos(pos_type pos, ios_base::openmode which) {
    return seekoff(off_type(pos), ios_base::beg, which);
}

std::streamsize MemStreamBuf::xsgetn(char* dst, std::streamsize n) {
    if (!dst || n <= 0)
        return 0;
    if (!(mode_ & ios_base::in)) {
        Fail(kInvalidAccess, "Stream not readable.");
        return 0;
    }
    if (!gptr()) {
        Fail(kInvalidAccess, "Stream get pointer is invalid.");
        return 0;
    }
    const std::streamsize count = std::min<std::streamsize>(n, egptr() - gptr());
    if (count > 0) {
        std::memcpy(dst, gptr(), static_cast<std::size_t>(count));
        setg(eback(), gptr() + count, egptr());
    }
    return count;
}

MemStreamBuf::int_type MemStreamBuf::underflow() {
    if (!(mode_ & ios_base::in)) {
        Fail(kInvalidAccess, "Stream is not readable.");
        return Traits::eof();
    }
    if (!gptr()) {
        Fail(kInvalidAccess, "Stream get pointer is invalid.");
        return Traits::eof();
    }
    if (gptr() >= egptr())
        return Traits::eof();
    return Traits::to_int_type(*gptr());
}

MemStreamBuf::int_type MemStreamBuf::pbackfail(int_type c) { return PutBack(c, (mode_ & ios_base::out) != 0); }

std::streamsize MemStreamBuf::xsputn(const char* src, std::streamsize n) {
    if (n <= 0 || !src)
        return 0;
    if (!(mode_ & ios_base::out)) {
        Fail(kInvalidAccess, "Stream not writable.");
        return 0;
    }
    if (!pptr()) {
        Fail(kInvalidAccess, "Stream put pointer is invalid.");
        return 0;
    }
    const std::streamsize room = epptr() - pptr();
    if (room <= 0) {
        Fail(kOverflow, "Stream cannot store any data.");
        return 0;
    }
    std::streamsize count = n;
    if (room < n) {
        Fail(kOverflow, "Stream cannot write requested number of bytes.");
        count = room;
    }
    std::memcpy(pptr(), src, static_cast<std::size_t>(count));
    SetPutPosition(pbase(), epptr(), (pptr() - pbase()) + count);
    return count;
}

MemStreamBuf::int_type MemStreamBuf::overflow(int_type c) {
    if (!(mode_ & ios_base::out)) {
        Fail(kInvalidAccess, "Stream is not writable.");
        return Traits::eof();
    }
    if (!pptr()) {
        Fail(kInvalidAccess, "Stream put pointer is invalid.");
        return Traits::eof();
    }
    if (Traits::eq_int_type(c, Traits::eof()))
        return 0;
    if (pptr() >= epptr()) {
        Fail(kOverflow, "Stream cannot store more data.");
        return Traits::eof();
    }
    *pptr() = Traits::to_char_type(c);
    pbump(1);
    return c;
}

QvMeasSrv::Result MemStreamBuf::TakeResult(QvMeasSrv::Result own) {
    return QvMeasSrv::Detail::TakeRecordedResult(errorKind_, errorText_, std::move(own));
}

// ---- VecStreamBuf ---------------------------------------------------------------

void VecStreamBuf::Fail(std::int32_t kind, const char* text) noexcept {
    errorKind_ = kind;
    try {
        errorText_ = text;
    } catch (...) {
        errorText_.clear();
    }
}

void VecStreamBuf::CatchUp() noexcept {
    if (!(mode_ & ios_base::out))
        return;
    if (pptr()) {
        const auto w = static_cast<std::size_t>(pptr() - pbase());
        if (w > highWater_)
            highWater_ = w;
    }
    if ((mode_ & ios_base::in) && egptr() < Start() + highWater_) {
        const auto r = gptr() ? gptr() - eback() : 0;
        setg(Start(), Start() + r, Start() + highWater_);
    }
}

std::streambuf* VecStreamBuf::setbuf(char*, std::streamsize) {
    Fail(kInvalidAccess, "Stream buffer update not permitted.");
    return nullptr;
}

VecStreamBuf::pos_type VecStreamBuf::seekoff(off_type off, ios_base::seekdir way, ios_base::openmode which) {
    if ((which & ios_base::in) && !(mode_ & ios_base::in)) {
        Fail(kInvalidAccess, "Stream not readable.");
        return pos_type(off_type(-1));
    }
    if ((which & ios_base::out) && !(mode_ & ios_base::out)) {
        Fail(kInvalidAccess, "Stream not writable.");
        return pos_type(off_type(-1));
    }
    off_type size;
    if (mode_ & ios_base::out) {
        CatchUp();
        size = static_cast<off_type>(highWater_);
    } else {
        size = static_cast<off_type>(content_.size());
    }
    off_type target;
    if (way == ios_base::beg) {
        target = off;
    } else if (way == ios_base::end) {
        target = size + off;
    } else if (way == ios_base::cur) {
        target = off + ((which & ios_base::in) ? (gptr() - eback()) : (pptr() - pbase()));
    } else {
        Fail(kInvalidArgument, "Stream seek direction invalid.");
        return pos_type(off_type(-1));
    }
    if ((mode_ & ios_base::out) && (mode_ & ios_base::app) && target != size) {
        Fail(kOutOfRange, "Stream seek offset out of range.");
        return pos_type(off_type(-1));
    }
    if (which & ios_base::in) {
        if (target < 0 || target > size) {
            Fail(kOutOfRange, "Stream seek offset out of range.");
            return pos_type(off_type(-1));
        }
        setg(eback(), eback() + target, egptr());
    }
    if (which & ios_base::out) {
        if (target < 0 || target > size) {
            Fail(kOutOfRange, "Stream seek offset out of range.");
            return pos_type(off_type(-1));
        }
        SetPutPosition(pbase(), epptr(), target);
    }
    return pos_type(target);
}

VecStreamBuf::pos_type VecStreamBuf::seekpos(pos_type pos, ios_base::openmode which) {
    return seekoff(off_type(pos), ios_base::beg, which);
}

std::streamsize VecStreamBuf::xsgetn(char* dst, std::streamsize n) {
    if (!dst || n <= 0)
        return 0;
    if (!(mode_ & ios_base::in)) {
        Fail(kInvalidAccess, "Stream is not readable.");
        return 0;
    }
    if (!gptr() && eback()) {
        Fail(kInvalidAccess, "Stream get pointer is invalid.");
        return -1;
    }
    CatchUp();
    const std::streamsize count = std::min<std::streamsize>(n, egptr() - gptr());
    if (count > 0) {
        std::memcpy(dst, gptr(), static_cast<std::size_t>(count));
        setg(eback(), gptr() + count, egptr());
    }
    return count;
}

VecStreamBuf::int_type VecStreamBuf::underflow() {
    if (!(mode_ & ios_base::in)) {
        Fail(kInvalidAccess, "Stream is not readable.");
        return Traits::eof();
    }
    CatchUp();
    if (!gptr() || gptr() >= egptr())
        return Traits::eof();
    return Traits::to_int_type(*gptr());
}

VecStreamBuf::int_type VecStreamBuf::pbackfail(int_type c) { return PutBack(c, (mode_ & ios_base::out) != 0); }

std::streamsize VecStreamBuf::Write(const char* src, std::streamsize n) {
    if (!src || n <= 0)
        return 0;
    if (!(mode_ & ios_base::out)) {
        Fail(kInvalidAccess, "Stream is not writable.");
        return 0;
    }
    if (!pptr() && pbase()) {
        Fail(kInvalidAccess, "Stream put pointer is invalid.");
        return 0;
    }
    CatchUp();
    const std::size_t p = pptr() ? static_cast<std::size_t>(pptr() - pbase()) : 0;
    const std::size_t e = p + static_cast<std::size_t>(n);
    const std::size_t h = std::max(highWater_, e);
    const auto readOffset = gptr() ? gptr() - eback() : 0;
    if (content_.size() < h) {
        // Grow geometrically; the bytes past the high-water mark are spare room
        // that single-character writes fill without calling overflow.
        std::size_t want = std::max(h, content_.size() + content_.size() / 2);
        try {
            content_.resize(want);
        } catch (...) {
            try {
                content_.resize(h);
            } catch (...) {
                Fail(kOverflow, "Stream cannot store more data.");
                return 0;
            }
        }
    }
    std::memcpy(Start() + p, src, static_cast<std::size_t>(n));
    SetPutPosition(Start(), Start() + content_.size(), static_cast<std::streamsize>(e));
    highWater_ = h;
    if (mode_ & ios_base::in)
        setg(Start(), Start() + readOffset, Start() + h);
    return n;
}

std::streamsize VecStreamBuf::xsputn(const char* src, std::streamsize n) { return Write(src, n); }

VecStreamBuf::int_type VecStreamBuf::overflow(int_type c) {
    if (Traits::eq_int_type(c, Traits::eof()))
        return 0;
    const char ch = Traits::to_char_type(c);
    return Write(&ch, 1) == 1 ? c : Traits::eof();
}

void VecStreamBuf::SwapVector(std::vector<std::uint8_t>& other) noexcept {
    if ((mode_ & ios_base::out) && !content_.empty()) {
        CatchUp();
        // Shrinking never throws; growing is not needed since the vector is never
        // shorter than the high-water mark.
        if (content_.size() > highWater_)
            content_.resize(highWater_);
    }
    content_.swap(other);
    if (mode_ & ios_base::out) {
        if (content_.empty()) {
            highWater_ = 0;
            setp(nullptr, nullptr);
            setg(nullptr, nullptr, nullptr);
        } else {
            highWater_ = content_.size();
            char* s = Start();
            char* end = s + content_.size();
            setp(s, end);
            if (mode_ & ios_base::in) {
                setg(s, s, end);
            } else {
                setg(nullptr, nullptr, nullptr);
            }
            if (mode_ & (ios_base::app | ios_base::ate)) {
                SetPutPosition(s, end, static_cast<std::streamsize>(content_.size()));
            }
        }
    } else {
        highWater_ = content_.size();
        char* s = Start();
        setg(s, s, s + content_.size());
    }
    errorKind_ = 0;
    errorText_.clear();
}

QvMeasSrv::Result VecStreamBuf::TakeResult(QvMeasSrv::Result own) {
    return QvMeasSrv::Detail::TakeRecordedResult(errorKind_, errorText_, std::move(own));
}

}  // namespace QvCppUtils

namespace QvMeasSrv {

VecStreamSwapBuf::VecStreamSwapBuf(std::vector<std::uint8_t>& target)
    : QvCppUtils::VecStreamBuf(std::ios_base::in | std::ios_base::out), target_(target) {
    SwapVector(target_);
}

VecStreamSwapBuf::~VecStreamSwapBuf() {
    try {
        SwapVector(target_);
    } catch (...) {
    }
}

}  // namespace QvMeasSrv

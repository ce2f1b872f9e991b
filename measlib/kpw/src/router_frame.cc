#include <cstdlib>
#include <cstring>

#include "bytes_internal.h"
#include "measlib/kpw/router_link.h"

namespace QvVrl {

using detail::GetU16;
using detail::GetU32;

namespace {
constexpr uint32_t kErrOutOfMemory = 0x70A;
}  // namespace

// ---------------------------------------------------------------------------
// CR3TpArchive

CR3TpArchive::CR3TpArchive(DataSource source, uint32_t mode, uint32_t size) : CKpwArchive(mode) {
    auto* buffer = static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
    if (buffer == nullptr) {
        error_ = kErrOutOfMemory;
        return;
    }
    source_ = std::move(source);
    capacity_ = size;
    start_ = buffer;
    end_ = buffer + size;
    position_ = (mode & kModeLoading) ? end_ : start_;
}

CR3TpArchive::~CR3TpArchive() { std::free(start_); }

uint8_t* CR3TpArchive::Reset() {
    position_ = start_;
    error_ = 0;
    return start_;
}

void CR3TpArchive::Fill() {
    if (start_ == nullptr) {
        error_ = kErrOutOfMemory;
        return;
    }
    uint32_t unread = static_cast<uint32_t>(end_ - position_);
    if (unread != 0 && position_ != start_)
        std::memmove(start_, position_, unread);
    position_ = start_;
    end_ = start_ + unread;
    if (!source_) {
        error_ = kErrOutOfMemory;
        return;
    }
    uint32_t n = source_(start_ + unread, capacity_ - unread);
    if (n > capacity_ - unread)
        n = capacity_ - unread;
    end_ += n;
}

void CR3TpArchive::Underflow(uint8_t*) { Fill(); }

// GCC reports a use after free across inlined iterations of the copy loop;
// start_ and position_ are both moved to the new buffer below.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
void CR3TpArchive::Overflow() {
    std::lock_guard lk(lock_);
    if (start_ == nullptr || capacity_ > 0x7FFFFFFFu) {
        error_ = kErrOutOfMemory;
        return;
    }
    const auto offset = static_cast<uint32_t>(position_ - start_);
    const uint32_t newCapacity = capacity_ * 2;
    auto* buffer = static_cast<uint8_t*>(std::realloc(start_, newCapacity));
    if (buffer == nullptr) {
        error_ = kErrOutOfMemory;
        return;
    }
    std::memset(buffer + capacity_, 0, newCapacity - capacity_);
    start_ = buffer;
    capacity_ = newCapacity;
    end_ = buffer + newCapacity;
    position_ = (mode_ & kModeLoading) ? end_ : buffer + offset;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---------------------------------------------------------------------------
// RouterFrameParser

RouterFrameParser::RouterFrameParser() : buffer_(nullptr, CKpwArchive::kModeStoring, kRouterFrameBufferSize) {}

int64_t RouterFrameParser::ControlLength(uint16_t command) {
    switch (command) {
        case RouterCmd::kPortConnect: return 8;
        case RouterCmd::kStateChange: return 4;
        case RouterCmd::kGetNetId: return 6;
        case RouterCmd::kIsRunning: return 4;
        default: return -1;
    }
}

void RouterFrameParser::Reset() {
    prefixCount_ = 0;
    frameCommand_ = 0;
    frameLength_ = 0;
    buffer_.Reset();
}

bool RouterFrameParser::Feed(const uint8_t* data, uint32_t length, Sink& sink) {
    if (buffer_.GetBuffer() == nullptr)
        return false;
    while (length != 0) {
        if (prefixCount_ < kRouterPrefixSize) {
            uint32_t take = kRouterPrefixSize - prefixCount_;
            if (take > length)
                take = length;
            std::memcpy(prefix_ + prefixCount_, data, take);
            prefixCount_ += take;
            data += take;
            length -= take;
            if (prefixCount_ < kRouterPrefixSize)
                return true;
            frameCommand_ = GetU16(prefix_);
            frameLength_ = GetU32(prefix_ + 2);
            lastCommand_ = frameCommand_;
            if (frameCommand_ == RouterCmd::kFrame) {
                if (frameLength_ < kVrlHeaderSize || frameLength_ > kMaxRouterFrameLength)
                    return false;
                if (length >= kVrlHeaderSize &&
                    static_cast<uint64_t>(GetU32(data + 20)) + kVrlHeaderSize != frameLength_) {
                    return false;
                }
            } else if (ControlLength(frameCommand_) != static_cast<int64_t>(frameLength_)) {
                return false;
            }
            buffer_.Reset();
        }
        uint32_t need = frameLength_ - buffer_.Used();
        uint32_t take = need < length ? need : length;
        if (take != 0) {
            buffer_.Write(data, take);
            if (buffer_.GetError() != 0)
                return false;
            data += take;
            length -= take;
        }
        if (buffer_.Used() < frameLength_)
            return true;
        const uint8_t* body = buffer_.GetBuffer();
        if (frameCommand_ == RouterCmd::kFrame) {
            if (static_cast<uint64_t>(GetU32(body + 20)) + kVrlHeaderSize != frameLength_)
                return false;
            sink.OnRouterFrame(body, frameLength_);
        } else {
            sink.OnRouterControl(frameCommand_, body, frameLength_);
        }
        prefixCount_ = 0;
        buffer_.Reset();
    }
    return true;
}

}  // namespace QvVrl

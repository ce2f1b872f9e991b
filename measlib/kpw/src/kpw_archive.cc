#include "measlib/kpw/kpw_archive.h"

#include <cstring>

namespace QvVrl {

namespace {
// Set when a subclass neither made room nor reported an error, so that the
// copy loops always end.
constexpr uint32_t kNoProgress = 0x734;
}  // namespace

void CKpwArchive::Read(void* destination, uint32_t length) {
    auto* dest = static_cast<uint8_t*>(destination);
    uint32_t wanted = length;
    while (wanted != 0 && error_ == 0) {
        uint32_t window = static_cast<uint32_t>(end_ - position_);
        uint32_t n = wanted < window ? wanted : window;
        if (n != 0 && dest != nullptr)
            std::memcpy(dest, position_, n);
        position_ += n;
        wanted -= n;
        if (dest != nullptr)
            dest += n;
        if (wanted > static_cast<uint32_t>(end_ - position_)) {
            uint8_t* before = end_;
            uint8_t* pos = position_;
            Underflow(position_);
            if (error_ == 0 && end_ == before && position_ == pos)
                error_ = kNoProgress;
        }
    }
}

void CKpwArchive::Write(const void* source, uint32_t length) {
    auto* src = static_cast<const uint8_t*>(source);
    uint32_t needed = length;
    while (needed != 0 && error_ == 0) {
        uint32_t room = static_cast<uint32_t>(end_ - position_);
        uint32_t n = needed < room ? needed : room;
        if (n != 0) {
            if (src != nullptr) {
                std::memcpy(position_, src, n);
                src += n;
            } else {
                std::memset(position_, 0, n);
            }
        }
        position_ += n;
        needed -= n;
        if (needed > static_cast<uint32_t>(end_ - position_)) {
            uint8_t* before = end_;
            Overflow();
            if (error_ == 0 && end_ == before)
                error_ = kNoProgress;
        }
    }
}

CKpwArchive& CKpwArchive::Store32A(uint32_t value) {
    Write(&value, 4);
    return *this;
}
CKpwArchive& CKpwArchive::Load32A(uint32_t& out) {
    Read(&out, 4);
    return *this;
}
CKpwArchive& CKpwArchive::Store32B(int32_t value) {
    Write(&value, 4);
    return *this;
}
CKpwArchive& CKpwArchive::Load32B(int32_t& out) {
    Read(&out, 4);
    return *this;
}
CKpwArchive& CKpwArchive::Store8A(uint8_t value) {
    Write(&value, 1);
    return *this;
}
CKpwArchive& CKpwArchive::Load8A(uint8_t& out) {
    Read(&out, 1);
    return *this;
}
CKpwArchive& CKpwArchive::Store8B(int8_t value) {
    Write(&value, 1);
    return *this;
}
CKpwArchive& CKpwArchive::Load8B(int8_t& out) {
    Read(&out, 1);
    return *this;
}
CKpwArchive& CKpwArchive::Store16A(uint16_t value) {
    Write(&value, 2);
    return *this;
}
CKpwArchive& CKpwArchive::Load16A(uint16_t& out) {
    Read(&out, 2);
    return *this;
}
CKpwArchive& CKpwArchive::Store16B(int16_t value) {
    Write(&value, 2);
    return *this;
}
CKpwArchive& CKpwArchive::Load16B(int16_t& out) {
    Read(&out, 2);
    return *this;
}
CKpwArchive& CKpwArchive::StoreFloat(float value) {
    Write(&value, 4);
    return *this;
}
CKpwArchive& CKpwArchive::LoadFloat(float& out) {
    Read(&out, 4);
    return *this;
}
CKpwArchive& CKpwArchive::StoreDouble(double value) {
    Write(&value, 8);
    return *this;
}
CKpwArchive& CKpwArchive::LoadDouble(double& out) {
    Read(&out, 8);
    return *this;
}
CKpwArchive& CKpwArchive::Store8C(char value) {
    Write(&value, 1);
    return *this;
}
CKpwArchive& CKpwArchive::Load8C(char& out) {
    Read(&out, 1);
    return *this;
}
CKpwArchive& CKpwArchive::Store64(uint64_t value) {
    Write(&value, 8);
    return *this;
}
CKpwArchive& CKpwArchive::Load64(uint64_t& out) {
    Read(&out, 8);
    return *this;
}

CKpwArchive& CKpwArchive::Store32C(unsigned long value32) {
    uint32_t v = static_cast<uint32_t>(value32);
    Write(&v, 4);
    return *this;
}

CKpwArchive& CKpwArchive::Load32C(unsigned long& out32) {
    uint32_t v = 0;
    Read(&v, 4);
    if (error_ == 0)
        out32 = v;
    return *this;
}

uint8_t* CKpwArchive::GetBuffer() { return start_; }
uint32_t CKpwArchive::IsStoring() { return mode_ & kModeStoring; }
uint32_t CKpwArchive::IsLoading() { return mode_ & kModeLoading; }
uint32_t CKpwArchive::GetError() { return error_; }

bool CKpwArchive::IsAtEnd() { return IsLoading() ? position_ == end_ : position_ == start_; }

uint64_t CKpwArchive::GetPosition() { return static_cast<uint64_t>(position_ - start_); }

void CKpwObject::Serialize(CKpwArchive& archive) {
    if (archive.IsStoring()) {
        archive.Store32B(static_cast<int32_t>(second)).Store32B(static_cast<int32_t>(first));
    } else {
        int32_t s = 0;
        int32_t f = 0;
        archive.Load32B(s).Load32B(f);
        second = static_cast<uint32_t>(s);
        first = static_cast<uint32_t>(f);
    }
}

}  // namespace QvVrl

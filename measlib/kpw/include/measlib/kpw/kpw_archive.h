// Byte archive and serialisable object of the router class library.
//
// CKpwArchive is a window onto a buffer through which typed values are stored
// or loaded one after the other as their raw (little-endian) bytes. Subclasses
// decide where the bytes come from and go to when the window is exhausted.
#pragma once

#include <cstdint>

namespace QvVrl {

class CKpwArchive {
  public:
    static constexpr uint32_t kModeStoring = 0x1;
    static constexpr uint32_t kModeLoading = 0x2;

    explicit CKpwArchive(uint32_t mode) : mode_(mode) {}
    virtual ~CKpwArchive() = default;

    CKpwArchive(const CKpwArchive&) = delete;
    CKpwArchive& operator=(const CKpwArchive&) = delete;

    virtual CKpwArchive& Store32A(uint32_t value);
    virtual CKpwArchive& Load32A(uint32_t& out);
    virtual CKpwArchive& Store32B(int32_t value);
    virtual CKpwArchive& Load32B(int32_t& out);
    virtual CKpwArchive& Store8A(uint8_t value);
    virtual CKpwArchive& Load8A(uint8_t& out);
    virtual CKpwArchive& Store8B(int8_t value);
    virtual CKpwArchive& Load8B(int8_t& out);
    virtual CKpwArchive& Store16A(uint16_t value);
    virtual CKpwArchive& Load16A(uint16_t& out);
    virtual CKpwArchive& Store16B(int16_t value);
    virtual CKpwArchive& Load16B(int16_t& out);
    virtual CKpwArchive& StoreFloat(float value);
    virtual CKpwArchive& LoadFloat(float& out);
    virtual CKpwArchive& StoreDouble(double value);
    virtual CKpwArchive& LoadDouble(double& out);
    virtual CKpwArchive& Store8C(char value);
    virtual CKpwArchive& Load8C(char& out);
    virtual CKpwArchive& Store64(uint64_t value);
    virtual CKpwArchive& Load64(uint64_t& out);
    virtual CKpwArchive& Store32C(unsigned long value32);
    virtual CKpwArchive& Load32C(unsigned long& out32);
    virtual uint8_t* GetBuffer();
    // Copies length bytes out of the window (a null destination skips them).
    virtual void Read(void* destination, uint32_t length);
    // Copies length bytes into the window.
    virtual void Write(const void* source, uint32_t length);
    virtual uint8_t* Reset() = 0;
    virtual void Fill() = 0;
    virtual void Underflow(uint8_t* position) = 0;
    virtual void Overflow() = 0;
    virtual uint32_t IsStoring();
    virtual uint32_t IsLoading();
    virtual uint32_t GetError();
    virtual bool IsAtEnd();
    virtual uint64_t GetPosition();

  protected:
    uint32_t mode_ = 0;
    uint32_t capacity_ = 0;
    uint8_t* position_ = nullptr;
    uint8_t* end_ = nullptr;
    uint8_t* start_ = nullptr;
    uint32_t error_ = 0;
};

// Serialisable object: one operation stores or loads it through an archive.
class CKpwObject {
  public:
    CKpwObject() = default;
    virtual ~CKpwObject() = default;
    virtual void Serialize(CKpwArchive& archive);

    uint32_t first = 0;
    uint32_t second = 1;
};

}  // namespace QvVrl

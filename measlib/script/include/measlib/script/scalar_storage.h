// Storage of single values: the thirteen scalars BOOL ... LCOMPLEX, the texts
// STRING and WSTRING, GUID, TIMER and LIST (whose record is in collections.h).
//
// STRING text holder, 16 bytes, told apart by bit 7 of byte 15:
//   short form (lengths 0 to 15): the bytes from byte 0, a zero byte after
//     them, zeros up to byte 14, and byte 15 = 15 - length;
//   long form: bytes 0-7 the address of a C-allocator buffer holding the text
//     and a zero byte, bytes 8-11 the length, bytes 12-15 the capacity with
//     bit 31 set (a copy has capacity = length). The long form with no
//     buffer and length 0 is the empty text left by a failed allocation.
// WSTRING holders are the same in UTF-16 units with an inline limit of 7 and
// unit 7 = 7 - length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

// The `size` bytes of a scalar (1, 2, 4 or 8; any other count copied as
// it is) copied by copies of a fixed size: a copy of a variable size is a
// slow string instruction, costlier than the rest of a list's or an
// element's read or store.
[[gnu::always_inline]] inline void CopyScalarBytes(unsigned char* to, const unsigned char* from,
                                                   std::size_t size) noexcept {
    switch (size) {
        case 1: std::memcpy(to, from, 1); break;
        case 2: std::memcpy(to, from, 2); break;
        case 4: std::memcpy(to, from, 4); break;
        case 8: std::memcpy(to, from, 8); break;
        default: std::memcpy(to, from, size); break;
    }
}

// --- texts ---------------------------------------------------------------------

struct StringHolder {
    static constexpr std::uint32_t kInlineLimit = 15;
    static constexpr std::uint32_t kMaxLength = 0x3FFFFFFF;  // growth limit of Resize

    // The empty short form.
    StringHolder() noexcept { Clear(); }
    StringHolder(const StringHolder&) = delete;
    StringHolder& operator=(const StringHolder&) = delete;
    StringHolder(StringHolder&& other) noexcept;
    StringHolder& operator=(StringHolder&& other) noexcept;
    // Frees the buffer of a long form.
    ~StringHolder() { Release(bytes); }

    // From a zero-terminated text (null gives the empty text).
    static StringHolder FromText(const char* text) noexcept;
    // From n bytes (null: n zero bytes).
    static StringHolder FromBytes(const char* text, std::uint32_t length) noexcept;

    bool IsLong() const noexcept { return IsLongForm(bytes); }
    std::uint32_t Length() const noexcept { return LengthOf(bytes); }
    std::uint32_t Capacity() const noexcept;
    const char* Data() const noexcept { return DataOf(bytes); }
    char* Data() noexcept { return DataOf(bytes); }
    std::string ToStdString() const { return std::string(Data() != nullptr ? Data() : "", Length()); }

    // Cuts to `length` (cut bytes cleared) or extends with `fill`: 0x8005
    // beyond 0x3FFFFFFF characters, 1802 without memory; unchanged then.
    Result Resize(std::uint32_t length, char fill);
    // The capacity to grow by `extra` characters (doubling; 0x8005 beyond
    // the limit).
    static ResultOr<std::uint32_t> GrowthCapacity(std::uint32_t length, std::uint32_t extra);
    // Frees a buffer and leaves the empty short form.
    void Reset() noexcept {
        Release(bytes);
        Clear();
    }

    // Raw forms on 16 storage bytes.
    static bool IsLongForm(const unsigned char* b) noexcept { return (b[15] & 0x80) != 0; }
    static std::uint32_t LengthOf(const unsigned char* b) noexcept;
    static char* DataOf(const unsigned char* b) noexcept;
    static void Release(unsigned char* b) noexcept;
    // A copy of `source` in `target` (form chosen by length; no buffer on a
    // failed allocation gives the empty long form).
    static void CopyRaw(const unsigned char* source, unsigned char* target) noexcept;
    void Clear() noexcept;

    alignas(8) unsigned char bytes[16];
};

struct WstringHolder {
    static constexpr std::uint32_t kInlineLimit = 7;
    static constexpr std::uint32_t kMaxLength = 0x3FFFFFFF;

    WstringHolder() noexcept { Clear(); }
    WstringHolder(const WstringHolder&) = delete;
    WstringHolder& operator=(const WstringHolder&) = delete;
    WstringHolder(WstringHolder&& other) noexcept;
    WstringHolder& operator=(WstringHolder&& other) noexcept;
    ~WstringHolder() { Release(bytes); }

    // From units up to the first zero unit (null gives the empty text).
    static WstringHolder FromText(const char16_t* text) noexcept;
    static WstringHolder FromUnits(const char16_t* text, std::uint32_t length) noexcept;

    bool IsLong() const noexcept { return IsLongForm(bytes); }
    std::uint32_t Length() const noexcept { return LengthOf(bytes); }
    std::uint32_t Capacity() const noexcept;
    const char16_t* Data() const noexcept { return DataOf(bytes); }
    char16_t* Data() noexcept { return DataOf(bytes); }

    Result Resize(std::uint32_t length, char16_t fill);
    static ResultOr<std::uint32_t> GrowthCapacity(std::uint32_t length, std::uint32_t extra);
    void Reset() noexcept {
        Release(bytes);
        Clear();
    }

    static bool IsLongForm(const unsigned char* b) noexcept { return (b[15] & 0x80) != 0; }
    static std::uint32_t LengthOf(const unsigned char* b) noexcept;
    static char16_t* DataOf(const unsigned char* b) noexcept;
    static void Release(unsigned char* b) noexcept;
    static void CopyRaw(const unsigned char* source, unsigned char* target) noexcept;
    void Clear() noexcept;

    alignas(8) unsigned char bytes[16];
};

static_assert(sizeof(StringHolder) == 16 && sizeof(WstringHolder) == 16, "text holders are 16 bytes");

// The names other parts of the script engine use for the two holders.
using SmallString = StringHolder;
using SmallWString = WstringHolder;

// --- timers ------------------------------------------------------------------------

// The value of a TIMER: times in milliseconds of the monotonic clock cut to
// 32 bits, held in 64-bit fields.
struct TimerRecord {
    static constexpr std::int64_t kUseClock = INT64_MIN;

    std::int64_t nowOverride = kUseClock;
    std::int64_t start = 0;
    std::int64_t deadline = 0;

    // start = now, deadline = start + duration.
    void Start(std::uint32_t duration) noexcept;
    bool IsElapsed() const noexcept;
    // Milliseconds left; 0 once elapsed.
    std::uint32_t Remaining() const noexcept;
    // The monotonic clock in milliseconds, low 32 bits.
    static std::int64_t ClockMilliseconds() noexcept;
};
static_assert(sizeof(TimerRecord) == 24, "TIMER record is 24 bytes");

// --- managers and tags ---------------------------------------------------------------

extern const TypeTag kStringTag;
extern const TypeTag kWstringTag;
extern const TypeTag kGuidTag;
extern const TypeTag kTimerTag;
extern const TypeTag kListTag;

// The scalar manager and tag of BOOL ... LCOMPLEX; null for other ids.
StorageManager ScalarManagerFor(TypeId type) noexcept;
const TypeTag* ScalarTagFor(TypeId type) noexcept;

void* StringManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* WstringManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* GuidManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* TimerManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* ListManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

// --- small texts -------------------------------------------------------------------------

// Printed through the value-text routine with the type's default format (or
// the given one); the empty text when printing fails.
std::string FormatSint(std::int8_t value, const char* format = nullptr);
std::string FormatInt(std::int16_t value, const char* format = nullptr);
std::string FormatUsint(std::uint8_t value, const char* format = nullptr);
// True when the C string (null counts as "") has exactly that length and bytes.
bool StringViewEquals(const char* text, std::size_t length, const char* cstring) noexcept;

}  // namespace QvMeasSrv

/*
 * Maps the library's value types to MAT classes and storage types and back, lays out the header of
 * a matrix element, and reads the single numbers of such a file. The mappings are plain switches
 * that answer an unlisted input with a marker (0, -1, OBJECT or "unknown") instead of failing, so
 * callers test for it. A writer sizes its buffer with MatMatrixHeaderSize and then fills it with
 * WriteMatMatrixHeader; both follow the same name length rule and must change together. Nothing
 * here keeps state between calls.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "measlib/foundation/time_base.h"
#include "measlib/formats/mat.h"

namespace QvMeasSrv {
namespace {

// Host byte order, and no alignment needed at p because the bytes are copied.
void PutUint32(std::uint8_t* p, std::uint32_t v) noexcept { std::memcpy(p, &v, 4); }

// Gets the number's raw bytes from the stream and reverses them when the file's byte order differs
// from the host's.
template <typename T>
T ReadSwapped(std::streambuf* stream, bool swap) {
    // Bytes the stream does not deliver stay zero, so a null or exhausted stream yields 0.
    std::uint8_t bytes[sizeof(T)] = {};
    if (stream != nullptr)
        stream->sgetn(reinterpret_cast<char*>(bytes), sizeof(T));
    if (swap) {
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    }
    T value;
    // Copying the bytes avoids the alignment and aliasing trouble of a pointer cast.
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

}  // namespace

// Bytes per element; -1 for a type without a fixed element size here, such as miMATRIX.
std::int32_t MatDataTypeSize(std::uint32_t type) noexcept {
    switch (type) {
        case miINT8:
        case miUINT8:
        case miUTF8: return 1;
        case miINT16:
        case miUINT16:
        case miUTF16: return 2;
        case miINT32:
        case miUINT32:
        case miSINGLE:
        case miUTF32: return 4;
        case miDOUBLE:
        case miINT64:
        case miUINT64: return 8;
        default: return -1;
    }
}

// BOOL shares the int8 class with SINT, so MatTypeOfClass gives SINT back for both. 0 means that
// no class fits, and the class lookups below treat it as unknown.
std::uint8_t MatClassOfType(TypeId typeId) noexcept {
    switch (typeId) {
        case TypeId::BOOL:
        case TypeId::SINT: return mxINT8_CLASS;
        case TypeId::INT: return mxINT16_CLASS;
        case TypeId::DINT: return mxINT32_CLASS;
        case TypeId::LINT: return mxINT64_CLASS;
        case TypeId::USINT: return mxUINT8_CLASS;
        case TypeId::UINT: return mxUINT16_CLASS;
        case TypeId::UDINT: return mxUINT32_CLASS;
        case TypeId::ULINT: return mxUINT64_CLASS;
        case TypeId::REAL: return mxSINGLE_CLASS;
        case TypeId::LREAL: return mxDOUBLE_CLASS;
        case TypeId::STRING: return mxCHAR_CLASS;
        default: return 0;
    }
}

// A string's size comes from its symbol, other types' from their class. A type without a class
// passes through as 0, then -1, and ends as 0 bytes.
std::uint32_t MatChannelElementSize(TypeId typeId, std::uint32_t symbolSize) noexcept {
    if (typeId == TypeId::STRING)
        return symbolSize;
    const std::int32_t size = MatClassElementSize(MatClassOfType(typeId));
    return size < 0 ? 0u : static_cast<std::uint32_t>(size);
}

std::int32_t MatClassElementSize(std::uint8_t cls) noexcept {
    switch (cls) {
        case mxCHAR_CLASS:
        case mxINT8_CLASS:
        case mxUINT8_CLASS: return 1;
        case mxINT16_CLASS:
        case mxUINT16_CLASS: return 2;
        case mxSINGLE_CLASS:
        case mxINT32_CLASS:
        case mxUINT32_CLASS: return 4;
        case mxDOUBLE_CLASS:
        case mxINT64_CLASS:
        case mxUINT64_CLASS: return 8;
        default: return -1;
    }
}

// Characters are stored as UTF-8, one byte per element, which agrees with the size 1 in
// MatClassElementSize.
std::uint32_t MatDataTypeOfClass(std::uint8_t cls) noexcept {
    switch (cls) {
        case mxCHAR_CLASS: return miUTF8;
        case mxDOUBLE_CLASS: return miDOUBLE;
        case mxSINGLE_CLASS: return miSINGLE;
        case mxINT8_CLASS: return miINT8;
        case mxUINT8_CLASS: return miUINT8;
        case mxINT16_CLASS: return miINT16;
        case mxUINT16_CLASS: return miUINT16;
        case mxINT32_CLASS: return miINT32;
        case mxUINT32_CLASS: return miUINT32;
        case mxINT64_CLASS: return miINT64;
        case mxUINT64_CLASS: return miUINT64;
        default: return 0;
    }
}

TypeId MatTypeOfClass(std::uint8_t cls) noexcept {
    switch (cls) {
        case mxCHAR_CLASS: return TypeId::STRING;
        case mxDOUBLE_CLASS: return TypeId::LREAL;
        case mxSINGLE_CLASS: return TypeId::REAL;
        case mxINT8_CLASS: return TypeId::SINT;
        case mxUINT8_CLASS: return TypeId::USINT;
        case mxINT16_CLASS: return TypeId::INT;
        case mxUINT16_CLASS: return TypeId::UINT;
        case mxINT32_CLASS: return TypeId::DINT;
        case mxUINT32_CLASS: return TypeId::UDINT;
        case mxINT64_CLASS: return TypeId::LINT;
        case mxUINT64_CLASS: return TypeId::ULINT;
        default: return TypeId::OBJECT;
    }
}

const char* MatClassName(std::uint8_t cls) noexcept {
    static const char* const kNames[] = {"char",  "unknown", "double", "single", "int8",  "uint8",
                                         "int16", "uint16",  "int32",  "uint32", "int64", "uint64"};
    // The table starts at mxCHAR_CLASS, so both bounds must hold before the subtraction indexes
    // it. The sparse class lies inside the range and has a filler entry that keeps later names in
    // place.
    if (cls < mxCHAR_CLASS || cls > mxUINT64_CLASS || cls == mxSPARSE_CLASS)
        return "unknown";
    return kNames[cls - mxCHAR_CLASS];
}

// A name of up to 4 bytes fits within the fixed 48 bytes. A longer one follows them, padded to a
// multiple of 8: 5 bytes give 48 + 8 = 56, 9 bytes give 48 + 16 = 64.
std::uint32_t MatMatrixHeaderSize(std::uint32_t nameLength) noexcept {
    if (nameLength <= 4)
        return 48;
    return 48 + ((nameLength + 7) & ~7u);
}

// Fills `d`, which must have room for MatMatrixHeaderSize(nameLength) bytes, and returns that same
// count. elementSize is stored as handed in, not worked out here.
std::uint32_t WriteMatMatrixHeader(std::uint8_t* d, std::uint32_t elementSize, std::uint8_t cls, std::int32_t rows,
                                   std::int32_t columns, const char* name, std::uint32_t nameLength) noexcept {
    PutUint32(d + 0, miMATRIX);
    PutUint32(d + 4, elementSize);
    // Each part is a type, a byte count and then its data: 8 bytes of class and flags here, 8
    // bytes of dimensions from offset 24.
    PutUint32(d + 8, miUINT32);
    PutUint32(d + 12, 8);
    PutUint32(d + 16, cls);
    PutUint32(d + 20, 0);
    PutUint32(d + 24, miINT32);
    PutUint32(d + 28, 8);
    PutUint32(d + 32, static_cast<std::uint32_t>(rows));
    PutUint32(d + 36, static_cast<std::uint32_t>(columns));
    if (nameLength <= 4) {
        // Short form: count and type share one word and the name sits in the next four bytes. A
        // 3-byte name puts 3 in the upper half.
        PutUint32(d + 40, (nameLength << 16) | miINT8);
        std::memset(d + 44, 0, 4);
        // An empty name may come with a null pointer, which memcpy must not get.
        if (nameLength != 0)
            std::memcpy(d + 44, name, nameLength);
        return 48;
    }
    PutUint32(d + 40, miINT8);
    PutUint32(d + 44, nameLength);
    const std::uint32_t rounded = (nameLength + 7) & ~7u;
    std::memcpy(d + 48, name, nameLength);
    // Zero padding up to the next multiple of 8: a 5-byte name gets 3 zero bytes, an 8-byte name
    // none.
    std::memset(d + 48 + nameLength, 0, rounded - nameLength);
    return 48 + rounded;
}

std::uint16_t MatReadUInt16(std::streambuf* stream, bool swap) { return ReadSwapped<std::uint16_t>(stream, swap); }
std::uint32_t MatReadUInt32(std::streambuf* stream, bool swap) { return ReadSwapped<std::uint32_t>(stream, swap); }
std::uint64_t MatReadUInt64(std::streambuf* stream, bool swap) { return ReadSwapped<std::uint64_t>(stream, swap); }

// Seconds since the Unix epoch, negative before it. DC times are first turned into file times,
// which count 100 ns steps.
double MatTimeToSeconds(std::int64_t time, bool dcTime) noexcept {
    const std::int64_t fileTime = dcTime ? DcTimeToFileTime(time) : time;
    // Subtracting as unsigned wraps on extreme inputs, where a signed overflow would be undefined.
    // A time 15000000 steps after the epoch gives 1.5.
    const std::int64_t units = static_cast<std::int64_t>(static_cast<std::uint64_t>(fileTime) -
                                                         static_cast<std::uint64_t>(kFileTimeOfUnixEpoch));
    return static_cast<double>(units) / 1e7;
}

}  // namespace QvMeasSrv

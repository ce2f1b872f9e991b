// Reading back the samples of an internal file reader (CSV, COMTRADE, DIAdem,
// MAT, TDMS) through its exported MoveNext and GetSample functions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace capi_test {

// One sample of buffer 0 as the reader handed it out.
struct ReadBackSample {
    std::vector<uint8_t> bytes;
    int64_t time = 0;

    // The value of type T at offset of the image (a failure, and T{}, where
    // the image is too short).
    template <typename T>
    T At(std::size_t offset) const {
        T value{};
        if (offset + sizeof value > bytes.size()) {
            ADD_FAILURE() << "Sample of " << bytes.size() << " bytes has no " << sizeof value << " bytes at " << offset;
            return value;
        }
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
};

using ReaderMoveNext = int32_t (*)(void* handle, uint8_t* hasMore);
using ReaderGetSample = int32_t (*)(void* handle, uint32_t bufferIndex, const void** data, uint32_t* size,
                                    int64_t* time);

// Reads the next count samples of an open reader (each must be there) into
// out; call it inside ASSERT_NO_FATAL_FAILURE.
inline void ReadSamples(ReaderMoveNext moveNext, ReaderGetSample getSample, void* reader, uint32_t count,
                        std::vector<ReadBackSample>& out) {
    out.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t more = 0;
        ASSERT_EQ(moveNext(reader, &more), 0) << "sample " << i;
        ASSERT_EQ(more, 1) << "sample " << i;
        const void* data = nullptr;
        uint32_t n = 0;
        ReadBackSample sample;
        ASSERT_EQ(getSample(reader, 0, &data, &n, &sample.time), 0) << "sample " << i;
        const auto* bytes = static_cast<const uint8_t*>(data);
        sample.bytes.assign(bytes, bytes + n);
        out.push_back(std::move(sample));
    }
}

}  // namespace capi_test

/*
 * Checks three buffers used through IQvMeasBuffer: one with its own storage, one that keeps head
 * room in front of the data, and one over the caller's memory. Most calls return 0 or a negative
 * status code and deliver results through out pointers. Create hands over the first reference, and
 * each test releases it at the end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "measlib/stream/buffer_impl.h"

namespace QvMeasSrv {
namespace {

// The codes used here have their top bit set, so they are negative as the signed values that the
// interface returns.
constexpr std::int32_t Status(std::uint32_t code) { return static_cast<std::int32_t>(code); }

TEST(MeasBufferTest, InterfaceFacesShareOneCount) {
    IQvMeasBuffer* buffer = BufferImpl::Create();
    // A non-null marker tells two failures apart: the zero GUID leaves the pointer untouched,
    // while an unknown one sets it to null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(buffer->QvQueryInterface(kZeroGuid, &out), Status(0x9811070B));
    EXPECT_EQ(out, reinterpret_cast<void*>(1));
    EXPECT_EQ(buffer->QvQueryInterface(kIidIQvMeasBuffer, nullptr), Status(0x9811070B));
    EXPECT_EQ(buffer->QvQueryInterface(QvCom::MakeGuid("12345678-0000-0000-0000-000000000000"), &out),
              Status(0x9811071A));
    EXPECT_EQ(out, nullptr);

    IQvADI* adi = nullptr;
    IQvADIState* state = nullptr;
    IQvSymbolCyclicAccess* symbols = nullptr;
    ASSERT_EQ(buffer->QvQueryInterface(kIidIQvADI, reinterpret_cast<void**>(&adi)), 0);
    ASSERT_EQ(buffer->QvQueryInterface(kIidIQvADIState, reinterpret_cast<void**>(&state)), 0);
    ASSERT_EQ(buffer->QvQueryInterface(kIidIQvSymbolCyclicAccess, reinterpret_cast<void**>(&symbols)), 0);
    // One reference from Create and three from the queries make 4, so this call gives 5. After the
    // four releases, the reference held by buffer keeps the object alive for the calls below
    // through the other pointers.
    EXPECT_EQ(adi->QvAddRef(), 5u);
    EXPECT_EQ(state->QvRelease(), 4u);
    EXPECT_EQ(symbols->QvRelease(), 3u);
    EXPECT_EQ(adi->QvRelease(), 2u);
    EXPECT_EQ(adi->QvRelease(), 1u);

    ASSERT_EQ(buffer->Resize(10), 0);
    void* pointer = nullptr;
    // The size comes before the offset: 4 + 8 = 12 exceeds the 10 bytes, while 4 + 6 = 10 just
    // fits.
    EXPECT_EQ(adi->AcquireArea(8, 4, 0, &pointer), Status(0x98110705));
    ASSERT_EQ(adi->AcquireArea(6, 4, 0, &pointer), 0);
    EXPECT_EQ(pointer, buffer->Data() + 4);
    EXPECT_EQ(adi->AcquireArea(1, 0, 0, nullptr), Status(0x9811070B));
    std::uint32_t size = 0, access = 7;
    ASSERT_EQ(adi->GetAreaSize(0, &size), 0);
    EXPECT_EQ(size, 10u);
    ASSERT_EQ(state->GetAreaState(&access), 0);
    EXPECT_EQ(access, 0u);

    std::uint32_t handle = 0;
    EXPECT_EQ(symbols->OpenSymbol("", 0, &handle), Status(0x9811070B));
    EXPECT_EQ(symbols->OpenSymbol("x", 1, nullptr), Status(0x98110706));
    ASSERT_EQ(symbols->OpenSymbol("x", 1, &handle), 0);
    EXPECT_EQ(handle, 1u);
    std::uint8_t data[100];
    std::memset(data, 7, sizeof data);
    // A second argument of 1 writes to the buffer and 0 reads from it. Both transfers are cut to
    // the buffer's 10 bytes, so data[10] stays 0 after the read.
    ASSERT_EQ(symbols->TransferSymbol(1, 1, data, 100), 0);  // 10 bytes written
    EXPECT_EQ(buffer->Data()[9], 7);
    std::memset(data, 0, sizeof data);
    ASSERT_EQ(symbols->TransferSymbol(1, 0, data, 100), 0);
    EXPECT_EQ(data[9], 7);
    EXPECT_EQ(data[10], 0);
    EXPECT_EQ(symbols->TransferSymbol(2, 0, data, 1), Status(0x98110714));
    EXPECT_EQ(symbols->CloseSymbol(2), Status(0x98110714));
    EXPECT_EQ(symbols->CloseSymbol(1), 0);
    EXPECT_EQ(buffer->QvRelease(), 0u);
}

TEST(MeasBufferTest, VrlBufferKeepsHeadRoom) {
    IQvMeasBuffer* buffer = VrlBufferImpl::Create(8);
    auto* vrl = static_cast<VrlBufferImpl*>(buffer);
    EXPECT_EQ(buffer->Data(), nullptr);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(buffer->Assign(bytes, 4), 0);
    EXPECT_EQ(buffer->Data(), vrl->Block() + 8);
    ASSERT_EQ(buffer->Reserve(64), 0);
    // Capacity leaves out the 8 bytes of head room.
    EXPECT_EQ(buffer->Capacity(), 64u);
    EXPECT_EQ(buffer->Size(), 4u);
    EXPECT_EQ(buffer->Data()[3], 4);
    ASSERT_EQ(buffer->Resize(100), 0);
    EXPECT_EQ(buffer->Data()[0], 1);

    IQvMeasBuffer* clone = nullptr;
    ASSERT_EQ(buffer->Clone(&clone), 0);
    EXPECT_EQ(clone->Size(), 100u);
    EXPECT_EQ(static_cast<VrlBufferImpl*>(clone)->HeadRoom(), 0u);
    EXPECT_NE(clone->Data(), buffer->Data());
    clone->QvRelease();

    // The caller now owns the block and must free it from its start, which lies before the old
    // Data(). The emptied buffer remains usable and still needs its own release.
    std::uint8_t* block = vrl->Detach();
    EXPECT_NE(block, nullptr);
    std::free(block);
    EXPECT_EQ(buffer->Size(), 0u);
    EXPECT_EQ(buffer->Data(), nullptr);
    ASSERT_EQ(buffer->Assign(nullptr, 0), 0);
    buffer->QvRelease();
}

TEST(MeasBufferTest, InvalidatedBufferRefusesChanges) {
    IQvMeasBuffer* buffer = BufferImpl::Create();
    ASSERT_EQ(buffer->Resize(4), 0);
    static_cast<BufferImpl*>(buffer)->Invalidate();
    EXPECT_EQ(buffer->Resize(8), Status(0x98110704));
    EXPECT_EQ(buffer->Size(), 4u);
    buffer->QvRelease();

    std::uint8_t memory[16];
    // The buffer works directly in this array, so it cannot grow past 16 bytes and must not be
    // used after the array goes out of scope.
    IQvMeasBuffer* ref = BufferRefImpl::Create(memory, 16);
    EXPECT_EQ(ref->Resize(17), Status(0x98538005));
    EXPECT_EQ(ref->Resize(16), 0);
    ref->QvRelease();
}

}  // namespace
}  // namespace QvMeasSrv

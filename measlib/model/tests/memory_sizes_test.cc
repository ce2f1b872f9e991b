// MemorySize arithmetic, order and text.
#include <gtest/gtest.h>

#include "measlib/model/memory_sizes.h"

namespace QvMeasSrv {
namespace {
namespace memory_sizes_test {

constexpr MemorySize Mem(std::uint32_t bytes, std::uint32_t bits = 0) { return MemorySize::FromBytes(bytes, bits); }

TEST(MemorySizeMath, SumsCarryBitsAndSaturateToInvalid) {
    EXPECT_EQ(Mem(4, 3) + Mem(1, 3), Mem(5, 6));
    EXPECT_EQ(Mem(4, 5) + Mem(0, 6), Mem(5, 3));
    EXPECT_EQ(Mem(0xFFFFFFFE) + Mem(1), MemorySize::Unset());
    EXPECT_EQ(MemorySize::Unset() + Mem(0), MemorySize::Unset());
    EXPECT_EQ(MemorySize::Unset() + MemorySize::Unset(), MemorySize::Unset());
    EXPECT_EQ(Mem(0xFFFFFFFE, 7) + Mem(0), Mem(0xFFFFFFFE, 7));
    EXPECT_EQ(MemorySizeFromBits(0x7FFFFFFF7ull), Mem(0xFFFFFFFE, 7));
    EXPECT_EQ(MemorySizeFromBits(0x7FFFFFFF8ull), MemorySize::Unset());
}

TEST(MemorySizeMath, DifferenceAndOrder) {
    EXPECT_EQ(Mem(5, 1) - Mem(1, 3), Mem(3, 6));
    EXPECT_EQ(Mem(1) - Mem(1, 1), MemorySize::Unset());
    EXPECT_LT(Mem(1, 7), Mem(2, 0));
    EXPECT_LT(Mem(2, 0), Mem(2, 1));
    EXPECT_GT(MemorySize::Unset(), Mem(0xFFFFFFFE, 7));
    EXPECT_TRUE(IsValidMemorySize(Mem(3, 7)));
    EXPECT_FALSE(IsValidMemorySize(Mem(3, 8)));
    EXPECT_FALSE(IsValidMemorySize(MemorySize::Unset()));
    EXPECT_EQ(MemorySizeWholeBytes(Mem(4, 1)), 5u);
}

TEST(MemorySizeMath, Text) {
    EXPECT_EQ(ToString(Mem(12, 3)), "12+b3");
    EXPECT_EQ(ToString(Mem(0)), "0+b0");
}

}  // namespace memory_sizes_test
}  // namespace
}  // namespace QvMeasSrv

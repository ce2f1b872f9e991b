// The block spool: extents, the radix index, pending blocks, copying, and
// transactions that leave the file as it was when they fail.
#include <gtest/gtest.h>

#include "hrl_test_support.h"
#include "measlib/formats/hrl/block_spool.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace HrlTesting;

class BlockSpoolTest : public ::testing::Test {
  protected:
    void SetUp() override { QV_ASSERT_OK(file.CreateExclusive(dir / "s.spool")); }
    static Bytes Block(std::size_t stride, std::uint8_t fill) { return Bytes(stride, fill); }

    ScratchDir dir;
    HrlBuffer file;
};

TEST_F(BlockSpoolTest, InitChecksItsDimensions) {
    BlockSpool spool(file);
    EXPECT_EQ(spool.Init({}, 65536, 1 << 20).Message(), "Invalid block spool dimensions or state budget.");
    EXPECT_EQ(spool.Init({{0, 0, 100}}, 0, 1 << 20).Message(), "Invalid block spool dimensions or state budget.");
    EXPECT_EQ(spool.Init({{0, 0, 100}}, 65536, 271).Message(), "Invalid block spool dimensions or state budget.");
    EXPECT_EQ(spool.Init({{0, 0, 0}}, 65536, 1 << 20).Message(), "Invalid block spool block stride.");
    EXPECT_EQ(spool.Init({{0, 0, 100}, {0, 0, 50}}, 65536, 1 << 20).Message(),
              "Duplicate block spool stream/substream.");
    EXPECT_EQ(spool.Init({{0, 0, INT64_MAX}}, 65536, 1 << 20).Message(), "Block spool extent size overflow.");
    EXPECT_FALSE(spool.IsInitialized());
    QV_ASSERT_OK(spool.Init({{0, 0, 100}, {0, 1, 100000}}, 65536, 1 << 20));
    EXPECT_EQ(spool.Stream(0).blocksPerExtent, 655u);
    EXPECT_EQ(spool.Stream(1).blocksPerExtent, 1u);
    EXPECT_EQ(spool.EndOfUsedSpace(), 64u + 128u);
    EXPECT_EQ(spool.Init({{0, 0, 100}}, 65536, 1 << 20).Message(), "Block spool already initialized.");
    const Bytes head = ReadBytes(dir / "s.spool");
    ASSERT_GE(head.size(), 64u);
    EXPECT_EQ(std::string(head.begin(), head.begin() + 8), "QVMBLKSP");
}

TEST_F(BlockSpoolTest, BlocksPendingBlocksAndExtents) {
    BlockSpool spool(file);
    QV_ASSERT_OK(spool.Init({{7, 0, 100}}, 65536, 1 << 20));
    Bytes out(100);
    EXPECT_EQ(spool.ReadBlock(0, 0, out.data(), 100).Message(), "Block spool block is not present.");
    EXPECT_EQ(spool.WriteBlock(0, out.data(), 99, true).Message(), "Invalid block spool block.");
    // A pending block, then a complete one into the same slot.
    QV_ASSERT_OK(spool.WriteBlock(0, Block(100, 1).data(), 100, false));
    QV_ASSERT_OK(spool.ReadBlock(0, 0, out.data(), 100));
    EXPECT_EQ(out, Block(100, 1));
    QV_ASSERT_OK(spool.WriteBlock(0, Block(100, 2).data(), 100, true));
    EXPECT_EQ(spool.Stream(0).blockCount, 1u);
    EXPECT_EQ(spool.ReadBlock(0, 1, out.data(), 100).Message(), "Block spool block is not present.");
    // 655 blocks fill the first extent; the 656th starts a second one, and
    // ordinal 64 grows the index to depth 2.
    for (int b = 1; b < 655 * 65; ++b)
        QV_ASSERT_OK(spool.WriteBlock(0, Block(100, static_cast<std::uint8_t>(b)).data(), 100, true)) << b;
    EXPECT_EQ(spool.Stream(0).indexDepth, 2u);
    for (std::uint64_t b : {0ull, 654ull, 655ull, 655ull * 64, 655ull * 65 - 1}) {
        QV_ASSERT_OK(spool.ReadBlock(0, b, out.data(), 100)) << b;
        EXPECT_EQ(out[0], b == 0 ? 2 : static_cast<std::uint8_t>(b)) << b;
    }
    QV_ASSERT_OK(spool.WriteBlock(0, Block(100, 0xEE).data(), 100, false));

    HrlBuffer copy;
    QV_ASSERT_OK(copy.CreateExclusive(dir / "copy"));
    HrlSequentialWriter writer(copy);
    QV_ASSERT_OK(spool.CopyStream(0, writer));
    QV_ASSERT_OK(writer.Flush());
    EXPECT_EQ(copy.Size(), 100u * (655 * 65 + 1));
    Bytes last(100);
    QV_ASSERT_OK(copy.ReadAt(copy.Size() - 100, last.data(), 100));
    EXPECT_EQ(last, Block(100, 0xEE));
}

TEST_F(BlockSpoolTest, FailedWritesLeaveTheSpoolAsItWas) {
    BlockSpool spool(file);
    // Budget for the state of two streams and 100 bytes more: too little to
    // keep the 100-byte pending slot of stream 0 (2 * 100 + 64) for undoing.
    QV_ASSERT_OK(spool.Init({{0, 0, 100}, {1, 0, 100}}, 200, 2 * 272 + 100));
    QV_ASSERT_OK(spool.WriteBlock(0, Block(100, 1).data(), 100, false));
    const std::uint64_t end = spool.EndOfUsedSpace();
    QV_ASSERT_OK(spool.Flush());
    const Bytes before = ReadBytes(dir / "s.spool");
    {
        // A block of stream 1 goes into fresh space; completing stream 0's
        // pending block would overwrite it and is refused; the transaction
        // takes stream 1's block back too.
        BlockSpoolTransaction transaction(spool);
        QV_ASSERT_OK(spool.WriteBlock(1, Block(100, 7).data(), 100, true));
        EXPECT_EQ(spool.Stream(1).blockCount, 1u);
        EXPECT_EQ(spool.WriteBlock(0, Block(100, 9).data(), 100, true).Message(),
                  "Block spool rollback exceeds the state budget.");
    }
    EXPECT_EQ(spool.EndOfUsedSpace(), end);
    EXPECT_EQ(spool.Stream(0).blockCount, 0u);
    EXPECT_EQ(spool.Stream(1).blockCount, 0u);
    EXPECT_EQ(spool.Stream(1).lastExtent, 0u);
    Bytes out(100);
    QV_ASSERT_OK(spool.ReadBlock(0, 0, out.data(), 100));
    EXPECT_EQ(out, Block(100, 1));
    EXPECT_EQ(spool.ReadBlock(1, 0, out.data(), 100).Message(), "Block spool block is not present.");
    QV_ASSERT_OK(spool.Flush());
    const Bytes after = ReadBytes(dir / "s.spool");
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    // Later writes reuse the space the rolled-back ones took.
    QV_ASSERT_OK(spool.WriteBlock(1, Block(100, 8).data(), 100, true));
    QV_ASSERT_OK(spool.ReadBlock(1, 0, out.data(), 100));
    EXPECT_EQ(out, Block(100, 8));
}

TEST_F(BlockSpoolTest, DamagedExtentHeadersAreIoFailures) {
    BlockSpool spool(file);
    QV_ASSERT_OK(spool.Init({{0, 0, 100}}, 65536, 1 << 20));
    QV_ASSERT_OK(spool.WriteBlock(0, Block(100, 1).data(), 100, true));
    QV_ASSERT_OK(spool.Flush());
    // The extent header follows the file header and the stream table.
    const std::uint8_t bad = 5;
    QV_ASSERT_OK(file.WriteAt(128 + 48, &bad, 1));
    Bytes out(100);
    EXPECT_EQ(spool.ReadBlock(0, 0, out.data(), 100).Message(), "Block spool I/O failed.");
    HrlBuffer copy;
    QV_ASSERT_OK(copy.CreateExclusive(dir / "copy"));
    HrlSequentialWriter writer(copy);
    EXPECT_EQ(spool.CopyStream(0, writer).Message(), "Block spool I/O failed.");
}

}  // namespace
}  // namespace QvMeasSrv

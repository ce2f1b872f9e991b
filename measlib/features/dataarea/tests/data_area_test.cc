#include "measlib/features/data_area.h"

#include <gtest/gtest.h>

#include <vector>

namespace QvMeasSrv {
namespace {

struct Piece {
    uint64_t size, destination, source;  // bits
};

uint64_t Bits(const MemorySize& m) { return static_cast<uint64_t>(m.bytes) * 8 + m.bits; }

std::vector<Piece> Pieces(const std::vector<DataArea>& areas) {
    std::vector<Piece> out;
    for (const auto& a : areas) {
        out.push_back({Bits(a.CopyInfo().Size()), Bits(a.CopyInfo().Destination()), Bits(a.CopyInfo().Source())});
    }
    return out;
}

OccupiedRange Range(uint32_t byte, uint32_t bytes, uint32_t bit = 0, uint32_t bits = 0) {
    OccupiedRange r;
    r.offset = MemorySize::FromBytes(byte, bit);
    r.size = MemorySize::FromBytes(bytes, bits);
    return r;
}

TEST(DataAreaTest, GapsAroundOccupiedRanges) {
    struct Case {
        const char* what;
        uint32_t total;
        std::vector<OccupiedRange> ranges;
        bool unpack;
        std::vector<std::vector<uint64_t>> expected;  // {size, destination, source} in bits
    } cases[] = {
        {"one range, unpack", 16, {Range(4, 8)}, true, {{32, 0, 0}, {32, 96, 32}}},
        {"one range, pack", 16, {Range(4, 8)}, false, {{32, 0, 0}, {32, 32, 96}}},
        {"image covered", 16, {Range(8, 8), Range(0, 8)}, true, {{0, 0, 0}}},
        {"overlapping ranges", 16, {Range(4, 8), Range(0, 8)}, true, {{32, 96, 0}}},
        {"range inside a range", 16, {Range(0, 8), Range(2, 2)}, true, {{64, 64, 0}}},
        {"bit range", 1, {Range(0, 0, 3, 2)}, true, {{3, 0, 0}, {3, 5, 3}}},
        {"no ranges", 6, {}, true, {{48, 0, 0}}},
    };
    for (auto& c : cases) {
        std::vector<DataArea> areas = BuildGapDataAreas(c.ranges, nullptr, c.total, c.unpack);
        std::vector<Piece> got = Pieces(areas);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].size, c.expected[i][0]) << c.what << " " << i;
            EXPECT_EQ(got[i].destination, c.expected[i][1]) << c.what << " " << i;
            EXPECT_EQ(got[i].source, c.expected[i][2]) << c.what << " " << i;
            EXPECT_EQ(areas[i].Size(), c.total);
            EXPECT_EQ(areas[i].SourceIndex(3), 3);
        }
        for (const auto& r : c.ranges)
            EXPECT_EQ(r.next, nullptr);
    }
    // Bit pieces choose their copy kind: aligned bits, then shifted bits.
    std::vector<OccupiedRange> bit = {Range(0, 0, 3, 2)};
    auto areas = BuildGapDataAreas(bit, nullptr, 1, true);
    EXPECT_EQ(areas[0].CopyInfo().Kind(), 2u);
    EXPECT_EQ(areas[1].CopyInfo().Kind(), 3u);
}

DataArea Area(uint32_t size, uint32_t destination, uint32_t source) {
    return DataArea(
        nullptr, 0,
        MemoryMapping(MemorySize::FromBytes(size), MemorySize::FromBytes(destination), MemorySize::FromBytes(source)),
        -1);
}

TEST(DataAreaTest, CoalescesContinuingPieces) {
    auto joined = Pieces(CoalesceDataAreas({Area(4, 4, 4), Area(4, 0, 0)}));
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].size, 64u);
    EXPECT_EQ(Pieces(CoalesceDataAreas({Area(4, 0, 0), Area(4, 4, 8)})).size(), 2u);
    EXPECT_EQ(Pieces(CoalesceDataAreas({Area(4, 0, 8), Area(4, 4, 12)})).size(), 1u);
    DataArea unset = Area(4, 4, 4);
    unset.SetCopyInfo(MemoryMapping(MemorySize::Unset(), MemorySize::FromBytes(4), MemorySize::FromBytes(4)));
    EXPECT_EQ(CoalesceDataAreas({Area(4, 0, 0), unset}).size(), 2u);
    EXPECT_TRUE(CoalesceDataAreas({}).empty());
}

class CountedBuffer : public IQvMeasBuffer {
  public:
    uint32_t QvAddRef() override { return ++refs; }
    uint32_t QvRelease() override { return --refs; }
    int32_t QvQueryInterface(const GUID&, void**) override { return QvCom::kNoInterface; }
    bool IsReference() override { return false; }
    bool IsValid() override { return true; }
    uint64_t Size() override { return 7; }
    uint64_t Capacity() override { return 7; }
    int32_t Compact() override { return 0; }
    int32_t Clear() override { return 0; }
    int32_t Reserve(uint64_t) override { return 0; }
    int32_t Resize(uint64_t) override { return 0; }
    uint8_t* Data() override { return bytes; }
    int32_t Assign(const void*, uint64_t) override { return 0; }
    int32_t Clone(IQvMeasBuffer**) override { return QvCom::kOutOfMemory; }
    uint32_t refs = 1;
    uint8_t bytes[7] = {};
};

TEST(DataAreaTest, BufferReferences) {
    CountedBuffer buffer;
    uint8_t fixed[3];
    {
        DataArea a(fixed, 3, MemoryMapping(), 2);
        EXPECT_EQ(a.Data(), fixed);
        a.SetBuffer(&buffer);
        EXPECT_EQ(buffer.refs, 2u);
        EXPECT_EQ(a.Data(), buffer.bytes);
        EXPECT_EQ(a.Size(), 7u);
        a.SetBuffer(&buffer);  // the same buffer: no second reference
        EXPECT_EQ(buffer.refs, 2u);
        DataArea copy = a;
        EXPECT_EQ(buffer.refs, 3u);
        DataArea moved = std::move(copy);
        EXPECT_EQ(buffer.refs, 3u);
        moved.SetData(fixed, 3);
        EXPECT_EQ(buffer.refs, 2u);
        EXPECT_EQ(moved.Size(), 3u);
    }
    EXPECT_EQ(buffer.refs, 1u);
}

}  // namespace
}  // namespace QvMeasSrv

#include "measlib/kpw/kpw_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "measlib/kpw/router_link.h"

namespace QvVrl {
namespace {

// An archive over a fixed buffer: running out of room or bytes is an error.
class FixedArchive : public CKpwArchive {
  public:
    FixedArchive(uint32_t mode, std::vector<uint8_t>& bytes, uint32_t filled) : CKpwArchive(mode) {
        start_ = bytes.data();
        capacity_ = static_cast<uint32_t>(bytes.size());
        if (mode & kModeStoring) {
            position_ = start_;
            end_ = start_ + capacity_;
        } else {
            position_ = start_;
            end_ = start_ + filled;
        }
    }
    uint8_t* Reset() override {
        position_ = start_;
        error_ = 0;
        return start_;
    }
    void Fill() override { error_ = 0x8006; }
    void Underflow(uint8_t*) override { Fill(); }
    void Overflow() override { error_ = 0x8005; }
};

TEST(CKpwArchiveTest, StoresRawValuesInOrder) {
    std::vector<uint8_t> buf(16, 0);
    FixedArchive ar(CKpwArchive::kModeStoring, buf, 0);
    EXPECT_TRUE(ar.IsAtEnd());
    ar.Store32A(0x04030201);
    EXPECT_FALSE(ar.IsAtEnd());
    ar.Store16A(0x0605).Store8A(0x07);
    EXPECT_EQ(ar.GetPosition(), 7u);
    const uint8_t expected[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(std::memcmp(buf.data(), expected, 7), 0);
    EXPECT_EQ(ar.GetError(), 0u);
}

TEST(CKpwArchiveTest, LoadSkipsAndStopsAtError) {
    std::vector<uint8_t> buf = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0};
    FixedArchive ar(CKpwArchive::kModeLoading, buf, static_cast<uint32_t>(buf.size()));
    ar.Read(nullptr, 4);  // skip
    uint32_t v = 0;
    ar.Load32A(v);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(ar.GetPosition(), 8u);
    uint32_t w = 0xFFFFFFFF;
    ar.Load32A(w);  // only two bytes left
    EXPECT_EQ(ar.GetError(), 0x8006u);
    EXPECT_TRUE(ar.IsAtEnd());
    uint64_t pos = ar.GetPosition();
    uint16_t x = 0;
    ar.Load16A(x);
    EXPECT_EQ(ar.GetPosition(), pos);  // nothing changes once the error is set
}

TEST(CKpwArchiveTest, ObjectSerialisesSecondThenFirst) {
    std::vector<uint8_t> buf(8, 0xFF);
    FixedArchive out(CKpwArchive::kModeStoring, buf, 0);
    CKpwObject obj;
    obj.Serialize(out);
    const uint8_t expected[] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buf.data(), expected, 8), 0);

    buf = {7, 0, 0, 0, 9, 0, 0, 0};
    FixedArchive in(CKpwArchive::kModeLoading, buf, 8);
    CKpwObject loaded;
    loaded.Serialize(in);
    EXPECT_EQ(loaded.second, 7u);
    EXPECT_EQ(loaded.first, 9u);
}

TEST(CR3TpArchiveTest, GrowsByDoublingAndKeepsBytes) {
    CR3TpArchive ar(nullptr, CKpwArchive::kModeStoring, 8);
    std::vector<uint8_t> data(20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    ar.Write(data.data(), 20);
    EXPECT_EQ(ar.GetError(), 0u);
    EXPECT_EQ(ar.Capacity(), 32u);
    EXPECT_EQ(ar.Used(), 20u);
    EXPECT_EQ(std::memcmp(ar.GetBuffer(), data.data(), 20), 0);
    ar.Reset();
    EXPECT_EQ(ar.Used(), 0u);
}

TEST(CR3TpArchiveTest, LoadingWithoutSourceFails) {
    CR3TpArchive ar(nullptr, CKpwArchive::kModeLoading, 8);
    uint32_t v = 0;
    ar.Load32A(v);
    EXPECT_EQ(ar.GetError(), 0x70Au);

    std::vector<uint8_t> src = {5, 0, 0, 0};
    CR3TpArchive fed(
        [&](uint8_t* dst, uint32_t n) {
            uint32_t k = n < src.size() ? n : static_cast<uint32_t>(src.size());
            std::memcpy(dst, src.data(), k);
            src.clear();
            return k;
        },
        CKpwArchive::kModeLoading, 8);
    fed.Load32A(v);
    EXPECT_EQ(fed.GetError(), 0u);
    EXPECT_EQ(v, 5u);
}

}  // namespace
}  // namespace QvVrl

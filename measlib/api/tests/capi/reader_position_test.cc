// A reader handle has one position: the calls that only ask about the
// stream (its times, counts, symbols) leave it where the iteration stands,
// for every family of internal file readers and over files of several data
// files.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "measlib/testing/scratch_dir.h"

#include "capi_test_support.h"
#include "reader_families.h"

namespace capi_test::reader_position_test {
namespace {

using namespace reader_families;

class ReaderPosition : public CapiTest {
  protected:
    void SetUp() override {
        CapiTest::SetUp();
        upload_ = FamilyUpload();
    }

    QvMeasSrv::Testing::ScratchDir scratch_;
    std::vector<uint8_t> upload_;
};

TEST_F(ReaderPosition, QuestionsAboutTheStreamLeaveTheIterationWhereItStands) {
    for (const Family& family : Families()) {
        SCOPED_TRACE(family.name);
        const std::string dir = scratch_.Path() + "/" + family.name;
        std::filesystem::create_directories(dir);
        const std::string path = family.write(dir, upload_);
        ASSERT_FALSE(path.empty()) << LastErrorText();
        void* reader = nullptr;
        ASSERT_EQ(family.open(path.c_str(), &reader), 0) << LastErrorText();

        std::vector<ReadBackSample> straight;
        ASSERT_NO_FATAL_FAILURE(ReadToEnd(
            family, reader, [] {}, straight));
        ASSERT_EQ(straight.size(), static_cast<std::size_t>(kSamples));

        // Every question after every sample, and the read goes on as before.
        ASSERT_EQ(family.reset(reader), 0) << LastErrorText();
        const auto ask = [&] {
            int64_t first = 0, last = 0;
            uint32_t count = 0, size = 0, buffers = 0;
            EXPECT_EQ(family.info(reader, &first, &last, &count, &size, &buffers), 0) << LastErrorText();
            EXPECT_EQ(count, static_cast<uint32_t>(kSamples));
            EXPECT_EQ(first, straight.front().time);
            EXPECT_EQ(last, straight.back().time);
            const void* qsx = nullptr;
            uint32_t qsxSize = 0;
            EXPECT_EQ(family.qsx(reader, &qsx, &qsxSize), 0) << LastErrorText();
        };
        std::vector<ReadBackSample> asked;
        ask();
        ASSERT_NO_FATAL_FAILURE(ReadToEnd(family, reader, ask, asked));
        ASSERT_EQ(asked.size(), straight.size());
        for (std::size_t i = 0; i < straight.size(); ++i) {
            EXPECT_EQ(asked[i].bytes, straight[i].bytes) << "sample " << i;
            EXPECT_EQ(asked[i].time, straight[i].time) << "sample " << i;
        }
        EXPECT_EQ(family.close(reader), 0) << LastErrorText();
    }
}

}  // namespace
}  // namespace capi_test::reader_position_test

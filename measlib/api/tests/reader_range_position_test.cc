// A time-range, count or single-position read on a file reader in the middle
// of its iteration leaves the iteration where it stood, for the reader kinds
// behind the exported reader handles (whose handle is the reader itself),
// over several data files and runs of samples decoded together.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QvQuantix.h"
#include "capi/reader_families.h"
#include "measlib/formats/diadem.h"
#include "measlib/formats/mat_files.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/stores/aly_file_reader.h"
#include "measlib/stores/file_reader_base.h"
#include "measlib/testing/scratch_dir.h"

namespace {

using namespace capi_test::reader_families;
using capi_test::ReadBackSample;

// Counts what a read hands on.
class CountingSink final : public QvMeasSrv::IDataSink {
  public:
    QvMeasSrv::ResultOr<bool> Write(const QvMeasSrv::IDataSample&) override {
        ++count;
        return true;
    }
    std::uint64_t count = 0;
};

// The reader behind a family's handle.
QvMeasSrv::AlyFileReaderBase* ReaderOf(const std::string& family, void* handle) {
    if (family == "analytics")
        return static_cast<QvMeasSrv::AlyFileReader*>(handle);
    if (family.rfind("MAT", 0) == 0)
        return static_cast<QvMeasSrv::MatFileReader*>(handle);
    if (family.rfind("TDMS", 0) == 0)
        return static_cast<QvMeasSrv::TdmsFileReader*>(handle);
    if (family.rfind("DIAdem", 0) == 0)
        return static_cast<QvMeasSrv::DiademFileReader*>(handle);
    return nullptr;  // a handle that wraps its reader
}

TEST(ReaderRangePosition, ReadsInTheMiddleOfAnIterationLeaveItWhereItStood) {
    const QvMeasSrv::Testing::ScratchDir scratch;
    const std::vector<uint8_t> upload = FamilyUpload();
    int checked = 0;
    for (const Family& family : Families()) {
        SCOPED_TRACE(family.name);
        const std::string dir = scratch.Path() + "/" + family.name;
        std::filesystem::create_directories(dir);
        const std::string path = family.write(dir, upload);
        ASSERT_FALSE(path.empty());
        void* handle = nullptr;
        ASSERT_EQ(family.open(path.c_str(), &handle), 0);
        QvMeasSrv::AlyFileReaderBase* reader = ReaderOf(family.name, handle);
        if (reader == nullptr) {
            EXPECT_EQ(family.close(handle), 0);
            continue;
        }
        ++checked;
        std::vector<ReadBackSample> straight;
        ASSERT_NO_FATAL_FAILURE(ReadToEnd(
            family, handle, [] {}, straight));
        ASSERT_EQ(straight.size(), static_cast<std::size_t>(kSamples));

        // After each sample one of the reads, over samples elsewhere in the
        // stream (other data files, the same one, the samples around).
        ASSERT_EQ(family.reset(handle), 0);
        std::size_t at = 0;
        const auto read = [&] {
            const std::size_t other = (at * 7 + 3) % straight.size();
            const std::int64_t from = straight[other].time;
            const std::int64_t to = straight[std::min(other + 9, straight.size() - 1)].time;
            CountingSink sink;
            switch (at++ % 4) {
                case 0: {
                    auto ran = reader->ReadRange(from, to, 1, sink, false);
                    ASSERT_TRUE(ran.IsOk()) << ran.GetResult().ToString();
                    EXPECT_GT(sink.count, 0u);
                    break;
                }
                case 1: {
                    auto ran = reader->ReadRange(from + 1, to - 1, 2, sink, true);
                    ASSERT_TRUE(ran.IsOk()) << ran.GetResult().ToString();
                    break;
                }
                case 2: {
                    auto ran = reader->ReadCount(from, 5, 1, sink);
                    ASSERT_TRUE(ran.IsOk()) << ran.GetResult().ToString();
                    EXPECT_GT(sink.count, 0u);
                    break;
                }
                default: {
                    const QvMeasSrv::Result ran = reader->ReadAt(from, &sink, 3, 0);
                    EXPECT_TRUE(ran.IsOk()) << ran.ToString();
                }
            }
        };
        std::vector<ReadBackSample> interrupted;
        read();
        ASSERT_NO_FATAL_FAILURE(ReadToEnd(family, handle, read, interrupted));
        ASSERT_EQ(interrupted.size(), straight.size());
        for (std::size_t i = 0; i < straight.size(); ++i) {
            EXPECT_EQ(interrupted[i].bytes, straight[i].bytes) << "sample " << i;
            EXPECT_EQ(interrupted[i].time, straight[i].time) << "sample " << i;
        }
        EXPECT_EQ(family.close(handle), 0);
    }
    EXPECT_GE(checked, 6);
}

}  // namespace

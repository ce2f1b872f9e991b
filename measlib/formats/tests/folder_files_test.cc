/*
 * Checks the folder helpers: listing files by extension, picking out those a reader does not know
 * yet, finding the upload sidecar and taking the folder part of a path. The first two tests fill a
 * scratch folder with dummy text, since names and sizes alone decide there; the last works on
 * plain strings. Known files are passed as a map of reader objects, for which NamedFile supplies
 * an object with just a path. Listing returns bare names, while the searches for new files and for
 * the sidecar return full paths.
 */
#include "measlib/formats/folder_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "format_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::folder_files_test {
namespace {

using FormatTesting::ScratchDir;
using FormatTesting::WriteText;

class NamedFile final : public AlyReaderFileBase {
  public:
    explicit NamedFile(std::string path) : AlyReaderFileBase(std::move(path)) {}
    bool IsEmpty() override { return true; }
    bool IsOpen() override { return false; }
    std::uint32_t SampleCount() override { return 0; }
    std::int64_t FirstTime() override { return 0; }
    std::int64_t LastTime() override { return 0; }
    Result Open() override { return Result(); }
    Result Close() override { return Result(); }
    Result Refresh() override { return Result(); }
    Result ReadAt(std::int64_t, IDataSink&, std::uint32_t, std::uint32_t) override { return Result(); }
    ResultOr<bool> ReadRange(std::int64_t, std::int64_t, std::int32_t, std::int32_t&, IDataSink&, bool) override {
        // Reports success without touching the output argument or the sink.
        return true;
    }
    ResultOr<bool> ReadCount(std::int64_t, std::uint32_t, std::int32_t, std::int32_t&, IDataSink&,
                             std::uint32_t&) override {
        return true;
    }
    Result Reset() override { return Result(); }
    ResultOr<bool> Next() override { return false; }
    Result Read(void*, std::uint32_t, std::int64_t*, std::uint32_t) override { return Result(); }
    Result ReadCopyInfo(DataArea*, std::uint32_t, std::int64_t*, std::uint32_t) override { return Result(); }
    std::uint32_t SourceCount() override { return 1; }
    IDataImageSample* ImageSample() override { return nullptr; }
};

TEST(FolderFilesTest, ListsRegularFilesByExtensionInNameOrderAndFindsTheNewOnes) {
    ScratchDir dir;
    // Only three of these six match: B.CSV fails on case, .csv has no name before the extension,
    // and c.csv.tmp does not end in it. Having both a.csv and A.csv needs a case-sensitive file
    // system.
    for (const char* name : {"b.csv", "a.csv", "B.CSV", ".csv", "c.csv.tmp", "A.csv"})
        WriteText(dir / name, "x");
    // A folder whose name matches, to show that only regular files are listed.
    std::filesystem::create_directory(dir / "d.csv");

    ResultOr<std::vector<std::string>> csv = ListFolderFiles(dir.Path(), ".csv");
    QV_ASSERT_OK(csv) << csv.GetResult().ToString();
    // Byte order puts capitals first, so A.csv precedes a.csv.
    EXPECT_EQ(*csv, (std::vector<std::string>{"A.csv", "a.csv", "b.csv"}));
    ResultOr<std::vector<std::string>> all = ListFolderFiles(dir.Path(), "");
    QV_ASSERT_OK(all);
    // An empty extension filters nothing, so even .csv counts, but the folder d.csv still does
    // not.
    EXPECT_EQ(all->size(), 6u);

    AlyFileReaderBase::FileMap known;
    known[1] = std::make_shared<NamedFile>(dir / "a.csv");
    ResultOr<std::vector<std::string>> fresh = NewFolderFiles(dir.Path(), ".csv", known);
    QV_ASSERT_OK(fresh);
    EXPECT_EQ(*fresh, (std::vector<std::string>{dir / "A.csv", dir / "b.csv"}));

    // A missing folder is an error, not an empty list.
    EXPECT_FALSE(ListFolderFiles(dir / "missing", ".csv").IsOk());
}

TEST(FolderFilesTest, SidecarIsTheFirstUploadLargeEnoughToHoldOne) {
    ScratchDir dir;
    ResultOr<std::string> none = FindUploadSidecar(dir.Path());
    QV_ASSERT_OK(none);
    // Finding nothing is a success with an empty path.
    EXPECT_EQ(*none, "");
    // One byte short of the 64 needed, so it is passed over although its name comes first. Of the
    // other two, c.qsx is written first, yet the name order picks b.qsx.
    WriteText(dir / "a.qsx", std::string(63, 'x'));
    WriteText(dir / "c.qsx", std::string(64, 'x'));
    WriteText(dir / "b.qsx", std::string(64, 'x'));
    ResultOr<std::string> found = FindUploadSidecar(dir.Path());
    QV_ASSERT_OK(found);
    EXPECT_EQ(*found, dir / "b.qsx");
}

TEST(FolderFilesTest, FolderOfFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x.csv", "."}, {"/x.csv", "/"}, {"/a/b/x.csv", "/a/b"}, {"a/x.csv", "a"}, {"a\\x.csv", "a"}};
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(FolderOfFile(path), folder) << path;
}

}  // namespace
}  // namespace QvMeasSrv::folder_files_test

#include "measlib/foundation/directory_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

namespace fs = std::filesystem;
using Testing::ReadText;
using Testing::ScratchDir;
using Testing::WriteText;

bool Has(const Result& result, const std::string& part) { return result.Message().find(part) != std::string::npos; }

// Records every visit as "path" or "<path" (leaving), relative to the root.
class RecordingWalk : public Detail::DirIterator {
  public:
    RecordingWalk(const std::string& root, bool recursive) : DirIterator(TextPath(root), recursive), root_(root) {
        if (root_.size() > 1 && root_.back() == '/')
            root_.pop_back();
    }
    std::vector<std::string> visits;

    void RunToEnd() {
        while (Next().IsOk() && *this != DirIterator()) {
        }
    }
    std::size_t Position(const std::string& visit) const {
        return static_cast<std::size_t>(std::find(visits.begin(), visits.end(), visit) - visits.begin());
    }

  protected:
    Result Visit(const TextPath& path, const QvFileFindData&, bool leaving) override {
        std::string rel = path.Text() == root_ ? "." : path.Text().substr(root_.size() + 1);
        visits.push_back((leaving ? "<" : "") + rel);
        return Result();
    }

  private:
    std::string root_;
};

TEST(DirectorySearchTest, FindCallsOnHandles) {
    ScratchDir dir;
    WriteText(dir / "only", "x");
    QvFileFindData record{};
    auto first = FindFirstFile(TextPath(dir / "*"), &record);
    QV_ASSERT_OK(first);
    FindHandle* handle = first.Value();
    EXPECT_STREQ(record.name, ".");
    EXPECT_TRUE(FindNextFile(handle, &record).Value());
    EXPECT_STREQ(record.name, "only");
    auto end = FindNextFile(handle, &record);
    QV_ASSERT_OK(end);  // the end is no error
    EXPECT_FALSE(end.Value());
    EXPECT_EQ(FindNextFile(handle, nullptr).Code(), 0x70Bu);
    EXPECT_EQ(FindNextFile(nullptr, &record).GetResult().Message(), "File find handle is null.");

    FindHandle closed{FindHandle::kClosed};
    auto onClosed = FindNextFile(&closed, &record);
    EXPECT_EQ(onClosed.Code(), 0x712u);
    EXPECT_EQ(onClosed.GetResult().Message(), "File handle is null.");
    EXPECT_EQ(FindClose(&closed).Code(), 0x712u);
    EXPECT_EQ(FindClose(nullptr).Code(), 0x70Bu);
    QV_EXPECT_OK(FindClose(handle));

    auto missing = FindFirstFile(TextPath(dir / "none/*"), &record);
    EXPECT_EQ(missing.Code(), 0x70Cu);
    EXPECT_EQ(missing.GetResult().Message().rfind("Failed to find first file for '" + (dir / "none/*") + "'. ", 0), 0u);
    EXPECT_EQ(FindFirstFile(TextPath(), &record).Code(), 0x70Bu);
    EXPECT_EQ(FindFirstFile(TextPath(dir.Path()), nullptr).Code(), 0x70Bu);
}

TEST(DirIteratorTest, DepthFirstWithLeavingVisits) {
    ScratchDir dir;
    fs::create_directories(dir / "sub/deeper");
    WriteText(dir / "sub/deeper/f", "");
    WriteText(dir / "sub/g", "");
    WriteText(dir / "h", "");
    RecordingWalk walk(dir.Path(), true);
    walk.RunToEnd();
    QV_EXPECT_OK(walk.GetResult());
    const std::vector<std::string>& v = walk.visits;
    EXPECT_EQ(std::set<std::string>(v.begin(), v.end()),
              (std::set<std::string>{"sub", "sub/deeper", "sub/deeper/f", "sub/g", "h", "<sub", "<sub/deeper", "<."}));
    EXPECT_EQ(v.size(), 8u);
    EXPECT_LT(walk.Position("sub"), walk.Position("sub/g"));
    EXPECT_LT(walk.Position("sub/deeper"), walk.Position("sub/deeper/f"));
    EXPECT_LT(walk.Position("sub/deeper/f"), walk.Position("<sub/deeper"));
    EXPECT_LT(walk.Position("<sub/deeper"), walk.Position("<sub"));
    EXPECT_LT(walk.Position("sub/g"), walk.Position("<sub"));
    EXPECT_EQ(v.back(), "<.");
}

TEST(DirIteratorTest, FlatWalkAndMissingRoot) {
    ScratchDir dir;
    fs::create_directories(dir / "sub");
    WriteText(dir / "sub/inner", "");
    WriteText(dir / "top", "");
    RecordingWalk flat(dir.Path() + "/", false);  // a trailing separator is dropped
    flat.RunToEnd();
    EXPECT_EQ(std::set<std::string>(flat.visits.begin(), flat.visits.end()),
              (std::set<std::string>{"sub", "top", "<."}));

    RecordingWalk missing(dir / "none", true);
    QV_EXPECT_OK(missing.Next());
    EXPECT_TRUE(missing == Detail::DirIterator());
    EXPECT_TRUE(missing.visits.empty());
}

TEST(DirIteratorTest, UnopenableEntriesAndLinksAreNotEntered) {
    ScratchDir dir;
    ScratchDir outside;
    WriteText(outside / "secret", "");
    fs::create_directories(dir / "a");
    WriteText(dir / "a/f", "");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // listed like a directory, cannot be opened
    fs::create_directory_symlink(outside.Path(), dir / "out");
    fs::create_directory_symlink(dir.Path(), dir / "a/up");
    WriteText(dir / "z", "");
    RecordingWalk walk(dir.Path(), true);
    walk.RunToEnd();
    QV_EXPECT_OK(walk.GetResult());
    const std::set<std::string> seen(walk.visits.begin(), walk.visits.end());
    EXPECT_EQ(seen, (std::set<std::string>{"a", "a/f", "a/up", "<a", "pipe", "out", "z", "<."}));
    EXPECT_EQ(walk.visits.size(), seen.size());
}

TEST(RemoveDirIteratorTest, RemovesTheTreeButNothingBehindLinks) {
    ScratchDir dir;
    ScratchDir outside;
    WriteText(outside / "keep", "k");
    const std::string root = dir / "victim";
    fs::create_directories(root + "/x/y");
    WriteText(root + "/x/y/f", "");
    WriteText(root + "/g", "");
    fs::create_directory_symlink(outside.Path(), root + "/x/out");
    fs::create_symlink(outside / "keep", root + "/keep-link");
    fs::create_directory_symlink(root, root + "/x/loop");
    Detail::RemoveDirIterator walk(TextPath(root), true);
    while (walk.Next().IsOk() && walk != Detail::DirIterator()) {
    }
    QV_EXPECT_OK(walk.GetResult()) << walk.GetResult().ToString();
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(ReadText(outside / "keep"), "k");

    // A root that is itself a link is removed as a link.
    fs::create_directory_symlink(outside.Path(), dir / "root-link");
    Detail::RemoveDirIterator linked(TextPath(dir / "root-link"), true);
    while (linked.Next().IsOk() && linked != Detail::DirIterator()) {
    }
    QV_EXPECT_OK(linked.GetResult());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root-link")));
    EXPECT_EQ(ReadText(outside / "keep"), "k");
}

TEST(RemoveDirIteratorTest, AFileThatCannotBeDeletedEndsTheWalk) {
    ScratchDir dir;
    // A name whose separators-converted form climbs out of the tree is refused
    // by the table.
    const std::string hostile = dir / "..\\escape";
    WriteText(hostile, "");
    Detail::RemoveDirIterator walk(TextPath(dir.Path()), true);
    Result result;
    while ((result = walk.Next()).IsOk() && walk != Detail::DirIterator()) {
    }
    EXPECT_EQ(result.Code(), 0x70Bu);
    EXPECT_EQ(result.Message().rfind("Failed to delete file '" + hostile + "'.", 0), 0u) << result.Message();
    EXPECT_TRUE(Has(result, "Unsafe file path rejected."));
    EXPECT_TRUE(walk == Detail::DirIterator());
    EXPECT_TRUE(walk.GetResult().IsOk() == false);
    EXPECT_TRUE(fs::exists(hostile));
}

TEST(CopyDirIteratorTest, CopiesTreesAndReportsAMissingSource) {
    ScratchDir dir;
    const std::string src = dir / "src";
    fs::create_directories(src + "/sub/deep");
    WriteText(src + "/sub/deep/f", "f");
    WriteText(src + "/g", "g");
    fs::create_symlink("g", src + "/sub/link");
    fs::create_directory(dir / "dst");
    WriteText(dir / "dst/g", "old");

    Detail::CopyDirIterator copy(TextPath(src), TextPath(dir / "dst/"), true);
    while (copy.Next().IsOk() && copy != Detail::DirIterator()) {
    }
    QV_EXPECT_OK(copy.GetResult()) << copy.GetResult().ToString();
    EXPECT_EQ(ReadText(dir / "dst/sub/deep/f"), "f");
    EXPECT_EQ(ReadText(dir / "dst/g"), "g");  // overwritten
    EXPECT_TRUE(fs::is_symlink(dir / "dst/sub/link"));

    Detail::CopyDirIterator nowhere(TextPath(src), TextPath(), true);
    while (nowhere.Next().IsOk() && nowhere != Detail::DirIterator()) {
    }
    QV_EXPECT_OK(nowhere.GetResult());

    Detail::CopyDirIterator missing(TextPath(dir / "none"), TextPath(dir / "out"), true);
    Result result = missing.Next();
    EXPECT_EQ(result.Code(), 0x70Cu);
    EXPECT_TRUE(missing == Detail::DirIterator());
    EXPECT_FALSE(fs::exists(dir / "out"));

    // A flat copy takes the top level and creates subdirectories empty.
    fs::create_directory(dir / "flat");
    Detail::CopyDirIterator flat(TextPath(src), TextPath(dir / "flat"), false);
    while (flat.Next().IsOk() && flat != Detail::DirIterator()) {
    }
    QV_EXPECT_OK(flat.GetResult());
    EXPECT_EQ(ReadText(dir / "flat/g"), "g");
    EXPECT_TRUE(fs::is_directory(dir / "flat/sub"));
    EXPECT_TRUE(fs::is_empty(dir / "flat/sub"));
}

TEST(TextIsEmptyTest, FilesAndDirectories) {
    ScratchDir dir;
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "full");
    WriteText(dir / "full/x", "");
    WriteText(dir / "zero", "");
    WriteText(dir / "one", "1");
    EXPECT_TRUE(IsEmpty(TextPath(dir / "empty")).Value());
    EXPECT_FALSE(IsEmpty(TextPath(dir / "full")).Value());
    EXPECT_TRUE(IsEmpty(TextPath(dir / "zero")).Value());
    EXPECT_FALSE(IsEmpty(TextPath(dir / "one")).Value());
    EXPECT_EQ(IsEmpty(TextPath(dir / "none")).Code(), 0x70Cu);
}

std::set<std::string> List(DirectoryIterator it, const std::string& root) {
    std::set<std::string> names;
    while (!it.AtEnd()) {
        names.insert(it->Path().Text().substr(root.size() + 1));
        QV_EXPECT_OK(it.Increment());
    }
    return names;
}

TEST(DirectoryIteratorTest, FlatRecursiveAndFollowingLinks) {
    ScratchDir dir;
    ScratchDir outside;
    WriteText(outside / "o", "");
    fs::create_directories(dir / "a/b");
    WriteText(dir / "a/b/f", "");
    fs::create_directory_symlink(outside.Path(), dir / "a/out");
    fs::create_directory_symlink(dir.Path(), dir / "a/loop");

    EXPECT_EQ(List(DirectoryIteratorOpen(FilePath(dir.Path()), 0).Value(), dir.Path()), (std::set<std::string>{"a"}));
    EXPECT_EQ(List(RecursiveDirectoryIteratorOpen(FilePath(dir.Path()), 0).Value(), dir.Path()),
              (std::set<std::string>{"a", "a/b", "a/b/f", "a/out", "a/loop"}));
    // Following links enters "out" but does not walk around the loop forever.
    const auto followed = List(RecursiveDirectoryIteratorOpen(FilePath(dir.Path()), 2).Value(), dir.Path());
    EXPECT_TRUE(followed.count("a/out/o"));
    EXPECT_FALSE(followed.count("a/loop/a"));

    auto empty = DirectoryIteratorOpen(FilePath(dir / "a/b"), 0);
    QV_ASSERT_OK(empty);
    EXPECT_FALSE(empty.Value().AtEnd());
    fs::create_directory(dir / "e");
    EXPECT_TRUE(DirectoryIteratorOpen(FilePath(dir / "e"), 0).Value().AtEnd());
    EXPECT_TRUE(DirectoryIteratorOpen(FilePath(dir / "e"), 0).Value() == DirectoryIterator());

    auto missing = DirectoryIteratorOpen(FilePath(dir / "none"), 1);
    EXPECT_EQ(missing.Code(), 0x70Cu);
    EXPECT_EQ(missing.GetResult().Message().rfind(
                  "Failed to create directory iterator for '" + (dir / "none") + "' with options 1.", 0),
              0u);
    auto missingRecursive = RecursiveDirectoryIteratorOpen(FilePath(dir / "none"), 0);
    EXPECT_TRUE(Has(missingRecursive.GetResult(),
                    "Failed to create recursive directory iterator for '" + (dir / "none") + "' with options 0."));
}

TEST(DirectoryIteratorTest, EntryPredicates) {
    ScratchDir dir;
    WriteText(dir / "f", "");
    fs::create_directory(dir / "d");
    fs::create_directory_symlink(dir / "d", dir / "l");
    auto it = DirectoryIteratorOpen(FilePath(dir.Path()), 0).Value();
    int seen = 0;
    for (; !it.AtEnd(); static_cast<void>(it.Increment())) {
        const DirectoryEntry& e = *it;
        const std::string name = e.Path().Filename().Text();
        ++seen;
        EXPECT_TRUE(PathExists(e).Value());
        EXPECT_EQ(IsRegularFile(e).Value(), name == "f");
        EXPECT_EQ(IsDirectory(e).Value(), name == "d" || name == "l");
        EXPECT_EQ(IsSymlink(e).Value(), name == "l");
        EXPECT_FALSE(IsOther(e).Value());
        EXPECT_FALSE(IsFifo(e).Value());
    }
    EXPECT_EQ(seen, 3);
    const DirectoryEntry gone(FilePath(dir / "x"), FileType::NotFound);
    EXPECT_FALSE(PathExists(gone).Value());
    EXPECT_EQ(IsDirectory(gone).Code(), 0x70Cu);
}

TEST(ForEachFileTest, VisitsEntriesFilesAndStopsOnRequest) {
    ScratchDir dir;
    std::vector<std::string> visited;
    const auto collect = [&](const FilePath& p, const QvFileStatus&) {
        visited.push_back(p.Text());
        return true;
    };
    QV_EXPECT_OK(ForEachFile(FilePath(dir / "none"), collect, true));
    EXPECT_TRUE(visited.empty());

    WriteText(dir / "single", "12");
    QvFileStatus seenStatus{};
    QV_EXPECT_OK(ForEachFile(
        FilePath(dir / "single"),
        [&](const FilePath& p, const QvFileStatus& s) {
            visited.push_back(p.Text());
            seenStatus = s;
            return false;
        },
        false));
    EXPECT_EQ(visited, std::vector<std::string>{dir / "single"});
    EXPECT_EQ(seenStatus.size, 2u);

    for (int i = 0; i < 4; ++i)
        WriteText(dir / ("f" + std::to_string(i)), "");
    int calls = 0;
    QV_EXPECT_OK(ForEachFile(
        FilePath(dir.Path()), [&](const FilePath&, const QvFileStatus&) { return ++calls < 2; }, false));
    EXPECT_EQ(calls, 2);

    fs::create_directories(dir / "sub");
    WriteText(dir / "sub/inner", "");
    visited.clear();
    QV_EXPECT_OK(ForEachFile(FilePath(dir.Path()), collect, true));
    EXPECT_EQ(visited.size(), 7u);
    EXPECT_EQ(ForEachFile(FilePath(dir.Path()), FileVisitor(), true).Code(), 0x70Bu);
}

TEST(ForEachFileTest, EntriesThatVanishOrDangleAreSkipped) {
    ScratchDir dir;
    for (int i = 0; i < 30; ++i)
        WriteText(dir / ("f" + std::to_string(i)), "");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    int calls = 0;
    Result result = ForEachFile(
        FilePath(dir.Path()),
        [&](const FilePath&, const QvFileStatus&) {
            if (++calls == 1) {
                for (int i = 0; i < 30; ++i)
                    fs::remove(dir / ("f" + std::to_string(i)));
            }
            return true;
        },
        true);
    QV_EXPECT_OK(result) << result.ToString();
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 2);
}

class CleanupTest : public ::testing::Test {
  protected:
    ScratchDir dir;
    // Files f0 (oldest) .. f4 (newest) and directories d0 .. d2, with times a
    // minute apart.
    void SetUp() override {
        const std::uint64_t base = 116444736000000000ULL + 1600000000ULL * 10000000ULL;
        for (int i = 0; i < 5; ++i) {
            const std::string p = dir / ("f" + std::to_string(i));
            WriteText(p, "x");
            QV_ASSERT_OK(SetLastWriteTime(FilePath(p), base + i * 600000000ULL));
        }
        for (int i = 0; i < 3; ++i) {
            const std::string p = dir / ("d" + std::to_string(i));
            fs::create_directory(p);
            if (i != 1)
                WriteText(p + "/content", "c");  // d1 stays empty
            QV_ASSERT_OK(SetLastWriteTime(FilePath(p), base + i * 600000000ULL));
        }
    }
    std::set<std::string> Left() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path()))
            names.insert(e.path().filename().string());
        return names;
    }
};

TEST_F(CleanupTest, KeepsTheNewestFiles) {
    QV_ASSERT_OK(RemoveOldFilesAndDirectories(FilePath(dir.Path()), 2, 10));
    EXPECT_EQ(Left(), (std::set<std::string>{"f3", "f4", "d0", "d2"}));  // empty kept d1 removed too
}

TEST_F(CleanupTest, KeepsNothingOrEverything) {
    QV_ASSERT_OK(RemoveOldFilesAndDirectories(FilePath(dir.Path()), 10, 10));
    EXPECT_EQ(Left(), (std::set<std::string>{"f0", "f1", "f2", "f3", "f4", "d0", "d2"}));
    QV_ASSERT_OK(RemoveOldFilesAndDirectories(FilePath(dir.Path()), 0, 0));
    EXPECT_TRUE(Left().empty());
}

TEST_F(CleanupTest, KeepsTheNewestDirectoriesAndSurvivesDanglingLinks) {
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    QV_ASSERT_OK(RemoveOldFilesAndDirectories(FilePath(dir.Path()), 10, 1));
    const auto left = Left();
    EXPECT_TRUE(left.count("d2"));
    EXPECT_FALSE(left.count("d0"));
    EXPECT_FALSE(left.count("d1"));
    EXPECT_TRUE(left.count("f0"));
    QV_EXPECT_OK(RemoveOldFilesAndDirectories(FilePath(dir / "none"), 1, 1));
}

}  // namespace
}  // namespace QvMeasSrv

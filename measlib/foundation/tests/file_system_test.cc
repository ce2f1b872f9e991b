/*
 * Exercises the file helpers against real files in scratch directories, comparing the returned
 * code and message with what std::filesystem, stat or a plain read finds afterwards. The overloads
 * for FilePath and TextPath share names but not behaviour: they differ in failure texts, in how
 * links are reported and in what RemoveFile does to a full directory, so each family has its own
 * tests. Reading through IQvFileAccess5 runs on a fake that touches no disk and counts opened and
 * closed handles. Two tests change state of the whole process: one restores the current directory
 * itself, the other lowers the file size limit in a child process.
 */
#include "measlib/foundation/file_system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "file_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {
namespace file_system_test {

namespace fs = std::filesystem;
using Testing::ReadText;
using Testing::ScratchDir;
using Testing::WriteText;

// File times count units of 100 ns, so one second is 10,000,000 of them, and this is the count at
// 1970-01-01 00:00:00 UTC. The time tests add to it or subtract from it to get values that stat
// can confirm.
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ULL;

// Looks for the part anywhere in the message, because a failure text may be followed by the
// underlying error. Where the exact start matters, the tests use rfind(text, 0) == 0 instead,
// which matches only at position 0.
bool Has(const Result& result, const std::string& part) { return result.Message().find(part) != std::string::npos; }

// Reads the time from stat directly, so that a setter and getter sharing the same conversion error
// would still be caught. A failed stat is reported as a test failure and yields the zeroed time.
struct timespec MTime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// ---- FilePath family --------------------------------------------------------

TEST(FilePathFamilyTest, RemoveAndCreate) {
    ScratchDir dir;
    // Removing what is not there counts as success in both functions, so callers need no existence
    // check first.
    QV_EXPECT_OK(RemoveFile(FilePath(dir / "missing")));
    QV_EXPECT_OK(RemoveAll(FilePath(dir / "missing")));
    fs::create_directory(dir / "full");
    WriteText(dir / "full/f", "x");
    Result notEmpty = RemoveFile(FilePath(dir / "full"));
    EXPECT_EQ(notEmpty.Code(), 0x712u);
    EXPECT_EQ(notEmpty.Message().rfind("Failed to remove '" + (dir / "full") + "'. ", 0), 0u) << notEmpty.Message();
    QV_EXPECT_OK(RemoveAll(FilePath(dir / "full")));
    EXPECT_FALSE(fs::exists(dir / "full"));

    QV_EXPECT_OK(CreateDirectories(FilePath(dir / "a/b/c")));
    // Creating a chain that already exists succeeds, and so does CreateDirectory on an existing
    // directory. Only a missing parent makes CreateDirectory fail, as with x/y below.
    QV_EXPECT_OK(CreateDirectories(FilePath(dir / "a/b/c")));
    QV_EXPECT_OK(CreateDirectory(FilePath(dir / "a")));
    Result noParent = CreateDirectory(FilePath(dir / "x/y"));
    EXPECT_EQ(noParent.Code(), 0x70Cu);
    EXPECT_TRUE(Has(noParent, "Failed to create directory '" + (dir / "x/y") + "'."));
}

TEST(FilePathFamilyTest, PredicatesAndStatus) {
    ScratchDir dir;
    WriteText(dir / "file", "abc");
    fs::create_directory(dir / "dir");
    fs::create_symlink(dir / "file", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    const FilePath missing(dir / "missing");
    // For a missing path PathExists answers false, while the type predicates below return an
    // error. A caller must therefore check the result before taking its value.
    EXPECT_FALSE(PathExists(missing).Value());
    using PathPredicate = ResultOr<bool> (*)(const FilePath&);
    for (PathPredicate predicate :
         std::initializer_list<PathPredicate>{&IsDirectory, &IsRegularFile, &IsSymlink, &IsFifo, &IsOther}) {
        auto answer = predicate(missing);
        EXPECT_EQ(answer.Code(), 0x70Cu);
        EXPECT_TRUE(answer.GetResult().Message().find("Failed") == std::string::npos);  // bare error
    }
    auto status = FileStatusOf(missing);
    EXPECT_EQ(status.Code(), 0x70Cu);
    EXPECT_TRUE(Has(status.GetResult(), "Failed to read status for '" + missing.Text() + "'."));

    // The link row shows which queries follow links: IsRegularFile and FileStatusOf describe the
    // file it points to, only IsSymlink looks at the link itself, and so regular and symlink are
    // both true. A FIFO also counts as other.
    struct Row {
        const char* name;
        bool exists, directory, regular, symlink, fifo, other;
        FileType type;
    } rows[] = {
        {"file", true, false, true, false, false, false, FileType::Regular},
        {"dir", true, true, false, false, false, false, FileType::Directory},
        {"link", true, false, true, true, false, false, FileType::Regular},
        {"fifo", true, false, false, false, true, true, FileType::Fifo},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FilePath p(dir / row.name);
        EXPECT_EQ(PathExists(p).Value(), row.exists);
        EXPECT_EQ(IsDirectory(p).Value(), row.directory);
        EXPECT_EQ(IsRegularFile(p).Value(), row.regular);
        EXPECT_EQ(IsSymlink(p).Value(), row.symlink);
        EXPECT_EQ(IsFifo(p).Value(), row.fifo);
        EXPECT_EQ(IsOther(p).Value(), row.other);
        EXPECT_FALSE(IsSocket(p).Value());
        EXPECT_FALSE(IsBlockFile(p).Value());
        EXPECT_FALSE(IsCharacterFile(p).Value());
        EXPECT_EQ(FileStatusOf(p).Value().Type(), row.type);
    }
    EXPECT_TRUE(IsEmpty(FilePath(dir / "dir")).Value());
    EXPECT_FALSE(IsEmpty(FilePath(dir / "file")).Value());
    // The scratch directory now holds the file, the directory, the link and the FIFO. IsEmpty
    // handles directories and regular files; for the FIFO it returns an error rather than an
    // answer.
    EXPECT_FALSE(IsEmpty(FilePath(dir.Path())).Value());
    EXPECT_FALSE(IsEmpty(FilePath(dir / "fifo")).IsOk());
    EXPECT_EQ(FileSize(FilePath(dir / "file")).Value(), 3u);
    EXPECT_TRUE(Has(FileSize(FilePath(dir / "dir")).GetResult(), "Failed to read size for '"));
}

TEST(FilePathFamilyTest, PermissionsPassUnchanged) {
    ScratchDir dir;
    const FilePath file(dir / "p");
    WriteText(file.Text(), "");
    QV_ASSERT_OK(SetPermissions(file, 0x1A4));
    struct stat st {};
    ::stat(file.CStr(), &st);
    // 0x1A4 is octal 0644. The mask 07777 strips the file type bits that stat keeps in the same
    // field.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const std::uint32_t read = FileStatusOf(file).Value().Permissions();
    EXPECT_EQ(read, 0x1A4u);
    // 0x124 is octal 0444, bits that 0644 already contains, so the union is unchanged. This is the
    // read, modify, write sequence of a caller that adds a permission, and it works only if
    // reading and setting use the same bit layout.
    QV_ASSERT_OK(SetPermissions(file, read | 0x124));
    EXPECT_EQ(FileStatusOf(file).Value().Permissions(), 0x1A4u);
    // 0x400 is the set-group-ID bit (octal 2000) and 0x1ED is 0755, together 0x5ED. A mask of only
    // the nine rwx bits on either the setting or the reading side would lose the first.
    QV_ASSERT_OK(SetPermissions(file, 0x400 | 0x1ED));
    EXPECT_EQ(FileStatusOf(file).Value().Permissions(), 0x5EDu);
    EXPECT_TRUE(Has(SetPermissions(FilePath(dir / "none"), 0x1A4), "Failed to set permissions for '"));
}

TEST(FilePathFamilyTest, FileTimesAgreeWithStat) {
    ScratchDir dir;
    const FilePath file(dir / "t");
    WriteText(file.Text(), "x");

    // The epoch, with a last digit that cannot be represented.
    QV_ASSERT_OK(SetLastWriteTime(file, kFileTimeOf1970 + 9));
    // The 9 extra units are 900 ns, less than the microsecond that is kept, so they are cut off
    // and the time read back is exactly the epoch.
    struct timespec ts = MTime(file.Text());
    EXPECT_EQ(ts.tv_sec, 0);
    EXPECT_EQ(ts.tv_nsec, 0);
    EXPECT_EQ(LastWriteTime(file).Value(), kFileTimeOf1970);

    // 2021-03-04 05:06:07.1234567 UTC = 1614834367 s after 1970.
    const std::uint64_t when = kFileTimeOf1970 + 1614834367ULL * 10000000ULL + 1234567;
    QV_ASSERT_OK(SetLastWriteTime(file, when));
    // The fraction of 1,234,567 units is 123,456,700 ns. Whole microseconds leave 123,456,000 ns,
    // which is 7 units less, hence when - 7 when it is read back.
    ts = MTime(file.Text());
    EXPECT_EQ(ts.tv_sec, 1614834367);
    EXPECT_EQ(ts.tv_nsec, 123456000);
    EXPECT_EQ(LastWriteTime(file).Value(), when - 7);

    // Before 1970.
    const std::uint64_t early = kFileTimeOf1970 - 10000000ULL * 3600;
    QV_ASSERT_OK(SetLastWriteTime(file, early));
    EXPECT_EQ(MTime(file.Text()).tv_sec, -3600);
    EXPECT_EQ(LastWriteTime(file).Value(), early);

    QV_ASSERT_OK(SetLastWriteTimeNow(file));
    EXPECT_GT(LastWriteTime(file).Value(), early);

    const FilePath missing(dir / "gone");
    EXPECT_TRUE(
        Has(LastWriteTime(missing).GetResult(), "Failed to read last write time for '" + missing.Text() + "'."));
    EXPECT_TRUE(Has(SetLastWriteTime(missing, when), "Failed set last write time for '" + missing.Text() + "'."));
    EXPECT_TRUE(Has(SetLastWriteTimeNow(missing), "Failed to set last write time for '" + missing.Text() + "'."));
}

TEST(FilePathFamilyTest, CopyRenameResize) {
    ScratchDir dir;
    WriteText(dir / "a", "new");
    WriteText(dir / "b", "old");
    // Only the bits 0x1FF count.
    QV_ASSERT_OK(Copy(FilePath(dir / "a"), FilePath(dir / "b"), 0x402));
    EXPECT_EQ(ReadText(dir / "b"), "new");
    // The message prints the options as the caller passed them, 0x402 = 1026 in decimal, although
    // only 0x402 & 0x1FF = 2 takes effect.
    Result failed = Copy(FilePath(dir / "none"), FilePath(dir / "c"), 0x402);
    EXPECT_EQ(failed.Code(), 0x70Cu);
    EXPECT_TRUE(Has(failed, "Failed to copy '" + (dir / "none") + "' to '" + (dir / "c") + "' with options 1026."));

    WriteText(dir / "b", "old");
    // With no options an existing target is an error with its own code, 0x70F, whereas
    // SkipExisting reports success and leaves the target untouched. Success there does not mean
    // that the content was copied.
    Result exists = CopyFile(FilePath(dir / "a"), FilePath(dir / "b"), 0);
    EXPECT_EQ(exists.Code(), 0x70Fu);
    EXPECT_TRUE(Has(exists, "Failed to copy file '"));
    QV_EXPECT_OK(CopyFile(FilePath(dir / "a"), FilePath(dir / "b"), CopyOptions::SkipExisting));
    EXPECT_EQ(ReadText(dir / "b"), "old");

    // A recursive copy does not follow a link back to its root.
    fs::create_directories(dir / "tree/sub");
    WriteText(dir / "tree/sub/f", "f");
    fs::create_directory_symlink("../..", dir / "tree/sub/loop");
    // The link's target is resolved from tree/sub, so it leads to the scratch directory holding
    // both tree and copy. Descending into it would copy the copy again and again; the link has to
    // arrive as a link.
    QV_ASSERT_OK(Copy(FilePath(dir / "tree"), FilePath(dir / "copy"), CopyOptions::Recursive));
    EXPECT_EQ(ReadText(dir / "copy/sub/f"), "f");
    EXPECT_TRUE(fs::is_symlink(dir / "copy/sub/loop"));

    // Renaming replaces the existing b. It also uses up a, which is why the same call fails the
    // second time.
    QV_ASSERT_OK(RenameFile(FilePath(dir / "a"), FilePath(dir / "b")));
    EXPECT_EQ(ReadText(dir / "b"), "new");
    EXPECT_TRUE(Has(RenameFile(FilePath(dir / "a"), FilePath(dir / "b")),
                    "Failed to rename '" + (dir / "a") + "' to '" + (dir / "b") + "'."));

    QV_ASSERT_OK(ResizeFile(FilePath(dir / "b"), 1000));
    EXPECT_EQ(fs::file_size(dir / "b"), 1000u);
    EXPECT_TRUE(Has(ResizeFile(FilePath(dir / "none"), 12), "Failed to resize file '" + (dir / "none") + "' to 12."));
}

TEST(FilePathFamilyTest, CanonicalRelativeCurrentTemp) {
    ScratchDir dir;
    fs::create_directories(dir / "a/b");
    fs::create_directories(dir / "a/d");
    // The expected paths start from the canonical root because the temporary directory may itself
    // be reached through a link, and canonical results have such links resolved.
    const std::string root = fs::canonical(dir.Path()).string();
    EXPECT_EQ(MakeCanonicalPath(FilePath(dir / "a/./b/../d")).Value().Text(), root + "/a/d");
    EXPECT_TRUE(Has(MakeCanonicalPath(FilePath(dir / "zz")).GetResult(), "Failed make canonical path from '"));
    // From a/d the way leads up one level and then down into b. The file c.txt was never created,
    // so the last component need not exist, while MakeCanonicalPath above fails for a missing
    // path.
    EXPECT_EQ(MakeRelativePath(FilePath(dir / "a/b/c.txt"), FilePath(dir / "a/d")).Value().Text(), "../b/c.txt");
    EXPECT_EQ(MakeRelativePath(FilePath(dir / "a/b"), FilePath(dir / "a/b/")).Value().Text(), ".");

    // The current directory belongs to the whole process, so it is saved here and set back below.
    // Otherwise later tests would run inside a scratch directory that is gone.
    auto before = CurrentPath();
    QV_ASSERT_OK(before);
    QV_ASSERT_OK(SetCurrentPath(FilePath(dir / "a")));
    EXPECT_EQ(CurrentPath().Value().Text(), root + "/a");
    EXPECT_EQ(CurrentPath<TextPath>().Value().Text(), root + "/a");
    QV_ASSERT_OK(SetCurrentPath(before.Value()));
    EXPECT_TRUE(Has(SetCurrentPath(FilePath(dir / "none")), "Failed to set current_path '"));

    EXPECT_TRUE(fs::is_directory(TempDirectoryPath().Value().Text()));
    EXPECT_TRUE(fs::is_directory(TempDirectoryPath<TextPath>().Value().Text()));
    // The default form leaves a backslash alone, as it is an ordinary character in a POSIX file
    // name; the TextPath form turns it into a separator.
    EXPECT_EQ(ToNativePath("a\\b").Value(), "a\\b");
    EXPECT_EQ(ToNativePath<TextPath>("a\\b").Value().Text(), "a/b");
}

TEST(FilePathFamilyTest, PathsWithNulAreRefused) {
    ScratchDir dir;
    WriteText(dir / "victim", "keep");
    // The explicit length of 5 keeps the NUL and the four characters after it; without it the
    // string would end before the NUL. Passed on as a C string, this path would name victim
    // itself, so RemoveFile must reject it before any system call.
    const FilePath hostile(std::string(dir / "victim") + std::string("\0.tmp", 5));
    Result removed = RemoveFile(hostile);
    EXPECT_EQ(removed.Code(), 0x70Bu);
    EXPECT_TRUE(Has(removed, "Unsafe file path rejected."));
    EXPECT_TRUE(fs::exists(dir / "victim"));
    EXPECT_FALSE(PathExists(hostile).IsOk());
    EXPECT_EQ(OpenCFile(hostile, "rb"), nullptr);
    EXPECT_EQ(OpenCFile(static_cast<const char*>(nullptr), "rb"), nullptr);
    EXPECT_EQ(OpenCFile(FilePath(dir / "victim"), nullptr), nullptr);
}

TEST(FilePathFamilyTest, OverLongNamesFailWithThePath) {
    ScratchDir dir;
    // 300 characters exceed the 255 that common file systems allow for one name. The failure thus
    // comes from the system and not from a check of the path's form, and the message must still
    // carry the whole name.
    const std::string longName = dir / std::string(300, 'n');
    Result removed = RemoveFile(FilePath(longName));
    EXPECT_EQ(removed.Code(), 0x734u);  // ENAMETOOLONG
    EXPECT_TRUE(Has(removed, "Failed to remove '" + longName + "'."));
    auto status = FileStatusOf(TextPath(longName));
    EXPECT_EQ(status.Code(), 0x734u);
    EXPECT_TRUE(Has(status.GetResult(), "Failed to get file status for '" + longName + "'."));
    EXPECT_EQ(ReadFileBytes(FilePath(longName)).Code(), 0x704u);
}

TEST(FilePathFamilyTest, CreateAndReadWholeFiles) {
    ScratchDir dir;
    const FilePath file(dir / "data.bin");
    QV_ASSERT_OK(CreateFile(file));
    EXPECT_TRUE(ReadFileBytes(file).Value().empty());
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(static_cast<char>(i));
    WriteText(file.Text(), hundred);
    // The second argument is an upper bound on the bytes read: 10 gives the first 10, 0 means no
    // bound, and 1000 on a file of 100 bytes gives 100 without an error.
    EXPECT_EQ(ReadFileBytes(file, 10).Value(), std::vector<std::uint8_t>(hundred.begin(), hundred.begin() + 10));
    EXPECT_EQ(ReadFileBytes(file, 0).Value(), std::vector<std::uint8_t>(hundred.begin(), hundred.end()));
    EXPECT_EQ(ReadFileBytes(file, 1000).Value().size(), 100u);
    QV_ASSERT_OK(CreateFile(file));  // truncates
    EXPECT_EQ(fs::file_size(file.Text()), 0u);

    auto missing = ReadFileBytes(FilePath(dir / "none"));
    EXPECT_EQ(missing.Code(), 0x704u);
    EXPECT_EQ(missing.GetResult().Message(), "Could not open " + (dir / "none") + " for reading.");
    EXPECT_EQ(ReadFileBytes(FilePath(dir.Path())).Code(), 0x704u);
    Result cannotCreate = CreateFile(FilePath(dir / "no/such/dir/f"));
    EXPECT_EQ(cannotCreate.Code(), 0x704u);
    EXPECT_EQ(cannotCreate.Message(), "Could not create file " + (dir / "no/such/dir/f") + ".");
}

// Files may grow to `bytes` at most from here on, as on a nearly full disk:
// a write past that fails instead of ending the process.
void LimitFileSize(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both lowered, so an unprivileged process cannot raise them again.
    // With SIGXFSZ ignored above, a write past the limit returns an error.
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(directory))
        names.push_back(e.path().filename());
    // directory_iterator gives entries in no specified order; sorting lets callers compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A replacement that does not fit the disk fails and leaves the file as it
// was, with nothing beside it. 0 when it does.
int ReplaceOnAFullDisk() {
    ScratchDir dir;
    // The old content is written before the limit is set. It has 11 bytes and would fit anyway,
    // while the 4096 bytes of the replacement cannot fit into 100.
    WriteText(dir / "rules.json", "old content");
    LimitFileSize(100);
    const std::string content(4096, 'n');
    const Result replaced = ReplaceFileContent(FilePath(dir / "rules.json"), content.data(), content.size());
    const std::string kept = ReadText(dir / "rules.json");
    std::fprintf(stderr, "%s; file \"%s\"; %zu entries\n", replaced.ToString().c_str(), kept.c_str(),
                 Entries(dir.Path()).size());
    // Success needs all three: the call reports the failure, the old bytes are intact, and the one
    // entry shows that no temporary file was left beside it.
    return !replaced.IsOk() && kept == "old content" && Entries(dir.Path()).size() == 1 ? 0 : 1;
}

TEST(FilePathFamilyDeathTest, ReplaceOnAFullDiskFailsAndKeepsTheOldFile) {
    // The file size limit holds for the whole process: a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function returns before _exit is called, so its scratch directory is already destroyed;
    // _exit itself would skip destructors. The exit status carries the verdict back to the parent
    // process.
    EXPECT_EXIT(_exit(ReplaceOnAFullDisk()), ::testing::ExitedWithCode(0), "");
}

// A replaced file keeps its permissions, a name that is a link keeps naming
// the file it points to, and a file that did not exist is created.
TEST(FilePathFamilyTest, ReplaceChangesTheContentOnly) {
    ScratchDir dir;
    WriteText(dir / "secret.json", "old");
    ASSERT_EQ(::chmod((dir / "secret.json").c_str(), 0640), 0);
    ASSERT_EQ(::symlink((dir / "secret.json").c_str(), (dir / "link.json").c_str()), 0);
    // The replacement goes through the link. Putting a new file in place of the name given would
    // turn link.json into a regular file and leave secret.json with the old content.
    QV_ASSERT_OK(ReplaceFileContent(FilePath(dir / "link.json"), "new", 3));
    EXPECT_EQ(ReadText(dir / "secret.json"), "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(fs::status(dir / "secret.json").permissions(), fs::perms(0640));
    QV_ASSERT_OK(ReplaceFileContent(FilePath(dir / "fresh.json"), "", 0));
    // Listing the whole directory also proves that neither replacement left a temporary file
    // behind.
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"fresh.json", "link.json", "secret.json"}));
    EXPECT_EQ(ReplaceFileContent(FilePath(dir / "no/such/dir.json"), "x", 1).Code(), 0x704u);
}

// ---- runtime file access --------------------------------------------------------

class FakeFileAccess : public IQvFileAccess5 {
  public:
    std::string content = "0123456789";
    // Zero means success and a negative value is returned as the error of that call. Each answer
    // is separate, so a test can let the calls before it succeed.
    std::int32_t statusAnswer = 0, openAnswer = 0, readAnswer = 0, closeAnswer = 0;
    // Bytes by which Read falls short while still reporting success. It must not exceed the count
    // asked for, as the subtraction is unsigned.
    std::uint32_t shortBy = 0;
    int opened = 0, closed = 0;
    std::uint32_t lastMode = 0;

    // References are not counted, since the tests keep the fake on the stack and a release must
    // not delete it.
    std::uint32_t QvAddRef() override { return 1; }
    std::int32_t QvQueryInterface(const InterfaceId&, void**) override {
        return static_cast<std::int32_t>(0x9811071Au);
    }
    std::uint32_t QvRelease() override { return 1; }
    std::int32_t Open(const char*, std::uint32_t mode, std::uint32_t* handle) override {
        lastMode = mode;
        if (openAnswer < 0)
            return openAnswer;
        // Only successful opens are counted, so a reader that closes after a failed open makes the
        // two counters differ.
        ++opened;
        *handle = 7;
        return 0;
    }
    std::int32_t Close(std::uint32_t handle) override {
        EXPECT_EQ(handle, 7u);
        ++closed;
        return closeAnswer;
    }
    // Copies from the start of content whatever was read before, so it serves a reader that asks
    // for everything in one call. The count less shortBy must not exceed content.size().
    std::int32_t Read(std::uint32_t, void* buffer, std::uint32_t count, std::uint32_t* read) override {
        if (readAnswer < 0)
            return readAnswer;
        *read = count - shortBy;
        if (count)
            std::memcpy(buffer, content.data(), *read);
        return 0;
    }
    // The remaining operations fail, which ties the reader to GetStatus for the size: one that
    // used GetSize, or Seek and Tell, would not pass.
    std::int32_t Write(std::uint32_t, const void*, std::uint32_t, std::uint32_t*) override { return -1; }
    std::int32_t Seek(std::uint32_t, std::int32_t, std::int32_t) override { return -1; }
    std::int32_t Tell(std::uint32_t, std::int32_t*) override { return -1; }
    std::int32_t Flush(std::uint32_t) override { return -1; }
    std::int32_t GetSize(std::uint32_t, std::uint32_t*) override { return -1; }
    std::int32_t GetStatus(const char*, QvFileStatus* status) override {
        EXPECT_EQ(status->size, 0u);  // zeroed before the call
        if (statusAnswer < 0)
            return statusAnswer;
        status->size = content.size();
        return 0;
    }
};

TEST(RuntimeFileAccessTest, ReadsThroughTheInterfaceAndNeverLeavesAHandleOpen) {
    EXPECT_EQ(ReadFileBytes(nullptr, "x").Code(), 0x70Bu);
    EXPECT_EQ(ReadFileBytes(nullptr, "x").GetResult().Message(), "IQvFileAccess5 pointer is null.");

    FakeFileAccess ok;
    auto all = ReadFileBytes(&ok, "f");
    QV_ASSERT_OK(all);
    EXPECT_EQ(std::string(all->begin(), all->end()), "0123456789");
    EXPECT_EQ(ok.lastMode, 0x51u);
    EXPECT_EQ(ReadFileBytes(&ok, "f", 4).Value().size(), 4u);
    // Two reads have gone through this fake, so both counters stand at 2, the bounded read having
    // closed its handle as well.
    EXPECT_EQ(ok.opened, ok.closed);

    struct Case {
        const char* what;
        // A pointer to member selects which answer the row turns into a failure, so one loop
        // covers the four stages of a read.
        std::int32_t FakeFileAccess::*answer;
        std::uint32_t code;
        const char* message;
    } cases[] = {
        {"status", &FakeFileAccess::statusAnswer, 0x70C, "Failed to get file status for f."},
        {"open", &FakeFileAccess::openAnswer, 0x704, "Failed to open file f."},
        {"read", &FakeFileAccess::readAnswer, 0x706, "Failed to read file f."},
        {"close", &FakeFileAccess::closeAnswer, 0x712, "Failed to close file f."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFileAccess fake;
        // For the status row this gives 0x9811070C. The top bit makes it negative as a signed
        // value, which the fake takes as failure, and the low part is what Code() must return.
        fake.*c.answer = static_cast<std::int32_t>(0x98110000u | c.code);
        auto result = ReadFileBytes(&fake, "f");
        EXPECT_EQ(result.Code(), c.code);
        EXPECT_TRUE(Has(result.GetResult(), c.message)) << result.GetResult().Message();
        // Status and open failures leave both counters at 0, read and close failures at 1. A
        // failed read must still close the handle, and a failed close must not be tried again.
        EXPECT_EQ(fake.opened, fake.closed);
    }

    FakeFileAccess shortRead;
    shortRead.shortBy = 3;
    auto result = ReadFileBytes(&shortRead, "f");
    // Ten bytes were asked for and 10 - 3 = 7 arrived. Read reported success, so the reader has to
    // compare the counts itself, and it returns a code different from the 0x706 of a failed read.
    EXPECT_EQ(result.Code(), 0x8000u);
    EXPECT_EQ(result.GetResult().Message(), "Failed to read content from f. Only read 7 != 10 bytes.");
    EXPECT_EQ(shortRead.opened, shortRead.closed);
}

// ---- text family --------------------------------------------------------------------

TEST(TextFamilyTest, StatusQueries) {
    ScratchDir dir;
    WriteText(dir / "f", "12345");
    fs::create_directory(dir / "d");
    fs::create_symlink(dir / "f", dir / "l");
    const TextPath file(dir / "f"), directory(dir / "d"), link(dir / "l"), missing(dir / "m");

    EXPECT_TRUE(PathExists(file).Value());
    EXPECT_FALSE(PathExists(missing).Value());
    auto missingDir = IsDirectory(missing);
    EXPECT_EQ(missingDir.Code(), 0x70Cu);
    EXPECT_TRUE(Has(missingDir.GetResult(), "Failed to get file status for '" + missing.Text() + "'."));
    EXPECT_TRUE(IsDirectory(directory).Value());
    EXPECT_FALSE(IsDirectory(file).Value());
    EXPECT_TRUE(IsRegularFile(file).Value());
    // Here a link is reported as a link: FileTypeOf gives Symlink below, whereas the status of a
    // FilePath to a link gives Regular.
    EXPECT_FALSE(IsSymlink(file).Value());
    EXPECT_TRUE(IsSymlink(link).Value());
    EXPECT_EQ(FileTypeOf(directory).Value(), FileType::Directory);
    EXPECT_EQ(FileTypeOf(link).Value(), FileType::Symlink);
    EXPECT_EQ(FileTypeOf(file).Value(), FileType::Regular);
    EXPECT_EQ(FileSize(file).Value(), 5u);
    EXPECT_EQ(LastWriteTime(file).Value(), LastWriteTime(FilePath(file.Text())).Value());
    EXPECT_EQ(FileAttributesOf(file).Value(), kFileAttributeNormal);
    EXPECT_TRUE(FileStatusIsDirectory(FileStatusOf(directory).Value()));
    EXPECT_TRUE(FileStatusIsRegularFile(FileStatusOf(file).Value()));

    // Wide paths are converted to UTF-8.
    const std::string name = dir / "caf\xC3\xA9";
    WriteText(name, "abc");
    // The two bytes C3 A9 encode one character. The size of 3 shows that the wide path, converted
    // back, named the same file.
    EXPECT_EQ(FileStatusOf(Utf8ToWide(name)).Value().size, 3u);
    EXPECT_EQ(FileAttributesOf(Utf8ToWide(name)).Value(), kFileAttributeNormal);

    const std::string real = fs::canonical(dir / "f").string();
    EXPECT_EQ(MakeCanonicalPath(TextPath(dir.Path() + "/./l")).Value().Text(), real);
    // The path would lead to the existing file f, yet it is refused for its form alone. The
    // FilePath overload resolves such a path.
    EXPECT_EQ(MakeCanonicalPath(TextPath(dir.Path() + "/d/../f")).Code(), 0x70Bu);  // '..' is refused
    EXPECT_TRUE(Has(MakeCanonicalPath(missing).GetResult(), "Failed to query realpath size of '"));
}

TEST(TextFamilyTest, ChangesThroughTheTable) {
    ScratchDir dir;
    fs::create_directories(dir / "tree/sub");
    WriteText(dir / "tree/sub/f", "f");
    WriteText(dir / "tree/g", "g");

    // The file exists, so the refusal is about the operation and not the path. The FilePath
    // overload does resize.
    Result resize = ResizeFile(TextPath(dir / "tree/g"), 10);
    EXPECT_EQ(resize.Code(), 0x701u);
    EXPECT_EQ(resize.Message(), "Resizing a file is not supported.");

    QV_ASSERT_OK(Copy(TextPath(dir / "tree"), TextPath(dir / "copy"), 0xA));
    EXPECT_EQ(ReadText(dir / "copy/sub/f"), "f");
    WriteText(dir / "tree/g", "changed");
    // The target already exists from the tree copy. Options 0xA replace it, while 0 below makes
    // the same call fail.
    QV_ASSERT_OK(CopyFile(TextPath(dir / "tree/g"), TextPath(dir / "copy/g"), 0xA));
    EXPECT_EQ(ReadText(dir / "copy/g"), "changed");
    EXPECT_TRUE(Has(CopyFile(TextPath(dir / "tree/g"), TextPath(dir / "copy/g"), 0),
                    "Failed to copy '" + (dir / "tree/g") + "' to '" + (dir / "copy/g") + "'."));

    QV_ASSERT_OK(RenameFile(TextPath(dir / "copy/g"), TextPath(dir / "copy/h")));
    EXPECT_EQ(ReadText(dir / "copy/h"), "changed");
    QV_ASSERT_OK(CreateDirectories(TextPath(dir / "n1/n2")));
    EXPECT_EQ(CreateDirectory(TextPath(dir / "m1/m2")).Code(), 0x70Cu);

    // Unlike the FilePath overload, which fails on a directory that is not empty, this one deletes
    // the directory with everything in it. Changing a caller from one path type to the other
    // changes what can be lost.
    QV_ASSERT_OK(RemoveFile(TextPath(dir / "tree")));  // with its content
    EXPECT_FALSE(fs::exists(dir / "tree"));

    Result unsafe = RemoveFile(TextPath(dir / "copy/../copy"));
    EXPECT_EQ(unsafe.Code(), 0x70Bu);
    EXPECT_EQ(unsafe.Message().rfind("Failed to remove '" + (dir / "copy/../copy") + "'. ", 0), 0u);
    EXPECT_TRUE(Has(unsafe, "Unsafe file path rejected."));
    EXPECT_TRUE(fs::exists(dir / "copy"));
    // The last error keeps the added message.
    EXPECT_EQ(LastFileAccessError().Message(), unsafe.Message());
}

TEST(TextFamilyTest, LastErrorIsKeptPerThread) {
    ScratchDir dir;
    std::map<int, int> wrong;
    // Each thread keeps asking for its own missing path and checks that the error names that path
    // and not the other thread's. A last error shared between threads would mix them up now and
    // then, hence the 300 rounds. The ids must be 0 and 1, because 1 - id names the other thread.
    auto worker = [&](int id, int* mismatches) {
        const std::string path = dir / ("missing-" + std::to_string(id));
        for (int i = 0; i < 300; ++i) {
            auto status = FileStatusOf(TextPath(path));
            // The closing quote is part of the search, so a longer name that merely begins with
            // this path does not match.
            if (status.IsOk() || status.GetResult().ToString().find(path + "'") == std::string::npos ||
                status.GetResult().ToString().find("missing-" + std::to_string(1 - id) + "'") != std::string::npos) {
                ++*mismatches;
            }
        }
    };
    // One counter per thread avoids unsynchronised writes. They are read only after both joins,
    // which also keep dir alive for as long as the workers use it.
    int mismatchesA = 0, mismatchesB = 0;
    std::thread a(worker, 0, &mismatchesA);
    std::thread b(worker, 1, &mismatchesB);
    a.join();
    b.join();
    EXPECT_EQ(mismatchesA, 0);
    EXPECT_EQ(mismatchesB, 0);
}

}  // namespace file_system_test
}  // namespace
}  // namespace QvMeasSrv

#include "measlib/foundation/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "file_test_support.h"

namespace QvMeasSrv {
namespace {

namespace fs = std::filesystem;
using Testing::ReadText;
using Testing::ScratchDir;
using Testing::WriteText;

constexpr std::int32_t Hr(std::uint32_t code) {
    return static_cast<std::int32_t>(code >= 0x8000 ? 0x98530000u | code : 0x98110000u | code);
}
constexpr std::int32_t kInvalidParameter = static_cast<std::int32_t>(0x9811070Bu);

struct Report {
    std::string text;
    std::uint32_t code;
};

// Collects what the entries report.
struct Reports {
    std::vector<Report> items;
    static std::int32_t Callback(const char* text, std::uint32_t length, std::uint32_t code, std::uint32_t kind,
                                 void* context) {
        EXPECT_EQ(kind, 0u);
        EXPECT_EQ(std::strlen(text), length);
        static_cast<Reports*>(context)->items.push_back({std::string(text, length), code});
        return 0;
    }
    bool Contains(const std::string& part) const {
        for (const auto& r : items) {
            if (r.text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
};

class FileAccessTableTest : public ::testing::Test {
  protected:
    const FileAccessTable& t = *DefaultFileAccess();
    ScratchDir dir;
    Reports reports;

    void* OpenFile(const std::string& path, const char* mode) {
        void* handle = nullptr;
        EXPECT_EQ(t.Open(path.c_str(), mode, &Reports::Callback, &reports, &handle), 0) << path;
        return handle;
    }
};

TEST_F(FileAccessTableTest, HeaderAndEntryTests) {
    EXPECT_EQ(t.version, 0x101u);
    EXPECT_EQ(t.size, 264u);
    EXPECT_TRUE(t.HasFileFunctions());
    EXPECT_TRUE(t.HasMappingFunctions());
    FileAccessTable copy = t;
    copy.size = 200;
    EXPECT_TRUE(copy.HasFileFunctions());
    EXPECT_FALSE(copy.HasMappingFunctions());
    copy.FindClose = nullptr;
    EXPECT_FALSE(copy.HasFileFunctions());
    FileAccessTable empty{};
    EXPECT_FALSE(empty.HasFileFunctions());
    FillFileAccessTable(&empty);
    EXPECT_EQ(std::memcmp(&empty, &t, sizeof(t)), 0);
}

TEST_F(FileAccessTableTest, StreamRoundTrip) {
    const std::string path = dir / "a.bin";
    void* h = OpenFile(path, "w+b");
    ASSERT_NE(h, nullptr);
    std::uint32_t count = 99;
    EXPECT_EQ(t.Write(h, "hello", 5, &count), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(t.PutString(h, " world"), 0);
    EXPECT_EQ(t.PutChar(h, '\n'), 0);
    std::uint32_t size = 0;
    EXPECT_EQ(t.GetSize(h, &size), 0);
    EXPECT_EQ(size, 12u);
    std::int32_t position = 0;
    EXPECT_EQ(t.Tell(h, &position), 0);
    EXPECT_EQ(position, 12);  // GetSize keeps the position
    EXPECT_EQ(t.Flush(h), 0);
    EXPECT_EQ(t.Seek(h, 0, 0), 0);
    char line[32] = {};
    EXPECT_EQ(t.GetString(h, line, sizeof(line)), 0);
    EXPECT_STREQ(line, "hello world\n");
    std::int32_t c = 0;
    EXPECT_EQ(t.GetChar(h, &c), 0);
    EXPECT_EQ(c, -1);  // end of file is no failure for GetChar
    std::int32_t eof = 0;
    EXPECT_EQ(t.IsEof(h, &eof), 0);
    EXPECT_NE(eof, 0);
    EXPECT_EQ(t.GetString(h, line, sizeof(line)), Hr(0x700));
    EXPECT_TRUE(reports.Contains("Failed to read data with fgets."));
    std::int32_t error = 1;
    EXPECT_EQ(t.GetError(h, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(t.Seek(h, 0, 7), Hr(0x8001));  // an invalid origin reaches the system
    EXPECT_EQ(t.Close(h), 0);
    EXPECT_EQ(ReadText(path), "hello world\n");
}

TEST_F(FileAccessTableTest, ReadsAndWritesOfNothingTouchNothing) {
    void* h = OpenFile(dir / "n.bin", "w+b");
    ASSERT_NE(h, nullptr);
    std::uint32_t count = 7;
    EXPECT_EQ(t.Write(h, nullptr, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(t.Read(h, nullptr, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(t.Write(h, nullptr, 3, &count), Hr(0x706));
    EXPECT_EQ(t.Read(h, nullptr, 3, &count), Hr(0x706));
    EXPECT_EQ(t.Close(h), 0);
    EXPECT_EQ(t.Close(nullptr), kInvalidParameter);
}

TEST_F(FileAccessTableTest, ReadingPastTheEnd) {
    WriteText(dir / "r.txt", "abc");
    void* h = OpenFile(dir / "r.txt", "rb");
    ASSERT_NE(h, nullptr);
    char data[10];
    std::uint32_t got = 0;
    EXPECT_EQ(t.Read(h, data, 10, &got), 0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(t.Read(h, data, 10, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(t.Close(h), 0);
}

TEST_F(FileAccessTableTest, OpenCreatesMissingParentsAndRefusesUnsafePaths) {
    void* h = OpenFile(dir / "x/y/z.txt", "wb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(t.Close(h), 0);
    EXPECT_TRUE(fs::is_regular_file(dir / "x/y/z.txt"));

    // A reading mode still creates the directories, then the open fails.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(t.Open((dir / "p/q.txt").c_str(), "rb", &Reports::Callback, &reports, &none), Hr(0x8001));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(fs::is_directory(dir / "p"));

    // Backslashes work as separators.
    std::string back = dir.Path() + "\\x\\y\\z.txt";
    h = OpenFile(back, "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(t.Close(h), 0);

    // Unsafe paths are refused before anything touches the file system.
    reports.items.clear();
    EXPECT_EQ(t.Open((dir / "made/../escape.txt").c_str(), "wb", &Reports::Callback, &reports, &none), Hr(0x70B));
    EXPECT_FALSE(fs::exists(dir / "made"));
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    ASSERT_EQ(reports.items.size(), 2u);  // detected by the entry: reported twice
    EXPECT_EQ(reports.items[0].text, reports.items[1].text);
    EXPECT_EQ(reports.items[0].code, 0x70Bu);
    EXPECT_NE(reports.items[0].text.find("Unsafe file path rejected."), std::string::npos);

    EXPECT_EQ(t.Open(nullptr, "rb", nullptr, nullptr, &none), kInvalidParameter);
    EXPECT_EQ(t.Open("", "rb", nullptr, nullptr, &none), kInvalidParameter);
    for (const char* hostile : {"//server/share/x", "\\\\server\\share\\x", "..\\x", "a/../../etc/passwd"}) {
        EXPECT_EQ(t.Open(hostile, "rb", nullptr, nullptr, &none), Hr(0x70B)) << hostile;
    }
}

TEST_F(FileAccessTableTest, StatusAgreesWithStat) {
    const std::string file = dir / "s.txt";
    WriteText(file, "12345");
    QvFileStatus st{};
    EXPECT_EQ(t.GetStatus(file.c_str(), &st, nullptr, nullptr), 0);
    struct stat sys {};
    ASSERT_EQ(::stat(file.c_str(), &sys), 0);
    const __int128 ns = static_cast<__int128>(sys.st_mtim.tv_sec) * 1000000000 + sys.st_mtim.tv_nsec;
    EXPECT_EQ(st.size, 5u);
    EXPECT_EQ(st.lastWriteTime,
              static_cast<std::uint64_t>((ns + static_cast<__int128>(11644473600LL) * 1000000000) / 100));
    EXPECT_EQ(st.attributes, kFileAttributeNormal);

    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(t.GetStatus(file.c_str(), &st, nullptr, nullptr), 0);
    EXPECT_EQ(st.attributes, kFileAttributeNormal | kFileAttributeReadOnly);

    EXPECT_EQ(t.GetStatus(dir.Path().c_str(), &st, nullptr, nullptr), 0);
    EXPECT_EQ(st.attributes, kFileAttributeDirectory);
    EXPECT_EQ(st.size, 0u);

    fs::create_directory_symlink(dir.Path(), dir / "link");
    EXPECT_EQ(t.GetStatus((dir / "link").c_str(), &st, nullptr, nullptr), 0);
    EXPECT_EQ(st.attributes, kFileAttributeDirectory | kFileAttributeSymbolicLink);

    QvFileStatus untouched{};
    untouched.size = 77;
    EXPECT_EQ(t.GetStatus((dir / "missing").c_str(), &untouched, &Reports::Callback, &reports), Hr(0x70C));
    EXPECT_EQ(untouched.size, 77u);
    EXPECT_EQ(t.GetStatus("", &untouched, &Reports::Callback, &reports), Hr(0x70B));
    EXPECT_TRUE(reports.Contains("Path is empty."));
}

TEST_F(FileAccessTableTest, PathOperations) {
    const std::string file = dir / "f.txt";
    WriteText(file, "data");
    // CreateDirectory on an existing file does nothing.
    EXPECT_EQ(t.CreateDirectory(file.c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(t.CreateDirectory((dir / "d1/d2").c_str(), 0, nullptr, nullptr), Hr(0x70C));
    EXPECT_EQ(t.CreateDirectory((dir / "d1/d2").c_str(), 1, nullptr, nullptr), 0);
    EXPECT_TRUE(fs::is_directory(dir / "d1/d2"));

    EXPECT_EQ(t.Remove((dir / "missing").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(t.RemoveAll((dir / "missing").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(t.Remove((dir / "d1").c_str(), &Reports::Callback, &reports), Hr(0x712));  // not empty
    EXPECT_EQ(t.RemoveAll((dir / "d1").c_str(), nullptr, nullptr), 0);
    EXPECT_FALSE(fs::exists(dir / "d1"));

    WriteText(dir / "g.txt", "old");
    EXPECT_EQ(t.Rename(file.c_str(), (dir / "g.txt").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(ReadText(dir / "g.txt"), "data");
    EXPECT_EQ(t.Rename("", "x", &Reports::Callback, &reports), Hr(0x70B));
    EXPECT_TRUE(reports.Contains("Old path is empty."));
    EXPECT_EQ(t.Rename("x", nullptr, &Reports::Callback, &reports), Hr(0x70B));
    EXPECT_TRUE(reports.Contains("New path is empty."));
    EXPECT_EQ(t.Rename((dir / "g.txt").c_str(), (dir / "../out.txt").c_str(), nullptr, nullptr), Hr(0x70B));

    EXPECT_EQ(t.Resize((dir / "g.txt").c_str(), 10, nullptr, nullptr), 0);
    EXPECT_EQ(fs::file_size(dir / "g.txt"), 10u);
    EXPECT_EQ(t.Resize((dir / "nothing").c_str(), 10, nullptr, nullptr), Hr(0x70C));
}

TEST_F(FileAccessTableTest, CopyOverwritesOnRequestAndKeepsLinksAsLinks) {
    WriteText(dir / "a.txt", "new");
    WriteText(dir / "b.txt", "old");
    EXPECT_EQ(t.Copy((dir / "a.txt").c_str(), (dir / "b.txt").c_str(), 0, 0, nullptr, nullptr), Hr(0x70F));
    EXPECT_EQ(ReadText(dir / "b.txt"), "old");
    EXPECT_EQ(t.Copy((dir / "a.txt").c_str(), (dir / "b.txt").c_str(), 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ReadText(dir / "b.txt"), "new");

    // A tree with a link back to its own root copies without looping.
    fs::create_directories(dir / "src/sub");
    WriteText(dir / "src/sub/f.txt", "f");
    fs::create_directory_symlink("..", dir / "src/sub/up");
    EXPECT_EQ(t.Copy((dir / "src").c_str(), (dir / "dst").c_str(), 0, 1, nullptr, nullptr), 0);
    EXPECT_EQ(ReadText(dir / "dst/sub/f.txt"), "f");
    EXPECT_TRUE(fs::is_symlink(dir / "dst/sub/up"));
    EXPECT_EQ(fs::read_symlink(dir / "dst/sub/up"), fs::path(".."));

    EXPECT_EQ(t.Copy("", "x", 0, 0, &Reports::Callback, &reports), Hr(0x70B));
    EXPECT_TRUE(reports.Contains("Source path is empty."));
    EXPECT_EQ(t.Copy("x", "", 0, 0, &Reports::Callback, &reports), Hr(0x70B));
    EXPECT_TRUE(reports.Contains("Destination path is empty."));
    EXPECT_EQ(t.Copy((dir / "missing").c_str(), (dir / "c.txt").c_str(), 0, 0, nullptr, nullptr), Hr(0x70C));
}

TEST_F(FileAccessTableTest, RealPathLengthAndCapacity) {
    WriteText(dir / "r.txt", "");
    const std::string real = fs::canonical(dir / "r.txt").string();
    const std::string query = dir.Path() + "/./r.txt";
    std::uint32_t size = 0;
    EXPECT_EQ(t.GetRealPath(query.c_str(), nullptr, &size, nullptr, nullptr), 0);
    EXPECT_EQ(size, real.size());

    std::string buffer(real.size() + 4, '#');
    size = static_cast<std::uint32_t>(real.size() - 1);
    EXPECT_EQ(t.GetRealPath(query.c_str(), buffer.data(), &size, &Reports::Callback, &reports), Hr(0x705));
    EXPECT_EQ(size, real.size() - 1);
    EXPECT_TRUE(reports.Contains("Buffer for realpath is too small:" + std::to_string(real.size() - 1) + " < " +
                                 std::to_string(real.size()) + "."));

    size = static_cast<std::uint32_t>(real.size());
    EXPECT_EQ(t.GetRealPath(query.c_str(), buffer.data(), &size, nullptr, nullptr), 0);
    EXPECT_EQ(buffer.substr(0, real.size()), real);
    EXPECT_EQ(buffer[real.size()], '#');  // no terminating NUL written
    EXPECT_EQ(t.GetRealPath((dir / "gone").c_str(), nullptr, &size, nullptr, nullptr), Hr(0x70C));
}

TEST_F(FileAccessTableTest, DirectorySearch) {
    WriteText(dir / "one.txt", "1");
    WriteText(dir / "two.txt", "22");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory_symlink(dir.Path(), dir / "loop");

    QvFileFindData data{};
    void* h = nullptr;
    ASSERT_EQ(t.FindFirst((dir.Path() + "\\*").c_str(), &data, &Reports::Callback, &reports, &h), 0);
    EXPECT_STREQ(data.name, ".");
    EXPECT_EQ(data.attributes, kFileAttributeDirectory);

    std::set<std::string> names;
    std::int32_t hr;
    while ((hr = t.FindNext(h, &data)) == 0) {
        const std::string name = data.name;
        EXPECT_TRUE(names.insert(name).second) << name;
        if (name == "two.txt") {
            EXPECT_EQ(data.attributes, kFileAttributeNormal);
            EXPECT_EQ(data.sizeLow, 2u);
            EXPECT_EQ(data.sizeHigh, 0u);
            struct stat sys {};
            ::stat((dir / "two.txt").c_str(), &sys);
            EXPECT_EQ(data.lastWriteTime,
                      static_cast<std::uint64_t>(sys.st_mtim.tv_sec) * 1000000000u + sys.st_mtim.tv_nsec);
        } else if (name == "sub") {
            EXPECT_EQ(data.attributes, kFileAttributeDirectory);
        } else if (name == "dangling" || name == "loop") {
            // Links are reported as links, dangling or not, and never followed.
            EXPECT_EQ(data.attributes, kFileAttributeSymbolicLink);
        }
    }
    EXPECT_EQ(hr, Hr(0x70C));
    EXPECT_TRUE(reports.Contains("No more files to find."));
    EXPECT_EQ(names, (std::set<std::string>{"one.txt", "two.txt", "sub", "dangling", "loop"}));
    EXPECT_EQ(t.FindClose(h), 0);

    void* closed = reinterpret_cast<void*>(~std::uintptr_t(0));
    EXPECT_EQ(t.FindNext(closed, &data), kInvalidParameter);
    EXPECT_EQ(t.FindClose(closed), kInvalidParameter);
    EXPECT_EQ(t.FindNext(nullptr, &data), kInvalidParameter);
    EXPECT_EQ(t.FindClose(nullptr), kInvalidParameter);
}

TEST_F(FileAccessTableTest, DirectorySearchFailures) {
    WriteText(dir / "file", "x");
    QvFileFindData data{};
    void* h = nullptr;
    EXPECT_EQ(t.FindFirst((dir / "file/*").c_str(), &data, &Reports::Callback, &reports, &h), Hr(0x70E));
    EXPECT_TRUE(reports.Contains("Parent '" + (dir / "file") + "' is not a directory."));
    EXPECT_EQ(t.FindFirst((dir / "none/*").c_str(), &data, &Reports::Callback, &reports, &h), Hr(0x70C));
    EXPECT_TRUE(reports.Contains("Parent '" + (dir / "none") + "' does not exist."));
    EXPECT_EQ(t.FindFirst("", &data, &Reports::Callback, &reports, &h), Hr(0x70B));
    EXPECT_TRUE(reports.Contains("File path is empty."));
    EXPECT_EQ(t.FindFirst(dir.Path().c_str(), nullptr, &Reports::Callback, &reports, &h), Hr(0x706));
    EXPECT_TRUE(reports.Contains("Find file data is null."));
    EXPECT_EQ(t.FindFirst("/*", &data, nullptr, nullptr, &h), Hr(0x70B));  // nothing left to search
    EXPECT_EQ(h, nullptr);

    // A system error other than a missing directory arrives as an exception:
    // reported once, code 0x72C.
    reports.items.clear();
    const std::string tooLong = dir / (std::string(300, 'n') + "/*");
    EXPECT_EQ(t.FindFirst(tooLong.c_str(), &data, &Reports::Callback, &reports, &h), Hr(0x72C));
    EXPECT_EQ(reports.items.size(), 1u);
}

TEST_F(FileAccessTableTest, EntriesThatVanishDuringASearchAreSkipped) {
    for (int i = 0; i < 20; ++i)
        WriteText(dir / ("f" + std::to_string(i)), "x");
    QvFileFindData data{};
    void* h = nullptr;
    ASSERT_EQ(t.FindFirst(dir.Path().c_str(), &data, nullptr, nullptr, &h), 0);
    for (int i = 0; i < 20; ++i)
        fs::remove(dir / ("f" + std::to_string(i)));
    std::int32_t hr;
    while ((hr = t.FindNext(h, &data)) == 0) {
    }
    EXPECT_EQ(hr, Hr(0x70C));  // the end, not a failure
    EXPECT_EQ(t.FindClose(h), 0);
}

TEST_F(FileAccessTableTest, Mapping) {
    const std::string path = dir / "m/map.bin";
    void* h = reinterpret_cast<void*>(1);
    EXPECT_EQ(t.MapOpen(path.c_str(), 0, 4096, &Reports::Callback, &reports, &h), Hr(0x70C));
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(reports.Contains("Failed to open file for memory mapping."));

    ASSERT_EQ(t.MapOpen(path.c_str(), kMapWritable, 8192, nullptr, nullptr, &h), 0);
    EXPECT_EQ(fs::file_size(path), 8192u);
    std::uint64_t size = 0;
    EXPECT_EQ(t.MapGetSize(h, &size), 0);
    EXPECT_EQ(size, 8192u);
    void* view = reinterpret_cast<void*>(1);
    EXPECT_EQ(t.MapView(h, 0, 0, &view), kInvalidParameter);
    EXPECT_EQ(view, nullptr);
    ASSERT_EQ(t.MapView(h, 4096, 4096, &view), 0);
    std::memcpy(view, "mapped", 6);
    EXPECT_EQ(t.FlushView(view, 4096), 0);
    EXPECT_EQ(t.MapResize(h, 16384), 0);
    EXPECT_EQ(t.MapGetSize(h, &size), 0);
    EXPECT_EQ(size, 16384u);
    EXPECT_EQ(t.MapClose(h), 0);
    EXPECT_EQ(static_cast<char*>(view)[0], 'm');  // views outlive the handle
    EXPECT_EQ(t.UnmapView(view, 4096), 0);
    EXPECT_EQ(ReadText(path).substr(4096, 6), "mapped");
    EXPECT_EQ(fs::file_size(path), 16384u);

    // Writable with a smaller size leaves the file alone.
    ASSERT_EQ(t.MapOpen(path.c_str(), kMapWritable, 100, nullptr, nullptr, &h), 0);
    EXPECT_EQ(t.MapGetSize(h, &size), 0);
    EXPECT_EQ(size, 16384u);
    EXPECT_EQ(t.MapClose(h), 0);

    ASSERT_EQ(t.MapOpen(path.c_str(), 0, 0, nullptr, nullptr, &h), 0);
    EXPECT_EQ(t.MapResize(h, 10), Hr(0x704));
    EXPECT_EQ(t.MapClose(h), 0);
    EXPECT_EQ(fs::file_size(path), 16384u);

    EXPECT_EQ(t.MapOpen(nullptr, 0, 0, nullptr, nullptr, &h), kInvalidParameter);
    EXPECT_EQ(t.MapOpen((dir / "../x").c_str(), kMapWritable, 10, nullptr, nullptr, &h), Hr(0x70B));
    EXPECT_EQ(t.MapClose(nullptr), kInvalidParameter);
    EXPECT_EQ(t.UnmapView(nullptr, 1), kInvalidParameter);
    EXPECT_EQ(t.FlushView(nullptr, 1), kInvalidParameter);
}

}  // namespace
}  // namespace QvMeasSrv

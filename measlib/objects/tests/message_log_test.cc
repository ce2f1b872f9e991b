/*
 * Checks message logging at two levels: the process-wide functions that pass text to a logger, the
 * console or an open log, and the MessageLog ring file itself. Files are written through the class
 * and then read back as raw bytes, so header offsets, slot size and text prefix are pinned
 * independently of the writer. The logger, process log, working directory, install root and TMPDIR
 * are shared by the whole process, so each test that changes one also puts it back. Helpers at the
 * top own the temporary directories and the logger registration.
 */
#include "measlib/objects/message_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "measlib/foundation/debug_log.h"
#include "measlib/foundation/environment.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/qvmsglogXXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    // Locals are destroyed in reverse order, so a TempDir declared before a MessageLog outlives it
    // and the directory goes last.
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads n bytes as a little-endian number, starting with the highest byte: 01 02 gives 0x0201.
// Nothing checks the range, so at + n must not exceed the buffer size.
uint64_t Le(const std::vector<uint8_t>& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

// The text of slot s without its prefix and padding.
std::string SlotText(const std::vector<uint8_t>& b, size_t s) {
    // Slots follow a 256-byte header, so slot 1 starts at byte 512. The search stops at 255
    // because the last byte of a slot is a newline, which is not part of the text.
    const char* p = reinterpret_cast<const char*>(b.data() + 256 + 256 * s);
    std::string line(p, ::strnlen(p, 255));
    return line.size() > 35 ? line.substr(35) : line;
}

// Collects what the logger receives for as long as the object lives. The callback holds this, so
// the object must stay in place until the destructor has removed the callback.
struct Captured {
    Captured() {
        SetLogger([this](uint32_t level, const std::string& text) {
            std::lock_guard lk(m);
            lines.emplace_back(level, text);
        });
    }
    ~Captured() { ClearLogger(); }
    std::mutex m;
    std::vector<std::pair<uint32_t, std::string>> lines;
};

TEST(LogMessageTest, LoggerGetsTheMessagesAndResults) {
    Captured c;
    LogMessage(2, "hello");
    LogMessage(0, "");
    LogMessage(0, nullptr);
    Result r = Result::FromCodeText(0x70C, "No file.");
    LogResultWithContext(r, "Opening failed");
    LogResult(Result::FromCode(0x719));
    // Five calls give three lines, because the empty and the null message are dropped without
    // reaching the logger.
    ASSERT_EQ(c.lines.size(), 3u);
    EXPECT_EQ(c.lines[0], std::make_pair(2u, std::string("hello")));
    EXPECT_EQ(c.lines[1].first, 0u);
    // The line is built from the code's own text with its decimal number (0x70C is 1804), then the
    // context, then the message carried by the result.
    EXPECT_EQ(c.lines[1].second, "Not found (files, ...) (1804). Opening failed. No file.");
    EXPECT_EQ(c.lines[2].second, "Device has a timeout (1817).");
    Result back = LogResultWithContextAndReturn(Result::FromCode(0x705), "Size");
    EXPECT_EQ(back.Code(), 0x705u);
    EXPECT_EQ(back.Message(), "Size");
}

TEST(LogMessageTest, WithoutLoggerOrLogTheConsoleGetsTheLabel) {
    // No Captured exists here, so no logger takes the messages and they go to stdout.
    EnableDebugLog();
    ::testing::internal::CaptureStdout();
    LogMessage(0, "disk full");
    LogMessage(3, "detail");
    std::string out = ::testing::internal::GetCapturedStdout();
    DisableDebugLog();
    EXPECT_NE(out.find("[ ERROR ] disk full\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[ DEBUG ] detail\n"), std::string::npos) << out;
    EXPECT_STREQ(LevelLabel(1), "WARNING");
    // A level without a name gives seven blanks, as wide as "WARNING", so columns still line up.
    EXPECT_STREQ(LevelLabel(9), "       ");
}

TEST(MessageLogTest, FileLayoutAndRing) {
    TempDir dir;
    const std::string path = dir / "a.syslog";
    MessageLog log;
    // The size is acceptable here, 256 + 20000 * 256, so only the path can cause the refusal.
    EXPECT_EQ(log.Open("", 5120256).Message(), "Log file path is empty.");
    EXPECT_EQ(log.Open(path, 511).Message(), "Max log file size is too small.");
    QV_ASSERT_OK(log.Open(path, 1000));
    // The header takes 256 of the 1000 bytes, and the remaining 744 hold two whole slots. By the
    // same sum 512 is the smallest size with a slot, which is why 511 is refused.
    EXPECT_EQ(log.GetMaxMessageCount(), 2u);
    // Opening writes nothing; the header appears with the first message.
    EXPECT_EQ(fs::file_size(path), 0u);

    QV_ASSERT_OK(log.Write(2, "first"));
    auto bytes = FileBytes(path);
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(Le(bytes, 8, 4), 0u);   // version
    EXPECT_EQ(Le(bytes, 12, 4), 2u);  // slot count
    EXPECT_EQ(Le(bytes, 16, 8), 1u);  // message index
    EXPECT_EQ(bytes[24], 0x0A);
    EXPECT_EQ(bytes[25], 0);
    EXPECT_EQ(bytes[511], 0x0A);
    EXPECT_EQ(bytes[256], '(');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data() + 256 + 24), 10), ")[ INFO  ]");
    EXPECT_EQ(SlotText(bytes, 0), "first");
    // The start stamp is the file time of the open.
    EXPECT_GT(Le(bytes, 0, 8), 125911584000000000ull);

    QV_ASSERT_OK(log.Write(0, "second"));
    QV_ASSERT_OK(log.Write(0, "third"));
    std::vector<std::string> seen;
    QV_ASSERT_OK(log.ForEachMessage([&](const std::string& slot) {
        EXPECT_EQ(slot.size(), 256u);
        seen.push_back(std::string(slot.c_str()).substr(35));
    }));
    ASSERT_EQ(seen.size(), 2u);
    // The message index modulo the slot count picks the slot: "third" has index 2, and 2 mod 2 is
    // 0, so it replaces "first".
    EXPECT_EQ(seen[0], "third");  // file order, not time order
    EXPECT_EQ(seen[1], "second");
    EXPECT_EQ(log.GetWrapCount(), 1u);

    log.SetLevel(1);
    // A message above the set level still returns success, but the file index stays at 3. The
    // message count is 2 because it covers the slots in use, not everything ever written.
    QV_ASSERT_OK(log.Write(2, "dropped"));
    EXPECT_EQ(log.GetMessageCount(), 2u);
    EXPECT_EQ(Le(FileBytes(path), 16, 8), 3u);

    QV_ASSERT_OK(log.Close());
    Result again = log.Close();
    EXPECT_EQ(again.Code(), 0x712u);
    EXPECT_EQ(again.Message(), "Log file is not open.");

    // Reopening keeps counting, with the new slot count.
    MessageLog reopened;
    QV_ASSERT_OK(reopened.Open(path, 512));
    QV_ASSERT_OK(reopened.Write(0, "fourth"));
    bytes = FileBytes(path);
    EXPECT_EQ(Le(bytes, 16, 8), 4u);
    EXPECT_EQ(Le(bytes, 12, 4), 1u);
    EXPECT_EQ(SlotText(bytes, 0), "fourth");  // 3 mod 1
}

TEST(MessageLogTest, LongMessagesAreSplitIntoSlots) {
    TempDir dir;
    const std::string path = dir / "b.syslog";
    MessageLog log;
    QV_ASSERT_OK(log.Open(path, 256 + 256 * 10));
    // A middle piece has dots on both sides: 35 + 3 + 213 + 3 is 254 bytes, which still fits
    // before the closing newline.
    const size_t n = 213;  // with the 35-character prefix
    QV_ASSERT_OK(log.Write(0, std::string(n, 'a')));
    EXPECT_EQ(log.GetMessageCount(), 1u);
    QV_ASSERT_OK(log.Write(0, std::string(n, 'b') + "c"));
    QV_ASSERT_OK(log.Write(0, std::string(2 * n, 'd')));
    QV_ASSERT_OK(log.Write(0, std::string(3 * n, 'e')));
    auto bytes = FileBytes(path);
    EXPECT_EQ(SlotText(bytes, 0), std::string(n, 'a'));
    EXPECT_EQ(SlotText(bytes, 1), std::string(n, 'b') + "...");
    EXPECT_EQ(SlotText(bytes, 2), "...c");
    EXPECT_EQ(SlotText(bytes, 3), std::string(n, 'd') + "...");
    EXPECT_EQ(SlotText(bytes, 4), "..." + std::string(n, 'd'));
    // Slots used so far are 1, 2 and 2, so the last message fills slots 5 to 7 and slot 6 is its
    // middle piece. That makes 8 in total.
    EXPECT_EQ(SlotText(bytes, 6), "..." + std::string(n, 'e') + "...");
    EXPECT_EQ(log.GetMessageCount(), 8u);
}

TEST(MessageLogTest, RefusesDamagedFilesAndLinks) {
    TempDir dir;
    struct Case {
        size_t size;
        bool ok;
    } cases[] = {{24, false}, {300, false}, {25, true}};
    for (const auto& c : cases) {
        const std::string path = dir / ("s" + std::to_string(c.size));
        std::ofstream(path, std::ios::binary) << std::string(c.size, '\0');
        MessageLog log;
        Result r = log.Open(path, 5120256);
        EXPECT_EQ(r.IsOk(), c.ok) << c.size << " " << r.ToString();
        if (!c.ok) {
            EXPECT_EQ(r.Code(), 0x712u);
        }
    }
    // A link is never followed.
    const std::string target = dir / "target";
    std::ofstream(target) << "";
    const std::string link = dir / "link.syslog";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    MessageLog log;
    Result r = log.Open(link, 5120256);
    EXPECT_FALSE(r.IsOk());
    EXPECT_FALSE(log.IsOpen());
    // A successful open leaves a new file empty too, so this check counts only together with the
    // two before it.
    EXPECT_EQ(fs::file_size(target), 0u);

    // An existing file loses its group and other permissions.
    const std::string open = dir / "open.syslog";
    std::ofstream(open) << "";
    ::chmod(open.c_str(), 0666);
    // The same object is used again, so a failed open must leave it ready for another one.
    QV_ASSERT_OK(log.Open(open, 5120256));
    struct stat st;
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(MessageLogTest, ObserverAndProcessLog) {
    TempDir dir;
    Captured c;
    QV_ASSERT_OK(CloseMessageLog());  // none open: success
    QV_ASSERT_OK(OpenMessageLog(dir / "process.syslog", ""));
    LogMessage(1, "to both");
    QV_ASSERT_OK(CloseMessageLog());
    auto bytes = FileBytes(dir / "process.syslog");
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(SlotText(bytes, 0), "to both");
    // Exactly one line also shows that opening and closing the process log send nothing to the
    // logger.
    ASSERT_EQ(c.lines.size(), 1u);

    MessageLog log;
    std::vector<std::string> observed;
    log.SetObserver([&](uint32_t, const std::string& line) { observed.push_back(line); });
    QV_ASSERT_OK(log.Open(dir / "o.syslog", 5120256));
    QV_ASSERT_OK(log.Write(3, "seen"));
    ASSERT_EQ(observed.size(), 1u);
    // Unlike the logger, which gets the bare text, the observer gets the line with its prefix, but
    // without padding or newline.
    EXPECT_EQ(observed[0].substr(24), ")[ DEBUG ] seen");
}

TEST(MessageLogTest, DefaultFileGoesToAPrivateDirectory) {
    TempDir root, work, temp;
    SetInstallRoot(root.Path());  // no data directory below it
    const fs::path cwd = fs::current_path();
    fs::current_path(work.Path());
    const char* oldTmp = std::getenv("TMPDIR");
    ::setenv("TMPDIR", temp.Path().c_str(), 1);

    // Someone else's link in the working directory is not used.
    const std::string privateName = "QvMeasurementCore-" + std::to_string(::geteuid());
    // The link leads to a usable directory, so following it would succeed and put the file
    // directly into temp. The path expected below has one more directory level, which tells the
    // two outcomes apart.
    ASSERT_EQ(::symlink(temp.Path().c_str(), (work / privateName).c_str()), 0);
    QV_ASSERT_OK(OpenMessageLog("", ""));
    QV_ASSERT_OK(CloseMessageLog());
    const std::string file = temp / (privateName + "/" + std::to_string(::getpid()) + ".syslog");
    EXPECT_TRUE(fs::exists(file)) << file;
    struct stat st;
    // lstat looks at the entry itself, so a link to a directory would not pass as a directory.
    ASSERT_EQ(::lstat((temp / privateName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);

    if (oldTmp != nullptr) {
        ::setenv("TMPDIR", oldTmp, 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    // Has to happen before work is destroyed, since its destructor deletes the directory the
    // process is standing in.
    fs::current_path(cwd);
    SetInstallRoot("");
}

}  // namespace
}  // namespace QvMeasSrv

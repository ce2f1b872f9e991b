#include "measlib/foundation/mem_map_stream_buf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {
namespace mem_map_stream_buf_test {

namespace fs = std::filesystem;
using std::ios_base;
using Testing::ReadText;
using Testing::ScratchDir;
using Testing::WriteText;
constexpr auto kEof = std::char_traits<char>::eof();
const auto kWrite = ios_base::in | ios_base::out | ios_base::trunc;

// Records the views mapped after construction and the file ranges flushed
// to the device; can make truncation fail.
class RecordingBuf : public MemMapStreamBuf {
  public:
    using MemMapStreamBuf::MemMapStreamBuf;
    std::vector<std::pair<std::int64_t, std::int64_t>> views;
    std::vector<std::pair<std::int64_t, std::int64_t>> flushed;  // [from, to)
    int unmapped = 0;
    bool failShrink = false;

    Result DoMapView(std::int64_t offset, std::int64_t length, void** address) override {
        views.emplace_back(offset, length);
        return MemMapStreamBuf::DoMapView(offset, length, address);
    }
    Result DoUnmapView(void* address, std::int64_t length) override {
        ++unmapped;
        return MemMapStreamBuf::DoUnmapView(address, length);
    }
    Result DoFlushView(void* address, std::int64_t length) override {
        const std::int64_t offset = FileOffsetOf(address);
        flushed.emplace_back(offset, offset + length);
        return MemMapStreamBuf::DoFlushView(address, length);
    }
    // Whether the flushes cover [0, end).
    bool FlushedUpTo(std::int64_t end) const {
        std::vector<std::pair<std::int64_t, std::int64_t>> sorted = flushed;
        std::sort(sorted.begin(), sorted.end());
        std::int64_t covered = 0;
        for (const auto& [from, to] : sorted) {
            if (from > covered)
                break;
            covered = std::max(covered, to);
        }
        return covered >= end;
    }
    Result DoResizeFile(std::int64_t length) override {
        if (failShrink && length < FileSize())
            return Result::FromCodeText(0x700, "ftruncate failed during file growth.");
        return MemMapStreamBuf::DoResizeFile(length);
    }

  private:
    // The file offset an address of a view stands for, from the process's
    // table of mappings (views mapped during construction included).
    static std::int64_t FileOffsetOf(const void* address) {
        const auto at = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address));
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            unsigned long from = 0;
            unsigned long to = 0;
            unsigned long long offset = 0;
            char permissions[8] = {};
            if (std::sscanf(line.c_str(), "%lx-%lx %7s %llx", &from, &to, permissions, &offset) == 4 && from <= at &&
                at < to)
                return static_cast<std::int64_t>(offset + (at - from));
        }
        ADD_FAILURE() << "no mapping holds a flushed address";
        return -1;
    }
};

TEST(MemMapStreamBufTest, GrowsWhileOpenAndIsCutToTheWrittenBytes) {
    ScratchDir dir;
    const std::string path = dir / "w.bin";
    {
        MemMapStreamBuf buf(path.c_str(), kWrite, 1 << 20, 0, false);
        ASSERT_TRUE(buf.IsOpen());
        ASSERT_EQ(buf.sputn("0123456789", 10), 10);
        EXPECT_EQ(fs::file_size(path), 65536u);
        EXPECT_EQ(buf.pubsync(), 0);
        EXPECT_EQ(fs::file_size(path), 65536u);  // no truncation on sync without the flag
    }
    EXPECT_EQ(ReadText(path), "0123456789");

    MemMapStreamBuf truncating(path.c_str(), kWrite, 1 << 20, 0, true);
    ASSERT_EQ(truncating.sputn("abc", 3), 3);
    EXPECT_EQ(fs::file_size(path), 65536u);
    EXPECT_EQ(truncating.pubsync(), 0);
    EXPECT_EQ(fs::file_size(path), 3u);
    ASSERT_EQ(truncating.sputn("de", 2), 2);  // writing goes on after the cut
    QV_EXPECT_OK(truncating.Close());
    EXPECT_EQ(ReadText(path), "abcde");
}

TEST(MemMapStreamBufTest, GrowthSteps) {
    ScratchDir dir;
    MemMapStreamBuf buf((dir / "g").c_str(), kWrite, 65536, 0, false);
    std::set<std::int64_t> sizes;
    const std::string chunk(1000, 'x');
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(buf.sputn(chunk.data(), 1000), 1000);
        sizes.insert(buf.FileSize());
    }
    EXPECT_EQ(sizes, (std::set<std::int64_t>{65536, 131072, 196608, 262144, 327680}));

    // Doubling until the step reaches the window size, then window steps.
    MemMapStreamBuf big((dir / "h").c_str(), kWrite, 1 << 20, 0, false);
    ASSERT_EQ(big.sputn(chunk.data(), 1), 1);
    EXPECT_EQ(big.FileSize(), 65536);
    std::string large(3 << 20, 'y');
    ASSERT_EQ(big.sputn(large.data(), static_cast<std::streamsize>(large.size())),
              static_cast<std::streamsize>(large.size()));
    EXPECT_EQ(big.FileSize(), 4 << 20);  // 64K to 1M by doubling, then 1M steps
}

TEST(MemMapStreamBufTest, WindowPlacement) {
    ScratchDir dir;
    const std::string path = dir / "r";
    WriteText(path, std::string(200000, 'a'));
    RecordingBuf buf(path.c_str(), ios_base::in, 100000, 0, true);
    ASSERT_EQ(buf.pubseekpos(150000, ios_base::in), 150000);  // moves the window away from the start
    EXPECT_EQ(buf.sgetc(), 'a');
    ASSERT_EQ(buf.pubseekpos(70000, ios_base::in), 70000);
    EXPECT_EQ(buf.sgetc(), 'a');
    ASSERT_EQ(buf.views.size(), 2u);
    EXPECT_EQ(buf.views[0], std::make_pair(std::int64_t(131072), std::int64_t(200000 - 131072)));
    EXPECT_EQ(buf.views[1], std::make_pair(std::int64_t(65536), std::int64_t(100000)));

    WriteText(path, std::string(120000, 'b'));
    RecordingBuf shorter(path.c_str(), ios_base::in, 10000, 0, true);
    ASSERT_EQ(shorter.pubseekpos(70000, ios_base::in), 70000);
    EXPECT_EQ(shorter.sgetc(), 'b');
    ASSERT_EQ(shorter.pubseekpos(119999, ios_base::in), 119999);
    EXPECT_EQ(shorter.sgetc(), 'b');
    ASSERT_EQ(shorter.views.size(), 2u);
    EXPECT_EQ(shorter.views[0], std::make_pair(std::int64_t(65536), std::int64_t(10000)));
    EXPECT_EQ(shorter.views[1], std::make_pair(std::int64_t(65536), std::int64_t(120000 - 65536)));  // up to the end
}

TEST(MemMapStreamBufTest, HeaderServesTheFirstBytes) {
    ScratchDir dir;
    const std::string path = dir / "h";
    std::string content;
    for (int i = 0; i < 40; ++i)
        content.push_back(static_cast<char>('A' + i % 26));
    content += std::string(200000, 'z');
    WriteText(path, content.substr(0, 40));
    {
        MemMapStreamBuf small(path.c_str(), ios_base::in, 65536, 68, true);
        std::string all(40, '\0');
        EXPECT_EQ(small.sgetn(all.data(), 100), 40);
        EXPECT_EQ(all, content.substr(0, 40));
    }
    WriteText(path, content);
    RecordingBuf buf(path.c_str(), ios_base::in, 65536, 68, true);
    ASSERT_EQ(buf.pubseekpos(150000, ios_base::in), 150000);
    EXPECT_EQ(buf.sgetc(), 'z');
    const std::size_t mapped = buf.views.size();
    ASSERT_EQ(buf.pubseekpos(39, ios_base::in), 39);
    EXPECT_EQ(buf.sgetc(), content[39]);  // from the header, no new window
    EXPECT_EQ(buf.views.size(), mapped);
}

TEST(MemMapStreamBufTest, Seeks) {
    ScratchDir dir;
    MemMapStreamBuf buf((dir / "s").c_str(), kWrite, 65536, 0, false);
    ASSERT_EQ(buf.sputn("abcdef", 6), 6);
    EXPECT_EQ(buf.pubseekoff(5, ios_base::cur, ios_base::in | ios_base::out), -1);
    EXPECT_EQ(buf.LastError().Message(), "Cannot seek both in and out with cur direction.");
    EXPECT_EQ(buf.pubseekoff(0, ios_base::end, ios_base::out), 6);
    EXPECT_EQ(buf.pubseekoff(7, ios_base::beg, ios_base::in), -1);
    EXPECT_EQ(buf.TakeError().Code(), 0x734u);
    QV_EXPECT_OK(buf.LastError());
    EXPECT_EQ(buf.pubseekoff(0, ios_base::beg, ios_base::openmode()), -1);
    EXPECT_EQ(buf.TakeError().Message(), "Stream open mode invalid.");
    // Beyond the end for writing: the gap reads as zeros.
    EXPECT_EQ(buf.pubseekoff(100000, ios_base::beg, ios_base::out), 100000);
    ASSERT_EQ(buf.sputn("X", 1), 1);
    EXPECT_EQ(buf.pubseekoff(0, ios_base::end, ios_base::in), 100001);
    EXPECT_EQ(buf.pubseekoff(-2, ios_base::end, ios_base::in), 99999);
    EXPECT_EQ(buf.sbumpc(), 0);
    EXPECT_EQ(buf.sbumpc(), 'X');
    EXPECT_EQ(buf.sbumpc(), kEof);
    EXPECT_EQ(buf.in_avail(), -1);
    QV_ASSERT_OK(buf.Close());
    EXPECT_EQ(fs::file_size(dir / "s"), 100001u);
}

TEST(MemMapStreamBufTest, ReadOnlyAndEmptyFiles) {
    ScratchDir dir;
    WriteText(dir / "e", "");
    RecordingBuf empty((dir / "e").c_str(), ios_base::in, 65536, 68, true);
    ASSERT_TRUE(empty.IsOpen());
    EXPECT_EQ(empty.sgetc(), kEof);
    EXPECT_TRUE(empty.views.empty());

    WriteText(dir / "r", "abc");
    MemMapStreamBuf readOnly((dir / "r").c_str(), ios_base::in, 65536, 0, true);
    EXPECT_EQ(readOnly.sputn("x", 1), 0);
    EXPECT_EQ(readOnly.LastError().Code(), 0x704u);
    EXPECT_EQ(readOnly.LastError().Message(), "Stream not writable.");
    EXPECT_EQ(readOnly.sputc('x'), kEof);
    EXPECT_EQ(readOnly.sbumpc(), 'a');
    EXPECT_EQ(readOnly.sputbackc('q'), kEof);  // a different byte on a read-only buffer
    EXPECT_EQ(readOnly.sbumpc(), 'b');
    EXPECT_EQ(readOnly.sungetc(), 'b');
    QV_EXPECT_OK(readOnly.Close());
    EXPECT_EQ(ReadText(dir / "r"), "abc");

    MemMapStreamBuf writable((dir / "r").c_str(), ios_base::in | ios_base::out, 65536, 0, true);
    EXPECT_EQ(writable.sbumpc(), 'a');
    EXPECT_EQ(writable.sputbackc('Q'), 'Q');
    QV_EXPECT_OK(writable.Close());
    EXPECT_EQ(ReadText(dir / "r"), "Qbc");
}

TEST(MemMapStreamBufTest, RefusedOpens) {
    ScratchDir dir;
    const std::string path = dir / "x";
    MemMapStreamBuf badMode(path.c_str(), ios_base::binary, 65536, 0, false);
    EXPECT_FALSE(badMode.IsOpen());
    EXPECT_EQ(badMode.LastError().Message(), "Invalid open mode for memory-mapped stream.");
    auto made = MakeMemMapStreamBuf(DefaultFileAccess(), path.c_str(), ios_base::binary, 65536, 0, false);
    EXPECT_EQ(made.Code(), 0x704u);
    EXPECT_EQ(made.GetResult().Message(), "Cannot open file '" + path + "' for memory-mapped I/O.");

    // A window size of 0 would never let the file grow: refused.
    auto zero = MakeMemMapStreamBuf(nullptr, path.c_str(), kWrite, 0, 0, false);
    EXPECT_EQ(zero.Code(), 0x704u);
    ASSERT_NE(zero.GetResult().Cause(), nullptr);
    EXPECT_EQ(zero.GetResult().Cause()->Message(), "Invalid window size for memory-mapped stream.");
    EXPECT_FALSE(fs::exists(path));

    auto missing = MakeMemMapStreamBuf(nullptr, (dir / "none").c_str(), ios_base::in, 65536, 0, true);
    EXPECT_EQ(missing.Code(), 0x704u);
    EXPECT_EQ(missing.GetResult().Cause()->Code(), 0x70Cu);
    EXPECT_EQ(MakeMemMapStreamBuf(nullptr, nullptr, ios_base::in, 65536, 0, true).Code(), 0x70Bu);

    MemMapStreamBuf noPath(nullptr, ios_base::in, 65536, 0, true);
    EXPECT_FALSE(noPath.IsOpen());
    QV_EXPECT_OK(noPath.LastError());
}

TEST(MemMapStreamBufTest, CloseReportsFailuresAndStillReleasesTheFile) {
    ScratchDir dir;
    RecordingBuf buf((dir / "c").c_str(), kWrite, 65536, 0, false);
    ASSERT_EQ(buf.sputn("abc", 3), 3);
    buf.failShrink = true;
    Result closed = buf.Close();
    EXPECT_EQ(closed.Code(), 0x700u);
    EXPECT_EQ(closed.Message(), "ftruncate failed during file growth.");
    EXPECT_FALSE(buf.IsOpen());
    QV_EXPECT_OK(buf.Close());  // nothing left to close
}

// A sync reaches the device for every byte written, also those of windows
// the writer has moved on from and of windows dropped while the file grew.
TEST(MemMapStreamBufTest, SyncFlushesEveryWrittenWindow) {
    ScratchDir dir;
    const std::string chunk(1000, 'x');
    for (const bool grows : {true, false}) {
        SCOPED_TRACE(grows ? "growing file" : "file written over");
        const std::string path = dir / "sync.bin";
        if (!grows)
            WriteText(path, std::string(300000, 'a'));
        RecordingBuf buf(path.c_str(), grows ? kWrite : ios_base::in | ios_base::out, 65536, 68, false);
        ASSERT_TRUE(buf.IsOpen());
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(buf.sputn(chunk.data(), 1000), 1000);
        ASSERT_EQ(buf.pubsync(), 0);
        EXPECT_TRUE(buf.FlushedUpTo(300000));
    }
}

// A writer that commits like the stores (samples appended, the first bytes
// rewritten, a sync) maps a window again only when a write leaves it, keeps
// the header region across syncs and cuts, and flushes once per sync, only
// there; a reader with a small window maps it once per window size.
TEST(MemMapStreamBufTest, CommitsMapAndFlushOnlyWhatTheyNeed) {
    struct Case {
        const char* name;
        std::int64_t window;
        std::int64_t header;
        bool truncateOnSync;
    };
    constexpr int kCommits = 40;
    constexpr int kSamplesPerCommit = 8;
    const std::string sample(56, 's');
    ScratchDir dir;
    for (const Case& c :
         {Case{"small window, cut at every sync", 4096, 0, true},
          Case{"small window with a header region", 4096, 68, true}, Case{"header region, no cut", 65536, 68, false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "commits.bin";
        std::string expected;
        {
            RecordingBuf buf(path.c_str(), kWrite, c.window, c.header, c.truncateOnSync);
            ASSERT_TRUE(buf.IsOpen());
            for (int commit = 0; commit < kCommits; ++commit) {
                ASSERT_EQ(buf.pubseekoff(0, ios_base::end, ios_base::out),
                          static_cast<std::streamoff>(expected.size()));
                for (int i = 0; i < kSamplesPerCommit; ++i) {
                    ASSERT_EQ(buf.sputn(sample.data(), static_cast<std::streamsize>(sample.size())),
                              static_cast<std::streamsize>(sample.size()));
                    expected += sample;
                }
                const std::string head = "n=" + std::to_string(commit + 100);
                ASSERT_EQ(buf.pubseekpos(0, ios_base::out), 0);
                ASSERT_EQ(buf.sputn(head.data(), 5), 5);
                expected.replace(0, 5, head);
                ASSERT_EQ(buf.flushed.size(), static_cast<std::size_t>(commit)) << "a flush before the sync";
                ASSERT_EQ(buf.pubsync(), 0);
                ASSERT_EQ(buf.flushed.size(), static_cast<std::size_t>(commit) + 1) << "one flush per sync";
                const std::int64_t end = static_cast<std::int64_t>(expected.size());
                EXPECT_LE(buf.flushed.back().first, 0);
                EXPECT_GE(buf.flushed.back().second, end);
                if (c.truncateOnSync) {
                    EXPECT_EQ(fs::file_size(path), expected.size());
                }
            }
            // The window at most twice per window size of data (once when the
            // file's end, cut at a sync, stopped it short), the header once.
            const std::size_t bound =
                2 * (expected.size() / static_cast<std::size_t>(c.window) + 1) + (c.header > 0 ? 1 : 0);
            EXPECT_LE(buf.views.size(), bound);
            QV_EXPECT_OK(buf.Close());
            EXPECT_EQ(buf.unmapped, static_cast<int>(buf.views.size())) << "every view is unmapped";
            EXPECT_EQ(buf.flushed.size(), static_cast<std::size_t>(kCommits)) << "nothing left to flush at close";
        }
        EXPECT_TRUE(ReadText(path) == expected);

        RecordingBuf reader(path.c_str(), ios_base::in, c.window, c.header, true);
        std::string back;
        for (auto ch = reader.sbumpc(); ch != kEof; ch = reader.sbumpc())
            back.push_back(static_cast<char>(ch));
        EXPECT_TRUE(back == expected);
        EXPECT_LE(reader.views.size(), expected.size() / static_cast<std::size_t>(c.window) + 1);
        QV_EXPECT_OK(reader.Close());
        EXPECT_TRUE(reader.flushed.empty());
    }
}

TEST(MemMapStreamBufTest, RoundTripThroughStreamsWithSmallWindows) {
    ScratchDir dir;
    const std::string path = dir / "rt";
    std::mt19937 random(7);
    std::string data(3 * 65536 + 123, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    {
        auto made = MakeMemMapStreamBuf(DefaultFileAccess(), path.c_str(), kWrite, 65536, 68, true);
        QV_ASSERT_OK(made);
        std::ostream out(made.Value().get());
        for (std::size_t i = 0; i < data.size();) {
            const std::size_t n = std::min<std::size_t>(data.size() - i, 1 + random() % 5000);
            out.write(data.data() + i, static_cast<std::streamsize>(n));
            i += n;
        }
        ASSERT_TRUE(out.good());
        QV_EXPECT_OK(made.Value()->Close());
    }
    EXPECT_EQ(fs::file_size(path), data.size());
    auto reader = MakeMemMapStreamBuf(nullptr, path.c_str(), ios_base::in, 65536, 68, true);
    QV_ASSERT_OK(reader);
    std::istream in(reader.Value().get());
    std::string back(data.size(), '\0');
    in.read(back.data(), static_cast<std::streamsize>(back.size()));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(data.size()));
    EXPECT_TRUE(back == data);
}

TEST(MemMapStreamBufTest, Moves) {
    ScratchDir dir;
    MemMapStreamBuf first((dir / "a").c_str(), kWrite, 65536, 0, false);
    ASSERT_EQ(first.sputn("first", 5), 5);
    MemMapStreamBuf moved(std::move(first));
    EXPECT_FALSE(first.IsOpen());  // NOLINT: the source keeps nothing open
    EXPECT_EQ(first.Size(), 0);    // NOLINT
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_EQ(moved.Size(), 5);
    ASSERT_EQ(moved.sputn("+", 1), 1);

    MemMapStreamBuf second((dir / "b").c_str(), kWrite, 65536, 0, false);
    ASSERT_EQ(second.sputn("second", 6), 6);
    second = std::move(moved);  // closes "b" first, cut to its bytes
    EXPECT_EQ(ReadText(dir / "b"), "second");
    QV_ASSERT_OK(second.Close());
    EXPECT_EQ(ReadText(dir / "a"), "first+");
}

}  // namespace mem_map_stream_buf_test
}  // namespace
}  // namespace QvMeasSrv

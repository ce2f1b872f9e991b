#include "measlib/foundation/file_stream_buf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

namespace fs = std::filesystem;
using std::ios_base;
using Testing::ReadText;
using Testing::ScratchDir;
using Testing::WriteText;
constexpr auto kEof = std::char_traits<char>::eof();

// A table over the library's own entries that counts the calls the stream
// buffer makes and can be told to fail seeks.
struct Counting {
    static inline int reads = 0, getChars = 0, closes = 0, flushes = 0, seeks = 0;
    static inline bool failSeek = false;
    static std::int32_t Read(void* h, void* d, std::uint32_t n, std::uint32_t* got) {
        ++reads;
        return DefaultFileAccess()->Read(h, d, n, got);
    }
    static std::int32_t GetChar(void* h, std::int32_t* c) {
        ++getChars;
        return DefaultFileAccess()->GetChar(h, c);
    }
    static std::int32_t Close(void* h) {
        ++closes;
        return DefaultFileAccess()->Close(h);
    }
    static std::int32_t Flush(void* h) {
        ++flushes;
        return DefaultFileAccess()->Flush(h);
    }
    static std::int32_t Seek(void* h, std::int32_t off, std::int32_t origin) {
        ++seeks;
        return failSeek ? static_cast<std::int32_t>(0x98118001u) : DefaultFileAccess()->Seek(h, off, origin);
    }
    static FileAccessTable Table() {
        reads = getChars = closes = flushes = seeks = 0;
        failSeek = false;
        FileAccessTable t = *DefaultFileAccess();
        t.Read = &Read;
        t.GetChar = &GetChar;
        t.Close = &Close;
        t.Seek = &Seek;
        return t;
    }
};

class FileStreamBufTest : public ::testing::Test {
  protected:
    ScratchDir dir;
};

TEST_F(FileStreamBufTest, OpenModes) {
    const std::string path = dir / "m.bin";
    WriteText(path, "previous");
    FileStreamBuf buf;
    ASSERT_NE(buf.Open(path.c_str(), ios_base::in | ios_base::out | ios_base::trunc | ios_base::binary), nullptr);
    EXPECT_EQ(fs::file_size(path), 0u);  // "w+b"
    EXPECT_EQ(buf.sputn("abc", 3), 3);
    EXPECT_EQ(buf.pubseekpos(0), 0);
    EXPECT_EQ(buf.sbumpc(), 'a');
    // A second open is refused and keeps the first file.
    EXPECT_EQ(buf.Open((dir / "other").c_str(), ios_base::out), nullptr);
    EXPECT_FALSE(fs::exists(dir / "other"));
    ASSERT_NE(buf.Close(), nullptr);
    EXPECT_EQ(buf.Close(), nullptr);  // nothing open
    EXPECT_EQ(ReadText(path), "abc");

    FileStreamBuf refused;
    EXPECT_EQ(refused.Open(path.c_str(), ios_base::in | ios_base::trunc), nullptr);
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_EQ(ReadText(path), "abc");

    // ate: the position starts at the end.
    FileStreamBuf append;
    ASSERT_NE(append.Open(path.c_str(), ios_base::in | ios_base::out | ios_base::ate | ios_base::binary), nullptr);
    EXPECT_EQ(append.pubseekoff(0, ios_base::cur), 3);
    append.sputn("de", 2);
    append.Close();
    EXPECT_EQ(ReadText(path), "abcde");
}

TEST_F(FileStreamBufTest, FailedSeekOfAteClosesTheFile) {
    WriteText(dir / "a", "abc");
    Detail::FileFuncsStreamBuf buf(Counting::Table());
    Counting::failSeek = true;
    EXPECT_EQ(buf.Open((dir / "a").c_str(), ios_base::in | ios_base::ate), nullptr);
    EXPECT_FALSE(buf.IsOpen());
    EXPECT_EQ(Counting::closes, 1);
}

TEST_F(FileStreamBufTest, BinaryReadsAreBufferedTextReadsAreNot) {
    std::string content(2000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    WriteText(dir / "r", content);

    Detail::FileFuncsStreamBuf binary(Counting::Table());
    ASSERT_NE(binary.Open((dir / "r").c_str(), ios_base::in | ios_base::binary), nullptr);
    char chunk[100];
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(binary.sgetn(chunk, 100), 100);  // 500 bytes from one fill
    EXPECT_EQ(Counting::reads, 1);
    EXPECT_EQ(std::string(chunk, 100), content.substr(400, 100));
    std::string big(1000, '\0');
    ASSERT_EQ(binary.sgetn(big.data(), 1000), 1000);  // past the buffer: straight from the file
    EXPECT_EQ(big, content.substr(500, 1000));

    Detail::FileFuncsStreamBuf text(Counting::Table());
    ASSERT_NE(text.Open((dir / "r").c_str(), ios_base::in), nullptr);
    EXPECT_EQ(text.sbumpc(), 'a');
    EXPECT_EQ(text.sbumpc(), 'b');
    EXPECT_EQ(Counting::getChars, 2);
    EXPECT_EQ(text.sgetn(chunk, 10), 10);
    EXPECT_EQ(Counting::getChars, 2);
    EXPECT_EQ(Counting::reads, 1);
    EXPECT_EQ(std::string(chunk, 10), content.substr(2, 10));
}

TEST_F(FileStreamBufTest, SwitchingBetweenReadingAndWriting) {
    const std::string path = dir / "rw";
    WriteText(path, "0123456789ABCDEF");
    FileStreamBuf buf;
    ASSERT_NE(buf.Open(path.c_str(), ios_base::in | ios_base::out | ios_base::binary), nullptr);
    char three[3];
    ASSERT_EQ(buf.sgetn(three, 3), 3);  // fills the buffer
    ASSERT_EQ(buf.sputn("xy", 2), 2);   // goes to just after the 3 bytes read
    EXPECT_EQ(buf.sbumpc(), '5');       // the write reaches the file before the read
    ASSERT_NE(buf.Close(), nullptr);
    EXPECT_EQ(ReadText(path), "012xy56789ABCDEF");

    FileStreamBuf fresh;
    ASSERT_NE(fresh.Open(path.c_str(), ios_base::in | ios_base::out | ios_base::trunc | ios_base::binary), nullptr);
    ASSERT_EQ(fresh.sputn("0123456789", 10), 10);
    ASSERT_EQ(fresh.pubseekpos(0), 0);
    char ten[10];
    EXPECT_EQ(fresh.sgetn(ten, 10), 10);
    EXPECT_EQ(std::string(ten, 10), "0123456789");
}

TEST_F(FileStreamBufTest, LargeAndSmallWritesKeepTheirOrder) {
    const std::string path = dir / "w";
    std::string expected;
    {
        FileStreamBuf buf;
        ASSERT_NE(buf.Open(path.c_str(), ios_base::out | ios_base::binary), nullptr);
        std::ostream out(&buf);
        for (int round = 0; round < 20; ++round) {
            const std::string small(round + 1, static_cast<char>('a' + round));
            const std::string large(700 + round * 100, static_cast<char>('A' + round));
            out << small;
            out.write(large.data(), static_cast<std::streamsize>(large.size()));
            out.put('\n');
            expected += small + large + "\n";
        }
        ASSERT_TRUE(out.good());
    }  // the destructor writes out and closes
    EXPECT_EQ(ReadText(path), expected);
}

TEST_F(FileStreamBufTest, UnbufferedWritesAndEveryByteValue) {
    const std::string path = dir / "u";
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    {
        Detail::FileFuncsStreamBuf buf;
        buf.pubsetbuf(nullptr, 0);
        ASSERT_NE(buf.Open(path.c_str(), ios_base::out | ios_base::binary), nullptr);
        for (char c : all)
            ASSERT_NE(buf.sputc(c), kEof);
    }
    EXPECT_EQ(ReadText(path), all);
    Detail::FileFuncsStreamBuf reader;
    ASSERT_NE(reader.Open(path.c_str(), ios_base::in | ios_base::binary), nullptr);
    std::string back(256, '\0');
    EXPECT_EQ(reader.sgetn(back.data(), 256), 256);
    EXPECT_EQ(back, all);
}

TEST_F(FileStreamBufTest, SeeksAndPutBack) {
    const std::string path = dir / "s";
    WriteText(path, "abcdef");
    FileStreamBuf closed;
    EXPECT_EQ(closed.pubseekoff(0, ios_base::beg), -1);

    FileStreamBuf buf;
    ASSERT_NE(buf.Open(path.c_str(), ios_base::in | ios_base::binary), nullptr);
    EXPECT_EQ(buf.pubseekoff(0, static_cast<ios_base::seekdir>(3)), -1);
    EXPECT_EQ(buf.pubseekoff(-2, ios_base::end), 4);
    EXPECT_EQ(buf.sbumpc(), 'e');
    EXPECT_EQ(buf.sputbackc('Z'), 'Z');  // changes the buffered copy only
    EXPECT_EQ(buf.sbumpc(), 'Z');
    buf.Close();
    EXPECT_EQ(ReadText(path), "abcdef");

    Detail::FileFuncsStreamBuf table;
    ASSERT_NE(table.Open(path.c_str(), ios_base::in | ios_base::binary), nullptr);
    EXPECT_EQ(table.pubseekoff(std::streamoff(1) << 33, ios_base::beg), -1);  // not expressible in 32 bits
    EXPECT_EQ(table.pubseekoff(2, ios_base::beg), 2);
    EXPECT_EQ(table.sbumpc(), 'c');
}

// A file read alone: a seek that lands within the buffered block moves in
// the buffer, one outside it seeks the file once; either way the position
// and the bytes that follow are the file's.
TEST_F(FileStreamBufTest, SeeksOfAReadFileWithinAndOutsideTheBuffer) {
    std::string content(3000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i * 7 % 26);
    WriteText(dir / "r", content);
    struct Step {
        std::streamoff off;
        ios_base::seekdir way;
        std::streamoff position;  // -1: refused
        int seeks;                // file seeks it makes
    };
    // Each step reads 10 bytes after its seek (which fills the buffer when
    // it is empty or spent).
    const Step steps[] = {
        {0, ios_base::cur, 0, 0},        // no block yet: the handle is there; fills [0, 512)
        {700, ios_base::beg, 700, 1},    // outside: one seek; fills [700, 1212)
        {900, ios_base::beg, 900, 0},    // within
        {-50, ios_base::cur, 860, 0},    // within, backwards
        {1212, ios_base::beg, 1212, 0},  // the block's end: the handle is there; fills [1212, 1724)
        {0, ios_base::cur, 1222, 0},     // within
        {50, ios_base::beg, 50, 1},      // before the block; fills [50, 562)
        {2000, ios_base::cur, 2060, 1},  // past the block
        {-10, ios_base::end, 2990, 2},   // from the end: back over the unread bytes, then there
        {-5000, ios_base::cur, -1, 1},   // before the start: refused
        {5, ios_base::beg, 5, 1},        // after a refusal
    };
    Detail::FileFuncsStreamBuf buf(Counting::Table());
    ASSERT_NE(buf.Open((dir / "r").c_str(), ios_base::in | ios_base::binary), nullptr);
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.off << " from " << step.way);
        Counting::seeks = 0;
        EXPECT_EQ(buf.pubseekoff(step.off, step.way, ios_base::in), std::streampos(step.position));
        EXPECT_EQ(Counting::seeks, step.seeks);
        if (step.position < 0)
            continue;
        char got[10];
        ASSERT_EQ(buf.sgetn(got, 10), 10);
        EXPECT_EQ(std::string(got, 10), content.substr(static_cast<std::size_t>(step.position), 10));
    }

    // A byte put back over another is dropped by a seek: the file's is read.
    ASSERT_EQ(buf.pubseekoff(200, ios_base::beg, ios_base::in), 200);
    ASSERT_EQ(buf.sbumpc(), content[200]);
    EXPECT_EQ(buf.sputbackc('#'), '#');
    EXPECT_EQ(buf.pubseekoff(200, ios_base::beg, ios_base::in), 200);
    EXPECT_EQ(buf.sbumpc(), content[200]);

    // A read from the block on past it, then a seek back into where the
    // block was, reads the file.
    ASSERT_EQ(buf.pubseekoff(1000, ios_base::beg, ios_base::in), 1000);
    ASSERT_EQ(buf.sbumpc(), content[1000]);
    std::string big(800, '\0');
    ASSERT_EQ(buf.sgetn(big.data(), 800), 800);
    EXPECT_EQ(big, content.substr(1001, 800));
    EXPECT_EQ(buf.pubseekoff(0, ios_base::cur, ios_base::in), 1801);
    EXPECT_EQ(buf.pubseekoff(1100, ios_base::beg, ios_base::in), 1100);
    EXPECT_EQ(buf.sbumpc(), content[1100]);
}

// A file read alone over a standard stream reads blocks that start small
// after each seek and grow as reading goes on, and a read the next block
// does not hold goes straight to its destination: whatever the mix of
// seeks and reads, each read gives the file's bytes from where it stands.
TEST_F(FileStreamBufTest, ReadsOfAFileReadAloneGiveItsBytesAsTheBlocksGrow) {
    std::string content(300000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 131 % 251);
    const std::string path = dir / "b";
    WriteText(path, content);
    struct Step {
        std::int64_t seek;  // -1: read on from where it stands
        std::size_t read;
    };
    const Step steps[] = {
        {-1, 10},        {-1, 5000},  {-1, 9000},    // the first blocks, each read crossing the last one's end
        {-1, 70000},     {-1, 1},     {-1, 65536},   // straight past the buffer, then within the blocks grown
        {20, 3},         {-1, 40000},                // far back: small blocks again
        {41000, 100},    {44000, 16}, {43990, 30},   // short seeks on, past the block, and back into it
        {200000, 65536}, {-1, 65536}, {-1, 300000},  // straight on to the end, the last read comes short
        {299990, 20},    {5, 8},
    };
    FileStreamBuf buf;
    ASSERT_NE(buf.Open(path.c_str(), ios_base::in | ios_base::binary), nullptr);
    std::size_t at = 0;
    std::string got;
    for (std::size_t s = 0; s < std::size(steps); ++s) {
        SCOPED_TRACE(testing::Message() << "step " << s);
        const Step& step = steps[s];
        if (step.seek >= 0) {
            ASSERT_EQ(buf.pubseekpos(std::streamoff(step.seek), ios_base::in), std::streampos(step.seek));
            at = static_cast<std::size_t>(step.seek);
        }
        got.assign(step.read, '\0');
        const std::streamsize n = buf.sgetn(got.data(), static_cast<std::streamsize>(step.read));
        const std::string want = content.substr(at, step.read);
        ASSERT_EQ(n, static_cast<std::streamsize>(want.size()));
        EXPECT_TRUE(got.compare(0, want.size(), want) == 0);
        at += want.size();
        if (at < content.size()) {
            EXPECT_EQ(buf.pubseekoff(0, ios_base::cur, ios_base::in), std::streampos(std::streamoff(at)));
        }
    }
}

// Pieces of a file read alone, each larger than what the buffer holds and
// no larger than the buffer, read on from where the last one ended (as a
// reader walks blocks of a few KiB, each after a small head): each gives
// the file's bytes, whether the next block read with it is whole, short or
// empty at the end, and the position stays right for seeks back into the
// piece (not held: from the file), into the block after it, from the end,
// and after the file was cut or grew under the reader (bytes read into
// the buffer before a cut are still given until a seek leaves them).
TEST_F(FileStreamBufTest, PiecesReadOnWithTheNextBlockKeepThePosition) {
    std::string content(150000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 37 % 253);
    const std::string path = dir / "p";
    WriteText(path, content);
    enum class Do { Read, Seek, SeekEnd, Cut, Append };
    struct Step {
        Do what;
        std::size_t n;  // Read: bytes; Seek: target; Cut: new size; Append: bytes
    };
    const Step steps[] = {
        {Do::Read, 10},    {Do::Read, 9000},  {Do::Read, 28},     // head, piece, the next head from the block
        {Do::Read, 30000}, {Do::Read, 12},    {Do::Read, 65536},  // pieces up to the whole buffer
        {Do::Seek, 9100},  {Do::Read, 40},                        // back into a piece: from the file
        {Do::Read, 5000},  {Do::Read, 20000}, {Do::Seek, 34500},  // back into the block read with a piece
        {Do::Read, 6000},  {Do::SeekEnd, 0},  {Do::Seek, 100},    // the end, then far back
        {Do::Read, 10},    {Do::Read, 7000},  {Do::Cut, 12000},   // the file cut, then read from far back
        {Do::Seek, 3000},  {Do::Read, 10},    {Do::Read, 9000},
        {Do::Seek, 11000}, {Do::Read, 500},                         // a piece across the cut comes short
        {Do::Seek, 11990}, {Do::Read, 5000},  {Do::Append, 30000},  // short; then the file grows
        {Do::Seek, 11990}, {Do::Read, 6000},  {Do::Read, 9000},     // the new bytes, pieces again
        {Do::Seek, 3000},  {Do::Read, 8},     {Do::Read, 4096},     // a piece of exactly the first block
        {Do::Cut, 7200},   {Do::Seek, 100},   {Do::Read, 10},       // cut again, read from far back
        {Do::Read, 8200},  {Do::Read, 5000},  {Do::Seek, 7000},     // a piece cut short, nothing after
        {Do::Read, 200},
    };
    FileStreamBuf buf;
    ASSERT_NE(buf.Open(path.c_str(), ios_base::in | ios_base::binary), nullptr);
    std::size_t at = 0;
    for (std::size_t s = 0; s < std::size(steps); ++s) {
        const Step& step = steps[s];
        SCOPED_TRACE(testing::Message() << "step " << s);
        switch (step.what) {
            case Do::Cut:
                fs::resize_file(path, step.n);
                content.resize(step.n);
                continue;
            case Do::Append: {
                std::string more(step.n, '\0');
                for (std::size_t i = 0; i < more.size(); ++i)
                    more[i] = static_cast<char>('A' + (i + s) % 26);
                std::FILE* writer = std::fopen(path.c_str(), "ab");
                ASSERT_NE(writer, nullptr);
                ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), writer), more.size());
                ASSERT_EQ(std::fclose(writer), 0);
                content += more;
                continue;
            }
            case Do::SeekEnd:
                ASSERT_EQ(buf.pubseekoff(0, ios_base::end, ios_base::in),
                          std::streampos(std::streamoff(content.size())));
                at = content.size();
                continue;
            case Do::Seek:
                ASSERT_EQ(buf.pubseekpos(std::streamoff(step.n), ios_base::in), std::streampos(std::streamoff(step.n)));
                at = step.n;
                continue;
            case Do::Read: {
                std::string got(step.n, '\0');
                const std::streamsize n = buf.sgetn(got.data(), static_cast<std::streamsize>(step.n));
                const std::string want = at < content.size() ? content.substr(at, step.n) : std::string();
                ASSERT_EQ(n, static_cast<std::streamsize>(want.size()));
                EXPECT_TRUE(got.compare(0, want.size(), want) == 0);
                at += want.size();
                EXPECT_EQ(buf.pubseekoff(0, ios_base::cur, ios_base::in), std::streampos(std::streamoff(at)));
                EXPECT_EQ(std::ferror(buf.NativeHandle()), 0);
                break;
            }
        }
    }
}

// Positioned reads of a file read alone give its bytes from anywhere (short
// past the end, also once another handle cut it) and leave the stream's
// reading where it was, within its buffered block or after it; a file open
// for writing, and a position before the start, are refused for the
// caller to seek and read.
TEST_F(FileStreamBufTest, PositionedReadsLeaveTheStreamWhereItWas) {
    std::string content(200000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 % 251);
    const std::string path = dir / "positioned";
    WriteText(path, content);
    struct Step {
        std::size_t streamRead;  // bytes read through the stream first
        std::int64_t position;
        std::size_t n;
        std::size_t cut;  // the file cut to this size first (0: left)
    };
    const Step steps[] = {
        {10, 0, 100, 0},   {0, 5, 70000, 0}, {3000, 150000, 50000, 0}, {0, 199990, 100, 0},  {70000, 200000, 8, 0},
        {0, 250000, 8, 0}, {1, 4, 0, 0},     {0, 1000, 65536, 120000}, {5, 119000, 4096, 0}, {0, 130000, 10, 0},
    };
    FileStreamBuf buf;
    ASSERT_NE(buf.Open(path.c_str(), ios_base::in | ios_base::binary), nullptr);
    std::size_t at = 0;
    for (std::size_t s = 0; s < std::size(steps); ++s) {
        const Step& step = steps[s];
        SCOPED_TRACE(testing::Message() << "step " << s);
        if (step.cut != 0) {
            fs::resize_file(path, step.cut);
            content.resize(step.cut);
        }
        std::string head(step.streamRead, '\0');
        ASSERT_EQ(buf.sgetn(head.data(), static_cast<std::streamsize>(head.size())),
                  static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(head, content.substr(at, head.size()));
        at += head.size();
        std::string got(step.n, '\0');
        const auto from = static_cast<std::size_t>(step.position);
        const std::string want = from < content.size() ? content.substr(from, step.n) : std::string();
        ASSERT_EQ(buf.ReadAt(step.position, got.data(), got.size()), static_cast<std::int64_t>(want.size()));
        EXPECT_TRUE(got.compare(0, want.size(), want) == 0);
        EXPECT_EQ(buf.pubseekoff(0, ios_base::cur, ios_base::in), std::streampos(std::streamoff(at)));
        char next[16];
        ASSERT_EQ(buf.sgetn(next, sizeof next), static_cast<std::streamsize>(sizeof next));
        EXPECT_EQ(std::string(next, sizeof next), content.substr(at, sizeof next));
        at += sizeof next;
    }
    char byte = 0;
    EXPECT_EQ(buf.ReadAt(-1, &byte, 1), -1);
    FileStreamBuf writer;
    ASSERT_NE(writer.Open(path.c_str(), ios_base::in | ios_base::out | ios_base::binary), nullptr);
    EXPECT_EQ(writer.ReadAt(0, &byte, 1), -1);
}

// A file read alone over a standard stream while another handle appends to
// it and rewrites it in place: short seeks forward read on through the
// stream's buffer, longer ones and seeks back seek; either way each read
// gives the file's bytes, a seek past bytes not yet written is taken, a
// seek from the end sees what was rewritten, and bytes written after the
// reader met the end are read once it seeks (the end indicator a short
// read left would otherwise keep them from it).
TEST_F(FileStreamBufTest, ShortSeeksForwardReadTheBytesOfAFileThatChanges) {
    std::string content(12000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i * 7 % 26);
    const std::string path = dir / "g";
    WriteText(path, content);
    enum class Do { Seek, SeekEnd, Append, Rewrite };
    struct Step {
        Do what;
        std::size_t at;  // the seek's target; the bytes written: where, how many (Append: how many)
        std::size_t size;
    };
    const Step steps[] = {
        {Do::Seek, 100, 0},     // nothing read yet: reads on
        {Do::Seek, 1500, 0},    // past the block: reads on over two blocks
        {Do::Seek, 1400, 0},    // back, within the block
        {Do::Seek, 5000, 0},    // 3,464 bytes on: reads on
        {Do::Seek, 10000, 0},   // far on: seeks
        {Do::Seek, 11990, 0},   // reads on to the end: the last block comes short, so it seeks
        {Do::Append, 0, 3000},  // the reader met the end
        {Do::Seek, 12500, 0},   // the appended bytes
        {Do::Rewrite, 12600, 100}, {Do::SeekEnd, 0, 0},  {Do::Seek, 12600, 0},  // the rewritten bytes
        {Do::Seek, 15100, 0},                             // past the end: taken, nothing to read yet
        {Do::Append, 0, 500},      {Do::Seek, 15100, 0},  // the position stayed; the new bytes
        {Do::Seek, 15300, 0},
    };
    FileStreamBuf buf;
    ASSERT_NE(buf.Open(path.c_str(), ios_base::in | ios_base::binary), nullptr);
    std::FILE* writer = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(writer, nullptr);
    for (std::size_t s = 0; s < std::size(steps); ++s) {
        const Step& step = steps[s];
        SCOPED_TRACE(testing::Message() << "step " << s);
        if (step.what == Do::Append || step.what == Do::Rewrite) {
            const std::size_t at = step.what == Do::Append ? content.size() : step.at;
            std::string bytes(step.size, '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>('A' + (i * 5 + s) % 26);
            content.resize(std::max(content.size(), at + bytes.size()));
            content.replace(at, bytes.size(), bytes);
            ASSERT_EQ(std::fseek(writer, static_cast<long>(at), SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), writer), bytes.size());
            ASSERT_EQ(std::fflush(writer), 0);
            continue;
        }
        if (step.what == Do::SeekEnd) {
            EXPECT_EQ(buf.pubseekoff(0, ios_base::end, ios_base::in), std::streampos(std::streamoff(content.size())));
            continue;
        }
        ASSERT_EQ(buf.pubseekpos(std::streamoff(step.at), ios_base::in), std::streampos(std::streamoff(step.at)));
        const std::string want = step.at < content.size() ? content.substr(step.at, 10) : std::string();
        char got[10];
        const std::streamsize n = buf.sgetn(got, 10);
        EXPECT_EQ(std::string(got, static_cast<std::size_t>(std::max<std::streamsize>(n, 0))), want);
        if (want.empty()) {  // the read that met the end did not move the position
            ASSERT_EQ(buf.pubseekoff(0, ios_base::cur, ios_base::in), std::streampos(std::streamoff(step.at)));
        }
    }
    std::fclose(writer);
}

// Whatever was written before a successful sync is in the file, seen
// through another descriptor, whether it went through the buffer, straight
// to the file (blocks larger than the buffer) or out before a read; and the
// sync asks for the data to reach the device.
TEST_F(FileStreamBufTest, SyncPutsEveryWrittenByteIntoTheFile) {
    struct Step {
        std::size_t size;  // 0: read one byte (in + out mode only)
    };
    struct Case {
        const char* name;
        bool table;       // FileFuncsStreamBuf over a counting table
        bool unbuffered;  // setbuf(nullptr, 0)
        bool readWrite;   // opened in + out
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"small", false, false, false, {{10}}},
        {"large", false, false, false, {{600}}},
        {"small then large", false, false, false, {{10}, {600}}},
        {"large then small", false, false, false, {{600}, {10}}},
        {"large, table", true, false, false, {{600}, {3}}},
        {"unbuffered", true, true, false, {{1}, {600}}},
        {"large then a read", false, false, true, {{600}, {0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "sync.bin";
        WriteText(path, "");
        Counting::Table();
        FileAccessTable counting = *DefaultFileAccess();
        counting.Flush = &Counting::Flush;
        std::unique_ptr<std::streambuf> owned;
        if (c.table) {
            auto table = std::make_unique<Detail::FileFuncsStreamBuf>(counting);
            if (c.unbuffered)
                table->pubsetbuf(nullptr, 0);
            ASSERT_NE(table->Open(path.c_str(), (c.readWrite ? ios_base::in : ios_base::openmode()) | ios_base::out |
                                                    ios_base::binary),
                      nullptr);
            owned = std::move(table);
        } else {
            auto plain = std::make_unique<FileStreamBuf>();
            if (c.unbuffered)
                plain->pubsetbuf(nullptr, 0);
            ASSERT_NE(plain->Open(path.c_str(), (c.readWrite ? ios_base::in : ios_base::openmode()) | ios_base::out |
                                                    ios_base::binary),
                      nullptr);
            owned = std::move(plain);
        }
        std::string expected;
        int syncs = 0;
        for (const Step& step : c.steps) {
            if (step.size == 0) {
                EXPECT_EQ(owned->sgetc(), kEof);  // at the end: only moves the pending bytes out
            } else {
                const std::string bytes(step.size, static_cast<char>('a' + expected.size() % 26));
                if (step.size == 1)
                    ASSERT_EQ(owned->sputc(bytes[0]), bytes[0]);
                else
                    ASSERT_EQ(owned->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size())),
                              static_cast<std::streamsize>(bytes.size()));
                expected += bytes;
            }
            ASSERT_EQ(owned->pubsync(), 0);
            ++syncs;
            EXPECT_EQ(ReadText(path), expected);
            if (c.table) {
                EXPECT_EQ(Counting::flushes, syncs);
            }
        }
        // Nothing written since the last sync: nothing to flush.
        ASSERT_EQ(owned->pubsync(), 0);
        if (c.table) {
            EXPECT_EQ(Counting::flushes, syncs);
        }
    }
}

TEST_F(FileStreamBufTest, Factory) {
    auto missing = MakeFileStreamBuf(FilePath(dir / "none"), ios_base::in | ios_base::binary);
    EXPECT_EQ(missing.Code(), 0x704u);
    EXPECT_EQ(missing.GetResult().Message(), "Cannot open file '" + (dir / "none") + "'.");
    auto made = MakeFileStreamBuf(FilePath(dir / "new"), ios_base::out | ios_base::binary);
    QV_ASSERT_OK(made);
    EXPECT_TRUE(made.Value()->IsOpen());
    made.Value()->sputn("x", 1);
    made.Value().reset();
    EXPECT_EQ(ReadText(dir / "new"), "x");

    FileAccessTable empty{};
    Detail::FileFuncsStreamBuf filled(empty);  // an unusable table is replaced by the library's own
    EXPECT_NE(filled.Open((dir / "new").c_str(), ios_base::in), nullptr);
}

}  // namespace
}  // namespace QvMeasSrv

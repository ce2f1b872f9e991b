// Zip writer and reader: the records written, round trips, the entry-name
// rule, hostile archives and staged extraction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measlib/api/zip_archive.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/time_base.h"
#include "measlib/testing/test_support.h"
#include "zip_internal.h"

namespace QvMeasSrv::Archive {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Detail::Get16;
using Detail::Get32;
using Detail::Get64;

// Reads raw bytes through the stream buffer, so no whitespace is skipped and no byte is altered. A
// file that can't be opened yields an empty vector instead of an error, which then shows up as a
// failed comparison in the caller.
Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the file's whole content. The parent folder must exist, since no folder is created
// here. The stream is flushed and closed when the function returns, so a reader can open the path
// right after the call.
void WriteAll(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Unlike WriteAll, this creates the parent folders first, so a test can lay out a nested
// destination tree with one call per file.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const fs::path& path) {
    const Bytes bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

// Stores the low 16 bits in little-endian order, as zip records need: 0x1234 becomes the bytes 34
// 12. Higher bits are dropped. The vector must already hold at + 2 bytes, because nothing grows
// it.
void Put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low half first, then the high half two bytes on, so 0x06054B50 is laid down as 50 4B 05 06, the
// "PK" form in which signatures appear in the file.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

// Offsets of the central directory headers of an archive without comment.
std::vector<std::size_t> CentralHeaders(const Bytes& archive) {
    // 22 bytes is the end record's fixed part. Counting back from the file's end finds the record
    // just because there is no comment behind it, and the archive must be at least that long.
    const std::size_t end = archive.size() - 22;
    // Field 16 of the end record is the directory's start and field 10 its entry count. Both are
    // the plain 32-bit and 16-bit fields, so this helper does not fit archives that keep these
    // values in zip64 records.
    std::size_t at = Get32(&archive[end + 16]);
    std::vector<std::size_t> headers;
    for (std::uint32_t i = 0; i < Get16(&archive[end + 10]); ++i) {
        headers.push_back(at);
        // A central header has 46 fixed bytes followed by the name, the extra field and the
        // comment, whose lengths sit at 28, 30 and 32. With a one-letter name and nothing else the
        // next header starts 47 bytes on.
        at += 46 + Get16(&archive[at + 28]) + Get16(&archive[at + 30]) + Get16(&archive[at + 32]);
    }
    return headers;
}

// Test data that is the same in every run. Blocks of 100 bytes alternate: bytes 0 to 99 are
// pseudo-random, 100 to 299 follow a repeating ramp, 300 to 399 are pseudo-random again. Deflate
// thus meets both matter it can hardly shrink and matter it shrinks well.
Bytes Pattern(std::size_t size) {
    Bytes data(size);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // The noise comes from the top byte of the state, since the low bits of such a generator
        // repeat after short periods.
        data[i] = static_cast<std::uint8_t>((i / 100) % 3 == 0 ? state >> 24 : i % 251);
    }
    return data;
}

std::string Message(const Result& result) { return result.Message(); }

// Gives each test a temporary folder of its own, so tests can reuse file names such as "x.zip"
// without seeing each other's files.
class ZipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal. The result points into the array and is copied into dir_
        // before the array goes out of scope.
        char pattern[] = "/tmp/qvziptestXXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override {
        // The rename override is not part of the fixture object and would outlive it. Clearing it
        // here covers a test that ends early, before its own reset has run.
        Detail::SetRenameForTesting(nullptr);
        // With an error code remove_all reports a failed cleanup through the argument instead of
        // throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // An archive with the entries given as name → content, all stored or all
    // deflated.
    std::string Archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries,
                        ZipMethod method = ZipMethod::Stored) {
        ZipWriter writer;
        // Non-fatal checks are used because GoogleTest's fatal ones return without a value and so
        // can't stand in a function that returns a string.
        QV_EXPECT_OK(writer.Open(Path(name)));
        for (const auto& [entry, content] : entries)
            QV_EXPECT_OK(writer.AddData(entry, content.data(), content.size(), method)) << entry;
        // The central directory is written on Close, so the file must not be read before this
        // point.
        QV_EXPECT_OK(writer.Close());
        return Path(name);
    }

    // Created in SetUp and deleted with its whole content in TearDown.
    fs::path dir_;
};

// ---- entry names ------------------------------------------------------------------

TEST(EntryNames, UnsafeNamesAreRefused) {
    // Covers absolute paths, "." and ".." components, empty components, a drive colon,
    // backslashes, components ending in a dot or blank, and device names at any depth and in any
    // case. "a/b//" fails for its empty component, while "a/b/" below passes as a directory name.
    for (const char* name : {"", "/", "/a", "a/../b", "..", "a//b", "a/./b", "c:x", "a\\b", "a.", "a /b", "nul",
                             "LPT1.txt", "x/con.txt", "a/b//", "Aux", "conout$"}) {
        EXPECT_TRUE(IsUnsafeEntryName(name)) << name;
    }
    // The explicit length of 3 keeps the embedded NUL in the string. Built from the literal alone,
    // the name would end after "a" and be accepted.
    EXPECT_TRUE(IsUnsafeEntryName(std::string("a\0b", 3)));
    // The name length is a 16-bit field in zip headers, so 65535 bytes is the longest name that
    // can be recorded and 65536 the first that can't.
    EXPECT_TRUE(IsUnsafeEntryName(std::string(65536, 'a')));
    // Near misses that must stay legal: a device name has to match a component's whole stem, the
    // digit after COM runs from 1 to 9, and dots are harmless at the start or in the middle of a
    // component.
    for (const char* name : {"a", "a/b", "a/b/", "console", "com10", "COM0", "nul_", "con_1", ".hidden/x", "a..b"})
        EXPECT_FALSE(IsUnsafeEntryName(name)) << name;
    EXPECT_FALSE(IsUnsafeEntryName(std::string(65535, 'a')));
}

TEST(EntryNames, ReservedDeviceNames) {
    // Case does not matter, and an extension does not lift the reservation: "con.txt" still counts
    // as "con".
    for (const char* name : {"con.txt", "Aux", "lpt9.log", "conout$", "CONIN$", "prn", "COM1"})
        EXPECT_TRUE(IsReservedDeviceName(name)) << name;
    // "conin$.x" is the exception to the extension rule: the names ending in a dollar sign are
    // reserved just as they stand. "lpt" lacks its digit.
    for (const char* name : {"console", "com10", "COM0", "nul_", "con_1", "conin$.x", "lpt"})
        EXPECT_FALSE(IsReservedDeviceName(name)) << name;
}

TEST(DosTime, InsideAndOutsideTheRange) {
    CalendarTime calendar{};
    calendar.year = 2024;
    calendar.month = 3;
    calendar.day = 5;
    calendar.hour = 13;
    calendar.minute = 45;
    calendar.second = 31;
    const DosTimeStamp stamp = DosTimeStampOf(CalendarToFileTime(calendar));
    // Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits, so 31 is
    // stored as 15 and the odd second is lost. 13:45:31 gives 26624 + 1440 + 15 = 28079.
    EXPECT_EQ(stamp.time, 13 * 2048 + 45 * 32 + 15);
    // The year counts from 1980 in seven bits: 44 * 512 + 3 * 32 + 5 = 22629.
    EXPECT_EQ(stamp.date, (2024 - 1980) * 512 + 3 * 32 + 5);

    // The years next to the range 1980 to 2107 that seven bits can express.
    for (std::uint16_t year : {1979, 2108}) {
        calendar.year = year;
        const DosTimeStamp outside = DosTimeStampOf(CalendarToFileTime(calendar));
        EXPECT_EQ(outside.time, 0) << year;
        // 0x0021 is month 1, day 1 of year 0, that is 1 January 1980. Dates after the range fall
        // back to it too, instead of stopping at the last date that fits.
        EXPECT_EQ(outside.date, 0x0021) << year;
    }
}

// ---- writer ---------------------------------------------------------------------------

TEST_F(ZipTest, EmptyArchiveIsTheEndRecordAlone) {
    const Bytes archive = ReadAll(Archive("empty.zip", {}));
    // With no entries the counts, the directory size, its offset and the comment length are zero,
    // which leaves the signature as the record's sole content.
    Bytes expected(22, 0);
    Put32(expected, 0, 0x06054B50);
    EXPECT_EQ(archive, expected);
    ZipReader reader;
    QV_ASSERT_OK(reader.Open(Path("empty.zip")));
    EXPECT_TRUE(reader.Entries().empty());
}

TEST_F(ZipTest, DirectoryAndFileRecords) {
    ZipWriter writer;
    QV_ASSERT_OK(writer.Open(Path("d.zip")));
    QV_ASSERT_OK(writer.AddDirectory("logs"));
    // A null source is accepted here because the length is 0. WriterRefusals shows that null with
    // a length of 3 is refused.
    QV_ASSERT_OK(writer.AddData("logs/empty", nullptr, 0, ZipMethod::Deflate));
    QV_ASSERT_OK(writer.Close());
    const Bytes archive = ReadAll(Path("d.zip"));

    // logs/: local header without data descriptor.
    EXPECT_EQ(Get32(&archive[0]), 0x04034B50u);
    // Flag bit 11 marks the name as UTF-8. Bit 3, which announces a data descriptor, is absent, as
    // a directory has no data.
    EXPECT_EQ(Get16(&archive[6]), 0x0800);
    EXPECT_EQ(Get16(&archive[8]), 0);
    // The name follows the 30 fixed bytes of the local header. It was added as "logs", so the
    // writer supplied the trailing slash.
    EXPECT_EQ(std::string(archive.begin() + 30, archive.begin() + 35), "logs/");
    // 30 header bytes plus the 5 of "logs/". The next record starts right there if the directory
    // has neither data nor descriptor.
    const std::size_t second = 35;
    EXPECT_EQ(Get32(&archive[second]), 0x04034B50u) << "no descriptor after a directory";
    // 0x0808 is the UTF-8 bit plus bit 3: the checksum and sizes come in a descriptor behind the
    // data.
    EXPECT_EQ(Get16(&archive[second + 6]), 0x0808);
    EXPECT_EQ(Get16(&archive[second + 8]), 8);
    // The empty deflated entry: an empty raw deflate stream, then the descriptor.
    const std::size_t data = second + 30 + 10;
    const auto headers = CentralHeaders(archive);
    ASSERT_EQ(headers.size(), 2u);
    // The compressed size is read from the central header, where it is final. It is needed to find
    // the descriptor, which follows the data directly.
    const std::uint32_t compressed = Get32(&archive[headers[1] + 20]);
    // A raw deflate stream has to hold at least a closing block, so zero input bytes still give
    // some output.
    EXPECT_GT(compressed, 0u);
    const std::size_t descriptor = data + compressed;
    EXPECT_EQ(Get32(&archive[descriptor]), 0x08074B50u);
    // After the signature come the CRC, the compressed size and the uncompressed size, four bytes
    // each. The CRC-32 of no data is 0.
    EXPECT_EQ(Get32(&archive[descriptor + 4]), 0u);
    EXPECT_EQ(Get32(&archive[descriptor + 8]), compressed);
    EXPECT_EQ(Get32(&archive[descriptor + 12]), 0u);

    // Offset 38 of a central header holds the external attributes.
    EXPECT_EQ(Get32(&archive[headers[0] + 38]), 0x10u) << "MS-DOS directory attribute";
    EXPECT_EQ(Get32(&archive[headers[1] + 38]), 0u);
    // Offset 4 is the version the entry was made by (4.5) and offset 6 the version needed to
    // extract it (2.0).
    EXPECT_EQ(Get16(&archive[headers[0] + 4]), 45);
    EXPECT_EQ(Get16(&archive[headers[0] + 6]), 20);
}

TEST_F(ZipTest, RoundTripOfStoredDeflatedAndFileEntries) {
    // The same data goes in once stored and once deflated, so a difference between the two reads
    // points at the compression path.
    const Bytes big = Pattern(300000);
    WriteAll(dir_ / "big.bin", big);
    WriteAll(dir_ / "zero.bin", {});
    ZipWriter writer;
    QV_ASSERT_OK(writer.Open(Path("r.zip")));
    QV_ASSERT_OK(writer.AddFile("s/big", Path("big.bin"), ZipMethod::Stored));
    QV_ASSERT_OK(writer.AddFile("d/big", Path("big.bin"), ZipMethod::Deflate));
    QV_ASSERT_OK(writer.AddFile("d/zero", Path("zero.bin"), ZipMethod::Deflate));
    QV_ASSERT_OK(writer.AddData("text", "hello", 5, ZipMethod::Deflate));
    QV_ASSERT_OK(writer.Close());
    EXPECT_EQ(writer.Entries().size(), 4u) << "entries stay after Close";

    ZipReader reader;
    QV_ASSERT_OK(reader.Open(Path("r.zip")));
    ASSERT_EQ(reader.Entries().size(), 4u);
    EXPECT_EQ(reader.Entries()[1].method, ZipMethod::Deflate);
    // Proves that the entry was really compressed. The content checks below would pass for stored
    // data as well.
    EXPECT_LT(reader.Entries()[1].compressedSize, big.size());
    for (const char* name : {"s/big", "d/big"}) {
        // A limit of 0 means no limit, not zero bytes.
        auto data = reader.Read(name, 0);
        QV_ASSERT_OK(data) << Message(data.GetResult());
        EXPECT_EQ(data.Value(), big) << name;
    }
    auto zero = reader.Read("d/zero", 0);
    QV_ASSERT_OK(zero);
    EXPECT_TRUE(zero.Value().empty());
    // The limit equals the entry's size, which is still allowed.
    auto text = reader.Read("text", 5);
    QV_ASSERT_OK(text);
    EXPECT_EQ(std::string(text.Value().begin(), text.Value().end()), "hello");
    // Compares with a value computed by zlib itself, so that a checksum wrong in the same way in
    // writer and reader would not go unnoticed.
    EXPECT_EQ(reader.Entries()[3].crc32, crc32(0, reinterpret_cast<const Bytef*>("hello"), 5));
}

TEST_F(ZipTest, WriterRefusals) {
    ZipWriter writer;
    Result notOpen = writer.AddData("a", "x", 1, ZipMethod::Stored);
    EXPECT_EQ(notOpen.Code(), 0x712u);
    QV_ASSERT_OK(writer.Open(Path("w.zip")));
    // A second Open is refused and leaves the first archive open: the next line still adds to
    // w.zip.
    EXPECT_EQ(writer.Open(Path("w2.zip")).Code(), 0x712u);
    QV_ASSERT_OK(writer.AddData("a", "x", 1, ZipMethod::Stored));

    // The rows run one after another on the same open writer, so each also shows that the refusal
    // before it left the writer usable.
    struct Case {
        std::string name;
        ZipMethod method;
        std::uint32_t code;
        std::string message;
    };
    // The first row depends on the entry "a" added above. The last is refused because AddData
    // makes files, and a name ending in a slash stands for a directory.
    const Case cases[] = {
        {"a", ZipMethod::Stored, 0x70F, "Duplicate archive entry name 'a'."},
        {"../evil", ZipMethod::Stored, 0x70B, "Unsafe archive entry name '../evil'."},
        {"b", static_cast<ZipMethod>(12), 0x70B, "Unsupported compression method."},
        {"dir/", ZipMethod::Stored, 0x70B, "Archive entry name 'dir/' ends in a separator."},
    };
    for (const Case& c : cases) {
        Result refused = writer.AddData(c.name, "y", 1, c.method);
        EXPECT_EQ(refused.Code(), c.code) << c.name;
        EXPECT_EQ(Message(refused), c.message);
    }
    EXPECT_EQ(Message(writer.AddData("n", nullptr, 3, ZipMethod::Stored)), "Source pointer is null.");
    EXPECT_EQ(writer.AddDirectory("").Code(), 0x70Bu) << "an empty directory name becomes \"/\"";
    // A source that delivers less than it declared.
    Result changed =
        writer.AddEntry("short", ZipMethod::Stored, 10,
                        [](std::uint8_t*, std::uint64_t) -> ResultOr<std::uint64_t> { return std::uint64_t{0}; });
    // The source returns 0 on its first call, which means its end, although 10 bytes were
    // declared. The size mismatch fails this entry but not the writer, which can still be closed
    // below.
    EXPECT_EQ(changed.Code(), 0x705u);
    EXPECT_EQ(Message(changed), "Size of archive entry 'short' changed while packing.");
    QV_ASSERT_OK(writer.Close());
    QV_EXPECT_OK(writer.Close()) << "closing a closed writer";

    // Only the good entry is in the directory.
    ZipReader reader;
    // Opening the result proves that none of the refused calls, the half-made "short" included,
    // left a trace in the directory.
    QV_ASSERT_OK(reader.Open(Path("w.zip")));
    ASSERT_EQ(reader.Entries().size(), 1u);
    EXPECT_EQ(reader.Entries()[0].name, "a");
}

TEST_F(ZipTest, WriterDestroyedOpenLeavesNoDirectory) {
    {
        // The inner scope destroys the writer without Close. Its destructor must not complete the
        // archive, so that an interrupted job can't pass for a whole one.
        ZipWriter writer;
        QV_ASSERT_OK(writer.Open(Path("open.zip")));
        QV_ASSERT_OK(writer.AddData("a", "x", 1, ZipMethod::Stored));
    }
    ZipReader reader;
    EXPECT_FALSE(reader.Open(Path("open.zip")).IsOk());
}

TEST_F(ZipTest, Zip64EndRecordsFrom65535Entries) {
    // In the 16-bit count field 0xFFFF means that the real count stands in the zip64 record. 65534
    // is therefore the last count that fits, and 65535 already needs zip64 although it would fit
    // numerically.
    for (const std::uint32_t count : {65534u, 65535u}) {
        const std::string path = Path("many" + std::to_string(count) + ".zip");
        ZipWriter writer;
        QV_ASSERT_OK(writer.Open(path));
        for (std::uint32_t i = 0; i < count; ++i)
            QV_ASSERT_OK(writer.AddData(std::to_string(i), nullptr, 0, ZipMethod::Stored));
        QV_ASSERT_OK(writer.Close());
        const Bytes archive = ReadAll(path);
        const std::size_t end = archive.size() - 22;
        // The zip64 locator is 20 bytes long and stands directly before the end record. Without
        // zip64 the same position lies inside the last central header.
        const bool zip64 = Get32(&archive[end - 20]) == 0x07064B50u;
        EXPECT_EQ(zip64, count == 65535u) << count;
        EXPECT_EQ(Get16(&archive[end + 8]), count == 65535u ? 0xFFFF : count);
        EXPECT_EQ(Get16(&archive[end + 10]), count == 65535u ? 0xFFFF : count);
        if (zip64) {
            // Offset 8 of the locator holds the 64-bit position of the zip64 end record, whose
            // total entry count is at offset 32.
            const std::uint64_t record = Get64(&archive[end - 20 + 8]);
            EXPECT_EQ(Get32(&archive[record]), 0x06064B50u);
            EXPECT_EQ(Get64(&archive[record + 32]), count);
        }
        ZipReader reader;
        QV_ASSERT_OK(reader.Open(path)) << count;
        EXPECT_EQ(reader.Entries().size(), count);
        // "65533" is the last entry of the smaller archive and the last but one of the larger, so
        // the lookup reaches the far end of the directory.
        EXPECT_NE(reader.Find("65533"), nullptr);
    }
}

// ---- reader: hostile archives --------------------------------------------------------

TEST_F(ZipTest, TooShortAndEmptyArchives) {
    // One byte less than the 22 of the smallest possible archive, so the size alone rules it out.
    WriteAll(dir_ / "short.zip", Bytes(21, 0));
    ZipReader reader;
    Result refused = reader.Open(Path("short.zip"));
    EXPECT_EQ(refused.Code(), 0x706u);
    EXPECT_EQ(Message(refused), "'" + Path("short.zip") + "' is not a zip archive.");
    EXPECT_FALSE(reader.IsOpen());

    // Long enough to be searched but without a signature, which gives a different message from the
    // file that is too short.
    WriteAll(dir_ / "none.zip", Bytes(100, 0));
    EXPECT_EQ(Message(reader.Open(Path("none.zip"))),
              "'" + Path("none.zip") + "' has no end of central directory record.");
    EXPECT_EQ(Message(reader.Open("")), "Empty archive path.");
    EXPECT_FALSE(reader.Open(Path("missing.zip")).IsOk());
}

TEST_F(ZipTest, EndRecordNearestTheEndIsTaken) {
    // The search for the end record runs from the file's end towards its start, and the signature
    // met first decides. Both halves of the test rest on this.
    Bytes archive = ReadAll(Archive("a.zip", {{"a", "x"}}));
    // A comment that holds a false end record with absurd values.
    Bytes comment(30, 0);
    Put32(comment, 2, 0x06054B50);
    Put16(comment, 2 + 10, 7);
    // This directory offset lies far past the end of the small file, so choosing the false record
    // shows up as a bounds error.
    Put32(comment, 2 + 16, 0x7FFFFFFF);
    // The comment length is the end record's last field. It has to be patched before the comment
    // is appended, while the file's last two bytes are still that field.
    Put16(archive, archive.size() - 2, static_cast<std::uint32_t>(comment.size()));
    const Bytes fake(comment);
    archive.insert(archive.end(), fake.begin(), fake.end());
    WriteAll(dir_ / "b.zip", archive);
    ZipReader reader;
    Result opened = reader.Open(Path("b.zip"));
    // The nearest signature is the false one inside the comment.
    EXPECT_EQ(Message(opened), "Central directory of the archive is out of bounds.");

    // A comment without a signature: the real record is found behind it.
    Bytes plain = ReadAll(Path("a.zip"));
    Put16(plain, plain.size() - 2, 5);
    plain.insert(plain.end(), {'h', 'e', 'l', 'l', 'o'});
    WriteAll(dir_ / "c.zip", plain);
    // The reader whose Open failed above is used again, so a failed Open must leave it ready for
    // another.
    QV_ASSERT_OK(reader.Open(Path("c.zip")));
    EXPECT_EQ(reader.Entries().size(), 1u);
}

TEST_F(ZipTest, CentralDirectoryDamageFailsTheWholeOpen) {
    const Bytes good = ReadAll(Archive("good.zip", {{"a", "hello"}, {"b", "world"}}));
    const std::size_t end = good.size() - 22;
    // Damage to an entry goes to the second one. The first stays valid, which makes the check for
    // an empty entry list below meaningful.
    const std::size_t second = CentralHeaders(good)[1];
    // Each damage function alters its own copy of the good archive. Code 0x701 goes with features
    // that are not supported, 0x706 with malformed records.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::uint32_t code;
        std::string message;
    };
    // Offsets from "second" are central header fields: 8 flags, 10 method, 24 uncompressed size,
    // 28 name length, 42 local header offset, 46 name. Offsets from "end" are end record fields: 4
    // disk number, 10 entry count, 16 directory offset. "stored grows" declares 6 bytes for the 5
    // of "world", which can't be true of a stored entry.
    const Case cases[] = {
        {"encrypted", [&](Bytes& a) { Put16(a, second + 8, Get16(&a[second + 8]) | 1); }, 0x701,
         "Encrypted archives are not supported."},
        {"method 12", [&](Bytes& a) { Put16(a, second + 10, 12); }, 0x701,
         "Unsupported compression method in the archive."},
        {"name ../", [&](Bytes& a) { a[second + 46] = '/'; }, 0x706, "Unsafe archive entry name '/'."},
        {"duplicate", [&](Bytes& a) { a[second + 46] = 'a'; }, 0x706, "Duplicate archive entry name 'a'."},
        {"stored grows", [&](Bytes& a) { Put32(a, second + 24, 6); }, 0x706,
         "Archive entry 'b' declares an implausible size."},
        {"local header past the end", [&](Bytes& a) { Put32(a, second + 42, static_cast<std::uint32_t>(end)); }, 0x706,
         "Archive entry 'b' is out of bounds."},
        {"spanned", [&](Bytes& a) { Put16(a, end + 4, 1); }, 0x701, "Spanned archives are not supported."},
        {"zip64 without locator", [&](Bytes& a) { Put16(a, end + 10, 0xFFFF); }, 0x706,
         "Missing zip64 end of central directory locator."},
        {"directory out of bounds", [&](Bytes& a) { Put32(a, end + 16, static_cast<std::uint32_t>(end + 1)); }, 0x706,
         "Central directory of the archive is out of bounds."},
        {"more entries than fit", [&](Bytes& a) { Put16(a, end + 10, 9); }, 0x706,
         "Central directory of the archive is truncated."},
        {"bad header signature", [&](Bytes& a) { a[second] = 'X'; }, 0x706,
         "Invalid central directory entry in the archive."},
        {"name past the directory", [&](Bytes& a) { Put16(a, second + 28, 200); }, 0x706,
         "Truncated central directory entry in the archive."},
    };
    for (const Case& c : cases) {
        // A fresh copy per row keeps the damages from adding up, so each message can be tied to
        // one cause.
        Bytes damaged = good;
        c.damage(damaged);
        WriteAll(dir_ / "bad.zip", damaged);
        ZipReader reader;
        Result opened = reader.Open(Path("bad.zip"));
        EXPECT_EQ(opened.Code(), c.code) << c.what;
        EXPECT_EQ(Message(opened), c.message) << c.what;
        EXPECT_FALSE(reader.IsOpen()) << c.what;
        // Open is all or nothing: entry "a" had nothing wrong with it, yet it must not be listed
        // after the failure.
        EXPECT_TRUE(reader.Entries().empty()) << c.what;
    }
}

TEST_F(ZipTest, UnsafeNamesInTheArchiveAreRefusedAtOpen) {
    for (const char* hostile : {"../evil", "C:x", "/abs", "a\\..\\b"}) {
        // Write a safe name of the same length, then put the hostile one in.
        const std::string placeholder(std::strlen(hostile), 'q');
        Bytes archive = ReadAll(Archive("n.zip", {{placeholder, "data"}}));
        const std::size_t header = CentralHeaders(archive)[0];
        // The writer would refuse these names, so they are patched in afterwards. Just the central
        // header's copy changes, which shows that Open judges the name in the directory.
        std::memcpy(&archive[header + 46], hostile, std::strlen(hostile));
        WriteAll(dir_ / "n.zip", archive);
        ZipReader reader;
        Result opened = reader.Open(Path("n.zip"));
        EXPECT_EQ(Message(opened), std::string("Unsafe archive entry name '") + hostile + "'.");
    }
}

TEST_F(ZipTest, Zip64ExtraFieldsAreReadAndChecked) {
    // A central header whose sizes and offset live in a zip64 extra field.
    Bytes archive = ReadAll(Archive("z.zip", {{"a", "hello"}}));
    const std::size_t end = archive.size() - 22;
    const std::size_t header = CentralHeaders(archive)[0];
    // The archive is rebuilt from three parts: the local records unchanged, the central header
    // with an extra field put in, and the end record with a corrected directory size.
    Bytes rebuilt(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(header));
    Bytes central(archive.begin() + static_cast<std::ptrdiff_t>(header),
                  archive.begin() + static_cast<std::ptrdiff_t>(end));
    // 0xFFFFFFFF in a 32-bit field sends the reader to the zip64 extra field for the real value.
    // Here this applies to the compressed size, the uncompressed size and the local header offset.
    Put32(central, 20, 0xFFFFFFFF);
    Put32(central, 24, 0xFFFFFFFF);
    Put32(central, 42, 0xFFFFFFFF);
    // Four bytes for the block's id and length, then three 8-byte values. The vector starts out
    // zeroed, so writing the low 32 bits of each value is enough.
    Bytes extra(4 + 24, 0);
    Put16(extra, 0, 1);
    Put16(extra, 2, 24);
    Put32(extra, 4, 5);   // uncompressed
    Put32(extra, 12, 5);  // compressed
    Put32(extra, 20, 0);  // local header offset
    // The header's extra length covers the whole block, 28 bytes, while the length inside the
    // block counts just the 24 bytes after its own head.
    Put16(central, 30, static_cast<std::uint32_t>(extra.size()));
    // The extra field belongs behind the 46 fixed bytes and the one-byte name "a".
    central.insert(central.begin() + 46 + 1, extra.begin(), extra.end());
    rebuilt.insert(rebuilt.end(), central.begin(), central.end());
    Bytes endRecord(archive.begin() + static_cast<std::ptrdiff_t>(end), archive.end());
    // The directory has grown by 28 bytes, so its size must follow. Its offset still holds,
    // because nothing before it has moved.
    Put32(endRecord, 12, static_cast<std::uint32_t>(central.size()));
    rebuilt.insert(rebuilt.end(), endRecord.begin(), endRecord.end());
    WriteAll(dir_ / "z64.zip", rebuilt);
    ZipReader reader;
    QV_ASSERT_OK(reader.Open(Path("z64.zip")));
    auto data = reader.Read("a", 0);
    QV_ASSERT_OK(data) << Message(data.GetResult());
    EXPECT_EQ(std::string(data.Value().begin(), data.Value().end()), "hello");

    // The same with the block cut short.
    Bytes shortened = rebuilt;
    // This is the length inside the zip64 block. 16 bytes hold two values, but three fields are
    // marked as moved, so the third is missing.
    Put16(shortened, header + 46 + 1 + 2, 16);
    WriteAll(dir_ / "z64short.zip", shortened);
    EXPECT_EQ(Message(reader.Open(Path("z64short.zip"))), "Truncated zip64 extra field in the archive.");
    Bytes overrun = rebuilt;
    // 40 bytes is more than the 24 that remain in the extra field, so the walk over the blocks
    // fails before any value is read.
    Put16(overrun, header + 46 + 1 + 2, 40);
    WriteAll(dir_ / "z64overrun.zip", overrun);
    EXPECT_EQ(Message(reader.Open(Path("z64overrun.zip"))), "Truncated extra field in the archive.");
}

TEST_F(ZipTest, DeclaredSizesBoundTheData) {
    const std::string text(10000, 'z');
    const Bytes good = ReadAll(Archive("d.zip", {{"bomb", text}, {"other", "hello world"}}, ZipMethod::Deflate));
    const auto headers = CentralHeaders(good);
    const std::uint32_t compressed = Get32(&good[headers[0] + 20]);
    // The first row stores compressed * 1032 + 1 in a 32-bit field, and this makes sure that the
    // number does not wrap.
    ASSERT_LT(compressed * 1032ull, 0xFFFFFFFFull);

    struct Case {
        const char* what;
        std::uint32_t declared;
        bool opens;
        std::string message;
    };
    // Deflate can't expand data by more than about 1032 to 1, so a larger claim is refused at
    // Open. 9000 and 11000 are plausible for the 10000 real bytes, and the lie comes out when the
    // data is inflated.
    const Case cases[] = {
        {"ratio above 1032", compressed * 1032 + 1, false, "Archive entry 'bomb' declares an implausible size."},
        {"inflates to more than declared", 9000, true, "Archive entry 'bomb' exceeds its declared size."},
        {"inflates to less than declared", 11000, true, "Archive entry 'bomb' is truncated."},
    };
    for (const Case& c : cases) {
        Bytes damaged = good;
        // Changes the uncompressed size in the central header. The compressed data stays intact,
        // so the failure comes from the declared size alone.
        Put32(damaged, headers[0] + 24, c.declared);
        WriteAll(dir_ / "bomb.zip", damaged);
        ZipReader reader;
        Result opened = reader.Open(Path("bomb.zip"));
        ASSERT_EQ(opened.IsOk(), c.opens) << c.what << ": " << Message(opened);
        if (!c.opens) {
            EXPECT_EQ(Message(opened), c.message);
            continue;
        }
        std::uint64_t delivered = 0;
        // The sink counts what it is handed, because ReadTo passes data on piece by piece and may
        // have delivered some before it fails.
        Result read = reader.ReadTo(*reader.Find("bomb"), [&](const std::uint8_t*, std::uint64_t length) {
            delivered += length;
            return Result();
        });
        EXPECT_EQ(Message(read), c.message) << c.what;
        // For the entry declared as 9000 bytes this means that nothing beyond byte 9000 reaches
        // the sink, although 10000 could be inflated.
        EXPECT_LE(delivered, c.declared) << c.what;
        EXPECT_TRUE(reader.IsOpen()) << "a failed read leaves the reader open";
    }
}

TEST_F(ZipTest, CorruptedDataAndTruncatedArchives) {
    const Bytes good = ReadAll(Archive("c.zip", {{"a", "hello world"}}));
    Bytes flipped = good;
    // Past the 30-byte header and the one-byte name, index 3 of the text is the second "l", which
    // becomes "L". The length stays the same, so it takes the checksum to notice.
    flipped[30 + 1 + 3] ^= 0x20;  // a data byte of the stored entry
    WriteAll(dir_ / "flipped.zip", flipped);
    ZipReader reader;
    // Open succeeds because it does not check entry data. The checksum is compared when the entry
    // is read.
    QV_ASSERT_OK(reader.Open(Path("flipped.zip")));
    EXPECT_EQ(Message(reader.Read("a", 0).GetResult()), "Checksum mismatch for archive entry 'a'.");

    Bytes badLocal = good;
    badLocal[0] = 'X';
    WriteAll(dir_ / "local.zip", badLocal);
    // Local headers, too, are checked at Read and not at Open, which goes by the central
    // directory.
    QV_ASSERT_OK(reader.Open(Path("local.zip")));
    EXPECT_EQ(Message(reader.Read("a", 0).GetResult()), "Invalid local header of archive entry 'a'.");

    // Cut anywhere: refused at open, never a crash.
    for (std::size_t cut = 1; cut < good.size(); cut += 7) {
        WriteAll(dir_ / "cut.zip", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_FALSE(reader.Open(Path("cut.zip")).IsOk()) << cut;
    }
}

TEST_F(ZipTest, MutatedArchivesNeverEscapeTheirChecks) {
    const Bytes good = ReadAll(
        Archive("m.zip", {{"d/a", std::string(3000, 'a')}, {"d/b", "short text"}, {"c", ""}}, ZipMethod::Deflate));
    // A fixed seed makes the run repeatable, so the round number in a failure message is enough to
    // find the same mutation again.
    std::uint32_t state = 99;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        // Drops the low bits, which are the least random ones of this generator.
        return state >> 8;
    };
    for (int round = 0; round < 400; ++round) {
        Bytes mutated = good;
        // One to four bytes are overwritten in each round, at positions anywhere in the archive.
        for (int flips = 1 + static_cast<int>(next() % 4); flips > 0; --flips)
            mutated[next() % mutated.size()] = static_cast<std::uint8_t>(next());
        WriteAll(dir_ / "mutated.zip", mutated);
        ZipReader reader;
        // Refusing a mutated archive is a correct outcome. The checks below concern those that
        // still open.
        if (!reader.Open(Path("mutated.zip")).IsOk())
            continue;
        for (const ZipEntry& entry : reader.Entries()) {
            EXPECT_FALSE(IsUnsafeEntryName(entry.name)) << round;
            // The limit of 1 MiB keeps a mutated size field from making the test read a huge
            // entry.
            auto data = reader.Read(entry, 1 << 20);
            // A failed read is fine as well. A successful one must deliver exactly the declared
            // number of bytes.
            if (data.IsOk()) {
                EXPECT_EQ(data.Value().size(), entry.uncompressedSize) << round;
            }
        }
    }
}

TEST_F(ZipTest, ReadLimitsAndLookups) {
    ZipReader reader;
    QV_ASSERT_OK(reader.Open(
        Archive("l.zip", {{"x100", std::string(100, 'a')}, {"x101", std::string(101, 'b')}}, ZipMethod::Deflate)));
    // The limit is inclusive: 100 bytes pass a limit of 100, 101 bytes do not, and 0 lifts the
    // limit.
    QV_EXPECT_OK(reader.Read("x100", 100));
    auto refused = reader.Read("x101", 100);
    EXPECT_EQ(refused.Code(), 0x705u);
    EXPECT_EQ(Message(refused.GetResult()), "Archive entry 'x101' exceeds the read size limit.");
    QV_EXPECT_OK(reader.Read("x101", 0));
    EXPECT_EQ(Message(reader.Read("nope", 0).GetResult()), "Archive entry 'nope' not found.");
    QV_ASSERT_OK(reader.Close());
    // The entry and the sink are both empty, yet the answer is the code for a reader that is not
    // open, so that state is what gets reported.
    EXPECT_EQ(reader.ReadTo(ZipEntry{}, {}).Code(), 0x712u);
    EXPECT_EQ(reader.ExtractAll(Path("out"), 0).Code(), 0x712u);
}

// ---- extraction -------------------------------------------------------------------------

bool HasStagingFolder(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        // rfind with position 0 tries a match at the start alone, which makes it a prefix test.
        // The folder passed in must exist, since the iterator throws otherwise.
        if (entry.path().filename().string().rfind(".qvx", 0) == 0)
            return true;
    }
    return false;
}

TEST_F(ZipTest, ExtractAllReplacesTopLevelItemsOnly) {
    const fs::path out = dir_ / "out";
    // The destination holds "a" and "c", the archive "a" and "b". This covers an item that is
    // replaced, one that is added and one that is left alone.
    WriteText(out / "a" / "old", "old");
    WriteText(out / "c", "keep");
    ZipReader reader;
    QV_ASSERT_OK(reader.Open(Archive("x.zip", {{"a/x", "ax"}, {"b/y", "by"}, {"b/sub/z", "z"}})));
    QV_ASSERT_OK(reader.ExtractAll(out.string(), 0));
    EXPECT_EQ(ReadText(out / "a" / "x"), "ax");
    EXPECT_FALSE(fs::exists(out / "a" / "old")) << "a is replaced as a whole";
    EXPECT_EQ(ReadText(out / "b" / "y"), "by");
    EXPECT_EQ(ReadText(out / "b" / "sub" / "z"), "z");
    EXPECT_EQ(ReadText(out / "c"), "keep");
    EXPECT_FALSE(HasStagingFolder(out));
}

TEST_F(ZipTest, ExtractAllOverTheLimitWritesNothing) {
    ZipReader reader;
    // Each entry has 60 bytes and would pass the limit of 100 by itself. Their sum of 120 does
    // not, so the total has to be checked before the first write.
    QV_ASSERT_OK(reader.Open(Archive("x.zip", {{"a/x", std::string(60, 'a')}, {"b/y", std::string(60, 'b')}})));
    Result refused = reader.ExtractAll((dir_ / "out").string(), 100);
    EXPECT_EQ(refused.Code(), 0x705u);
    EXPECT_EQ(Message(refused), "Archive exceeds the extraction size limit.");
    // Even the destination folder must not have been created.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    // Exactly 120 is allowed, and the same reader can extract after the refusal.
    QV_EXPECT_OK(reader.ExtractAll((dir_ / "out").string(), 120));
}

TEST_F(ZipTest, FailedEntryLeavesTheDestinationAsItWas) {
    const std::string path = Archive("x.zip", {{"a/x", "ax"}, {"b/y", "hello world"}});
    Bytes damaged = ReadAll(path);
    const std::size_t second = CentralHeaders(damaged)[1];
    // Offset 16 of the central header is the CRC. The stored data of b/y stays as it was, so Open
    // succeeds and the error appears during extraction.
    Put32(damaged, second + 16, 0x12345678);  // wrong CRC of b/y
    WriteAll(path, damaged);
    const fs::path out = dir_ / "out";
    WriteText(out / "a" / "old", "old");
    ZipReader reader;
    QV_ASSERT_OK(reader.Open(path));
    EXPECT_EQ(Message(reader.ExtractAll(out.string(), 0)), "Checksum mismatch for archive entry 'b/y'.");
    EXPECT_EQ(ReadText(out / "a" / "old"), "old");
    // a/x is a good entry, but it must not appear either: nothing moves into the destination until
    // every entry has been unpacked.
    EXPECT_FALSE(fs::exists(out / "a" / "x"));
    EXPECT_FALSE(fs::exists(out / "b"));
    EXPECT_FALSE(HasStagingFolder(out));
}

Result FailSecondMoveIntoPlace(const FilePath& from, const FilePath& to) {
    // Moves out of the "N" staging folder are the moves into place.
    static int intoPlace = 0;
    // The folder test comes first, so renames from elsewhere, such as moving old items aside or
    // back, are not counted and go through to RenameFile.
    if (from.ParentPath().Filename() == "N" && ++intoPlace == 2) {
        intoPlace = 0;
        return Result::FromCodeText(0x8001, "injected rename failure");
    }
    return RenameFile(from, to);
}

TEST_F(ZipTest, FailedMoveIntoPlaceRestoresWhatWasReplaced) {
    const fs::path out = dir_ / "out";
    WriteText(out / "a" / "old", "old a");
    WriteText(out / "b" / "old", "old b");
    ZipReader reader;
    QV_ASSERT_OK(reader.Open(Archive("x.zip", {{"a/x", "new a"}, {"b/y", "new b"}})));
    // Installed after the archive has been built and opened, so it can act on the extraction
    // alone.
    Detail::SetRenameForTesting(&FailSecondMoveIntoPlace);
    Result failed = reader.ExtractAll(out.string(), 0);
    Detail::SetRenameForTesting(nullptr);
    // When "b" fails, "a" has already been replaced. The checks below therefore cover two kinds of
    // undoing: taking the new "a" out again and bringing both old items back.
    EXPECT_EQ(Message(failed),
              "Failed to move the extracted 'b' into '" + out.string() + "'. injected rename failure.");
    EXPECT_EQ(ReadText(out / "a" / "old"), "old a");
    EXPECT_FALSE(fs::exists(out / "a" / "x"));
    EXPECT_EQ(ReadText(out / "b" / "old"), "old b");
    EXPECT_FALSE(HasStagingFolder(out));
}

TEST_F(ZipTest, LinksAreNeitherCreatedNorFollowed) {
    // An entry marked as a symbolic link (Unix mode in the external
    // attributes) becomes a plain file holding the link text.
    Bytes archive = ReadAll(Archive("l.zip", {{"a/link", "/etc"}, {"b/x", "new"}}));
    // The first header belongs to a/link. The patches touch its metadata, while its data remains
    // the text "/etc".
    const std::size_t header = CentralHeaders(archive)[0];
    // The high byte 3 names Unix as the host system, which is what gives the upper half of the
    // external attributes the meaning of a file mode.
    Put16(archive, header + 4, (3 << 8) | 45);  // made by a Unix host
    Put32(archive, header + 38, 0xA1FF0000u);   // S_IFLNK | 0777
    WriteAll(dir_ / "l.zip", archive);

    // A top-level item of the destination that is a link to a folder
    // elsewhere is replaced as a link; the folder it points to stays as it was.
    const fs::path outside = dir_ / "outside";
    WriteText(outside / "keep", "keep");
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    // "b" in the destination now leads to "outside". Writing b/x through it would put the file
    // there.
    fs::create_directory_symlink(outside, out / "b");

    ZipReader reader;
    QV_ASSERT_OK(reader.Open(Path("l.zip")));
    QV_ASSERT_OK(reader.ExtractAll(out.string(), 0));
    // is_symlink looks at the link itself. Reading the content alone would not tell a link from a
    // plain file.
    EXPECT_FALSE(fs::is_symlink(out / "a" / "link"));
    EXPECT_EQ(ReadText(out / "a" / "link"), "/etc");
    EXPECT_FALSE(fs::is_symlink(out / "b"));
    EXPECT_EQ(ReadText(out / "b" / "x"), "new");
    EXPECT_EQ(ReadText(outside / "keep"), "keep");
    // This is where "x" would have ended up if the link had been followed.
    EXPECT_FALSE(fs::exists(outside / "x"));
    EXPECT_FALSE(HasStagingFolder(out));
}

TEST_F(ZipTest, StaleStagingFoldersAreReaped) {
    const fs::path out = dir_ / "out";
    const std::int64_t now = CurrentFileTime();
    // File times count units of 100 nanoseconds, so an hour is 3600 * 10,000,000 = 36,000,000,000.
    const std::int64_t hour = 36000000000;
    struct Item {
        std::string name;
        bool folder;
        std::int64_t age;
        bool reaped;
    };
    // The first two rows differ in age, 25 hours against one. The last two are old enough but must
    // stay: ".qvx1" is too short for a staging name, and the fourth is a file and not a folder.
    const Item items[] = {
        {".qvx0123456789ab", true, 25 * hour, true},
        {".qvx0123456789cd", true, 1 * hour, false},
        {".qvx1", true, 25 * hour, false},
        {".qvxfile12345678", false, 25 * hour, false},
    };
    for (const Item& item : items) {
        if (item.folder)
            WriteText(out / item.name / "N" / "junk", "junk");
        else
            WriteText(out / item.name, "file");
        // The time is set last, since creating "N" inside the folder updates the folder's own
        // modification time.
        QV_ASSERT_OK(
            SetLastWriteTime(FilePath((out / item.name).string()), static_cast<std::uint64_t>(now - item.age)));
    }
    ZipReader reader;
    QV_ASSERT_OK(reader.Open(Archive("x.zip", {{"a", "a"}})));
    // The reaping is a side effect of extracting into this folder; no separate call asks for it.
    QV_ASSERT_OK(reader.ExtractAll(out.string(), 0));
    for (const Item& item : items)
        EXPECT_EQ(fs::exists(out / item.name), !item.reaped) << item.name;
}

TEST_F(ZipTest, ExtractEntriesBelowOneRoot) {
    ZipReader reader;
    // "s2/x" begins with the letters of the root "s" but is not below it, so the comparison must
    // respect the slash and not just the prefix.
    QV_ASSERT_OK(reader.Open(Archive("x.zip", {{"s/x", "sx"}, {"s2/x", "s2x"}})));
    const fs::path out = dir_ / "out";
    Result outside = reader.ExtractEntries({"s2/x"}, "s", out.string(), 0);
    EXPECT_EQ(Message(outside), "Archive entry 's2/x' lies outside the extraction root 's'.");
    EXPECT_EQ(Message(reader.ExtractEntries({"s/x"}, "../s", out.string(), 0)), "Unsafe extraction root '../s'.");
    // The entry holds the two bytes "sx", one more than the limit.
    EXPECT_EQ(Message(reader.ExtractEntries({"s/x"}, "s", out.string(), 1)),
              "The entries exceed the extraction size limit.");
    QV_ASSERT_OK(reader.ExtractEntries({"s/x"}, "s", out.string(), 0));
    // The root stays part of the path: s/x is written to out/s/x and not to out/x.
    EXPECT_EQ(ReadText(out / "s" / "x"), "sx");
    EXPECT_FALSE(fs::exists(out / "s2"));
}

}  // namespace
}  // namespace QvMeasSrv::Archive

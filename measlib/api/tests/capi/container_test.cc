// Analytics containers through the exported pack and unpack functions.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capi_test_support.h"

namespace capi_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Creates missing parent folders, so a test can lay out a tree by file paths alone. Binary mode
// keeps the bytes as given, which the byte-for-byte checks rely on.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t Get16(const std::string& b, std::size_t at) {
    // char may be signed: without the casts a byte such as 0x9C would widen to 0xFFFFFF9C and
    // spoil the upper bits.
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t Get32(const std::string& b, std::size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }

struct ListedEntry {
    std::string name;
    // The ZIP method number: 0 is stored, 8 is deflate.
    uint32_t method;
};

// The central directory of a container, read by hand.
std::vector<ListedEntry> ListEntries(const fs::path& archive) {
    const std::string bytes = ReadText(archive);
    // The end record is 22 bytes long only if the archive has no comment, so this expects a
    // container without one. The record holds the entry count at byte 10 and the position of the
    // directory at byte 16.
    const std::size_t end = bytes.size() - 22;
    std::size_t at = Get32(bytes, end + 16);
    std::vector<ListedEntry> entries;
    for (uint32_t i = 0; i < Get16(bytes, end + 10); ++i) {
        // A directory entry has 46 fixed bytes, with the method at 10 and the lengths of name,
        // extra field and comment at 28, 30 and 32. The name follows the fixed part; the other two
        // are skipped to reach the next entry.
        const uint32_t nameLength = Get16(bytes, at + 28);
        entries.push_back(ListedEntry{bytes.substr(at + 46, nameLength), Get16(bytes, at + 10)});
        at += 46 + nameLength + Get16(bytes, at + 30) + Get16(bytes, at + 32);
    }
    return entries;
}

std::vector<std::string> Names(const std::vector<ListedEntry>& entries) {
    std::vector<std::string> names;
    for (const ListedEntry& entry : entries)
        names.push_back(entry.name);
    return names;
}

// One link points out of the packed tree and one, without a format, to the neighbour stream, so a
// rewrite has one link to keep and one to replace.
const char* kL0Description = R"({"source": "Line 1", "cycleTime": 10000,
 "relatesTo": [{"format": "binary", "topic": "../../outside"}, {"topic": "../L1"}]})";
// The gain has 17 significant digits, as many as a double may need to survive the way through
// text; 0e50 is zero whatever its exponent.
const char* kL1Description =
    R"({"source": "Line 1", "cycleTime": 160000, "metadata": {"gain": -765.17143793096375, "offset": 0e50}})";

class ContainerTest : public CapiTest {
  protected:
    void SetUp() override {
        CapiTest::SetUp();
        char pattern[] = "/tmp/qvcontainerXXXXXX";
        dir_ = ::mkdtemp(pattern);
        // Two level folders of one store, a metadata folder and a stray file.
        WriteText(dir_ / "in" / "plant" / "L0" / "Analytics.qdx", kL0Description);
        WriteText(dir_ / "in" / "plant" / "L0" / "Analytics.qsx", std::string(64, '\x01'));
        // The later recording is written first, so the packing order checked below cannot simply
        // follow the order of creation.
        WriteText(dir_ / "in" / "plant" / "L0" / "Analytics-2024-03-05T13-45-30-000.qbx", std::string(5000, 'd'));
        WriteText(dir_ / "in" / "plant" / "L0" / "Analytics-2024-03-05T13-40-00-000.qbx", std::string(5000, 'c'));
        WriteText(dir_ / "in" / "plant" / "L1" / "Analytics.qdx", kL1Description);
        // L1 keeps its data in a JSON file and L0 in .qbx files; the rewritten links are expected
        // to name these formats.
        WriteText(dir_ / "in" / "plant" / "L1" / "samples.json", "[]");
        WriteText(dir_ / "in" / "Metadata" / "notes.txt", "notes");
        WriteText(dir_ / "in" / "Metadata" / "sub" / "a.txt", "a");
        WriteText(dir_ / "in" / "readme.txt", "not packed");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        CapiTest::TearDown();
    }
    std::string P(const fs::path& relative) const { return (dir_ / relative).string(); }

    fs::path dir_;
};

TEST_F(ContainerTest, PacksStreamsAndMetadataInOrderAndUnpacksThem) {
    // The first field asks for the rewrite of the links between streams, the second chooses the
    // method: 0 stores, 1 deflates.
    const QvQuantix_ContainerOptions stored{1, 0};
    ASSERT_EQ(QvQuantix_Internal_ContainerPack(&stored, P("in").c_str(), P("c.zip").c_str()), 0) << LastErrorText();
    const auto entries = ListEntries(dir_ / "c.zip");
    // Streams come first, in path order; within a stream the description leads, then the .qsx
    // file, then the recordings by the time in their names. Metadata comes last although 'M' sorts
    // before 'p', and readme.txt, which lies in neither, is left out.
    EXPECT_THAT(Names(entries), ElementsAre("plant/L0/Analytics.qdx", "plant/L0/Analytics.qsx",
                                            "plant/L0/Analytics-2024-03-05T13-40-00-000.qbx",
                                            "plant/L0/Analytics-2024-03-05T13-45-30-000.qbx", "plant/L1/Analytics.qdx",
                                            "plant/L1/samples.json", "Metadata/notes.txt", "Metadata/sub/a.txt"));
    for (const ListedEntry& entry : entries)
        EXPECT_EQ(entry.method, 0u) << entry.name;

    int32_t streams = -1;
    ASSERT_EQ(QvQuantix_Internal_ContainerUnpack(P("c.zip").c_str(), P("out").c_str(), 0, &streams), 0)
        << LastErrorText();
    EXPECT_EQ(streams, 2);
    EXPECT_EQ(ReadText(dir_ / "out" / "plant" / "L0" / "Analytics-2024-03-05T13-45-30-000.qbx"),
              std::string(5000, 'd'));
    EXPECT_EQ(ReadText(dir_ / "out" / "Metadata" / "sub" / "a.txt"), "a");
    EXPECT_FALSE(fs::exists(dir_ / "out" / "readme.txt"));

    // The packed streams name each other; the link out of the container stays.
    const std::string l0 = ReadText(dir_ / "out" / "plant" / "L0" / "Analytics.qdx");
    EXPECT_THAT(l0, HasSubstr("\"topic\": \"../../outside\""));
    EXPECT_THAT(l0, HasSubstr("\"format\": \"json\",\n            \"topic\": \"../L1\""));
    EXPECT_EQ(l0.find("\"topic\": \"../L1\""), l0.rfind("\"topic\": \"../L1\"")) << "the old link is replaced";
    const std::string l1 = ReadText(dir_ / "out" / "plant" / "L1" / "Analytics.qdx");
    EXPECT_THAT(l1, HasSubstr("\"format\": \"binary\",\n            \"topic\": \"../L0\""));
    EXPECT_THAT(l1, HasSubstr("    \"source\": \"Line 1\""));
    // Numbers of the rewritten description keep their values (a zero written
    // with an exponent included).
    const std::size_t gain = l1.find("\"gain\": ");
    ASSERT_NE(gain, std::string::npos) << l1;
    // Compares the value and not the text, since one double can be printed in several ways. The 8
    // skips the searched key with its quotes, colon and blank.
    EXPECT_EQ(std::strtod(l1.c_str() + gain + 8, nullptr), std::strtod("-765.17143793096375", nullptr)) << l1;
    EXPECT_THAT(l1, HasSubstr("\"offset\": 0.0"));
}

TEST_F(ContainerTest, DescriptionsStayByteForByteWithoutRewrite) {
    // With the rewrite off, even the old link to L1 and the 0e50 must survive, so the descriptions
    // are compared whole.
    const QvQuantix_ContainerOptions options{0, 1};
    ASSERT_EQ(QvQuantix_Internal_ContainerPack(&options, P("in").c_str(), P("c.zip").c_str()), 0) << LastErrorText();
    for (const ListedEntry& entry : ListEntries(dir_ / "c.zip"))
        EXPECT_EQ(entry.method, 8u) << entry.name;
    // The stream count is optional; null is accepted for it.
    ASSERT_EQ(QvQuantix_Internal_ContainerUnpack(P("c.zip").c_str(), P("out").c_str(), 0, nullptr), 0);
    EXPECT_EQ(ReadText(dir_ / "out" / "plant" / "L0" / "Analytics.qdx"), kL0Description);
    EXPECT_EQ(ReadText(dir_ / "out" / "plant" / "L1" / "Analytics.qdx"), kL1Description);
}

TEST_F(ContainerTest, AStreamFolderPackedOnItsOwn) {
    // The folder is itself a stream, so its own name becomes the prefix of the entries, L1/, and
    // the slash at the end of the path does not change that.
    const std::string folder = P("in/plant/L1/");
    ASSERT_EQ(QvQuantix_Internal_ContainerPack(nullptr, folder.c_str(), P("one.zip").c_str()), 0) << LastErrorText();
    EXPECT_THAT(Names(ListEntries(dir_ / "one.zip")), ElementsAre("L1/Analytics.qdx", "L1/samples.json"));

    fs::create_directories(dir_ / "in" / "plant" / "L1" / "Metadata");
    EXPECT_EQ(QvQuantix_Internal_ContainerPack(nullptr, folder.c_str(), P("two.zip").c_str()), 67);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1798). Stream 'L1' holds the subfolder 'Metadata'.");
    EXPECT_FALSE(fs::exists(dir_ / "two.zip"));
}

TEST_F(ContainerTest, PackRefusals) {
    EXPECT_EQ(QvQuantix_Internal_ContainerPack(nullptr, nullptr, P("x.zip").c_str()), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Input path is null or empty.");
    EXPECT_EQ(QvQuantix_Internal_ContainerPack(nullptr, P("in").c_str(), ""), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Output path is null or empty.");
    EXPECT_EQ(QvQuantix_Internal_ContainerPack(nullptr, P("in/readme.txt").c_str(), P("x.zip").c_str()), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). '" + P("in/readme.txt") + "' is not a directory.");

    // Streams deeper than 16 folder levels are not searched.
    fs::path deep = dir_ / "deep";
    // Puts the description 17 folders below 'deep', one level past the limit.
    for (int i = 0; i < 17; ++i)
        deep /= "d";
    WriteText(deep / "Analytics.qdx", kL1Description);
    EXPECT_EQ(QvQuantix_Internal_ContainerPack(nullptr, P("deep").c_str(), P("x.zip").c_str()), 128);
    EXPECT_EQ(LastErrorText(), "Not found (files, ...) (1804). No analytics stream found in '" + P("deep") + "'.");

    const QvQuantix_ContainerOptions badMethod{1, 7};
    EXPECT_EQ(QvQuantix_Internal_ContainerPack(&badMethod, P("in").c_str(), P("x.zip").c_str()), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Unsupported compression method.");
    // The refusals above that reach this check used the same output name, so it covers them too.
    EXPECT_FALSE(fs::exists(dir_ / "x.zip")) << "a failed pack leaves no container";

    // Null options do not skip the descriptions: a broken one stops the pack, and the message
    // names the stream by its path in the container.
    WriteText(dir_ / "in" / "plant" / "L1" / "Analytics.qdx", "{ not json");
    EXPECT_NE(QvQuantix_Internal_ContainerPack(nullptr, P("in").c_str(), P("x.zip").c_str()), 0);
    EXPECT_THAT(LastErrorText(), HasSubstr("Failed to parse the description of stream 'plant/L1'."));
}

TEST_F(ContainerTest, UnpackReplacesTopLevelItemsAndKeepsTheRest) {
    ASSERT_EQ(QvQuantix_Internal_ContainerPack(nullptr, P("in").c_str(), P("c.zip").c_str()), 0) << LastErrorText();
    // Lays out older content: a stream below 'plant', which is also a top-level item of the
    // archive, and a file the archive does not hold.
    WriteText(dir_ / "out" / "plant" / "L9" / "Analytics.qdx", kL1Description);
    WriteText(dir_ / "out" / "other.txt", "stays");
    int32_t streams = 0;
    ASSERT_EQ(QvQuantix_Internal_ContainerUnpack(P("c.zip").c_str(), P("out").c_str(), 0, &streams), 0);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "plant" / "L9")) << "plant is replaced as a whole";
    EXPECT_TRUE(fs::exists(dir_ / "out" / "plant" / "L1" / "samples.json"));
    EXPECT_EQ(ReadText(dir_ / "out" / "other.txt"), "stays");
    // SetUp has reset the last error, and the messages streamed into the assertions above are
    // evaluated only on failure, so this reads the state that the two calls left.
    EXPECT_EQ(LastErrorText(), "No error (0).") << "success leaves the last error alone";
    EXPECT_TRUE(Logged().empty());
}

TEST_F(ContainerTest, UnpackRefusals) {
    ASSERT_EQ(QvQuantix_Internal_ContainerPack(nullptr, P("in").c_str(), P("c.zip").c_str()), 0);
    int32_t streams = 77;
    // One recording alone has 5000 bytes, far above the limit of 100. The other tests unpack the
    // same tree with 0, so 0 does not act as a limit of no bytes.
    EXPECT_EQ(QvQuantix_Internal_ContainerUnpack(P("c.zip").c_str(), P("out").c_str(), 100, &streams), 65);
    EXPECT_EQ(LastErrorText(), "Parameter size not correct (1797). Archive exceeds the extraction size limit.");
    EXPECT_EQ(streams, 77);
    EXPECT_FALSE(fs::exists(dir_ / "out"));

    EXPECT_EQ(QvQuantix_Internal_ContainerUnpack(nullptr, P("out").c_str(), 0, &streams), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Path is null or empty.");
    EXPECT_EQ(QvQuantix_Internal_ContainerUnpack(P("c.zip").c_str(), "", 0, &streams), 64);
    EXPECT_EQ(LastErrorText(), "Invalid parameter value(s) (1803). Destination path is null or empty.");

    // Only metadata: no stream, nothing extracted.
    const QvQuantix_ContainerOptions options{1, 1};
    // Packed after the stream 's' and not counted as a stream on unpacking, so the count below is
    // 1 and not 2.
    WriteText(dir_ / "meta" / "Metadata" / "L0" / "Analytics.qdx", kL1Description);
    WriteText(dir_ / "meta" / "s" / "Analytics.qdx", kL1Description);
    ASSERT_EQ(QvQuantix_Internal_ContainerPack(&options, P("meta").c_str(), P("m.zip").c_str()), 0);
    EXPECT_THAT(Names(ListEntries(dir_ / "m.zip")), ElementsAre("s/Analytics.qdx", "Metadata/L0/Analytics.qdx"));
    ASSERT_EQ(QvQuantix_Internal_ContainerUnpack(P("m.zip").c_str(), P("out").c_str(), 0, &streams), 0);
    EXPECT_EQ(streams, 1) << "a description below Metadata is a metadata file";
}

TEST_F(ContainerTest, ArchiveWithoutStreamsExtractsNothing) {
    // A container of metadata alone cannot be packed, so the archive comes
    // from packing a stream and renaming its entry prefix to Metadata.
    WriteText(dir_ / "solo" / "Metadata" / "x.txt", "x");
    WriteText(dir_ / "solo" / "s" / "Analytics.qdx", kL1Description);
    const QvQuantix_ContainerOptions stored{0, 0};
    ASSERT_EQ(QvQuantix_Internal_ContainerPack(&stored, P("solo").c_str(), P("s.zip").c_str()), 0);
    std::string bytes = ReadText(dir_ / "s.zip");
    // The name stands in the local header and again in the central directory, and both must change
    // alike. The new name is also 15 bytes long, so the offsets and lengths in the archive stay
    // valid; without a .qdx entry the archive no longer holds a stream.
    for (std::size_t at = bytes.find("s/Analytics.qdx"); at != std::string::npos;
         at = bytes.find("s/Analytics.qdx", at + 1))
        bytes.replace(at, 15, "s/Analytics.qdy");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the unpack opens it.
    std::ofstream(dir_ / "s.zip", std::ios::binary | std::ios::trunc) << bytes;
    int32_t streams = 5;
    EXPECT_EQ(QvQuantix_Internal_ContainerUnpack(P("s.zip").c_str(), P("out").c_str(), 0, &streams), 128);
    EXPECT_EQ(LastErrorText(), "Not found (files, ...) (1804). '" + P("s.zip") + "' holds no analytics stream.");
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_EQ(streams, 5);
}

}  // namespace
}  // namespace capi_test

#include "measlib/foundation/transcoding_buf.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace QvMeasSrv {
namespace {
namespace transcoding_buf_test {

std::string Bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values)
        text += static_cast<char>(v);
    return text;
}

std::string ReadAll(std::streambuf& buffer) {
    std::string text;
    for (int c = buffer.sbumpc(); c != std::char_traits<char>::eof(); c = buffer.sbumpc()) {
        text += static_cast<char>(c);
    }
    return text;
}

std::string Transcode(const std::string& source, std::int32_t encoding) {
    std::stringbuf input(source, std::ios_base::in);
    TranscodingBuf buffer(&input, encoding);
    return ReadAll(buffer);
}

TEST(TranscodingBufTest, Utf16) {
    EXPECT_EQ(Transcode(Bytes({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}), 2), "AB");
    EXPECT_EQ(Transcode(Bytes({0x41, 0x00, 0x42, 0x00}), 2), "AB");
    EXPECT_EQ(Transcode(Bytes({0xFF, 0x41, 0x00}), 2), "\xE4\x87\xBF\xEF\xBF\xBD");  // U+41FF, U+FFFD
    EXPECT_EQ(Transcode(Bytes({0x3D, 0xD8, 0x00, 0xDE}), 2), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Transcode(Bytes({0x00, 0xDE}), 2), "\xEF\xBF\xBD");
    EXPECT_EQ(Transcode(Bytes({0x3D, 0xD8, 0x41, 0x00}), 2), "\xEF\xBF\xBD");  // both units used up
    EXPECT_EQ(Transcode(Bytes({0x3D, 0xD8}), 2), "\xEF\xBF\xBD");
    EXPECT_EQ(Transcode(Bytes({0xE9, 0x00}), 2), "\xC3\xA9");
}

TEST(TranscodingBufTest, Windows1252AndOthers) {
    EXPECT_EQ(Transcode(Bytes({0x80}), 6), "\xE2\x82\xAC");
    EXPECT_EQ(Transcode(Bytes({0x81}), 5), "\xEF\xBF\xBD");
    EXPECT_EQ(Transcode(Bytes({0xE9, 0x41}), 6),
              "\xC3\xA9"
              "A");
    EXPECT_EQ(Transcode("pass \xC3\xA9", 1), "pass \xC3\xA9");
    EXPECT_EQ(Transcode("pass", 4), "pass");
    EXPECT_EQ(Transcode("data", 3), "");
}

TEST(TranscodingBufTest, StreamOperationsAndSeek) {
    std::stringbuf input(Bytes({0xFF, 0xFE, 0x61, 0x00, 0xE9, 0x00, 0x62, 0x00}), std::ios_base::in);
    TranscodingBuf buffer(&input, 2);
    EXPECT_FALSE(buffer.IsPassThrough());
    EXPECT_EQ(buffer.sgetc(), 'a');
    EXPECT_EQ(buffer.sbumpc(), 'a');
    char block[8] = {};
    EXPECT_EQ(buffer.sgetn(block, 8), 3);  // C3 A9 62
    EXPECT_EQ(std::string(block, 3),
              "\xC3\xA9"
              "b");
    EXPECT_EQ(buffer.sgetc(), std::char_traits<char>::eof());
    // Back to the start: the mark is skipped again.
    EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::beg, std::ios_base::in), std::streampos(0));
    EXPECT_EQ(ReadAll(buffer),
              "a\xC3\xA9"
              "b");
    EXPECT_EQ(buffer.pubseekpos(2, std::ios_base::in), std::streampos(2));
    EXPECT_EQ(ReadAll(buffer),
              "a\xC3\xA9"
              "b");
    std::istream stream(&buffer);
    buffer.pubseekpos(0, std::ios_base::in);
    std::string line;
    std::getline(stream, line);
    EXPECT_EQ(line,
              "a\xC3\xA9"
              "b");
}

TEST(ReadUntilTest, Delimiters) {
    std::stringbuf input("ab\ncd", std::ios_base::in);
    std::string text;
    EXPECT_EQ(ReadUntil(&input, "\n", text), '\n');
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(ReadUntil(&input, "\n", text), std::char_traits<char>::eof());
    EXPECT_EQ(text, "cd");
    // A partial match stays part of the text.
    std::stringbuf rows("a\rb\r\nc", std::ios_base::in);
    EXPECT_EQ(ReadUntil(&rows, "\r\n", text), '\n');
    EXPECT_EQ(text, "a\rb");
    std::stringbuf overlap("xaab;y", std::ios_base::in);
    EXPECT_EQ(ReadUntil(&overlap, "ab", text), 'b');
    EXPECT_EQ(text, "xa");
    std::stringbuf all("rest", std::ios_base::in);
    EXPECT_EQ(ReadUntil(&all, "", text), std::char_traits<char>::eof());
    EXPECT_EQ(text, "rest");
}

TEST(StreamPositionGuardTest, RollsBackUnlessCommitted) {
    std::stringbuf input("0123456789", std::ios_base::in);
    input.pubseekpos(2, std::ios_base::in);
    {
        StreamPositionGuard guard(&input);
        input.sbumpc();
        input.sbumpc();
    }
    EXPECT_EQ(input.sgetc(), '2');
    {
        StreamPositionGuard guard(&input);
        input.sbumpc();
        guard.Commit();
    }
    EXPECT_EQ(input.sgetc(), '3');
    StreamPositionGuard none(nullptr);
}

}  // namespace transcoding_buf_test
}  // namespace
}  // namespace QvMeasSrv

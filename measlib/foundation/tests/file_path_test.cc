#include "measlib/foundation/file_path.h"

#include <gtest/gtest.h>

#include <string>

namespace QvMeasSrv {
namespace {

TEST(FilePathTest, ConstructionAndConcatenation) {
    EXPECT_TRUE(FilePath(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_EQ(FilePath(static_cast<const char*>(nullptr)), FilePath(""));
    EXPECT_EQ((FilePath("a") + "b").Text(), "ab");
    FilePath p("x");
    p += static_cast<const char*>(nullptr);
    EXPECT_EQ(p.Text(), "x");
    FilePath moved(std::move(p));
    EXPECT_TRUE(p.IsEmpty());  // NOLINT: moved-from path is empty by contract
    EXPECT_EQ(moved.Text(), "x");
}

TEST(FilePathTest, Join) {
    struct Case {
        const char* left;
        const char* right;
        const char* expected;
    } cases[] = {
        {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "/b"},
        {"", "b", "b"},    {"/", "b", "/b"},   {"a/b", "c/d", "a/b/c/d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((FilePath(c.left) / c.right).Text(), c.expected) << c.left << " / " << c.right;
    }
}

TEST(FilePathTest, ElementWiseComparison) {
    EXPECT_EQ(FilePath("a//b"), FilePath("a/b"));
    EXPECT_NE(FilePath("a/b/"), FilePath("a/b"));
    EXPECT_EQ(FilePath("a//b"), "a/b");
    EXPECT_EQ(FilePath("/a"), std::string("//a"));
    EXPECT_LT(FilePath("a"), FilePath("/a"));       // no root directory is less
    EXPECT_LT(FilePath("a/b"), FilePath("a/b/c"));  // fewer elements is less
    EXPECT_LT(FilePath("a/b"), FilePath("a/c"));
    EXPECT_FALSE(FilePath("a/c") < FilePath("a/b"));
}

TEST(FilePathTest, Parts) {
    FilePath p("/a/b.txt");
    EXPECT_EQ(p.Filename().Text(), "b.txt");
    EXPECT_EQ(p.Stem().Text(), "b");
    EXPECT_EQ(p.Extension().Text(), ".txt");
    EXPECT_EQ(p.ParentPath().Text(), "/a");
    EXPECT_EQ(p.RootDirectory().Text(), "/");
    EXPECT_TRUE(p.RootName().IsEmpty());
    EXPECT_EQ(p.RelativePath().Text(), "a/b.txt");

    struct Case {
        const char* path;
        const char* parent;
        const char* filename;
    } cases[] = {
        {"/", "/", ""},     {"", "", ""},        {"/a", "/", "a"},  {"a", "", "a"},     {"a/b", "a", "b"},
        {"a//b", "a", "b"}, {"a/b/", "a/b", ""}, {"//a", "/", "a"}, {"///", "///", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilePath(c.path).ParentPath().Text(), c.parent) << c.path;
        EXPECT_EQ(FilePath(c.path).Filename().Text(), c.filename) << c.path;
    }
    EXPECT_EQ(FilePath(".profile").Stem().Text(), ".profile");
    EXPECT_TRUE(FilePath(".profile").Extension().IsEmpty());
    EXPECT_EQ(FilePath("a.tar.gz").Stem().Text(), "a.tar");
    EXPECT_EQ(FilePath("a.tar.gz").Extension().Text(), ".gz");
    EXPECT_TRUE(FilePath("..").Extension().IsEmpty());
    EXPECT_EQ(FilePath("..").Stem().Text(), "..");
}

TEST(TextPathTest, JoinAndCompareAsText) {
    EXPECT_EQ((TextPath("a") / "b").Text(), "a/b");
    EXPECT_EQ((TextPath("a/") / "b").Text(), "a//b");
    EXPECT_EQ((TextPath() / "b").Text(), "/b");
    EXPECT_NE(TextPath("a//b"), TextPath("a/b"));
    EXPECT_EQ(TextPath(static_cast<const char*>(nullptr)), TextPath(""));
    EXPECT_LT(TextPath("ab"), TextPath("abc"));
    EXPECT_LT(TextPath("ab"), TextPath("b"));
    EXPECT_EQ((TextPath("x") + TextPath("y")).Text(), "xy");
}

TEST(TextPathTest, TextFunctions) {
    struct Case {
        const char* text;
        const char* rootName;
        const char* rootDir;
        const char* rootPath;
        const char* relative;
        const char* parent;
        const char* filename;
    } cases[] = {
        {"a/b", "", "", "", "a/b", "a", "b"},
        {"a//b", "", "", "", "a//b", "a", "b"},
        {"a/b/", "", "", "", "a/b/", "a/b", ""},
        {"a/", "", "", "", "a/", "a", ""},
        {"a", "", "", "", "a", "", "a"},
        {"/a", "", "/", "/", "a", "/", "a"},
        {"/", "", "/", "/", "", "", ""},
        {"///a", "", "/", "/", "a", "/", "a"},
        {"///x", "", "/", "/", "x", "/", "x"},
        {"//name/x", "//name", "/", "//name/", "x", "//name/", "x"},
        {"//name/", "//name", "/", "//name/", "", "//name", ""},
        {"//name", "//name", "", "//name", "", "", ""},
        {"//", "//", "", "//", "", "", ""},
        {"", "", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PathRootName(c.text), c.rootName);
        EXPECT_EQ(PathRootDirectory(c.text), c.rootDir);
        EXPECT_EQ(PathRootPath(c.text), c.rootPath);
        EXPECT_EQ(PathRelativePath(c.text), c.relative);
        EXPECT_EQ(PathParentPath(c.text), c.parent);
        EXPECT_EQ(PathFilename(c.text), c.filename);
    }
    EXPECT_EQ(PathExtensionOf(".profile"), "");
    EXPECT_EQ(PathStem(".profile"), ".profile");
    EXPECT_EQ(PathStem(".."), "..");
    EXPECT_EQ(PathExtensionOf(".."), "");
    EXPECT_EQ(PathExtensionOf("a.b/c"), "");
    EXPECT_EQ(PathExtensionOf("dir/file.qbx"), ".qbx");
    EXPECT_EQ(PathStem("dir/a.tar.gz"), "a.tar");
    EXPECT_EQ(TextPath("//srv/share/f.txt").Stem().Text(), "f");

    std::string s = "a\\b\\c";
    ReplaceBackslashes(s);
    EXPECT_EQ(s, "a/b/c");
    std::wstring w = L"a\\b";
    ReplaceBackslashes(w);
    EXPECT_EQ(w, L"a/b");
    RemoveTrailingSeparator(s);
    EXPECT_EQ(s, "a/b/c");
    s = "a/b\\";
    RemoveTrailingSeparator(s);
    EXPECT_EQ(s, "a/b");
}

TEST(PathSafetyTest, HostileInputsAreRejected) {
    const std::string unsafe[] = {
        "",
        "..",
        "../x",
        "a/../b",
        "a\\..\\b",
        "..\\x",
        "x/..",
        "x\\..",
        "//srv/x",
        "\\\\srv\\x",
        "\\\\?\\C:\\x",
        "\\\\.\\device",
        std::string("a/..\0/x", 7),  // NUL would hide the rest of the path
        std::string("safe\0/../../etc", 16),
    };
    for (const auto& p : unsafe) {
        EXPECT_TRUE(IsUnsafeFilePath(p)) << "'" << p << "'";
    }
    const char* safe[] = {"a..b", "..a", "/data/x.qbx", "/etc/x", "a/b/c", "...", "a/.../b", "./a", "a/./b"};
    for (const char* p : safe) {
        EXPECT_FALSE(IsUnsafeFilePath(p)) << p;
    }
    // Over-long names are not a safety question here; the system refuses them.
    EXPECT_FALSE(IsUnsafeFilePath(std::string(5000, 'n')));
}

TEST(PathTextTest, ImageFileNames) {
    struct Case {
        const char* name;
        bool image;
    } cases[] = {{"a.jpg", true},     {".jpg", false},  {"x.JPG", false}, {"photo.tiff", true},
                 {"photo.tif", true}, {"a.jpeg", true}, {".png", false},  {"a.bmp", true},
                 {"a.gif", true},     {"a.png", true},  {"a.txt", false}, {"abcd", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsImageFileName(c.name, std::char_traits<char>::length(c.name)), c.image) << c.name;
    }
    EXPECT_FALSE(IsImageFileName(nullptr, 10));
}

TEST(PathTextTest, Utf8Conversions) {
    EXPECT_EQ(Utf8ToWide("\xE2\x82\xAC"), std::wstring(1, wchar_t(0x20AC)));
    EXPECT_EQ(Utf8ToWide("a\xC3"), (std::wstring{L'a', wchar_t(0xFFFD)}));
    EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), std::wstring());  // encoded surrogate dropped
    EXPECT_EQ(Utf8ToWide("\x80x"), (std::wstring{wchar_t(0xFFFD), L'x'}));
    EXPECT_EQ(Utf8ToWide("\xF8"), std::wstring(1, wchar_t(0xFFFD)));
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), std::wstring(1, wchar_t(0x1F600)));
    EXPECT_EQ(Utf8ToWide("\xC1\x81"), std::wstring(1, L'A'));  // overlong accepted
    EXPECT_EQ(Utf8ToWide(nullptr, 3), std::wstring());

    std::string out;
    EXPECT_EQ(Utf8Append(0x110000, out), 0u);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(Utf8Append(0x7F, out), 1u);
    EXPECT_EQ(Utf8Append(0x7FF, out), 2u);
    EXPECT_EQ(Utf8Append(0xFFFF, out), 3u);
    EXPECT_EQ(Utf8Append(0x10FFFF, out), 4u);
    EXPECT_EQ(out.size(), 10u);

    EXPECT_EQ(WideToUtf8(std::wstring{wchar_t(0xD800), wchar_t(0x110000), L'a'}),
              "\xEF\xBF\xBD\xEF\xBF\xBD"
              "a");
    const std::string round = "d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC/\xF0\x9F\x98\x80";
    EXPECT_EQ(WideToUtf8(Utf8ToWide(round)), round);
    TextPath t;
    t = Utf8ToWide(round);
    EXPECT_EQ(t.Text(), round);
    EXPECT_EQ(t.ToWide(), Utf8ToWide(round));
}

}  // namespace
}  // namespace QvMeasSrv

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "cstring_internal.h"
#include "server/platform/os_user.h"
#include "test_support.h"

namespace {

OS_USER_FILE_HANDLE Open(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition) {
  return OsUserCreateFile(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

constexpr uint32_t kRW = OS_USER_GENERIC_READ | OS_USER_GENERIC_WRITE;

}  // namespace

TEST(OsFile, OpenArgumentsAndLocks) {
  qvtest::TempDir dir;
  const std::string path = dir / "data.bin";
  errno = 0;
  EXPECT_EQ(Open(path, OS_USER_GENERIC_READ, 0, OS_USER_TRUNCATE_EXISTING), OS_USER_INVALID_HANDLE_VALUE);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Open(path, 0, 0, OS_USER_CREATE_ALWAYS), OS_USER_INVALID_HANDLE_VALUE);
  EXPECT_EQ(OsUserCreateFile(path.c_str(), kRW, 0, nullptr, OS_USER_CREATE_ALWAYS, 0x2, nullptr),
            OS_USER_INVALID_HANDLE_VALUE);

  OS_USER_FILE_HANDLE a = Open(path, kRW, 0, OS_USER_CREATE_ALWAYS);
  ASSERT_NE(a, OS_USER_INVALID_HANDLE_VALUE);
  uint32_t n = 0;
  EXPECT_EQ(OsUserWriteFile(a, "hello", 5, &n, nullptr), 1);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(OsUserSetFilePointer(a, 0, nullptr, OS_USER_FILE_BEGIN), 0u);
  char buf[8] = {};
  EXPECT_EQ(OsUserReadFile(a, buf, sizeof buf, &n, nullptr), 1);  // read and write
  EXPECT_EQ(n, 5u);

  // A second open without read sharing is refused and destroys nothing.
  errno = 0;
  EXPECT_EQ(Open(path, kRW, 0, OS_USER_CREATE_ALWAYS), OS_USER_INVALID_HANDLE_VALUE);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(OsUserGetFileSize(a, nullptr), 5u);
  EXPECT_EQ(OsUserCloseHandle(a), 1);

  OS_USER_FILE_HANDLE r1 = Open(path, OS_USER_GENERIC_READ, OS_USER_FILE_SHARE_READ, OS_USER_OPEN_EXISTING);
  OS_USER_FILE_HANDLE r2 = Open(path, OS_USER_GENERIC_READ, OS_USER_FILE_SHARE_READ, OS_USER_OPEN_EXISTING);
  EXPECT_NE(r1, OS_USER_INVALID_HANDLE_VALUE);
  EXPECT_NE(r2, OS_USER_INVALID_HANDLE_VALUE);
  EXPECT_EQ(OsUserWaitForSingleObject(r1, 0), OS_USER_WAIT_FAILED);  // files cannot be waited on
  EXPECT_EQ(OsUserCloseFile(r1), 1);
  EXPECT_EQ(OsUserCloseFile(r2), 1);

  // Backslashes and doubled separators name the same file.
  std::string odd = dir.path() + "\\\\data.bin";
  OS_USER_FILE_HANDLE o = Open(odd, OS_USER_GENERIC_READ, OS_USER_FILE_SHARE_READ, OS_USER_OPEN_EXISTING);
  ASSERT_NE(o, OS_USER_INVALID_HANDLE_VALUE);
  _BY_HANDLE_FILE_INFORMATION info;
  EXPECT_EQ(OsUserGetFileInformationByHandle(o, &info), 1);
  EXPECT_EQ(info.nFileSizeLow, 5u);
  EXPECT_EQ(info.dwFileAttributes, OS_USER_FILE_ATTRIBUTE_NORMAL);
  EXPECT_NE(info.ftLastWriteTime.dwHighDateTime, 0u);
  OsUserCloseFile(o);
  errno = 0;
  EXPECT_EQ(OsUserCloseFile(nullptr), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(OsUserReadFile(OS_USER_INVALID_HANDLE_VALUE, buf, 1, &n, nullptr), 0);
}

TEST(OsFile, FilePointer) {
  qvtest::TempDir dir;
  OS_USER_FILE_HANDLE f = Open(dir / "p", kRW, 0, OS_USER_CREATE_NEW);
  ASSERT_NE(f, OS_USER_INVALID_HANDLE_VALUE);
  EXPECT_EQ(OsUserSetFilePointer(f, 10, nullptr, OS_USER_FILE_BEGIN), 10u);
  EXPECT_EQ(OsUserSetEndOfFile(f), 1);
  EXPECT_EQ(OsUserGetFileSize(f, nullptr), 10u);
  EXPECT_EQ(OsUserSetFilePointer(f, -4, nullptr, OS_USER_FILE_END), 6u);
  EXPECT_EQ(OsUserSetFilePointer(f, 0, nullptr, 3), 0xFFFFFFFFu);
  int32_t high = 1;
  errno = 5;
  EXPECT_EQ(OsUserSetFilePointer(f, -1, &high, OS_USER_FILE_BEGIN), 0xFFFFFFFFu);  // 0x1FFFFFFFF
  EXPECT_EQ(high, 1);
  EXPECT_EQ(errno, 0);
  int64_t pos = 0;
  EXPECT_EQ(OsUserSetFilePointerEx(f, 3, &pos, OS_USER_FILE_BEGIN), 1);
  EXPECT_EQ(pos, 3);
  OsUserCloseFile(f);
  EXPECT_EQ(Open(dir / "p", kRW, 0, OS_USER_CREATE_NEW), OS_USER_INVALID_HANDLE_VALUE);
}

TEST(OsFile, PathsMovesAndCopies) {
  qvtest::TempDir dir;
  EXPECT_EQ(OsUserCreateDirectory((dir / "sub").c_str(), nullptr), 1);
  errno = 0;
  EXPECT_EQ(OsUserCreateDirectory((dir / "sub").c_str(), nullptr), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(OsUserPathFileExists((dir / "sub").c_str()), 0);
  EXPECT_EQ(OsUserGetFileAttributes((dir / "sub").c_str()), OS_USER_FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(OsUserGetFileAttributes((dir / "none").c_str()), OS_USER_INVALID_FILE_ATTRIBUTES);

  qvtest::WriteFile(dir / "a", "AAA");
  qvtest::WriteFile(dir / "b", "BBB");
  errno = 0;
  EXPECT_EQ(OsUserMoveFile((dir / "a").c_str(), (dir / "b").c_str(), 0), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(qvtest::ReadFile(dir / "a"), "AAA");
  EXPECT_EQ(qvtest::ReadFile(dir / "b"), "BBB");
  EXPECT_EQ(OsUserMoveFile((dir / "a").c_str(), (dir / "b").c_str(), 1), 1);
  EXPECT_EQ(qvtest::ReadFile(dir / "b"), "AAA");
  EXPECT_EQ(OsUserPathFileExists((dir / "a").c_str()), 0);

  std::string big(65537, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  qvtest::WriteFile(dir / "big", big);
  chmod((dir / "big").c_str(), 0640);
  EXPECT_EQ(OsUserCopyFile((dir / "big").c_str(), (dir / "copy").c_str(), 1), 1);
  EXPECT_EQ(qvtest::ReadFile(dir / "copy"), big);
  struct stat st;
  stat((dir / "copy").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(OsUserCopyFile((dir / "big").c_str(), (dir / "copy").c_str(), 1), 0);
  // A copy onto itself would destroy the file: refused.
  EXPECT_EQ(OsUserCopyFile((dir / "big").c_str(), (dir / "big").c_str(), 0), 0);
  EXPECT_EQ(qvtest::ReadFile(dir / "big"), big);

  EXPECT_EQ(OsUserDeleteFile((dir / "copy").c_str()), 1);
  EXPECT_EQ(OsUserDeleteFile((dir / "copy").c_str()), 0);
  EXPECT_EQ(OsUserRemoveDirectory((dir / "sub").c_str()), 1);
  char cwd[4096];
  EXPECT_NE(OsUserGetCurrentDirectory(sizeof cwd, cwd), nullptr);
}

TEST(OsFile, DirectorySearch) {
  qvtest::TempDir dir;
  for (const char* name : {"b.xml", "a.xml", ".hidden.xml", "c.txt"}) qvtest::WriteFile(dir / name, "x");
  mkdir((dir / "d.xml").c_str(), 0755);
  _WIN32_FIND_DATAA data;
  EXPECT_EQ(OsUserFindFirstFile((dir / "*.none").c_str(), &data), OS_USER_INVALID_FIND_HANDLE);
  OS_USER_FIND_HANDLE s = OsUserFindFirstFile((dir / "*.xml").c_str(), &data);
  ASSERT_NE(s, OS_USER_INVALID_FIND_HANDLE);
  std::vector<std::string> names = {data.cFileName};
  std::vector<uint32_t> attrs = {data.dwFileAttributes};
  while (OsUserFindNextFile(s, &data)) {
    names.push_back(data.cFileName);
    attrs.push_back(data.dwFileAttributes);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.xml", "b.xml", "d.xml"}));
  EXPECT_EQ(attrs[2], OS_USER_FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(OsUserFindNextFile(s, &data), 0);
  EXPECT_EQ(OsUserFindClose(s), 1);
  EXPECT_EQ(OsUserFindClose(nullptr), 0);
}

TEST(CString, SharingAndCopyBeforeWrite) {
  CString a("abc");
  CString b(a);
  EXPECT_EQ(a.GetString(), b.GetString());
  EXPECT_EQ(a.GetData()->nRefs, 2);
  b.MakeUpper();
  EXPECT_STREQ(a, "abc");
  EXPECT_STREQ(b, "ABC");
  EXPECT_EQ(a.CompareNoCase(b), 0);
  EXPECT_NE(a.Compare(b), 0);

  CString c = a;
  c.Empty();
  EXPECT_STREQ(a, "abc");
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_EQ(c.GetData(), CString::_atltmpDataNil);
  CString empty;
  EXPECT_EQ(empty.GetData()->nRefs, -1);
  CString copyOfEmpty(empty);
  EXPECT_EQ(copyOfEmpty.GetData(), CString::_atltmpDataNil);
}

TEST(CString, EditingOperations) {
  CString s("abcdef");
  EXPECT_EQ(s.Delete(2, 100), 6);
  EXPECT_STREQ(s, "ab");
  EXPECT_STREQ(CString("abcdef").Mid(4, 10), "ef");
  EXPECT_STREQ(CString("abcdef").Mid(7), "");
  EXPECT_STREQ(CString("abcdef").Left(2), "ab");
  EXPECT_STREQ(CString("abcdef").Right(2), "ef");
  EXPECT_STREQ(CString("abcdef").Left(-1), "");
  CString ins("ab");
  EXPECT_EQ(ins.Insert(-3, 'x'), 3);
  EXPECT_STREQ(ins, "xab");
  EXPECT_EQ(ins.Insert(10, "yz"), 5);
  EXPECT_STREQ(ins, "xabyz");
  EXPECT_EQ(ins.Insert(1, static_cast<const char*>(nullptr)), 5);
  CString r("aaa");
  EXPECT_EQ(r.Replace("aa", "b"), 1);
  EXPECT_STREQ(r, "ba");
  EXPECT_EQ(r.Replace("", "x"), 0);
  CString path("a\\b\\c");
  EXPECT_EQ(path.Replace('\\', '/'), 2);
  EXPECT_STREQ(path, "a/b/c");
  EXPECT_EQ(path.Find(static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(path.Find("b/"), 2);
  EXPECT_EQ(path.ReverseFind('/'), 3);
  EXPECT_EQ(path.Find('x'), -1);
  path += "/d";
  path += 'e';
  path += path;
  EXPECT_STREQ(path, "a/b/c/dea/b/c/de");
  CString f;
  f.Format("%d-%s", 7, "x");
  EXPECT_STREQ(f, "7-x");
  f.Format(nullptr);
  EXPECT_STREQ(f, "7-x");
  char* buf = f.GetBuffer(10);
  std::strcpy(buf, "longer");
  f.ReleaseBuffer();
  EXPECT_EQ(f.GetLength(), 6);
  EXPECT_EQ(f.GetBuffer(-1), nullptr);
  CString w(L"wide");
  EXPECT_STREQ(w, "wide");
  CString self("x");
  self = self.GetString();
  EXPECT_STREQ(self, "x");
}

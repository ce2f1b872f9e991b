#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "process_path_internal.h"
#include "server/platform/file_util.h"
#include "server/platform/placeholders.h"
#include "server/platform/platform_settings.h"
#include "test_support.h"

namespace {

class PlaceholderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvPlatform::SetInstallRoot(root_.path());
    QvPlatform::SetServerConfigBaseDir("/cfg/base");
  }
  void TearDown() override {
    QvPlatform::SetInstallRoot("");
    QvPlatform::SetServerConfigBaseDir(nullptr);
  }
  std::string Root() const { return root_.path(); }
  std::string TraceDir() const { return root_.path() + "/var/log/KX3827-OPC-UA/"; }
  std::string BootDir() const { return root_.path() + "/usr/local/etc/Quivane/3.1/Boot"; }

  qvtest::TempDir root_;
};

std::string HostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return host;
}

}  // namespace

TEST_F(PlaceholderTest, EveryOccurrenceIsReplaced) {
  std::string text = "[NodeName]/[BootDir]/x/[NodeName]";
  replacePlaceholders(text);
  EXPECT_EQ(text, HostName() + "/" + BootDir() + "/x/" + HostName());

  text = "[BootDir]/x";
  replacePlaceholders(text);
  EXPECT_EQ(text, BootDir() + "/x");

  text = "[ProgramData]|[ConfigRoot]|[ApplicationPath]|[Unknown]";
  replacePlaceholders(text);
  std::string exe = platform_internal::ExecutablePath();
  EXPECT_EQ(text, Root() + "/usr/local/etc/Quivane/3.1/Functions/KX3827-OPC-UA/FreeBSD/Server|/cfg/base|" +
                      exe.substr(0, exe.rfind('/')) + "|[Unknown]");

  text = "[nodename]";
  EXPECT_FALSE(ReplaceNodeName(text));  // case-sensitive
  std::string dir;
  EXPECT_EQ(QvReg_GetConfigDir(dir), 0);
  EXPECT_EQ(dir, Root() + "/usr/local/etc/Quivane/3.1/Config");
  EXPECT_EQ(GetProgramDataDir(), Root() + "/usr/local/etc/Quivane/3.1/Functions/KX3827-OPC-UA/FreeBSD/Server");
  char* app = getAppPath();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(std::string(app), exe.substr(0, exe.rfind('/')));
  free(app);
}

TEST_F(PlaceholderTest, TracePathRules) {
  qvtest::TraceCapture trace;
  struct Case {
    std::string in;
    std::string out;
    const char* error;
  } cases[] = {
      {"<TraceFile>[KyTracePath]</TraceFile>", "<TraceFile>" + TraceDir() + "srvTrace.log</TraceFile>",
       "ReplaceTracePath: Missing filename component. Logging to "},
      {"[KyTracePath]/my.log", TraceDir() + "my.log", nullptr},
      {"[KyTracePath]my.log\nnext", TraceDir() + "my.log\nnext", nullptr},
      {"[KyTracePath]/sub/my.log</a>", TraceDir() + "srvTrace.log</a>",
       "ReplaceTracePath: Additional paths not allowed. Logging to "},
      {"[KyTracePath]/one.log<x/>[KyTracePath]/two.log", TraceDir() + "one.log<x/>" + TraceDir() + "two.log", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    replacePlaceholders(text);
    EXPECT_EQ(text, c.out);
    if (c.error) {
      EXPECT_TRUE(trace.Contains(std::string(c.error) + TraceDir() + "srvTrace.log"));
    }
  }
}

TEST_F(PlaceholderTest, PreprocessingAFileAndRestoringIt) {
  qvtest::TempDir dir;
  const std::string file = dir / "QvUaServerConfig.xml";
  const std::string backup = dir / "config.tmp";
  const std::string original = "<Trace>[KyTracePath]/t.log</Trace><Host>[NodeName]</Host>";
  qvtest::WriteFile(file, original);
  {
    tempFileRestoreGuard guard;
    EXPECT_TRUE(preprocessPlaceholdersInFile(file, backup, guard).isGood());
    EXPECT_EQ(qvtest::ReadFile(file), "<Trace>" + TraceDir() + "t.log</Trace><Host>" + HostName() + "</Host>");
    EXPECT_EQ(qvtest::ReadFile(backup), original);
    EXPECT_EQ(guard.filePath, file);
  }
  // The guard put the placeholders back and removed the backup.
  EXPECT_EQ(qvtest::ReadFile(file), original);
  EXPECT_FALSE(fileExists(backup));
}

TEST_F(PlaceholderTest, LeftoverBackupIsRecoveredFirst) {
  qvtest::TempDir dir;
  const std::string file = dir / "cfg.xml";
  const std::string backup = dir / "cfg.tmp";
  qvtest::WriteFile(file, "<x>/already/resolved</x>");  // a killed run left the processed file
  qvtest::WriteFile(backup, "<x>[BootDir]</x>");
  qvtest::TraceCapture trace;
  tempFileRestoreGuard guard;
  EXPECT_TRUE(preprocessPlaceholdersInFile(file, backup, guard).isGood());
  EXPECT_TRUE(trace.Contains("preprocessPlaceholdersInFile: leftover backup found, recovering from '" + backup + "'."));
  EXPECT_EQ(qvtest::ReadFile(file), "<x>" + BootDir() + "</x>");
  EXPECT_EQ(qvtest::ReadFile(backup), "<x>[BootDir]</x>");
}

TEST_F(PlaceholderTest, FailedWriteRestoresAtOnce) {
  qvtest::TempDir dir;
  const std::string file = dir / "cfg.xml";
  const std::string backup = dir / "cfg.tmp";
  qvtest::WriteFile(file, "<x>[NodeName]</x>");
  // A shared lock on the file lets it be read but not opened for writing.
  OS_USER_FILE_HANDLE reader = OsUserCreateFile(file.c_str(), OS_USER_GENERIC_READ, OS_USER_FILE_SHARE_READ, nullptr,
                                                OS_USER_OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, OS_USER_INVALID_HANDLE_VALUE);
  qvtest::TraceCapture trace;
  tempFileRestoreGuard guard;
  UaStatus status = preprocessPlaceholdersInFile(file, backup, guard);
  OsUserCloseFile(reader);
  EXPECT_EQ(status.statusCode(), 0x80000000u);
  EXPECT_TRUE(trace.Contains("preprocessPlaceholdersInFile: failed to write processed file to '" + file + "'."));
  EXPECT_TRUE(guard.filePath.empty());
  EXPECT_FALSE(fileExists(backup));
  EXPECT_EQ(qvtest::ReadFile(file), "<x>[NodeName]</x>");
}

TEST(ConsoleSignals, TerminationSetsTheShutdownFlag) {
  EXPECT_EQ(ShutDownFlag(), 0);
  RegisterSignalHandler();
  struct sigaction pipe {};
  sigaction(SIGPIPE, nullptr, &pipe);
  EXPECT_EQ(pipe.sa_handler, SIG_IGN);
  raise(SIGTERM);
  EXPECT_EQ(ShutDownFlag(), 1);
}

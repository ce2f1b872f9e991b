#include "measlib/foundation/environment.h"
#include "measlib/testing/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace QvMeasSrv {
namespace {

namespace fs = std::filesystem;

// A private directory tree used as install root, base and working directory.
class EnvironmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv_env_test_XXXXXX").native();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        savedCwd_ = fs::current_path();
        savedBase_ = GetBaseDirectory();
        SetInstallRoot(root_);
    }
    void TearDown() override {
        SetInstallRoot("");
        fs::current_path(savedCwd_);
        (void)SetBaseDirectory(savedBase_);
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    static void Touch(const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }

    std::string root_;
    fs::path savedCwd_;
    std::string savedBase_;
};

TEST_F(EnvironmentTest, FixedDirectoriesFollowTheInstallRoot) {
    SetInstallRoot("");
    EXPECT_EQ(CoreConfigDir(), "/usr/local/etc/Quivane/Functions/QuivaneMeasurement/Core/");
    EXPECT_EQ(CoreDataDir(), "/var/kyr/QuivaneMeasurement/Core/");
    EXPECT_EQ(CoreExecutablePath(), "/usr/local/etc/Quivane/Functions/QuivaneMeasurement/Core/Bin/QvMeasurementCore");
    EXPECT_EQ(BinDirectory().Value(), "/usr/local/bin");
    EXPECT_EQ(LibDirectory().Value(), "/usr/local/lib");
    EXPECT_EQ(SystemDirectory().Value(), "");
    SetInstallRoot(root_ + "/");
    EXPECT_EQ(CoreDataDir(), root_ + "/var/kyr/QuivaneMeasurement/Core/");
    EXPECT_EQ(BinDirectory().Value(), root_ + "/usr/local/bin");
}

TEST_F(EnvironmentTest, ContainerMarker) {
    EXPECT_FALSE(IsRunningInContainer());
    Touch(fs::path(root_) / ".dockerenv");
    EXPECT_TRUE(IsRunningInContainer());
}

TEST_F(EnvironmentTest, BaseDirectory) {
    const fs::path work = fs::path(root_) / "work";
    fs::create_directories(work);
    fs::current_path(work);
    QV_ASSERT_OK(SetBaseDirectory(""));
    EXPECT_EQ(GetBaseDirectory(), CurrentDirectoryText());
    EXPECT_EQ(CurrentDirectoryText(), work.native());
    QV_ASSERT_OK(SetBaseDirectory("relative/text"));
    EXPECT_EQ(GetBaseDirectory(), "relative/text");  // taken unchanged

    // A working directory that is gone cannot be read: the error comes back
    // and the base directory stays.
    fs::remove(work);
    EXPECT_EQ(CurrentDirectoryText(), "");
    EXPECT_FALSE(SetBaseDirectory("other").IsOk());
    EXPECT_EQ(GetBaseDirectory(), "relative/text");
}

TEST_F(EnvironmentTest, ExecutableAndDumpPaths) {
    const std::string self = ExecutablePath();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(fs::path(self).is_absolute());
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));

    std::string dir = "/tmp";
    DumpFilePath(dir);
    EXPECT_EQ(dir, "/tmp/" + fs::path(self).stem().native() + ".dmp");
    std::string dumps = "/var/x/";
    DumpDirectory(dumps);
    EXPECT_EQ(dumps, "/var/x/Dumps/");
    std::string empty;
    DumpDirectory(empty);
    EXPECT_EQ(empty, "/Dumps/");
}

TEST_F(EnvironmentTest, FindRuntimeFileSearchOrderAndDepth) {
    const fs::path data = CoreDataDir();
    const fs::path config = CoreConfigDir();
    const fs::path work = fs::path(root_) / "work";
    const fs::path extra = fs::path(root_) / "extra";
    fs::create_directories(work);
    fs::current_path(work);
    QV_ASSERT_OK(SetBaseDirectory(""));

    EXPECT_EQ(FindRuntimeFile("QvOsSys.dll", extra.native()), "");  // nothing exists yet

    // Only the working directory has it.
    Touch(work / "QvOsSys.dll");
    EXPECT_EQ(FindOsSysLibrary(""), (work / "QvOsSys.dll").native());
    // The data directory is searched flat, the configuration tree deeply; both
    // come before the working directory.
    Touch(data / "sub" / "QvOsSys.dll");
    EXPECT_EQ(FindOsSysLibrary(""), (work / "QvOsSys.dll").native());
    Touch(config / "Bin" / "deep" / "QvOsSys.dll");
    EXPECT_EQ(FindOsSysLibrary(""), (config / "Bin" / "deep" / "QvOsSys.dll").native());
    Touch(data / "QvOsSys.dll");
    EXPECT_EQ(FindOsSysLibrary(""), (data / "QvOsSys.dll").native());

    // The extra directory is searched deeply; a full path matches the entry.
    Touch(extra / "a" / "b" / "libQvPalDrvUm.so");
    EXPECT_EQ(FindPalDriverLibrary(extra.native()), (extra / "a" / "b" / "libQvPalDrvUm.so").native());
    Touch(data / "QvMeasurementCoreRuntime");
    EXPECT_EQ(FindRuntimeFile((data / "QvMeasurementCoreRuntime").native(), ""),
              (data / "QvMeasurementCoreRuntime").native());
    EXPECT_EQ(FindCoreRuntimeExecutable(""), (data / "QvMeasurementCoreRuntime").native());
    EXPECT_EQ(FindRuntimeFile("", extra.native()), "");
}

TEST_F(EnvironmentTest, FindRuntimeFileStopsAtAnUnlistableDirectory) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    const fs::path data = CoreDataDir();
    const fs::path work = fs::path(root_) / "work";
    Touch(work / "x.bin");
    fs::current_path(work);
    fs::create_directories(data);
    fs::permissions(data, fs::perms::none);
    EXPECT_EQ(FindRuntimeFile("x.bin", ""), "");
    fs::permissions(data, fs::perms::owner_all);
    EXPECT_EQ(FindRuntimeFile("x.bin", ""), (work / "x.bin").native());
}

TEST(EnvironmentListTest, AppendAndRemove) {
    const char* var = "QV_ENV_LIST_TEST";
    ::unsetenv(var);
    EXPECT_FALSE(AppendToEnvironmentList("/opt/bin", var));
    EXPECT_EQ(std::getenv(var), nullptr);
    EXPECT_FALSE(RemoveFromEnvironmentList("/opt/bin", var));

    ::setenv(var, "/usr/bin", 1);
    EXPECT_TRUE(AppendToEnvironmentList("/opt/bin", var));
    EXPECT_STREQ(std::getenv(var), "/usr/bin:/opt/bin");
    EXPECT_TRUE(AppendToEnvironmentList("/usr", var));  // contained as text: no change
    EXPECT_TRUE(AppendToEnvironmentList("", var));
    EXPECT_STREQ(std::getenv(var), "/usr/bin:/opt/bin");

    EXPECT_FALSE(RemoveFromEnvironmentList("", var));
    EXPECT_FALSE(RemoveFromEnvironmentList("/sbin", var));
    EXPECT_TRUE(RemoveFromEnvironmentList("/opt/bin", var));
    EXPECT_STREQ(std::getenv(var), "/usr/bin:");
    ::setenv(var, "/usr/bin:/opt/bin", 1);
    EXPECT_TRUE(RemoveFromEnvironmentList("/usr/bin", var));
    EXPECT_STREQ(std::getenv(var), "/opt/bin");
    ::unsetenv(var);
}

TEST(GlobalFlagTest, SetAndClearReturnThePreviousValue) {
    (void)GlobalFlagClear();
    EXPECT_FALSE(GlobalFlagIsSet());
    EXPECT_FALSE(GlobalFlagSet());
    EXPECT_TRUE(GlobalFlagSet());
    EXPECT_TRUE(GlobalFlagIsSet());
    EXPECT_TRUE(GlobalFlagClear());
    EXPECT_FALSE(GlobalFlagClear());
}

}  // namespace
}  // namespace QvMeasSrv

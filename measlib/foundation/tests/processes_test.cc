/*
 * Starts real child processes and checks how they are started, watched, stopped and listed. The
 * children run this same test program with a filter that selects one disabled ProcessChild test,
 * whose body is then the behaviour of the child. ProcessTest builds those command lines, makes a
 * temporary directory for each test and installs a log hook that fills g_logged, which the tests
 * about stopping read. The tests at the end need no fixture and cover host data, shell commands
 * and flushing files.
 */
#include "measlib/foundation/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "measlib/foundation/environment.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/runtime_hooks.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Child behaviours: the test program runs itself with one of these disabled
// tests selected.
TEST(ProcessChild, DISABLED_Sleep) { std::this_thread::sleep_for(60s); }
// Once SIGTERM is ignored, only a signal that cannot be ignored, such as SIGKILL, ends this child
// before its 60 seconds are over.
TEST(ProcessChild, DISABLED_IgnoreTermAndSleep) {
    ::signal(SIGTERM, SIG_IGN);
    std::this_thread::sleep_for(60s);
}
// _Exit leaves at once, so the status is 3 and not the one the test program would return after its
// run.
TEST(ProcessChild, DISABLED_Exit3) { std::_Exit(3); }
TEST(ProcessChild, DISABLED_WriteArgsAndCwd) {
    // Writes the working directory and QV_CHILD_ARG into "child.txt".
    std::ofstream out("child.txt");
    // A null char pointer must not be streamed, so an unset variable is written as an empty second
    // line.
    out << fs::current_path().native() << "\n" << (std::getenv("QV_CHILD_ARG") ? std::getenv("QV_CHILD_ARG") : "");
}

// The logging lambda captures nothing and therefore needs a global to write to. SetUp empties it
// so that messages of an earlier test do not count.
std::vector<std::string> g_logged;

class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a writable string, which afterwards
        // holds the name of the new directory.
        std::string pattern = (fs::temp_directory_path() / "qv_proc_test_XXXXXX").native();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        self_ = ExecutablePath();
        ASSERT_FALSE(self_.empty());
        g_logged.clear();
        // Starting from the current hooks changes logResult alone. The old set is kept for
        // TearDown.
        RuntimeHooks hooks = GetRuntimeHooks();
        hooks.logResult = [](const Result& r) { g_logged.push_back(r.Message()); };
        previous_ = SetRuntimeHooks(hooks);
    }
    void TearDown() override {
        SetRuntimeHooks(previous_);
        // With an error code remove_all does not throw when a file cannot be removed, so cleaning
        // up does not fail a test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The quotes keep a program path with blanks in one piece. The filter alone is not enough,
    // since GoogleTest skips disabled tests unless told to run them as well. "Exit3" selects
    // ProcessChild.DISABLED_Exit3.
    std::string ChildCommand(const char* behaviour) const {
        return "'" + self_ + "' --gtest_brief=1 --gtest_also_run_disabled_tests --gtest_filter=ProcessChild.DISABLED_" +
               behaviour;
    }

    // Asks every 10 ms for up to 30 seconds and returns the code that IsRunning filled in. A child
    // still running at the end gives -1, so a hanging child fails the comparison instead of
    // blocking the run.
    static std::int32_t WaitForExit(Process& p) {
        const auto end = Clock::now() + 30s;
        std::int32_t code = -1;
        while (Clock::now() < end) {
            ResultOr<bool> running = p.IsRunning(code);
            if (!running.IsOk() || !running.Value())
                return code;
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    fs::path dir_;
    std::string self_;
    RuntimeHooks previous_;
};

TEST_F(ProcessTest, StartRunStopAndExitCodes) {
    auto started = StartProcess(ChildCommand("Sleep"), "");
    QV_ASSERT_OK(started) << started.GetResult().ToString();
    std::shared_ptr<Process> p = started.Value();
    EXPECT_GT(p->ChildId(), 0);
    std::int32_t code = -1;
    ASSERT_TRUE(p->IsRunning(code).Value());
    QV_EXPECT_OK(p->Stop());
    // After Stop the child id is 0, yet the exit code can still be read.
    EXPECT_EQ(p->ChildId(), 0);
    EXPECT_FALSE(p->IsRunning(code).Value());
    // Death by a signal is reported as 128 plus its number: SIGTERM is 15, which makes 143. The
    // SIGKILL further down is 9, which makes 137.
    EXPECT_EQ(code, 128 + SIGTERM);
    QV_EXPECT_OK(p->Stop());  // no child: at once

    auto exits = StartProcess(ChildCommand("Exit3"), "");
    QV_ASSERT_OK(exits);
    EXPECT_EQ(WaitForExit(*exits.Value()), 3);

    auto killed = StartProcess(ChildCommand("Sleep"), "");
    QV_ASSERT_OK(killed);
    ASSERT_EQ(::kill(killed.Value()->ChildId(), SIGKILL), 0);
    EXPECT_EQ(WaitForExit(*killed.Value()), 137);
}

TEST_F(ProcessTest, StopKillsAChildThatIgnoresTerm) {
    auto started = StartProcess(ChildCommand("IgnoreTermAndSleep"), "");
    QV_ASSERT_OK(started);
    std::shared_ptr<Process> p = started.Value();
    std::this_thread::sleep_for(300ms);  // let it install its handler; a TERM before that ends it anyway
    QV_ASSERT_OK(p->Stop());
    std::int32_t code = 0;
    EXPECT_FALSE(p->IsRunning(code).Value());
    // If the TERM arrived before the child ignored it, the code is 143 and no kill was needed. The
    // log is therefore checked just for the SIGKILL case.
    if (code == 128 + SIGKILL) {
        ASSERT_EQ(g_logged.size(), 1u);
        EXPECT_EQ(g_logged[0].rfind("Killing process ", 0), 0u) << g_logged[0];
        EXPECT_NE(g_logged[0].find("did not stop within 5000ms."), std::string::npos) << g_logged[0];
    }
}

TEST_F(ProcessTest, ArgumentsWorkingDirectoryAndEnvironment) {
    // Neither "new" nor "work" exists yet, so two directory levels have to be made.
    const fs::path work = dir_ / "new" / "work";
    ::setenv("QV_CHILD_ARG", "from parent; $HOME `x`", 1);
    // Shell characters in the arguments reach the program unchanged.
    auto started = StartProcess(ChildCommand("WriteArgsAndCwd") + " \"a b\" 'c;d' e\\ f", work.native());
    ::unsetenv("QV_CHILD_ARG");
    // The variable is already removed from the parent here; the child works with the environment
    // it was given at its start.
    QV_ASSERT_OK(started) << started.GetResult().ToString();
    EXPECT_TRUE(fs::is_directory(work));  // created before the start
    EXPECT_EQ(WaitForExit(*started.Value()), 0);
    // The child opens "child.txt" by a relative name, so finding it here already shows where the
    // child ran.
    std::ifstream in(work / "child.txt");
    std::string cwd, arg;
    std::getline(in, cwd);
    std::getline(in, arg);
    // The temporary directory may be reached through a symbolic link, while the child reports the
    // resolved path, so the expected path is resolved too.
    EXPECT_EQ(cwd, fs::canonical(work).native());
    EXPECT_EQ(arg, "from parent; $HOME `x`");
}

TEST_F(ProcessTest, ProgramResolution) {
    // A bare name found through PATH.
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::create_symlink(self_, bin / "qvchild");
    // The value is copied into a string because the setenv below may make the pointer from getenv
    // invalid.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);
    auto viaPath =
        StartProcess("qvchild --gtest_also_run_disabled_tests --gtest_filter=ProcessChild.DISABLED_Exit3", "");
    ::setenv("PATH", savedPath.c_str(), 1);
    QV_ASSERT_OK(viaPath) << viaPath.GetResult().ToString();
    EXPECT_EQ(WaitForExit(*viaPath.Value()), 3);

    // A name in the working directory.
    auto viaCwd = StartProcess("qvchild --gtest_also_run_disabled_tests --gtest_filter=ProcessChild.DISABLED_Exit3",
                               bin.native());
    // PATH is restored by now and no longer names this directory, so the program is found through
    // the working directory.
    QV_ASSERT_OK(viaCwd);
    EXPECT_EQ(WaitForExit(*viaCwd.Value()), 3);

    // The message names the program after its quotes are removed and without its arguments. An
    // empty command line has an empty name, hence the two blanks in its message. An unclosed quote
    // is a fault of the parameter, not a missing file.
    const struct {
        std::string commandLine;
        std::uint32_t code;
        std::string message;
    } failures[] = {
        {"qv_no_such_program_x1", ErrorCode::NotFound, "File qv_no_such_program_x1 does not exist."},
        {"'qv_no\"such' arg", ErrorCode::NotFound, "File qv_no\"such does not exist."},
        {"", ErrorCode::NotFound, "File  does not exist."},
        {(dir_ / "missing").native(), ErrorCode::NotFound, "File " + (dir_ / "missing").native() + " does not exist."},
        {"prog 'unclosed", ErrorCode::InvalidParameter, "Unclosed quote in command line 'prog 'unclosed'."},
    };
    for (const auto& f : failures) {
        auto r = StartProcess(f.commandLine, "");
        ASSERT_FALSE(r.IsOk()) << f.commandLine;
        EXPECT_EQ(r.Code(), f.code) << f.commandLine;
        EXPECT_EQ(r.GetResult().Message(), f.message);
    }

    // Not executable: a plain file and a directory.
    std::ofstream(dir_ / "plain") << "x";
    // The file exists, so the error is OsError and not NotFound. The message goes on with a reason
    // that may vary, so just its beginning is compared; rfind with position 0 is a prefix test.
    auto plain = StartProcess((dir_ / "plain").native(), "");
    EXPECT_EQ(plain.Code(), ErrorCode::OsError);
    EXPECT_EQ(plain.GetResult().Message().rfind("File " + (dir_ / "plain").native() + " is not an executable. ", 0), 0u)
        << plain.GetResult().Message();
    EXPECT_EQ(StartProcess(dir_.native(), "").Code(), ErrorCode::OsError);
}

TEST_F(ProcessTest, DestroyingTheLastOwnerStopsTheChild) {
    std::int32_t id = 0;
    {
        auto started = StartProcess(ChildCommand("Sleep"), "");
        QV_ASSERT_OK(started);
        // The id is copied out because the process object, owned by this block alone, is destroyed
        // at its end.
        id = started.Value()->ChildId();
    }
    // Signal 0 sends nothing and merely tests whether the id exists. A child that ended but was
    // not waited for would still be found, so a failure here proves both.
    EXPECT_NE(::kill(id, 0), 0);  // gone and reaped
    EXPECT_TRUE(g_logged.empty());
}

TEST_F(ProcessTest, ProcessListCountsByName) {
    // A copy of the test program under a short, unique name.
    std::mt19937 random(static_cast<unsigned>(::getpid()) ^
                        static_cast<unsigned>(Clock::now().time_since_epoch().count()));
    // At most 3 + 9 = 12 characters, which fits in the 15 that Linux keeps of a process name.
    const std::string name = "qvc" + std::to_string(random() % 1000000000u);
    fs::copy_file(self_, dir_ / name);
    const std::string command =
        "'" + (dir_ / name).native() + "' --gtest_also_run_disabled_tests --gtest_filter=ProcessChild.DISABLED_Sleep";
    EXPECT_EQ(ProcessExists(name).Value(), 0u);
    auto a = StartProcess(command, "");
    auto b = StartProcess(command, "");
    ASSERT_TRUE(a.IsOk() && b.IsOk());
    // Both children need not be visible at once, so the count is read again for up to 20 seconds.
    // The last value stays in count for the check after the loop.
    const auto end = Clock::now() + 20s;
    std::uint32_t count = 0;
    while (Clock::now() < end && (count = ProcessExists(name).Value()) != 2)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(count, 2u);
    // Both children are still asleep here; a longer name that begins with theirs must not count
    // them.
    EXPECT_EQ(ProcessExists(name + "_longer_than_19_chars").Value(), 0u);

    bool sawSelf = false;
    int calls = 0;
    // The callback returns true to go on and false to stop. The limit on calls ends the walk
    // should the list not come to an end.
    QV_ASSERT_OK(ForEachProcess([&](const ProcessInfo& info) {
        sawSelf = sawSelf || info.id == GetProcessId();
        return ++calls < 1000000;
    }));
    EXPECT_TRUE(sawSelf);
    calls = 0;
    QV_ASSERT_OK(ForEachProcess([&](const ProcessInfo&) { return ++calls < 1; }));
    EXPECT_EQ(calls, 1);  // stopped by the callback
    Result empty = ForEachProcess(nullptr);
    EXPECT_EQ(empty.Code(), ErrorCode::InvalidParameter);
    EXPECT_EQ(empty.Message(), "Callback is empty.");
}

TEST_F(ProcessTest, WaitForProcessExitOfNoChild) {
    QV_EXPECT_OK(WaitForProcessExit(::getpid()));  // no child of ours: ECHILD
    // For waitpid, 0 and -1 stand for a group of children or any child, which could collect the
    // status of an unrelated one. Both are refused as parameters.
    EXPECT_EQ(WaitForProcessExit(0).Code(), ErrorCode::InvalidParameter);
    EXPECT_EQ(WaitForProcessExit(-1).Code(), ErrorCode::InvalidParameter);
}

TEST(HostInfoTest, OwnProcessAndHost) {
    EXPECT_EQ(GetProcessId(), static_cast<std::int32_t>(::getpid()));
    EXPECT_GE(GetCpuCount(), 1u);
    ResultOr<std::string> host = GetHostName();
    QV_ASSERT_OK(host);
    EXPECT_FALSE(host.Value().empty());
    ResultOr<std::int64_t> before = GetProcessCpuTime();
    QV_ASSERT_OK(before);
    // CPU time grows by work and not by waiting, so this spins for 20 ms instead of sleeping.
    // volatile keeps the compiler from dropping the loop.
    volatile std::uint64_t spin = 0;
    const auto end = Clock::now() + 20ms;
    while (Clock::now() < end)
        spin = spin + 1;
    EXPECT_GT(GetProcessCpuTime().Value(), before.Value());
}

TEST(ShellCommandTest, StatusesBecomeResults) {
    ASSERT_TRUE(IsShellAvailable());
    QV_EXPECT_OK(ExecuteShellCommand(""));
    QV_EXPECT_OK(ExecuteShellCommand("exit 0"));
    Result three = ExecuteShellCommand("exit 3");
    EXPECT_EQ(three.Code(), ErrorCode::OsError);
    EXPECT_EQ(three.Message(), "Failed to execute 'exit 3' (reason: Error 3).");
    // $$ is the id of the shell itself, so the shell dies by signal 9 and has no exit status. The
    // message must tell this from an ordinary "Error 9".
    Result killed = ExecuteShellCommand("kill -9 $$");
    EXPECT_EQ(killed.Code(), ErrorCode::OsError);
    EXPECT_EQ(killed.Message(), "Failed to execute 'kill -9 $$' (reason: Received term signal 9).");
}

TEST(FlushFileToDiskTest, FlushesAndReportsFailures) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("data", file);
    QV_EXPECT_OK(FlushFileToDisk(file, false));
    QV_EXPECT_OK(FlushFileToDisk(file, true));
    std::fclose(file);
    EXPECT_EQ(FlushFileToDisk(nullptr, true).Code(), ErrorCode::InvalidParameter);

    // A pipe whose reader is gone: the flush fails; a pipe cannot be synced.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The stream takes over fds[1], and fclose closes it later. The reading end has to be closed
    // by hand.
    std::FILE* writer = ::fdopen(fds[1], "w");
    ASSERT_NE(writer, nullptr);
    // Nothing is buffered yet, so the flush succeeds and the sync is the step that fails. The two
    // steps have different messages.
    EXPECT_EQ(FlushFileToDisk(writer, true).Message(), "Failed to flush file buffers to disk.");
    ::close(fds[0]);
    struct sigaction ignore {
    }, previous{};
    // By default SIGPIPE would end the test program at the write. While it is ignored, the write
    // reports an error instead; the old action is put back afterwards.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    // This text merely fills the stream buffer. The write to the broken pipe happens in the flush
    // below.
    std::fputs("lost", writer);
    Result broken = FlushFileToDisk(writer, false);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_FALSE(broken.IsOk());
    EXPECT_EQ(broken.Message(), "Failed to flush log file.");
    std::fclose(writer);
}

}  // namespace
}  // namespace QvMeasSrv

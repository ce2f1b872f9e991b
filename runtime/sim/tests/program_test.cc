// The QvRuntimeSim program: READY line, ready file, control socket, --exec.
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

#include "runtime/link/socket.h"
#include "runtime/testing/sim_fixture.h"

namespace qvrt::sim::testing {
namespace {
namespace program_test {

const char* kConfig =
    R"json({ "targets": [ { "name": "PLC1", "symbols": [ { "name": "MAIN.n", "type": "INT", "value": 7 } ] } ] })json";

// The caller has to collect the process with Wait and close the descriptor itself; nothing here
// does it on destruction.
struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's standard output
};

// Starts args[0] with its standard output on a pipe. execv does not search PATH, so args[0] must
// be a path; exit code 126 means the program could not be started. The parent closes its writing
// end so that it can see the end of the output.
Child Spawn(const std::vector<std::string>& args) {
  int pipeFd[2];
  EXPECT_EQ(::pipe(pipeFd), 0);
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(pipeFd[1], 1);
    ::close(pipeFd[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(126);
  }
  ::close(pipeFd[1]);
  c.out = pipeFd[0];
  return c;
}

// Reads single bytes so that nothing after the line break is lost to the next call, as two answers
// may arrive together. On a timeout, an error or the end of input it returns what it has.
std::string ReadLine(int fd) {
  std::string line;
  char ch;
  while (link::WaitReadable(fd, 20000) == 1 && ::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
  return line;
}

// Polls for about 2000 * 10 ms = 20 s, then kills the process and returns -1. Death by a signal
// gives 128 plus its number, so SIGINT would give 130 and not pass for a normal end.
int Wait(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 2000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = dir_.path() + "/sim.json";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // program reads it.
    std::ofstream(config_) << kConfig;
  }
  TempDir dir_;
  std::string config_;
};

TEST_F(ProgramTest, ExecRunsTheProgramWithTheRouterAddress) {
  std::string envFile = dir_.path() + "/env.txt";
  Child c = Spawn({QV_SIM_BIN, "--config", config_, "--unix", dir_.path() + "/r.sock", "--exec", "--", "/bin/sh", "-c",
                   "echo \"$QV_VRL_ROUTER\" > " + envFile + "; exit 3"});
  std::string ready = ReadLine(c.out);
  EXPECT_EQ(ready.rfind("READY {", 0), 0u) << ready;
  // The 3 comes from the shell command: the simulator ends with the exit code of the program it
  // ran.
  EXPECT_EQ(Wait(c.pid), 3);
  std::ifstream in(envFile);
  std::string env;
  std::getline(in, env);
  EXPECT_EQ(env, "unix:" + dir_.path() + "/r.sock");
  ::close(c.out);
}

TEST_F(ProgramTest, ControlSocketReadyFileAndQuit) {
  std::string ctl = dir_.path() + "/ctl.sock", readyFile = dir_.path() + "/ready.json";
  // Port 0 lets the system choose a free port, so the check below stops before the number.
  Child c = Spawn(
      {QV_SIM_BIN, "--config", config_, "--tcp", "127.0.0.1:0", "--control", "unix:" + ctl, "--ready-file", readyFile});
  std::string ready = ReadLine(c.out);
  ASSERT_EQ(ready.rfind("READY {", 0), 0u) << ready;
  EXPECT_NE(ready.find("\"tcp\":\"127.0.0.1:"), std::string::npos) << ready;
  std::stringstream file;
  file << std::ifstream(readyFile).rdbuf();
  // ReadLine drops the line break, so it is added back: the file holds the JSON of the READY line
  // and ends with a line break.
  EXPECT_EQ("READY " + file.str(), ready + "\n");

  std::string why;
  auto fd = link::ConnectUnix(ctl, &why);
  ASSERT_TRUE(fd.Valid()) << why;
  std::string cmd = R"({"cmd":"get","target":"PLC1","symbol":"MAIN.n"})"
                    "\n"
                    R"({"cmd":"quit"})"
                    "\n";
  // Both commands go out in one piece; each line gets its own answer, in order.
  ASSERT_TRUE(link::SendAll(fd.Get(), cmd.data(), cmd.size()));
  EXPECT_EQ(ReadLine(fd.Get()), R"({"ok":true,"value":7})");
  EXPECT_EQ(ReadLine(fd.Get()), R"({"ok":true})");
  EXPECT_EQ(Wait(c.pid), 0);
  ::close(c.out);
}

TEST_F(ProgramTest, SignalsStopTheSimulatorAndBadArgumentsAreRefused) {
  Child c = Spawn({QV_SIM_BIN, "--config", config_, "--unix", dir_.path() + "/r.sock"});
  // Waiting for the line makes sure the simulator is up before the signal is sent.
  ASSERT_EQ(ReadLine(c.out).rfind("READY", 0), 0u);
  ::kill(c.pid, SIGINT);
  EXPECT_EQ(Wait(c.pid), 0);
  ::close(c.out);

  std::ofstream(dir_.path() + "/bad.json") << R"({"targets": [{"name": "P", "port": "x"}]})";
  // The cases are a port given as text, a missing --config, and --exec with neither a listening
  // address nor the -- before the program.
  for (auto args : std::vector<std::vector<std::string>>{
           {QV_SIM_BIN, "--config", dir_.path() + "/bad.json", "--unix", dir_.path() + "/r2.sock"},
           {QV_SIM_BIN, "--unix", dir_.path() + "/r3.sock"},
           {QV_SIM_BIN, "--config", config_, "--exec", "/bin/true"}}) {
    Child b = Spawn(args);
    EXPECT_NE(Wait(b.pid), 0) << args[1];
    ::close(b.out);
  }
}

#ifdef QV_QUEUE_CLIENT
TEST_F(ProgramTest, ServicePlaysTheSystemServiceQueue) {
  Child c =
      Spawn({QV_SIM_BIN, "--config", config_, "--unix", dir_.path() + "/r.sock", "--service", "--", QV_QUEUE_CLIENT});
  ASSERT_EQ(ReadLine(c.out).rfind("READY", 0), 0u);
  // Init and Start go out at once; a signal sends Shutdown and Quit, after
  // which the program ends with 0 and so does the simulator.
  std::this_thread::sleep_for(300ms);
  ::kill(c.pid, SIGTERM);
  // The signal goes to the simulator, not to the client program it started.
  EXPECT_EQ(Wait(c.pid), 0);
  ::close(c.out);
}
#endif

}  // namespace program_test
}  // namespace
}  // namespace qvrt::sim::testing

// The program QvOpcUaServer: command line, service message loops driven by
// the system service's queue, console mode ended by a signal, and the
// configuration found through the location file beside the program.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "runtime/sim/simulator.h"
#include "runtime/system/queue_host.h"
#include "server/core/process_entry.h"
#include "server/platform/kpw_helpers.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using coretest::TempDir;
using coretest::WriteFile;

constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);

// ---------------------------------------------------------------- command line

std::vector<std::string> g_log;
void Capture(const char* text) { g_log.emplace_back(text); }

struct Parsed {
  int result;
  QvOpcUaServerEntry::CommandLine line;
  std::vector<std::string> log;
};

Parsed Parse(std::vector<std::string> args) {
  g_log.clear();
  QvOpcUaServerEntry::SetSystemLog(&Capture);
  args.insert(args.begin(), "QvOpcUaServer");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  Parsed p;
  p.result = QvOpcUaServerEntry::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), p.line);
  QvOpcUaServerEntry::SetSystemLog(nullptr);
  p.log = g_log;
  return p;
}

TEST(CommandLineTest, ArgumentsAreExaminedInOrder) {
  Parsed p = Parse({"-c"});
  EXPECT_EQ(p.result, 0);
  EXPECT_TRUE(p.line.console);
  EXPECT_TRUE(Parse({"--console"}).line.console);

  p = Parse({"-C"});
  EXPECT_EQ(p.result, -1);
  ASSERT_EQ(p.log.size(), 1u);
  EXPECT_EQ(p.log[0], "Unknown argument: -C\n");

  p = Parse({"-UMRUNTIME=/run/queue", "-umRuntime=/run/q2"});
  EXPECT_EQ(p.result, 0);
  EXPECT_FALSE(p.line.console);
  EXPECT_EQ(p.line.runtimeQueueAddress, "/run/q2");

  p = Parse({"-umRuntime="});
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.log.back(), "Unknown argument: -umRuntime=\n");
  EXPECT_EQ(Parse({"--LoopbackKpwNetId="}).result, -1);

  // An unknown argument after "-c" still ends the program.
  p = Parse({"-c", "--verbose"});
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.log.back(), "Unknown argument: --verbose\n");
}

TEST(CommandLineTest, LoopbackOverride) {
  Parsed p = Parse({"--LoopbackKpwNetId=1.2.3", "-c"});
  EXPECT_EQ(p.result, 0);
  EXPECT_FALSE(p.line.loopbackOverride);
  ASSERT_EQ(p.log.size(), 1u);
  EXPECT_EQ(p.log[0], "Invalid --LoopbackKpwNetId value: 1.2.3\n");

  p = Parse({"--loopbackkpwnetid=10.1.2.3.1.1", "--LoopbackKpwNetId=bad", "--LoopbackKpwNetId=10.9.9.9.1.1"});
  EXPECT_EQ(p.result, 0);
  ASSERT_TRUE(p.line.loopbackOverride);
  EXPECT_EQ(VrlNetIdToString(p.line.loopbackNetId), UaString("10.9.9.9.1.1"));
}

TEST(CommandLineTest, MainEndsOnABadCommandLineBeforeAnythingStarts) {
  QvOpcUaServerEntry::SetSystemLog(&Capture);
  std::string program = "QvOpcUaServer", console = "-c", bad = "-x";
  char* argv[] = {program.data(), console.data(), bad.data()};
  EXPECT_EQ(QvOpcUaServerEntry::Main(3, argv), -1);
  EXPECT_EQ(QvOpcUaServerEntry::Main(0, argv), 1);
  QvOpcUaServerEntry::SetSystemLog(nullptr);
}

// ---------------------------------------------------------------- the program

// A copy of the program (a hard link where possible) in a directory of its
// own, with a location file naming a configuration directory elsewhere.
class InstalledServer {
 public:
  explicit InstalledServer(const std::string& extraConfig = "") : dir("."), configDir(dir / "site/config") {
    std::string program = dir / "QvOpcUaServer";
    if (::link(QV_SERVER_PROGRAM, program.c_str()) != 0) std::filesystem::copy_file(QV_SERVER_PROGRAM, program);
    WriteFile(dir / "QvUaConfigLocation.xml",
              "<QvUaConfigLocation><Location>[ApplicationPath]/site/config</Location></QvUaConfigLocation>");
    port = coretest::FreePort();
    WriteFile(configDir + "/QvUaServerConfig.xml", coretest::ServerConfigXml(port, extraConfig));
    WriteFile(configDir + "/QvUaDaConfig.xml", coretest::kDaConfig);
  }
  std::string Program() const { return dir / "QvOpcUaServer"; }
  std::vector<std::pair<std::string, std::string>> Environment() const {
    std::string libs = std::filesystem::path(QV_SERVER_PROGRAM).parent_path().string();
    return {{"LD_LIBRARY_PATH", libs}, {"QV_VRL_ROUTER", "unix:" + dir / "no-router.sock"}};
  }
  bool Listening() const {
    return coretest::WaitUntil([&] { return coretest::PortAccepts(port); });
  }
  bool Closed() const {
    return coretest::WaitUntil([&] { return !coretest::PortAccepts(port); });
  }

  TempDir dir;
  std::string configDir;
  int port = 0;
};

std::unique_ptr<qvrt::system::QueueHost> StartService(const InstalledServer& server, bool withAddress) {
  qvrt::system::QueueHost::Options options;
  options.socketPath = server.dir / "queue.sock";
  options.argv = {server.Program()};
  options.env = server.Environment();
  options.addressArgument = withAddress;
  options.addressEnvironment = !withAddress;
  std::string why, name;
  auto host = qvrt::system::QueueHost::Start(options, &why);
  EXPECT_TRUE(host) << why;
  if (!host) return nullptr;
  EXPECT_TRUE(host->WaitConnected(60s, &name, &why)) << why;
  EXPECT_EQ(name, server.Program());
  return host;
}

TEST(ProgramTest, ServiceLoopWithQueueAddress) {
  InstalledServer server;
  auto host = StartService(server, true);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->Send(1, 60s), 0);
  EXPECT_EQ(host->Send(2, 60s), 0);
  EXPECT_TRUE(server.Listening());
  EXPECT_EQ(host->Send(2, 60s), kE_FAIL);  // the server runs already
  EXPECT_EQ(host->Send(7, 60s), kE_FAIL);  // unknown command
  EXPECT_EQ(host->Send(3, 60s), 0);
  EXPECT_TRUE(server.Closed());
  EXPECT_EQ(host->Send(4, 60s), 0);  // Stop with nothing running
  // Stop after a Start shuts the server down as well.
  EXPECT_EQ(host->Send(2, 60s), 0);
  EXPECT_TRUE(server.Listening());
  EXPECT_EQ(host->Send(4, 60s), 0);
  EXPECT_TRUE(server.Closed());
  EXPECT_EQ(host->Send(5, 60s), 0);
  EXPECT_EQ(host->WaitExit(60s), 0);
}

TEST(ProgramTest, ServiceLoopFromTheEnvironmentAndQuitWhileRunning) {
  InstalledServer server;
  auto host = StartService(server, false);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->Send(1, 60s), 0);
  EXPECT_EQ(host->Send(2, 60s), 0);
  EXPECT_TRUE(server.Listening());
  // SIGTERM before Shutdown is only logged: the service decides.
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Send(3, 60s), 0);
  EXPECT_TRUE(server.Closed());
  EXPECT_EQ(host->Send(5, 60s), 0);
  EXPECT_EQ(host->WaitExit(60s), 0);
}

// Start opens the server's own KPW port: PLC code reaches its services until
// the service stops the server again.
TEST(ProgramTest, ServiceStartOpensTheServersKpwPort) {
  InstalledServer server;
  // The simulated PLC (port 851 of the local system) may call.
  WriteFile(server.configDir + "/QvUaServerConfig.xml",
            coretest::ServerConfigXml(server.port,
                                      "<KpwPortSenders><Sender><KpwPort>851</KpwPort></Sender></KpwPortSenders>"));
  std::string why;
  auto config = qvrt::sim::ParseConfig(R"({ "targets": [ { "name": "PLC1", "symbols": [] } ] })", "sim.json", &why);
  ASSERT_TRUE(config) << why;
  qvrt::sim::SimOptions simOptions;
  simOptions.unixPath = server.dir / "router.sock";
  simOptions.serverCalls = false;
  auto sim = qvrt::sim::Simulator::Start(*config, simOptions, &why);
  ASSERT_TRUE(sim) << why;

  qvrt::system::QueueHost::Options options;
  options.socketPath = server.dir / "queue.sock";
  options.argv = {server.Program()};
  options.env = server.Environment();
  for (auto& [name, value] : options.env)
    if (name == "QV_VRL_ROUTER") value = "unix:" + simOptions.unixPath;
  options.addressArgument = true;
  auto host = qvrt::system::QueueHost::Start(options, &why);
  ASSERT_TRUE(host) << why;
  ASSERT_TRUE(host->WaitConnected(60s, nullptr, &why)) << why;

  qvrt::sim::ServerCallConfig level;
  level.kind = "serviceLevel";
  level.serviceLevel = 200;
  EXPECT_EQ(host->Send(2, 60s), 0);
  ASSERT_TRUE(server.Listening());
  qvrt::sim::ServerCallResult answer;
  EXPECT_TRUE(coretest::WaitUntil(
      [&] {
        answer = sim->CallServer(level, 5s);
        return answer.result == 0;
      },
      60s))
      << std::hex << answer.result;

  EXPECT_EQ(host->Send(4, 60s), 0);
  EXPECT_TRUE(server.Closed());
  EXPECT_NE(sim->CallServer(level, 5s).result, 0u);
  EXPECT_EQ(host->Send(5, 60s), 0);
  EXPECT_EQ(host->WaitExit(60s), 0);
  sim->Stop();
}

TEST(ProgramTest, QueueThatCannotBeReachedEndsTheProgram) {
  InstalledServer server;
  qvrt::system::QueueHost::Options options;
  options.socketPath = server.dir / "queue.sock";
  options.argv = {server.Program(), "-umRuntime=" + server.dir / "elsewhere.sock"};
  options.env = server.Environment();
  options.addressArgument = false;
  std::string why;
  auto host = qvrt::system::QueueHost::Start(options, &why);
  ASSERT_TRUE(host) << why;
  std::optional<int> code = host->WaitExit(60s);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
}

pid_t SpawnConsole(const InstalledServer& server) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& [k, v] : server.Environment()) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = server.Program(), console = "-c";
  char* argv[] = {program.data(), console.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

// The exit status of the program, or nothing when it did not end in time (it is killed then).
std::optional<int> WaitExit(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  if (!coretest::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ProgramTest, ConsoleModeRunsUntilSigterm) {
  InstalledServer server;
  pid_t pid = SpawnConsole(server);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(server.Listening());
  // The location file beside the program named the configuration.
  EXPECT_TRUE(std::filesystem::exists(server.configDir + "/QvUaServerConfig.xml"));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 60s), 0);
}

// A console server whose endpoint port is taken tries again as configured:
// it serves once the port is free, and fails the program when the port stays taken.
TEST(ProgramTest, ConsoleModeRetriesATakenPortAndFailsWhenItStaysTaken) {
  for (bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "port freed during the retries" : "port taken for good");
    InstalledServer server("<StartRetryCount>3</StartRetryCount><StartRetryInterval>300</StartRetryInterval>");
    // Not inherited by the program: only the test holds the port. Like any
    // server it binds the reserved port with SO_REUSEADDR.
    int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.port));
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    pid_t pid = SpawnConsole(server);
    ASSERT_GT(pid, 0);
    if (freed) {
      // The first start failed and was reported.
      EXPECT_TRUE(coretest::WaitUntil(
          [&] {
            std::ifstream trace(server.configDir + "/srvTrace.log");
            std::string text((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
            return text.find("OpcServer::start failed") != std::string::npos;
          },
          60s));
      ::close(blocker);
      EXPECT_TRUE(server.Listening());
      ::kill(pid, SIGTERM);
      EXPECT_EQ(WaitExit(pid, 60s), 0);
    } else {
      std::optional<int> code = WaitExit(pid, 60s);
      ::close(blocker);
      ASSERT_TRUE(code) << "the program ends by itself";
      EXPECT_NE(*code, 0);
    }
  }
}

}  // namespace

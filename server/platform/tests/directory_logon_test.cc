// Directory logons (LDAP, SASL DIGEST-MD5) against a real directory server:
// slapd, started by the test on loopback in a scratch directory with a
// configuration of its own, beside a directory that is down and a listener
// that accepts connections and never answers. Skipped where slapd is not
// installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "measlib/testing/loopback_port.h"
#include "server/platform/os_users.h"
#include "server/platform/user_authenticator.h"
#include "test_support.h"

extern char** environ;

// The DIGEST-MD5 plugin of Cyrus SASL 2.1.28 fetches an OpenSSL cipher in
// each bind and never frees it: a leak of that library (about 6 KB a bind),
// not of the logon, kept out of the sanitizer run's leak report. The stacks
// end in libcrypto (built without frame pointers), which nothing else of this
// test program uses.
extern "C" const char* __lsan_default_suppressions();
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libdigestmd5.so\nleak:libcrypto.so\n";
}

namespace {

constexpr char kSlapd[] = "/usr/sbin/slapd";
constexpr char kSlapadd[] = "/usr/sbin/slapadd";

// A loopback port that nothing listens on, reserved so that the kernel hands
// it to no other test meanwhile (measlib/testing/loopback_port.h): the
// directory server started on it binds it with SO_REUSEADDR.
int FreeDirectoryPort() { return QvMeasSrv::Testing::ReserveLoopbackPort(); }

bool Connects(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Starts a program with its output in a log file; 0 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// slapd with one entry, alice (password "alice-pw"), whose DIGEST-MD5 logon
// name maps to her entry.
class DirectoryServer {
 public:
  bool Start() {
    const std::string conf = dir_ / "slapd.conf", ldif = dir_ / "data.ldif", db = dir_ / "db";
    ::mkdir(db.c_str(), 0700);
    qvtest::WriteFile(conf,
                      "include /etc/ldap/schema/core.schema\n"
                      "include /etc/ldap/schema/cosine.schema\n"
                      "include /etc/ldap/schema/inetorgperson.schema\n"
                      "modulepath /usr/lib/ldap\n"
                      "moduleload back_mdb\n"
                      "pidfile " +
                          (dir_ / "slapd.pid") +
                          "\n"
                          "authz-regexp \"^uid=([^,]*),(cn=[^,]*,)?cn=digest-md5,cn=auth$\" "
                          "\"uid=$1,ou=people,dc=example,dc=com\"\n"
                          "database mdb\n"
                          "suffix \"dc=example,dc=com\"\n"
                          "rootdn \"cn=admin,dc=example,dc=com\"\n"
                          "directory " +
                          db +
                          "\n"
                          "maxsize 10485760\n"
                          "access to attrs=userPassword by * auth\n"
                          "access to * by * read\n");
    qvtest::WriteFile(ldif,
                      "dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\no: Example\n"
                      "dc: example\n\n"
                      "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n"
                      "dn: uid=alice,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: alice\n"
                      "cn: Alice\nsn: A\nuserPassword: alice-pw\n");
    const std::string log = dir_ / "slapd.log";
    pid_t add = Spawn({kSlapadd, "-f", conf, "-l", ldif}, log);
    if (!add || WaitExit(add) != 0) return false;
    port_ = FreeDirectoryPort();
    pid_ = Spawn({kSlapd, "-f", conf, "-h", "ldap://127.0.0.1:" + std::to_string(port_) + "/", "-d", "0"}, log);
    if (!pid_) return false;
    for (int i = 0; i < 500; ++i) {
      if (Connects(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  ~DirectoryServer() {
    if (pid_) {
      ::kill(pid_, SIGTERM);
      WaitExit(pid_);
    }
  }
  int port() const { return port_; }
  std::string Log() const { return qvtest::ReadFile(dir_ / "slapd.log"); }

 private:
  qvtest::TempDir dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// Accepts connections and reads what comes, never answering.
class SilentDirectory {
 public:
  SilentDirectory() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        clients_.push_back(c);
        char buf[512];
        while (::recv(c, buf, sizeof buf, 0) > 0) received_ = true;
      }
    });
  }
  ~SilentDirectory() {
    ::shutdown(fd_, SHUT_RDWR);
    for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    thread_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }
  // A logon's request has arrived.
  bool received() const { return received_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
  std::atomic<bool> received_{false};
  std::thread thread_;
};

class DirectoryLogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test command installs slapd (scripts/install-deps.sh): missing, it is a fault of the set-up.
    ASSERT_TRUE(::access(kSlapd, X_OK) == 0 && ::access(kSlapadd, X_OK) == 0) << "slapd is not installed";
    ASSERT_TRUE(directory_.Start()) << directory_.Log();
  }
  void TearDown() override { UserAuthenticator::SetSettings(UserAuthenticator::Settings{}); }
  static void SetTimeout(uint32_t ms) {
    UserAuthenticator::Settings s = UserAuthenticator::GetSettings();
    s.directoryTimeoutMs = ms;
    UserAuthenticator::SetSettings(s);
  }
  std::string At(int port) const { return "@127.0.0.1:" + std::to_string(port); }

  DirectoryServer directory_;
};

TEST_F(DirectoryLogonTest, RightWrongAndEmptyPasswordsDirectoryDownAndSilent) {
  SilentDirectory silent;
  SetTimeout(1000);
  const int down = FreeDirectoryPort();
  struct Case {
    const char* what;
    std::string name;
    const char* password;
    bool accepted;
  } cases[] = {
      {"right password", "alice" + At(directory_.port()), "alice-pw", true},
      {"wrong password", "alice" + At(directory_.port()), "alice-PW", false},
      {"empty password", "alice" + At(directory_.port()), "", false},
      {"unknown user", "mallory" + At(directory_.port()), "alice-pw", false},
      {"right password, directory down", "alice" + At(down), "alice-pw", false},
      {"right password, directory silent", "alice" + At(silent.port()), "alice-pw", false},
      {"right password again", "alice" + At(directory_.port()), "alice-pw", true},
  };
  for (const Case& c : cases) EXPECT_EQ(logonOSUser(c.name.c_str(), c.password), c.accepted) << c.what;
  EXPECT_TRUE(silent.received());
}

// A logon waiting for a silent directory holds no other logon: alice is
// answered by the healthy directory while it still waits, and it is refused
// when its time is up.
TEST_F(DirectoryLogonTest, ASilentDirectoryStallsNoOtherLogon) {
  SilentDirectory silent;
  SetTimeout(3000);
  std::atomic<int> stalled{-1};  // the silent logon's result, -1 while it waits
  std::thread waiting([&] { stalled = logonOSUser(("alice" + At(silent.port())).c_str(), "alice-pw") ? 1 : 0; });
  for (int i = 0; i < 500 && !silent.received(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(silent.received());
  SetTimeout(1000);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(logonOSUser(("alice" + At(directory_.port())).c_str(), "alice-pw"));
  EXPECT_EQ(stalled.load(), -1) << "the healthy logons waited for the silent one";
  waiting.join();
  EXPECT_EQ(stalled.load(), 0);
}

TEST(DirectoryLogonNames, FilterCharactersInDirectoryNamesAreUnsafe) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"alice@corp", true}, {"CORP\\alice", true}, {"a*@host", false}, {"CORP\\a*", false},   {"(uid=*)@host", false},
      {"a)(x@host", false}, {"op*", true},         {"a\\b@c", true},   {"alice@cor*p", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeDirectoryLogonName(c.name), c.safe) << c.name;
  EXPECT_FALSE(IsSafeDirectoryLogonName(std::string("a\0b@host", 8)));
}

}  // namespace

#include "runtime/system/queue_host.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "runtime/proto/queue_wire.h"
#include "runtime/proto/wire.h"

namespace qvrt::system {

using Clock = std::chrono::steady_clock;

namespace {

int LeftMs(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// Reads exactly n bytes before the deadline.
bool ReadFully(int fd, std::uint8_t* out, std::size_t n, Clock::time_point deadline) {
  std::size_t have = 0;
  while (have < n) {
    if (link::WaitReadable(fd, LeftMs(deadline)) != 1) return false;
    ssize_t r = ::read(fd, out + have, n - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    have += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

std::unique_ptr<QueueHost> QueueHost::Start(const Options& options, std::string* error) {
  if (options.argv.empty()) {
    if (error) *error = "no program to start";
    return nullptr;
  }
  std::unique_ptr<QueueHost> host(new QueueHost());
  host->listen_ = link::ListenUnix(options.socketPath, error);
  if (!host->listen_.Valid()) return nullptr;
  host->socketPath_ = options.socketPath;
  std::vector<std::string> args = options.argv;
  if (options.addressArgument) args.push_back("-umRuntime=" + options.socketPath);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (options.addressEnvironment) ::setenv("QV_SYSTEM_QUEUE", options.socketPath.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  host->pid_ = pid;
  return host;
}

QueueHost::~QueueHost() {
  CloseQueue();
  if (pid_ > 0 && !exit_) {
    if (!WaitExit(std::chrono::milliseconds(2000))) {
      ::kill(pid_, SIGTERM);
      if (!WaitExit(std::chrono::milliseconds(5000))) {
        ::kill(pid_, SIGKILL);
        WaitExit(std::chrono::milliseconds(5000));
      }
    }
  }
  listen_.Reset();
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
}

bool QueueHost::WaitConnected(std::chrono::milliseconds timeout, std::string* name, std::string* error) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    int rc = link::WaitReadable(listen_.Get(), std::min(LeftMs(deadline), 100));
    if (rc == 1) break;
    if (WaitExit(std::chrono::milliseconds(0))) {
      if (error) *error = "the program ended before it connected its queue (exit code " + std::to_string(*exit_) + ")";
      return false;
    }
    if (LeftMs(deadline) == 0) {
      if (error) *error = "the program did not connect its queue in time";
      return false;
    }
  }
  conn_ = link::UniqueFd(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  std::uint8_t hello[12];
  if (!conn_.Valid() || !ReadFully(conn_.Get(), hello, sizeof hello, deadline) || proto::GetU32(hello) != kQueueMagic ||
      proto::GetU32(hello + 4) != kQueueVersion || proto::GetU32(hello + 8) > kMaxNameLength) {
    conn_.Reset();
    if (error) *error = "the program's queue greeting is not valid";
    return false;
  }
  std::string n(proto::GetU32(hello + 8), '\0');
  if (!n.empty() && !ReadFully(conn_.Get(), reinterpret_cast<std::uint8_t*>(n.data()), n.size(), deadline)) {
    conn_.Reset();
    if (error) *error = "the program's queue greeting is cut short";
    return false;
  }
  if (name) *name = n;
  return true;
}

std::optional<std::int32_t> QueueHost::Send(std::int32_t command, std::chrono::milliseconds timeout) {
  if (!conn_.Valid()) return std::nullopt;
  std::uint8_t buf[4];
  proto::PutU32(buf, static_cast<std::uint32_t>(command));
  if (!link::SendAll(conn_.Get(), buf, sizeof buf)) return std::nullopt;
  if (!ReadFully(conn_.Get(), buf, sizeof buf, Clock::now() + timeout)) return std::nullopt;
  return static_cast<std::int32_t>(proto::GetU32(buf));
}

void QueueHost::CloseQueue() {
  if (conn_.Valid()) ::shutdown(conn_.Get(), SHUT_RDWR);
  conn_.Reset();
}

std::optional<int> QueueHost::WaitExit(std::chrono::milliseconds timeout) {
  if (exit_) return exit_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void QueueHost::Signal(int sig) {
  if (pid_ > 0 && !exit_) ::kill(pid_, sig);
}

}  // namespace qvrt::system

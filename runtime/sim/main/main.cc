// QvRuntimeSim: the PLC runtime simulator as a program.
//
//   QvRuntimeSim --config FILE [--unix PATH] [--tcp ADDR:PORT]
//                [--control unix:PATH|stdin] [--ready-file PATH]
//                [--exec -- PROGRAM ARGS... | --service -- PROGRAM ARGS...]
//
// Prints READY {"unix":..., "tcp":..., "netId":...} once the router listens.
// With --exec the program runs with QV_VRL_ROUTER pointing at the router;
// SIGINT and SIGTERM are passed on to it and the simulator exits with its
// exit code. With --service the simulator plays the runtime's system service
// instead: the program gets "-umRuntime=<queue>" and is sent Init and Start,
// and at the end Shutdown and Quit. Without either the simulator runs until
// SIGINT, SIGTERM or the control command {"cmd":"quit"}.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/link/socket.h"
#include "runtime/sim/simulator.h"
#include "runtime/system/queue_host.h"

namespace {

using qvrt::sim::Simulator;

const char* kUsage =
    "usage: QvRuntimeSim --config FILE [--unix PATH] [--tcp ADDR:PORT]\n"
    "                    [--control unix:PATH|stdin] [--ready-file PATH]\n"
    "                    [--exec -- PROGRAM ARGS... | --service -- PROGRAM ARGS...]\n";

struct Args {
  std::string config;
  std::string unixPath;
  std::string tcp;
  std::string control;
  std::string readyFile;
  std::vector<std::string> exec;
  bool service = false;  // run `exec` under the service message queue
};

// Returns false both on an error and for --help. The two are told apart by why: text in it makes
// main print to stderr and exit with 2, an empty one prints the usage to stdout and exits with 0.
bool ParseArgs(int argc, char** argv, Args& a, std::string& why) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next word as the option's value and moves i with it, so the loop does not read
    // that word as an option. With --config a.json at i = 1, i becomes 2 and the loop goes on at
    // 3.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        why = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    if (arg == "--config") {
      if (!value(a.config)) return false;
    } else if (arg == "--unix") {
      if (!value(a.unixPath)) return false;
    } else if (arg == "--tcp") {
      if (!value(a.tcp)) return false;
    } else if (arg == "--control") {
      if (!value(a.control)) return false;
      if (a.control != "stdin" && a.control.rfind("unix:", 0) != 0) {
        why = "--control takes unix:PATH or stdin";
        return false;
      }
    } else if (arg == "--ready-file") {
      if (!value(a.readyFile)) return false;
    } else if (arg == "--exec" || arg == "--service") {
      // The word after the option has to be -- and at least one more has to follow. With --exec at
      // i = 3, argv[4] is -- and the program's name is argv[5].
      if (i + 1 >= argc || std::string(argv[i + 1]) != "--" || i + 2 >= argc) {
        why = arg + " takes -- PROGRAM ARGS...";
        return false;
      }
      a.service = arg == "--service";
      for (int k = i + 2; k < argc; ++k) a.exec.push_back(argv[k]);
      // Whatever follows the program's name belongs to the program, so the simulator's own options
      // have to come first.
      break;
    } else if (arg == "-h" || arg == "--help") {
      why.clear();
      return false;
    } else {
      why = "unknown argument " + arg;
      return false;
    }
  }
  if (a.config.empty()) {
    why = "--config is required";
    return false;
  }
  return true;
}

// Serves JSON command lines from one stream until it ends.
void ServeLines(Simulator& sim, int inFd, int outFd) {
  // One read can end in the middle of a line or hold several lines, so the unfinished rest is kept
  // here for the next read.
  std::string pending;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(inFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    if (pending.size() > (1u << 20) && pending.find('\n') == std::string::npos) return;  // no line in 1 MiB
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      std::string answer = sim.Control(line) + "\n";
      // write is the second try because outFd may be no socket: --control stdin answers on
      // standard output. The return is taken when both fail.
      if (!qvrt::link::SendAll(outFd, answer.data(), answer.size()) && ::write(outFd, answer.data(), answer.size()) < 0)
        return;
    }
  }
}

bool WriteReadyFile(const std::string& path, const std::string& json, std::string& why) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << json << "\n";
    if (!out) {
      why = "cannot write " + tmp;
      return false;
    }
  }
  // The block above has closed the stream, so the text is handed to the file before it gets its
  // final name. A reader waiting for path sees it appear in one step, not while it is being
  // written.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    why = "cannot rename " + tmp + " to " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Returns in the parent only, with the child's pid or -1 if fork failed. The child puts back the
// old signal mask before execvp because a blocked mask is kept across exec, and the program would
// otherwise start with SIGINT and SIGTERM blocked.
pid_t StartChild(const std::vector<std::string>& argv, const std::string& routerEnv, const sigset_t& oldMask) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  ::setenv("QV_VRL_ROUTER", routerEnv.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  // execvp returns only on failure. Status 127 is what shells use for a command they cannot find,
  // and main picks it up with waitpid as its own exit code.
  std::fprintf(stderr, "QvRuntimeSim: cannot start %s: %s\n", args[0], std::strerror(errno));
  ::_exit(127);
}

// Plays the system service: Init and Start, then Shutdown and Quit once a
// signal or the quit command arrives (or the program ends by itself).
int RunService(Simulator& sim, const std::vector<std::string>& argv, const sigset_t& waitSet) {
  const char* base = std::getenv("TMPDIR");
  std::string dirTemplate = std::string(base && *base ? base : "/tmp") + "/qvrtsim-XXXXXX";
  // mkdtemp writes the generated name over the X characters, so it needs a writable,
  // zero-terminated buffer and not the string's c_str().
  std::vector<char> dirBuf(dirTemplate.begin(), dirTemplate.end());
  dirBuf.push_back('\0');
  if (!::mkdtemp(dirBuf.data())) {
    std::fprintf(stderr, "QvRuntimeSim: cannot create a directory for the service queue: %s\n", std::strerror(errno));
    return 1;
  }
  std::string dir = dirBuf.data();
  qvrt::system::QueueHost::Options o;
  o.socketPath = dir + "/queue.sock";
  o.argv = argv;
  o.env = {{"QV_VRL_ROUTER", sim.RouterEnvValue()}};
  std::string why, name;
  int code = 1;
  {
    // host lives in this block so that it is destroyed before the rmdir below, which can remove
    // only an empty directory.
    auto host = qvrt::system::QueueHost::Start(o, &why);
    if (!host) {
      std::fprintf(stderr, "QvRuntimeSim: --service: %s\n", why.c_str());
      ::rmdir(dir.c_str());
      return 1;
    }
    // Waits for the reply and logs it, but nothing here depends on it: without an answer to Init,
    // Start is still sent.
    auto send = [&](std::int32_t command, const char* what, std::chrono::milliseconds timeout) {
      auto reply = host->Send(command, timeout);
      if (reply)
        std::fprintf(stderr, "QvRuntimeSim: %s answered 0x%08x\n", what, static_cast<unsigned>(*reply));
      else
        std::fprintf(stderr, "QvRuntimeSim: %s got no answer\n", what);
      return reply;
    };
    if (!host->WaitConnected(std::chrono::seconds(30), &name, &why)) {
      std::fprintf(stderr, "QvRuntimeSim: --service: %s\n", why.c_str());
    } else {
      send(1, "Init", std::chrono::seconds(30));
      send(2, "Start", std::chrono::seconds(60));
      while (true) {
        // sigtimedwait returns a pending signal at once, or -1 after 200 ms, so the quit flag and
        // the program's end are looked at about five times a second even with no signal.
        timespec tick{0, 200 * 1000 * 1000};
        int sig = ::sigtimedwait(&waitSet, nullptr, &tick);
        if (host->WaitExit(std::chrono::milliseconds(0))) break;
        if (sig == SIGINT || sig == SIGTERM || sim.QuitRequested()) {
          send(3, "Shutdown", std::chrono::seconds(120));
          send(5, "Quit", std::chrono::seconds(30));
          break;
        }
      }
    }
    host->CloseQueue();
    auto exitCode = host->WaitExit(std::chrono::seconds(30));
    code = exitCode ? *exitCode : 1;
  }  // the host's destructor ends a program that is still running
  ::rmdir(dir.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  std::string why;
  if (!ParseArgs(argc, argv, args, why)) {
    if (!why.empty()) std::fprintf(stderr, "QvRuntimeSim: %s\n", why.c_str());
    std::fputs(kUsage, why.empty() ? stdout : stderr);
    return why.empty() ? 0 : 2;
  }

  // Signals are taken by the main thread with sigtimedwait; every thread
  // started from here on inherits the blocked mask.
  sigset_t waitSet, oldMask;
  sigemptyset(&waitSet);
  sigaddset(&waitSet, SIGINT);
  sigaddset(&waitSet, SIGTERM);
  // SIGCHLD is in the set to end the wait early: when the program exits, sigtimedwait returns at
  // once and not at the end of its tick.
  sigaddset(&waitSet, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &waitSet, &oldMask);
  // With SIGPIPE ignored, writing to a control client that has gone fails with EPIPE and does not
  // kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto config = qvrt::sim::LoadConfig(args.config, &why);
  if (!config) {
    std::fprintf(stderr, "QvRuntimeSim: %s\n", why.c_str());
    return 1;
  }
  qvrt::sim::SimOptions options;
  options.unixPath = args.unixPath;
  options.tcp = args.tcp;
  auto sim = Simulator::Start(*config, options, &why);
  if (!sim) {
    std::fprintf(stderr, "QvRuntimeSim: %s\n", why.c_str());
    return 1;
  }

  qvrt::link::UniqueFd controlFd;
  std::vector<std::thread> controlThreads;
  std::atomic<bool> stopping{false};
  if (args.control.rfind("unix:", 0) == 0) {
    std::string path = args.control.substr(5);
    controlFd = qvrt::link::ListenUnix(path, &why);
    if (!controlFd.Valid()) {
      std::fprintf(stderr, "QvRuntimeSim: --control: %s\n", why.c_str());
      return 1;
    }
    controlThreads.emplace_back([&, path] {
      std::vector<std::thread> clients;
      std::vector<int> fds;
      while (!stopping.load()) {
        int rc = qvrt::link::WaitReadable(controlFd.Get(), 200);
        if (rc <= 0) continue;
        int fd = ::accept4(controlFd.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        fds.push_back(fd);
        clients.emplace_back([&sim, fd] { ServeLines(*sim, fd, fd); });
      }
      // shutdown wakes the client threads that are blocked in read, so the joins can finish. The
      // descriptors are closed only after that, or a number could be reused while a thread still
      // reads from it.
      for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
      for (auto& t : clients) t.join();
      for (int fd : fds) ::close(fd);
      ::unlink(path.c_str());
    });
  } else if (args.control == "stdin") {
    std::thread([&sim] { ServeLines(*sim, 0, 1); }).detach();
  }

  // The ready file first, so whoever reads the READY line finds it.
  std::string ready = sim->ReadyJson();
  if (!args.readyFile.empty() && !WriteReadyFile(args.readyFile, ready, why)) {
    std::fprintf(stderr, "QvRuntimeSim: --ready-file: %s\n", why.c_str());
    stopping.store(true);
    for (auto& t : controlThreads) t.join();
    sim->Stop();
    return 1;
  }
  std::printf("READY %s\n", ready.c_str());
  // stdout is fully buffered when it is a pipe, so without the flush a waiting parent process
  // might not get the READY line.
  std::fflush(stdout);

  if (args.service) {
    int code = RunService(*sim, args.exec, waitSet);
    stopping.store(true);
    for (auto& t : controlThreads) t.join();
    sim->Stop();
    return code;
  }

  pid_t child = -1;
  int exitCode = 0;
  if (!args.exec.empty()) {
    child = StartChild(args.exec, sim->RouterEnvValue(), oldMask);
    if (child < 0) {
      std::fprintf(stderr, "QvRuntimeSim: fork failed: %s\n", std::strerror(errno));
      sim->Stop();
      return 1;
    }
  } else {
    std::fprintf(stderr, "QvRuntimeSim: router listening (%s); Ctrl+C stops.\n", sim->RouterEnvValue().c_str());
  }

  bool quitSent = false;
  while (true) {
    timespec tick{0, 200 * 1000 * 1000};
    int sig = ::sigtimedwait(&waitSet, nullptr, &tick);
    if (child > 0) {
      int status = 0;
      pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done == child) {
        // A child that exits with 3 gives 3; one killed by SIGTERM, signal 15, gives 128 + 15 =
        // 143, as in a shell.
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (sig == SIGINT || sig == SIGTERM) ::kill(child, sig);
      // quitSent keeps this to one SIGTERM, since the loop may come round several times while the
      // program is shutting down.
      if (sim->QuitRequested() && !quitSent) {
        ::kill(child, SIGTERM);
        quitSent = true;
      }
      continue;
    }
    if (sig == SIGINT || sig == SIGTERM || sim->QuitRequested()) break;
  }

  stopping.store(true);
  // The control threads use *sim, so they are joined before it is stopped.
  for (auto& t : controlThreads) t.join();
  sim->Stop();
  return exitCode;
}

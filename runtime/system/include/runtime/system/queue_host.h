// The system service's side of a program's message queue: starts the
// program with the queue's address, sends it commands (Init, Start,
// Shutdown, Stop, Quit) and collects one reply per command.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "runtime/link/socket.h"

namespace qvrt::system {

class QueueHost {
 public:
  struct Options {
    std::string socketPath;                                // where the queue listens
    std::vector<std::string> argv;                         // the program and its arguments
    std::vector<std::pair<std::string, std::string>> env;  // added to the program's environment
    bool addressArgument = true;                           // append "-umRuntime=<socketPath>"
    bool addressEnvironment = false;                       // set QV_SYSTEM_QUEUE=<socketPath>
  };

  static std::unique_ptr<QueueHost> Start(const Options& options, std::string* error);
  // Closes the queue; a program still running gets SIGTERM, then SIGKILL.
  ~QueueHost();

  // Waits for the program to connect its queue; its name (from Init) on success.
  bool WaitConnected(std::chrono::milliseconds timeout, std::string* name, std::string* error);
  // Sends one command and waits for its reply; nullopt on time-out or a closed queue.
  std::optional<std::int32_t> Send(std::int32_t command, std::chrono::milliseconds timeout);
  // Ends the queue: the program's next Receive fails.
  void CloseQueue();
  // The program's exit code (128 + signal when killed), or nullopt while it runs.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  pid_t Pid() const { return pid_; }
  void Signal(int sig);

 private:
  QueueHost() = default;

  link::UniqueFd listen_;
  link::UniqueFd conn_;
  std::string socketPath_;
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

}  // namespace qvrt::system

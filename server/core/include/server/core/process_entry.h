// The server program's entry: the command line, console mode, and the service
// message loops through which the runtime's system service starts, stops and
// ends the server (commands 1 Init, 2 Start, 3 Shutdown, 4 Stop, 5 Quit, each
// answered with an HRESULT).
#pragma once

#include <cstdint>
#include <string>

#include "QvKpwDll.h"

namespace QvOpcUaServerEntry {

// What the command line asks for.
struct CommandLine {
  bool console = false;             // "-c" or "--console"
  std::string runtimeQueueAddress;  // text after "-umRuntime="
  bool loopbackOverride = false;    // a valid "--LoopbackKpwNetId=" was given
  VrlNetId loopbackNetId{};
};

// 0, or -1 at the first unknown argument (logged as "Unknown argument: %s").
int ParseCommandLine(int argc, char** argv, CommandLine& commandLine);

// The program: returns its exit value.
int Main(int argc, char** argv);

// The process-level operations of the service commands.
int32_t Init();
int32_t Start();
int32_t Shutdown();
int32_t Stop();
// Console mode; the result of the server's start (0, or the status of a start
// that failed also after its retries).
int32_t RunConsole();
// The service loops without and with the runtime queue address.
int32_t StartMessageQueue(const char* programName);
int32_t StartMessageQueue(const char* programName, const char* address);

// The system log of the program (syslog at LOG_ALERT); tests capture it.
using SystemLogFn = void (*)(const char* text);
void SetSystemLog(SystemLogFn log);  // null restores syslog

}  // namespace QvOpcUaServerEntry

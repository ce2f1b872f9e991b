#include "server/core/process_entry.h"

#include <signal.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "QvSystem.h"
#include "atlcom/bstr.h"
#include "neighbours_internal.h"
#include "opcua/server/servermanager.h"
#include "server/core/ky_ua_server.h"
#include "server/platform/kpw_helpers.h"
#include "server/platform/platform_settings.h"
#include "server/platform/thread_pool.h"
#include "server/plc/kpw_server_port.h"

using QvPlatform::kTraceError;
using QvPlatform::kTraceInfo;
using QvPlatform::Trace;

namespace QvOpcUaServerEntry {
namespace {

constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t kThreadPoolSize = 12;
constexpr long kKpwServerPort = 10236;

using SignalHandler = void (*)(int, siginfo_t*, void*);

void sigterm_handler(int, siginfo_t*, void*);

CKyUaServer* m_pServer = nullptr;
CKpwServerImp* m_pKpwServer = nullptr;
volatile uint8_t g_bStop = 0;
volatile std::sig_atomic_t g_serverState = 0;
std::map<int, SignalHandler> g_signals = {{SIGTERM, &sigterm_handler}};
// Set by the signal handler; the loop writes the system log for it.
volatile std::sig_atomic_t g_sigtermSeen = 0;

void DefaultSystemLog(const char* text) { syslog(LOG_ALERT, "%s", text); }
std::atomic<SystemLogFn> g_systemLog{&DefaultSystemLog};

void SysLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SysLog(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_systemLog.load()(text);
}

// Only async-signal-safe calls here: the system log is written by the loop.
void sigterm_handler(int, siginfo_t*, void*) {
  g_sigtermSeen = g_serverState > 0 ? 2 : 1;
  static const char kText[] = "QvOpcUaServer: SIGTERM received -> shutting down...\n";
  ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
}

void LogPendingSignal() {
  std::sig_atomic_t seen = g_sigtermSeen;
  if (!seen) return;
  g_sigtermSeen = 0;
  if (seen == 2) SysLog("SIGTERM stop server\n");
  SysLog("SIGTERM received -> shutting down...\n");
}

// Carries out one service command: the reply value, and the recorded state.
int32_t Execute(int32_t command, int32_t& recordedState) {
  switch (command) {
    case kQvServerMsgInit:
      SysLog("QvOpcUaServer: Init message recieved\n");
      recordedState = 1;
      return Init();
    case kQvServerMsgStart:
      SysLog("QvOpcUaServer: Start message recieved\n");
      recordedState = 2;
      return Start();
    case kQvServerMsgShutdown:
      SysLog("QvOpcUaServer: Shutdown message recieved\n");
      recordedState = 0;
      return Shutdown();
    case kQvServerMsgStop:
      SysLog("QvOpcUaServer: Stop message recieved\n");
      if (recordedState != 0) Shutdown();
      return Stop();
    case kQvServerMsgQuit:
      SysLog("QvOpcUaServer: Quit message recieved\n");
      g_bStop = 1;
      return 0;
    default: SysLog("QvOpcUaServer: Unknown server message receive\n"); return kE_FAIL;
  }
}

// Answers the command and records the state of a command that succeeded.
void Answer(IQvServerMessageQueue* queue, int32_t reply, int32_t recordedState) {
  queue->Reply(reply);
  if (reply < 0)
    SysLog("QvOpcUaServer: Failed to execute command\n");
  else
    g_serverState = recordedState;
}

bool PrefixIs(const char* argument, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  return std::strlen(argument) > n && strncasecmp(argument, prefix, n) == 0;
}

}  // namespace

void SetSystemLog(SystemLogFn log) { g_systemLog.store(log ? log : &DefaultSystemLog); }

int ParseCommandLine(int argc, char** argv, CommandLine& commandLine) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i] ? argv[i] : "";
    if (std::strcmp(argument, "-c") == 0 || std::strcmp(argument, "--console") == 0) {
      commandLine.console = true;
    } else if (PrefixIs(argument, "-umRuntime=")) {
      commandLine.runtimeQueueAddress = argument + std::strlen("-umRuntime=");
    } else if (PrefixIs(argument, "--LoopbackKpwNetId=")) {
      const char* text = argument + std::strlen("--LoopbackKpwNetId=");
      VrlNetId id{};
      if (VrlNetIdFromString(text, id)) {
        commandLine.loopbackOverride = true;
        commandLine.loopbackNetId = id;
      } else {
        SysLog("Invalid --LoopbackKpwNetId value: %s\n", text);
      }
    } else {
      SysLog("Unknown argument: %s\n", argument);
      return -1;
    }
  }
  return 0;
}

int Main(int argc, char** argv) {
  if (argc < 1) return 1;
  CommandLine commandLine;
  if (ParseCommandLine(argc, argv, commandLine) != 0) return -1;
  if (commandLine.loopbackOverride) SetLoopbackKpwNetIdOverride(commandLine.loopbackNetId);
  // A console run that could not start its server fails the program.
  if (commandLine.console) return RunConsole() == 0 ? 0 : 1;
  SysLog("QvOpcUaServer started %d %s\n", argc, argv[0]);
  int32_t result = commandLine.runtimeQueueAddress.empty()
                       ? StartMessageQueue(argv[0])
                       : StartMessageQueue(argv[0], commandLine.runtimeQueueAddress.c_str());
  SysLog("QvOpcUaServer exit\n");
  return result;
}

int32_t Init() { return 0; }

int32_t Start() {
  if (m_pServer) {
    // The service never starts twice; the running server is kept.
    Trace(kTraceError, "Start refused: the server is running already");
    return kE_FAIL;
  }
  CThreadPool::getInstance().Start(kThreadPoolSize);
  m_pServer = new CKyUaServer;
  m_pServer->AddRef();
  m_pKpwServer = new CKpwServerImp;
  m_pKpwServer->AddRef();
  m_pKpwServer->SetUaServer(m_pServer);
  int32_t r = m_pKpwServer->CreateKpwServer(kKpwServerPort);
  if (r != 0) {
    Trace(kTraceError, "CreateKpwServer failed with 0x%08x", static_cast<unsigned>(r));
    return kE_FAIL;
  }
  r = m_pServer->start();
  if (r != 0) {
    Trace(kTraceError, "Startup KyUaServer failed with 0x%08x", static_cast<unsigned>(r));
    return kE_FAIL;
  }
  return 0;
}

int32_t Shutdown() {
  if (m_pKpwServer) {
    m_pKpwServer->SetUaServer(nullptr);
    m_pKpwServer->ShutdownKpwServer();
    m_pKpwServer->Release();
    m_pKpwServer = nullptr;
  }
  if (m_pServer) {
    m_pServer->stop(3, UaLocalizedText("", "User shut down"), OS_USER_INFINITE);
    m_pServer->Release();
    m_pServer = nullptr;
  }
  CThreadPool::getInstance().Stop(-1);
  return 0;
}

int32_t Stop() {
  // The server's KPW port is the only object this command stops.
  if (m_pKpwServer) {
    m_pKpwServer->ShutdownKpwServer();
    m_pKpwServer->Release();
    m_pKpwServer = nullptr;
  }
  return 0;
}

int32_t RunConsole() {
  CThreadPool::getInstance().Start(kThreadPoolSize);
  auto* server = new CKyUaServer;
  server->AddRef();
  auto* port = new CKpwServerImp;
  port->AddRef();
  port->SetUaServer(server);
  int32_t r = port->CreateKpwServer(kKpwServerPort);
  if (r != 0) Trace(kTraceError, "CreateKpwServer failed with 0x%08x", static_cast<unsigned>(r));
  const int32_t started = server->startSync();
  if (started != 0) {
    Trace(kTraceError, "Startup KyUaServer failed with 0x%08x", static_cast<unsigned>(started));
    // Say why where it is known (a port taken by another program, say).
    const std::string why = ServerManager::lastEndpointError();
    std::fprintf(stderr, "QvOpcUaServer: the OPC UA server could not be started%s%s (0x%08x)\n",
                 why.empty() ? "" : ": ", why.c_str(), static_cast<unsigned>(started));
  } else {
    Trace(kTraceInfo, "Received quit signal. Shutting down server.");
  }
  port->SetUaServer(nullptr);
  port->ShutdownKpwServer();
  port->Release();
  server->stop(3, UaLocalizedText("", "User shut down"), OS_USER_INFINITE);
  server->Release();
  CThreadPool::getInstance().Stop(-1);
  return started;
}

int32_t StartMessageQueue(const char* programName) {
  SysLog("QvOpcUaServer: Install signal handler\n");
  for (const auto& [number, handler] : g_signals) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(number, &action, nullptr) != 0) SysLog("install signal handler for %d failed\n", number);
  }

  int32_t result = 0;
  IQvServerMessageQueue* queue = nullptr;
  SysLog("QvOpcUaServer: Create QvServerMsgQueue\n");
  if (CreateQvServerMsgQueue(&queue) < 0 || !queue) {
    SysLog("QvOpcUaServer: Failed to create message queue\n");
    result = -1;
  } else {
    SysLog("QvOpcUaServer: Init MsgQueue\n");
    if (queue->Init(programName) < 0) {
      SysLog("QvOpcUaServer: Failed to create message queue\n");
      result = -1;
    } else {
      int32_t recordedState = 0;
      while (!g_bStop) {
        int32_t command = 0;
        QvAtlCom::HRESULT hr = queue->Receive(&command);
        LogPendingSignal();
        if (hr < 0) break;
        if (g_bStop) {
          SysLog("QvOpcUaServer: end message loop\n");
          break;
        }
        int32_t reply = Execute(command, recordedState);
        Answer(queue, reply, recordedState);
        OsUserSleep(1);
      }
      SysLog("Exit\n");
    }
  }
  if (queue) queue->Release();
  return result;
}

int32_t StartMessageQueue(const char* programName, const char* address) {
  QvAtlCom::BSTR addressName = QvAtlCom::SysAllocString("Address");
  QvAtlCom::BSTR addressValue = QvAtlCom::SysAllocString(address);
  QvAtlCom::BSTR name = QvAtlCom::SysAllocString(programName);
  IQvServerMessageQueueFactory* factory = nullptr;
  IQvServerMessageQueue* queue = nullptr;
  QvAtlCom::HRESULT hr = CreateQvSystemObject(CLSID_QvServerMessageQueueFactory, IID_IQvServerMessageQueueFactory,
                                              reinterpret_cast<void**>(&factory));
  if (hr < 0 || !factory) {
    SysLog("Failed to create message queue factory hr=0x%x\n", static_cast<unsigned>(hr));
  } else if ((hr = factory->CreateQueue(1, &queue)) < 0 || !queue) {
    SysLog("Failed to create message queue hr=0x%x\n", static_cast<unsigned>(hr));
  } else if ((hr = queue->SetProperty(addressName, addressValue)) < 0) {
    SysLog("Failed to init queue address hr=0x%x\n", static_cast<unsigned>(hr));
  } else if ((hr = queue->Init(name)) < 0) {
    SysLog("Failed to init message queue hr=0x%x\n", static_cast<unsigned>(hr));
  } else {
    hr = 0;
    int32_t recordedState = 0;
    while (!g_bStop) {
      int32_t command = 0;
      if (queue->Receive(&command) < 0) break;
      if (g_bStop) {
        SysLog("QvOpcUaServer: end message loop\n");
        break;
      }
      int32_t reply = Execute(command, recordedState);
      Answer(queue, reply, recordedState);
    }
  }
  QvAtlCom::SysFreeString(addressName);
  QvAtlCom::SysFreeString(addressValue);
  QvAtlCom::SysFreeString(name);
  if (queue) queue->Release();
  if (factory) factory->Release();
  return hr < 0 ? hr : 0;
}

}  // namespace QvOpcUaServerEntry

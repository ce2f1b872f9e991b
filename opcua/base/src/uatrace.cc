#include "opcua/base/uatrace.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <unistd.h>

#include "opcua/base/uadatetime.h"

namespace {

const char* levelName(UaTrace::TraceLevel l) {
  switch (l) {
    case UaTrace::Errors: return "Error";
    case UaTrace::Warning: return "Warning";
    case UaTrace::Info: return "Info";
    case UaTrace::InterfaceCall: return "IfCall";
    case UaTrace::CtorDtor: return "CtorDtor";
    case UaTrace::ProgramFlow: return "Flow";
    case UaTrace::Data: return "Data";
    default: return "-";
  }
}

struct TraceState {
  std::mutex lock;
  UaTrace::TraceLevel level = UaTrace::NoTrace;
  std::string file;
  std::string application;
  FILE* out = nullptr;
  OpcUa_UInt32 maxEntries = 100000;
  OpcUa_UInt32 maxBackups = 5;
  OpcUa_UInt32 entries = 0;
  UaTraceHook* hook = nullptr;
  bool skipAfterHook = false;
  bool preFile = false;
  UaTrace::TraceLevel preFileLevel = UaTrace::NoTrace;
  OpcUa_UInt32 maxPreFile = 0;
  std::deque<std::string> preFileEntries;
  bool srvActive = false;
};

// Never destroyed: objects with static storage trace from their destructors,
// which may run after a static of this file would already be gone.
TraceState& state() {
  static TraceState& s = *new TraceState;
  return s;
}

void rotate(TraceState& s) {
  if (s.out) std::fclose(s.out);
  s.out = nullptr;
  if (s.maxBackups > 0) {
    for (OpcUa_UInt32 i = s.maxBackups; i > 1; --i)
      std::rename((s.file + "." + std::to_string(i - 1)).c_str(), (s.file + "." + std::to_string(i)).c_str());
    std::rename(s.file.c_str(), (s.file + ".1").c_str());
  } else {
    std::remove(s.file.c_str());
  }
  s.out = std::fopen(s.file.c_str(), "a");
  s.entries = 0;
}

void writeLine(TraceState& s, const std::string& line) {
  if (!s.out) return;
  if (s.maxEntries && s.entries >= s.maxEntries) rotate(s);
  if (!s.out) return;
  std::fputs(line.c_str(), s.out);
  std::fputc('\n', s.out);
  std::fflush(s.out);
  ++s.entries;
}

std::string formatLine(UaTrace::TraceLevel level, int module, const char* text) {
  return UaDateTime::now().toString().toStdString() + " " + std::to_string(gettid()) + " " + std::to_string(module) +
         " " + levelName(level) + " " + (text ? text : "");
}

void vtrace(UaTrace::TraceLevel level, const char* format, va_list args) {
  if (!state().srvActive) return;
  TraceState& s = state();
  UaTrace::TraceLevel limit;
  {
    std::lock_guard<std::mutex> g(s.lock);
    limit = s.out ? s.level : (s.preFile ? s.preFileLevel : s.level);
  }
  if (level > limit && !(s.hook && level <= s.level)) return;
  char buf[2048];
  std::vsnprintf(buf, sizeof(buf), format, args);
  UaTrace::trace(level, 1, buf);
}

}  // namespace

OpcUa_StatusCode UaTrace::initTrace(TraceLevel level, OpcUa_UInt32 maxEntries, OpcUa_UInt32 maxBackupFiles,
                                    const UaString& traceFile, const UaString& applicationName) {
  TraceState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.out) std::fclose(s.out);
  s.level = level;
  s.maxEntries = maxEntries;
  s.maxBackups = maxBackupFiles;
  s.file = traceFile.toStdString();
  s.application = applicationName.toStdString();
  s.entries = 0;
  s.out = s.file.empty() ? nullptr : std::fopen(s.file.c_str(), "a");
  if (!s.out) return OpcUa_BadInvalidArgument;
  writeLine(s, "** Trace of " + s.application + " started");
  for (const std::string& e : s.preFileEntries) writeLine(s, e);
  s.preFileEntries.clear();
  s.preFile = false;
  return OpcUa_Good;
}

void UaTrace::closeTrace() {
  TraceState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.out) std::fclose(s.out);
  s.out = nullptr;
}

UaTrace::TraceLevel UaTrace::getTraceLevel() {
  TraceState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.out && s.preFile && s.preFileLevel > s.level) return s.preFileLevel;
  return s.level;
}
void UaTrace::setTraceLevel(TraceLevel level) {
  std::lock_guard<std::mutex> g(state().lock);
  state().level = level;
}
UaString UaTrace::getTraceFile() {
  std::lock_guard<std::mutex> g(state().lock);
  return UaString(state().file);
}
void UaTrace::setTraceHook(UaTraceHook* hook) {
  std::lock_guard<std::mutex> g(state().lock);
  state().hook = hook;
}
void UaTrace::setSkipTraceAfterHook(bool skip) {
  std::lock_guard<std::mutex> g(state().lock);
  state().skipAfterHook = skip;
}
void UaTrace::setMaxPreFileTraceEntries(OpcUa_UInt32 maxEntries) {
  std::lock_guard<std::mutex> g(state().lock);
  state().maxPreFile = maxEntries;
}
void UaTrace::setPreFileTrace(bool enabled, TraceLevel level) {
  std::lock_guard<std::mutex> g(state().lock);
  state().preFile = enabled;
  state().preFileLevel = level;
  if (!enabled) state().preFileEntries.clear();
}

void UaTrace::trace(TraceLevel level, int module, const char* text) {
  TraceState& s = state();
  UaTraceHook* hook;
  bool toFile;
  {
    std::lock_guard<std::mutex> g(s.lock);
    hook = (level <= s.level || (!s.out && s.preFile && level <= s.preFileLevel)) ? s.hook : nullptr;
    toFile = !(hook && s.skipAfterHook);
  }
  // The hook runs without the trace lock: it may call into other code that traces.
  if (hook) hook->traceOutput(level, text ? text : "", module);
  if (!toFile) return;
  std::lock_guard<std::mutex> g(s.lock);
  std::string line = formatLine(level, module, text);
  if (s.out) {
    if (level <= s.level) writeLine(s, line);
  } else if (s.preFile && level <= s.preFileLevel && s.maxPreFile > 0) {
    s.preFileEntries.push_back(line);
    while (s.preFileEntries.size() > s.maxPreFile) s.preFileEntries.pop_front();
  }
}

void SrvT::setTraceActive(bool active) { state().srvActive = active; }
bool SrvT::isTraceActive() { return state().srvActive; }

#define QV_SRVT(Name, Level)                 \
  void SrvT::Name(const char* format, ...) { \
    va_list args;                            \
    va_start(args, format);                  \
    vtrace(Level, format, args);             \
    va_end(args);                            \
  }
QV_SRVT(sError, UaTrace::Errors)
QV_SRVT(sWarning, UaTrace::Warning)
QV_SRVT(sInfo, UaTrace::Info)
QV_SRVT(sIfCall, UaTrace::InterfaceCall)
QV_SRVT(sCtor, UaTrace::CtorDtor)
QV_SRVT(sInOut, UaTrace::ProgramFlow)
QV_SRVT(sData, UaTrace::Data)
#undef QV_SRVT

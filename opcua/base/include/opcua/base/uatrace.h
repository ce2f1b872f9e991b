// The platform's trace: levelled entries to a rotating trace file, an optional
// hook that sees every entry, and a buffer for entries written before the
// trace file is opened.
#pragma once

#include "opcua/base/uastring.h"

class UaTraceHook;

class UaTrace {
 public:
  enum TraceLevel {
    NoTrace = 0,
    Errors = 1,
    Warning = 2,
    Info = 3,
    InterfaceCall = 4,
    CtorDtor = 5,
    ProgramFlow = 6,
    Data = 7
  };

  // Opens (appends to) the trace file; entries above level are dropped. Each
  // file takes maxEntries entries, then it is renamed to <file>.1 (older
  // files shift up to maxBackupFiles) and a new one is started. Entries kept
  // before the file existed are written first.
  static OpcUa_StatusCode initTrace(TraceLevel level, OpcUa_UInt32 maxEntries, OpcUa_UInt32 maxBackupFiles,
                                    const UaString& traceFile, const UaString& applicationName);
  static void closeTrace();
  static TraceLevel getTraceLevel();
  static void setTraceLevel(TraceLevel level);
  static UaString getTraceFile();
  // The hook sees every entry at or below the level; with skip set, entries
  // the hook saw are not written to the file.
  static void setTraceHook(UaTraceHook* hook);
  static void setSkipTraceAfterHook(bool skip);
  // Entries kept in memory before initTrace, up to maxEntries (oldest dropped).
  static void setMaxPreFileTraceEntries(OpcUa_UInt32 maxEntries);
  static void setPreFileTrace(bool enabled, TraceLevel level);

  // One entry of a module (1 = server).
  static void trace(TraceLevel level, int module, const char* text);
};

class UaTraceHook {
 public:
  virtual ~UaTraceHook() = default;
  virtual void traceOutput(UaTrace::TraceLevel level, const char* text, int module) = 0;
};

// The server module's trace, printf-style.
class SrvT {
 public:
  static void setTraceActive(bool active);
  static bool isTraceActive();
  static void sError(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void sWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void sInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void sIfCall(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void sCtor(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void sInOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void sData(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

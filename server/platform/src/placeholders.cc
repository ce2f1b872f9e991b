#include "server/platform/placeholders.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "process_path_internal.h"
#include "server/platform/file_util.h"
#include "server/platform/platform_settings.h"

namespace {

constexpr const char kNodeName[] = "[NodeName]";
constexpr const char kProgramData[] = "[ProgramData]";
constexpr const char kApplicationPath[] = "[ApplicationPath]";
constexpr const char kConfigRoot[] = "[ConfigRoot]";
constexpr const char kBootDir[] = "[BootDir]";
constexpr const char kTracePath[] = "[KyTracePath]";

constexpr const char kProgramDataDir[] = "/usr/local/etc/Quivane/3.1/Functions/KX3827-OPC-UA/FreeBSD/Server";
constexpr const char kBootDirPath[] = "/usr/local/etc/Quivane/3.1/Boot";
constexpr const char kConfigDirPath[] = "/usr/local/etc/Quivane/3.1/Config";
constexpr const char kTraceDirPath[] = "/var/log/KX3827-OPC-UA/";
constexpr const char kDefaultTraceFile[] = "srvTrace.log";

volatile sig_atomic_t g_ShutDown = 0;

bool ReplaceFirst(std::string& text, const char* placeholder, const std::string& value) {
  size_t pos = text.find(placeholder);
  if (pos == std::string::npos) return false;
  text.replace(pos, std::strlen(placeholder), value);
  return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Puts the unprocessed file back from its backup. The backup goes only once
// the file is restored, so a failed restore leaves it for the next run.
bool RestoreFromBackup(const std::string& file, const std::string& backup) {
  if (!KyUaCopyFile(backup.c_str(), file.c_str(), 0)) return false;
  KyUaRemoveFile(backup);
  return true;
}

void signal_handler(int signalNumber) {
  // Async-signal-safe: the number is formatted by hand and written with write().
  char line[32] = "Received signal ";
  size_t len = std::strlen(line);
  char digits[12];
  int n = 0;
  unsigned value = signalNumber < 0 ? 0u - static_cast<unsigned>(signalNumber) : static_cast<unsigned>(signalNumber);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && n < 11);
  if (signalNumber < 0) line[len++] = '-';
  while (n > 0) line[len++] = digits[--n];
  line[len++] = '\n';
  ssize_t ignored = write(STDOUT_FILENO, line, len);
  (void)ignored;
  g_ShutDown = 1;
}

}  // namespace

tempFileRestoreGuard::~tempFileRestoreGuard() {
  if (filePath.empty()) return;
  RestoreFromBackup(filePath, backupPath);
  filePath.clear();
  backupPath.clear();
}

bool ReplaceNodeName(std::string& text) {
  if (text.find(kNodeName) == std::string::npos) return false;
  char host[256] = {};
  int rc = gethostname(host, sizeof host - 1);
  if (rc != 0) {
    QvPlatform::Trace(QvPlatform::kTraceError, "ReplaceNodeName: UA_GetHostname failed (%d)", rc);
    return false;
  }
  return ReplaceFirst(text, kNodeName, host);
}

std::string WithNodeNamePlaceholder(const std::string& uri) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return uri;
  const std::string prefix = std::string("urn:") + host + ":";
  if (uri.compare(0, prefix.size(), prefix) != 0) return uri;
  return "urn:" + std::string(kNodeName) + ":" + uri.substr(prefix.size());
}

bool ReplaceProgramData(std::string& text) { return ReplaceFirst(text, kProgramData, GetProgramDataDir()); }

bool ReplaceApplicationPath(std::string& text) {
  if (text.find(kApplicationPath) == std::string::npos) return false;
  char* dir = getAppPath();
  if (!dir) return false;
  std::string value = dir;
  std::free(dir);
  return ReplaceFirst(text, kApplicationPath, value);
}

bool ReplaceConfigRoot(std::string& text) {
  return ReplaceFirst(text, kConfigRoot, QvPlatform::GetServerConfigBaseDir());
}

bool ReplaceBootDir(std::string& text) {
  if (text.find(kBootDir) == std::string::npos) return false;
  std::string dir;
  if (QvReg_GetBootDir(dir) != 0) {
    QvPlatform::Trace(QvPlatform::kTraceError,
                      "ReplaceBootDir: QvReg_GetBootDir failed - [BootDir] placeholder left unresolved");
    return false;
  }
  if (!dir.empty() && IsSeparator(dir.back())) dir.pop_back();
  return ReplaceFirst(text, kBootDir, dir);
}

bool ReplaceTracePath(std::string& text) {
  size_t pos = text.find(kTracePath);
  if (pos == std::string::npos) return false;
  const size_t restStart = pos + std::strlen(kTracePath);
  size_t restEnd = text.find_first_of("<\n\r", restStart);
  if (restEnd == std::string::npos) restEnd = text.size();
  const std::string rest = text.substr(restStart, restEnd - restStart);

  const size_t lastSep = rest.find_last_of("/\\");
  const std::string fileName = lastSep == std::string::npos ? rest : rest.substr(lastSep + 1);
  std::string dirPart = lastSep == std::string::npos ? std::string() : rest.substr(0, lastSep + 1);
  if (!dirPart.empty() && IsSeparator(dirPart.back())) dirPart.pop_back();

  const std::string traceDir = GetTraceDir();
  std::string result;
  if (dirPart.empty() || (dirPart.size() == 1 && IsSeparator(dirPart[0]))) {
    if (fileName.empty()) {
      result = traceDir + kDefaultTraceFile;
      QvPlatform::Trace(QvPlatform::kTraceError, "ReplaceTracePath: Missing filename component. Logging to %s",
                        result.c_str());
    } else {
      result = traceDir + fileName;
    }
  } else {
    result = traceDir + kDefaultTraceFile;
    QvPlatform::Trace(QvPlatform::kTraceError, "ReplaceTracePath: Additional paths not allowed. Logging to %s",
                      result.c_str());
  }
  text.replace(pos, restEnd - pos, result);
  return true;
}

void replacePlaceholders(std::string& text) {
  for (;;) {
    if (ReplaceNodeName(text) || ReplaceProgramData(text) || ReplaceApplicationPath(text) || ReplaceConfigRoot(text) ||
        ReplaceBootDir(text) || ReplaceTracePath(text))
      continue;
    break;
  }
}

UaStatus preprocessPlaceholdersInFile(const std::string& file, const std::string& backup, tempFileRestoreGuard& guard) {
  if (fileExists(backup)) {
    QvPlatform::Trace(QvPlatform::kTraceInfo,
                      "preprocessPlaceholdersInFile: leftover backup found, recovering from '%s'.", backup.c_str());
    if (fileExists(file)) KyUaRemoveFile(file);
    // Without a restored file the backup is the only good copy: keep it.
    if (!RestoreFromBackup(file, backup)) return OpcUa_Bad;
  }
  if (!KyUaCopyFile(file.c_str(), backup.c_str(), 0)) {
    QvPlatform::Trace(QvPlatform::kTraceError, "preprocessPlaceholdersInFile: failed to create backup of '%s'.",
                      file.c_str());
    return OpcUa_Bad;
  }
  guard.filePath = file;
  guard.backupPath = backup;

  auto restoreNow = [&] {
    if (RestoreFromBackup(file, backup)) {
      guard.filePath.clear();
      guard.backupPath.clear();
    }
  };
  std::string text;
  if (KyUaReadTextFile(file, text) != 0) {
    QvPlatform::Trace(QvPlatform::kTraceError, "preprocessPlaceholdersInFile: failed to read '%s'.", file.c_str());
    restoreNow();
    return OpcUa_Bad;
  }
  replacePlaceholders(text);
  if (KyUaWriteTextFile(file, text) != 0) {
    QvPlatform::Trace(QvPlatform::kTraceError, "preprocessPlaceholdersInFile: failed to write processed file to '%s'.",
                      file.c_str());
    restoreNow();
    return OpcUa_Bad;
  }
  return OpcUa_Good;
}

std::string GetProgramDataDir() { return QvPlatform::InstalledPath(kProgramDataDir); }

int QvReg_GetBootDir(std::string& dir) {
  dir = QvPlatform::InstalledPath(kBootDirPath);
  return 0;
}

int QvReg_GetConfigDir(std::string& dir) {
  dir = QvPlatform::InstalledPath(kConfigDirPath);
  return 0;
}

std::string GetTraceDir() { return QvPlatform::InstalledPath(kTraceDirPath); }

char* getAppPath() {
  std::string path = platform_internal::ExecutablePath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return nullptr;
  return strdup(path.substr(0, slash).c_str());
}

void RegisterSignalHandler() {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
  }
  struct sigaction pipe {};
  if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler != SIG_IGN) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
}

int ShutDownFlag() { return g_ShutDown; }

// Placeholders in configured paths and configuration files, the fixed
// installation directories of the server and the runtime, the directory of the
// running program and the console-mode termination signals.
//
// Placeholders (case-sensitive): "[NodeName]" host name; "[ProgramData]" the
// server's program-data directory; "[ApplicationPath]" the program's directory;
// "[ConfigRoot]" the configuration base directory; "[BootDir]" the runtime's
// boot directory; "[KyTracePath]" plus an optional file name: a file in the
// trace directory. The fixed directories lie below the installation root
// (QvPlatform::SetInstallRoot; empty by default).
#pragma once

#include <string>

#include "opcua/base/uastatus.h"

// Owes a restore of a preprocessed file from its backup while armed (file path
// not empty). Its destructor copies the backup over the file, deletes the
// backup and disarms.
struct tempFileRestoreGuard {
  std::string filePath;
  std::string backupPath;
  tempFileRestoreGuard() = default;
  tempFileRestoreGuard(const tempFileRestoreGuard&) = delete;
  tempFileRestoreGuard& operator=(const tempFileRestoreGuard&) = delete;
  ~tempFileRestoreGuard();
};

// Replaces every placeholder occurrence, pass after pass; placeholders that
// cannot be resolved stay.
void replacePlaceholders(std::string& text);
// Each replaces the first occurrence of its placeholder; false when it does not
// occur or cannot be resolved.
bool ReplaceNodeName(std::string& text);
// The other way, for writing configuration files back: a namespace URI
// "urn:<this host>:..." becomes "urn:[NodeName]:..." (anything else stays).
std::string WithNodeNamePlaceholder(const std::string& uri);
bool ReplaceProgramData(std::string& text);
bool ReplaceApplicationPath(std::string& text);
bool ReplaceConfigRoot(std::string& text);
bool ReplaceBootDir(std::string& text);
bool ReplaceTracePath(std::string& text);

// Rewrites the file with all placeholders replaced, keeping the unprocessed
// text in the backup and arming the guard to restore it. Good, or Bad
// (0x80000000) with the unprocessed file in place and no backup left.
UaStatus preprocessPlaceholdersInFile(const std::string& file, const std::string& backup, tempFileRestoreGuard& guard);

std::string GetProgramDataDir();
int QvReg_GetBootDir(std::string& dir);
int QvReg_GetConfigDir(std::string& dir);
// The trace directory, with a trailing "/".
std::string GetTraceDir();
// The running program's directory, newly allocated with malloc (the caller
// frees it with free), or null when it cannot be determined.
char* getAppPath();

// Console mode: SIGINT and SIGTERM set the shutdown flag (unless ignored),
// SIGPIPE is ignored.
void RegisterSignalHandler();
int ShutDownFlag();

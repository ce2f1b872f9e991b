// Where the library finds the runtime: the fixed directories of the
// measurement core, the process-wide base directory, the search for runtime
// files, the container test, the running program's path and dump files, and
// editing of list-valued environment variables.
#pragma once

#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

// Prefix put in front of every fixed runtime path below (and of the container
// marker "/.dockerenv"); empty (the default) means the real root. Lets tests
// and relocated installations use a directory tree of their own.
void SetInstallRoot(const std::string& root);
std::string GetInstallRoot();

// Fixed directories, ending in '/'.
std::string CoreConfigDir();  // "/usr/local/etc/Quivane/Functions/QuivaneMeasurement/Core/"
std::string CoreDataDir();    // "/var/kyr/QuivaneMeasurement/Core/"
// CoreConfigDir() + "Bin/QvMeasurementCore".
std::string CoreExecutablePath();

// "/usr/local/bin", "/usr/local/lib"; the system directory is empty here.
// Never an error.
ResultOr<std::string> BinDirectory();
ResultOr<std::string> LibDirectory();
ResultOr<std::string> SystemDirectory();

// The current working directory; empty when it cannot be read.
std::string CurrentDirectoryText();

// The process-wide base directory: the working directory at library load
// unless set since.
std::string GetBaseDirectory();
// Reads the current working directory first and returns its error (the base
// directory stays). An empty path sets the current working directory, any
// other text is taken unchanged.
Result SetBaseDirectory(const std::string& path);

// True when the container marker "/.dockerenv" can be opened for reading.
bool IsRunningInContainer();

// Absolute path of the running program as the kernel reports it; empty on
// failure.
std::string ExecutablePath();

// directory + (separator) + "Dumps/"; an empty directory becomes "/Dumps/".
void DumpDirectory(std::string& directory);
// directory + (separator) + stem of the running program + ".dmp".
void DumpFilePath(std::string& directory);

// First match of a runtime file: a directory entry whose path equals the
// file name or whose last component does. Searched in this order, directories
// that are empty or do not exist skipped: CoreDataDir (its entries only),
// CoreConfigDir and the extra directory (everything below them), then the
// base directory and the current working directory (their entries only).
// Empty when nothing matches or a directory that exists cannot be listed.
std::string FindRuntimeFile(const std::string& fileName, const std::string& extraDirectory);
std::string FindCoreRuntimeExecutable(const std::string& extraDirectory);  // "QvMeasurementCoreRuntime"
std::string FindOsSysLibrary(const std::string& extraDirectory);           // "QvOsSys.dll"
std::string FindPalDriverLibrary(const std::string& extraDirectory);       // "libQvPalDrvUm.so"

// Appends ":" + entry to a set variable. False when the variable is unset
// (it stays unset); true without change for an empty entry or one already
// contained anywhere in the value; otherwise whether setting succeeded.
bool AppendToEnvironmentList(const std::string& entry, const std::string& variable);
// Removes the first occurrence of the entry and the one character after it.
// False when the variable is unset, the entry is empty or not contained;
// otherwise whether setting succeeded.
bool RemoveFromEnvironmentList(const std::string& entry, const std::string& variable);

// A process-wide flag; set and clear return the previous value.
bool GlobalFlagIsSet();
bool GlobalFlagSet();
bool GlobalFlagClear();

// Environment and start-up setters are meant for start-up, before other
// threads read the environment.

}  // namespace QvMeasSrv

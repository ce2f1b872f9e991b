#include "measlib/foundation/environment.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "measlib/foundation/strings.h"

namespace QvMeasSrv {

namespace fs = std::filesystem;

namespace {

constexpr const char kCoreConfigDir[] = "/usr/local/etc/Quivane/Functions/QuivaneMeasurement/Core/";
constexpr const char kCoreDataDir[] = "/var/kyr/QuivaneMeasurement/Core/";
constexpr const char kContainerMarker[] = "/.dockerenv";

struct Settings {
    std::mutex mutex;
    std::string installRoot;
    std::string baseDirectory;
};

Settings& GetSettings() {
    static Settings settings;
    return settings;
}

// The base directory is recorded when the library is loaded.
[[maybe_unused]] const bool g_baseRecorded = [] {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.baseDirectory = CurrentDirectoryText();
    return true;
}();

std::atomic<bool> g_globalFlag{false};

std::string Rooted(const char* path) {
    std::string root = GetInstallRoot();
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root + path;
}

bool DirectoryExists(const std::string& directory) {
    std::error_code ec;
    return !directory.empty() && fs::exists(directory, ec) && !ec;
}

bool EntryMatches(const fs::path& entry, const std::string& fileName) {
    return entry.native() == fileName || entry.filename().native() == fileName;
}

enum class Walk { kFound, kNotFound, kFailed };

// Lists one directory (its entries only, or everything below it).
Walk SearchDirectory(const std::string& directory, const std::string& fileName, bool recursive, std::string& found) {
    if (!DirectoryExists(directory))
        return Walk::kNotFound;
    std::error_code ec;
    if (recursive) {
        fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (EntryMatches(it->path(), fileName)) {
                found = it->path().native();
                return Walk::kFound;
            }
        }
    } else {
        fs::directory_iterator it(directory, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (EntryMatches(it->path(), fileName)) {
                found = it->path().native();
                return Walk::kFound;
            }
        }
    }
    return ec ? Walk::kFailed : Walk::kNotFound;
}

}  // namespace

void SetInstallRoot(const std::string& root) {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.installRoot = root;
}

std::string GetInstallRoot() {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.installRoot;
}

std::string CoreConfigDir() { return Rooted(kCoreConfigDir); }

std::string CoreDataDir() { return Rooted(kCoreDataDir); }

std::string CoreExecutablePath() { return CoreConfigDir() + "Bin/QvMeasurementCore"; }

ResultOr<std::string> BinDirectory() { return Rooted("/usr/local/bin"); }

ResultOr<std::string> LibDirectory() { return Rooted("/usr/local/lib"); }

ResultOr<std::string> SystemDirectory() { return std::string(); }

std::string CurrentDirectoryText() {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    return ec ? std::string() : current.native();
}

std::string GetBaseDirectory() {
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.baseDirectory;
}

Result SetBaseDirectory(const std::string& path) {
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    if (ec)
        return Result::AddContext(Result::FromErrorCode(ec), "Failed to get current working directory.", QV_HERE);
    Settings& s = GetSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.baseDirectory = path.empty() ? current.native() : path;
    return Result();
}

bool IsRunningInContainer() {
    std::FILE* marker = std::fopen(Rooted(kContainerMarker).c_str(), "r");
    if (marker == nullptr)
        return false;
    std::fclose(marker);
    return true;
}

std::string ExecutablePath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.native();
}

void DumpDirectory(std::string& directory) {
    EnsureTrailingSlash(directory);
    directory += "Dumps/";
}

void DumpFilePath(std::string& directory) {
    EnsureTrailingSlash(directory);
    directory += fs::path(ExecutablePath()).stem().native();
    directory += ".dmp";
}

std::string FindRuntimeFile(const std::string& fileName, const std::string& extraDirectory) {
    if (fileName.empty())
        return std::string();
    // The fixed directories and the caller's come before the base and the
    // current working directory, so a file planted in the working directory
    // cannot stand in for an installed one.
    const struct {
        std::string directory;
        bool recursive;
    } order[] = {
        {CoreDataDir(), false},      {CoreConfigDir(), true},         {extraDirectory, true},
        {GetBaseDirectory(), false}, {CurrentDirectoryText(), false},
    };
    for (const auto& step : order) {
        std::string found;
        switch (SearchDirectory(step.directory, fileName, step.recursive, found)) {
            case Walk::kFound: return found;
            case Walk::kFailed: return std::string();
            case Walk::kNotFound: break;
        }
    }
    return std::string();
}

std::string FindCoreRuntimeExecutable(const std::string& extraDirectory) {
    return FindRuntimeFile("QvMeasurementCoreRuntime", extraDirectory);
}

std::string FindOsSysLibrary(const std::string& extraDirectory) {
    return FindRuntimeFile("QvOsSys.dll", extraDirectory);
}

std::string FindPalDriverLibrary(const std::string& extraDirectory) {
    return FindRuntimeFile("libQvPalDrvUm.so", extraDirectory);
}

bool AppendToEnvironmentList(const std::string& entry, const std::string& variable) {
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr)
        return false;
    const std::string current(value);
    if (entry.empty() || current.find(entry) != std::string::npos)
        return true;
    const std::string updated = current + ":" + entry;
    return setenv(variable.c_str(), updated.c_str(), 1) == 0;
}

bool RemoveFromEnvironmentList(const std::string& entry, const std::string& variable) {
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || entry.empty())
        return false;
    std::string current(value);
    const std::size_t at = current.find(entry);
    if (at == std::string::npos)
        return false;
    current.erase(at, entry.size() + 1);  // the entry and its separator, when there is one
    return setenv(variable.c_str(), current.c_str(), 1) == 0;
}

bool GlobalFlagIsSet() { return g_globalFlag.load(); }

bool GlobalFlagSet() { return g_globalFlag.exchange(true); }

bool GlobalFlagClear() { return g_globalFlag.exchange(false); }

}  // namespace QvMeasSrv

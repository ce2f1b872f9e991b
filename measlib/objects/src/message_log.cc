#include "measlib/objects/message_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "measlib/foundation/debug_log.h"
#include "measlib/foundation/environment.h"
#include "measlib/foundation/file_path.h"
#include "measlib/foundation/file_system.h"
#include "measlib/foundation/processes.h"
#include "measlib/kpw/texts.h"
#include "measlib/objects/format.h"

namespace QvMeasSrv {

namespace {

constexpr uint32_t kProcessLogSize = 5120256;  // 20000 slots
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
constexpr uint32_t kMaxLineText = 248;

struct LevelInfo {
    const char* label;
    int priority;
    int color;
};

LevelInfo InfoOf(uint32_t level) {
    switch (level) {
        case 0: return {" ERROR ", LOG_ERR, 1};
        case 1: return {"WARNING", LOG_WARNING, 3};
        case 2: return {" INFO  ", LOG_INFO, 7};
        case 3: return {" DEBUG ", LOG_NOTICE, 6};
        default: return {"       ", LOG_NOTICE, 0};
    }
}

int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result OsError(int error, const std::string& message) {
    Result r = Result::FromErrno(error != 0 ? error : EIO);
    return Result::AddContext(r, message, QV_HERE);
}

Result StreamError() { return Result::FromCodeText(0x712, "Log file stream is in error state.", QV_HERE); }

Result NotOpen() { return Result::FromCodeText(0x712, "Log file is not open.", QV_HERE); }

Result ReadFailure(std::FILE* f, const char* message) {
    return Result::FromCodeText(std::feof(f) ? 0x8004 : 0x8000, message, QV_HERE);
}

void PutLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLe(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Process-wide state: the logger and the message log, each copied under its
// own lock so that a caller never uses an object that is being replaced.
struct Globals {
    std::mutex loggerLock;
    std::shared_ptr<const Logger> logger;
    std::mutex logLock;
    std::shared_ptr<MessageLog> log;
};

Globals& G() {
    static Globals* globals = new Globals();  // lives to the very end of the process
    return *globals;
}

std::shared_ptr<const Logger> CurrentLogger() {
    std::lock_guard lk(G().loggerLock);
    return G().logger;
}

std::shared_ptr<MessageLog> CurrentLog() {
    std::lock_guard lk(G().logLock);
    return G().log;
}

// At process exit the remaining message log is closed with a final header.
struct ExitCloser {
    ~ExitCloser() {
        std::shared_ptr<MessageLog> log;
        {
            std::lock_guard lk(G().logLock);
            log.swap(G().log);
        }
    }
} gExitCloser;

std::once_flag gSyslogOnce;

// A directory below base that only this user may enter: created with mode
// 0700, or, when it exists, accepted only as a real directory of this user
// without group or other bits.
ResultOr<std::string> PrivateDirectory(const std::string& base) {
    std::string dir = base;
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    dir += "QvMeasurementCore-" + std::to_string(::geteuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return OsError(errno, "Failed to create directories '" + dir + "'.");
    }
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0)
        return OsError(errno, "Failed to read status for '" + dir + "'.");
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return Result::FromCodeString(0x723, "Log directory '" + dir + "' is not private.", QV_HERE);
    }
    return dir;
}

}  // namespace

const char* LevelLabel(uint32_t level) { return InfoOf(level).label; }

// ---------------------------------------------------------------------------
// Process-wide log calls.

void WriteSyslog(uint32_t level, const char* text) noexcept {
    if (text == nullptr || *text == '\0')
        return;
    std::call_once(gSyslogOnce, [] {
        ::setlogmask(LOG_UPTO(LOG_INFO));
        ::openlog("QvMeasurementCore", LOG_PID | LOG_NDELAY, LOG_USER);
        std::atexit(&::closelog);
    });
    const LevelInfo info = InfoOf(level);
    if (IsDebugLogEnabled()) {
        DebugLogColor(info.color);
        DebugLogPrint("[%s] %s\n", info.label, text);
        DebugLogColor(0);
    }
    ::syslog(info.priority, "[%s] %s", info.label, text);
}

void WriteSyslog(uint32_t level, const std::string& text) noexcept { WriteSyslog(level, text.c_str()); }

void LogMessage(uint32_t level, const char* text) noexcept {
    if (text == nullptr || *text == '\0')
        return;
    bool hadLogger = false;
    try {
        std::shared_ptr<const Logger> logger = CurrentLogger();
        if (logger && *logger) {
            hadLogger = true;
            std::string copy(text);
            (*logger)(level, copy);
        }
    } catch (...) {
        WriteSyslog(level, text);
        return;
    }
    std::shared_ptr<MessageLog> log;
    try {
        log = CurrentLog();
    } catch (...) {
    }
    if (log) {
        Result r = log->Write(level, text);
        if (r.IsOk() || hadLogger)
            return;
    } else if (hadLogger) {
        return;
    }
    WriteSyslog(level, text);
}

void LogText(uint32_t level, const std::string& text) noexcept { LogMessage(level, text.c_str()); }

void LogResult(const Result& result) noexcept {
    try {
        LogMessage(0, result.ToString().c_str());
    } catch (...) {
        LogMessage(0, result.Message().c_str());
    }
}

void LogResultAt(uint32_t level, Result& result, const std::string& context) noexcept {
    try {
        result.AddMessage(context, true);
        LogMessage(level, result.ToString().c_str());
    } catch (...) {
        LogMessage(level, result.Message().c_str());
    }
}

void LogResultAt(uint32_t level, Result&& result, const std::string& context) noexcept {
    Result r = std::move(result);
    LogResultAt(level, r, context);
}

void LogResultWithContext(Result& result, const std::string& context) noexcept { LogResultAt(0, result, context); }

void LogResultWithContext(Result&& result, const std::string& context) noexcept {
    Result r = std::move(result);
    LogResultAt(0, r, context);
}

Result LogResultAndReturn(const Result& result) noexcept {
    LogResult(result);
    return result;
}

Result LogResultWithContextAndReturn(Result& result, const std::string& context) noexcept {
    try {
        result.AddMessage(context, true);
    } catch (...) {
        LogMessage(0, result.Message().c_str());
        return result;
    }
    return LogResultAndReturn(result);
}

Result LogResultWithContextAndReturn(Result&& result, const std::string& context) noexcept {
    Result r = std::move(result);
    return LogResultWithContextAndReturn(r, context);
}

void WriteSyslogResult(uint32_t level, Result& result, const std::string& context) noexcept {
    try {
        result.AddMessage(context, true);
        WriteSyslog(level, result.ToString());
    } catch (...) {
        WriteSyslog(level, result.Message().c_str());
    }
}

void SetLogger(Logger&& logger) {
    auto holder = std::make_shared<const Logger>(std::move(logger));
    std::lock_guard lk(G().loggerLock);
    G().logger = std::move(holder);
}

void ClearLogger() {
    std::lock_guard lk(G().loggerLock);
    G().logger.reset();
}

Result OpenMessageLog(const std::string& path, const std::string& fileName) {
    std::shared_ptr<MessageLog> log = CurrentLog();
    if (!log) {
        auto* created = new (std::nothrow) MessageLog();
        if (created == nullptr)
            return Result::FromCodeText(0x70A, "Failed to allocate message log object.", QV_HERE);
        log.reset(created);
        std::lock_guard lk(G().logLock);
        G().log = log;
    }
    Result r;
    if (!path.empty()) {
        r = log->Open(path, kProcessLogSize);
    } else {
        std::string directory;
        const std::string dataDir = CoreDataDir();
        ResultOr<bool> exists = PathExists(FilePath(dataDir));
        if (exists.IsOk() && *exists && CreateDirectories(FilePath(dataDir)).IsOk()) {
            directory = dataDir;
        } else {
            ResultOr<FilePath> current = CurrentPath();
            if (current.IsOk() && !current->IsEmpty()) {
                ResultOr<std::string> privateDir = PrivateDirectory(current->Text());
                if (privateDir.IsOk())
                    directory = *privateDir;
            }
            if (directory.empty()) {
                ResultOr<FilePath> temp = TempDirectoryPath();
                if (!temp.IsOk()) {
                    r = std::move(temp).TakeResult();
                } else {
                    ResultOr<std::string> privateDir = PrivateDirectory(temp->Text());
                    if (privateDir.IsOk()) {
                        directory = *privateDir;
                    } else {
                        r = std::move(privateDir).TakeResult();
                    }
                }
            }
        }
        if (r.IsOk()) {
            std::string name = fileName.empty() ? std::to_string(GetProcessId()) + ".syslog" : fileName;
            FilePath file(directory);
            file /= name;
            r = log->Open(file.Text(), kProcessLogSize);
        }
    }
    if (!r.IsOk()) {
        std::lock_guard lk(G().logLock);
        if (G().log == log)
            G().log.reset();
    }
    return r;
}

Result CloseMessageLog() {
    std::shared_ptr<MessageLog> log = CurrentLog();
    if (!log)
        return Result();
    Result r = log->Close();
    if (!r.IsOk())
        return r;
    std::lock_guard lk(G().logLock);
    if (G().log == log)
        G().log.reset();
    return r;
}

// ---------------------------------------------------------------------------
// MessageLog

MessageLog::MessageLog() = default;

MessageLog::MessageLog(const char* path, uint32_t maximumFileSize) {
    if (maximumFileSize >= kSlotSize)
        slotCount_ = (maximumFileSize - kSlotSize) / kSlotSize;
    Result r = Open(path, maximumFileSize);
    if (!r.IsOk()) {
        LogResultAt(0, r, std::string("Failed to open message log '") + (path != nullptr ? path : "") + "'.");
    }
}

MessageLog::MessageLog(const std::string& path, uint32_t maximumFileSize) : MessageLog(path.c_str(), maximumFileSize) {}

MessageLog::~MessageLog() {
    if (file_ != nullptr)
        (void)Close();
}

Result MessageLog::Open(const std::string& path, uint32_t maximumFileSize) {
    return Open(path.c_str(), maximumFileSize);
}

Result MessageLog::Open(const char* path, uint32_t maximumFileSize) {
    if (path == nullptr || *path == '\0')
        return Result::FromCodeText(0x70B, "Log file path is empty.", QV_HERE);
    if (maximumFileSize < 2 * kSlotSize) {
        return Result::FromCodeText(0x70B, "Max log file size is too small.", QV_HERE);
    }
    try {
        UniqueLock lk(lock_);
        return OpenLocked(path, maximumFileSize);
    } catch (const std::exception& e) {
        return Result::FromCodeText(0x72C, e.what(), QV_HERE);
    } catch (...) {
        return Result::FromCodeString(0x72C, "Failed to open " + path_ + " (reason: unknown).", QV_HERE);
    }
}

Result MessageLog::OpenLocked(const char* path, uint32_t maximumFileSize) {
    slotCount_ = (maximumFileSize - kSlotSize) / kSlotSize;
    if (file_ != nullptr && path_ == path)
        return Result();
    if (file_ != nullptr) {
        Result closed = CloseLocked();
        if (!closed.IsOk()) {
            return Result::AddContext(closed, "Failed to close opened log file, before re-opening.", QV_HERE);
        }
    }
    const std::string p = path;
    // The log never follows a link and keeps no group or other permissions.
    int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return OsError(errno, "Failed to create log file '" + p + "'.");
    } else if (fd < 0) {
        return OsError(errno, "Failed to open log file '" + p + "'.");
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return OsError(err, "Unable to read file status for " + p + ".");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Result::FromCodeString(0x70E, "Failed to open log file '" + p + "'.", QV_HERE);
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
        int err = errno;
        ::close(fd);
        return OsError(err, "Unable to set read permissions for " + p + ".");
    }
    std::FILE* f = ::fdopen(fd, "r+b");
    if (f == nullptr) {
        int err = errno;
        ::close(fd);
        return OsError(err, "Failed to open log file '" + p + "'.");
    }
    auto fail = [f](Result r) {
        std::fclose(f);
        return r;
    };
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size != 0) {
        if (size < kHeaderSize) {
            return fail(Result::FromCodeString(
                0x712, "Log file size " + std::to_string(size) + " is less than header size.", QV_HERE));
        }
        if (size != kHeaderSize && size % kSlotSize != 0) {
            return fail(Result::FromCodeString(0x712,
                                               "Log file size " + std::to_string(size) +
                                                   " is larger than header size but not a multiple of message size " +
                                                   std::to_string(kSlotSize) + "'.",
                                               QV_HERE));
        }
        if (std::fseek(f, 8, SEEK_SET) != 0)
            return fail(OsError(errno, "Failed to seek to start stamp position."));
        uint8_t b[8];
        if (std::fread(b, 4, 1, f) != 1)
            return fail(ReadFailure(f, "Failed to read version."));
        const uint32_t version = static_cast<uint32_t>(GetLe(b, 4));
        if (std::fread(b, 4, 1, f) != 1)
            return fail(ReadFailure(f, "Failed to read max message count."));
        if (std::fread(b, 8, 1, f) != 1)
            return fail(ReadFailure(f, "Failed to read message index."));
        if (version != 0) {
            return fail(Result::FromCodeText(0x70E, "Log file version does not match current version.", QV_HERE));
        }
        messageIndex_ = GetLe(b, 8);
    }
    if (std::ferror(f))
        return fail(StreamError());
    path_ = p;
    file_ = f;
    startTime_ = NowMicroseconds();
    if (std::fseek(f, kHeaderSize, SEEK_SET) != 0) {
        Result r = OsError(errno, "Failed to seek to first log message position.");
        std::fclose(f);
        file_ = nullptr;
        path_.clear();
        return r;
    }
    if (std::ferror(f)) {
        std::fclose(f);
        file_ = nullptr;
        path_.clear();
        return StreamError();
    }
    return Result();
}

Result MessageLog::Close() {
    try {
        UniqueLock lk(lock_);
        return CloseLocked();
    } catch (const std::exception& e) {
        return Result::FromCodeText(0x72C, e.what(), QV_HERE);
    } catch (...) {
        return Result::FromCodeString(0x72C, "Failed to close " + path_ + " (reason: unknown).", QV_HERE);
    }
}

Result MessageLog::CloseLocked() {
    Result r = WriteHeader();
    if (!r.IsOk())
        return r;
    if (std::ferror(file_))
        return StreamError();
    Result closed;
    if (std::fclose(file_) != 0)
        closed = OsError(errno, "Failed to close log file.");
    file_ = nullptr;
    path_.clear();
    return closed;
}

Result MessageLog::Flush() {
    try {
        UniqueLock lk(lock_);
        return WriteHeader();
    } catch (const std::exception& e) {
        return Result::FromCodeText(0x72C, e.what(), QV_HERE);
    } catch (...) {
        return Result::FromCodeString(0x72C, "Failed to flush contents of " + path_ + " (reason: unknown).", QV_HERE);
    }
}

bool MessageLog::IsOpen() {
    try {
        UniqueLock lk(lock_);
        return file_ != nullptr;
    } catch (const std::exception& e) {
        LogResult(Result::FromCodeText(0x72C, e.what(), QV_HERE));
    } catch (...) {
        LogResult(
            Result::FromCodeString(0x72C, "Failed to query status for " + path_ + " (reason: unknown).", QV_HERE));
    }
    return false;
}

Result MessageLog::WriteHeader() {
    if (file_ == nullptr)
        return NotOpen();
    if (std::ferror(file_))
        return StreamError();
    if (std::fseek(file_, 0, SEEK_SET) != 0)
        return OsError(errno, "Failed to seek to beginning of log file.");
    uint8_t b[8];
    PutLe(b, static_cast<uint64_t>(startTime_) * 10 + kUnixEpochFileTime, 8);
    if (std::fwrite(b, 8, 1, file_) != 1) {
        return Result::FromCodeText(0x8000, "Failed to write start stamp to log file.", QV_HERE);
    }
    PutLe(b, 0, 4);
    if (std::fwrite(b, 4, 1, file_) != 1) {
        return Result::FromCodeText(0x8000, "Failed to write version to log file.", QV_HERE);
    }
    PutLe(b, slotCount_, 4);
    if (std::fwrite(b, 4, 1, file_) != 1) {
        return Result::FromCodeText(0x8000, "Failed to write current message count to log file.", QV_HERE);
    }
    PutLe(b, messageIndex_, 8);
    if (std::fwrite(b, 8, 1, file_) != 1) {
        return Result::FromCodeText(0x8000, "Failed to write current message index to log file.", QV_HERE);
    }
    if (std::fputc('\n', file_) == EOF) {
        return Result::FromCodeText(0x8000, "Failed to write new line to log file.", QV_HERE);
    }
    return FlushFileToDisk(file_, true);
}

Result MessageLog::Write(uint32_t level, const std::string& text, const SourceLocation& location) {
    return Write(level, text.c_str(), location);
}

Result MessageLog::Write(uint32_t level, const char* text, const SourceLocation& location) {
    if (level > level_.load())
        return Result();
    if (text == nullptr)
        return Result::FromCode(0x70B);
    try {
        UniqueLock lk(lock_);
        return WriteLocked(level, text, location);
    } catch (const std::exception& e) {
        return Result::FromCodeText(0x72C, e.what(), QV_HERE);
    } catch (...) {
        return Result::FromCodeString(0x72C, "Failed to write message to " + path_ + " (reason: unknown).", QV_HERE);
    }
}

Result MessageLog::WriteLocked(uint32_t level, const char* text, const SourceLocation& location) {
    const LevelInfo info = InfoOf(level);
    prefix_ = "(";
    prefix_ += QvKpw::FormatTimestamp(NowMicroseconds());
    prefix_ += ")[";
    prefix_ += info.label;
    prefix_ += "] ";
    message_ = text;
    if (location != SourceLocation())
        message_ += location.ToString();
    if (observer_)
        observer_(level, prefix_ + message_);

    parts_.clear();
    const size_t n = prefix_.size() < kMaxLineText ? kMaxLineText - prefix_.size() : 1;
    const size_t length = message_.size();
    const size_t count = (length + n - 1) / n;
    for (size_t i = 0; i < count; ++i) {
        std::string piece = message_.substr(i * n, n);
        if (count == 1) {
            parts_.push_back(std::move(piece));
            continue;
        }
        std::string part;
        Result made = i == 0           ? FormatString(part, "%s...", piece.c_str())
                      : i + 1 == count ? FormatString(part, "...%s", piece.c_str())
                                       : FormatString(part, "...%s...", piece.c_str());
        if (!made.IsOk())
            return Result::AddContext(made, "Failed to split log message into parts.", QV_HERE);
        parts_.push_back(std::move(part));
    }

    for (const std::string& part : parts_) {
        if (file_ == nullptr) {
            WriteSyslog(level, text);
            return Result();
        }
        if (std::ferror(file_))
            return StreamError();
        std::string line = prefix_ + part;
        line.resize(kSlotSize, '\0');
        line[kSlotSize - 1] = '\n';
        const uint64_t slot = messageIndex_ % slotCount_;
        if (std::fseek(file_, static_cast<long>(kSlotSize + kSlotSize * slot), SEEK_SET) != 0) {
            return OsError(errno, "Failed to seek to next message position.");
        }
        if (std::fwrite(line.data(), 1, kSlotSize, file_) != kSlotSize) {
            return OsError(errno, "Failed to write message to log file.");
        }
        ++messageIndex_;
        if (IsDebugLogEnabled()) {
            DebugLogColor(info.color);
            DebugLogPrint("%s\n", line.c_str());
            DebugLogColor(0);
        }
    }
    if (parts_.empty() && file_ == nullptr) {
        WriteSyslog(level, text);
        return Result();
    }
    Result header = WriteHeader();
    if (!header.IsOk())
        return header;
    if (std::ferror(file_))
        return StreamError();
    return Result();
}

Result MessageLog::ForEachMessage(const std::function<void(const std::string&)>& callback) {
    try {
        if (!IsOpen())
            return NotOpen();
        if (!callback)
            return Result::FromCode(0x8000);
        Result flushed = Flush();
        if (!flushed.IsOk())
            return flushed;
        UniqueLock lk(lock_);
        if (file_ == nullptr)
            return NotOpen();
        if (std::ferror(file_))
            return StreamError();
        if (std::fseek(file_, kSlotSize, SEEK_SET) != 0)
            return OsError(errno, "Failed to seek to first message position.");
        const uint64_t m = messageIndex_ < slotCount_ ? messageIndex_ : slotCount_;
        std::string slot(kSlotSize, '\0');
        for (uint64_t i = 0; i < m; ++i) {
            if (std::fread(slot.data(), 1, kSlotSize, file_) != kSlotSize) {
                return ReadFailure(file_, "Failed to read message from file.");
            }
            callback(slot);
        }
        if (std::ferror(file_))
            return StreamError();
        return Result();
    } catch (const std::exception& e) {
        return Result::FromCodeText(0x72C, e.what(), QV_HERE);
    } catch (...) {
        return Result::FromCodeString(0x72C, "Failed to iterate over messages in " + path_ + " (reason: unknown).",
                                      QV_HERE);
    }
}

void MessageLog::SetLevel(uint32_t level) { level_.exchange(level); }
uint32_t MessageLog::GetLevel() const { return level_.load(); }

void MessageLog::SetObserver(MessageLogObserver&& observer) {
    UniqueLock lk(lock_);
    observer_ = std::move(observer);
}

void MessageLog::ClearObserver() {
    UniqueLock lk(lock_);
    observer_ = nullptr;
}

}  // namespace QvMeasSrv

// The library's log call and the persistent message log.
//
// LogMessage hands a message (level 0 error, 1 warning, 2 info, 3 debug) to
// the process-wide logger when a host installed one, writes it to the
// process-wide message log when one is open, and falls back to syslog (identity
// "QvMeasurementCore") and, with console output on, the console.
//
// The message log is a ring file of fixed 256-byte slots (extension ".syslog")
// behind a 25-byte header; it keeps the newest slot-count lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "measlib/foundation/lockable.h"
#include "measlib/foundation/result.h"

namespace QvMeasSrv {

using Logger = std::function<void(uint32_t level, const std::string& text)>;
using MessageLogObserver = std::function<void(uint32_t level, const std::string& line)>;

// Process-wide log calls; they never fail and never throw.
void LogMessage(uint32_t level, const char* text) noexcept;
void LogText(uint32_t level, const std::string& text) noexcept;
void LogResult(const Result& result) noexcept;
// Puts the context in front of the result's message (in place), then logs it.
void LogResultAt(uint32_t level, Result& result, const std::string& context) noexcept;
void LogResultAt(uint32_t level, Result&& result, const std::string& context) noexcept;
void LogResultWithContext(Result& result, const std::string& context) noexcept;
void LogResultWithContext(Result&& result, const std::string& context) noexcept;
Result LogResultAndReturn(const Result& result) noexcept;
Result LogResultWithContextAndReturn(Result& result, const std::string& context) noexcept;
Result LogResultWithContextAndReturn(Result&& result, const std::string& context) noexcept;
void WriteSyslog(uint32_t level, const char* text) noexcept;
void WriteSyslog(uint32_t level, const std::string& text) noexcept;
void WriteSyslogResult(uint32_t level, Result& result, const std::string& context) noexcept;

// The process-wide logger; to be set and cleared while no other thread logs.
void SetLogger(Logger&& logger);
void ClearLogger();

// Opens the process-wide message log: the given path, or (when path is empty)
// fileName (default "<pid>.syslog") in the measurement core's data directory,
// else in a private directory below the working or temporary directory.
Result OpenMessageLog(const std::string& path, const std::string& fileName);
Result CloseMessageLog();

// The fixed texts of the levels, seven characters each.
const char* LevelLabel(uint32_t level);

class MessageLog {
  public:
    static constexpr uint32_t kSlotSize = 256;
    static constexpr uint32_t kHeaderSize = 25;
    static constexpr uint32_t kDefaultSlotCount = 20000;

    MessageLog();
    // Opens the file; a failure is logged and leaves the log closed.
    MessageLog(const char* path, uint32_t maximumFileSize);
    MessageLog(const std::string& path, uint32_t maximumFileSize);
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    Result Open(const char* path, uint32_t maximumFileSize);
    Result Open(const std::string& path, uint32_t maximumFileSize);
    Result Close();
    Result Flush();
    bool IsOpen();
    Result Write(uint32_t level, const char* text, const SourceLocation& location = SourceLocation());
    Result Write(uint32_t level, const std::string& text, const SourceLocation& location = SourceLocation());
    // Calls back once per written slot with its 256 bytes, in file order.
    Result ForEachMessage(const std::function<void(const std::string&)>& callback);

    void SetLevel(uint32_t level);
    uint32_t GetLevel() const;
    void SetObserver(MessageLogObserver&& observer);
    void ClearObserver();

    const std::string& GetPath() const { return path_; }
    uint32_t GetMaxMessageCount() const { return slotCount_; }
    uint64_t GetMessageCount() const { return messageIndex_ < slotCount_ ? messageIndex_ : slotCount_; }
    uint64_t GetWrapCount() const { return slotCount_ == 0 ? 0 : messageIndex_ / slotCount_; }
    uint64_t GetMaxFileSize() const { return kSlotSize + static_cast<uint64_t>(kSlotSize) * slotCount_; }

  private:
    Result OpenLocked(const char* path, uint32_t maximumFileSize);
    Result CloseLocked();
    Result WriteLocked(uint32_t level, const char* text, const SourceLocation& location);
    Result WriteHeader();
    Result StreamErrorResult() const;

    int64_t startTime_ = 0;  // microseconds since 1970-01-01 UTC
    std::string path_;
    std::FILE* file_ = nullptr;
    uint64_t messageIndex_ = 0;
    uint32_t slotCount_ = kDefaultSlotCount;
    Mutex lock_;
    std::atomic<uint32_t> level_{3};
    MessageLogObserver observer_;
    std::string prefix_;
    std::string message_;
    std::vector<std::string> parts_;
};

}  // namespace QvMeasSrv

// What the file and memory-file exports share once they hold a handle's
// lock: properties, the symbol upload, stream messages and the sample walk
// through a caller's callback. Each returns the export's result code; the
// caller has checked the handle and holds its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "QvQuantix.h"
#include "measlib/api/capi_core.h"
#include "measlib/foundation/lockable.h"
#include "measlib/stores/store.h"

namespace QvMeasSrv {
class AlyStreamImageReader;
}

namespace QvMeasSrv::Detail {

// The lock of a file or memory-file handle, held by every function on the
// handle for its whole run, callbacks included. A callback must not call a
// function on the handle it is called from: on the thread that holds the
// lock, such a call would wait for itself, or close the handle under the
// read that runs. It is refused instead (HandleHold).
class HandleLock {
  public:
    // False, taking nothing, when the calling thread holds the lock.
    bool Take() {
        const std::thread::id self = std::this_thread::get_id();
        if (holder_.load(std::memory_order_relaxed) == self)
            return false;
        mutex_.Lock();
        holder_.store(self, std::memory_order_relaxed);
        return true;
    }
    void Release() {
        holder_.store(std::thread::id{}, std::memory_order_relaxed);
        mutex_.Unlock();
    }

  private:
    Mutex mutex_;
    // Only the thread that holds the lock stores its own id here, so a
    // thread reads its own id back only while it holds the lock.
    std::atomic<std::thread::id> holder_{};
};

// Holds a handle's lock for a block; false when the call came from one of
// the handle's own callbacks (Refused() reports it).
class HandleHold {
  public:
    explicit HandleHold(HandleLock& lock) : lock_(lock), held_(lock.Take()) {}
    ~HandleHold() {
        if (held_)
            lock_.Release();
    }
    HandleHold(const HandleHold&) = delete;
    HandleHold& operator=(const HandleHold&) = delete;

    explicit operator bool() const noexcept { return held_; }
    // 0x712 "A callback called a function on the handle it is called from."
    static std::int32_t Refused();

  private:
    HandleLock& lock_;
    bool held_;
};

// What differs between the file and the memory-file handles in the texts of
// their failures.
struct HandleTexts {
    const char* nullHandle;  // "File stream is null."
    const char* syncFailed;  // "Failed to sync file stream."
    const char* closeFailed;
};

std::int32_t StoreSymbols(IStore& store, void* context, QvQuantix_DataCallback callback);
std::int32_t StoreRemoveProperty(IStore& store, const char* name);
std::int32_t StoreHasProperty(IStore& store, const char* name, std::uint8_t* result);
std::int32_t StoreGetProperty(IStore& store, const char* name, void* context, QvQuantix_PropertyCallback callback);
std::int32_t StoreAddProperty(IStore& store, const char* name, const char* value);
std::int32_t StoreForEachProperty(IStore& store, void* context, QvQuantix_PropertyCallback callback);
// "ClockOffset" as a signed decimal number (0 when absent, empty or no
// number) and "ClockTimezone" (the default zone when absent or empty);
// failed lookups count as absent.
std::int32_t StoreClockInfo(IStore& store, const std::string& defaultZone, std::int64_t* offset, void* context,
                            QvQuantix_PropertyCallback callback);
// A caller's message, attached to the reader, must decode every sample its
// head declares; the reader is then put back before its first sample. Run
// before any sample of the message is used, so that a damaged message is
// refused whole.
Result CheckMessageComplete(AlyStreamImageReader& reader);
// The failure of a message whose samples end before the count its head declares.
Result MessageCutShort(std::uint32_t decoded, std::uint32_t declared);
// Decodes one analytics stream message and appends its samples to level 0.
std::int32_t StoreAddMessage(IStore& store, const void* data, std::uint32_t size);
// Level 0 from..to through the callback; times at the callback in file time
// unless dcTime. The bounds are converted by the caller.
std::int32_t StoreForEachSample(IStore& store, bool dcTime, std::int64_t from, std::int64_t to, std::int32_t step,
                                void* context, QvQuantix_SampleCallback callback, bool includePreceding);

}  // namespace QvMeasSrv::Detail

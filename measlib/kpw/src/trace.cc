#include "measlib/kpw/trace.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>

#include "measlib/foundation/debug_log.h"
#include "measlib/kpw/texts.h"

namespace QvMeasSrv {

namespace {

std::atomic<bool> gTraceEnabled{false};
std::atomic<uint32_t> gTraceCount{0};

}  // namespace

uint32_t EnableVrlTrace() {
    gTraceEnabled = true;
    return gTraceCount.exchange(0);
}

uint32_t DisableVrlTrace() {
    gTraceEnabled = false;
    return gTraceCount.exchange(0);
}

bool IsVrlTraceEnabled() { return gTraceEnabled.load(); }
uint32_t GetVrlTraceCount() { return gTraceCount.load(); }
uint32_t ResetVrlTraceCount() { return gTraceCount.exchange(0); }

const char* VrlCommandName(uint16_t cmdId) {
    switch (cmdId) {
        case 1: return "ReadDeviceInfo";
        case 2: return "Read";
        case 3: return "Write";
        case 4: return "ReadState";
        case 5: return "WriteCtrl";
        case 6: return "AddDeviceNote";
        case 7: return "DelDeviceNote";
        case 9: return "ReadWrite";
        default: return "Unknown";
    }
}

void VrlTraceLine(const VrlCmd* cmd, const char* format, ...) {
    if (!IsDebugLogEnabled() || cmd == nullptr)
        return;
    try {
        const int64_t now =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const std::string time = QvKpw::FormatTimestamp(now);
        const std::string source = QvKpw::VrlAddrText(QvVrl::SourceAddr(cmd->header));
        const std::string target = QvKpw::VrlAddrText(QvVrl::TargetAddr(cmd->header));
        DebugLogColor(kDebugColorCyan);
        if (time.empty()) {
            DebugLogPrint("[  VRL  ] ");
        } else {
            DebugLogPrint("(%s)[  VRL  ] ", time.c_str());
        }
        DebugLogPrint("[%s -> %s][%s] ", source.c_str(), target.c_str(), VrlCommandName(cmd->header.cmdId));
    } catch (const std::exception&) {
        // Without the prefix only the text is printed.
    }
    va_list args;
    va_start(args, format);
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    DebugLogPrint("%s", text);
    DebugLogColor(kDebugColorReset);
}

void VrlPortTrace::CreateTracker() {
    if (gTraceEnabled.load())
        tracker_ = std::make_unique<Tracker>();
}

void VrlPortTrace::ClearTracker() {
    if (!tracker_)
        return;
    std::lock_guard lk(tracker_->lock);
    tracker_->requests.clear();
}

void VrlPortTrace::TrackCommand(const VrlCmd* cmd) {
    if (!tracker_ || cmd == nullptr)
        return;
    const QvVrl::VrlHeader& h = cmd->header;
    if ((h.stateFlags & QvVrl::kVrlFlagKpw) == 0 || h.cmdId == 8)
        return;
    std::lock_guard lk(tracker_->lock);
    auto& requests = tracker_->requests;
    const uint32_t id = h.invokeId;
    if ((h.stateFlags & QvVrl::kVrlFlagResponse) == 0) {
        if (requests.count(id) != 0) {
            gTraceCount.fetch_add(1);
            VrlTraceLine(cmd, "Request %d already sent.\n", static_cast<int>(id));
            return;
        }
        requests.emplace(id, h);
        return;
    }
    auto it = requests.find(id);
    if (it == requests.end()) {
        gTraceCount.fetch_add(1);
        VrlTraceLine(cmd, "No request %d was sent.\n", static_cast<int>(id));
        return;
    }
    if (it->second.cmdId != h.cmdId) {
        gTraceCount.fetch_add(1);
        VrlTraceLine(cmd, "Incompatible response for request %u: %s != %s\n", id, VrlCommandName(it->second.cmdId),
                     VrlCommandName(h.cmdId));
    }
    requests.erase(it);
}

}  // namespace QvMeasSrv

// Diagnostic trace of the KPW requests and responses that pass the library's
// VRL ports. A port's request tracker remembers requests by invoke id and
// counts three anomalies process-wide: a request id seen twice, a response
// without a request, and a response whose command differs from its
// request's. With the console debug log on, each anomaly prints a line.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "measlib/kpw/vrl.h"

namespace QvMeasSrv {

using QvVrl::VrlCmd;

// Switches the trace for ports created afterwards; both return the anomaly
// count and reset it.
uint32_t EnableVrlTrace();
uint32_t DisableVrlTrace();
bool IsVrlTraceEnabled();
uint32_t GetVrlTraceCount();
uint32_t ResetVrlTraceCount();

// Prints "(time)[  VRL  ] [source -> target][command] " and the formatted
// text when the console debug log is on.
void VrlTraceLine(const VrlCmd* cmd, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Name of a KPW command id in trace lines.
const char* VrlCommandName(uint16_t cmdId);

// A port's pointer to its request tracker (null when the trace was off when
// the port was made).
class VrlPortTrace {
  public:
    VrlPortTrace() { CreateTracker(); }
    virtual ~VrlPortTrace() = default;

    void CreateTracker();
    void ClearTracker();
    void TrackCommand(const VrlCmd* cmd);
    bool HasTracker() const { return tracker_ != nullptr; }

  private:
    struct Tracker {
        std::mutex lock;
        std::unordered_map<uint32_t, QvVrl::VrlHeader> requests;
    };
    std::unique_ptr<Tracker> tracker_;
};

}  // namespace QvMeasSrv

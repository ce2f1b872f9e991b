// ObjectStateGuard drives a component object to a target state when the
// guard is destroyed, so that a half-initialised object returns to INIT on
// every failure path of its creation. Clearing the object, or setting the
// target state 0, dismisses the guard.
#pragma once

#include <cstdint>

#include "measlib/foundation/com_interfaces.h"
#include "measlib/model/com_ref.h"

namespace QvMeasSrv {

class ObjectStateGuard {
  public:
    // No object, target 0, the library's object server.
    ObjectStateGuard();
    // The object server defaults to the library's when null.
    ObjectStateGuard(IQvComObject* object, std::uint32_t targetState, IQvComObjectServer* server);
    ~ObjectStateGuard();
    ObjectStateGuard(const ObjectStateGuard&) = delete;
    ObjectStateGuard& operator=(const ObjectStateGuard&) = delete;

    void SetObject(IQvComObject* object) { object_ = QvComRef<IQvComObject>(object); }
    void SetTargetState(std::uint32_t state) noexcept { target_ = state; }
    // Clears the object and the target: destruction then does nothing.
    void Dismiss() {
        object_.Reset();
        target_ = 0;
    }
    IQvComObject* Object() const noexcept { return object_.Get(); }
    std::uint32_t TargetState() const noexcept { return target_; }

  private:
    std::uint32_t target_ = 0;
    QvComRef<IQvComObject> object_;
    QvComRef<IQvComObjectServer> server_;
};

}  // namespace QvMeasSrv

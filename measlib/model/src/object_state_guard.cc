#include "measlib/model/object_state_guard.h"

namespace QvMeasSrv {

ObjectStateGuard::ObjectStateGuard() : server_(GetObjectServer()) {}

ObjectStateGuard::ObjectStateGuard(IQvComObject* object, std::uint32_t targetState, IQvComObjectServer* server)
    : target_(targetState), object_(object), server_(server != nullptr ? server : GetObjectServer()) {}

ObjectStateGuard::~ObjectStateGuard() {
    if (!object_ || target_ == 0)
        return;
    if (!server_)
        server_ = QvComRef<IQvComObjectServer>(GetObjectServer());
    std::uint32_t current = 0;
    if (object_->GetObjState(&current) < 0 || current == 0)
        return;
    // Down from op and up from below safeop both pass safeop. The results are
    // not looked at: a failed step does not stop the final one.
    if ((current >= ObjectState::Op && target_ <= 3) || (current < ObjectState::SafeOp && target_ >= ObjectState::Op))
        (void)object_->SetObjState(ObjectState::SafeOp, server_.Get(), nullptr);
    (void)object_->SetObjState(target_, server_.Get(), nullptr);
}

}  // namespace QvMeasSrv

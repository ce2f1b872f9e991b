// Evaluation of chains of values and callables, one item per step.
#include "measlib/script/call_chain.h"

#include "measlib/script/callables.h"
#include "measlib/script/factories.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {
Result Invalid() { return Result::FromCode(ErrorCode::InvalidData); }
// Not an error in this class: Step returns it while another step is needed.
Result Busy() { return Result::FromCode(ErrorCode::Busy); }
}  // namespace

// A constructor cannot return the result, so an unusable chain shows up later, in IsValid or Step.
CallStack::CallStack(const std::vector<Object>& items) { (void)Append(items); }

// Prepares the whole chain again, so evaluation restarts at the first item.
Result CallStack::Append(const std::vector<Object>& items) {
    items_.insert(items_.end(), items.begin(), items.end());
    return Prepare();
}

Result CallStack::Push(const Object& item) {
    items_.push_back(item);
    return Prepare();
}

Result CallStack::Reset(const std::vector<Object>& items) {
    items_.clear();
    return Append(items);
}

// A single item may be a plain value; a longer chain must end in a callable.
bool CallStack::IsValid() const noexcept {
    if (items_.size() <= 1)
        return !items_.empty();
    return items_.back().IsCallable();
}

// The flag is cleared first, so that after a failure Step refuses to run.
Result CallStack::Prepare() {
    prepared_ = false;
    if (items_.empty() || (items_.size() > 1 && !items_.back().IsCallable()))
        return Invalid();
    stack_ = ValueStack{};
    storage_.clear();
    // One place per item is enough, as a step adds at most one value. The stack points into this
    // storage, so the size is set before the pointers are taken.
    storage_.resize(items_.size());
    infos_.assign(items_.size(), CallInfo{});
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const CallableObject* callable = items_[i].GetCallable();
        if (callable == nullptr)
            continue;
        QvComRef<IQvMeasMethodEntry> entry = CallableObject::GetMethodEntry(*callable);
        if (!entry || entry->GetEntry() == nullptr)
            return Invalid();
        infos_[i] = CallInfo{entry->GetEntry()->paramCount, GetTypeId(entry.Get())};
    }
    item_ = 0;
    info_ = 0;
    stack_.base = storage_.data();
    stack_.top = storage_.data();
    stack_.capacity = storage_.size();
    prepared_ = true;
    return Result();
}

Result CallStack::Step(Object& output) {
    if (items_.empty())
        return Fail(ErrorCode::InvalidState, "Callstack is empty.", QV_HERE);
    if (!prepared_)
        return Invalid();
    if (item_ == items_.size()) {
        // The items are used up, and the result is the top value.
        if (stack_.top == stack_.base)
            return Result::FromCode(ErrorCode::InvalidState);
        if (output.OwnsData())
            Object::Assign(output, *(stack_.top - 1));
        return Result();
    }
    const Object& item = items_[item_];
    if (const CallableObject* callable = item.GetCallable()) {
        if (!CallableObject::GetMethodEntry(*callable))
            return Invalid();
        const std::uint32_t n = infos_[info_].parameterCount;
        if (stack_.Size() < n)
            return Result::FromCode(ErrorCode::InvalidState);
        // The last call gets the caller's output as its result place; earlier ones get a new
        // object of their return type.
        if (item_ + 1 == items_.size()) {
            QV_TRY(ValueStack::Push(stack_, output));
        } else {
            ResultOr<Object> created = CreateObject(infos_[info_].returnType);
            if (!created.IsOk()) {
                Result failure = std::move(created).TakeResult();
                failure.AddMessage("Failed to create object.", true);
                return failure;
            }
            QV_TRY(ValueStack::PushMoved(stack_, *created));
        }
        // The arguments and the result place lie side by side. With two parameters the stack ends
        // in a, b, r and this points to a; r then moves there and the top drops by 2.
        Object* first = stack_.top - (n + 1);
        QV_TRY(CallableObject::Call(*callable, n + 1, first, nullptr));
        Object::MoveAssign(*first, *(stack_.top - 1));
        stack_.top -= n;
        ++item_;
        ++info_;
        return Busy();
    }
    // A plain value just waits on the stack as an argument for a later callable.
    QV_TRY(ValueStack::Push(stack_, item));
    ++item_;
    ++info_;
    return Busy();
}

}  // namespace QvMeasSrv

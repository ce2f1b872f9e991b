// The interpreter: run set-up, the instruction cycle, failures and the try
// handler, and every instruction.
#include "measlib/script/interpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "interpreter_values.h"
#include "measlib/foundation/utf.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_ids.h"
#include "measlib/script/builtins_misc.h"
#include "measlib/script/callables.h"
#include "measlib/script/class_objects.h"
#include "measlib/script/collections.h"
#include "measlib/script/compiler.h"
#include "measlib/script/factories.h"
#include "measlib/script/operator_tables.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/script_rte.h"
#include "measlib/script/struct_objects.h"
#include "operator_failures.h"
#include "storage_internal.h"
#include "text_holder_internal.h"

namespace QvMeasSrv {

using Detail::AsResult;
using ScriptDetail::Fail;
using ScriptDetail::FailText;

namespace {

constexpr std::uint32_t kNoEntry = 0xFF;

// The operator-table entry of a binary opcode (OP_ADD ... OP_GREATEREQUAL).
constexpr std::uint8_t kBinaryEntry[18] = {9, 11, 10, 12, 13, 6, 8, 14, 15, 16, 17, 18, 2, 0, 3, 1, 4, 5};

Result Failure(std::uint32_t code, const char* message) { return Fail(code, message, QV_HERE); }

Result FailureText(std::uint32_t code, const std::string& message) { return FailText(code, message, QV_HERE); }

// The characters of the texts among the values from `first` to `end`
// (others have none), written one after another from `into`.
// The characters of a join's part: a STRING's straight from its holder,
// another text's as it answers them; false for a value that is no text.
[[gnu::always_inline]] inline bool TextPart(const Object* part, const char*& data, std::uint32_t& length) noexcept {
    if (part->Manager() == &StringManager) {
        data = ScriptDetail::ByteText::Data(part->Storage());
        length = ScriptDetail::ByteText::Length(part->Storage());
        return true;
    }
    if (!part->IsString())
        return false;
    data = static_cast<const char*>(part->GetData());
    length = part->GetCount();
    return true;
}

void WriteTexts(const Object* first, const Object* end, char* into) noexcept {
    for (const Object* value = first; value != end; ++value) {
        const char* data = nullptr;
        std::uint32_t length = 0;
        if (TextPart(Object::Deref(value), data, length) && data != nullptr && length != 0) {
            std::memcpy(into, data, length);
            into += length;
        }
    }
}

// The parts of a join once written: those that are short STRINGs own
// nothing and are emptied in line, so that the next value put into their
// slot has nothing to let go of.
void EmptyShortTexts(Object* first, Object* end) noexcept {
    for (Object* value = first; value != end; ++value) {
        if (value->Manager() == &StringManager && (value->Storage()[15] & 0x80) == 0 && value->TypeEntry() == nullptr) {
            ScriptDetail::ClearStorage(value);
            value->SetManager(&EmptyManager);
        }
    }
}

std::string ConstantText(const Object& value) {
    std::string text;
    if (value.IsString())
        (void)Object::ToString(value, text);
    return text;
}

// The text a value prints as.
std::string DisplayText(const Object& value) {
    const Object* v = Object::Deref(&value);
    if (v->IsEmpty())
        return "null";
    if (auto* instance = GetInstanceValue(*v))
        return InstanceObject::ToText(instance->get());
    if (auto* klass = GetClassValue(*v))
        return ClassObject::ToText(**klass);
    std::string text;
    if (Object::ToString(*v, text).IsOk())
        return text;
    const TypeTag* tag = v->GetTag();
    return std::string("<") + (tag != nullptr && tag->name != nullptr ? tag->name : "value") + ">";
}

Object BoolObject(bool value) { return Object::FromBool(value); }

}  // namespace

Result TruncateToMaxLength(Object& value, std::uint32_t maximum) {
    Object* target = Object::Deref(&value);
    if (target->GetCount() <= maximum)
        return Result();
    if (StringHolder* text = static_cast<StringHolder*>(target->Act(StorageAction::TypeQuery, nullptr, &kStringTag)))
        return text->Resize(maximum, '\0');
    if (auto* wide = static_cast<WstringHolder*>(target->Act(StorageAction::TypeQuery, nullptr, &kWstringTag)))
        return wide->Resize(maximum, u'\0');
    return Result();
}

// A variable of limited text length cut to it after an assignment; the
// assignment's value, when the stack holds another value, is the text the
// variable was cut to, as it would read.
Result Interpreter::CutToTextLimit(Object& variable, std::int32_t limit) {
    if (limit < 0)
        return Result();
    Object* target = Object::Deref(&variable);
    if (target->GetCount() <= static_cast<std::uint32_t>(limit))
        return Result();
    QV_TRY(TruncateToMaxLength(*target, static_cast<std::uint32_t>(limit)));
    if (top_ > 0 && Object::Deref(&Top()) != target)
        Object::Assign(Top(), *target);
    return Result();
}

// --- set-up -----------------------------------------------------------------------------------

Interpreter::Interpreter(std::uint32_t slotsPerFrame, std::uint32_t maxFrames) {
    (void)SetupStacks(slotsPerFrame, maxFrames);
}

Interpreter::~Interpreter() {
    for (std::shared_ptr<InstanceObject>& pinned : pinnedInstances_)
        pinned.reset();
    ReleaseBoundMethods();
    moduleCache_.clear();
    frames_.clear();
    values_.clear();
    // A full look, with the captured variables still listed: the locals a
    // failed run left on the stack (a ring among them, which the look at
    // that run's end found held from there) are gone now.
    cycles_.ReleaseAll(closedUpvalues_);
}

// Instances, classes, bound methods and captured variables that hold one
// another (a ring of instances, closures that capture each other) keep one
// another alive after nothing else holds them: such groups are emptied.
// Those something else still holds are looked at again after the next run.
// After a look made while the run went on, which took every instance that
// lived through it for old, the look at the run's end is a full one: what
// the run dropped of those goes with it, as it would have without that look.
void Interpreter::ReleaseHeldCycles() {
    if (lookedWhileRunning_) {
        lookedWhileRunning_ = false;
        cycles_.ReleaseAll(closedUpvalues_);
    } else {
        cycles_.Release(closedUpvalues_);
    }
    NextClosedLook();
}

// The closed variables' list is looked at again once it holds twice what
// it holds now, 1,024 at least.
void Interpreter::NextClosedLook() noexcept { closedLook_ = std::max(2 * closedUpvalues_.size(), kFirstClosedLook); }

// Groups made while a run goes on (a ring of instances built in a loop, a
// graph of them that a function built and dropped, closures kept in a list
// they capture) are let go of as it goes: where no value of the stack below
// `live` refers to anything but a slot of the stack or the receiver of a
// frame. A value that refers to a field, an element or a captured variable
// may be what alone keeps the instance or list holding it reached (a field
// written through it while the expression drops the instance).
bool Interpreter::NothingReferredOffTheStack(const Object* live) const noexcept {
    const Object* first = values_.data();
    const Object* end = first + values_.size();
    for (const Object* value = first; value < live && value < end; ++value) {
        if (value->Manager() != &ObjectReferenceManager)
            continue;
        const auto* to = static_cast<const Object*>(ScriptDetail::LoadPointer(value));
        if (to >= first && to < end)
            continue;
        bool receiver = false;
        for (std::uint32_t i = 0; i < frameCount_ && !receiver; ++i)
            receiver = to == &frames_[i]->receiver;
        if (!receiver)
            return false;
    }
    return true;
}

// The full look while the run goes on, where the stack allows it: false
// where it refers off the stack or no memory is left for the look.
bool Interpreter::LookWhileRunning(const Object* live) noexcept {
    if (!NothingReferredOffTheStack(live))
        return false;
    try {
        cycles_.Release(closedUpvalues_);
    } catch (...) {
        return false;
    }
    lookedWhileRunning_ = true;
    NextClosedLook();
    return true;
}

// The full look before an instance is made, once as many instances have
// been made since the last one as lived through it; where it cannot be
// made then, at a later instance.
void Interpreter::LookForHeldCycles(const Object* live) noexcept {
    if (!LookWhileRunning(live))
        cycles_.PutOffLook();
}

// A captured variable closed while the run goes on is listed for the run's
// end, where those that closures hold in rings are let go of. One that only
// the list holds holds nothing anyone reaches, nor does a group whose
// closures only the group's variables hold (a recursive function's, those
// of functions that call one another): each time the list has doubled
// since it was last looked at, those go, so that a loop whose turns make
// closures keeps no more of their variables than the closures still held
// (the look costs a constant share of each variable closed).
void Interpreter::KeepClosed(const std::shared_ptr<UpvalueObject>& upvalue) {
    closedUpvalues_.push_back(upvalue);
    if (closedUpvalues_.size() < closedLook_)
        return;
    HeldValueCycles::LetGoOfUnheld(closedUpvalues_);
    // Where more than half of them are still held, what holds them may be
    // closures kept in lists, instances or bound methods that hold one
    // another: the full look, where the stack allows it.
    if (2 * closedUpvalues_.size() > closedLook_ && LookWhileRunning(values_.data() + top_))
        return;
    NextClosedLook();
}

Result Interpreter::SetupStacks(std::uint32_t slotsPerFrame, std::uint32_t maxFrames) {
    if (slotsPerFrame == 0)
        slotsPerFrame = kDefaultSlotsPerFrame;
    if (maxFrames == 0)
        maxFrames = kDefaultMaxFrames;
    slotsPerFrame_ = slotsPerFrame;
    frames_.clear();
    for (std::uint32_t i = 0; i < maxFrames; ++i)
        frames_.push_back(std::make_unique<CallFrame>());
    values_.clear();
    values_.resize(static_cast<std::size_t>(slotsPerFrame) * maxFrames);
    frameCount_ = 0;
    top_ = 0;
    reach_ = 0;
    return Result();
}

bool Interpreter::Widen(std::size_t slots) noexcept { return RaiseReach(reach_, values_.size(), slots); }

ValueStack Interpreter::GetStack() noexcept {
    // Whoever holds the view may push up to its capacity: the end of the
    // next run looks at every slot.
    reach_ = values_.size();
    ValueStack stack;
    stack.base = values_.data();
    stack.top = values_.data() + top_;
    stack.capacity = values_.size();
    return stack;
}

std::uint32_t Interpreter::OrdinalOf(const CallFrame& frame) const {
    const ByteCode& chunk = *frame.Code();
    const std::size_t size = chunk.code.size();
    std::vector<std::uint32_t>& ordinals = chunk.ordinals;
    if (ordinals.size() != size + 1) {
        // The instructions from the start on, up to one of no length.
        ordinals.assign(size + 1, 0);
        std::uint32_t count = 0;
        std::size_t next = 0;
        for (std::size_t offset = 0; offset <= size; ++offset) {
            ordinals[offset] = count;
            if (offset == next && offset < size) {
                const std::uint32_t length = InstructionLength(chunk, offset);
                if (length != 0) {
                    ++count;
                    next = offset + length;
                }
            }
        }
    }
    return ordinals[std::min<std::size_t>(frame.start, size)];
}

SourcePosition Interpreter::PositionOf(const CallFrame& frame) const {
    if (frame.Code() == nullptr)
        return SourcePosition{};
    const std::uint32_t ordinal = OrdinalOf(frame);
    return ordinal < frame.Code()->positions.size() ? frame.Code()->positions[ordinal] : SourcePosition{};
}

std::vector<StackFrameInfo> Interpreter::GetCallStack() const {
    std::vector<StackFrameInfo> stack;
    for (std::uint32_t i = frameCount_; i > 0; --i) {
        const CallFrame& frame = *frames_[i - 1];
        StackFrameInfo info;
        if (frame.Code() != nullptr) {
            info.functionName = frame.Code()->name;
            info.variableCount = static_cast<std::uint32_t>(frame.Code()->locals.size());
            const std::uint32_t ordinal = OrdinalOf(frame);
            if (ordinal < frame.Code()->positions.size()) {
                info.line = frame.Code()->positions[ordinal].line;
                info.column = frame.Code()->positions[ordinal].column;
            }
        }
        info.upvalueCount = static_cast<std::uint32_t>(frame.Captured().size());
        stack.push_back(std::move(info));
    }
    return stack;
}

Result Interpreter::WithTraceback(Result failure) const {
    try {
        std::string text = "\nTraceback (most recent call last):\n";
        for (std::uint32_t i = 0; i < frameCount_; ++i) {
            const CallFrame& frame = *frames_[i];
            if (frame.Code() == nullptr)
                continue;
            const std::uint32_t ordinal = OrdinalOf(frame);
            if (ordinal >= frame.Code()->positions.size())
                continue;
            text += "[line " + std::to_string(frame.Code()->positions[ordinal].line) + "] in '" + frame.Code()->name +
                    "'\n";
        }
        std::string message = failure.Message();
        if (!message.empty() && message.back() != '.')
            message += '.';
        message += (message.empty() ? "" : " ") + text + ".";
        return FailureText(failure.Code(), message);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

DebugStepInfo Interpreter::StepInfo(const CallFrame& frame) {
    DebugStepInfo info;
    info.interpreter = this;
    info.frameIndex = static_cast<std::int32_t>(frameCount_) - 1;
    const SourcePosition position = PositionOf(frame);
    info.position = static_cast<std::uint32_t>(position.line) | (static_cast<std::uint32_t>(position.column) << 16);
    info.chunk = frame.Code().get();
    info.environment = context_.Rte();
    return info;
}

// --- the value stack ------------------------------------------------------------------------------

Result Interpreter::Push(Object&& value) {
    if (!Reach(top_ + 1))
        return WithTraceback(Failure(ErrorCode::OutOfRange, "Stack overflow."));
    // The slot above the top most often holds nothing that needs letting
    // go (a number, nothing or a reference left by a pop): a value that
    // moves as its bytes goes in straight.
    Object& slot = values_[top_];
    if (ScriptDetail::HeldKindOf(slot.Manager()) == ScriptDetail::HeldKind::Plain &&
        ScriptDetail::MovesAsBytes(value.Manager()) && &slot != &value) {
        std::memcpy(slot.Storage(), value.Storage(), 16);
        slot.SetManager(value.Manager());
        ScriptDetail::ClearStorage(&value);
        value.SetManager(&EmptyManager);
        if (value.TypeEntry() != nullptr || slot.TypeEntry() != nullptr)
            slot.AdoptTypeEntry(value.DetachTypeEntry());
    } else {
        slot = std::move(value);
    }
    ++top_;
    return Result();
}

Result Interpreter::PushCopy(const Object& value) {
    Object copy;
    Object::Assign(copy, value);
    return Push(std::move(copy));
}

Result Interpreter::PushReference(Object& value) { return Push(Object::MakeReference(value)); }

void Interpreter::Pop(std::size_t count) noexcept { top_ = count > top_ ? 0 : top_ - count; }

// --- frames and upvalues ----------------------------------------------------------------------

// A call through a value gives every parameter its slot: missing arguments
// are null, and more arguments than parameters are refused, so that the
// callee's locals always lie where its code expects them. An argument of
// another type than its parameter is declared with is converted to it, as
// a call by the function's name converts it where it is compiled.
Result Interpreter::FitArguments(const ByteCode& callee, std::uint8_t& count) {
    if (count > callee.parameterCount)
        return FailureText(ErrorCode::InvalidParameter, "'" + callee.name + "' takes " +
                                                            std::to_string(callee.parameterCount) + " arguments, not " +
                                                            std::to_string(count) + ".");
    const std::size_t typed = std::min<std::size_t>(count, callee.parameterTypes.size());
    for (std::size_t i = 0; i < typed; ++i) {
        const std::uint8_t type = callee.parameterTypes[i];
        Object& argument = values_[top_ - count + i];
        if (type == 0 || Object::Deref(&argument)->IsEmpty() || RunTimeScalarType(argument) == type)
            continue;
        Object converted;
        QV_TRY(ConvertToBasicType(argument, type, converted, &context_));
        argument = std::move(converted);
    }
    while (count < callee.parameterCount) {
        QV_TRY(Push(Object()));
        ++count;
    }
    return Result();
}

Result Interpreter::PushFrame(Object* slots, const std::shared_ptr<ByteCode>& chunk,
                              const std::vector<std::shared_ptr<UpvalueObject>>& upvalues, const Object* receiver,
                              const std::shared_ptr<ClassObject>& superClass, bool notify) {
    if (frameCount_ >= frames_.size())
        return Failure(kResourceLimitCode, "Stackoverflow.");
    CallFrame& frame = *frames_[frameCount_];
    frame.start = 0;
    frame.ip = 0;
    frame.slots = static_cast<std::size_t>(slots - values_.data());
    frame.argumentCount = 0;
    // What the frame holds from its last call and holds again is kept
    // (no references counted twice).
    frame.OwnFunction();
    if (frame.ownChunk != chunk)
        frame.ownChunk = chunk;
    if (!std::equal(frame.upvalues.begin(), frame.upvalues.end(), upvalues.begin(), upvalues.end()))
        frame.upvalues.assign(upvalues.begin(), upvalues.end());
    if (frame.openUpvalues != nullptr)
        frame.openUpvalues.reset();
    if (!frame.importName.empty())
        frame.importName.clear();
    frame.importTarget = 0;
    ForgetReceiver(frame);
    if (receiver != nullptr)
        Object::Assign(frame.receiver, *receiver);
    else if (frame.receiver.Manager() != &EmptyManager || frame.receiver.TypeEntry() != nullptr)
        Object::Reset(frame.receiver);
    if (frame.superClass != superClass)
        frame.superClass = superClass;
    frame.bare = receiver == nullptr;
    ++frameCount_;
    if (notify && debugger_ != nullptr)
        debugger_->OnEnter(StepInfo(frame));
    return Result();
}

// A frame that ends closes the captured variables that still stand for its
// slots, so that closures which outlive it keep their values.
void Interpreter::DropFrame(CallFrame& frame) {
    for (std::shared_ptr<UpvalueObject> open = frame.openUpvalues; open != nullptr; open = open->Next()) {
        open->Close();
        KeepClosed(open);
    }
    frame.openUpvalues.reset();
    frame.upvalues.clear();
    frame.OwnFunction();
    frame.spareUpvalues.clear();
    for (std::vector<std::shared_ptr<UpvalueObject>>& kept : frame.olderUpvalues)
        kept.clear();
    frame.importName.clear();
    frame.importTarget = 0;
    frame.superClass.reset();
    if (!ForgetReceiver(frame))
        Object::Reset(frame.receiver);
    frame.bare = true;
}

std::shared_ptr<UpvalueObject> Interpreter::Capture(CallFrame& frame, Object* slot) {
    for (std::shared_ptr<UpvalueObject> open = frame.openUpvalues; open != nullptr; open = open->Next()) {
        if (open->GetLocation() == slot)
            return open;
    }
    auto made = std::make_shared<UpvalueObject>(slot);
    // The variable keeps its text limit when a closure writes it.
    made->SetTextLimit(frame.Code()->GetLocalStringLimit(static_cast<std::uint32_t>(slot - &values_[frame.slots])));
    made->Next() = frame.openUpvalues;
    frame.openUpvalues = made;
    frame.bare = false;
    return made;
}

// A container or text is read through a reference, as a local is, rather
// than copied whole at every read; a scalar or a function is read as the
// value it holds now.
void ReadCapturedVariable(Object& target, Object& location) {
    if (ScriptDetail::IsReadThroughReference(*Object::Deref(&location))) {
        target = Object::MakeReference(location);
        return;
    }
    Object copy;
    Object::Assign(copy, location);
    target = std::move(copy);
}

// --- native calls -------------------------------------------------------------------------------

Result Interpreter::MakeDestination(Object& destination, const Object& like) {
    const Object* source = Object::Deref(&like);
    // A plain scalar (the usual operand): the empty destination becomes
    // a zero value of its type by taking its manager.
    if (ScriptDetail::PlainScalarTypeOf(source->Manager()) != 0 && destination.Manager() == &EmptyManager &&
        destination.TypeEntry() == nullptr) {
        std::memset(destination.Storage(), 0, 16);
        destination.SetManager(source->Manager());
        return Result();
    }
    const std::uint8_t type = source->GetTypeId();
    if (type >= 1 && type <= 13 && source->IsScalar()) {
        // A plain scalar: a zero value of its type does.
        Object::SetScalarBytes(destination, static_cast<TypeId>(type), nullptr, nullptr);
        return Result();
    }
    // A collection: an empty one of its kind and type, not a copy of all
    // it holds.
    if (source->PeekList() != nullptr || source->PeekMap() != nullptr || source->PeekDict() != nullptr) {
        if (source->PeekList() != nullptr) {
            QV_TRY(Object::SetList(destination, ListRecord{}));
        } else if (source->PeekMap() != nullptr) {
            MapRecord empty;
            QV_TRY(Object::SetMap(destination, empty));
        } else {
            DictRecord empty = DictRecord::Init();
            Object::SetDict(destination, empty);
        }
        Object::ReplaceTypeEntry(destination, source->TypeEntry());
        return Result();
    }
    Object::Assign(destination, *source);
    return Object::MakeOwned(destination);
}

Result Interpreter::CallOperator(VariadicOperator entry, std::uint8_t count, std::size_t first) {
    Object destination;
    if (count > 0)
        QV_TRY(MakeDestination(destination, Top()));
    QV_TRY(Push(std::move(destination)));
    QV_TRY(entry(count + 1u, &values_[first], &context_));
    if (count > 0) {
        values_[first] = std::move(Top());
        Pop(count);
    }
    return Result();
}

Result Interpreter::CallNative(const Object& constant, std::uint8_t count, std::size_t first) {
    const CallableObject* callable = constant.GetCallable();
    if (callable == nullptr)
        return Failure(ErrorCode::InvalidData, "Native function is null.");
    if (!CallableObject::IsSet(*callable))
        return Failure(ErrorCode::InvalidData, "Native function is invalid.");
    const NativeFunction function = CallableObject::GetNativeFunction(*callable);
    if (wideJoined_.frame != nullptr) {
        // The conversion of a WSTRING variable joined onto in place: the
        // reference to it is the converted text.
        const WideJoined joined = std::exchange(wideJoined_, WideJoined{});
        if (count == 1 && frameCount_ != 0 && frames_[frameCount_ - 1].get() == joined.frame &&
            joined.frame->ip == joined.after && Top().IsReference() && Object::Deref(&Top()) == joined.variable)
            return Result();
    }
    if (function == &Builtins::Identity && count == 1 && !Top().IsReference()) {
        // The bound copy of a value the stack holds itself is that value:
        // it stays where it is (the result slot), not copied twice.
        return Result();
    }
    Object destination;
    if (count > 0) {
        // len(), the bound copy, contains() and remove() always set their
        // result: a text, array or key they read is not copied into the
        // destination first (a copy would cost the length).
        const Object* last = Object::Deref(&Top());
        const bool measured =
            function == &Builtins::Identity || function == &Builtins::Contains || function == &Builtins::Remove ||
            (function == &Builtins::Len && (last->IsString() || last->IsWstring() || last->IsVector()));
        if (!measured)
            QV_TRY(MakeDestination(destination, Top()));
    }
    QV_TRY(Push(std::move(destination)));
    // A native function is called straight, not through its model.
    if (function != nullptr)
        QV_TRY(function(count + 1u, &values_[first], &context_));
    else
        QV_TRY(CallableObject::Call(*callable, count + 1u, &values_[first], &context_));
    if (count > 0) {
        values_[first] = std::move(Top());
        Pop(count);
    }
    return Result();
}

// --- runs -----------------------------------------------------------------------------------------

ResultOr<Object> Interpreter::Execute(const std::shared_ptr<ByteCode>& chunk, Object* arguments, std::uint32_t count,
                                      IScriptRTE* environment) {
    if (chunk == nullptr)
        return Failure(ErrorCode::InvalidParameter, "Byte code is null.");
    if (chunk->code.empty())
        return Object();
    if (count != 0 && arguments == nullptr)
        return Failure(ErrorCode::InvalidParameter, "Arguments are null.");
    const bool nested = running_;
    const std::size_t savedTop = top_;
    const std::uint32_t savedFrames = frameCount_;
    const TryRecord savedTry = try_;
    const CallContext savedContext = context_;
    ByteCode* savedRun = runChunk_;
    if (!nested) {
        top_ = 0;
        frameCount_ = 0;
        moduleCache_.clear();
        importing_.clear();
        budget_ = instructionLimit_;
        runChunk_ = chunk.get();
        join_ = JoinOnto{};
        wideJoined_ = WideJoined{};
    }
    auto restore = [&] {
        for (std::uint32_t i = frameCount_; i > savedFrames; --i)
            DropFrame(*frames_[i - 1]);
        // (What a run held for its references: a nested run's own.)
        if (!heldRecords_.empty())
            LetGoHeldRecords(nested ? savedFrames : 0, nested ? SIZE_MAX : 0, true);
        frameCount_ = savedFrames;
        running_ = nested;
        DropPendingMethods(nested ? savedTop : 0);
        if (nested) {
            top_ = savedTop;
            try_ = savedTry;
            context_ = savedContext;
            runChunk_ = savedRun;
        } else {
            moduleCache_.clear();
            // The fast lane leaves a returned frame's captured variables
            // and super class in place for the next call through it.
            for (std::unique_ptr<CallFrame>& frame : frames_) {
                frame->upvalues.clear();
                frame->OwnFunction();
                frame->spareUpvalues.clear();
                // (The lists kept of older calls go with their room: a run
                // leaves as much memory held as the one before.)
                for (std::vector<std::shared_ptr<UpvalueObject>>& kept : frame->olderUpvalues)
                    std::vector<std::shared_ptr<UpvalueObject>>().swap(kept);
                frame->superClass.reset();
            }
            // Values left above the top hold nothing the run still needs
            // (their references are not followed: what they refer to may
            // be gone). Only the slots below the mark can hold any.
            // (The bounds are read once: an assignment could otherwise be
            // taken to change them, and each slot would cost two loads more.)
            for (Object *value = values_.data() + top_, *end = values_.data() + reach_; value < end; ++value) {
                if (value->Manager() != &EmptyManager || value->TypeEntry() != nullptr)
                    *value = Object();
            }
            // The slots below the top keep what they hold until the next
            // run writes them, but for references to values off the stack
            // (an element of a list, the field of an instance the pins below
            // kept): what they refer to may go with the run, so a slot keeps
            // a scalar it refers to as its own and forgets anything else.
            for (Object *value = values_.data(), *end = values_.data() + top_; value < end; ++value) {
                if (value->Manager() == &ObjectReferenceManager) {
                    const auto* to = static_cast<const Object*>(ScriptDetail::LoadPointer(value));
                    if (to < values_.data() || to >= values_.data() + values_.size())
                        *value = to->IsScalar() ? *to : Object();
                }
            }
            reach_ = top_;
            for (std::shared_ptr<InstanceObject>& pinned : pinnedInstances_)
                pinned.reset();
            ReleaseBoundMethods();
            ReleaseHeldCycles();
        }
    };
    if (frameCount_ >= frames_.size()) {
        restore();
        return Failure(kResourceLimitCode, "Stackoverflow.");
    }
    const std::size_t base = top_;
    Result pushed = Push(Object());
    for (std::uint32_t i = 0; pushed.IsOk() && i < count; ++i)
        pushed = PushReference(arguments[i]);
    if (!pushed.IsOk()) {
        restore();
        return pushed;
    }
    context_ = CallContext(this, environment, 0);
    try_.active = false;
    running_ = true;
    Result framed = PushFrame(&values_[base], chunk, {}, nullptr, nullptr);
    if (!framed.IsOk()) {
        restore();
        return framed;
    }
    frames_[frameCount_ - 1]->argumentCount = count;
    Object returned;
    Result run;
    try {
        run = Run(savedFrames, returned);
    } catch (const std::bad_alloc&) {
        run = Failure(ErrorCode::OutOfMemory, "Out of memory while running the script.");
    } catch (const std::exception&) {
        run = Failure(ErrorCode::Internal, "The script exceeded a size the library can handle.");
    }
    restore();
    if (!run.IsOk())
        return run;
    if (!nested)
        chunk->SetState(1);
    return returned;
}

Result Interpreter::ExecuteWithRte(const std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) {
    return AsResult(Execute(chunk, nullptr, 0, environment));
}

Result Interpreter::ReleaseByteCode(std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) {
    if (chunk == nullptr)
        return Failure(ErrorCode::InvalidParameter, "Byte code is null.");
    return chunk->Reset(environment);
}

Result Interpreter::Compile(const char* text, std::uint32_t length, std::shared_ptr<ByteCode>& chunk,
                            IScriptRTE* environment) {
    if (text == nullptr || text[0] == '\0')
        return Failure(ErrorCode::InvalidParameter, "Script is empty.");
    std::unique_ptr<Compiler> compiler;
    try {
        compiler = std::make_unique<Compiler>();
        if (!inputSymbols_.empty())
            compiler->SetInputSymbols(inputSymbols_);
    } catch (const std::bad_alloc&) {
        return Failure(ErrorCode::OutOfMemory, "Failed to allocate compiler.");
    }
    return compiler->CompileText(text, length, chunk, environment);
}

Result Interpreter::Dump(std::string& text, const std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) {
    if (chunk == nullptr)
        return Failure(ErrorCode::InvalidParameter, "Byte code is null.");
    QV_TRY_ASSIGN(std::string listing, Disassemble(*chunk, environment, true, false));
    text = std::move(listing);
    return Result();
}

Result Interpreter::RunScript(const char* text, std::uint32_t length, IScriptRTE* environment) {
    std::shared_ptr<ByteCode> chunk;
    QV_TRY(Compile(text, length, chunk, environment));
    return ExecuteWithRte(chunk, environment);
}

// --- the instruction cycle -----------------------------------------------------------------------

Result Interpreter::Run(std::uint32_t baseFrame, Object& returned) {
    bool first = true;
    for (;;) {
        bool finished = false;
        bool fatal = false;
        Result result;
        if (debugger_ != nullptr || !RunFast(baseFrame, first, result, finished, returned)) {
            CallFrame* frame = frames_[frameCount_ - 1].get();
            const std::vector<std::uint8_t>& code = frame->Code()->code;
            if (frame->ip >= code.size()) {
                return Failure(ErrorCode::OutOfRange, "Instruction pointer exceeds code.");
            }
            if (!first)
                --budget_;
            first = false;
            if (debugger_ != nullptr) {
                frame->start = frame->ip;
                if (OrdinalOf(*frame) < frame->Code()->positions.size() &&
                    debugger_->OnStep(StepInfo(*frame)) == IDebugger::kAbort)
                    return Failure(ErrorCode::Aborted, "Execution aborted by debugger.");
            }
            result = Step(frame, baseFrame, finished, returned);
        }
        if (result.IsOk()) {
            if (finished)
                return Result();
            continue;
        }
        fatal = finished;  // failures that end the run whatever handler is armed
        if (!fatal && try_.active && result.Code() != kResourceLimitCode && try_.frameCount > baseFrame) {
            for (std::uint32_t i = frameCount_; i > try_.frameCount; --i)
                DropFrame(*frames_[i - 1]);
            frameCount_ = try_.frameCount;
            while (importing_.size() > try_.importDepth) {
                moduleCache_.erase(importing_.back());
                importing_.pop_back();
            }
            top_ = try_.stackDepth;
            DropPendingMethods(top_);
            if (join_.wide)
                TakeJoinedTextApart();  // a WSTRING's reference below the cut read as its text form
            join_ = JoinOnto{};
            wideJoined_ = WideJoined{};
            frames_[frameCount_ - 1]->ip = try_.handler;
            try_.active = false;
            Object status;
            (void)SetStatusValue(status, StatusRecord::FromResult(result));
            (void)Push(std::move(status));
            first = true;  // the handler's first instruction is not counted
            continue;
        }
        return result;
    }
}

// --- instructions the fast lane runs through the same code ----------------------------------------

// TOSTR: the value on the top replaced by its text form (an instance with
// __str__ has its method's frame pushed, whose return gives the text).
Result Interpreter::ExecuteToText(CallFrame*& frame) {
    if (top_ == 0)
        return Result::FromCode(ErrorCode::OutOfRange);
    // A text the stack holds is its own text form; an integer or BOOL (or
    // a reference to one) has its text built over it where it lies.
    {
        Object& top = Top();
        const Object* held = Object::Deref(&top);
        if (held->Manager() != &StringManager) {
            if (Object::PlainScalarToText(top, top))
                return Result();
        } else if (held == &top) {
            return Result();
        } else {
            // A long STRING a variable, element or field holds, about to be
            // joined onto and stored back there: the reference to it stays
            // where it is as its text form. Else a copy replaces it.
            if (debugger_ == nullptr && StringHolder::IsLongForm(held->Storage()) &&
                JoinsOntoItself(*frame, const_cast<Object*>(held))) {
                join_.slot = top_ - 1;
                return Result();
            }
            if (TextFormOnlyJoined(*frame))
                return Result();  // the join reads it where it is
            if (top.IsReference() && held->TypeEntry() == nullptr && top.TypeEntry() == nullptr &&
                !StringHolder::IsLongForm(held->Storage())) {
                // A short text owns nothing: its copy is built over the
                // reference in line.
                unsigned char bytes[16];
                ScriptDetail::ByteText::Build(bytes, ScriptDetail::ByteText::Data(held->Storage()),
                                              ScriptDetail::ByteText::Length(held->Storage()));
                std::memcpy(top.Storage(), bytes, 16);
                top.SetManager(&StringManager);
                return Result();
            }
            Object copy;
            Object::Assign(copy, *held);
            top = std::move(copy);
            return Result();
        }
    }
    Object value = std::move(Top());
    Pop();
    const Object* v = Object::Deref(&value);
    if (v == &value && v->IsString())
        return Push(std::move(value));  // a text the stack held: it is its own text form
    if (v->IsString()) {
        // A long text a variable holds, about to be joined onto and stored
        // back into that variable: its text form is the variable itself.
        auto* variable = const_cast<Object*>(v);
        if (debugger_ == nullptr && ScriptDetail::IsStringHolderManager(v->Manager()) &&
            StringHolder::IsLongForm(variable->Storage()) && JoinsOntoItself(*frame, variable)) {
            join_.slot = top_;
            return Push(std::move(value));
        }
        Object copy;
        Object::Assign(copy, *v);
        return Push(std::move(copy));
    }
    if (v != &value && debugger_ == nullptr && ScriptDetail::IsWstringHolderManager(v->Manager()) &&
        v->TypeEntry() == nullptr && JoinsOntoWideVariable(*frame, const_cast<Object*>(v))) {
        // A WSTRING variable about to be joined onto and stored back: its
        // reference stands for its text form up to the join (JoinInPlace).
        join_.slot = top_;
        return Push(std::move(value));
    }
    if (auto* instance = GetInstanceValue(*v)) {
        const ClassMethod* method =
            (*instance)->Class() ? ClassObject::FindMethod(*(*instance)->Class(), "__str__") : nullptr;
        if (method != nullptr && method->code != nullptr) {
            TakeJoinedTextApart();      // the method may change the variable
            CopyLentArguments(*frame);  // or the values a call lent this one
            const std::size_t slot = top_;
            Object receiver;
            Object::Assign(receiver, *v);
            QV_TRY(Push(std::move(receiver)));
            std::shared_ptr<ClassObject> base = (*instance)->Class()->Base();
            QV_TRY(PushFrame(&values_[slot], method->code, method->upvalues, &values_[slot], base));
            frame = frames_[frameCount_ - 1].get();
            return Result();
        }
        Object text;
        const std::string s = InstanceObject::ToText(instance->get());
        (void)Object::SetStringFromText(text, s.data(), s.size());
        return Push(std::move(text));
    }
    Object text;
    std::string s;
    Result converted = Object::ToString(*v, s);
    if (!converted.IsOk())  // named as the conversion to a text names it
        return WithTraceback(OperatorFailure(24 + static_cast<int>(TypeId::STRING), v, nullptr, std::move(converted)));
    (void)Object::SetStringFromText(text, s.data(), s.size());
    return Push(std::move(text));
}

// STRCAT: the texts among the top `count` values joined into one text that
// replaces them.
Result Interpreter::ExecuteConcat(std::uint16_t count) {
    const std::size_t n = std::min<std::size_t>(count, top_);
    if (join_.frame != nullptr) {
        Result joined;
        if (JoinInPlace(n, joined))
            return joined;
    }
    std::uint64_t total = 0;
    for (std::size_t i = top_ - n; i < top_; ++i) {
        const Object* part = Object::Deref(&values_[i]);
        const char* data = nullptr;
        std::uint32_t length = 0;
        if (TextPart(part, data, length)) {
            total += length;
            continue;
        }
        // Every part is a text or a text form, so a part of another kind is
        // what an instance's __str__ method returned: the join fails rather
        // than leave it out.
        return WithTraceback(
            FailureText(ErrorCode::Mismatch, "The __str__ method gave " + OperandTypeName(*part) + ", not a text."));
    }
    if (total > StringHolder::kMaxLength)
        return Failure(ErrorCode::Overflow, "Text would exceed the longest text a script may hold.");
    // The parts are copied once, straight into the new text.
    Object text;
    if (!ScriptDetail::MakeStringOfLength(text, static_cast<std::uint32_t>(total)))
        throw std::bad_alloc();
    WriteTexts(&values_[top_ - n], &values_[top_], static_cast<char*>(text.GetData()));
    EmptyShortTexts(&values_[top_ - n], &values_[top_]);
    Pop(n);
    return Push(std::move(text));
}

namespace {

// The length of the store that writes a join back, from `store` up to the
// POP that drops it, or 0 for code of another shape: a variable
// (SETLOC/SETGLB/SETPER/SETUPVAL x), a field of a variable or of `this`
// (GETLOC/GETGLB/GETPER x or GETTHIS, then SETPROP n) or an element of a
// variable at a constant or a local's position (GETLOC/GETGLB/GETPER x,
// CONST k or GETLOC k, then SETIDX).
std::size_t StoreBackLength(const ByteCode& chunk, std::size_t store) {
    const std::vector<std::uint8_t>& code = chunk.code;
    auto is = [&](std::size_t at, std::uint8_t op) { return at < code.size() && code[at] == op; };
    auto variable = [&](std::size_t at) { return is(at, OP_GETLOC) || is(at, OP_GETGLB) || is(at, OP_GETPER); };
    std::size_t length = 0;
    if (is(store, OP_SETLOC) || is(store, OP_SETPER) || is(store, OP_SETGLB) || is(store, OP_SETUPVAL))
        length = 3;
    else if (is(store, OP_GETTHIS) && is(store + 1, OP_SETPROP))
        length = 4;
    else if (variable(store) && is(store + 3, OP_SETPROP))
        length = 6;
    else if (variable(store) && (is(store + 3, OP_CONST) || is(store + 3, OP_GETLOC)) && is(store + 6, OP_SETIDX))
        length = 7;
    return length != 0 && is(store + length, OP_POP) ? length : 0;
}

// One instruction of a walk over code that only reads values: pushes of
// variables, constants and literals, text forms and field reads of a value
// pushed, subscripts, comparisons and operators of values pushed; `depth`
// counts the values above the walk's start. False for any other kind of
// instruction, or one that takes values from below the start (text forms
// only with `textForms`, as an instance's text form runs a method of the
// program).
bool OnlyReads(const ByteCode& chunk, std::size_t at, std::size_t& depth, bool textForms) {
    const std::vector<std::uint8_t>& code = chunk.code;
    const std::uint8_t op = code[at];
    switch (op) {
        case OP_GETLOC:
        case OP_GETGLB:
        case OP_GETPER:
        case OP_CONST:
        case OP_NULL:
        case OP_TRUE:
        case OP_FALSE: ++depth; return true;
        case OP_TOSTR:
        case OP_GETPROP: return depth != 0 && (op != OP_TOSTR || textForms);
        case OP_GETIDX:
        case OP_CMPEQ:
            if (depth < 2)
                return false;
            --depth;
            return true;
        case OP_NOT:
        case OP_NEG:
        case OP_INEG:
        case OP_CONVERT:
        case OP_PROMOTEINT: break;
        default:
            if (op < OP_ADD || op > OP_GREATEREQUAL)
                return false;
            break;
    }
    const std::uint8_t operands = code[at + 3];
    if (operands == 0 || operands > depth)
        return false;
    depth -= operands - 1u;
    return true;
}

// Whether the CALLVAR at `at` calls the native function named `name`.
bool CallsNative(const ByteCode& chunk, std::size_t at, std::string_view name) {
    const std::uint16_t index = chunk.ReadU16(at + 1);
    if (index >= chunk.constants.size())
        return false;
    const CallableObject* callable = chunk.constants[index].GetCallable();
    if (callable == nullptr)
        return false;
    QvComRef<IQvMeasMethodEntry> method = CallableObject::GetMethodEntry(*callable);
    return method && GetMethodNameString(method.Get()) == name;
}

// Whether the reference to a local pushed just before `at` is taken by an
// instruction that only reads or steps the value (an operator, a text form,
// a field or element read, print, return, len) after pushes that only read
// values (OnlyReads): it is then held nowhere else.
bool TakenAtOnce(const ByteCode& chunk, std::size_t at) {
    const std::vector<std::uint8_t>& code = chunk.code;
    std::size_t above = 0;  // values pushed above the reference
    for (int steps = 0; steps < 16; ++steps) {
        if (at >= code.size())
            return false;
        const std::uint32_t length = InstructionLength(chunk, at);
        if (length == 0 || at + length > code.size())
            return false;
        const std::uint8_t op = code[at];
        switch (op) {
            case OP_TOSTR:
            case OP_GETPROP:
            case OP_PREINC:
            case OP_PREDEC:
            case OP_POSTINC:
            case OP_POSTDEC:
            case OP_NOT:
            case OP_NEG:
            case OP_INEG:
            case OP_PROMOTEINT:
            case OP_RETURN:
            case OP_PRINT:
                if (above == 0)
                    return true;
                break;
            case OP_GETIDX:
            case OP_CMPEQ:
                if (above <= 1)
                    return true;
                break;
            case OP_CALLVAR:
                if (above == 0 && code[at + 3] == 1 && CallsNative(chunk, at, "len"))
                    return true;
                break;
            default:
                if (op >= OP_ADD && op <= OP_GREATEREQUAL && code[at + 3] > above)
                    return true;
                break;
        }
        if (!OnlyReads(chunk, at, above, false))
            return false;
        at += length;
    }
    return false;
}

// Whether the local at `slot` of `chunk` can be reached only by the
// chunk's own code: no closure captures it, no class or export is made
// there, it is written only by stores whose value is dropped at once, and
// every push of it is a text form or the container of an element read.
// Code a call runs cannot see such a local, nor change it.
bool LocalOutOfReach(const ByteCode& chunk, std::uint16_t slot) {
    const std::vector<std::uint8_t>& code = chunk.code;
    for (std::size_t at = 0; at < code.size();) {
        const std::uint32_t length = InstructionLength(chunk, at);
        if (length == 0 || at + length > code.size())
            return false;
        const std::uint8_t op = code[at];
        const std::size_t next = at + length;
        auto nextIs = [&](std::size_t where, std::uint8_t expected) {
            return where < code.size() && code[where] == expected;
        };
        if (op == OP_CLASS || op == OP_EXPORT)
            return false;
        if (op == OP_CLOSURE) {
            const std::uint8_t captures = code[at + 3];
            for (std::uint8_t i = 0; i < captures; ++i)
                if (code[at + 5 + 2 * i] != 0 && code[at + 4 + 2 * i] == (slot & 0xFF))
                    return false;
        } else if ((op == OP_GETLOC || op == OP_SETLOC || op == OP_DEFLOC) && chunk.ReadU16(at + 1) == slot) {
            if (op != OP_GETLOC) {
                if (!nextIs(next, OP_POP))
                    return false;
            } else if (!TakenAtOnce(chunk, next)) {
                return false;
            }
        }
        at = next;
    }
    return true;
}

// The offset of the STRCAT of a join that the instructions from `at` on
// make of a text form just taken (as the first part) and parts that only
// read values (OnlyReads), stored back at once and dropped: the text form
// (TOSTR) of a variable, element or field, parts, STRCAT n, the store back
// (StoreBackLength), POP. SIZE_MAX where the code there has another shape.
std::size_t JoinAfterTextForm(const ByteCode& chunk, std::size_t at) {
    const std::vector<std::uint8_t>& code = chunk.code;
    std::size_t depth = 0;  // values above the text form
    bool calls = false;
    for (int steps = 0; steps < 64; ++steps) {
        if (at >= code.size())
            return SIZE_MAX;
        const std::uint32_t length = InstructionLength(chunk, at);
        if (length == 0 || at + length > code.size())
            return SIZE_MAX;
        if (code[at] == OP_STRCAT) {
            // (A conversion of the joined text to the variable's type may
            // come before the store: JoinsOntoItself tells it apart.)
            const std::size_t store = at + length;
            if (calls) {
                // Parts that call code: only a local that code cannot reach.
                const bool local =
                    store + 3 < code.size() && code[store] == OP_SETLOC && StoreBackLength(chunk, store) == 3;
                if (chunk.ReadU16(at + 1) != depth + 1 || !local || !LocalOutOfReach(chunk, chunk.ReadU16(store + 1)))
                    return SIZE_MAX;
                return at;
            }
            const std::size_t converted = store + 4;
            const bool stored = StoreBackLength(chunk, store) != 0 ||
                                (store < code.size() && code[store] == OP_CONVERT && converted <= code.size() &&
                                 code[store + 3] == 1 && StoreBackLength(chunk, converted) == 3);
            return chunk.ReadU16(at + 1) == depth + 1 && stored ? at : SIZE_MAX;
        }
        if (code[at] == OP_GETUPVAL) {
            ++depth;  // a captured variable, such as the function called next
        } else if (code[at] == OP_CALL || code[at] == OP_CALLVAR) {
            // A call of the arguments above (and of the callee's value
            // below them for CALL): its result replaces them.
            const std::uint32_t arguments = code[at + 3] + (code[at] == OP_CALL ? 1u : 0u);
            if (arguments > depth)
                return SIZE_MAX;
            depth = depth - arguments + 1;
            calls = true;
        } else if (!OnlyReads(chunk, at, depth, true)) {
            return SIZE_MAX;
        }
        at += length;
    }
    return SIZE_MAX;
}

// Whether the CONVERT at `at` is the conversion of a STRING to a WSTRING.
bool ConvertsToWstring(const ByteCode& chunk, std::size_t at) { return CallsNative(chunk, at, "STRING_TO_WSTRING"); }

// Whether the value pushed just before `at` (a constant text, or the text
// form of a text held elsewhere) is only read by the instructions from `at`
// on, up to the STRCAT that joins it: the parts between only read values
// (OnlyReads; their text forms only with `textForms`).
bool JoinedAtOnce(const ByteCode& chunk, std::size_t at, bool textForms) {
    const std::vector<std::uint8_t>& code = chunk.code;
    std::size_t depth = 0;  // values above the constant
    for (int steps = 0; steps < 64; ++steps) {
        if (at >= code.size())
            return false;
        const std::uint32_t length = InstructionLength(chunk, at);
        if (length == 0 || at + length > code.size())
            return false;
        if (code[at] == OP_STRCAT) {
            const std::uint16_t parts = chunk.ReadU16(at + 1);
            if (parts > depth)
                return true;  // the constant is among the parts
            if (parts == 0)
                return false;
            depth -= parts - 1u;
        } else if (!OnlyReads(chunk, at, depth, textForms)) {
            return false;
        }
        at += length;
    }
    return false;
}

}  // namespace

// Whether the long text constant pushed by the CONST before the frame's
// next instruction may be pushed as a reference to the constant: only a
// join reads it (JoinedAtOnce, whose answer the chunk keeps by code offset
// beside the join shapes: 2 yes, 1 no).
bool Interpreter::ConstantOnlyJoined(const CallFrame& frame) {
    const ByteCode& chunk = *frame.Code();
    const std::size_t from = frame.ip;
    if (debugger_ != nullptr || from >= chunk.code.size())
        return false;
    if (chunk.joinShapes.size() != chunk.code.size())
        chunk.joinShapes.assign(chunk.code.size(), 0);
    std::uint16_t& known = chunk.joinShapes[from];
    if (known == 0)
        known = JoinedAtOnce(chunk, from, true) ? 2 : 1;
    return known == 2;
}

// Whether the text form just taken, by the TOSTR before the frame's next
// instruction, of a text held elsewhere may stay the reference to it: only
// a join reads it, and nothing in between can change it (JoinedAtOnce
// without text forms; kept by code offset: 2 yes, 1 no).
bool Interpreter::TextFormOnlyJoined(const CallFrame& frame) {
    const ByteCode& chunk = *frame.Code();
    const std::size_t from = frame.ip;
    if (debugger_ != nullptr || from >= chunk.code.size())
        return false;
    if (chunk.textFormUses.size() != chunk.code.size())
        chunk.textFormUses.assign(chunk.code.size(), 0);
    std::uint8_t& known = chunk.textFormUses[from];
    if (known == 0)
        known = JoinedAtOnce(chunk, from, false) ? 2 : 1;
    return known == 2;
}

// Whether the instructions from the frame's next one on join the text form
// just taken of `variable` (as the first part) with parts that only read
// values, store the joined text back into the same variable and drop it
// (JoinAfterTextForm, whose answer the chunk keeps by code offset).
// Nothing in between can change the variable (no call, no store; a text
// form that enters a __str__ method takes the join apart first).
bool Interpreter::JoinsOntoItself(const CallFrame& frame, Object* variable, bool wide) {
    const ByteCode& chunk = *frame.Code();
    const std::vector<std::uint8_t>& code = chunk.code;
    const std::size_t from = frame.ip;
    if (from >= code.size())
        return false;
    if (chunk.joinShapes.size() != code.size())
        chunk.joinShapes.assign(code.size(), 0);
    std::uint16_t& shape = chunk.joinShapes[from];
    if (shape == 1)
        return false;
    std::size_t at = from + shape - 2u;
    if (shape == 0) {
        at = JoinAfterTextForm(chunk, from);
        if (at == SIZE_MAX) {
            shape = 1;
            return false;
        }
        if (at - from + 2u <= 0xFFFF)
            shape = static_cast<std::uint16_t>(at - from + 2u);
    }
    std::size_t store = at + 3;  // past the STRCAT and its count
    std::size_t convert = 0;
    if (code[store] == OP_CONVERT) {
        // Only a WSTRING variable's join, through the conversion of the
        // joined STRING to a WSTRING (looked at once per code offset).
        if (!wide)
            return false;
        if (wideConvertChunk_ != &chunk || wideConvertAt_ != store) {
            wideConvertChunk_ = &chunk;
            wideConvertAt_ = store;
            wideConvertKnown_ = ConvertsToWstring(chunk, store);
        }
        if (!wideConvertKnown_)
            return false;
        convert = store;
        store += 4;
    } else if (wide) {
        return false;
    }
    const std::uint16_t index = chunk.ReadU16(store + 1);
    const Object* target = nullptr;
    std::int32_t limit = -1;
    if (code[store] == OP_SETUPVAL) {
        if (index < frame.Captured().size() && frame.Captured()[index] != nullptr) {
            target = frame.Captured()[index]->GetLocation();  // a captured variable
            limit = frame.Captured()[index]->TextLimit();
        }
    } else if (code[store] != OP_SETLOC && code[store] != OP_SETPER && code[store] != OP_SETGLB) {
        target = JoinedElementOrField(frame, store);  // an element or field: no text limit
    } else if (code[store] == OP_SETLOC) {
        if (frame.slots + index < top_)
            target = &values_[frame.slots + index];
        limit = chunk.GetLocalStringLimit(index);
    } else if (code[store] == OP_SETPER) {
        if (index < chunk.locals.size())
            target = &chunk.locals[index].value;
        limit = chunk.GetLocalStringLimit(index);
    } else if (chunk.parent != nullptr && index < chunk.parent->locals.size()) {
        target = &chunk.parent->locals[index].value;
        limit = chunk.parent->GetLocalStringLimit(index);
    }
    if (target == nullptr || Object::Deref(target) != variable)
        return false;
    if (join_.wide)
        TakeJoinedTextApart();
    join_.wide = false;
    join_.convert = convert;
    join_.frame = const_cast<CallFrame*>(&frame);
    join_.after = at + 3;
    join_.variable = variable;
    join_.limit = limit;
    return true;
}

// A pending join's reference replaced by a copy of the variable's text
// (by its text form for a WSTRING).
void Interpreter::TakeJoinedTextApart() {
    const JoinOnto join = std::exchange(join_, JoinOnto{});
    if (join.wide) {
        TakeWideJoinApart(join);
        return;
    }
    if (join.frame == nullptr || join.slot >= top_)
        return;
    Object& held = values_[join.slot];
    if (held.IsReference() && Object::Deref(&held) == join.variable) {
        Object copy;
        Object::Assign(copy, *join.variable);
        held = std::move(copy);
    }
}

// STRCAT of a pending join: the parts above the variable's reference
// appended to the variable's text (its buffer grown by at least doubling),
// the variable's text limit applied as its assignment would, and a
// reference to it left for the assignment and the pop. False (nothing
// done) when the join no longer holds.
bool Interpreter::JoinInPlace(std::size_t n, Result& joined) {
    const JoinOnto join = std::exchange(join_, JoinOnto{});
    if (join.wide) {
        if (JoinWideInPlace(join, n, joined))
            return true;
        TakeWideJoinApart(join);  // the general join reads its text form
        return false;
    }
    if (n == 0 || frameCount_ == 0 || frames_[frameCount_ - 1].get() != join.frame || join.frame->ip != join.after ||
        join.slot != top_ - n)
        return false;
    Object* variable = join.variable;
    const Object& held = values_[join.slot];
    const bool plain = variable->Manager() == &StringManager;
    if (!held.IsReference() || Object::Deref(&held) != variable || variable->TypeEntry() != nullptr ||
        (!plain && !ScriptDetail::IsStringHolderManager(variable->Manager())))
        return false;
    // A STRING's holder is read in line; another text holder is asked for.
    StringHolder* text = plain ? nullptr : QueryStringStorage(*variable);
    if (!plain && text == nullptr)
        return false;
    unsigned char* bytes = variable->Storage();
    const std::uint32_t start = plain ? ScriptDetail::ByteText::Length(bytes) : text->Length();
    std::uint64_t total = start;
    for (std::size_t i = top_ - n + 1; i < top_; ++i) {
        const Object* part = Object::Deref(&values_[i]);
        if (part == variable)
            return false;
        const char* data = nullptr;
        std::uint32_t length = 0;
        if (TextPart(part, data, length))
            total += length;
    }
    if (total > StringHolder::kMaxLength) {
        joined = Failure(ErrorCode::Overflow, "Text would exceed the longest text a script may hold.");
        return true;
    }
    // A buffer with room for the parts takes them after its characters
    // (the units past its length are zero, the closing one among them);
    // else it grows.
    char* into = nullptr;
    if (plain && (bytes[15] & 0x80) != 0) {
        const ScriptDetail::LongForm form = ScriptDetail::LoadLong(bytes);
        const std::uint32_t capacity = form.capacity & ~ScriptDetail::kLongBit;
        if (form.buffer != nullptr && capacity >= total) {
            into = static_cast<char*>(form.buffer) + start;
            ScriptDetail::StoreLong(bytes, form.buffer, static_cast<std::uint32_t>(total), capacity);
        }
    }
    if (into == nullptr && text == nullptr && (text = QueryStringStorage(*variable)) == nullptr)
        return false;
    if (into == nullptr) {
        if (!text->Resize(static_cast<std::uint32_t>(total), '\0').IsOk())
            throw std::bad_alloc();
        into = text->Data() + start;
    }
    WriteTexts(&values_[top_ - n + 1], &values_[top_], into);
    EmptyShortTexts(&values_[top_ - n + 1], &values_[top_]);
    Pop(n - 1);  // the reference to the variable stays, as the joined text
    if (join.limit >= 0)
        joined = TruncateToMaxLength(*variable, static_cast<std::uint32_t>(join.limit));
    return true;
}

namespace {

// Whether the UTF-8 text form of `count` WSTRING units reads back as the
// same units: no unit of a surrogate pair stands alone, and the text does
// not begin with the byte order mark (FE FF or 00 00 FE FF as bytes) that
// has the text form read its units byte-swapped.
bool ReadsBackAsItIs(const char16_t* units, std::uint32_t count) noexcept {
    if (count == 0 || units == nullptr)
        return true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(units);
    if (count >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) ||
                       (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF)))
        return false;
    // Units below 0x8000 are no surrogates: 32 at a time are looked at for
    // a high bit; a block with one is checked unit by unit.
    constexpr std::uint32_t kBlock = 32;
    std::uint32_t i = 0;
    while (i < count) {
        if (i + kBlock <= count) {
            const auto* at = reinterpret_cast<const unsigned char*>(units + i);
            std::uint64_t a, b, c, d, e, f, g, h;
            std::memcpy(&a, at, 8);
            std::memcpy(&b, at + 8, 8);
            std::memcpy(&c, at + 16, 8);
            std::memcpy(&d, at + 24, 8);
            std::memcpy(&e, at + 32, 8);
            std::memcpy(&f, at + 40, 8);
            std::memcpy(&g, at + 48, 8);
            std::memcpy(&h, at + 56, 8);
            if (((((a | b) | (c | d)) | ((e | f) | (g | h))) & 0x8000800080008000ull) == 0) {
                i += kBlock;
                continue;
            }
        }
        const std::uint32_t end = std::min(count, i + kBlock);
        for (; i < end; ++i) {
            const std::uint32_t u = units[i];
            if (u < 0xD800 || u > 0xDFFF)
                continue;
            if (u > 0xDBFF || i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            ++i;  // the pair's second unit (it may start the next block)
        }
    }
    return true;
}

}  // namespace

// JoinsOntoItself for a WSTRING variable stored back as a variable (a local,
// module, persistent or captured one), which keeps its type when the joined STRING is
// assigned to it. Elements and fields take the STRING instead: their joins
// take the general road.
bool Interpreter::JoinsOntoWideVariable(const CallFrame& frame, Object* variable) {
    if (!JoinsOntoItself(frame, variable, true))
        return false;
    const std::uint8_t store = frame.Code()->code[join_.convert + 4];
    if (store != OP_SETLOC && store != OP_SETPER && store != OP_SETGLB && store != OP_SETUPVAL) {
        join_ = JoinOnto{};
        return false;
    }
    join_.wide = true;
    return true;
}

// Whether the captured variable at `location`, read by the GETUPVAL before
// the frame's next instruction, holds a text whose text form is taken next
// and joined onto it and stored back there (JoinsOntoItself, where no other
// join is pending): the read is then a reference to it, which the text form
// keeps as the variable joined onto in place, instead of a copy.
bool Interpreter::CapturedTextJoinedOntoItself(CallFrame& frame, Object* location) {
    const std::vector<std::uint8_t>& code = frame.Code()->code;
    const std::size_t ip = frame.ip;
    if (ip >= code.size() || code[ip] != OP_TOSTR || debugger_ != nullptr || join_.frame != nullptr ||
        location->TypeEntry() != nullptr)
        return false;
    const StorageManager manager = location->Manager();
    const bool wide = ScriptDetail::IsWstringHolderManager(manager);
    if (!wide && !(ScriptDetail::IsStringHolderManager(manager) && StringHolder::IsLongForm(location->Storage())))
        return false;
    frame.ip = ip + InstructionLength(*frame.Code(), ip);  // as the text form looks from past it
    const bool joins = wide ? JoinsOntoWideVariable(frame, location) : JoinsOntoItself(frame, location);
    frame.ip = ip;
    join_ = JoinOnto{};  // the text form makes it pending
    return joins;
}

// The reference of a pending WSTRING join replaced by the variable's text
// form, as TOSTR takes it.
void Interpreter::TakeWideJoinApart(const JoinOnto& join) {
    if (join.frame == nullptr || join.slot >= top_)
        return;
    Object& held = values_[join.slot];
    if (!held.IsReference() || Object::Deref(&held) != join.variable)
        return;
    std::string s;
    Object text;
    if (Object::ToString(*join.variable, s).IsOk())
        (void)Object::SetStringFromText(text, s.data(), s.size());
    held = std::move(text);
}

// STRCAT of a pending WSTRING join: the variable's text form followed by
// the parts, read back as WSTRING units, is the variable's units followed
// by the parts' (joined first: a character's bytes may lie in two parts)
// read back, where the variable's units read back as they are
// (ReadsBackAsItIs). Those units are appended to the variable's (its buffer
// grown by at least doubling), its text limit applied as its assignment
// would, and the reference to it left for the assignment and the pop.
// False (nothing done) where the join no longer holds, the variable's text
// form would not read back as it is, or the joined text could exceed the
// longest text (the general road measures it).
bool Interpreter::JoinWideInPlace(const JoinOnto& join, std::size_t n, Result& joined) {
    if (n == 0 || frameCount_ == 0 || frames_[frameCount_ - 1].get() != join.frame || join.frame->ip != join.after ||
        join.slot != top_ - n)
        return false;
    Object* variable = join.variable;
    const Object& held = values_[join.slot];
    if (!held.IsReference() || Object::Deref(&held) != variable || variable->TypeEntry() != nullptr ||
        !ScriptDetail::IsWstringHolderManager(variable->Manager()))
        return false;
    auto* wide = static_cast<WstringHolder*>(variable->Act(StorageAction::TypeQuery, nullptr, &kWstringTag));
    if (wide == nullptr)
        return false;
    const std::uint32_t start = wide->Length();
    if (!ReadsBackAsItIs(wide->Data(), start))
        return false;
    std::uint64_t total = 3ull * start;  // the most bytes its text form takes
    std::uint64_t added = 0;
    for (std::size_t i = top_ - n + 1; i < top_; ++i) {
        const Object* part = Object::Deref(&values_[i]);
        if (part == variable)
            return false;
        const char* data = nullptr;
        std::uint32_t length = 0;
        if (TextPart(part, data, length))
            added += length;
    }
    if (total + added > StringHolder::kMaxLength)
        return false;
    std::string text(static_cast<std::size_t>(added), '\0');
    WriteTexts(&values_[top_ - n + 1], &values_[top_], text.data());
    std::u16string units;
    Utf8ToUtf16(text.data(), text.size(), units);
    if (!units.empty()) {
        if (!wide->Resize(start + static_cast<std::uint32_t>(units.size()), u'\0').IsOk())
            throw std::bad_alloc();
        std::memcpy(wide->Data() + start, units.data(), units.size() * sizeof(char16_t));
    }
    EmptyShortTexts(&values_[top_ - n + 1], &values_[top_]);
    Pop(n - 1);  // the reference to the variable stays, as the joined text
    // The conversion next leaves it as it is (CallNative).
    wideJoined_ = WideJoined{join.frame, join.convert + 4, variable};
    if (join.limit >= 0)
        joined = TruncateToMaxLength(*variable, static_cast<std::uint32_t>(join.limit));
    return true;
}

// CLOSURE of the frame's code, its operands from `at` on: the closure of
// the function it names, with the variables it captures, pushed.
Result Interpreter::ExecuteClosure(CallFrame& frame, std::size_t at) {
    ByteCode& chunk = *frame.Code();
    const std::vector<std::uint8_t>& code = chunk.code;
    const std::uint16_t index = chunk.ReadU16(at);
    const std::uint8_t captures = code[at + 2];
    Object* template_ = index < chunk.locals.size() ? &chunk.locals[index].value : nullptr;
    const CallableObject* callable = template_ != nullptr ? template_->GetCallable() : nullptr;
    std::shared_ptr<ByteCode> body = callable != nullptr ? CallableObject::GetByteCode(*callable) : nullptr;
    if (body == nullptr)
        return Failure(ErrorCode::InvalidData, "Closure function object is invalid.");
    std::vector<std::shared_ptr<UpvalueObject>> upvalues;
    for (std::uint8_t i = 0; i < captures; ++i) {
        const std::uint8_t slotIndex = code[at + 3 + 2 * i];
        const std::uint8_t isLocal = code[at + 4 + 2 * i];
        if (isLocal != 0) {
            // The function's own slot is the one being defined: it
            // is captured as the slot the closure will occupy.
            const std::size_t slot = frame.slots + slotIndex;
            if (slot > top_ || slot >= values_.size())
                return Failure(ErrorCode::OutOfRange, "Upvalue index out of range.");
            upvalues.push_back(Capture(frame, &values_[slot]));
        } else {
            if (slotIndex >= frame.Captured().size())
                return Failure(ErrorCode::OutOfRange, "Upvalue index out of range.");
            upvalues.push_back(frame.Captured()[slotIndex]);
        }
    }
    Object closure;
    QV_TRY(SetClosureValue(closure, ClosureRecord(body, std::move(upvalues))));
    return Push(std::move(closure));
}

// ITERINIT: the value on the top replaced by an iterator over it.
Result Interpreter::ExecuteIteratorStart() {
    if (top_ == 0)
        return Result::FromCode(ErrorCode::OutOfRange);
    Object iterable = std::move(Top());
    Pop();
    Object iterator;
    // A value the stack held itself is taken over; a variable's or a
    // field's, which the stack referred to, is copied.
    QV_TRY(MakeIterator(iterator, iterable));
    return Push(std::move(iterator));
}

Result Interpreter::Step(CallFrame*& frame, std::uint32_t baseFrame, bool& finished, Object& returned) {
    ByteCode& chunk = *frame->Code();
    const std::vector<std::uint8_t>& code = chunk.code;
    frame->start = frame->ip;
    const std::uint8_t op = code[frame->ip];
    const std::uint32_t length = InstructionLength(chunk, frame->ip);
    if (op > OP_SETGLB)
        return ++frame->ip, Failure(ErrorCode::ServiceNotSupported, "Opcode is not supported.");
    if (frame->ip + length > code.size()) {
        finished = true;
        return Failure(ErrorCode::OutOfRange, "Instruction pointer exceeds code.");
    }
    const std::size_t at = frame->ip + 1;
    frame->ip += length;
    auto u16 = [&](std::size_t offset) { return chunk.ReadU16(at + offset); };
    auto u32 = [&](std::size_t offset) { return chunk.ReadU32(at + offset); };
    auto constant = [&](std::uint16_t index) -> const Object* {
        return index < chunk.constants.size() ? &chunk.constants[index] : nullptr;
    };
    auto local = [&](std::uint16_t index) -> Object* {
        const std::size_t slot = frame->slots + index;
        return slot < top_ ? &values_[slot] : nullptr;
    };
    auto variable = [&](ByteCode& owner, std::uint16_t index) -> Object* {
        return index < owner.locals.size() ? &owner.locals[index].value : nullptr;
    };
    auto applyLimit = [&](ByteCode& owner, std::uint16_t index, Object& target) -> Result {
        return CutToTextLimit(target, owner.GetLocalStringLimit(index));
    };
    const Result badSlot = Result::FromCode(ErrorCode::OutOfRange);

    switch (op) {
        // --- stack, constants and variables --------------------------------------------------
        case OP_POP:
            if (top_ > 0)
                Pop();
            return Result();
        case OP_POPN: Pop(u16(0)); return Result();
        case OP_DUP:
            if (top_ == 0)
                return badSlot;
            return Push(Object::MakeReference(Top()));
        case OP_CONST: {
            const Object* value = constant(u16(0));
            if (value == nullptr)
                return Failure(ErrorCode::OutOfRange, "Constant index out of range.");
            // A long text that a join only reads is read where it is.
            if (value->Manager() == &StringManager && StringHolder::IsLongForm(value->Storage()) &&
                ConstantOnlyJoined(*frame))
                return Push(Object::MakeReference(*const_cast<Object*>(value)));
            return PushCopy(*value);
        }
        case OP_NULL: return Push(Object());
        case OP_TRUE: return Push(BoolObject(true));
        case OP_FALSE: return Push(BoolObject(false));
        case OP_GETLOC: {
            Object* slot = local(u16(0));
            if (slot == nullptr)
                return Failure(ErrorCode::OutOfRange, "Local slot out of range.");
            return Push(Object::MakeReference(*slot));
        }
        case OP_SETLOC: {
            const std::uint16_t index = u16(0);
            Object* slot = local(index);
            if (slot == nullptr || top_ == 0)
                return Failure(ErrorCode::OutOfRange, "Local slot out of range.");
            if (slot != &Top())
                QV_TRY(Object::AssignValue(*slot, Top()));
            return applyLimit(chunk, index, *slot);
        }
        case OP_DEFLOC: {
            Object* value = variable(chunk, u16(0));
            if (value == nullptr)
                return Failure(ErrorCode::OutOfRange, "Variable index out of range.");
            return PushCopy(*value);
        }
        case OP_GETPER: {
            Object* value = variable(chunk, u16(0));
            if (value == nullptr)
                return Failure(ErrorCode::OutOfRange, "Variable index out of range.");
            return Push(Object::MakeReference(*value));
        }
        case OP_SETPER:
        case OP_DEFPER: {
            const std::uint16_t index = u16(0);
            Object* value = variable(chunk, index);
            if (value == nullptr || top_ == 0)
                return Failure(ErrorCode::OutOfRange, "Variable index out of range.");
            QV_TRY(Object::AssignValue(*value, Top()));
            QV_TRY(applyLimit(chunk, index, *value));
            if (op == OP_DEFPER)
                Top() = Object::MakeReference(*value);
            return Result();
        }
        case OP_GETGLB:
        case OP_SETGLB: {
            if (chunk.parent == nullptr)
                return Failure(ErrorCode::InvalidState,
                               op == OP_GETGLB ? "GETGLB: no parent scope." : "SETGLB: no parent scope.");
            Object* value = variable(*chunk.parent, u16(0));
            if (value == nullptr)
                return Failure(ErrorCode::OutOfRange, "Variable index out of range.");
            if (op == OP_GETGLB)
                return Push(Object::MakeReference(*value));
            if (top_ == 0)
                return badSlot;
            Result assigned = Object::AssignValue(*value, Top());
            if (assigned.IsOk())
                assigned = applyLimit(*chunk.parent, u16(0), *value);
            return assigned.IsOk() ? assigned : WithTraceback(assigned);
        }
        case OP_GETEXT:
        case OP_SETEXT: {
            IScriptRTE* environment = context_.Rte();
            if (environment == nullptr)
                return Failure(ErrorCode::InvalidState, "Runtime environment is invalid.");
            const std::uint16_t index = u16(0);
            ExternalSymbolRecord* record = index < chunk.externals.size()
                                               ? std::get_if<ExternalSymbolRecord>(&chunk.externals[index].record)
                                               : nullptr;
            if (record == nullptr)
                return Failure(ErrorCode::InvalidData, "RTE symbol info is invalid.");
            if (op == OP_SETEXT) {
                if (top_ == 0)
                    return badSlot;
                return WriteHostSymbol(*environment, record->handle, Top());
            }
            Object& cached = chunk.externals[index].value;
            QV_TRY(PushReference(cached));
            return ReadHostSymbol(*environment, record->handle, cached);
        }

        // --- operators and conversions ------------------------------------------------------------
        case OP_CALLVAR:
        case OP_NOT:
        case OP_NEG:
        case OP_INEG:
        case OP_CONVERT:
        case OP_PROMOTEINT: {
            const Object* callable = constant(u16(0));
            const std::uint8_t count = code[at + 2];
            if (callable == nullptr)
                return Failure(ErrorCode::InvalidData, "Native function is null.");
            if (count > top_ - frame->slots)
                return Failure(ErrorCode::OutOfRange, "Not enough values on the stack.");
            return CallNative(*callable, count, top_ - count);
        }
        case OP_PREINC:
        case OP_PREDEC:
        case OP_POSTINC:
        case OP_POSTDEC: {
            if (top_ == 0)
                return badSlot;
            Object old;
            const bool post = op == OP_POSTINC || op == OP_POSTDEC;
            if (post) {
                Object::Assign(old, *Object::Deref(&Top()));
                QV_TRY(Object::MakeOwned(old));
            }
            const Object* held = constant(u16(0));
            const CallableObject* callable = held != nullptr ? held->GetCallable() : nullptr;
            if (callable == nullptr)
                return Failure(ErrorCode::InvalidData, "Increment/decrement function is null.");
            if (!CallableObject::IsSet(*callable))
                return Failure(ErrorCode::InvalidData, "Increment/decrement function is invalid.");
            if (code[at + 2] != 1)
                return Failure(ErrorCode::InvalidData, "Increment/decrement requires exactly one argument.");
            QV_TRY(Push(Object::MakeReference(Top())));
            Result called = CallableObject::Call(*callable, 2, &values_[top_ - 2], &context_);
            Pop();
            QV_TRY(called);
            if (post)
                Top() = std::move(old);
            return Result();
        }
        case OP_ADD:
        case OP_MUL:
        case OP_SUB:
        case OP_DIV:
        case OP_MOD:
        case OP_OR:
        case OP_AND:
        case OP_IOR:
        case OP_IXOR:
        case OP_IAND:
        case OP_LSHIFT:
        case OP_RSHIFT:
        case OP_LESS:
        case OP_EQUAL:
        case OP_GREATER:
        case OP_NOTEQUAL:
        case OP_LESSEQUAL:
        case OP_GREATEREQUAL: {
            const std::uint8_t count = code[at + 2];
            if (count > top_ - frame->slots)
                return Failure(ErrorCode::OutOfRange, "Not enough values on the stack.");
            if (count == 2) {
                const Object* right = Object::Deref(&Top());
                const Object* left = Object::Deref(&Top(1));
                const std::uint8_t type = right->GetElementTypeId();
                // SINT, INT, USINT and UINT operands are promoted to DINT
                // first (by the operator of constant k).
                if (type >= 1 && type <= 15 && PromoteTypeId(static_cast<TypeId>(type)) == static_cast<TypeId>(type) &&
                    left->GetElementTypeId() == type && left->IsScalar() && right->IsScalar()) {
                    VariadicOperator entry = GetVariadicOperators(type)[kBinaryEntry[op - OP_ADD]];
                    if (entry != nullptr)
                        return CallOperator(entry, 2, top_ - 2);
                }
            }
            const Object* callable = constant(u16(0));
            if (callable == nullptr)
                return Failure(ErrorCode::InvalidData, "Native function is null.");
            return CallNative(*callable, count, top_ - count);
        }
        case OP_CMPEQ: {
            if (top_ < 2)
                return badSlot;
            const bool equal = Object::Equals(*Object::Deref(&Top(1)), *Object::Deref(&Top()));
            Pop(2);
            return Push(BoolObject(equal));
        }
        case OP_TOSTR: return ExecuteToText(frame);
        case OP_STRCAT: return ExecuteConcat(u16(0));

        // --- jumps, try, print, exit, panic ----------------------------------------------------------
        case OP_JUMP: frame->ip += u32(0); return Result();
        case OP_LOOP: {
            if (instructionLimit_ != 0 && budget_ <= 0) {
                finished = true;
                return Failure(kResourceLimitCode, "Instruction limit exceeded.");
            }
            const std::uint32_t distance = u32(0);
            if (distance > frame->ip)
                return Failure(ErrorCode::OutOfRange, "Jump target lies outside the code.");
            frame->ip -= distance;
            return Result();
        }
        case OP_JUMPFALSE: {
            if (top_ == 0)
                return badSlot;
            const Object* tested = Object::Deref(&Top());
            if (tested->GetTypeId() == static_cast<std::uint8_t>(TypeId::BOOL) && tested->IsScalar()) {
                const auto* data = static_cast<const std::uint8_t*>(tested->GetData());
                if (data == nullptr || *data == 0)
                    frame->ip += u32(0);
                return Result();
            }
            // The test works on a copy: a variable that supplied the
            // condition keeps its own type and value.
            Object condition;
            Object::Assign(condition, *Object::Deref(&Top()));
            if (Result converted = Object::ConvertInPlace(condition, static_cast<std::uint8_t>(TypeId::BOOL));
                !converted.IsOk())  // named as the conversion to BOOL names it
                return OperatorFailure(24 + static_cast<int>(TypeId::BOOL), tested, nullptr, std::move(converted));
            const auto* data = static_cast<const std::uint8_t*>(condition.GetData());
            const bool truth = data != nullptr && *data != 0;
            Top() = std::move(condition);
            if (!truth)
                frame->ip += u32(0);
            return Result();
        }
        case OP_JMPEXEC:
            if (runChunk_ != nullptr && runChunk_->state != 0)
                frame->ip += u32(0);
            return Result();
        case OP_TRY:
            try_.active = true;
            try_.stackDepth = top_;
            try_.frameCount = frameCount_;
            try_.importDepth = importing_.size();
            try_.handler = frame->ip + u32(0);
            return Result();
        case OP_TRYEND: {
            if (!try_.active)
                return Result();
            if (top_ == 0)
                return badSlot;
            Object value;
            Object::Assign(value, *Object::Deref(&Top()));
            Pop();
            try_.active = false;
            Object status;
            QV_TRY(SetStatusValue(status, StatusRecord::FromValue(value)));
            return Push(std::move(status));
        }
        case OP_PRINT: {
            IScriptRTE* environment = context_.Rte();
            if (environment == nullptr)
                return Failure(ErrorCode::InvalidState, "Runtime environment is invalid.");
            if (top_ == 0)
                return badSlot;
            const std::string text = DisplayText(Top());
            QV_TRY(environment->PrintMessage(0, "%s", text.c_str()));
            Pop();
            return Result();
        }
        case OP_EXIT: {
            finished = true;
            const Result* held = top_ > 0 ? Object::Deref(&Top())->GetHeldResult() : nullptr;
            if (held == nullptr) {
                Object::Reset(returned);
                return Result();
            }
            IScriptRTE* environment = context_.Rte();
            if (environment == nullptr)
                return Failure(ErrorCode::InvalidState, "Runtime environment is invalid.");
            const Result exitValue = *held;
            const std::string message = exitValue.Message();
            QV_TRY(environment->ExitScript(0, exitValue.Code(), message.data(),
                                           static_cast<std::uint32_t>(message.size())));
            return Result::FromCodeTextCause(ErrorCode::Aborted, "Aborting...", exitValue, QV_HERE);
        }
        case OP_PANIC: {
            finished = true;
            IScriptRTE* environment = context_.Rte();
            if (environment == nullptr)
                return Failure(ErrorCode::InvalidState, "Runtime environment is invalid.");
            const std::string text = top_ > 0 ? DisplayText(Top()) : std::string();
            QV_TRY(
                environment->ExitScript(0, ErrorCode::Aborted, text.data(), static_cast<std::uint32_t>(text.size())));
            return FailureText(ErrorCode::Aborted, text);
        }

        // --- calls, returns, closures ------------------------------------------------------------------
        case OP_CALL: {
            const std::uint8_t count = code[at + 2];
            if (count + 1u > top_ - frame->slots)
                return Failure(ErrorCode::OutOfRange, "Not enough values on the stack.");
            if (frameCount_ >= frames_.size())
                return Failure(kResourceLimitCode, "Stackoverflow.");
            Object* slots = &values_[top_ - count - 1];
            const Object* callee = Object::Deref(slots);
            // The callee's value stays in its slot for the whole call: the
            // frame takes its body and captured variables from it.
            static const std::vector<std::shared_ptr<UpvalueObject>> kNoUpvalues;
            static const std::shared_ptr<ByteCode> kNoBody;
            const std::shared_ptr<ByteCode>* body = &kNoBody;
            const std::vector<std::shared_ptr<UpvalueObject>>* upvalues = &kNoUpvalues;
            if (const ClosureRecord* closure = GetClosureValue(*callee)) {
                body = &closure->function;
                upvalues = &closure->upvalues;
            } else if (const CallableObject* callable = callee->GetCallable()) {
                body = &CallableObject::GetByteCode(*callable);
            } else if (auto* bound = GetBoundMethodValue(*callee)) {
                return CallBoundMethod(frame, slots, count, **bound);
            } else if (const ClassMethod* method = PendingMethod(top_ - count - 1, *callee)) {
                return CallPendingMethod(frame, slots, count, *method);
            } else {
                return Failure(ErrorCode::InvalidData, "Function object is invalid.");
            }
            if (*body == nullptr)
                return Failure(ErrorCode::InvalidData, "Function object has no byte code.");
            std::uint8_t fitted = count;
            QV_TRY(FitArguments(**body, fitted));
            QV_TRY(PushFrame(slots, *body, *upvalues, nullptr, nullptr, true));
            frame = frames_[frameCount_ - 1].get();
            frame->argumentCount = fitted;
            return Result();
        }
        case OP_RETURN: {
            if (top_ <= frame->slots)
                return badSlot;
            if (debugger_ != nullptr)
                debugger_->OnLeave(StepInfo(*frame));
            // A value the stack holds itself (no reference, no slot a
            // closure still stands for) goes with the frame: it is taken
            // over rather than copied.
            Object value;
            if (!Top().IsReference() && frame->openUpvalues == nullptr)
                value = std::move(Top());
            else
                Object::Assign(value, *Object::Deref(&Top()));
            const bool last = frameCount_ - 1 == baseFrame;
            const std::size_t slots = frame->slots;
            const std::uint32_t arguments = frame->argumentCount;
            std::string importName = frame->importName;
            const std::uint16_t importTarget = frame->importTarget;
            DropFrame(*frame);
            --frameCount_;
            if (last) {
                Pop();
                finished = true;
                // A module's code has popped its locals; a function run on
                // its own returns with them in place.
                if (!chunk.function && top_ != slots + 1 + arguments)
                    return Failure(ErrorCode::InvalidState, "Stack has invalid size.");
                returned = std::move(value);
                return Result();
            }
            top_ = slots;
            frame = frames_[frameCount_ - 1].get();
            if (!importName.empty()) {
                // A module's top-level code has run: its object goes into the
                // importing frame's slot.
                if (!importing_.empty())
                    importing_.pop_back();
                Object* target = local(importTarget);
                auto cached = moduleCache_.find(importName);
                if (target != nullptr && cached != moduleCache_.end())
                    Object::Assign(*target, cached->second);
                return Result();
            }
            return Push(std::move(value));
        }
        case OP_CLOSURE: return ExecuteClosure(*frame, at);
        case OP_GETUPVAL:
        case OP_SETUPVAL: {
            const std::uint16_t index = u16(0);
            if (index >= frame->Captured().size() || frame->Captured()[index] == nullptr)
                return Failure(ErrorCode::OutOfRange, "Upvalue index out of range.");
            Object* location = frame->Captured()[index]->GetLocation();
            if (op == OP_GETUPVAL) {
                if (!Reach(top_ + 1))
                    return WithTraceback(Failure(ErrorCode::OutOfRange, "Stack overflow."));
                if (frame->ip < code.size() && code[frame->ip] == OP_TOSTR &&
                    CapturedTextJoinedOntoItself(*frame, location))
                    values_[top_] = Object::MakeReference(*location);
                else
                    ReadCapturedVariable(values_[top_], *location);
                ++top_;
                return Result();
            }
            if (top_ == 0)
                return badSlot;
            if (Object::Deref(&Top()) != location)  // (a text joined onto it in place is there already)
                Object::Assign(*location, *Object::Deref(&Top()));
            return CutToTextLimit(*location, frame->Captured()[index]->TextLimit());
        }
        case OP_CLOSEUPVAL: {
            Object* slot = &values_[std::min(frame->slots + u16(0), values_.size() - 1)];
            std::shared_ptr<UpvalueObject>* link = &frame->openUpvalues;
            while (*link != nullptr) {
                std::shared_ptr<UpvalueObject> current = *link;
                if (current->GetLocation() == slot) {
                    current->Close();
                    KeepClosed(current);
                    *link = current->Next();
                    current->Next().reset();
                } else {
                    link = &current->Next();
                }
            }
            return Result();
        }
        case OP_CALLFUN: {
            IScriptRTE* environment = context_.Rte();
            if (environment == nullptr)
                return Failure(ErrorCode::InvalidState, "Runtime environment is invalid.");
            const std::uint16_t index = u16(0);
            const ExternalFunctionRecord* record =
                index < chunk.externals.size() ? std::get_if<ExternalFunctionRecord>(&chunk.externals[index].record)
                                               : nullptr;
            if (record == nullptr)
                return Failure(ErrorCode::InvalidData, "RTE function info is invalid.");
            const std::uint8_t count = code[at + 2];
            if (count > top_ - frame->slots)
                return Failure(ErrorCode::OutOfRange, "Not enough values on the stack.");
            const std::size_t first = top_ - count;
            QV_TRY(Push(Object()));
            QV_TRY(environment->CallFunction(record->handle, count + 1u, &values_[first]));
            if (count > 0) {
                values_[first] = std::move(Top());
                Pop(count);
            }
            return Result();
        }
        case OP_CALLRPC: {
            IScriptRTE* environment = context_.Rte();
            if (environment == nullptr)
                return Failure(ErrorCode::InvalidState, "Runtime environment is invalid.");
            const std::uint16_t index = u16(0);
            const ExternalRpcRecord* record = index < chunk.externals.size()
                                                  ? std::get_if<ExternalRpcRecord>(&chunk.externals[index].record)
                                                  : nullptr;
            if (record == nullptr || !record->method)
                return Failure(ErrorCode::InvalidData, "RPC method info is invalid.");
            // One value per parameter of the method (an in-out parameter is
            // counted in both operand counts but passed once): the inputs'
            // bytes first, then room for the outputs, read back afterwards.
            const KpwMethodEntry* method = record->method->GetEntry();
            const std::uint32_t count = method->paramCount;
            if (count > top_ - frame->slots)
                return Failure(ErrorCode::OutOfRange, "Not enough values on the stack.");
            const std::size_t first = top_ - count;
            rpcBuffer_.clear();
            for (std::uint32_t i = 0; i < count; ++i) {
                const KpwParameterEntry* parameter = MethodEntryParam(method, static_cast<std::uint16_t>(i));
                const Object* value = Object::Deref(&values_[first + i]);
                const auto* data = static_cast<const std::uint8_t*>(value->GetData());
                if (parameter != nullptr && (parameter->flags & 1u) != 0 && data != nullptr)
                    rpcBuffer_.insert(rpcBuffer_.end(), data, data + value->GetByteSize());
            }
            std::uint32_t inputSize = static_cast<std::uint32_t>(rpcBuffer_.size());
            for (std::uint32_t i = 0; i < count; ++i) {
                const KpwParameterEntry* parameter = MethodEntryParam(method, static_cast<std::uint16_t>(i));
                if (parameter != nullptr && (parameter->flags & 2u) != 0)
                    rpcBuffer_.resize(rpcBuffer_.size() + Object::Deref(&values_[first + i])->GetByteSize());
            }
            std::uint32_t outputSize = static_cast<std::uint32_t>(rpcBuffer_.size()) - inputSize;
            QV_TRY(environment->CallRpcMethod(record->handle, rpcBuffer_.data(), &inputSize,
                                              rpcBuffer_.data() + inputSize, &outputSize));
            std::size_t offset = inputSize;
            for (std::uint32_t i = 0; i < count; ++i) {
                const KpwParameterEntry* parameter = MethodEntryParam(method, static_cast<std::uint16_t>(i));
                if (parameter == nullptr || (parameter->flags & 2u) == 0)
                    continue;
                Object* value = Object::Deref(&values_[first + i]);
                const std::uint32_t size = value->GetByteSize();
                if (value->GetData() != nullptr && !value->IsConst() && offset + size <= rpcBuffer_.size())
                    std::memcpy(value->GetData(), rpcBuffer_.data() + offset, size);
                offset += size;
            }
            Pop(count);
            return Push(Object());
        }
        case OP_GETFOUT: {
            const Object* held = constant(u16(0));
            const CallableObject* callable = held != nullptr ? held->GetCallable() : nullptr;
            std::shared_ptr<ByteCode> body = callable != nullptr ? CallableObject::GetByteCode(*callable) : nullptr;
            if (body == nullptr)
                return Failure(ErrorCode::InvalidData, "GETFOUT: invalid callable in constant pool.");
            const std::uint16_t index = u16(2);
            if (index >= body->locals.size())
                return Failure(ErrorCode::InvalidParameter, "GETFOUT: output index out of range.");
            return PushCopy(body->locals[index].value);
        }

        // --- containers, subscripts, iteration ---------------------------------------------------------
        case OP_STRUCT:
        case OP_LIST:
        case OP_DICT:
        case OP_MAP:
        case OP_ARRAY: return ExecuteLiteral(op, constant(u16(0)), u16(2), u16(4));
        case OP_GETIDX:
        case OP_SETIDX: return ExecuteSubscript(op == OP_SETIDX);
        case OP_ITERINIT: return ExecuteIteratorStart();
        case OP_ITERNEXT: {
            Object* slot = local(u16(0));
            ForInIterator* iterator = slot != nullptr ? GetIterator(*slot) : nullptr;
            if (iterator == nullptr)
                return Failure(ErrorCode::InvalidData, "Invalid iterator object.");
            Object element;
            const bool produced = ForInIterator::Next(*iterator, element);
            QV_TRY(Push(std::move(element)));
            return Push(BoolObject(produced));
        }

        // --- modules -------------------------------------------------------------------------------------
        case OP_IMPORT: {
            const Object* nameConstant = constant(u16(0));
            const std::string name = nameConstant != nullptr ? ConstantText(*nameConstant) : std::string();
            const std::uint16_t target = u16(2);
            if (std::find(importing_.begin(), importing_.end(), name) != importing_.end())
                return FailureText(ErrorCode::InvalidState, "Circular import detected: '" + name + "'.");
            if (auto cached = moduleCache_.find(name); cached != moduleCache_.end()) {
                Object* slot = local(target);
                if (slot == nullptr)
                    return Failure(ErrorCode::OutOfRange, "Local slot out of range.");
                Object::Assign(*slot, cached->second);
                return Result();
            }
            if (!loader_ && modules_.empty())
                return Failure(ErrorCode::ServiceNotSupported, "Module loader is not set.");
            importing_.push_back(name);
            std::shared_ptr<ByteCode> module;
            if (auto found = modules_.find(name); found != modules_.end())
                module = found->second;
            else if (!loader_)
                return FailureText(ErrorCode::ServiceNotSupported,
                                   "Module '" + name + "' not found and no module loader is set.");
            else
                QV_TRY(loader_(name, module));
            if (module == nullptr || module->code.empty())
                return FailureText(ErrorCode::InvalidData, "Module '" + name + "' produced no bytecode.");
            // The module object carries the name without directories and
            // extension.
            std::string shortName =
                name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
            if (const std::size_t dot = shortName.rfind('.'); dot != std::string::npos)
                shortName.resize(dot);
            Object moduleObject;
            QV_TRY(SetNamedObjectTable(moduleObject, NamedObjectTable(shortName)));
            moduleCache_[name] = moduleObject;
            if (frameCount_ >= frames_.size())
                return Failure(kResourceLimitCode, "Stackoverflow.");
            const std::size_t slot = top_;
            QV_TRY(Push(std::move(moduleObject)));
            QV_TRY(PushFrame(&values_[slot], module, {}, nullptr, nullptr));
            frame = frames_[frameCount_ - 1].get();
            frame->importName = name;
            frame->importTarget = target;
            frame->bare = false;
            return Result();
        }
        case OP_EXPORT: {
            Object* slot = local(u16(0));
            const Object* nameConstant = constant(u16(2));
            if (slot == nullptr || nameConstant == nullptr)
                return Failure(ErrorCode::OutOfRange, "Export operand out of range.");
            if (frame->importName.empty())
                return Result();  // the program run directly exports to nobody
            auto cached = moduleCache_.find(frame->importName);
            NamedObjectTable* table = cached != moduleCache_.end() ? GetNamedObjectTable(cached->second) : nullptr;
            if (table == nullptr)
                return Failure(ErrorCode::InvalidState, "Module object is missing.");
            Object value;
            Object::Assign(value, *Object::Deref(slot));
            table->Set(ConstantText(*nameConstant), value);
            return Result();
        }

        // --- classes and properties ------------------------------------------------------------------------
        default: return ExecuteClassInstruction(op, frame, at);
    }
}

}  // namespace QvMeasSrv

// The script virtual machine: a stack machine that runs compiled chunks.
//
// One interpreter owns a fixed value stack (slots per frame times frames) and
// a fixed frame array; neither grows. A run starts at frame 0 with the
// chunk, pushes the arguments as references to the caller's objects, and
// ends at the top-level return, at exit or at an uncaught failure. Backward
// jumps count against an instruction limit, calls against the frame array,
// so no script runs without bound. A native function called by a running
// script may run a function value again through the same interpreter: such
// a nested run works above the current stack top and frames.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/script/class_objects.h"
#include "measlib/script/byte_code.h"
#include "measlib/script/call_context.h"
#include "measlib/script/object.h"
#include "measlib/script/value_stack.h"

namespace QvMeasSrv {

class IScriptRTE;
class Interpreter;
class ClassObject;
class UpvalueObject;

inline constexpr std::uint32_t kDefaultSlotsPerFrame = 256;
inline constexpr std::uint32_t kDefaultMaxFrames = 16;
inline constexpr std::uint32_t kDefaultInstructionLimit = 1000000;
// The code of "Stackoverflow." and "Instruction limit exceeded.", which a
// try handler never catches.
inline constexpr std::uint32_t kResourceLimitCode = 0x800F;

struct StackFrameInfo {
    std::string functionName;
    std::uint16_t line = 0;
    std::uint16_t column = 0;
    std::uint32_t variableCount = 0;
    std::uint32_t upvalueCount = 0;
};

// A variable as a debugger sees it.
struct VariableInfo {
    const char* name = nullptr;  // empty for upvalues, null for a local without declaration
    Object* value = nullptr;
    std::uint8_t elementType = 0xFF;  // 0xFF: no value
    bool isUpvalue = false;
};

// What a debugger is told at each step, call and return; its inspection
// operations read the interpreter's live state and are valid only during
// the debugger call.
struct DebugStepInfo {
    Interpreter* interpreter = nullptr;
    std::int32_t frameIndex = 0;
    std::uint32_t position = 0;  // line in the low 16 bits, column in the high 16 bits
    const ByteCode* chunk = nullptr;
    IScriptRTE* environment = nullptr;

    std::uint32_t GetPosition() const noexcept { return position; }
    const ByteCode* GetByteCode() const noexcept { return chunk; }
    IScriptRTE* GetRte() const noexcept { return environment; }
    std::uint32_t GetDepth() const noexcept { return static_cast<std::uint32_t>(frameIndex + 1); }
    std::vector<StackFrameInfo> GetCallStack() const;
    StackFrameInfo GetFrameInfo(std::uint32_t level) const;
    ResultOr<VariableInfo> GetLocal(std::uint32_t level, std::uint32_t index) const;
    ResultOr<VariableInfo> GetUpvalue(std::uint32_t level, std::uint32_t index) const;
    Object* PeekValue(std::uint32_t depth) const;
};

class IDebugger {
  public:
    static constexpr std::uint32_t kAbort = 5;
    virtual ~IDebugger() = default;
    // Before every instruction of known position; answering kAbort ends the
    // run.
    virtual std::uint32_t OnStep(const DebugStepInfo& info) = 0;
    // After a call has pushed its frame.
    virtual void OnEnter(const DebugStepInfo& info) = 0;
    // At a return, before its frame is dropped.
    virtual void OnLeave(const DebugStepInfo& info) = 0;
    virtual void OnNotify(const DebugStepInfo& info) = 0;
};

struct Breakpoint {
    bool enabled = true;
    std::uint16_t line = 0;
    std::string text;

    Breakpoint() = default;
    Breakpoint(std::uint16_t atLine, bool isEnabled) : enabled(isEnabled), line(atLine) {}
    bool IsEnabled() const noexcept { return enabled; }
    bool IsDisabled() const noexcept { return !enabled; }
    void Enable() noexcept { enabled = true; }
    void Disable() noexcept { enabled = false; }
    std::uint16_t GetLine() const noexcept { return line; }
    void SetLine(std::uint16_t value) noexcept { line = value; }
    const std::string& GetText() const noexcept { return text; }
    void SetText(std::string value) { text = std::move(value); }
    bool HasText() const noexcept { return !text.empty(); }
};

// A ready-made debugger: breakpoints by line, stepping modes and a host
// callback that runs while the script is stopped and chooses the next mode.
class SimpleDebugger final : public IDebugger {
  public:
    enum Mode : std::uint32_t { Run = 0, StepInto = 1, StepOver = 2, StepOut = 3, Pause = 4, Abort = 5 };
    using Callback = void (*)(SimpleDebugger* debugger, const DebugStepInfo& info, void* user);

    void AddBreakpoint(const Breakpoint& breakpoint) { breakpoints_.push_back(breakpoint); }
    bool RemoveBreakpoint(std::uint16_t line);
    void ClearBreakpoints() noexcept { breakpoints_.clear(); }
    const std::vector<Breakpoint>& GetBreakpoints() const noexcept { return breakpoints_; }
    void SetMode(std::uint32_t mode) noexcept { mode_ = mode; }
    std::uint32_t GetMode() const noexcept { return mode_; }
    bool IsPaused() const noexcept { return paused_; }
    SourcePosition GetPosition() const noexcept { return SourcePosition(static_cast<std::uint16_t>(lastLine_), 0); }
    void SetCallback(Callback callback, void* user) noexcept {
        callback_ = callback;
        user_ = user;
    }
    bool ShouldStop(const DebugStepInfo& info) const noexcept;

    std::uint32_t OnStep(const DebugStepInfo& info) override;
    void OnEnter(const DebugStepInfo&) override {}
    void OnLeave(const DebugStepInfo&) override {}
    void OnNotify(const DebugStepInfo&) override {}

  private:
    std::vector<Breakpoint> breakpoints_;
    std::uint32_t mode_ = Run;
    bool paused_ = false;
    std::int16_t lastLine_ = -1;
    std::uint32_t lastDepth_ = 0;
    Callback callback_ = nullptr;
    void* user_ = nullptr;
};

// Cuts a STRING or WSTRING value (a reference is followed) to at most
// `maximum` characters; other values are never changed. A view of foreign
// text is left as it is.
Result TruncateToMaxLength(Object& value, std::uint32_t maximum);

// Finds the chunk of a module by name for an import.
using ModuleLoader = std::function<Result(std::string_view name, std::shared_ptr<ByteCode>& chunk)>;

class IScriptVM {
  public:
    virtual ~IScriptVM() = default;
    // Gives the chunk's environment handles back and empties it.
    virtual Result ReleaseByteCode(std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) = 0;
    virtual Result Compile(const char* text, std::uint32_t length, std::shared_ptr<ByteCode>& chunk,
                           IScriptRTE* environment) = 0;
    // The listing with headers and nested functions, without constants.
    virtual Result Dump(std::string& text, const std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) = 0;
    virtual Result ExecuteWithRte(const std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) = 0;
    virtual Result RunScript(const char* text, std::uint32_t length, IScriptRTE* environment) = 0;
};

class InstanceObject;
class BoundMethodObject;
struct ClassMethod;

class Interpreter : public IScriptVM {
  public:
    // 0 selects the defaults (256 slots per frame, 16 frames).
    explicit Interpreter(std::uint32_t slotsPerFrame = 0, std::uint32_t maxFrames = 0);
    ~Interpreter() override;
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Runs the chunk with the arguments (pushed as references to the
    // caller's objects) and returns the value of its top-level return.
    virtual ResultOr<Object> Execute(const std::shared_ptr<ByteCode>& chunk, Object* arguments, std::uint32_t count,
                                     IScriptRTE* environment);

    Result SetupStacks(std::uint32_t slotsPerFrame, std::uint32_t maxFrames);
    void SetInstructionLimit(std::uint32_t limit) noexcept { instructionLimit_ = limit; }
    void SetDebugger(IDebugger* debugger) noexcept { debugger_ = debugger; }
    void SetModuleLoader(ModuleLoader loader) { loader_ = std::move(loader); }
    void SetModuleTable(std::map<std::string, std::shared_ptr<ByteCode>> table) { modules_ = std::move(table); }
    void SetInputSymbols(std::unordered_set<std::string> names) { inputSymbols_ = std::move(names); }
    bool HasStacks() const noexcept { return !values_.empty(); }
    ValueStack GetStack() noexcept;
    // Innermost frame first.
    std::vector<StackFrameInfo> GetCallStack() const;
    // Inspection for debuggers: the frame `level` steps out from the
    // current one.
    StackFrameInfo GetFrameInfo(std::uint32_t level, std::uint32_t currentPosition) const;
    ResultOr<VariableInfo> GetLocal(std::uint32_t level, std::uint32_t index);
    ResultOr<VariableInfo> GetUpvalue(std::uint32_t level, std::uint32_t index);
    // The value `depth` places below the top (0 the top), or null.
    Object* PeekValue(std::uint32_t depth) noexcept;

    Result ReleaseByteCode(std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) override;
    Result Compile(const char* text, std::uint32_t length, std::shared_ptr<ByteCode>& chunk,
                   IScriptRTE* environment) override;
    Result Dump(std::string& text, const std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) override;
    Result ExecuteWithRte(const std::shared_ptr<ByteCode>& chunk, IScriptRTE* environment) override;
    Result RunScript(const char* text, std::uint32_t length, IScriptRTE* environment) override;

    struct CallFrame;

  private:
    struct TryRecord {
        bool active = false;
        std::size_t stackDepth = 0;
        std::uint32_t frameCount = 0;
        std::size_t importDepth = 0;
        std::size_t handler = 0;
    };

    Result Run(std::uint32_t baseFrame, Object& returned);
    // Runs the instructions that need no general step in line and the
    // others through Step, until a step fails or ends the run (true, with
    // its result in `result` and `finished`) or the current frame's code
    // ends (false: the caller's step reports it).
    bool RunFast(std::uint32_t baseFrame, bool& first, Result& result, bool& finished, Object& returned);
    Result Step(CallFrame*& frame, std::uint32_t baseFrame, bool& finished, Object& returned);
    Result Push(Object&& value);
    Result PushCopy(const Object& value);
    Result PushReference(Object& value);
    void Pop(std::size_t count = 1) noexcept;
    Object& Top(std::size_t depth = 0) noexcept { return values_[top_ - 1 - depth]; }
    // Whether the slots below `slots` may be written: true, with the mark
    // raised to cover them, when the stack has them.
    [[gnu::always_inline]] bool Reach(std::size_t slots) noexcept { return slots <= reach_ || Widen(slots); }
    bool Widen(std::size_t slots) noexcept;
    Result WithTraceback(Result failure) const;
    std::uint32_t OrdinalOf(const CallFrame& frame) const;
    SourcePosition PositionOf(const CallFrame& frame) const;
    DebugStepInfo StepInfo(const CallFrame& frame);
    Result PushFrame(Object* slots, const std::shared_ptr<ByteCode>& chunk,
                     const std::vector<std::shared_ptr<UpvalueObject>>& upvalues, const Object* receiver,
                     const std::shared_ptr<ClassObject>& superClass, bool notify = false);
    void DropFrame(CallFrame& frame);
    void KeepClosed(const std::shared_ptr<UpvalueObject>& upvalue);
    void ReleaseHeldCycles();
    void NextClosedLook() noexcept;
    // Before an instance is made, with the stack's values below `live`: the
    // look for groups that only hold one another, where one is due.
    void LookForHeldCyclesBefore(const Object* live) noexcept {
        if (cycles_.LookDue()) [[unlikely]]
            LookForHeldCycles(live);
    }
    [[gnu::noinline]] void LookForHeldCycles(const Object* live) noexcept;
    bool NothingReferredOffTheStack(const Object* live) const noexcept;
    bool LookWhileRunning(const Object* live) noexcept;
    Result FitArguments(const ByteCode& callee, std::uint8_t& count);
    std::shared_ptr<UpvalueObject> Capture(CallFrame& frame, Object* slot);
    Result CutToTextLimit(Object& variable, std::int32_t limit);
    Result CallNative(const Object& callable, std::uint8_t count, std::size_t firstArgument);
    Result CallOperator(VariadicOperator entry, std::uint8_t count, std::size_t firstArgument);
    Result MakeDestination(Object& destination, const Object& like);
    Result ExecuteLiteral(std::uint8_t op, const Object* literal, std::uint16_t first, std::uint16_t second);
    Result ExecuteSubscript(bool store);
    Result ExecuteToText(CallFrame*& frame);
    Result ExecuteConcat(std::uint16_t count);
    bool JoinsOntoItself(const CallFrame& frame, Object* variable, bool wide = false);
    void TakeJoinedTextApart();
    // The arguments the call that entered `frame` left referring to the
    // caller's values replaced by copies of them (before a method runs).
    void CopyLentArguments(const CallFrame& frame);
    Object* JoinedElementOrField(const CallFrame& frame, std::size_t store);
    bool WritesIntoElement() const noexcept;
    bool DroppedNext() const noexcept;
    bool ConstantOnlyJoined(const CallFrame& frame);
    bool TextFormOnlyJoined(const CallFrame& frame);
    bool JoinInPlace(std::size_t n, Result& joined);
    Result ExecuteClosure(CallFrame& frame, std::size_t at);
    Result ExecuteIteratorStart();
    bool ThisProperty(CallFrame& frame);
    Result ReadProperty(const ByteCode& chunk, std::size_t at, Object& slot, Object& object,
                        std::shared_ptr<InstanceObject>& instance);
    bool ReadInstanceProperty(const ByteCode& chunk, std::size_t at, Result& read);
    bool WriteInstanceProperty(const ByteCode& chunk, std::uint16_t index, std::size_t next);
    bool ReadStructProperty(const ByteCode& chunk, std::size_t at);
    bool WriteStructProperty(const ByteCode& chunk, std::uint16_t index, std::size_t next);
    Result BindMethod(Object& result, Object& receiver, bool take, const ClassMethod& method);
    Result CallBoundMethod(CallFrame*& frame, Object* slots, std::uint8_t count, BoundMethodObject& bound);
    bool DeferMethod(const ByteCode& chunk, std::size_t at, std::size_t slot, InstanceObject& instance,
                     const ClassMethod& method);
    const ClassMethod* PendingMethod(std::size_t slot, const Object& callee) noexcept;
    Result CallPendingMethod(CallFrame*& frame, Object* slots, std::uint8_t count, const ClassMethod& method);
    // Drops the notes of the methods waiting at slot `from` or above.
    [[gnu::always_inline]] void DropPendingMethods(std::size_t from) noexcept {
        while (!waitingMethods_.empty() && waitingMethods_.back().slot >= from)
            waitingMethods_.pop_back();
    }
    void ReleaseBoundMethods() noexcept;
    Result ExecuteClassInstruction(std::uint8_t op, CallFrame*& frame, std::size_t operands);
    Result ExecuteNew();
    // NEW where `slot` is (the loop of plain steps): false, with nothing
    // changed, where it holds no class or an allocation fails.
    bool NewInPlace(Object& slot) noexcept;

    std::uint32_t frameCount_ = 0;
    TryRecord try_;
    // A text variable's text form taken by TOSTR as a reference to the
    // variable: the instructions up to the STRCAT that joins it (and the
    // assignment back and pop after it) read values only, so the STRCAT
    // appends the other parts to the variable's own text.
    struct JoinOnto {
        CallFrame* frame = nullptr;  // none when no join is pending
        std::size_t slot = 0;        // the stack slot of the reference
        std::size_t after = 0;       // the offset just past the STRCAT
        Object* variable = nullptr;
        std::int32_t limit = -1;  // the variable's text limit
        // A WSTRING variable: its reference stands for its text form, which
        // the STRCAT (or, where the join no longer holds, whatever drops the
        // join) must read as UTF-8.
        bool wide = false;
        std::size_t convert = 0;  // the offset of the conversion after the STRCAT (0: none)
    };
    JoinOnto join_;
    // A WSTRING variable joined onto in place, whose reference the
    // conversion after the STRCAT (at `after`, its end) leaves as it is.
    struct WideJoined {
        CallFrame* frame = nullptr;
        std::size_t after = 0;
        Object* variable = nullptr;
    };
    WideJoined wideJoined_;
    const ByteCode* wideConvertChunk_ = nullptr;  // the last conversion after a join looked at
    std::size_t wideConvertAt_ = 0;
    bool wideConvertKnown_ = false;  // whether it converts a STRING to a WSTRING
    bool JoinsOntoWideVariable(const CallFrame& frame, Object* variable);
    bool CapturedTextJoinedOntoItself(CallFrame& frame, Object* location);
    bool JoinWideInPlace(const JoinOnto& join, std::size_t n, Result& joined);
    void TakeWideJoinApart(const JoinOnto& join);
    CallContext context_;
    std::vector<Object> values_;
    std::size_t top_ = 0;
    // Every slot at or above the mark is empty: the end of a run empties
    // the slots between the top and the mark, not the whole stack. Every
    // write to a slot at or above the top is checked against it (Reach).
    std::size_t reach_ = 0;
    std::vector<std::uint8_t> rpcBuffer_;
    std::vector<std::unique_ptr<CallFrame>> frames_;
    std::uint32_t slotsPerFrame_ = kDefaultSlotsPerFrame;
    std::uint32_t instructionLimit_ = kDefaultInstructionLimit;
    std::int64_t budget_ = 0;
    bool running_ = false;
    IDebugger* debugger_ = nullptr;
    ModuleLoader loader_;
    std::map<std::string, std::shared_ptr<ByteCode>> modules_;
    std::map<std::string, Object> moduleCache_;
    std::vector<std::string> importing_;
    std::vector<std::shared_ptr<UpvalueObject>> closedUpvalues_;
    // The count of closedUpvalues_ at which those that hold nothing anyone
    // reaches are let go of (KeepClosed): twice what was left the last time,
    // 1,024 at least.
    static constexpr std::size_t kFirstClosedLook = 1024;
    std::size_t closedLook_ = kFirstClosedLook;
    bool lookedWhileRunning_ = false;  // since the last run's end
    HeldValueCycles cycles_;
    // The instances whose fields were last read through a reference, kept
    // alive while such a reference may still be on the stack.
    std::array<std::shared_ptr<InstanceObject>, 16> pinnedInstances_;
    // LIST, MAP and DICT records held (RecordOwners) while a reference
    // into one, on the stack, may be in use across code of the program:
    // the record, its kind and the frame (by count) and slot of the
    // reference.
    struct HeldRecord {
        void* record;
        std::uint8_t kind;  // kHeldList, kHeldMap or kHeldDict
        std::uint32_t frame;
        std::size_t slot;
    };
    static constexpr std::uint8_t kHeldList = 0;
    static constexpr std::uint8_t kHeldMap = 1;
    static constexpr std::uint8_t kHeldDict = 2;
    static constexpr std::uint8_t kHeldInstance = 3;  // the record: a counted owner of the instance
    std::vector<HeldRecord> heldRecords_;
    // Holds the record for the reference about to lie at `slot` in the
    // running frame (false where no memory is left for the note); the
    // holds of references that lay there or above, and of frames left
    // since, are let go of first.
    bool HoldRecord(void* record, std::uint8_t kind, std::size_t slot) noexcept;
    // As HoldRecord, the instance whose field a reference at `slot` refers
    // to kept (the ring of pins may pass it on while the code runs).
    bool HoldInstance(const std::shared_ptr<InstanceObject>& instance, std::size_t slot) noexcept;
    friend struct HeldReferences;
    // Lets go of the holds of frames above `frame`, and of its own at
    // `slot` or above; with `leftOnStack` (a run's end), a reference a
    // failure left below the top is first replaced by a copy of what it
    // refers to.
    void LetGoHeldRecords(std::uint32_t frame, std::size_t slot, bool leftOnStack = false) noexcept;
    std::uint32_t nextPin_ = 0;
    // Bound-method records made by property reads, used again once nothing
    // else holds them; emptied at the end of a run.
    std::array<std::shared_ptr<BoundMethodObject>, 32> boundMethods_;
    std::uint32_t nextBound_ = 0;
    // A method read off an instance (`x.m`, `this.m`, `super.m`) that the
    // call after its arguments takes as callee at once: the instance (or a
    // reference to the receiver of the frame that reads `this.m` or
    // `super.m`) stands in the callee's slot and its method waits here, no
    // bound method made, until that call enters it. Entries lie in the
    // order of their slots.
    struct WaitingMethod {
        std::size_t slot;
        const InstanceObject* instance;
        const ClassMethod* method;
    };
    // The waiting methods, innermost last: a note costs a store in line,
    // the room grows out of line (and is kept).
    class WaitingMethods {
      public:
        bool empty() const noexcept { return size_ == 0; }
        const WaitingMethod& back() const noexcept { return room_[size_ - 1]; }
        void pop_back() noexcept { --size_; }
        [[gnu::always_inline]] void push_back(const WaitingMethod& method) {
            if (size_ == room_.size())
                Grow();
            room_[size_++] = method;
        }

      private:
        [[gnu::noinline]] void Grow();
        std::vector<WaitingMethod> room_;
        std::size_t size_ = 0;
    };
    WaitingMethods waitingMethods_;
    // The loop of plain steps notes waiting methods as the lane does.
    friend struct PlainMethodNotes;
    // The lane and the loop of plain steps change frames through one code.
    friend struct FrameChanges;
    friend struct PlainInstances;
    // The loop of plain steps takes text forms and joins as the general
    // step's code takes them.
    friend struct PlainJoins;
    std::unordered_set<std::string> inputSymbols_;
    ByteCode* runChunk_ = nullptr;
};

}  // namespace QvMeasSrv

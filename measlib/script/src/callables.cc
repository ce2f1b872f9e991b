// Native and compiled functions behind one interface, and CALLABLE values.
#include "measlib/script/callables.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "measlib/model/type_entry_queries.h"
#include "measlib/script/builtins_misc.h"
#include "measlib/script/byte_code.h"
#include "measlib/script/call_context.h"
#include "measlib/script/compiler.h"
#include "measlib/script/interpreter.h"
#include "storage_internal.h"

namespace QvMeasSrv {

namespace {
// The body of every callable without compiled code.
const std::shared_ptr<ByteCode> kNoByteCode;
}  // namespace

using namespace ScriptDetail;

const TypeTag kCallableTag{"CALLABLE"};

// --- Function ---------------------------------------------------------------------------------

const std::shared_ptr<ByteCode>& Function::GetByteCode() const noexcept { return kNoByteCode; }

Function::Function() : function_(&Builtins::Identity), entry_(FunctionProvider::FindFunctionByPointer(function_)) {}

Function::Function(const char* name) : function_(&Builtins::Identity) {
    if (name == nullptr || *name == '\0') {
        entry_ = FunctionProvider::FindFunctionByPointer(function_);
        return;
    }
    NativeFunction found = nullptr;
    QvComRef<IQvMeasMethodEntry> entry =
        FunctionProvider::FindFunction(name, static_cast<std::uint32_t>(std::strlen(name)), &found);
    if (entry && found != nullptr) {
        function_ = found;
        entry_ = std::move(entry);
    }
}

Function::Function(NativeFunction function, IQvMeasMethodEntry* entry) : function_(function), entry_(entry) {
    if (function_ == nullptr) {
        function_ = &Builtins::Identity;
        entry_ = FunctionProvider::FindFunctionByPointer(function_);
    }
}

Result Function::Invoke(std::uint32_t count, Object* objects, CallContext* context) const {
    if (function_ == nullptr)
        return Result::FromCodeText(ErrorCode::InvalidState, "Function pointer is null");
    return function_(count, objects, context);
}

void Function::Swap(Function& other) noexcept {
    std::swap(function_, other.function_);
    entry_.Swap(other.entry_);
}

// --- FunctionObject ---------------------------------------------------------------------------

ResultOr<FunctionObject> FunctionObject::Create(const std::shared_ptr<ByteCode>& code) {
    if (code == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Bytecode is null.", QV_HERE);
    if (code->locals.size() > 2)
        return Fail(ErrorCode::InvalidParameter, "Bytecode contains more than one value.", QV_HERE);
    if (code->locals.size() < 2 || !code->locals[1].value.IsCallable())
        return Fail(ErrorCode::InvalidParameter, "First bytecode value is not a function object.", QV_HERE);
    const CallableObject* callable = code->locals[1].value.GetCallable();
    if (callable == nullptr || !CallableObject::IsSet(*callable))
        return Fail(ErrorCode::InvalidParameter, "Function is null.", QV_HERE);
    std::shared_ptr<ByteCode> body = CallableObject::GetByteCode(*callable);
    if (body == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Function contains no code.", QV_HERE);
    QvComRef<IQvMeasMethodEntry> entry = CallableObject::GetMethodEntry(*callable);
    if (!entry)
        return Fail(ErrorCode::InvalidParameter, "Function info is null.", QV_HERE);
    FunctionObject function;
    function.code_ = std::move(body);
    function.entry_ = std::move(entry);
    return function;
}

ResultOr<FunctionObject> FunctionObject::Create(const std::shared_ptr<ByteCode>& code, IQvMeasMethodEntry* entry) {
    if (entry == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Method info is null.", QV_HERE);
    FunctionObject function;
    function.code_ = code;
    function.entry_ = QvComRef<IQvMeasMethodEntry>(entry);
    return function;
}

ResultOr<FunctionObject> FunctionObject::FromSource(const char* text, IScriptRTE* rte) {
    std::shared_ptr<ByteCode> code;
    try {
        code = std::make_shared<ByteCode>();
    } catch (const std::bad_alloc&) {
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate byte code.", QV_HERE);
    }
    Compiler compiler;
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > 0xFFFFFFFFu)
        return Fail(ErrorCode::InvalidSize, "Script text is too long.", QV_HERE);
    Result compiled = compiler.CompileText(text, static_cast<std::uint32_t>(length), code, rte);
    if (!compiled.IsOk())
        return compiled;
    return Create(code);
}

Result FunctionObject::Invoke(std::uint32_t count, Object* objects, CallContext* context) const {
    if (code_ == nullptr)
        return Fail(ErrorCode::InvalidState, "No byte code.", QV_HERE);
    if (context == nullptr)
        return Fail(ErrorCode::InvalidContext, "Context is null.", QV_HERE);
    Interpreter* interpreter = context->GetInterpreter();
    if (interpreter == nullptr)
        return Fail(ErrorCode::InvalidContext, "Interpreter is invalid.", QV_HERE);
    if (context->Rte() == nullptr)
        return Fail(ErrorCode::InvalidContext, "Runtime environment is invalid.", QV_HERE);
    const KpwMethodEntry* raw = entry_ ? entry_->GetEntry() : nullptr;
    if (raw == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Method info is null.", QV_HERE);
    const std::uint32_t parameters = raw->paramCount;
    const bool returns = raw->returnSize != 0;
    if (count != parameters + (returns ? 1u : 0u))
        return Fail(ErrorCode::InvalidParameter, "Invalid number of function parameters.", QV_HERE);
    if (objects == nullptr && parameters != 0)
        return Fail(ErrorCode::InvalidParameter, "Invalid function parameters.", QV_HERE);
    ResultOr<Object> value = interpreter->Execute(code_, objects, parameters, context->Rte());
    if (!value.IsOk())
        return std::move(value).TakeResult();
    if (objects != nullptr && returns)
        return Object::AssignValue(objects[count - 1], *value);
    return Result();
}

// --- CallableObject ---------------------------------------------------------------------------

namespace {

template <class T>
class Model final : public CallableObject::Concept {
  public:
    explicit Model(T held) : held_(std::move(held)) { SetBody(held_.GetByteCode()); }
    const std::shared_ptr<ByteCode>& GetByteCode() const noexcept override { return held_.GetByteCode(); }
    QvComRef<IQvMeasMethodEntry> GetMethodEntry() const override { return held_.GetMethodEntry(); }
    Result Call(std::uint32_t count, Object* objects, CallContext* context) const override {
        return held_.Invoke(count, objects, context);
    }
    NativeFunction Native() const noexcept override {
        if constexpr (std::is_same_v<T, Function>)
            return held_.GetFunction();
        else
            return nullptr;
    }

  private:
    T held_;
};

}  // namespace

CallableObject::CallableObject(Function function) : concept_(std::make_shared<Model<Function>>(std::move(function))) {}

CallableObject::CallableObject(const FunctionObject& function)
    : concept_(std::make_shared<Model<FunctionObject>>(function)) {}

Result CallableObject::Call(const CallableObject& callable, std::uint32_t count, Object* objects,
                            CallContext* context) {
    if (callable.concept_ == nullptr)
        return Fail(ErrorCode::InvalidState, "Function is null.", QV_HERE);
    return callable.concept_->Call(count, objects, context);
}

QvComRef<IQvMeasMethodEntry> CallableObject::GetMethodEntry(const CallableObject& callable) {
    return callable.concept_ != nullptr ? callable.concept_->GetMethodEntry() : QvComRef<IQvMeasMethodEntry>();
}

NativeFunction CallableObject::GetNativeFunction(const CallableObject& callable) noexcept {
    return callable.concept_ != nullptr ? callable.concept_->Native() : nullptr;
}

const std::shared_ptr<ByteCode>& CallableObject::NoByteCode() noexcept { return kNoByteCode; }

Result CallableObject::Set(Function function) {
    try {
        concept_ = std::make_shared<Model<Function>>(std::move(function));
    } catch (const std::bad_alloc&) {
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate callable object.", QV_HERE);
    }
    return Result();
}

Result CallableObject::Set(const FunctionObject& function) {
    try {
        concept_ = std::make_shared<Model<FunctionObject>>(function);
    } catch (const std::bad_alloc&) {
        return Fail(ErrorCode::OutOfMemory, "Failed to allocate callable object.", QV_HERE);
    }
    return Result();
}

void* CallableManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    switch (action) {
        case StorageAction::TypeQuery: return tag == &kCallableTag ? self->Storage() : nullptr;
        case StorageAction::Move: {
            CallableObject* source = InlineValue<CallableObject>(self);
            ::new (static_cast<void*>(other->Storage())) CallableObject(std::move(*source));
            other->SetManager(&CallableManager);
            source->~CallableObject();
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        }
        case StorageAction::Copy:
            ::new (static_cast<void*>(other->Storage())) CallableObject(*InlineValue<CallableObject>(self));
            other->SetManager(&CallableManager);
            return nullptr;
        case StorageAction::Destroy:
            InlineValue<CallableObject>(self)->~CallableObject();
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&kCallableTag);
        case StorageAction::Layout: WriteLayout(info, 0x20008020); return nullptr;
        case StorageAction::Sizes: WriteSizes(info, 16, 16); return nullptr;
        case StorageAction::Dims: WriteScalarDims(info); return nullptr;
        case StorageAction::Data:
            if (self != nullptr)
                WriteData(info, self->Storage(), self->Storage());
            return nullptr;
        default: return nullptr;
    }
}

Result Object::SetCallable(Object& target, const CallableObject& callable, IQvMeasTypeEntry* entry) {
    Object temporary;
    ::new (static_cast<void*>(temporary.Storage())) CallableObject(callable);
    temporary.SetManager(&CallableManager);
    InstallValue(target, temporary);
    ReplaceTypeEntry(target, entry);
    return Result();
}

CallableObject* Object::GetCallable() const noexcept {
    return static_cast<CallableObject*>(Deref(this)->Act(StorageAction::TypeQuery, nullptr, &kCallableTag));
}

}  // namespace QvMeasSrv

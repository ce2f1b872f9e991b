// Callables: native functions (Function) and compiled functions
// (FunctionObject) behind one interface, and the type-erased CallableObject
// that a CALLABLE value holds.
//
// Calling convention of a native function with n declared parameters: the
// count n + 1 and n + 1 consecutive objects, the arguments in declaration
// order followed by the result object, which the caller supplies and the
// function writes. A wrong count or a null array gives the bare code 1803; an
// argument of the wrong type the bare code 1806. The call context may be
// null.
#pragma once

#include <cstdint>
#include <memory>

#include "measlib/foundation/result.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/type_entries.h"
#include "measlib/script/function_registry.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

class IScriptRTE;
struct ByteCode;

class IVariadicFunction {
  public:
    virtual QvComRef<IQvMeasMethodEntry> GetMethodEntry() const = 0;
    virtual Result Call(std::uint32_t count, Object* objects, CallContext* context) const = 0;
    virtual ~IVariadicFunction() = default;
};

class Function final : public IVariadicFunction {
  public:
    // The "identity" built-in with its registry entry.
    Function();
    // The registered function of the name; "identity" without entry when the
    // name is not registered; "identity" with its entry for an empty name.
    explicit Function(const char* name);
    // A null function becomes "identity" with its registry entry.
    Function(NativeFunction function, IQvMeasMethodEntry* entry);

    QvComRef<IQvMeasMethodEntry> GetMethodEntry() const override { return entry_; }
    Result Call(std::uint32_t count, Object* objects, CallContext* context) const override {
        return Invoke(count, objects, context);
    }
    Result Invoke(std::uint32_t count, Object* objects, CallContext* context) const;
    const std::shared_ptr<ByteCode>& GetByteCode() const noexcept;
    bool IsValid() const noexcept { return function_ != nullptr; }
    NativeFunction GetFunction() const noexcept { return function_; }
    void Swap(Function& other) noexcept;

  private:
    NativeFunction function_ = nullptr;
    QvComRef<IQvMeasMethodEntry> entry_;
};

class FunctionObject final : public IVariadicFunction {
  public:
    FunctionObject() = default;

    // The function that a compiled chunk defines: its one top-level value.
    static ResultOr<FunctionObject> Create(const std::shared_ptr<ByteCode>& code);
    // A function over the chunk with that method entry (1803 "Method info is
    // null." without one).
    static ResultOr<FunctionObject> Create(const std::shared_ptr<ByteCode>& code, IQvMeasMethodEntry* entry);
    // Compiles the text into a new chunk and takes the function it defines.
    static ResultOr<FunctionObject> FromSource(const char* text, IScriptRTE* rte);

    QvComRef<IQvMeasMethodEntry> GetMethodEntry() const override { return entry_; }
    Result Call(std::uint32_t count, Object* objects, CallContext* context) const override {
        return Invoke(count, objects, context);
    }
    // Needs the context's interpreter and run-time environment.
    Result Invoke(std::uint32_t count, Object* objects, CallContext* context) const;
    const std::shared_ptr<ByteCode>& GetByteCode() const noexcept { return code_; }
    bool IsValid() const noexcept { return code_ != nullptr; }

  private:
    std::shared_ptr<ByteCode> code_;
    QvComRef<IQvMeasMethodEntry> entry_;
};

class CallableObject {
  public:
    class Concept {
      public:
        // The body, held by the model for as long as the model lives.
        virtual const std::shared_ptr<ByteCode>& GetByteCode() const noexcept = 0;
        // The same, read without a call (GetByteCode): set once the model
        // holds what it stands for.
        const std::shared_ptr<ByteCode>* Body() const noexcept { return body_; }
        virtual QvComRef<IQvMeasMethodEntry> GetMethodEntry() const = 0;
        virtual Result Call(std::uint32_t count, Object* objects, CallContext* context) const = 0;
        // The native function called, null for compiled code.
        virtual NativeFunction Native() const noexcept { return nullptr; }
        virtual ~Concept() = default;

      protected:
        void SetBody(const std::shared_ptr<ByteCode>& body) noexcept { body_ = &body; }

      private:
        const std::shared_ptr<ByteCode>* body_ = nullptr;
    };

    CallableObject() noexcept = default;
    explicit CallableObject(Function function);
    explicit CallableObject(const FunctionObject& function);

    static Result Call(const CallableObject& callable, std::uint32_t count, Object* objects, CallContext* context);
    static QvComRef<IQvMeasMethodEntry> GetMethodEntry(const CallableObject& callable);
    // The body of compiled code (null for a native function), held by the
    // callable's model: valid while the model lives.
    static const std::shared_ptr<ByteCode>& GetByteCode(const CallableObject& callable) noexcept {
        const Concept* model = callable.concept_.get();
        return model != nullptr && model->Body() != nullptr ? *model->Body() : NoByteCode();
    }
    // The body of every callable without compiled code (null).
    static const std::shared_ptr<ByteCode>& NoByteCode() noexcept;
    static bool IsSet(const CallableObject& callable) noexcept { return callable.concept_ != nullptr; }
    // The native function behind a callable, or null for compiled code.
    static NativeFunction GetNativeFunction(const CallableObject& callable) noexcept;
    // Tells two callables apart without calling them: equal exactly while
    // they share one model.
    const void* Identity() const noexcept { return concept_.get(); }
    // Whether another callable shares the model: letting this one go only
    // drops its share.
    bool SharesModel() const noexcept { return concept_.use_count() > 1; }

    // Replace the model (1802 "Failed to allocate callable object." without
    // memory).
    Result Set(Function function);
    Result Set(const FunctionObject& function);

  private:
    std::shared_ptr<const Concept> concept_;
};

static_assert(sizeof(CallableObject) == 16, "a callable fits the inline storage");

extern const TypeTag kCallableTag;

void* CallableManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

}  // namespace QvMeasSrv

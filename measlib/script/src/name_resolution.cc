// Name resolution. A name is resolved the moment the parser reaches it:
// declarations visible from the current block (innermost level first, then
// the function being declared and its parameters, then the outer levels),
// then the built-in function registry, then the run-time environment's host
// functions, RPC methods and symbols. A plain name that nothing resolves is
// read again as the type name of a composite literal.
#include <string>
#include <utility>

#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/script/function_registry.h"
#include "measlib/script/script_rte.h"
#include "parser_internal.h"

namespace QvMeasSrv {

namespace {

// What a name resolved to.
struct Resolution {
    // Kept apart from the fields below because a resolved name may have no type: a function that
    // returns nothing is found with a null type.
    bool found = false;
    TypeEntryRef type;
    SymbolEntryRef symbol;
    MethodEntryRef method;
    // Set only for a function of the built-in registry; a host function or RPC method fills the
    // method entry and leaves this null.
    NativeFunction native = nullptr;
};

// The failure of a lookup step, with the result of giving the handle back
// as its cause.
Result FailWithRelease(Result failure, RteHandleGuard& guard) {
    // Released here rather than left to the guard, so that an error in giving the handle back can
    // be reported. The lookup's own code and message stay in front; the release error only becomes
    // the cause.
    Result released = guard.Release();
    if (released.IsOk())
        return failure;
    try {
        return Result::FromCodeStringCause(failure.Code(), failure.Message(), released, QV_HERE);
    } catch (...) {
        // Building the combined result may throw; the exception stops here and the caller gets a
        // bare Internal code in place of both errors.
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result ReleaseOrFail(RteHandleGuard& guard, const char* message) {
    Result released = guard.Release();
    if (released.IsOk())
        return released;
    try {
        return Result::AddContext(released, message, QV_HERE);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

}  // namespace

ResultOr<AstNodePtr> Parser::ParseNameExpression() {
    ResultOr<AstNodePtr> identifier = ParseIdentifier();
    // Falling back to a literal relies on the name still being the current token: ParseIdentifier
    // raises its own NotFound errors before it calls Advance(). Any other code, such as Mismatch
    // for an empty type name, is returned as it is.
    if (!identifier.IsOk() && identifier.Code() == ErrorCode::NotFound)
        return ParseCompositeLiteral();
    return identifier;
}

ResultOr<AstNodePtr> Parser::ParseIdentifier() {
    const ScriptToken token = current_;
    const std::string_view text = token.View();
    Resolution r;

    // The return type of a function's method entry (none when it returns
    // nothing).
    auto returnType = [&](IQvMeasMethodEntry* method, TypeEntryRef& type) -> Result {
        const KpwMethodEntry* raw = method->GetEntry();
        // Success with the type left null, so callers must not take a null type for a failure.
        if (raw->returnDataType == 0)
            return Result();
        if (raw->returnTypeLength == 0)
            return ErrorAt(token, ErrorCode::Mismatch, "Function return type name is empty.");
        type = FindType(std::string_view(GetMethodReturnTypeName(method), raw->returnTypeLength));
        if (!type)
            return ErrorAt(token, ErrorCode::NotFound, "Failed to resolve function return type.");
        return Result();
    };

    // Declarations of the block levels.
    if (VisibleName visible = FindVisibleName(text)) {
        // Set whatever the type turns out to be, so a declaration hides a built-in or host name of
        // the same spelling even when its type is null.
        r.found = true;
        if (visible.node) {
            r.type = visible.node->GetTypeEntry();
        } else if (visible.self) {
            // The function being declared carries its method entry as well as its type, so a call
            // to itself within its body has the entry at hand.
            r.type = visible.self->GetTypeEntry();
            r.method = visible.self->GetMethodEntry();
        } else {
            r.type = visible.parameter->type;
        }
    }

    // Built-in functions.
    if (!r.found) {
        NativeFunction native = nullptr;
        MethodEntryRef method =
            FunctionProvider::FindFunction(text.data(), static_cast<std::uint32_t>(text.size()), &native);
        if (method) {
            // A built-in whose return type does not resolve ends the parse of the name with an
            // error; the environment is not asked instead.
            QV_TRY(returnType(method.Get(), r.type));
            r.method = std::move(method);
            r.native = native;
            r.found = true;
        }
    }

    // The run-time environment.
    if (!r.found && environment_ != nullptr) {
        const std::string_view name = StripEnvironmentName(text);
        // The stripped name is used for the environment only; the steps above match the text as
        // written. The characters pointer is never null, even for an empty view.
        const RteName rteName{name.data() != nullptr ? name.data() : "", static_cast<std::uint32_t>(name.size())};

        // Success does not mean found: when the lookup fails, or yields no method entry, the
        // result is OK with r.found still false and the next step is tried. Only a bad return type
        // or a failed release is an error.
        auto hostMethod = [&](RteHandleGuard& guard, bool rpc) -> Result {
            const Result lookup = rpc ? environment_->GetRpcMethodHandle(&rteName, guard.HandleAddress())
                                      : environment_->GetFunctionHandle(&rteName, guard.HandleAddress());
            if (!lookup.IsOk())
                return Result();
            const char* releaseMessage =
                rpc ? "Failed to release rpc method handle." : "Failed to release function handle.";
            IQvMeasMethodEntry* raw = nullptr;
            const Result info = rpc ? environment_->GetRpcMethodInfo(guard.Handle(), &raw)
                                    : environment_->GetFunctionInfo(guard.Handle(), &raw);
            // Adopted before info is looked at, so an entry handed out is owned on each path out.
            MethodEntryRef method = MethodEntryRef::Adopt(raw);
            if (!info.IsOk() || !method)
                return ReleaseOrFail(guard, releaseMessage);
            Result typed = returnType(method.Get(), r.type);
            if (!typed.IsOk())
                return FailWithRelease(std::move(typed), guard);
            // The handle goes back before the method is recorded; if that fails, the name counts
            // as an error although its method was found.
            QV_TRY(ReleaseOrFail(guard, releaseMessage));
            r.method = std::move(method);
            r.found = true;
            return Result();
        };

        {
            FunctionHandleGuard guard(environment_);
            QV_TRY(hostMethod(guard, false));
        }
        // RPC methods are asked for only when the stripped name holds a '#': "a#b" is tried as
        // function, RPC method, then symbol, while "ab" goes from function straight to symbol.
        if (!r.found && name.find('#') != std::string_view::npos) {
            RpcMethodHandleGuard guard(environment_);
            QV_TRY(hostMethod(guard, true));
        }
        if (!r.found) {
            SymbolHandleGuard guard(environment_);
            RteSymbolRequest request;
            request.characters = rteName.characters;
            request.length = rteName.length;
            // Both accesses are requested up front, since the token after the name, which tells
            // whether it is assigned to, has not been reached yet.
            request.access = RteAccess::ReadWrite;
            if (environment_->GetSymbolHandle(&request, guard.HandleAddress()).IsOk()) {
                IQvMeasSymbolEntry* rawSymbol = nullptr;
                IQvMeasTypeEntry* rawType = nullptr;
                const Result info = environment_->GetSymbolInfo(guard.Handle(), &rawSymbol, &rawType);
                SymbolEntryRef symbol = SymbolEntryRef::Adopt(rawSymbol);
                TypeEntryRef type = TypeEntryRef::Adopt(rawType);
                if (info.IsOk()) {
                    // Unlike a function, a symbol described by the environment must have a type,
                    // and one with a non-empty name.
                    if (!type) {
                        return FailWithRelease(PlainError(ErrorCode::NotFound, "Failed to resolve symbol type."),
                                               guard);
                    }
                    if (GetTypeNameLength(type.Get()) == 0) {
                        return FailWithRelease(PlainError(ErrorCode::Mismatch, "Symbol type name is empty."), guard);
                    }
                    r.symbol = std::move(symbol);
                    r.type = std::move(type);
                }
                QV_TRY(ReleaseOrFail(guard, "Failed to release symbol handle."));
                r.found = true;
            }
        }
    }

    if (!r.found)
        return ErrorAtQuoted(token, ErrorCode::NotFound, "Failed to resolve name '", text, "'.");
    // Moves the name into previous_ and the following token into current_; the Init call below
    // depends on both.
    QV_TRY(Advance());
    auto node = MakeNode<AstNodeIdentifier>();
    if (!node)
        return PlainError(ErrorCode::OutOfMemory, "Failed to allocate identifier node.");
    // The last argument tells whether an assignment follows directly: true for "x = 1", false for
    // "x + 1". The raw pointers are backed by r, which holds its references until this function
    // returns.
    QV_TRY(node->Init(previous_, r.type.Get(), r.symbol.Get(), r.method.Get(), r.native,
                      current_.Kind() == TokenKind::Assign));
    return AstNodePtr(std::move(node));
}

}  // namespace QvMeasSrv

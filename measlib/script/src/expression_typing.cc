// Static typing of expression nodes: each step attaches the children, takes
// the position of its token, works out the static type and, for operators
// and calls, picks the operator function and the method entry the compiler
// uses. Literals are evaluated here, since their value decides their type.
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/config_records.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/script/function_registry.h"
#include "measlib/script/syntax_tree.h"

namespace QvMeasSrv {

namespace {

Result ExpressionFail(std::uint32_t code, const char* message, const SourceLocation& where) {
    return Result::FromCodeText(code, message, where);
}

// The entry of a name through the resolver, or the global catalogue.
TypeEntryRef ResolveName(ITypeResolver* resolver, const char* name, std::uint32_t length) {
    // A null resolver is accepted: this local catalogue resolver then answers the one lookup, so
    // `r` is never null below.
    DefaultTypeResolver fallback;
    ITypeResolver* r = resolver != nullptr ? resolver : &fallback;
    return r->Resolve(name, length, nullptr);
}

// The entry of a type id's canonical name; 0x70C when it is not found.
ResultOr<TypeEntryRef> ResolveTypeIdEntry(TypeId type, ITypeResolver* resolver) {
    // The lookup goes by name, not by id, so the resolver that is passed in decides which entry
    // the canonical name leads to.
    const char* name = TypeIdName(type);
    TypeEntryRef entry = ResolveName(resolver, name, static_cast<std::uint32_t>(std::strlen(name)));
    if (!entry)
        return Result::FromCodeString(ErrorCode::NotFound, std::string("Failed to resolve type '") + name + "'.",
                                      QV_HERE);
    return entry;
}

// The description of an operator whose operands have their types only when
// the program runs.
ResultOr<MethodEntryRef> DynamicOperatorMethod(const char* name, TypeId returnType, std::uint32_t operands) {
    Cfg::MethodInfo info;
    info.SetName(name);
    info.SetReturnType(returnType);
    // Every operand is described as an OBJECT named "?", since nothing more is known of it yet.
    // The return type is the caller's choice: BOOL for a comparison or a not, OBJECT for the
    // others.
    for (std::uint32_t i = 0; i < operands; ++i)
        info.AddParamWithFlags(TypeId::OBJECT, 0, "?");
    MethodEntryRef entry = CreateMethodEntry(info);
    if (!entry)
        return Result::FromCodeString(ErrorCode::OutOfMemory, "Failed to allocate method description.", QV_HERE);
    return entry;
}

bool IsHexDigitChar(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Builds a message that starts with the token's position and quotes the literal as written, ending
// for example in "Integer literal '18446744073709551616' is out of range."
Result LiteralOutOfRange(const ScriptToken& token, const char* what) {
    std::string message = FormatTokenPosition(token, ErrorCode::OutOfRange);
    message += what;
    message += " literal '";
    message.append(token.View());
    message += "' is out of range.";
    return Result::FromCodeString(ErrorCode::OutOfRange, message, QV_HERE);
}

// The 64-bit value of an integer literal token: hexadecimal after "0x",
// else decimal; the suffix letters end the digits. A value that does not
// fit (more than 64 bits, or above the largest LINT for a signed literal)
// is refused instead of being cut.
Result IntegerLiteralValue(const ScriptToken& token, bool isSigned, std::uint64_t& value) {
    const std::string_view text = token.View();
    value = 0;
    // At least one character must follow the "0x". A bare "0x" goes to the decimal loop instead,
    // which reads the 0 and stops at the x, giving 0.
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (std::size_t i = 2; i < text.size() && IsHexDigitChar(text[i]); ++i) {
            // The test comes before the shift, while the top four bits can still be seen. Sixteen
            // digits F pass, as the value is still below 2^60 when the last one arrives; a
            // seventeenth significant digit finds bits there and is refused. Leading zeros do not
            // count.
            if ((value >> 60) != 0)
                return LiteralOutOfRange(token, "Integer");
            const char c = text[i];
            // The loop has let only hexadecimal digits through, so anything up to '9' is a decimal
            // digit. For letters the bit 0x20 folds upper to lower case: 'F' becomes 'f', and 'f'
            // - 'a' + 10 is 15.
            const std::uint64_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            value = (value << 4) | digit;
        }
        return Result();
    }
    for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The product is checked and stored first, then the digit is added to it. For
        // 18446744073709551616 the product 1844674407370955161 * 10 still fits, and adding the 6
        // overflows; with a last digit of 5 the literal is the largest value accepted.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(text[i] - '0'), &value)) {
            return LiteralOutOfRange(token, "Integer");
        }
    }
    // Only digits are read above, never a sign, so the largest decimal value that passes as signed
    // is 9223372036854775807.
    if (isSigned && value > static_cast<std::uint64_t>(INT64_MAX))
        return LiteralOutOfRange(token, "Integer");
    return Result();
}

}  // namespace

// --- operators ---------------------------------------------------------------------------

Result AstNodeUnary::Init(const ScriptToken& op, const AstNodePtr& operand, ITypeResolver* resolver) {
    // Checked before anything is stored, as the steps below read the operand's type without asking
    // again.
    if (!operand)
        return ExpressionFail(ErrorCode::InvalidParameter, "Invalid unary expression.", QV_HERE);
    return CallGuarded([&]() -> Result {
        TakeToken(op);
        operand_ = operand;
        const TokenKind kind = op.Kind();
        // The type, function and method entry are not worked out here for this token: the node
        // keeps only its token and operand.
        if (kind == TokenKind::New)
            return Result();
        const TypeId operandType = operand->GetTypeId();
        // Unary operators are counted from 0 here, but in an operator row they follow the 22
        // binary ones. That is why 22 is added wherever the function is fetched, while the name is
        // asked for with the bare index.
        const std::uint32_t index = UnaryOperatorOfToken(kind);
        // Plus is kept out of this branch because it has no operator of its own: further down it
        // becomes a conversion.
        if (operandType == TypeId::OBJECT && kind != TokenKind::Plus && index != kNoUnaryOperator) {
            // An operand whose type is known only when the program runs.
            typeId_ = kind == TokenKind::Bang ? TypeId::BOOL : TypeId::OBJECT;
            // Only the indices 22, 23, 24, 41 and 42 have a function here; for any other the
            // answer is null and the expression is refused. The function picks the row from the
            // operand it finds at run time.
            function_ = GetDynamicUnaryOperator(22 + index);
            if (function_ == nullptr)
                return ExpressionFail(ErrorCode::InvalidState, "Invalid unary variadic function pointer.", QV_HERE);
            QV_TRY_ASSIGN(typeEntry_, ResolveTypeIdEntry(typeId_, resolver));
            QV_TRY_ASSIGN(method_, DynamicOperatorMethod(GetUnaryOperatorName(index), typeId_, 1));
            return Result();
        }
        // The operand's own type is tested, before promotion, so a bitwise operator on a REAL is
        // refused here and never reaches a row.
        if (IsBitwiseToken(kind) && !IsIntegerTypeId(operandType)) {
            return ExpressionFail(ErrorCode::Mismatch, "Bitwise unary operator requires operand to be an integer.",
                                  QV_HERE);
        }
        const TypeId promoted = PromoteTypeId(operandType);
        // The result type and the row can differ: a logical operator yields BOOL but still runs in
        // the row of the promoted operand type, since that is the type of the value it reads.
        typeId_ = IsLogicalToken(kind) ? TypeId::BOOL : promoted;
        if (!IsValidTypeId(typeId_))
            return ExpressionFail(ErrorCode::Unspecified, "Failed to promote unary expression type.", QV_HERE);
        const VariadicOperator* row = GetVariadicOperators(static_cast<std::uint8_t>(promoted));
        if (row == nullptr)
            return ExpressionFail(ErrorCode::Unspecified, "Failed to resolve variadic type functions.", QV_HERE);
        // Plus is the one token allowed to go on without an operator index. This has to be settled
        // before `22 + index` is used to read the row.
        if (index == kNoUnaryOperator && kind != TokenKind::Plus)
            return ExpressionFail(ErrorCode::InvalidFormat, "Invalid unary expression token.", QV_HERE);
        // A plus sign computes nothing, so its function is just the conversion from the operand's
        // type to the promoted type. The other operators come from the row of the promoted type.
        function_ = kind == TokenKind::Plus ? GetVariadicConversion(static_cast<std::uint8_t>(operandType),
                                                                    static_cast<std::uint8_t>(promoted))
                                            : row[22 + index];
        if (function_ == nullptr)
            return ExpressionFail(ErrorCode::InvalidState, "Invalid unary variadic function pointer.", QV_HERE);
        QV_TRY_ASSIGN(typeEntry_, ResolveTypeIdEntry(typeId_, resolver));
        QV_TRY_ASSIGN(method_,
                      FunctionProvider::CreateUnaryMethod(GetUnaryOperatorName(index), typeId_, promoted, "?"));
        return Result();
    });
}

// Gives the assignment the type of its target instead of that of its value. Nothing changes when a
// side is absent, when the target's type id is not a valid one, or when both types already agree.
Result AstNodeAssign::TypeAsTarget() {
    if (!target_ || !value_)
        return Result();
    const TypeId to = target_->GetTypeId();
    if (!IsValidTypeId(to) || to == value_->GetTypeId())
        return Result();
    return CallGuarded([&]() -> Result {
        // The target's own entry is used only if it describes the target's type id. The two can
        // differ: a unit of a text, typed by AstNodeSubscript::Init, has the type LINT but still
        // the entry of the text. In that case the canonical entry is looked up in the global
        // catalogue.
        IQvMeasTypeEntry* entry = target_->GetTypeEntry().Get();
        if (entry != nullptr && QvMeasSrv::GetTypeId(entry) == to) {
            SetType(to, entry);
            return Result();
        }
        QV_TRY_ASSIGN(TypeEntryRef resolved, ResolveTypeIdEntry(to, nullptr));
        SetType(to, resolved.Get());
        return Result();
    });
}

// Works out two types: `operandType_`, in which the operator runs, and `typeId_`, which the
// expression yields. For a comparison of two LREAL values these are LREAL and BOOL. If a side is
// OBJECT, the function chosen settles the real operand type at run time, and `operandType_` serves
// only as its fallback.
Result AstNodeBinary::Init(const ScriptToken& op, const AstNodePtr& left, const AstNodePtr& right,
                           ITypeResolver* resolver) {
    if (!left)
        return ExpressionFail(ErrorCode::InvalidParameter, "Invalid lhs expression.", QV_HERE);
    if (!right)
        return ExpressionFail(ErrorCode::InvalidParameter, "Invalid rhs expression.", QV_HERE);
    return CallGuarded([&]() -> Result {
        TakeToken(op);
        left_ = left;
        right_ = right;
        const TokenKind kind = op.Kind();
        // An operand of type OBJECT has its type only when the program runs.
        const bool leftKnown = left->GetTypeId() != TypeId::OBJECT;
        const bool rightKnown = right->GetTypeId() != TypeId::OBJECT;
        // An unknown side is let through, since only the running program can tell its type. A
        // known side that is not an integer is refused at once, even if the other side is unknown.
        if (IsBitwiseToken(kind) && ((leftKnown && !IsIntegerTypeId(left->GetTypeId())) ||
                                     (rightKnown && !IsIntegerTypeId(right->GetTypeId())))) {
            return ExpressionFail(ErrorCode::Mismatch, "Bitwise binary operator requires operands to be an integer.",
                                  QV_HERE);
        }
        const TypeId l = PromoteTypeId(left->GetTypeId());
        const TypeId r = PromoteTypeId(right->GetTypeId());
        operandType_ = CommonTypeId(l, r);
        // The fallback type is the promoted type of the known side, or LINT when neither side is
        // known. So an OBJECT with an LREAL gets LREAL, and two OBJECTs get LINT.
        if (operandType_ == TypeId::OBJECT) {
            if (IsValidTypeId(l) && r == TypeId::OBJECT)
                operandType_ = l;
            else if (l == TypeId::OBJECT && IsValidTypeId(r))
                operandType_ = r;
            else if (l == TypeId::OBJECT && r == TypeId::OBJECT)
                operandType_ = TypeId::LINT;
            // A condition of unknown type is tested for being true.
            if (IsLogicalToken(kind))
                operandType_ = TypeId::BOOL;
        }
        // Logical operators are never dynamic: even with an operand of unknown type they take
        // their function from a fixed row.
        dynamic_ = !IsLogicalToken(kind) && (!leftKnown || !rightKnown);
        // The order of the cases matters: a comparison yields BOOL even when it is dynamic, so
        // only the remaining operators pass an OBJECT on to the expression around them.
        typeId_ = IsLogicalToken(kind) || IsComparisonToken(kind) ? TypeId::BOOL
                  : dynamic_                                      ? TypeId::OBJECT
                                                                  : operandType_;
        // OBJECT is tolerated as the result type of a dynamic operator only. The operand type must
        // be valid in both cases, as it selects either the row or the fallback.
        if (!IsValidTypeId(operandType_) || (!dynamic_ && !IsValidTypeId(typeId_)))
            return ExpressionFail(ErrorCode::Unspecified, "Failed to promote binary expression types.", QV_HERE);
        const VariadicOperator* row = GetVariadicOperators(static_cast<std::uint8_t>(operandType_));
        if (row == nullptr)
            return ExpressionFail(ErrorCode::Unspecified, "Failed to resolve variadic type functions.", QV_HERE);
        const std::uint32_t index = BinaryOperatorOfToken(kind);
        if (index == kNoBinaryOperator)
            return ExpressionFail(ErrorCode::InvalidFormat, "Invalid binary expression token.", QV_HERE);
        // The dynamic table is read by operator first and fallback type second; the static row
        // already belongs to the operand type and needs the operator index alone. Both use the
        // same index, so a `+` is the same column number in either.
        function_ = dynamic_ ? GetDynamicBinaryOperator(index, static_cast<std::uint8_t>(operandType_)) : row[index];
        if (function_ == nullptr)
            return ExpressionFail(ErrorCode::InvalidState, "Invalid binary variadic function pointer.", QV_HERE);
        QV_TRY_ASSIGN(typeEntry_, ResolveTypeIdEntry(typeId_, resolver));
        if (dynamic_) {
            // The description must agree with the function: a dynamic operator takes its operands
            // as they are, so both parameters are OBJECT, whereas a static one declares both with
            // the common operand type.
            QV_TRY_ASSIGN(method_, DynamicOperatorMethod(GetBinaryOperatorName(index), typeId_, 2));
        } else {
            QV_TRY_ASSIGN(method_, FunctionProvider::CreateBinaryMethod(GetBinaryOperatorName(index), typeId_,
                                                                        operandType_, operandType_, "?", "?"));
        }
        return Result();
    });
}

// --- calls -----------------------------------------------------------------------------------

Result AstNodeCall::BeginCall(const AstNodePtr& callee, const AstNodeList& arguments, AstCallKind kind) {
    // Common start of the Init methods for calls, run before they set anything else. A null callee
    // is refused before the node is touched.
    if (!callee)
        return ExpressionFail(ErrorCode::InvalidParameter, "Callee expression is null.", QV_HERE);
    callKind_ = kind;
    // Dropped here so that no declaration of an earlier script function stays with a call of
    // another kind; InitScriptCall sets its own afterwards.
    declaration_.reset();
    arguments_ = arguments;
    callee_ = callee;
    // A call has no token of its own in this step: it is placed at its callee, and failures of the
    // call can be told there.
    position_ = callee->GetPosition();
    token_ = callee->GetToken();
    return Result();
}

// Reads the return type out of `method_`, so the caller must have set that first.
Result AstNodeCall::TakeReturnType(ITypeResolver* resolver) {
    typeId_ = QvMeasSrv::GetTypeId(method_.Get());
    // A method that returns nothing is no failure: the node gets the type None and no entry is
    // looked up.
    if (typeId_ == TypeId::None)
        return Result();
    const char* name = GetMethodReturnTypeName(method_.Get());
    const std::uint16_t length = GetMethodReturnTypeNameLength(method_.Get());
    // An empty type name is not looked up, but ends in the same failure as a name the resolver
    // does not know, because the method has just claimed to return something.
    typeEntry_ = length != 0 ? ResolveName(resolver, name, length) : TypeEntryRef();
    if (!typeEntry_)
        return ExpressionFail(ErrorCode::NotFound, "Failed to resolve return type.", QV_HERE);
    return Result();
}

// The declaration node supplies the method entry, the type and the name, so no resolver is needed.
// The checks come after BeginCall; when one of them fails, the callee and arguments are already
// stored.
Result AstNodeCall::InitScriptCall(const AstNodePtr& callee, const AstNodeList& arguments,
                                   const std::shared_ptr<AstNodeFunDecl>& declaration) {
    return CallGuarded([&]() -> Result {
        QV_TRY(BeginCall(callee, arguments, AstCallKind::ScriptFunction));
        if (!declaration)
            return ExpressionFail(ErrorCode::InvalidParameter, "Calling expression is null.", QV_HERE);
        if (!declaration->GetMethodEntry())
            return ExpressionFail(ErrorCode::InvalidParameter, "Calling expressions function information is empty.",
                                  QV_HERE);
        method_ = declaration->GetMethodEntry();
        native_ = nullptr;
        // The type comes from the declaration node itself, not through TakeReturnType.
        TakeType(declaration.get());
        functionName_.assign(declaration->GetName());
        declaration_ = declaration;
        return Result();
    });
}

// Calling a struct type makes a value of it, so the type of the call is the struct itself and the
// method entry is generated from its description.
Result AstNodeCall::InitStructConstruction(const AstNodePtr& callee, const AstNodeList& arguments,
                                           IQvMeasTypeEntry* structType) {
    if (structType == nullptr)
        return ExpressionFail(ErrorCode::InvalidParameter, "Type is null.", QV_HERE);
    return CallGuarded([&]() -> Result {
        QV_TRY(BeginCall(callee, arguments, AstCallKind::StructConstruction));
        SetType(QvMeasSrv::GetTypeId(structType), structType);
        QV_TRY_ASSIGN(method_, FunctionProvider::CreateStructCreateMethod(structType));
        return Result();
    });
}

Result AstNodeCall::InitBuiltinCall(const AstNodePtr& callee, const AstNodeList& arguments, NativeFunction native,
                                    IQvMeasMethodEntry* method, ITypeResolver* resolver) {
    return CallGuarded([&]() -> Result {
        QV_TRY(BeginCall(callee, arguments, AstCallKind::BuiltinFunction));
        if (native == nullptr)
            return ExpressionFail(ErrorCode::InvalidParameter, "Calling expression is null.", QV_HERE);
        if (method == nullptr)
            return ExpressionFail(ErrorCode::InvalidParameter, "Calling expressions function information is empty.",
                                  QV_HERE);
        // The function pointer does the work, and the method entry describes it; both are
        // required, because the return type can only be read from the entry.
        native_ = native;
        method_ = MethodEntryRef(method);
        return TakeReturnType(resolver);
    });
}

Result AstNodeCall::InitHostCall(const AstNodePtr& callee, const AstNodeList& arguments, IQvMeasMethodEntry* method,
                                 bool rpc, ITypeResolver* resolver) {
    return CallGuarded([&]() -> Result {
        // `rpc` changes nothing but the recorded kind of the call; the typing is the same for both
        // kinds.
        QV_TRY(BeginCall(callee, arguments, rpc ? AstCallKind::RpcMethod : AstCallKind::HostFunction));
        if (method == nullptr)
            return ExpressionFail(ErrorCode::InvalidParameter, "Calling expressions function information is empty.",
                                  QV_HERE);
        method_ = MethodEntryRef(method);
        native_ = nullptr;
        return TakeReturnType(resolver);
    });
}

// A call whose callee is known only at run time: there is no method to describe it and the result
// is OBJECT. An operator applied to that result therefore takes the dynamic path in
// AstNodeUnary::Init or AstNodeBinary::Init.
Result AstNodeCall::InitDynamicCall(const AstNodePtr& callee, const AstNodeList& arguments) {
    return CallGuarded([&]() -> Result {
        QV_TRY(BeginCall(callee, arguments, AstCallKind::Dynamic));
        method_.Reset();
        native_ = nullptr;
        SetType(TypeId::OBJECT, nullptr);
        return Result();
    });
}

// --- literals --------------------------------------------------------------------------------

void AstNodeLiteral::TakeValueType() {
    // The answer is the address of the place where the entry is held, and it may be null; the
    // entry is then passed on as null and the type id alone describes the node.
    IQvMeasTypeEntry** entry = value_.GetTypeEntry(nullptr);
    SetType(static_cast<TypeId>(value_.GetTypeId()), entry != nullptr ? *entry : nullptr);
}

// The constant is built first and the node's type is read back from it, so the two cannot
// disagree. Signed integers become LINT, unsigned ones ULINT and reals LREAL, whatever the size of
// the number.
Result AstNodeLiteral::InitFromToken(const ScriptToken& token) {
    return CallGuarded([&]() -> Result {
        TakeToken(token);
        const char* text = token.Text();
        const std::uint32_t length = token.Length();
        switch (token.Kind()) {
            case TokenKind::Real: {
                double value = 0;
                std::size_t size = sizeof value;
                QV_TRY(ValueFromString(TypeId::LREAL, text, length, &value, &size));
                // Infinity means that the text was beyond the LREAL range. It is refused as a
                // literal instead of going on as a value.
                if (std::isinf(value))
                    return LiteralOutOfRange(token, "Floating point");
                QV_TRY(Object::SetLreal(value_, value));
                break;
            }
            case TokenKind::Sint: {
                std::uint64_t value = 0;
                QV_TRY(IntegerLiteralValue(token, true, value));
                QV_TRY(Object::SetLint(value_, static_cast<std::int64_t>(value)));
                break;
            }
            case TokenKind::Uint: {
                std::uint64_t value = 0;
                QV_TRY(IntegerLiteralValue(token, false, value));
                QV_TRY(Object::SetUlint(value_, value));
                break;
            }
            case TokenKind::String:
            case TokenKind::IntString: {
                // The number of characters before the contents: the opening quote, or a prefix
                // character and the quote. The extra 1 taken off the length is the closing quote,
                // so a quoted ab of length 4 passes on 4 - 1 - 1 = 2 characters.
                const std::uint32_t skip = token.Kind() == TokenKind::String ? 1 : 2;
                std::string decoded;
                if (length >= 2) {
                    QV_TRY_ASSIGN(decoded, DecodeStringEscapes(text + skip, length - skip - 1));
                }
                QV_TRY(Object::SetStringFromText(value_, decoded.data(), decoded.size()));
                break;
            }
            case TokenKind::EscString: {
                std::string collapsed;
                // Backslash sequences are not decoded in this kind of text; only doubled quotes
                // are reduced to one. The 3 characters taken off are the two before the contents
                // and the closing quote.
                if (length >= 2)
                    collapsed = CollapseDoubledQuotes(text + 2, length - 3);
                QV_TRY(Object::SetStringFromText(value_, collapsed.data(), collapsed.size()));
                break;
            }
            case TokenKind::True:
            case TokenKind::False: {
                bool value = false;
                QV_TRY(ParseBool(text, length, value));
                QV_TRY(Object::SetBool(value_, value));
                break;
            }
            default: break;
        }
        if (token.Kind() == TokenKind::Real || token.Kind() == TokenKind::Sint || token.Kind() == TokenKind::Uint) {
            // A number's entry says no more than its type: the node has
            // it, the constant does not, so that the values made from it
            // are plain numbers like the ones operators compute.
            const QvComRef<IQvMeasTypeEntry> entry = value_.DeriveTypeEntry(nullptr, false);
            SetType(static_cast<TypeId>(value_.GetTypeId()), entry.Get());
            return Result();
        }
        // Reached by texts and booleans, which take whatever entry the constant carries.
        TakeValueType();
        return Result();
    });
}

// Takes a constant that was already evaluated, together with the nodes it came from. The value
// must be stored before TakeValueType, which reads the type from it.
Result AstNodeLiteral::InitWithValue(const ScriptToken& token, const Object& value, const AstNodeList& first,
                                     const AstNodeList& second) {
    return CallGuarded([&]() -> Result {
        TakeToken(token);
        first_ = first;
        second_ = second;
        value_ = value;
        TakeValueType();
        return Result();
    });
}

// --- names, members and the rest ---------------------------------------------------------------

Result AstNodeIdentifier::Init(const ScriptToken& token, IQvMeasTypeEntry* type, IQvMeasSymbolEntry* hostSymbol,
                               IQvMeasMethodEntry* method, NativeFunction native, bool assignmentTarget) {
    return CallGuarded([&]() -> Result {
        TakeToken(token);
        name_ = token.ToString();
        native_ = native;
        assignmentTarget_ = assignmentTarget;
        method_ = MethodEntryRef(method);
        hostSymbol_ = SymbolEntryRef(hostSymbol);
        // A name without a known type becomes OBJECT, which makes the operators that use it choose
        // their types at run time.
        SetType(type != nullptr ? QvMeasSrv::GetTypeId(type) : TypeId::OBJECT, type);
        return Result();
    });
}

// The type is that of the member when the object's entry describes one by this name. Otherwise the
// node takes the type of the object, so an access on an OBJECT stays OBJECT.
AstNodePropGet::AstNodePropGet(AstNodePtr object, const ScriptToken& memberName)
    : AstNodeExpr(AstNodeKind::PropGet), memberName_(memberName.ToString()), object_(std::move(object)) {
    // (At the member's name: a failure of the read, or of a call of the
    // member, is told at its line.)
    position_ = memberName.Position();
    // The member `object_` is read from here on, as the parameter has been moved from. Without an
    // object no type is set.
    if (!object_)
        return;
    IQvMeasTypeEntry* objectType = object_->GetTypeEntry().Get();
    if (objectType != nullptr && HasSubItems(objectType)) {
        const KpwDatatypeEntry* member = DatatypeEntryFindSubItem(objectType->GetEntry(), memberName_.data(),
                                                                  static_cast<std::uint32_t>(memberName_.size()));
        if (member != nullptr) {
            TypeEntryRef memberType = CreateTypeEntry(member);
            if (memberType) {
                SetType(QvMeasSrv::GetTypeId(memberType.Get()), memberType.Get());
                return;
            }
        }
    }
    TakeType(object_.get());
}

AstNodePropSet::AstNodePropSet(AstNodePtr object, const ScriptToken& memberName, AstNodePtr value)
    : AstNodeExpr(AstNodeKind::PropSet),
      memberName_(memberName.ToString()),
      value_(std::move(value)),
      object_(std::move(object)) {
    position_ = memberName.Position();
    // Like an assignment, the expression has a type that comes from a side of it: here that of the
    // value written, not of the member.
    TakeType(value_.get());
}

Result AstNodeSubscript::Init(const AstNodePtr& object, const AstNodePtr& index, IQvMeasTypeEntry* elementType,
                              bool assignmentTarget, SourcePosition position) {
    if (!index)
        return ExpressionFail(ErrorCode::InvalidParameter, "Invalid subscript index expression.", QV_HERE);
    if (!object)
        return ExpressionFail(ErrorCode::InvalidParameter, "Invalid subscript object expression.", QV_HERE);
    object_ = object;
    index_ = index;
    assignmentTarget_ = assignmentTarget;
    position_ = position;
    // AstNodeUnary::Init gave such an index, as in a[i++], the promoted type; the index node is
    // changed here to keep its operand's type. The check of the kind is what makes the cast valid.
    if (index->GetKind() == AstNodeKind::Unary &&
        (index->GetToken() == TokenKind::PlusPlus || index->GetToken() == TokenKind::MinusMinus))
        static_cast<AstNodeUnary&>(*index).KeepOperandType();
    // Without an element type from the caller, the entry of the container stands in for it.
    IQvMeasTypeEntry* entry = elementType != nullptr ? elementType : object->GetTypeEntry().Get();
    TypeId type = QvMeasSrv::GetTypeId(entry);
    // An element of an array of texts is a text; of a text, a unit.
    if (IQvMeasTypeEntry* container = object->GetTypeEntry().Get(); IsArrayOfTexts(container))
        type = ArrayOfTextsElement(container);
    else if (type == TypeId::STRING || type == TypeId::WSTRING)
        type = TypeId::LINT;
    // Only the type id was adjusted above, so for a unit of a text the node holds LINT beside an
    // entry that still describes the text. Code that uses the entry has to compare it with the
    // type id, as AstNodeAssign::TypeAsTarget does.
    SetType(type, entry);
    return Result();
}

Result AstNodeTernary::Init(const ScriptToken& question, const AstNodePtr& condition, const AstNodePtr& thenOperand,
                            const AstNodePtr& elseOperand) {
    TakeToken(question);
    condition_ = condition;
    if (!condition_)
        return ExpressionFail(ErrorCode::InvalidParameter, "Ternary expression condition is null.", QV_HERE);
    then_ = thenOperand;
    if (!then_)
        return ExpressionFail(ErrorCode::InvalidParameter, "Ternary expression 'then' branch is null.", QV_HERE);
    else_ = elseOperand;
    if (!else_)
        return ExpressionFail(ErrorCode::InvalidParameter, "Ternary expression 'else' branch is null.", QV_HERE);
    const TypeId thenType = then_->GetTypeId();
    const TypeId elseType = else_->GetTypeId();
    // One branch of unknown type is enough to make the whole expression OBJECT, and the branches
    // are then not compared at all.
    if (thenType != TypeId::OBJECT && elseType != TypeId::OBJECT) {
        // The types must be identical, as no promotion takes place here: an LINT and an LREAL
        // branch are refused, not brought to a common type.
        if (thenType != elseType)
            return ExpressionFail(ErrorCode::Mismatch, "Ternary expression branches must have the same type.", QV_HERE);
        TakeType(then_.get());
    } else {
        SetType(TypeId::OBJECT, nullptr);
    }
    return Result();
}

}  // namespace QvMeasSrv

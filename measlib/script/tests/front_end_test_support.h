// Helpers of the front-end tests: a run-time environment with symbols,
// functions and RPC methods that counts its handles, and parse helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "measlib/model/config_records.h"
#include "measlib/model/symbol_entry_object.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/script/lexer.h"
#include "measlib/script/parser.h"
#include "measlib/script/script_rte.h"
#include "measlib/script/syntax_tree.h"

namespace QvMeasSrv::FrontEndTest {

// A method description; a return type of None returns nothing.
inline MethodEntryRef Method(const char* name, TypeId returnType, const std::vector<TypeId>& parameters) {
    Cfg::MethodInfo info;
    info.Name = name;
    info.Id = returnType;
    if (returnType != TypeId::None) {
        info.TypeName = TypeIdName(returnType);
        info.TypeGuid = TypeIdToGuid(returnType);
        info.Size = TypeIdSize(returnType);
    }
    int index = 0;
    for (TypeId parameter : parameters) {
        Cfg::ParamInfo param(parameter);
        param.Name = "p" + std::to_string(index++);
        param.TypeName = TypeIdName(parameter);
        param.Flags = 1;
        info.ParamInfos.push_back(param);
    }
    return CreateMethodEntry(info);
}

class FakeRte : public IScriptRTE {
  public:
    struct Symbol {
        std::string typeName;
        std::vector<std::uint8_t> bytes;
        bool withType = true;
        bool infoFails = false;
        TypeEntryRef explicitType;  // given instead of the entry of typeName
    };

    std::map<std::string, Symbol> symbols;
    std::map<std::string, MethodEntryRef> functions;
    std::map<std::string, MethodEntryRef> rpcMethods;
    // Every name asked for, in order, with its kind ('s', 'f', 'r').
    std::vector<std::string> requests;
    int symbolReads = 0;
    int openHandles = 0;
    bool failReleases = false;

    // The value's C++ type must have the size of the symbol's type: the
    // symbol's bytes are copied from it.
    template <class T>
    void AddSymbol(const std::string& name, TypeId type, const T* data) {
        const std::uint32_t size = TypeIdSize(type);
        if (size != sizeof(T)) {
            ADD_FAILURE() << "symbol " << name << ": a " << sizeof(T) << "-byte value for a " << TypeIdName(type);
            return;
        }
        Symbol symbol;
        symbol.typeName = TypeIdName(type);
        symbol.bytes.assign(reinterpret_cast<const std::uint8_t*>(data),
                            reinterpret_cast<const std::uint8_t*>(data) + size);
        symbols[name] = symbol;
    }

    Result ReleaseSymbolHandle(std::uint64_t) override { return Release(); }
    Result GetSymbolHandle(const RteSymbolRequest* request, std::uint64_t* handle) override {
        const std::string name(request->characters, request->length);
        requests.push_back("s:" + name);
        auto found = symbols.find(name);
        if (found == symbols.end())
            return Result::FromCode(0x70C);
        *handle = Handle(name);
        ++openHandles;
        return Result();
    }
    Result ReadSymbol(std::uint64_t handle, void* buffer, std::uint32_t* size) override {
        Symbol& symbol = symbols.at(names_.at(handle));
        if (buffer != nullptr) {
            ++symbolReads;
            std::memcpy(buffer, symbol.bytes.data(), std::min<std::size_t>(*size, symbol.bytes.size()));
        }
        *size = static_cast<std::uint32_t>(symbol.bytes.size());
        return Result();
    }
    Result WriteSymbol(std::uint64_t handle, const void* data, std::uint32_t* size) override {
        Symbol& symbol = symbols.at(names_.at(handle));
        std::memcpy(symbol.bytes.data(), data, std::min<std::size_t>(*size, symbol.bytes.size()));
        *size = static_cast<std::uint32_t>(symbol.bytes.size());
        return Result();
    }
    Result GetSymbolInfo(std::uint64_t handle, IQvMeasSymbolEntry** symbolOut, IQvMeasTypeEntry** typeOut) override {
        const std::string& name = names_.at(handle);
        Symbol& symbol = symbols.at(name);
        if (symbol.infoFails)
            return Result::FromCode(0x70B);
        if (symbolOut != nullptr) {
            Cfg::Symbol description;
            description.Name = name;
            description.TypeName = symbol.typeName;
            *symbolOut = CreateSymbolEntry(description).Detach();
        }
        if (typeOut != nullptr && symbol.withType) {
            *typeOut = symbol.explicitType ? TypeEntryRef(symbol.explicitType).Detach()
                                           : ResolveType(symbol.typeName.c_str(), nullptr).Detach();
        }
        return Result();
    }
    Result ResizeSymbol(std::uint64_t, std::uint32_t) override { return Result(); }
    Result ReleaseFunctionHandle(std::uint64_t) override { return Release(); }
    Result GetFunctionHandle(const RteName* name, std::uint64_t* handle) override {
        return Lookup("f:", functions, name, handle);
    }
    Result GetFunctionInfo(std::uint64_t handle, IQvMeasMethodEntry** method) override {
        *method = MethodEntryRef(functions.at(names_.at(handle))).Detach();
        return Result();
    }
    Result CallFunction(std::uint64_t, std::uint32_t, Object*) override { return Result::FromCode(0x701); }
    Result ReleaseRpcMethodHandle(std::uint64_t) override { return Release(); }
    Result GetRpcMethodHandle(const RteName* name, std::uint64_t* handle) override {
        return Lookup("r:", rpcMethods, name, handle);
    }
    Result GetRpcMethodInfo(std::uint64_t handle, IQvMeasMethodEntry** method) override {
        *method = MethodEntryRef(rpcMethods.at(names_.at(handle))).Detach();
        return Result();
    }
    Result CallRpcMethod(std::uint64_t, const void*, std::uint32_t*, void*, std::uint32_t*) override {
        return Result::FromCode(0x701);
    }
    Result PrintMessage(std::int32_t, const char*, ...) override { return Result(); }
    Result ExitScript(std::uint64_t, std::uint32_t code, const char*, std::uint32_t) override {
        return Result::FromCode(code);
    }

  private:
    Result Release() {
        if (failReleases)
            return Result::FromCodeText(0x70B, "Invalid handle.");
        --openHandles;
        return Result();
    }
    std::uint64_t Handle(const std::string& name) {
        names_.push_back(name);
        return names_.size() - 1;
    }
    Result Lookup(const char* kind, const std::map<std::string, MethodEntryRef>& table, const RteName* name,
                  std::uint64_t* handle) {
        const std::string text(name->characters, name->length);
        requests.push_back(kind + text);
        if (table.find(text) == table.end())
            return Result::FromCode(0x70C);
        *handle = Handle(text);
        ++openHandles;
        return Result();
    }

    std::vector<std::string> names_{""};  // handle 0 is none
};

// A parse of one text; the text, lexer and parser stay alive with it.
struct Parsed {
    std::string text;
    ScriptLexer lexer;
    Parser parser;
    Result result;

    Parsed(std::string source, IScriptRTE* rte) : text(std::move(source)), lexer(text) {
        result = parser.ParseProgram(lexer, rte);
    }
    const AstNodePtr& Last() const { return parser.GetStatement(parser.GetStatementCount() - 1); }
    // The expression of the last statement (an expression statement).
    AstNodePtr LastExpression() const {
        const AstNodePtr& last = Last();
        EXPECT_EQ(last->GetKind(), AstNodeKind::ExprStmt);
        return static_cast<const AstNodeExprStmt&>(*last).GetExpression();
    }
};

inline std::unique_ptr<Parsed> Parse(const std::string& text, IScriptRTE* rte = nullptr) {
    return std::make_unique<Parsed>(text, rte);
}

// The message of a failed result ("" for success).
inline std::string MessageOf(const Result& result) { return result.IsOk() ? std::string() : result.Message(); }
template <class T>
std::string MessageOf(const ResultOr<T>& result) {
    return MessageOf(result.GetResult());
}

// The message without its position prefix ("line ..: [0x........] ").
inline std::string Unpositioned(const Result& result) {
    const std::string message = MessageOf(result);
    const std::size_t end = message.find("] ");
    return message.rfind("line ", 0) == 0 && end != std::string::npos ? message.substr(end + 2) : message;
}

}  // namespace QvMeasSrv::FrontEndTest

namespace QvMeasSrv::FrontEndTest {

// The shape of an expression tree as a compact prefix form:
// (op L R), (op X) for prefix and (X op) for postfix operators, (= T V),
// (? C T E), (. O m), (.= O m V), ([] O I), (group X), (try X),
// name(args) for calls, [a, b] for list and T{k: v} for composite literals.
inline std::string Dump(const AstNodePtr& node);

inline std::string DumpList(const AstNodeList& nodes) {
    std::string out;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        out += (i != 0 ? ", " : "") + Dump(nodes[i]);
    return out;
}

inline std::string Dump(const AstNodePtr& node) {
    if (!node)
        return "<null>";
    switch (node->GetKind()) {
        case AstNodeKind::Unary: {
            const auto& unary = static_cast<const AstNodeUnary&>(*node);
            const std::string op = GetTokenKindName(unary.GetToken());
            return unary.IsPrefix() ? "(" + op + " " + Dump(unary.GetOperand()) + ")"
                                    : "(" + Dump(unary.GetOperand()) + " " + op + ")";
        }
        case AstNodeKind::Binary: {
            const auto& binary = static_cast<const AstNodeBinary&>(*node);
            return "(" + std::string(GetTokenKindName(binary.GetToken())) + " " + Dump(binary.GetLeft()) + " " +
                   Dump(binary.GetRight()) + ")";
        }
        case AstNodeKind::Assign: {
            const auto& assign = static_cast<const AstNodeAssign&>(*node);
            return "(= " + Dump(assign.GetTarget()) + " " + Dump(assign.GetValue()) + ")";
        }
        case AstNodeKind::Group: return "(group " + Dump(static_cast<const AstNodeGroup&>(*node).GetInner()) + ")";
        case AstNodeKind::Literal: {
            const auto& literal = static_cast<const AstNodeLiteral&>(*node);
            if (literal.GetToken() == TokenKind::LeftBracket)
                return "[" + DumpList(literal.GetFirstList()) + "]";
            if (literal.GetToken() == TokenKind::LeftBrace) {
                std::string out = std::string(node->GetTypeName()) + "{";
                const AstNodeList& keys = literal.GetFirstList();
                const AstNodeList& values = literal.GetSecondList();
                for (std::size_t i = 0; i < keys.size(); ++i) {
                    out += (i != 0 ? ", " : "") + Dump(keys[i]);
                    if (i < values.size())
                        out += ": " + Dump(values[i]);
                }
                return out + "}";
            }
            std::string text;
            if (!Object::ToString(literal.GetValue(), text).IsOk())
                return "<literal>";
            return literal.GetToken() == TokenKind::String || literal.GetToken() == TokenKind::EscString ||
                           literal.GetToken() == TokenKind::IntString
                       ? "'" + text + "'"
                       : (text.empty() ? std::string(GetTokenKindName(literal.GetToken())) : text);
        }
        case AstNodeKind::Identifier: return std::string(node->GetName());
        case AstNodeKind::Call: {
            const auto& call = static_cast<const AstNodeCall&>(*node);
            const std::string callee = call.GetCallee() && call.GetCallee()->GetKind() == AstNodeKind::Identifier
                                           ? std::string(call.GetName())
                                           : Dump(call.GetCallee());
            return callee + "(" + DumpList(call.GetArguments()) + ")";
        }
        case AstNodeKind::PropGet: {
            const auto& get = static_cast<const AstNodePropGet&>(*node);
            return "(. " + Dump(get.GetObject()) + " " + get.GetMemberName() + ")";
        }
        case AstNodeKind::PropSet: {
            const auto& set = static_cast<const AstNodePropSet&>(*node);
            return "(.= " + Dump(set.GetObject()) + " " + set.GetMemberName() + " " + Dump(set.GetValue()) + ")";
        }
        case AstNodeKind::Ternary: {
            const auto& ternary = static_cast<const AstNodeTernary&>(*node);
            return "(? " + Dump(ternary.GetCondition()) + " " + Dump(ternary.GetThen()) + " " +
                   Dump(ternary.GetElse()) + ")";
        }
        case AstNodeKind::Subscript: {
            const auto& subscript = static_cast<const AstNodeSubscript&>(*node);
            return "([] " + Dump(subscript.GetObject()) + " " + Dump(subscript.GetIndex()) + ")";
        }
        case AstNodeKind::Try: return "(try " + Dump(static_cast<const AstNodeTry&>(*node).GetExpression()) + ")";
        case AstNodeKind::InterpString: {
            const auto& text = static_cast<const AstNodeInterpString&>(*node);
            std::string out = "(str";
            for (std::size_t i = 0; i < text.GetParts().size(); ++i) {
                out += " '" + text.GetParts()[i] + "'";
                if (i < text.GetExpressions().size())
                    out += " " + Dump(text.GetExpressions()[i]);
            }
            return out + ")";
        }
        case AstNodeKind::ExprStmt: return Dump(static_cast<const AstNodeExprStmt&>(*node).GetExpression()) + ";";
        default: return "<" + std::to_string(static_cast<int>(node->GetKind())) + ">";
    }
}

}  // namespace QvMeasSrv::FrontEndTest

/*
 * Follows the text behind a root symbol through members, subscripts, pointers and casts, and gives
 * the type it ends at with its position relative to the root. SymbolPathParser checks the
 * characters against its flags, removes the root name and hands the rest to a PathWalk. That is a
 * recursive descent parser with one token of lookahead, which carries the current type and
 * position from step to step: members and subscripts change both, casts and dereferences only the
 * type. A path may end in up to two method calls, which the parser takes over once the walk has
 * succeeded.
 */
#include "measlib/model/symbol_path.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/hex_text.h"
#include "measlib/foundation/strings.h"
#include "measlib/model/memory_sizes.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_resolvers.h"
#include "type_lookup_internal.h"

namespace QvMeasSrv {
namespace {

// Subscripts address at most this many dimensions (the element position
// supports no more).
constexpr std::uint32_t kMaxSubscriptDimensions = 5;

enum class TokenKind { End, Name, Integer, Punct };

// The text is a view into the path and not a copy, so a token is usable only as long as the path
// is, and its place in the path can be worked out from its address.
struct PathToken {
    TokenKind kind = TokenKind::End;
    std::string_view text;
};

// The tokens of a path: names, decimal integers and punctuation ("<<" and
// ">>" are one token each); blanks separate tokens.
class PathLexer {
  public:
    explicit PathLexer(std::string_view text) noexcept : text_(text) {}

    Result Next(PathToken& token) {
        // The cast matters because isspace is undefined for negative values, which a plain char
        // above 127 can have.
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        const std::size_t start = pos_;
        if (pos_ >= text_.size()) {
            // The position stays at the end, so further calls keep returning End. This token has
            // no text to point at, which is why OffsetOf treats it separately.
            token = PathToken{TokenKind::End, std::string_view()};
            return Result();
        }
        const auto c = static_cast<unsigned char>(text_[pos_]);
        // Digits may follow but not lead: "a1" is one name, while "1a" becomes the integer "1" and
        // the name "a".
        if (std::isalpha(c) || c == '_') {
            while (pos_ < text_.size() && IsNameChar(text_[pos_]))
                ++pos_;
            token = PathToken{TokenKind::Name, text_.substr(start, pos_ - start)};
            return Result();
        }
        // Neither a sign nor the range is looked at here. A sign is a token of its own, and a
        // number that is too large is noticed only when Subscripts converts it.
        if (std::isdigit(c)) {
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            token = PathToken{TokenKind::Integer, text_.substr(start, pos_ - start)};
            return Result();
        }
        // Tested before the single characters, otherwise "<<T>>" would be read as two opening and
        // two closing static cast signs.
        if ((c == '<' || c == '>') && pos_ + 1 < text_.size() && text_[pos_ + 1] == static_cast<char>(c)) {
            pos_ += 2;
            token = PathToken{TokenKind::Punct, text_.substr(start, 2)};
            return Result();
        }
        // strchr also finds the terminator of its own list, so a zero byte in the path has to be
        // excluded separately.
        if (std::strchr(".[],^-+<>#()*$", static_cast<char>(c)) != nullptr && c != '\0') {
            ++pos_;
            token = PathToken{TokenKind::Punct, text_.substr(start, 1)};
            return Result();
        }
        return Result::FromCodeString(ErrorCode::InvalidToken, "Invalid token : " + std::string(text_.substr(start, 1)),
                                      QV_HERE);
    }

    // Offset of a token's first character in the text.
    std::size_t OffsetOf(const PathToken& token) const noexcept {
        // The pointer difference holds only for tokens made from this lexer's text.
        return token.kind == TokenKind::End ? text_.size() : static_cast<std::size_t>(token.text.data() - text_.data());
    }
    std::string_view Text() const noexcept { return text_; }

  private:
    static bool IsNameChar(char c) noexcept { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The state of one parse.
class PathWalk {
  public:
    PathWalk(std::string_view text, ITypeResolver* resolver, std::uint32_t flags)
        : lexer_(text), resolver_(resolver), flags_(flags) {}

    // The results of a walk besides type and position. They are to be read only after Run has
    // succeeded, since the first may be set when the second one fails.
    std::optional<SymbolPathMethodCall> firstCall;
    std::optional<SymbolPathMethodCall> secondCall;

    Result Run(const std::string& rootTypeName, MemorySize& position, QvComRef<IQvMeasTypeEntry>& type) {
        // Loads the first token. From here on each parsing method finds the first unread token in
        // token_ and leaves the next unread one there.
        QV_TRY(Advance());
        current_ = ResolveTypeName(rootTypeName, resolver_);
        if (!current_) {
            return Result::FromCodeString(ErrorCode::NotFound, "Failed to resolve root type " + rootTypeName + ".",
                                          QV_HERE);
        }
        // An array has no members of its own, so the path must pick an element before anything
        // else can follow.
        if (Dimensions() != 0 && !Is("["))
            return Result::FromCodeText(ErrorCode::InvalidToken, "Expected '['.", QV_HERE);
        QV_TRY(Expression());
        // The outputs are written only after the whole expression has succeeded; on failure the
        // caller's values stay as they were.
        position = position_;
        type = current_;
        return Result();
    }

  private:
    Result Advance() { return lexer_.Next(token_); }
    bool Is(std::string_view punct) const noexcept { return token_.kind == TokenKind::Punct && token_.text == punct; }
    bool AtEnd() const noexcept { return token_.kind == TokenKind::End; }

    // Without an entry, or with one shorter than a head, all fields are zero, so such a type
    // counts as one without dimensions and without members.
    KpwDatatypeEntry Head() const noexcept {
        KpwDatatypeEntry head{};
        const KpwDatatypeEntry* entry = current_ ? current_->GetEntry() : nullptr;
        if (entry != nullptr && EntryLength(entry) >= QvKpw::kDatatypeEntryHeadSize)
            std::memcpy(&head, entry, sizeof(head));
        return head;
    }
    std::uint32_t Dimensions() const noexcept { return Head().arrayDimensions; }
    std::string TypeName() const { return GetTypeNameString(current_.Get()); }

    // The start of a path differs from the rest: there is no '.' in front of the first member, and
    // the expression may open with '^', a cast, '#' or a subscript. After that, the loop handles
    // one separator per round.
    Result Expression() {
        bool dereferenced = false;
        if (Is("^")) {
            if ((flags_ & SymbolPathFlags::Dereference) == 0) {
                return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Pointer dereference is not supported.",
                                            QV_HERE);
            }
            QV_TRY(Advance());
            QV_TRY(Dereference());
            // After a leading '^' a member is optional, so the path "^" alone is complete and
            // stands for the target of the pointer.
            dereferenced = true;
        }
        // Cast does nothing if no cast is there, so it can be called at each place where one may
        // stand.
        QV_TRY(Cast());
        if (Is("#"))
            return MethodCalls();
        if (token_.kind == TokenKind::Name || Is("[")) {
            QV_TRY(MemberAndSubscripts());
        } else if (!dereferenced) {
            return Result::FromCodeText(
                ErrorCode::SyntaxError,
                "Expected identifier or array subscript after cast or at start of subsymbol expression.", QV_HERE);
        }
        for (;;) {
            // For "m.n^" the member m is done before the loop; the first round takes '.' and n,
            // the second takes '^' and moves to the type n points to, and this test then ends the
            // walk.
            if (AtEnd())
                return Result();
            if (Is(".")) {
                QV_TRY(Advance());
                QV_TRY(Cast());
                QV_TRY(MemberAndSubscripts());
            } else if (Is("^")) {
                // A '^' gets this far only if the flags allow it, since ParseSymbolPath refuses
                // the character otherwise. A name directly behind it is optional; a '.' is left
                // for the next round.
                QV_TRY(Advance());
                QV_TRY(Dereference());
                QV_TRY(Cast());
                if (token_.kind == TokenKind::Name)
                    QV_TRY(MemberAndSubscripts());
            } else if (Is("#")) {
                return MethodCalls();
            } else {
                return Result();  // the rest of the path is not examined
            }
        }
    }

    // '#', an optional cast and a method call, then optionally '#', a cast
    // and a second call; a path ending after the second '#' has one call.
    Result MethodCalls() {
        // Calls end the path, so the walk does not return to the member loop afterwards.
        if ((flags_ & SymbolPathFlags::Methods) == 0)
            return Result::FromCodeText(ErrorCode::ServiceNotSupported, "Method calls are not supported.", QV_HERE);
        QV_TRY(Advance());
        QV_TRY(Cast());
        QV_TRY(MethodCall(firstCall));
        if (!Is("#"))
            return Result();
        QV_TRY(Advance());
        QV_TRY(Cast());
        // A cast behind the second '#' counts even without a call: "#f()#<T>" has one call and T
        // as its final type.
        if (Is("#") || AtEnd())
            return Result();
        return MethodCall(secondCall);
    }

    Result MethodCall(std::optional<SymbolPathMethodCall>& out) {
        if (token_.kind != TokenKind::Name)
            return Result::FromCodeText(ErrorCode::SyntaxError, "Expected method name.", QV_HERE);
        // Copied because Advance replaces the token, while the name is still needed for the search
        // and the message.
        const std::string name(token_.text);
        QV_TRY(Advance());
        // The method is looked up in the current type, so a cast in front of the name decides
        // whose methods are searched.
        const KpwMethodEntry* method =
            DatatypeEntryFindMethod(current_->GetEntry(), name.data(), static_cast<std::uint32_t>(name.size()));
        if (method == nullptr)
            return Result::FromCodeString(ErrorCode::SymbolNotFound, "Method not found: " + name + ".", QV_HERE);
        SymbolPathMethodCall call;
        // The method entry lies within the entry of the current type, so the type object is handed
        // over together with it.
        auto* impl = new (std::nothrow) MethodEntryImpl(method, static_cast<IQvUnknown*>(current_.Get()));
        if (impl == nullptr)
            return Result::FromCodeText(ErrorCode::OutOfMemory, "Failed to allocate method entry.", QV_HERE);
        call.method = QvComRef<IQvMeasMethodEntry>(impl);
        if (!Is("("))
            return Result::FromCodeText(ErrorCode::SyntaxError, "Expected '(' after method name.", QV_HERE);
        QV_TRY(Advance());
        if (!Is(")")) {
            // The tokens are read only to find the closing parenthesis, and the data is then cut
            // from the path itself. Hexadecimal text does not survive the lexer in one piece:
            // "0A1B" is split into the integer "0" and the name "A1B".
            const std::size_t begin = lexer_.OffsetOf(token_);
            while (!Is(")")) {
                if (AtEnd()) {
                    return Result::FromCodeText(ErrorCode::SyntaxError, "Expected ')' after method parameter data.",
                                                QV_HERE);
                }
                QV_TRY(Advance());
            }
            const std::string_view text = lexer_.Text().substr(begin, lexer_.OffsetOf(token_) - begin);
            QV_TRY(MethodArguments(method, text, call.arguments));
        }
        QV_TRY(Advance());
        // Records the type the method was found in, as a later cast can still change the current
        // one.
        call.type = current_;
        // Assigned last, so a call that fails halfway leaves no partial result behind.
        out = std::move(call);
        return Result();
    }

    // Cuts the hexadecimal parameter data into one block per parameter.
    Result MethodArguments(const KpwMethodEntry* method, std::string_view text,
                           std::vector<SymbolPathArgument>& arguments) {
        if (!IsHexText(text.data(), text.size()))
            return Result::FromCodeText(ErrorCode::SyntaxError, "Invalid hex parameter data.", QV_HERE);
        std::vector<std::uint8_t> bytes;
        const Result decoded = HexDecodeToVector(text.data(), text.size(), bytes);
        if (!decoded.IsOk())
            return Result::FromCodeText(decoded.Code(), "Failed to parse hex parameter data.", QV_HERE);
        KpwMethodEntry head;
        std::memcpy(&head, method, sizeof(head));
        // Counts the bytes already handed out. With parameters of 2 and 4 bytes, 12 hex digits
        // give 6 bytes: the first argument gets bytes 0 and 1, the second bytes 2 to 5.
        std::size_t used = 0;
        for (std::uint16_t i = 0; i < head.paramCount; ++i) {
            const KpwParameterEntry* parameter = MethodEntryParam(method, i);
            if (parameter == nullptr) {
                return Result::FromCodeString(ErrorCode::InvalidData,
                                              "Failed to get method parameter entry (" + std::to_string(i) + ").",
                                              QV_HERE);
            }
            const std::string parameterName = ParamEntryNameString(parameter);
            const std::string typeName = ParamEntryTypeNameString(parameter);
            SymbolPathArgument argument;
            argument.type = ResolveTypeName(typeName, resolver_);
            if (!argument.type) {
                return Result::FromCodeString(
                    ErrorCode::NotFound,
                    "Failed to resolve type '" + typeName + "' for method parameter " + parameterName + ".", QV_HERE);
            }
            const std::size_t size = GetTypeByteSize(argument.type.Get());
            // The bytes used never exceed the bytes present, so this subtraction cannot wrap,
            // whereas adding a very large size to the used count could.
            if (bytes.size() - used < size) {
                return Result::FromCodeString(ErrorCode::InvalidData,
                                              "No more hex data for method argument " + parameterName + ":" +
                                                  std::to_string(bytes.size()) + " < " + std::to_string(used + size) +
                                                  ".",
                                              QV_HERE);
            }
            argument.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(used + size));
            used += size;
            arguments.push_back(std::move(argument));
        }
        return Result();
    }

    // The order matters: the member sets the type that the subscripts index, and a cast behind
    // them applies to the element reached. A subscript without a member also works, because Member
    // consumes nothing on an array.
    Result MemberAndSubscripts() {
        QV_TRY(Member());
        QV_TRY(Subscripts());
        return Cast();
    }

    Result Member() {
        if (Dimensions() != 0)
            return Result();  // an array is subscripted directly
        if (token_.kind != TokenKind::Name) {
            return Result::FromCodeString(ErrorCode::SyntaxError, "Unexpected token " + std::string(token_.text) + ".",
                                          QV_HERE);
        }
        const KpwDatatypeEntry* entry = current_->GetEntry();
        DatatypeEntryLayout layout;
        const KpwDatatypeEntry* member = nullptr;
        // If the layout of the entry cannot be read, the search is skipped and the name is
        // reported as not found.
        if (LayoutDatatypeEntry(entry, EntryWalk::Texts, layout)) {
            SubEntryWalker members(entry, layout.subItems, layout.length, Head().subItemCount,
                                   QvKpw::kDatatypeEntryHeadSize);
            while (const void* sub = members.Next()) {
                const auto* candidate = static_cast<const KpwDatatypeEntry*>(sub);
                // The comparison is exact, including upper and lower case, and the first match
                // wins.
                if (DatatypeEntryNameString(candidate) == token_.text) {
                    member = candidate;
                    break;
                }
            }
        }
        if (member == nullptr) {
            return Result::FromCodeString(
                ErrorCode::SymbolNotFound,
                "Type " + TypeName() + " contains no member " + std::string(token_.text) + ".", QV_HERE);
        }
        const std::string memberName = DatatypeEntryNameString(member);
        // The flags of the member itself can bar it, even though each character of the path was
        // allowed.
        if (!IsMemberAccessible(member, flags_)) {
            return Result::FromCodeString(ErrorCode::ServiceNotSupported,
                                          "Parsing of member '" + memberName + "' is not supported.", QV_HERE);
        }
        KpwDatatypeEntry memberHead;
        std::memcpy(&memberHead, member, sizeof(memberHead));
        // A position that is already invalid is left alone, while the type is still followed.
        if (IsValidMemorySize(position_)) {
            // Offsets are added up in bits, since a member may start within a byte. From byte 4, a
            // byte offset of 6 gives 32 + 48 = 80 bits or byte 10; a bit offset of 51 would give
            // 83 bits, 3 bits further.
            const std::uint64_t add = (memberHead.flags & QvKpw::DatatypeFlag::BitSized) != 0
                                          ? memberHead.offset
                                          : std::uint64_t{memberHead.offset} * 8u;
            position_ = MemorySizeFromBits(MemorySizeBits(position_) + add);
        }
        // The member lies in the entry of the current type, so all that is needed from it is
        // copied before current_ is replaced.
        const std::string memberType = DatatypeEntryBaseTypeNameString(member);
        if (memberType.empty()) {
            return Result::FromCodeString(ErrorCode::Mismatch, "Member " + memberName + " contains no type name.",
                                          QV_HERE);
        }
        current_ = ResolveTypeName(memberType, resolver_);
        if (!current_) {
            return Result::FromCodeString(ErrorCode::NotFound, "Failed to resolve member type " + memberType + ".",
                                          QV_HERE);
        }
        return Advance();
    }

    Result Subscripts() {
        // Each pair of brackets removes one array type, so "[1][2]" indexes an array whose
        // elements are arrays, while "[1,2]" indexes two dimensions of a single one.
        while (!AtEnd() && Is("[")) {
            const std::uint32_t dimensions = Dimensions();
            if (dimensions == 0)
                return Result::FromCodeString(ErrorCode::Mismatch, "Type " + TypeName() + " is not an array.", QV_HERE);
            // The indices go into a fixed array of this size, so larger types must be refused
            // before any index is read.
            if (dimensions > kMaxSubscriptDimensions) {
                return Result::FromCodeString(ErrorCode::Mismatch,
                                              "Array dimension exceeds maximum supported dimension (" +
                                                  std::to_string(kMaxSubscriptDimensions) + ").",
                                              QV_HERE);
            }
            const std::string baseName = GetBaseTypeNameString(current_.Get());
            if (baseName.empty()) {
                return Result::FromCodeString(ErrorCode::Mismatch, "Array base type for " + TypeName() + " is missing.",
                                              QV_HERE);
            }
            // Resolved ahead of the indices because the element's size is needed to work out its
            // position.
            QvComRef<IQvMeasTypeEntry> element = ResolveTypeName(baseName, resolver_);
            if (!element) {
                return Result::FromCodeString(ErrorCode::NotFound,
                                              "Failed to resolve array base type " + baseName + ".", QV_HERE);
            }
            QV_TRY(Advance());
            if (Is("]"))
                return Result::FromCodeText(ErrorCode::SyntaxError, "No subscript index was specified.", QV_HERE);
            std::int64_t indices[kMaxSubscriptDimensions] = {};
            std::uint32_t count = 0;
            for (;;) {
                bool minus = false;
                bool plus = false;
                // The lexer delivers "-3" as two tokens, so the sign is noted first and applied
                // when the index is stored.
                if (Is("-")) {
                    minus = true;
                    QV_TRY(Advance());
                }
                if (Is("+")) {
                    plus = true;
                    QV_TRY(Advance());
                }
                std::int64_t value = 0;
                // from_chars reports a number beyond 64 bits as an error instead of wrapping it,
                // and the comparison of end makes sure the whole token was used. Since the token
                // holds digits only, the value is not negative and can be negated without
                // overflow.
                const auto [end, error] =
                    std::from_chars(token_.text.data(), token_.text.data() + token_.text.size(), value);
                if (token_.kind != TokenKind::Integer || error != std::errc() ||
                    end != token_.text.data() + token_.text.size()) {
                    return Result::FromCodeString(
                        ErrorCode::SyntaxError, "Invalid subscript index '" + std::string(token_.text) + "'.", QV_HERE);
                }
                // Checked before storing, which together with the limit on dimensions keeps the
                // write within indices.
                if (count == dimensions) {
                    return Result::FromCodeText(ErrorCode::Mismatch,
                                                "Number of subscript indices exceeds array dimension.", QV_HERE);
                }
                indices[count++] = (minus && !plus) ? -value : value;
                QV_TRY(Advance());
                if (!Is(","))
                    break;
                QV_TRY(Advance());
            }
            if (!Is("]"))
                return Result::FromCodeText(ErrorCode::SyntaxError, "Missing ']' in array subscript.", QV_HERE);
            QV_TRY(Advance());
            // The array's own entry is still needed for this step, so current_ may switch to the
            // element type only afterwards. The running position is passed along as the base.
            Result located;
            GetArrayElementOffset(located, current_->GetEntry(), indices, count, GetTypeMemorySize(element.Get()),
                                  position_);
            QV_TRY(located);
            current_ = std::move(element);
        }
        return Result();
    }

    // Replaces the current type by its base type. The caller has already consumed the '^', so no
    // token is read here, and the base name is copied before the type that holds it is let go.
    Result Dereference() {
        const std::string baseName = GetBaseTypeNameString(current_.Get());
        if (baseName.empty()) {
            return Result::FromCodeString(ErrorCode::Mismatch,
                                          "Type " + TypeName() + " has no base type for pointer dereference.", QV_HERE);
        }
        current_ = ResolveTypeName(baseName, resolver_);
        if (!current_) {
            return Result::FromCodeString(ErrorCode::NotFound, "Failed to resolve pointer base type " + baseName + ".",
                                          QV_HERE);
        }
        return Result();
    }

    Result Cast() {
        // If casts are not enabled, or no cast starts here, the token stays unread and the call
        // succeeds.
        if ((flags_ & SymbolPathFlags::Casts) == 0 || !(Is("<") || Is("<<")))
            return Result();
        std::string name;
        // The double form takes exactly one name between its signs, while the single form below
        // accepts several.
        if (Is("<<")) {
            QV_TRY(Advance());
            if (token_.kind != TokenKind::Name)
                return Result::FromCodeText(ErrorCode::SyntaxError, "Expected type name in dynamic cast.", QV_HERE);
            name.assign(token_.text);
            QV_TRY(Advance());
            if (!Is(">>"))
                return Result::FromCodeText(ErrorCode::SyntaxError, "Expected '>>' to close dynamic cast.", QV_HERE);
        } else {
            QV_TRY(Advance());
            // A type name may consist of several words. They are checked token by token, but the
            // name is cut from the path in one piece, so "<unsigned int>" keeps its blank and
            // gives "unsigned int".
            const std::size_t begin = lexer_.OffsetOf(token_);
            while (!Is(">")) {
                if (AtEnd())
                    return Result::FromCodeText(ErrorCode::SyntaxError, "Expected '>' to close static cast.", QV_HERE);
                if (token_.kind != TokenKind::Name)
                    return Result::FromCodeText(ErrorCode::SyntaxError, "Expected type name in static cast.", QV_HERE);
                QV_TRY(Advance());
            }
            name.assign(lexer_.Text().substr(begin, lexer_.OffsetOf(token_) - begin));
        }
        QV_TRY(Advance());
        // Only the type changes: the position stays where it was and is seen as the new type from
        // here on.
        current_ = ResolveTypeName(name, resolver_);
        if (!current_)
            return Result::FromCodeString(ErrorCode::NotFound, "Type not found: " + name + ".", QV_HERE);
        return Result();
    }

    PathLexer lexer_;
    // The lookahead: the first token not yet consumed.
    PathToken token_;
    ITypeResolver* resolver_;
    std::uint32_t flags_;
    // Counted from the start of the root, which is why it begins at zero.
    MemorySize position_{};
    // Never null after Run has resolved the root, as each step that fails to resolve a type
    // returns at once. The other methods rely on this and use it without a test.
    QvComRef<IQvMeasTypeEntry> current_;
};

}  // namespace

// Looks at single characters only, not at their order, so "a..b" passes here and fails later in
// the walk. Its purpose is to refuse notations the flags do not enable before any type is
// resolved.
bool IsValidSymbolPathText(const char* text, std::size_t length, std::uint32_t flags) noexcept {
    if (text == nullptr || length == 0)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        switch (text[i]) {
            case '^':
                if ((flags & SymbolPathFlags::Dereference) == 0)
                    return false;
                break;
            case '$':
                if ((flags & SymbolPathFlags::Dollar) == 0)
                    return false;
                break;
            case '<':
            case '>':
                if ((flags & SymbolPathFlags::Casts) == 0)
                    return false;
                break;
            // Method calls need all three characters, so a single flag governs them together.
            case '#':
            case '(':
            case ')':
                if ((flags & SymbolPathFlags::Methods) == 0)
                    return false;
                break;
            default: break;
        }
    }
    return true;
}

bool IsMemberAccessible(const KpwDatatypeEntry* member, std::uint32_t flags) noexcept {
    if (member == nullptr || EntryLength(member) < QvKpw::kDatatypeEntryHeadSize)
        return false;
    KpwDatatypeEntry head;
    std::memcpy(&head, member, sizeof(head));
    const std::uint32_t f = head.flags;
    // These bits bar a member whatever the caller allows, while the ones tested below can be
    // opened with the Methods or the Dollar flag.
    if ((f & 0x40u) != 0 || (f & 0x18920000u) != 0)
        return false;
    if ((f & (0x8u | 0x400u)) != 0 && (flags & SymbolPathFlags::Methods) == 0)
        return false;
    if ((f & 0x40000000u) != 0 && (flags & SymbolPathFlags::Dollar) == 0)
        return false;
    return true;
}

// A null name becomes an empty one here. Construction itself reports nothing; ParseSymbolPath
// returns InvalidState for an empty root name or type name.
SymbolPathParser::SymbolPathParser(const char* rootName, std::size_t rootNameLength, const char* rootTypeName,
                                   std::size_t rootTypeNameLength, ITypeResolver* resolver, std::uint32_t flags)
    : rootName_(rootName != nullptr ? std::string(rootName, rootNameLength) : std::string()),
      rootTypeName_(rootTypeName != nullptr ? std::string(rootTypeName, rootTypeNameLength) : std::string()),
      resolver_(resolver),
      flags_(flags) {}

SymbolPathParser::SymbolPathParser(const Cfg::Symbol& root, ITypeResolver* resolver, std::uint32_t flags)
    : rootName_(root.Name), rootTypeName_(root.TypeName), resolver_(resolver), flags_(flags) {}

SymbolPathParser::SymbolPathParser(const KpwSymbolEntry* root, ITypeResolver* resolver, std::uint32_t flags)
    : rootName_(SymbolEntryNameString(root)),
      rootTypeName_(SymbolEntryTypeNameString(root)),
      resolver_(resolver),
      flags_(flags) {}

Result SymbolPathParser::ParseSymbolPath(const char* path, std::size_t length, MemorySize& position,
                                         QvComRef<IQvMeasTypeEntry>& type) {
    if (path == nullptr || length == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol name is empty.", QV_HERE);
    std::string_view rest(path, length);
    // The whole path is checked, including a root name in front, so a root whose own name contains
    // a character that is not enabled is refused as well.
    if (!IsValidSymbolPathText(path, length, flags_)) {
        return Result::FromCodeString(ErrorCode::ServiceNotSupported,
                                      "Parsing of symbol name '" + std::string(rest) + "' is not supported.", QV_HERE);
    }
    if (rootName_.empty())
        return Result::FromCodeText(ErrorCode::InvalidState, "Root name is empty.", QV_HERE);
    if (rootTypeName_.empty())
        return Result::FromCodeText(ErrorCode::InvalidState, "Root typename is empty.", QV_HERE);
    // The root name in front of the path is skipped, but only as a whole name.
    if (rest.substr(0, rootName_.size()) == rootName_ &&
        (rest.size() == rootName_.size() ||
         !(std::isalnum(static_cast<unsigned char>(rest[rootName_.size()])) || rest[rootName_.size()] == '_'))) {
        // With the root "Main", the path "Main.x" becomes ".x", while "Mainframe.x" stays whole
        // because a letter follows the match. A path that comes without the root name, such as
        // "[3].x", also passes unchanged.
        rest.remove_prefix(rootName_.size());
    }
    // The root alone is not accepted, with or without a dot behind it, since there would be
    // nothing to resolve.
    if (rest.empty() || rest == ".")
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol name contains no subsymbol.", QV_HERE);
    // One leading dot is optional, so ".x" and "x" mean the same member.
    if (rest.front() == '.')
        rest.remove_prefix(1);
    // Calls of an earlier parse are dropped first and new ones stored only on success, so after a
    // failed walk the parser holds none.
    firstCall_.reset();
    secondCall_.reset();
    // The walk keeps views into the path and ends with this call, so the caller's text need not
    // live longer than that.
    PathWalk walk(rest, resolver_, flags_);
    QV_TRY(walk.Run(rootTypeName_, position, type));
    firstCall_ = std::move(walk.firstCall);
    secondCall_ = std::move(walk.secondCall);
    return Result();
}

Result ResolveSymbolPath(IQvMeasSymbolEntry* root, ITypeResolver* resolver, const char* path, std::uint32_t length,
                         MemorySize& offset, QvComRef<IQvMeasTypeEntry>& type) {
    if (path == nullptr || length == 0)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol name is empty.", QV_HERE);
    // Of the optional notations only dereferencing is enabled here, so a cast, a method call or a
    // '$' in the path ends in ServiceNotSupported. The offset returned counts from the root, and
    // FindSymbolEntryByName adds the root's own position to it.
    SymbolPathParser parser(root != nullptr ? root->GetEntry() : nullptr, resolver, SymbolPathFlags::Dereference);
    return parser.ParseSymbolPath(path, length, offset, type);
}

}  // namespace QvMeasSrv

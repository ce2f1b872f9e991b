// Type specifications: the type after a ':' and before the braces of a
// composite literal. Plain names are looked up; array types, written one
// bracket pair per dimension (INT[3], REAL[2][5], STRING[*]), are checked
// against what scripts allow and found or built and registered in the
// global type catalogue.
#include <string>

#include "measlib/model/array_declaration.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/script/struct_objects.h"
#include "parser_internal.h"

namespace QvMeasSrv {

namespace {

// Turns the written form of a type into a type entry in three stages. The first cuts the text out
// of the token stream, the second splits it into a base name and up to three extents, and the
// third finds the type or builds it. Arrays of structs declared in the script stay with the
// parser, while other new arrays go through RegisterType. The constant below is the element count
// that marks an extent as open.
constexpr std::uint32_t kOpenExtent = 0xFFFFFFFFu;

// The ending token is only looked at and stays in current_, so the caller can go on with the '='
// or ';' itself.
bool EndsTypeSpecification(TokenKind kind) noexcept {
    switch (kind) {
        case TokenKind::Assign:
        case TokenKind::Semicolon:
        case TokenKind::Comma:
        case TokenKind::RightParen:
        case TokenKind::LeftBrace:
        case TokenKind::LeftParen:
        case TokenKind::In: return true;
        default: return false;
    }
}

}  // namespace

ResultOr<TypeEntryRef> Parser::ParseTypeSpecification() {
    // A copy is needed because Match and Advance replace current_, and the start of this token is
    // used again below.
    const ScriptToken first = current_;
    if (!Match(TokenKind::Name))
        return ErrorAt(current_, ErrorCode::SyntaxError, "Expected a type name.");
    while (!IsAtEnd() && !EndsTypeSpecification(current_.Kind()))
        QV_TRY(Advance());
    // The end of input is not a valid ending: a specification must be followed by one of the
    // ending tokens.
    if (IsAtEnd())
        return ErrorAt(previous_, ErrorCode::SyntaxError, "Unexpected end of input in type specification.");
    // The text is one stretch of the source from the first token to the end of the last one
    // consumed, blanks included: "INT [3] = x" yields "INT [3]". This relies on both tokens
    // pointing into the same buffer.
    const char* begin = first.Text();
    const char* end = previous_.Text() + previous_.Length();
    return ParseArrayTypeSpecification(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

ResultOr<TypeEntryRef> Parser::ParseArrayTypeSpecification(std::string_view text) {
    if (text.empty())
        return PlainError(ErrorCode::InvalidParameter, "Array type name is empty.");
    ArrayDeclarationParser declaration;
    QV_TRY(ParseArrayDeclaration(declaration, text.data(), text.size(), ArrayDeclarationMode::Both));
    const std::string& base = declaration.GetBaseTypeName();
    if (base.empty())
        return PlainError(ErrorCode::Mismatch, "Type name is empty.");
    // Unused dimensions keep an extent of 1, so INT[3] is passed on as {3, 1, 1} with a dimension
    // count of 1.
    std::uint32_t extents[3] = {1, 1, 1};
    const std::uint32_t groupCount = declaration.GetGroupCount();
    if (groupCount == 0)
        return ResolveTypeName(text, std::string_view(), 0, extents);
    const ArrayDimensionGroup* groups = declaration.GetGroups();
    const std::uint32_t total = declaration.GetDimensionCount();
    // Several dimensions inside one bracket pair are refused: REAL[2][5] is accepted, REAL[2,5] is
    // not.
    if (groupCount == 1 && groups[0].dimensionCount >= 2)
        return ErrorAt(previous_, ErrorCode::Mismatch, "Array type is not jagged.");
    // This limit also keeps the index into the three extents in range, since the loop below stops
    // at the total.
    if (total >= 4)
        return ErrorAt(previous_, ErrorCode::Mismatch, "Array dimensions exceed maximum.");
    bool open = false;
    bool fixed = false;
    for (std::uint32_t i = 0; i < groupCount && i < total; ++i) {
        const ArrayDimensionGroup& group = groups[i];
        if (group.dimensionCount != 1)
            return ErrorAt(previous_, ErrorCode::SyntaxError, "Jagged dimension is larger than 1.");
        const ArrayDimension& dimension = group.dimensions[0];
        if (dimension.lowerBound != 0)
            return ErrorAt(previous_, ErrorCode::SyntaxError, "Array dimension contains lower bound.");
        if (dimension.elementCount == 0)
            return ErrorAt(previous_, ErrorCode::InvalidSize, "Number of array elements is zero.");
        // The flags collect which sorts of extent occur. INT[2][5] sets only fixed; one open and
        // one fixed extent set both, which is refused after the loop.
        extents[i] = dimension.elementCount;
        (dimension.elementCount == kOpenExtent ? open : fixed) = true;
    }
    if (open && fixed)
        return ErrorAt(previous_, ErrorCode::SyntaxError, "Not all array extents have fixed size.");
    return ResolveTypeName(text, base, total, extents);
}

ResultOr<TypeEntryRef> Parser::ResolveTypeName(std::string_view text, std::string_view elementName,
                                               std::uint32_t dimensionCount, const std::uint32_t (&extents)[3]) {
    if (dimensionCount == 0) {
        if (TypeEntryRef found = FindType(text))
            return found;
        return ErrorAtQuoted(previous_, ErrorCode::NotFound, "Failed to resolve type '", text, "'.");
    }
    if (text.empty())
        return PlainError(ErrorCode::InvalidParameter, "Array type name is empty.");
    // An array of a struct type the script declares is a type of this
    // script's own: it is not catalogued (another script may declare a type
    // of the same name otherwise) and knows its element type from the start.
    IQvMeasTypeEntry* declared = nullptr;
    // The script's own structs are asked before the catalogue, so an array of the same name in the
    // catalogue cannot take the place of one built on the declared struct.
    if (types_->Find(BasicStringView<char const>(elementName.data(), elementName.size()), declared) &&
        declared != nullptr && HasSubItems(declared)) {
        const Cfg::Type description =
            MakeArrayType(GetTypeName(declared), GetTypeByteSize(declared), dimensionCount, extents);
        if (description.Name.empty())
            return PlainError(ErrorCode::OutOfMemory, "Failed to create array type.");
        QV_TRY_ASSIGN(TypeEntryRef own, CreateTypeEntryChecked(description));
        MeasTypeResolver resolver(this);
        // Comparing pointers, not names, makes sure that the element resolved through the parser
        // is the very struct found above.
        if (!own || own->GetBaseType(&resolver) != declared)
            return ErrorAtQuoted(previous_, ErrorCode::NotFound, "Failed to resolve base type '", elementName, "'.");
        KeepDeclaredArrayType(own.Get());
        return own;
    }
    // The whole text is looked up first, so an array type that exists already is reused and only a
    // new one is built.
    if (TypeEntryRef found = FindType(text))
        return found;
    TypeEntryRef element = FindType(elementName);
    if (!element)
        return ErrorAtQuoted(previous_, ErrorCode::NotFound, "Failed to resolve base type '", elementName, "'.");
    // Name and size come from the element's entry and not from the script text, so the description
    // agrees with the type that was found.
    const Cfg::Type description =
        MakeArrayType(GetTypeName(element.Get()), GetTypeByteSize(element.Get()), dimensionCount, extents);
    QV_TRY_ASSIGN(TypeEntryRef registered, RegisterType(description));
    if (!registered)
        return PlainError(ErrorCode::OutOfMemory, "Failed to create array type.");
    return registered;
}

}  // namespace QvMeasSrv

#include "measlib/model/array_declaration.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/value_text.h"

namespace QvMeasSrv {

namespace {

enum class Tok { End, Name, Integer, LBracket, RBracket, Comma, Dot, Star, Minus, Plus, Other, Invalid };

struct Token {
    Tok kind = Tok::End;
    std::string_view text;
};

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The few tokens of an array declaration; punctuation the grammar does not
// use is read as one Other token, bytes no token can hold as Invalid.
class Lexer {
  public:
    Lexer(const char* text, std::size_t length) : text_(text), end_(text + length) {}

    Token Next() {
        while (text_ != end_ && (*text_ == ' ' || *text_ == '\t' || *text_ == '\r' || *text_ == '\n'))
            ++text_;
        Token t;
        if (text_ == end_ || *text_ == '\0')
            return t;
        const char* start = text_;
        const char c = *text_++;
        if (IsNameStart(c)) {
            while (text_ != end_ && IsNameChar(*text_))
                ++text_;
            t.kind = Tok::Name;
        } else if (IsDigit(c)) {
            while (text_ != end_ && IsDigit(*text_))
                ++text_;
            t.kind = Tok::Integer;
        } else {
            switch (c) {
                case '[': t.kind = Tok::LBracket; break;
                case ']': t.kind = Tok::RBracket; break;
                case ',': t.kind = Tok::Comma; break;
                case '.': t.kind = Tok::Dot; break;
                case '*': t.kind = Tok::Star; break;
                case '-': t.kind = Tok::Minus; break;
                case '+': t.kind = Tok::Plus; break;
                default: t.kind = std::strchr("()<>:;=#^&|!?%/{}~$", c) != nullptr ? Tok::Other : Tok::Invalid; break;
            }
        }
        t.text = std::string_view(start, static_cast<std::size_t>(text_ - start));
        return t;
    }

  private:
    const char* text_;
    const char* end_;
};

Result Syntax(const char* message, const SourceLocation& where) {
    return message != nullptr ? Result::FromCodeText(ErrorCode::SyntaxError, message, where)
                              : Result::FromCode(ErrorCode::SyntaxError);
}

class Parse {
  public:
    Parse(ArrayDeclarationParser& parser, std::uint32_t mode, const char* text, std::size_t length, std::string& base,
          std::uint32_t& groupCount, ArrayDimensionGroup* groups)
        : mode_(mode), lexer_(text, length), base_(base), groupCount_(groupCount), groups_(groups) {
        (void)parser;
    }

    Result Run() {
        QV_TRY(Advance());
        if (tok_.kind != Tok::Name)
            return Syntax(nullptr, QV_HERE);
        if (tok_.text == "ARRAY") {
            if (mode_ == ArrayDeclarationMode::BracketOnly)
                return Syntax("Detected iec array declaration.", QV_HERE);
            QV_TRY(Advance());
            return Iec();
        }
        if (mode_ == ArrayDeclarationMode::IecOnly)
            return Syntax("Detected cpp array declaration.", QV_HERE);
        base_.assign(tok_.text);
        QV_TRY(Advance());
        if (mode_ == ArrayDeclarationMode::BothDotted) {
            while (tok_.kind != Tok::LBracket && tok_.kind != Tok::End) {
                if (tok_.kind == Tok::Dot) {
                    base_ += '.';
                } else if (tok_.kind == Tok::Name) {
                    base_.append(tok_.text);
                } else {
                    return Syntax(nullptr, QV_HERE);
                }
                QV_TRY(Advance());
            }
        }
        return Brackets();
    }

  private:
    Result Advance() {
        tok_ = lexer_.Next();
        if (tok_.kind == Tok::Invalid) {
            return Result::FromCodeString(ErrorCode::InvalidToken, "Invalid token : " + std::string(tok_.text),
                                          QV_HERE);
        }
        return Result();
    }

    Result Iec() {
        for (;;) {
            if (tok_.kind == Tok::End)
                return Result();
            if (tok_.kind != Tok::LBracket)
                return Syntax("Invalid token in array declaration.", QV_HERE);
            QV_TRY(NewGroup());
            QV_TRY(Advance());
            QV_TRY(Group());
            if (tok_.kind != Tok::Name || tok_.text != "OF") {
                return Syntax("Missing 'OF' in iec array declaration.", QV_HERE);
            }
            QV_TRY(Advance());
            if (tok_.kind != Tok::Name)
                return Syntax("Missing identifier in iec array declaration.", QV_HERE);
            if (tok_.text != "ARRAY") {
                base_.assign(tok_.text);
                return Result();
            }
            QV_TRY(Advance());
        }
    }

    Result Brackets() {
        for (;;) {
            if (tok_.kind == Tok::End)
                return Result();
            if (tok_.kind != Tok::LBracket)
                return Syntax("Invalid token in array declaration.", QV_HERE);
            QV_TRY(NewGroup());
            QV_TRY(Advance());
            QV_TRY(Group());
        }
    }

    Result NewGroup() {
        if (groupCount_ == ArrayDeclarationParser::kMaxGroups) {
            return Result::FromCodeText(ErrorCode::Mismatch, "Array declaration has more than 4 dimension groups.",
                                        QV_HERE);
        }
        groups_[groupCount_++] = ArrayDimensionGroup();
        return Result();
    }

    Result AddDimension(std::int64_t lower, std::uint64_t count) {
        ArrayDimensionGroup& group = groups_[groupCount_ - 1];
        if (group.dimensionCount == ArrayDeclarationParser::kMaxDimensions) {
            return Result::FromCodeText(ErrorCode::Mismatch,
                                        "Array declaration has more than 4 dimensions in one bracket group.", QV_HERE);
        }
        group.dimensions[group.dimensionCount].lowerBound = static_cast<std::int32_t>(lower);
        group.dimensions[group.dimensionCount].elementCount = static_cast<std::uint32_t>(count);
        ++group.dimensionCount;
        return Result();
    }

    Result Number(std::int64_t& value) {
        std::size_t size = sizeof(value);
        return ValueFromString(TypeId::LINT, tok_.text.data(), tok_.text.size(), &value, &size);
    }

    // Reads optional '-' and '+' signs.
    Result Signs(bool& minus, bool& plus) {
        minus = plus = false;
        if (tok_.kind == Tok::Minus) {
            minus = true;
            QV_TRY(Advance());
        }
        if (tok_.kind == Tok::Plus) {
            plus = true;
            QV_TRY(Advance());
        }
        return Result();
    }

    // The dimensions of one bracket group; the '[' is consumed.
    Result Group() {
        for (;;) {
            if (tok_.kind == Tok::RBracket) {
                QV_TRY(Advance());
                return AddDimension(0, 0xFFFFFFFFu);
            }
            bool minus = false;
            bool plus = false;
            QV_TRY(Signs(minus, plus));
            std::int64_t lower = 0;
            if (tok_.kind == Tok::Integer) {
                QV_TRY(Number(lower));
                QV_TRY(Advance());
            } else if (tok_.kind == Tok::Star) {
                lower = 0xFFFFFFFF;
                QV_TRY(Advance());
            } else if (tok_.kind == Tok::Comma) {
                lower = 0xFFFFFFFF;
            } else {
                return Syntax("Invalid lower bound in array declaration.", QV_HERE);
            }
            std::int64_t upper = 0;
            if (tok_.kind == Tok::Dot) {
                QV_TRY(Advance());
                if (tok_.kind != Tok::Dot)
                    return Syntax("Missing '.' in array declaration.", QV_HERE);
                QV_TRY(Advance());
                bool upperMinus = false;
                bool upperPlus = false;
                QV_TRY(Signs(upperMinus, upperPlus));
                if (tok_.kind != Tok::Integer)
                    return Syntax("Invalid upper bound in array declaration.", QV_HERE);
                QV_TRY(Number(upper));
                QV_TRY(Advance());
                if (minus && !plus)
                    lower = -lower;
                if (upperMinus && !upperPlus)
                    upper = -upper;
            } else {
                // A single number is an element count.
                upper = lower - 1;
                lower = 0;
            }
            const std::uint64_t span = static_cast<std::uint64_t>(upper) - static_cast<std::uint64_t>(lower);
            // Bounds must fit the 32-bit lower bound and element count of a dimension.
            if (span >= 0x7FFFFFFFFFFFFFFFull || span >= 0xFFFFFFFFull ||
                lower < std::numeric_limits<std::int32_t>::min() || lower > std::numeric_limits<std::int32_t>::max()) {
                return Result::FromCodeText(ErrorCode::OutOfRange, "Array bounds out of range.", QV_HERE);
            }
            QV_TRY(AddDimension(lower, span + 1));
            if (tok_.kind == Tok::Comma) {
                QV_TRY(Advance());
                continue;
            }
            if (tok_.kind == Tok::RBracket) {
                QV_TRY(Advance());
                return Result();
            }
            return Syntax("Missing ']' in array declaration.", QV_HERE);
        }
    }

    std::uint32_t mode_;
    Lexer lexer_;
    Token tok_;
    std::string& base_;
    std::uint32_t& groupCount_;
    ArrayDimensionGroup* groups_;
};

}  // namespace

std::uint32_t ArrayDeclarationParser::GetDimensionCount() const noexcept {
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < groupCount_; ++i)
        total += groups_[i].dimensionCount;
    return total;
}

Result ParseArrayDeclaration(ArrayDeclarationParser& parser, const char* text, std::size_t length, std::uint32_t mode) {
    if (text == nullptr || length == 0 || text[0] == '\0') {
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Array parser input is empty.", QV_HERE);
    }
    parser.mode_ = mode;
    parser.groupCount_ = 0;
    parser.baseTypeName_.clear();
    for (ArrayDimensionGroup& group : parser.groups_)
        group = ArrayDimensionGroup();
    try {
        Parse parse(parser, mode, text, length, parser.baseTypeName_, parser.groupCount_, parser.groups_);
        return parse.Run();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

Result ParseArrayDeclaration(ArrayDeclarationParser& parser, const std::string& text, std::uint32_t mode) {
    return ParseArrayDeclaration(parser, text.data(), text.size(), mode);
}

}  // namespace QvMeasSrv

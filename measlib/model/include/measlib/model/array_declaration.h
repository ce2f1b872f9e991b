// The parser of array declarations in type names, in the IEC form
// (ARRAY [0..9] OF ARRAY [1..2, 1..3] OF INT) and the bracket form
// (INT[10][2,3]). It yields the base (element) type name and up to four
// bracket groups of up to four dimensions, each dimension as lower bound and
// element count (upper - lower + 1). A dimension of unknown size ("*", or an
// empty place as in INT[] and INT[,]) has lower bound 0 and 0xFFFFFFFF
// elements. The type model resolves array type names with it; the script
// parser reads array type specifications with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "measlib/foundation/result.h"

namespace QvMeasSrv {

struct ArrayDimension {
    std::int32_t lowerBound = 0;
    std::uint32_t elementCount = 0;
};

struct ArrayDimensionGroup {
    std::uint32_t dimensionCount = 0;
    ArrayDimension dimensions[4];
};

// Forms accepted by a parse.
namespace ArrayDeclarationMode {
inline constexpr std::uint32_t Both = 0;  // the base name of the bracket form is one name
inline constexpr std::uint32_t IecOnly = 1;
inline constexpr std::uint32_t BracketOnly = 2;
inline constexpr std::uint32_t BothDotted = 3;  // the bracket form's base name may be a dotted path
}  // namespace ArrayDeclarationMode

class ArrayDeclarationParser {
  public:
    static constexpr std::uint32_t kMaxGroups = 4;
    static constexpr std::uint32_t kMaxDimensions = 4;

    const std::string& GetBaseTypeName() const noexcept { return baseTypeName_; }
    std::uint32_t GetGroupCount() const noexcept { return groupCount_; }
    const ArrayDimensionGroup* GetGroups() const noexcept { return groups_; }
    // The sum of the groups' dimension counts; 0 without a group.
    std::uint32_t GetDimensionCount() const noexcept;
    bool IsJagged() const noexcept { return groupCount_ > 1; }

  private:
    friend Result ParseArrayDeclaration(ArrayDeclarationParser& parser, const char* text, std::size_t length,
                                        std::uint32_t mode);
    std::uint32_t mode_ = 0;
    std::uint32_t groupCount_ = 0;
    std::string baseTypeName_;
    ArrayDimensionGroup groups_[kMaxGroups];
};

// Parses one declaration; the parser is reset first. Failures: 0x70B "Array
// parser input is empty.", 0x8008 "Invalid token : ...", 0x70D for syntax
// ("Missing 'OF' in iec array declaration.", "Missing ']' in array
// declaration." ...), 0x734 "Array bounds out of range.", 0x70E for more
// than four groups or four dimensions in one group.
Result ParseArrayDeclaration(ArrayDeclarationParser& parser, const char* text, std::size_t length,
                             std::uint32_t mode = ArrayDeclarationMode::Both);
Result ParseArrayDeclaration(ArrayDeclarationParser& parser, const std::string& text,
                             std::uint32_t mode = ArrayDeclarationMode::Both);

}  // namespace QvMeasSrv

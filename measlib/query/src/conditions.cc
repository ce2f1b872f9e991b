/*
 * Compares pairs of typed values and joins the verdicts with And or Or. A DataCondition is set up
 * once by Init, which picks a common type, two conversions and a comparison; SetSourceData then
 * binds raw bytes, and Evaluate converts both sides and leaves a boolean in result_. The like and
 * search operators take another path: their right side is compiled into a matcher when data is
 * bound and is not converted during evaluation. CompoundCondition keeps a list of conditions,
 * hands each its own data and stops evaluating as soon as the outcome is settled.
 */
#include "measlib/query/conditions.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/regex.h"
#include "measlib/foundation/wildcard.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/script/lexer.h"
#include "measlib/script/object_types.h"

namespace QvMeasSrv {

namespace {

// Stored as the common type id of a condition that has been moved from.
constexpr std::uint8_t kTypeNone = 0xFF;

// Follows a reference to its target first, then takes the length from the object's count rather
// than from a terminator. Null data gives an empty view whose pointer is null, so callers must
// check the length before passing the pointer to C functions.
std::string_view TextOf(const Object& value) {
    const Object* target = Object::Deref(&value);
    const char* data = static_cast<const char*>(target->GetData());
    if (data == nullptr)
        return {};
    return std::string_view(data, target->GetCount());
}

Result WriteVerdict(Object* result, bool verdict) { return Object::SetBool(*result, verdict); }

Result IeqFunction(Object* lhs, Object* rhs, Object* result) {
    const std::string_view a = TextOf(*lhs), b = TextOf(*rhs);
    const std::size_t common = std::min(a.size(), b.size());
    // Different lengths are unequal without looking at the text. Two empty texts are equal without
    // calling strncasecmp, because their pointers may be null. "Abc" equals "aBC", but "abc" does
    // not equal "abcd".
    const bool equal = a.size() == b.size() && (common == 0 || strncasecmp(a.data(), b.data(), common) == 0);
    return WriteVerdict(result, equal);
}

Result IneFunction(Object* lhs, Object* rhs, Object* result) {
    const std::string_view a = TextOf(*lhs), b = TextOf(*rhs);
    const std::size_t common = std::min(a.size(), b.size());
    // This is the same test as in IeqFunction with the verdict inverted below, so a change to one
    // has to be made in both or ieq and ine could agree on the same operands.
    const bool equal = a.size() == b.size() && (common == 0 || strncasecmp(a.data(), b.data(), common) == 0);
    return WriteVerdict(result, !equal);
}

Result StartsWithFunction(Object* lhs, Object* rhs, Object* result) {
    const std::string_view a = TextOf(*lhs), b = TextOf(*rhs);
    // An empty right side is a prefix of every text, so the verdict is then true.
    return WriteVerdict(result, a.size() >= b.size() && a.substr(0, b.size()) == b);
}

Result EndsWithFunction(Object* lhs, Object* rhs, Object* result) {
    const std::string_view a = TextOf(*lhs), b = TextOf(*rhs);
    // The size test has to come first: with a longer suffix the subtraction would wrap and substr
    // would throw.
    return WriteVerdict(result, a.size() >= b.size() && a.substr(a.size() - b.size()) == b);
}

Result ContainsFunction(Object* lhs, Object* rhs, Object* result) {
    const std::string_view a = TextOf(*lhs), b = TextOf(*rhs);
    // Searching for an empty text succeeds at position 0, so every text contains it.
    return WriteVerdict(result, a.find(b) != std::string_view::npos);
}

Result LikeFunction(Object* lhs, Object* rhs, Object* result) {
    // The matcher is put into the right operand by SetSourceData. If there is none, the verdict is
    // false rather than an error.
    const GlobMatcher* matcher = Object::Deref(rhs)->GetGlob();
    const std::string_view a = TextOf(*lhs);
    return WriteVerdict(result, matcher != nullptr && matcher->Matches(a.data(), a.size()));
}

Result SearchFunction(Object* lhs, Object* rhs, Object* result) {
    // As with like, the right operand carries a compiled expression instead of text, and a null
    // one gives false.
    const Regex* regex = Object::Deref(rhs)->GetRegex();
    const std::string_view a = TextOf(*lhs);
    return WriteVerdict(result, regex != nullptr && regex->Search(a.data(), a.size()));
}

Result TypeNotFound(const std::string& name) {
    return Result::FromCodeString(ErrorCode::NotFound, "Type '" + name + "' not found.", QV_HERE);
}

// The text of a STRING operand up to its NUL, within the bound bytes.
std::string_view PatternText(const Object& view) {
    const std::string_view text = TextOf(view);
    // Fixed-size text fields can carry bytes after the terminator. A four-byte field holding a, *,
    // NUL, NUL gives the pattern "a*"; without the cut the NULs would become part of the pattern.
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

// ---- DataCondition -----------------------------------------------------------------

DataCondition::DataCondition(DataCondition&& other) noexcept { MoveFrom(other); }

DataCondition& DataCondition::operator=(DataCondition&& other) noexcept {
    if (this != &other)
        MoveFrom(other);
    return *this;
}

// Serves both move operations, so a new member has to be added here to survive a move. The source
// loses its function and conversions, which makes a later Evaluate on it fail with NotInitialized.
void DataCondition::MoveFrom(DataCondition& other) noexcept {
    Object::MoveAssign(result_, other.result_);
    Object::MoveAssign(lhsView_, other.lhsView_);
    Object::MoveAssign(lhsValue_, other.lhsValue_);
    Object::MoveAssign(rhsView_, other.rhsView_);
    Object::MoveAssign(rhsValue_, other.rhsValue_);
    lhsType_ = std::move(other.lhsType_);
    rhsType_ = std::move(other.rhsType_);
    commonType_ = std::move(other.commonType_);
    function_ = std::exchange(other.function_, nullptr);
    lhsConversion_ = std::exchange(other.lhsConversion_, nullptr);
    rhsConversion_ = std::exchange(other.rhsConversion_, nullptr);
    tolerance_ = std::exchange(other.tolerance_, 0.0);
    commonTypeId_ = std::exchange(other.commonTypeId_, kTypeNone);
    tolerant_ = std::exchange(other.tolerant_, false);
    negate_ = std::exchange(other.negate_, false);
    // -1 means that no entry of the kernel row is selected.
    rowEntry_ = std::exchange(other.rowEntry_, -1);
}

// Resolves types, conversions, operator, tolerance and destination objects in that order, since
// each step reads what the earlier ones stored. A failure part way leaves the earlier members
// already changed, so a condition whose Init failed should be discarded, as CompoundCondition::Add
// does.
Result DataCondition::Init(const Cfg::Symbol& lhs, const Cfg::Symbol& rhs, const std::string& operatorText,
                           ITypeResolver* resolver, double tolerance) {
    try {
        lhsType_ = ResolveType(lhs.TypeName.c_str(), resolver);
        if (!lhsType_)
            return TypeNotFound(lhs.TypeName);
        rhsType_ = ResolveType(rhs.TypeName.c_str(), resolver);
        if (!rhsType_)
            return TypeNotFound(rhs.TypeName);
        const std::string lhsName = GetTypeNameString(lhsType_.Get());
        const std::string rhsName = GetTypeNameString(rhsType_.Get());
        const TypeId lhsId = GetTypeId(lhsType_.Get());
        const TypeId rhsId = GetTypeId(rhsType_.Get());
        const TypeId common = CommonTypeId(lhsId, rhsId);
        // Without a usable common type there is nothing both sides could be converted to, so the
        // pair is refused here instead of at evaluation.
        if (common == TypeId::OBJECT || common == TypeId::None)
            return Result::FromCodeString(ErrorCode::Mismatch,
                                          "Types '" + lhsName + "' and '" + rhsName +
                                              "' are not compatible for operation '" + operatorText + "'.",
                                          QV_HERE);
        const std::string commonName = TypeIdName(common);
        if (commonName.empty())
            return Result::FromCodeText(ErrorCode::Mismatch, "Common type name is empty.", QV_HERE);
        // The operand types go through the caller's resolver, but this name comes from the type id
        // table, so it is looked up without one.
        commonType_ = ResolveType(commonName.c_str(), nullptr);
        if (!commonType_)
            return TypeNotFound(commonName);
        const auto commonId = static_cast<std::uint8_t>(common);
        // A conversion function is required even when the operand already has the common type,
        // because Evaluate calls both conversions without a shortcut for equal types.
        lhsConversion_ = GetConversionKernel(static_cast<std::uint8_t>(lhsId), commonId);
        if (lhsConversion_ == nullptr)
            return Result::FromCodeString(
                ErrorCode::NotFound, "No function found for type '" + lhsName + "' to '" + commonName + "'.", QV_HERE);
        rhsConversion_ = GetConversionKernel(static_cast<std::uint8_t>(rhsId), commonId);
        if (rhsConversion_ == nullptr)
            return Result::FromCodeString(
                ErrorCode::NotFound, "No function found to convert type '" + rhsName + "' to '" + commonName + "'.",
                QV_HERE);
        // Has to be set before ParseOperator runs, which picks the kernel row by this id.
        commonTypeId_ = commonId;
        QV_TRY(ParseOperator(operatorText));
        tolerant_ = false;
        negate_ = false;
        tolerance_ = 0.0;
        // Zero, a negative number and NaN all fail this test and leave the comparison exact.
        if (tolerance > 0.0) {
            // Evaluate reads tolerant operands as raw 4-byte or 8-byte floating-point values, so
            // no other common type can be let through.
            if (common != TypeId::REAL && common != TypeId::LREAL)
                return Result::FromCodeText(ErrorCode::Mismatch,
                                            "Comparison tolerance is only valid on REAL32/REAL64 operands.", QV_HERE);
            const OperatorKernel* row = GetOperatorKernels(commonId);
            if (row == nullptr)
                return Result::FromCodeString(ErrorCode::NotFound,
                                              "No functions found for common type '" + std::to_string(commonId) + "'.",
                                              QV_HERE);
            // Decided by the operator, not by the function: cells a type
            // does not implement may share one function.
            if (rowEntry_ == 0)
                negate_ = false;
            else if (rowEntry_ == 1)
                negate_ = true;
            else
                return Result::FromCodeText(ErrorCode::Mismatch,
                                            "Comparison tolerance is only valid on '==' or '!=' operators.", QV_HERE);
            // From here on Evaluate compares the numbers itself; function_ is then only checked
            // for null and not called.
            tolerant_ = true;
            tolerance_ = tolerance;
        }
        // Both destination objects are made once here, so that Evaluate can convert into them on
        // each run without creating new ones.
        ResultOr<Object> lhsValue = CreateObjectOfType(commonType_.Get());
        if (!lhsValue.IsOk())
            return Result::AddContext(
                std::move(lhsValue).TakeResult(),
                "Failed to create destination object for '" + lhs.Name + "' and type '" + commonName + "'.", QV_HERE);
        Object::MoveAssign(lhsValue_, *lhsValue);
        ResultOr<Object> rhsValue = CreateObjectOfType(commonType_.Get());
        if (!rhsValue.IsOk())
            return Result::AddContext(
                std::move(rhsValue).TakeResult(),
                "Failed to create destination object for '" + rhs.Name + "' and type '" + commonName + "'.", QV_HERE);
        Object::MoveAssign(rhsValue_, *rhsValue);
        return Object::SetBool(result_, false);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

// Turns exactly one token into function_. Comparison signs select an entry of the common type's
// kernel row, while names are looked up in a table of text functions. It depends on commonTypeId_
// and rhsType_ being set already.
Result DataCondition::ParseOperator(const std::string& operatorText) {
    if (operatorText.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Operator is empty.", QV_HERE);
    const std::vector<ScriptToken> tokens = TokenizeText(operatorText);
    if (tokens.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Operator contains no tokens.", QV_HERE);
    if (tokens.size() > 1)
        return Result::FromCodeString(ErrorCode::Mismatch,
                                      "Operator '" + operatorText + "' contains more than one token.", QV_HERE);
    // The row is fetched before the token is looked at, so a named operator also fails when the
    // common type has no row.
    const OperatorKernel* row = GetOperatorKernels(commonTypeId_);
    if (row == nullptr)
        return Result::FromCodeString(ErrorCode::NotFound,
                                      "No functions found for common type '" + std::to_string(commonTypeId_) + "'.",
                                      QV_HERE);
    const ScriptToken& token = tokens.front();
    // The numbers are positions in the kernel row and must match the order of the table behind
    // GetOperatorKernels. Init also relies on 0 being equality and 1 inequality when it accepts a
    // tolerance.
    switch (token.Kind()) {
        case TokenKind::EqualEqual: rowEntry_ = 0; break;
        case TokenKind::BangEqual: rowEntry_ = 1; break;
        case TokenKind::Less: rowEntry_ = 2; break;
        case TokenKind::Greater: rowEntry_ = 3; break;
        case TokenKind::LessEqual: rowEntry_ = 4; break;
        case TokenKind::GreaterEqual: rowEntry_ = 5; break;
        // Clears a choice left by an earlier parse. A named operator therefore keeps -1, which
        // makes Init refuse a tolerance for it.
        default: rowEntry_ = -1; break;
    }
    if (rowEntry_ >= 0) {
        function_ = row[rowEntry_];
        return Result();
    }
    const auto kind = static_cast<unsigned>(token.Kind());
    if (token.Kind() == TokenKind::Name) {
        const std::string_view name(token.Text(), token.Length());
        struct Word {
            std::string_view name;
            BinaryFunction function;
            bool needsStringRhs;
        };
        // The flag marks operators whose right side is compiled as a pattern, and so must itself
        // be text before any conversion.
        static constexpr Word kWords[] = {
            {"ieq", IeqFunction, false},
            {"ine", IneFunction, false},
            {"like", LikeFunction, true},
            {"search", SearchFunction, true},
            {"endswith", EndsWithFunction, false},
            {"contains", ContainsFunction, false},
            {"startswith", StartsWithFunction, false},
        };
        for (const Word& word : kWords) {
            if (word.name != name)
                continue;
            // The text functions read their operands as characters, so both sides must convert to
            // STRING. An unknown name never gets this far and ends in the unsupported operator
            // error below.
            if (commonTypeId_ != static_cast<std::uint8_t>(TypeId::STRING))
                return Result::FromCodeText(ErrorCode::Mismatch, "Data condition operands is are not strings.",
                                            QV_HERE);
            // SetSourceData takes the pattern from the unconverted right view, so a common type of
            // STRING is not enough here.
            if (word.needsStringRhs && GetTypeId(rhsType_.Get()) != TypeId::STRING)
                return Result::FromCodeText(ErrorCode::Mismatch, "Rhs data condition operand is not a string.",
                                            QV_HERE);
            function_ = word.function;
            return Result();
        }
    }
    return Result::FromCodeString(ErrorCode::ServiceNotSupported,
                                  "Operator token '" + std::to_string(kind) + "' is not supported.", QV_HERE);
}

// Binds one set of operand bytes and can be repeated after a single Init. It needs the types that
// Init resolved, and for like and search it also compiles the new pattern.
Result DataCondition::SetSourceData(const void* lhsData, std::uint32_t lhsSize, const void* rhsData,
                                    std::uint32_t rhsSize) {
    try {
        if (lhsData == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Lhs source data is null.", QV_HERE);
        if (rhsData == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Rhs source data is null.", QV_HERE);
        // A type size of 0xFFFFFFFF skips the check, since there is no fixed length to compare
        // with. Otherwise extra bytes are accepted and missing ones are not: a 4-byte type refuses
        // 2 bytes but takes 8.
        const std::uint32_t lhsNeed = GetTypeByteSize(lhsType_.Get());
        if (lhsNeed != 0xFFFFFFFFu && lhsSize < lhsNeed)
            return Result::FromCodeString(
                ErrorCode::InvalidSize,
                "Lhs source data size is too small: " + std::to_string(lhsSize) + " < " + std::to_string(lhsNeed) + ".",
                QV_HERE);
        const std::uint32_t rhsNeed = GetTypeByteSize(rhsType_.Get());
        if (rhsNeed != 0xFFFFFFFFu && rhsSize < rhsNeed)
            return Result::FromCodeString(
                ErrorCode::InvalidSize,
                "Rhs source data size is too small: " + std::to_string(rhsSize) + " < " + std::to_string(rhsNeed) + ".",
                QV_HERE);
        // Texts are scanned for their end only within the bound bytes.
        ResultOr<Object> lhsView = CreateViewOfTypeBounded(lhsType_.Get(), const_cast<void*>(lhsData), lhsSize);
        if (!lhsView.IsOk())
            return Result::AddContext(
                std::move(lhsView).TakeResult(),
                "Failed to create lhs source view object with type '" + GetTypeNameString(lhsType_.Get()) + "'.",
                QV_HERE);
        Object::MoveAssign(lhsView_, *lhsView);
        ResultOr<Object> rhsView = CreateViewOfTypeBounded(rhsType_.Get(), const_cast<void*>(rhsData), rhsSize);
        if (!rhsView.IsOk())
            return Result::AddContext(
                std::move(rhsView).TakeResult(),
                "Failed to create rhs source view object with type '" + GetTypeNameString(rhsType_.Get()) + "'.",
                QV_HERE);
        Object::MoveAssign(rhsView_, *rhsView);
        // The stored function pointer tells which operator was chosen. Compiling here means that
        // repeated evaluations of the same data reuse the matcher, and that a bad pattern is
        // reported before any evaluation.
        if (function_ == LikeFunction) {
            const std::string_view pattern = PatternText(rhsView_);
            GlobMatcher matcher(pattern.data(), pattern.size(), true);
            if (!matcher.IsValid())
                return Result::FromCodeText(ErrorCode::Mismatch, "Invalid globbing expression.", QV_HERE);
            Object::SetGlob(rhsValue_, matcher);
        } else if (function_ == SearchFunction) {
            const std::string_view pattern = PatternText(rhsView_);
            Regex regex(pattern.data(), pattern.size());
            if (!regex.IsValid())
                return Result::FromCodeText(ErrorCode::Mismatch, "Invalid regex expression.", QV_HERE);
            Result set = Object::SetRegex(rhsValue_, regex);
            if (!set.IsOk())
                return Result::AddContext(std::move(set),
                                          "Failed to set rhs data condition operand to regex expression.", QV_HERE);
        }
        // Drops the verdict of the previous data, so the condition reads as false until Evaluate
        // has run.
        return Object::SetBool(result_, false);
    } catch (...) {
        return Result::FromCode(ErrorCode::Internal);
    }
}

Result DataCondition::Evaluate() {
    if (lhsConversion_ == nullptr)
        return Result::FromCodeText(ErrorCode::NotInitialized, "Lhs conversion function is not initialized.", QV_HERE);
    if (rhsConversion_ == nullptr)
        return Result::FromCodeText(ErrorCode::NotInitialized, "Rhs conversion function is not initialized.", QV_HERE);
    // An empty view means that no source data has been bound successfully on this side.
    if (lhsView_.IsEmpty())
        return Result::FromCodeText(ErrorCode::NotInitialized, "Lhs source object is not initialized.", QV_HERE);
    if (rhsView_.IsEmpty())
        return Result::FromCodeText(ErrorCode::NotInitialized, "Rhs source object is not initialized.", QV_HERE);
    Result converted = lhsConversion_(&lhsView_, &lhsValue_, nullptr);
    if (!converted.IsOk())
        return Result::AddContext(std::move(converted), "Failed to convert lhs source object to destination object'.",
                                  QV_HERE);
    // For like and search rhsValue_ already holds the compiled matcher, so the conversion into it
    // is left out to keep the matcher in place.
    if (function_ != LikeFunction && function_ != SearchFunction) {
        converted = rhsConversion_(&rhsView_, &rhsValue_, nullptr);
        if (!converted.IsOk())
            return Result::AddContext(std::move(converted),
                                      "Failed to convert rhs source object to destination object'.", QV_HERE);
    }
    if (function_ == nullptr)
        return Result::FromCodeText(ErrorCode::NotInitialized, "Binary function is not initialized.", QV_HERE);
    if (tolerant_) {
        const void* a = lhsValue_.GetData();
        const void* b = rhsValue_.GetData();
        if (a == nullptr || b == nullptr)
            return Result::FromCodeText(ErrorCode::NotInitialized, "Tolerant comparison operands are not initialized.",
                                        QV_HERE);
        double x = 0, y = 0;
        // The operands are copied out bytewise, which makes no assumption about alignment. REAL
        // values are read as float and widened to double, which is exact.
        if (commonTypeId_ == static_cast<std::uint8_t>(TypeId::LREAL)) {
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
        } else {
            float fx = 0, fy = 0;
            std::memcpy(&fx, a, 4);
            std::memcpy(&fy, b, 4);
            x = fx;
            y = fy;
        }
        // The direct test covers equal infinities, whose difference is NaN. The limit itself
        // counts as equal: 1.0 and 1.5 match with a tolerance of 0.5. A NaN operand fails both
        // tests and is unequal.
        const bool equal = x == y || tolerance_ >= std::fabs(x - y);
        // For the inequality operator negate_ is true and flips the verdict: equal values give
        // false, unequal ones true.
        return Object::SetBool(result_, equal != negate_);
    }
    return function_(&lhsValue_, &rhsValue_, &result_);
}

// A missing result object counts as not true, and ResultIsFalse treats it as false, so the two
// methods always give opposite answers.
bool DataCondition::ResultIsTrue() const noexcept {
    const void* data = result_.GetData();
    return data != nullptr && *static_cast<const std::uint8_t*>(data) != 0;
}

bool DataCondition::ResultIsFalse() const noexcept {
    const void* data = result_.GetData();
    return data == nullptr || *static_cast<const std::uint8_t*>(data) == 0;
}

// ---- CompoundCondition -------------------------------------------------------------

Result CompoundCondition::Add(const Cfg::Symbol& lhs, const Cfg::Symbol& rhs, const std::string& operatorText,
                              ITypeResolver* resolver, double tolerance) {
    // The condition is prepared outside the list, so a failed Init leaves the existing conditions
    // unchanged.
    DataCondition condition;
    QV_TRY(condition.Init(lhs, rhs, operatorText, resolver, tolerance));
    try {
        conditions_.push_back(std::move(condition));
    } catch (...) {
        return Result::FromCode(ErrorCode::OutOfMemory);
    }
    return Result();
}

Result CompoundCondition::SetSourceData(const void* const* lhsData, std::size_t lhsDataCount,
                                        const std::uint32_t* lhsSizes, std::size_t lhsSizeCount,
                                        const void* const* rhsData, std::size_t rhsDataCount,
                                        const std::uint32_t* rhsSizes, std::size_t rhsSizeCount) {
    // All four counts are checked before any element is read, because the loop below indexes every
    // array by condition position.
    const std::size_t n = conditions_.size();
    if (lhsDataCount != n)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Mismatched number of lhs data pointers", QV_HERE);
    if (rhsDataCount != n)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Mismatched number of rhs data pointers", QV_HERE);
    if (lhsSizeCount != n)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Mismatched number of lhs sizes", QV_HERE);
    if (rhsSizeCount != n)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Mismatched number of rhs sizes", QV_HERE);
    // Stops at the first failure; the conditions before it then already hold the new data.
    for (std::size_t i = 0; i < n; ++i)
        QV_TRY(conditions_[i].SetSourceData(lhsData[i], lhsSizes[i], rhsData[i], rhsSizes[i]));
    return Result();
}

// Runs the conditions in the order they were added and skips the rest once one settles the
// outcome. An error returns at once and leaves result_ at its previous value.
Result CompoundCondition::Evaluate() {
    const bool isOr = combinator_ == Combinator::Or;
    for (DataCondition& condition : conditions_) {
        QV_TRY(condition.Evaluate());
        if (isOr && condition.ResultIsTrue()) {
            result_ = true;
            return Result();
        }
        if (!isOr && condition.ResultIsFalse()) {
            result_ = false;
            return Result();
        }
    }
    // Reaching this point means that no condition settled it: no true one for Or, which gives
    // false, or no false one for And, which gives true. An empty list is true for both.
    result_ = conditions_.empty() ? true : !isOr;
    return Result();
}

Result CompoundCondition::Clear() {
    conditions_.clear();
    // Clearing also returns to And, so a caller who wants Or has to set it again.
    combinator_ = Combinator::And;
    result_ = false;
    return Result();
}

}  // namespace QvMeasSrv

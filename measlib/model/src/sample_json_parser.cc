/*
 * Turns JSON values into the binary bytes of a symbol, guided by type entries that a resolver
 * finds by name. ParseValue parses text and picks out the symbol's value, ReadValue starts from a
 * parsed value, and both hand over to ReadTypedValue. From there Walk steps through arrays and
 * structures with an explicit stack, and ReadKpwValue stores the scalars. Structured values are
 * built in a copy, so a failure part way leaves the caller's buffer as it was. The wide_ and
 * decoded_ members are scratch buffers shared by calls, so one parser object must not convert on
 * two threads at once.
 */
#include <string_view>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <rapidjson/error/en.h>

#include "measlib/foundation/json_numbers.h"
#include "measlib/foundation/base64.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/file_name_time.h"
#include "measlib/foundation/iso8601.h"
#include "measlib/foundation/utf.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/sample_json.h"
#include "sample_json_internal.h"
#include "symbol_entry_internal.h"

namespace QvMeasSrv {
namespace {

using SampleJson::MemberFacts;
using SampleJson::TypeFacts;
using JsonValue = rapidjson::Value;

// The site comes from the caller so that QV_HERE marks the place of the refusal and not this
// helper.
Result Refuse(std::uint32_t code, const char* message, const SourceLocation& site) {
    return Result::FromCodeText(code, message, site);
}

// Goes from the pointer to the layout to the names, because the names may be asked for only once
// Valid() has held. The view refers to the caller's entry, so the entry must outlive it.
Result CheckSymbol(const KpwSymbolEntry* symbol, SymbolEntryView& view) {
    if (symbol == nullptr)
        return Refuse(ErrorCode::InvalidParameter, "Symbol entry is null.", QV_HERE);
    view = SymbolEntryView(symbol);
    if (!view.Valid())
        return Refuse(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);
    if (view.TypeName().empty())
        return Refuse(ErrorCode::InvalidParameter, "Symbol type name length is zero.", QV_HERE);
    if (view.Name().empty())
        return Refuse(ErrorCode::InvalidParameter, "Symbol name length is zero.", QV_HERE);
    return Result();
}

// An integral JSON number: an integer literal, or a finite floating literal
// with an integral value of at most 2^53 in magnitude.
enum class Integral { NotNumber, NotIntegral, Signed, Unsigned };

// Sets s for Signed and u for Unsigned and leaves both untouched otherwise. Since IsInt64 is asked
// first, Unsigned comes back only for values above the int64 maximum. An integer 7 and a double
// 7.0 both give Signed with s = 7, 2.5 gives NotIntegral, and 18446744073709551615 gives Unsigned.
Integral ReadIntegral(const JsonValue& json, std::int64_t& s, std::uint64_t& u) {
    if (!json.IsNumber())
        return Integral::NotNumber;
    if (json.IsInt64()) {
        s = json.GetInt64();
        return Integral::Signed;
    }
    if (json.IsUint64()) {
        u = json.GetUint64();
        return Integral::Unsigned;
    }
    const double d = json.GetDouble();
    // Beyond 2^53 a double no longer holds every integer, so the literal may already have been
    // rounded to a neighbour; a double of 1e17 is therefore refused even for LINT. The bound also
    // keeps the cast to int64 below well defined.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return Integral::NotIntegral;
    s = static_cast<std::int64_t>(d);
    return Integral::Signed;
}

// The kind of JSON value picks the code: a number that is too large or has a fraction is
// OutOfRange, while a string, bool or object is a Mismatch.
Result RangeFailure(const JsonValue& json, const char* typeWord) {
    return Result::FromCodeString(
        json.IsNumber() ? ErrorCode::OutOfRange : ErrorCode::Mismatch,
        std::string("Json value is not an integral number within the range of ") + typeWord + ".", QV_HERE);
}

// An integral value within [minimum, maximum].
template <class T>
Result StoreIntegral(void* out, const JsonValue& json, const char* typeWord) {
    // Signed and unsigned targets are compared in separate branches so that no comparison mixes
    // signs. For SINT the value 200 fails against 127; for USINT the value -1 fails on s < 0,
    // before a cast could turn it into a large unsigned number.
    std::int64_t s = 0;
    std::uint64_t u = 0;
    const Integral kind = ReadIntegral(json, s, u);
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    T value{};
    if (kind == Integral::Signed) {
        if constexpr (std::is_signed_v<T>) {
            if (s < static_cast<std::int64_t>(lo) || s > static_cast<std::int64_t>(hi))
                return RangeFailure(json, typeWord);
        } else {
            if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(hi))
                return RangeFailure(json, typeWord);
        }
        value = static_cast<T>(s);
    } else if (kind == Integral::Unsigned) {
        // The Unsigned kind means that u is above the int64 maximum. So this refuses for every
        // target but uint64, whose maximum no u can exceed.
        if (u > static_cast<std::uint64_t>(hi))
            return RangeFailure(json, typeWord);
        value = static_cast<T>(u);
    } else {
        return RangeFailure(json, typeWord);
    }
    // The target may lie at an unaligned offset inside a structure, so the value is copied as
    // bytes. The refusals above return before this point and leave the output untouched.
    std::memcpy(out, &value, sizeof value);
    return Result();
}

Result SizeMismatch(const char* message) { return Result::FromCodeText(ErrorCode::InvalidSize, message, QV_HERE); }

// The bytes Base64 text decodes to, from its length and padding; -1 when no
// text of that length is Base64.
std::int64_t DecodedBase64Length(const char* text, std::size_t length) {
    // A single character left over after the groups of four carries just 6 bits, which is less
    // than one byte.
    if (length % 4 == 1)
        return -1;
    std::size_t padding = 0;
    if (length >= 1 && text[length - 1] == '=')
        ++padding;
    if (length >= 2 && text[length - 2] == '=')
        ++padding;
    const std::size_t groups = length / 4;
    const std::size_t rest = length % 4;
    // QUI= has one group and one padding character, which gives 3 - 1 = 2 bytes. The unpadded QUI
    // has no group and a rest of 3, which gives 2 as well. A lone == gives 0 - 2 + 1 = -1: the
    // size_t sum wraps, and the cast turns it back into that negative answer.
    return static_cast<std::int64_t>(groups * 3 - padding + (rest == 2 ? 1 : rest == 3 ? 2 : 0));
}

// A double as an x87 extended value (16 bytes, the last 6 zero).
void DoubleToExtended(double value, std::uint8_t* out) {
    std::memset(out, 0, 16);
    std::uint16_t signExponent = std::signbit(value) ? 0x8000 : 0;
    std::uint64_t mantissa = 0;
    // Zero has no leading mantissa bit to scale, so mantissa and exponent stay zero and just the
    // sign is carried over; -0.0 keeps its sign.
    if (value != 0.0) {
        int exponent = 0;
        const double fraction = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
        // The fraction is at least 0.5, so scaling by 2^64 sets bit 63, the explicit integer bit
        // of the format. For 1.0 frexp gives 0.5 with exponent 1: the mantissa becomes 2^63 and
        // the stored exponent 1 - 1 + 16383 = 16383.
        mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
        signExponent |= static_cast<std::uint16_t>(exponent - 1 + 16383);
    }
    std::memcpy(out, &mantissa, 8);
    std::memcpy(out + 8, &signExponent, 2);
}

// One pending step of Walk: a JSON value and the slot of the output it belongs to. json points
// into the caller's document, which must stay alive and unchanged during the walk, whereas type
// holds a reference of its own. dimension counts the array dimensions already opened for this
// type. depth counts changes of type, so further dimensions of one array do not raise it.
struct ParseItem {
    QvComRef<IQvMeasTypeEntry> type;
    const JsonValue* json;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t dimension;
    std::uint32_t depth;
};

}  // namespace

// Converts one scalar and stores exactly size bytes on success. Widths are checked per data type,
// because the size comes from the type entry and could disagree with the width that is copied.
// typeGuid tells apart types that share a data type, such as a plain UInt32 and a date. On success
// the bool is true; failures travel as the error.
ResultOr<bool> SymbolJsonParser::ReadKpwValue(void* output, const JsonValue& json, std::uint32_t kpwType,
                                              std::uint32_t size, const GUID& typeGuid, const void* previous) {
    auto* out = static_cast<std::uint8_t*>(output);
    auto stored = [](Result result) -> ResultOr<bool> {
        if (!result.IsOk())
            return result;
        return true;
    };
    // Null is settled ahead of the switch, so previous bytes can serve whatever the data type is.
    // Without them null becomes a quiet NaN for a 4 byte Real32 and for an 8 byte Real64 or
    // Real80, and is refused for everything else.
    if (json.IsNull()) {
        if (previous != nullptr) {
            // memmove lets previous and output overlap, for instance when a caller passes the same
            // buffer for both.
            std::memmove(out, previous, size);
            return true;
        }
        if (kpwType == KpwType::Real32 && size == 4) {
            const std::uint32_t nan = 0x7FC00000u;
            std::memcpy(out, &nan, 4);
            return true;
        }
        if ((kpwType == KpwType::Real64 || kpwType == KpwType::Real80) && size == 8) {
            const std::uint64_t nan = 0x7FF8000000000000ull;
            std::memcpy(out, &nan, 8);
            return true;
        }
        return Refuse(ErrorCode::Mismatch, "Json null is only valid for REAL and LREAL.", QV_HERE);
    }
    switch (kpwType) {
        case KpwType::Bit: {
            if (size != 1)
                return SizeMismatch("Datatype not equal to sizeof(BOOL).");
            std::uint8_t value = 0;
            // Numbers are accepted beside true and false, but they must be exactly 0 or 1; 2 and
            // 0.5 are a Mismatch and are not rounded to true.
            if (json.IsBool()) {
                value = json.GetBool() ? 1 : 0;
            } else if (json.IsNumber() && (json.GetDouble() == 0.0 || json.GetDouble() == 1.0)) {
                value = json.GetDouble() == 1.0 ? 1 : 0;
            } else {
                return Refuse(ErrorCode::Mismatch, "Json value is neither a bool nor 0 or 1.", QV_HERE);
            }
            out[0] = value;
            return true;
        }
        case KpwType::Int8:
            if (size != 1)
                return SizeMismatch("Datatype not equal to sizeof(SINT).");
            return stored(StoreIntegral<std::int8_t>(out, json, "SINT"));
        case KpwType::UInt8:
            if (size != 1)
                return SizeMismatch("Datatype not equal to sizeof(BYTE).");
            return stored(StoreIntegral<std::uint8_t>(out, json, "USINT"));
        case KpwType::Int16:
            if (size != 2)
                return SizeMismatch("Datatype not equal to sizeof(INT).");
            return stored(StoreIntegral<std::int16_t>(out, json, "INT"));
        case KpwType::UInt16:
            if (size != 2)
                return SizeMismatch("Datatype not equal to sizeof(UINT).");
            return stored(StoreIntegral<std::uint16_t>(out, json, "UINT"));
        case KpwType::Int32:
            if (size != 4)
                return SizeMismatch("Datatype not equal to sizeof(DINT).");
            return stored(StoreIntegral<std::int32_t>(out, json, "DINT"));
        case KpwType::UInt32:
            if (size != 4)
                return SizeMismatch("Datatype not equal to sizeof(UDINT).");
            // Text counts as a date for these two GUIDs only. A string for a plain UDINT goes on
            // to StoreIntegral and ends there as a Mismatch. A number for a date type takes that
            // way too and is stored as it stands.
            if (json.IsString() && (typeGuid == SampleJson::kDtGuid || typeGuid == SampleJson::kDateAndTimeGuid)) {
                const ResultOr<std::int64_t> ns = ParseIso8601(json.GetString(), json.GetStringLength());
                if (!ns.IsOk())
                    return Refuse(ErrorCode::Mismatch, "Json value is not an iso 8601 date and time.", QV_HERE);
                // Fractions of a second are cut off, so 1500000000 ns is stored as 1. Negative
                // times are tested on *ns itself, because the division rounds toward zero and
                // would turn half a second before 1970 into a valid 0.
                const std::int64_t seconds = *ns >= 0 ? *ns / 1000000000 : -1;
                if (*ns < 0 || seconds > 0xFFFFFFFFll) {
                    return Refuse(ErrorCode::OutOfRange,
                                  "Json date and time is out of the DT range 1970-01-01 to 2106-02-07.", QV_HERE);
                }
                const auto value = static_cast<std::uint32_t>(seconds);
                std::memcpy(out, &value, 4);
                return true;
            }
            return stored(StoreIntegral<std::uint32_t>(out, json, "UDINT"));
        case KpwType::Int64:
            if (size != 8)
                return SizeMismatch("Datatype not equal to sizeof(LINT).");
            // Each time GUID selects its own converter, whose error is passed on as it is. The DT
            // case above differs: it puts its own Mismatch in place of the converter's error.
            if (json.IsString() && typeGuid == SampleJson::kDcTimeGuid) {
                const ResultOr<std::int64_t> dc = ParseIso8601ToDcTime(json.GetString(), json.GetStringLength());
                if (!dc.IsOk())
                    return dc.GetResult();
                std::memcpy(out, &*dc, 8);
                return true;
            }
            if (json.IsString() && typeGuid == SampleJson::kFileTimeGuid) {
                const ResultOr<std::int64_t> ft = ParseIso8601ToFileTime(json.GetString(), json.GetStringLength());
                if (!ft.IsOk())
                    return ft.GetResult();
                std::memcpy(out, &*ft, 8);
                return true;
            }
            return stored(StoreIntegral<std::int64_t>(out, json, "LINT"));
        case KpwType::UInt64:
            if (size != 8)
                return SizeMismatch("Datatype not equal to sizeof(ULINT).");
            return stored(StoreIntegral<std::uint64_t>(out, json, "ULINT"));
        case KpwType::Real32: {
            if (size != 4)
                return SizeMismatch("Datatype not equal to sizeof(REAL).");
            if (!json.IsNumber())
                return Refuse(ErrorCode::Mismatch, "Json value is not a number.", QV_HERE);
            const double value = json.GetDouble();
            // The limit is the largest finite float. Testing the double before the cast keeps a
            // value such as 1e39 from being narrowed at all.
            if (std::fabs(value) > 3.4028234663852886e38)
                return Refuse(ErrorCode::OutOfRange, "Json value is not within the range of REAL.", QV_HERE);
            const auto narrowed = static_cast<float>(value);
            std::memcpy(out, &narrowed, 4);
            return true;
        }
        case KpwType::Real64:
        case KpwType::Real80: {
            // Real80 comes in two widths: 8 bytes that hold an ordinary double, or 16 bytes in the
            // layout that DoubleToExtended builds. Real64 is accepted with 8 bytes only.
            if (size != 8 && !(kpwType == KpwType::Real80 && size == 16))
                return SizeMismatch("Datatype not equal to sizeof(LREAL).");
            if (!json.IsNumber())
                return Refuse(ErrorCode::Mismatch, "Json value is not a number.", QV_HERE);
            const double value = json.GetDouble();
            if (size == 8)
                std::memcpy(out, &value, 8);
            else
                DoubleToExtended(value, out);
            return true;
        }
        case KpwType::String: {
            if (!json.IsString())
                return Refuse(ErrorCode::Mismatch, "Json value is not a string.", QV_HERE);
            // One byte is kept for the terminating zero, so a field of 81 bytes takes 80. The
            // length counts UTF-8 bytes, so a character beyond ASCII uses up more than one of
            // them.
            const std::uint32_t limit = size != 0 ? size - 1 : 0;
            if (json.GetStringLength() > limit) {
                return Result::FromCodeString(
                    ErrorCode::OutOfRange,
                    "Json string exceeds the maximum length of " + std::to_string(limit) + " characters.", QV_HERE);
            }
            // Clearing the whole field first supplies the terminator and removes the tail of a
            // longer text stored there before.
            std::memset(out, 0, size);
            std::memcpy(out, json.GetString(), json.GetStringLength());
            return true;
        }
        case KpwType::WString: {
            if (size % 2 != 0)
                return Refuse(ErrorCode::Mismatch, "Type size is not divisiable by sizeof(char16_t).", QV_HERE);
            if (!json.IsString())
                return Refuse(ErrorCode::Mismatch, "Json value is not a string.", QV_HERE);
            // The limit applies to UTF-16 units, so the text has to be converted before it can be
            // measured. A field of 20 bytes takes (20 - 2) / 2 = 9 units, and a character outside
            // the basic plane uses two of them.
            Utf8ToUtf16(json.GetString(), json.GetStringLength(), wide_);
            const std::uint32_t limit = size >= 2 ? (size - 2) / 2 : 0;
            if (wide_.size() > limit) {
                return Result::FromCodeString(
                    ErrorCode::OutOfRange,
                    "Json string exceeds the maximum length of " + std::to_string(limit) + " characters.", QV_HERE);
            }
            std::memset(out, 0, size);
            std::memcpy(out, wide_.data(), 2 * wide_.size());
            return true;
        }
        case KpwType::Void:
        case KpwType::BigType: {
            if (!json.IsString())
                return Refuse(ErrorCode::Mismatch, "Json value is not a base64 encoded string.", QV_HERE);
            const char* text = json.GetString();
            const std::size_t length = json.GetStringLength();
            // The decoded length is worked out from the text alone, so that a value too long for
            // the type is refused before decoded_ is sized for it.
            const std::int64_t decodedLength = DecodedBase64Length(text, length);
            if (decodedLength > static_cast<std::int64_t>(size)) {
                return Result::FromCodeString(
                    ErrorCode::OutOfRange,
                    "Decoded json value exceeds the data type size of " + std::to_string(size) + " bytes.", QV_HERE);
            }
            // Decoding goes to decoded_ and not straight to the output, so bad text leaves the
            // output untouched. A result shorter than size is stored at the front with zeros
            // behind it, and an empty JSON string gives a field of zeros.
            decoded_.assign(decodedLength > 0 ? static_cast<std::size_t>(decodedLength) : 0, '\0');
            // Text that is no Base64 is refused rather than stored as zeros.
            if (decodedLength < 0 ||
                (length != 0 && Base64Decode(text, length, decoded_.data(), decoded_.size()) != decoded_.size())) {
                return Refuse(ErrorCode::Mismatch, "Json value is not a base64 encoded string.", QV_HERE);
            }
            std::memset(out, 0, size);
            std::memcpy(out, decoded_.data(), decoded_.size());
            return true;
        }
        default: return Refuse(ErrorCode::Mismatch, "Data type is not supported by json conversion.", QV_HERE);
    }
}

// Handles one item per turn in a fixed order of cases: an array dimension still to open, then the
// element type, then members, then a scalar. The explicit stack takes the place of recursion, so
// deep types cost heap and not call stack. Items write straight into output, and those stored
// before a failure stay there, which is why ReadTypedValue passes a copy. The same offset is used
// for output and previous, so both must start at the same base.
Result SymbolJsonParser::Walk(IQvMeasTypeEntry* rootType, const JsonValue& rootJson, std::uint8_t* output,
                              std::uint32_t outputSize, std::uint32_t rootOffset, std::uint32_t rootSize,
                              std::uint32_t rootDimension, const std::uint8_t* previous, ITypeResolver* resolver) {
    // The parser is a type resolver itself and serves as one when the caller brings none.
    ITypeResolver* types = resolver != nullptr ? resolver : this;
    std::vector<ParseItem> stack;
    stack.push_back(ParseItem{QvComRef<IQvMeasTypeEntry>(rootType), &rootJson, rootOffset, rootSize, rootDimension, 0});
    while (!stack.empty()) {
        ParseItem item = std::move(stack.back());
        stack.pop_back();
        // The sum is taken in 64 bits, since two large 32 bit values could wrap to a small one and
        // pass. The writes further down rely on this test and in turn stay within item.size.
        if (std::uint64_t{item.offset} + item.size > outputSize)
            return Refuse(ErrorCode::OutOfRange, "Data offset exceeds output data size.", QV_HERE);
        if (item.size == 0)
            return Refuse(ErrorCode::InvalidSize, "Symbol size is zero.", QV_HERE);
        if (!item.type)
            return Refuse(ErrorCode::InvalidData, "Symbol type is null.", QV_HERE);
        // Stops types that lead back to themselves. The count rises by one with each step into an
        // element type or a member type.
        if (item.depth > kMaxSampleJsonDepth) {
            return Result::FromCodeString(ErrorCode::OutOfRange,
                                          "Type nests deeper than " + std::to_string(kMaxSampleJsonDepth) + " levels.",
                                          QV_HERE);
        }
        const TypeFacts facts(item.type.Get());
        if (!facts.valid)
            return Refuse(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);
        const JsonValue& json = *item.json;
        // Null does not descend into arrays or structures. It goes to ReadKpwValue in one piece,
        // which copies the previous bytes for the full size of the type or, without previous data,
        // accepts null for the floating types alone.
        const bool scalarStep = json.IsNull() || (facts.Dimensions() == 0 && !facts.HasMembers());
        if (!scalarStep && item.dimension < facts.Dimensions()) {
            if (!json.IsArray())
                return Refuse(ErrorCode::Mismatch, "Json value is not an array.", QV_HERE);
            // A shorter JSON array is accepted, and the elements beyond its end keep the bytes
            // that output already holds. A longer one is refused, as its tail would have no slot.
            const std::uint32_t count = facts.ElementCount(item.dimension);
            if (json.Size() > count)
                return Refuse(ErrorCode::OutOfRange, "Array index is out of range.", QV_HERE);
            if (count == 0)
                continue;  // an empty dimension takes only an empty array
            // Each dimension divides its slot by its own element count. For a 2 by 3 array of 2
            // byte values, 12 bytes give 12 / 2 = 6 per row and then 6 / 3 = 2 per value.
            const std::uint32_t elementSize = item.size / count;
            stack.reserve(stack.size() + json.Size());
            // Pushed from last to first so that the first element is popped first. The offset fits
            // into 32 bits, because i * elementSize does not go beyond item.size, whose end has
            // been checked against outputSize.
            for (rapidjson::SizeType i = json.Size(); i-- > 0;) {
                stack.push_back(ParseItem{item.type, &json[i],
                                          static_cast<std::uint32_t>(item.offset + std::uint64_t{i} * elementSize),
                                          elementSize, item.dimension + 1, item.depth});
            }
            continue;
        }
        // The dimensions are used up here, so the slot holds a single element whose type is found
        // by name. The element type's own size replaces the computed share, and dimension starts
        // again at 0 because that type may be an array as well.
        if (!scalarStep && facts.Dimensions() != 0) {
            const std::string_view elementName = facts.TypeField();
            QvComRef<IQvMeasTypeEntry> element =
                types->Resolve(elementName.data(), static_cast<std::uint32_t>(elementName.size()), nullptr);
            if (!element) {
                return Result::FromCodeString(
                    ErrorCode::NotFound, "Failed to resolve array element type '" + std::string(elementName) + "'.",
                    QV_HERE);
            }
            const std::uint32_t elementSize = GetTypeByteSize(element.Get());
            stack.push_back(ParseItem{std::move(element), item.json, item.offset, elementSize, 0, item.depth + 1});
            continue;
        }
        if (!scalarStep && facts.HasMembers()) {
            // The GUID type is a structure that accepts its text form besides an object. A JSON
            // object for the same type passes this case by and goes through the member loop.
            if (json.IsString() && facts.guid == SampleJson::kGuidTypeGuid) {
                // Both tests are needed: the first makes the type fit its slot, the second makes
                // the 16 bytes copied below fit the type.
                if (item.size < facts.byteSize || facts.byteSize < sizeof(GUID))
                    return Refuse(ErrorCode::OutOfRange, "No more space to store symbol in output data.", QV_HERE);
                QV_TRY_ASSIGN(const GUID guid, GuidFromString(json.GetString(), json.GetStringLength()));
                std::memcpy(output + item.offset, &guid, sizeof guid);
                continue;
            }
            if (!json.IsObject())
                return Refuse(ErrorCode::Mismatch, "Json value is not an object.", QV_HERE);
            // The loop runs over the members in the JSON and not those of the type, so members
            // that the JSON leaves out keep their bytes. Items are popped in reverse order, so
            // when a name occurs twice the first occurrence is stored last and stands.
            for (auto member = json.MemberBegin(); member != json.MemberEnd(); ++member) {
                const KpwDatatypeEntry* sub =
                    DatatypeEntryFindSubItem(facts.entry, member->name.GetString(), member->name.GetStringLength());
                // A name that the type does not have is passed over and is no error, so the JSON
                // may carry additional members.
                if (sub == nullptr)
                    continue;
                const MemberFacts m(sub);
                if (!m.valid)
                    return Refuse(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);
                if (m.name.empty())
                    return Refuse(ErrorCode::Mismatch, "Empty member name.", QV_HERE);
                if (m.typeName.empty())
                    return Refuse(ErrorCode::Mismatch, "Empty member type name.", QV_HERE);
                QvComRef<IQvMeasTypeEntry> memberType =
                    types->Resolve(m.typeName.data(), static_cast<std::uint32_t>(m.typeName.size()), nullptr);
                if (!memberType) {
                    return Result::FromCodeString(ErrorCode::NotFound,
                                                  "Failed to resolve member type '" + std::string(m.typeName) + "'.",
                                                  QV_HERE);
                }
                // An offset too large for 32 bits is pinned to the maximum below instead of being
                // cut to a small one, so the range test at the top of the loop refuses the item
                // when it is popped.
                const std::uint64_t memberOffset = std::uint64_t{item.offset} + m.head.offset;
                stack.push_back(
                    ParseItem{std::move(memberType), &member->value,
                              static_cast<std::uint32_t>(std::min<std::uint64_t>(memberOffset, 0xFFFFFFFFu)),
                              DatatypeEntryByteSize(sub), 0, item.depth + 1});
            }
            continue;
        }
        // ReadKpwValue writes facts.byteSize bytes and not item.size, so the slot must hold at
        // least that many. A larger slot is accepted and its remaining bytes stay as they were.
        if (item.size < facts.byteSize)
            return Refuse(ErrorCode::OutOfRange, "No more space to store symbol in output data.", QV_HERE);
        ResultOr<bool> scalar = ReadKpwValue(output + item.offset, json, facts.head.dataType, facts.byteSize,
                                             facts.guid, previous != nullptr ? previous + item.offset : nullptr);
        if (!scalar.IsOk()) {
            Result failed = std::move(scalar).TakeResult();
            failed.AddMessage("Failed to serialize json value to binary.", true);
            return failed;
        }
    }
    return Result();
}

// Decides whether the walk may write to output directly. A scalar or a null ends in a single
// ReadKpwValue call, which stores after its checks have passed. An array or structure can fail
// when some of its parts are already stored, so it is built in a copy.
Result SymbolJsonParser::ReadTypedValue(IQvMeasTypeEntry* type, const JsonValue& json, void* outputData,
                                        std::uint32_t outputSize, std::uint32_t offset, std::uint32_t size,
                                        std::uint32_t dimension, const void* previousData, ITypeResolver* resolver) {
    auto* output = static_cast<std::uint8_t*>(outputData);
    const auto* previous = static_cast<const std::uint8_t*>(previousData);
    if (output == nullptr || outputSize == 0)
        return Refuse(ErrorCode::InvalidData, "Invalid output data.", QV_HERE);
    if (type == nullptr)
        return Refuse(ErrorCode::InvalidData, "Symbol type is null.", QV_HERE);
    const TypeFacts facts(type);
    if (json.IsNull() || (facts.Dimensions() == 0 && !facts.HasMembers()))
        return Walk(type, json, output, outputSize, offset, size, dimension, previous, resolver);
    // This has to come before the copy, which reads size bytes starting at output + offset. Since
    // the copy begins with the current output, whatever the JSON leaves out is written back
    // unchanged.
    if (size == 0 || std::uint64_t{offset} + size > outputSize)
        return Refuse(ErrorCode::OutOfRange, "Data offset exceeds output data size.", QV_HERE);
    // A structured value is read into a copy and taken over only as a whole.
    std::vector<std::uint8_t> copy(output + offset, output + offset + size);
    // Inside the copy the value begins at 0, so previous is moved on by offset to keep the two in
    // step. Passing size as the buffer size confines the walk to this symbol's bytes.
    QV_TRY(Walk(type, json, copy.data(), size, 0, size, dimension, previous != nullptr ? previous + offset : nullptr,
                resolver));
    std::memcpy(output + offset, copy.data(), size);
    return Result();
}

// Takes json as the value itself, whereas ParseValue looks it up in an object under the symbol's
// name. The name is not used here, yet CheckSymbol still refuses a symbol without one.
Result SymbolJsonParser::ReadValue(const JsonValue& json, const KpwSymbolEntry* symbol, void* output,
                                   std::uint32_t outputSize, ITypeResolver* resolver, std::uint32_t offset,
                                   const void* previous) {
    return CallGuarded([&]() -> Result {
        SymbolEntryView view;
        QV_TRY(CheckSymbol(symbol, view));
        ITypeResolver* types = resolver != nullptr ? resolver : this;
        const std::string_view typeName = view.TypeName();
        QvComRef<IQvMeasTypeEntry> type =
            types->Resolve(typeName.data(), static_cast<std::uint32_t>(typeName.size()), nullptr);
        if (!type)
            return Result::FromCodeString(ErrorCode::NotFound, "Type '" + std::string(typeName) + "' not found.",
                                          QV_HERE);
        // kSymbolOwnOffset is a marker and no position. It must be replaced by the offset from the
        // symbol entry before the range checks see it.
        if (offset == kSymbolOwnOffset)
            offset = GetSymbolMemoryOffset(symbol).bytes;
        return ReadTypedValue(type.Get(), json, output, outputSize, offset, view.Head().size, 0, previous, resolver);
    });
}

// Turns the symbol into a temporary entry and continues with the overload for entries. The buffer
// lives until that call has returned, which covers the views taken of it.
Result SymbolJsonParser::ReadValue(const JsonValue& json, const Cfg::Symbol& symbol, void* output,
                                   std::uint32_t outputSize, ITypeResolver* resolver, std::uint32_t offset,
                                   const void* previous) {
    return CallGuarded([&]() -> Result {
        std::vector<std::uint8_t> entry(SymbolEntrySize(symbol), 0);
        // The size goes into the first four bytes ahead of WriteSymbolEntry, because that function
        // is given the pointer and no length.
        StoreU32(entry.data(), static_cast<std::uint32_t>(entry.size()));
        QV_TRY(WriteSymbolEntry(symbol, reinterpret_cast<KpwSymbolEntry*>(entry.data())));
        return ReadValue(json, reinterpret_cast<const KpwSymbolEntry*>(entry.data()), output, outputSize, resolver,
                         offset, previous);
    });
}

// Null is tested here because GetEntry is called on the pointer. A null entry returned by GetEntry
// is caught later by CheckSymbol.
Result SymbolJsonParser::ReadValue(const JsonValue& json, IQvMeasSymbolEntry* symbol, void* output,
                                   std::uint32_t outputSize, ITypeResolver* resolver, std::uint32_t offset,
                                   const void* previous) {
    if (symbol == nullptr)
        return Refuse(ErrorCode::InvalidParameter, "Symbol entry is null.", QV_HERE);
    return ReadValue(json, symbol->GetEntry(), output, outputSize, resolver, offset, previous);
}

// Accepts two shapes of text: an object with a member named like the symbol, or a bare array when
// the symbol's type is an array. The type is resolved ahead of parsing, so an unknown type is
// reported even when the text is malformed as well.
Result SymbolJsonParser::ParseValue(const char* text, std::size_t length, const KpwSymbolEntry* symbol, void* output,
                                    std::uint32_t outputSize, ITypeResolver* resolver, std::uint32_t offset,
                                    const void* previous) {
    return CallGuarded([&]() -> Result {
        SymbolEntryView view;
        QV_TRY(CheckSymbol(symbol, view));
        ITypeResolver* types = resolver != nullptr ? resolver : this;
        const std::string_view typeName = view.TypeName();
        QvComRef<IQvMeasTypeEntry> type =
            types->Resolve(typeName.data(), static_cast<std::uint32_t>(typeName.size()), nullptr);
        if (!type) {
            return Result::FromCodeString(ErrorCode::NotFound,
                                          "Failed to resolve symbol type '" + std::string(typeName) + "'.", QV_HERE);
        }
        // Null text counts as empty text whatever length says. The length tests in the loop below
        // then keep the pointer from being read.
        if (text == nullptr)
            length = 0;
        // Takes a UTF-8 byte order mark off the front before JsonTextForExactNumbers sees the
        // text. The length is tested again for each byte, since the text may end within the mark.
        for (const char bom : {'\xEF', '\xBB', '\xBF'}) {
            if (length > 0 && *text == bom) {
                ++text;
                --length;
            }
        }
        rapidjson::Document document;
        // Declared outside the call because the returned view may refer to this string, which must
        // therefore live until Parse has run.
        std::string exactScratch;
        const std::string_view exactText = JsonTextForExactNumbers(text != nullptr ? text : "", length, exactScratch);
        // The iterative flag keeps RapidJSON from recursing on deeply nested text. The full
        // precision flag makes it convert decimals to the correctly rounded double, where its
        // default conversion may be slightly off.
        document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(exactText.data(),
                                                                                            exactText.size());

        if (document.HasParseError()) {
            const rapidjson::ParseErrorCode code = document.GetParseError();
            return Refuse(ErrorCode::InvalidFormat,
                          code >= 1 && code <= 17 ? rapidjson::GetParseError_En(code) : "Unknown error.", QV_HERE);
        }
        if (offset == kSymbolOwnOffset)
            offset = GetSymbolMemoryOffset(symbol).bytes;
        const std::uint32_t size = view.Head().size;
        // A bare array is taken as the value without looking for a name. When the type has no
        // dimensions, an array fails the object test that follows and is refused.
        if (document.IsArray() && TypeFacts(type.Get()).Dimensions() != 0)
            return ReadTypedValue(type.Get(), document, output, outputSize, offset, size, 0, previous, resolver);
        if (!document.IsObject())
            return Refuse(ErrorCode::Mismatch, "Json is not compatible with symbol.", QV_HERE);
        const std::string_view name = view.Name();
        // Names are compared by length and bytes, so a difference in case is a different name. The
        // search ends at the first match, which decides which of several equal names counts.
        for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
            if (std::string_view(member->name.GetString(), member->name.GetStringLength()) == name)
                return ReadTypedValue(type.Get(), member->value, output, outputSize, offset, size, 0, previous,
                                      resolver);
        }
        // With previous data a missing symbol means that it has not changed: the null value sends
        // ReadTypedValue down the path that copies the previous bytes. Without previous data the
        // absence is an error.
        if (previous != nullptr) {
            const JsonValue null;
            return ReadTypedValue(type.Get(), null, output, outputSize, offset, size, 0, previous, resolver);
        }
        return Result::FromCodeString(ErrorCode::NotFound, "Symbol '" + std::string(name) + "' not found in json.",
                                      QV_HERE);
    });
}

// The text is handed on unparsed, so an error in writing the temporary entry is reported ahead of
// any error in the JSON.
Result SymbolJsonParser::ParseValue(const char* text, std::size_t length, const Cfg::Symbol& symbol, void* output,
                                    std::uint32_t outputSize, ITypeResolver* resolver, std::uint32_t offset,
                                    const void* previous) {
    return CallGuarded([&]() -> Result {
        std::vector<std::uint8_t> entry(SymbolEntrySize(symbol), 0);
        StoreU32(entry.data(), static_cast<std::uint32_t>(entry.size()));
        QV_TRY(WriteSymbolEntry(symbol, reinterpret_cast<KpwSymbolEntry*>(entry.data())));
        return ParseValue(text, length, reinterpret_cast<const KpwSymbolEntry*>(entry.data()), output, outputSize,
                          resolver, offset, previous);
    });
}

Result SymbolJsonParser::ParseValue(const char* text, std::size_t length, IQvMeasSymbolEntry* symbol, void* output,
                                    std::uint32_t outputSize, ITypeResolver* resolver, std::uint32_t offset,
                                    const void* previous) {
    if (symbol == nullptr)
        return Refuse(ErrorCode::InvalidParameter, "Symbol entry is null.", QV_HERE);
    return ParseValue(text, length, symbol->GetEntry(), output, outputSize, resolver, offset, previous);
}

}  // namespace QvMeasSrv

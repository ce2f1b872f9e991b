/*
 * Writes the binary bytes of a symbol as JSON, and the attributes of a symbol and its type as a
 * JSON object. WriteValue adds a key and value to a writer: kept number types go straight to the
 * engine, other scalars through WriteKpwValue and the rest through the stack walk of
 * WriteTypedValue. ValueToJson and AttributesToJson wrap such calls in braces and append to the
 * caller's string. Given previous data, structure members equal to it are left out. ResolveName
 * fills the types_ cache and WriteKpwValue uses the wide_ buffer, so one writer object must not
 * serve two threads at once.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/utf.h"
#include "measlib/foundation/value_text.h"
#include "measlib/model/attribute_enums.h"
#include "measlib/model/sample_json.h"
#include "sample_json_internal.h"
#include "symbol_entry_internal.h"

namespace QvMeasSrv {
namespace {

using SampleJson::MemberFacts;
using SampleJson::TypeFacts;

// Value items expand into further items. The other kinds close or label what a Value item has
// opened, and they wait on the same stack so that they come out in the right place between the
// values.
enum class ItemKind : std::uint8_t { Value, EndArray, EndObject, Key };

// A Value item uses type, offset, size, dimension and depth, a Key item uses name, and the two End
// kinds use none of these. name is a string of its own, because the type entry it was read from
// may be released before the key is popped.
struct WorkItem {
    ItemKind kind = ItemKind::Value;
    QvComRef<IQvMeasTypeEntry> type;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t dimension = 0;
    std::uint32_t depth = 0;
    std::string name;
};

// A member that waits to be pushed in reverse order. name is a view into the enclosing type's
// entry and holds only while that type is referenced, so the text is copied when the Key item is
// made.
struct MemberRecord {
    QvComRef<IQvMeasTypeEntry> type;
    std::uint32_t offset;
    std::uint32_t size;
    std::string_view name;
};

Result WriterRefuse(std::uint32_t code, const char* message, const SourceLocation& site) {
    return Result::FromCodeText(code, message, site);
}

// The first checks every symbol form shares; the entry's view on success.
template <class View>
Result CheckSymbol(const KpwSymbolEntry* symbol, bool checkName, View& view) {
    // The view is a template parameter because WriteValue works with SymbolHeadView and the
    // attribute methods with SymbolEntryView. checkName is false where no key will be written, as
    // in AttributeObjectToJson, so a symbol without a name passes there.
    if (symbol == nullptr)
        return WriterRefuse(ErrorCode::InvalidParameter, "Symbol entry is null.", QV_HERE);
    view = View(symbol);
    if (!view.Valid())
        return WriterRefuse(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);
    if (view.TypeName().empty())
        return WriterRefuse(ErrorCode::InvalidParameter, "Symbol type name length is zero.", QV_HERE);
    if (checkName && view.Name().empty())
        return WriterRefuse(ErrorCode::InvalidParameter, "Symbol name length is zero.", QV_HERE);
    return Result();
}

// An x87 extended value (8-byte mantissa with explicit integer bit, then the
// sign and 15-bit exponent) as a double; nothing for infinities, NaN and
// unnormal values.
bool ExtendedToDouble(const std::uint8_t* bytes, double& out) {
    std::uint64_t mantissa;
    std::uint16_t signExponent;
    std::memcpy(&mantissa, bytes, 8);
    std::memcpy(&signExponent, bytes + 8, 2);
    const int exponent = signExponent & 0x7FFF;
    if (exponent == 0x7FFF)
        return false;
    if (exponent != 0 && (mantissa >> 63) == 0)
        return false;
    // The mantissa is read as an integer, so 63 is taken off besides the bias. For 1.0 the
    // mantissa is 2^63 and the exponent 16383, which gives the scale -63 and 2^63 * 2^-63 = 1.
    // Exponent 0 marks denormals, which share the scale of exponent 1. The cast to double below
    // rounds the 64 bit mantissa to 53 bits.
    const int scale = (exponent == 0 ? 1 : exponent) - 16383 - 63;
    out = std::ldexp(static_cast<double>(mantissa), scale);
    if ((signExponent & 0x8000) != 0)
        out = -out;
    return true;
}

// Reads through memcpy because a value may lie at an address that is not aligned for T, where a
// direct dereference would be undefined.
template <class T>
T Load(const void* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Equal texts; inline for the short type names of a cache.
bool SameText(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

Result WriterSizeMismatch(const char* message) {
    return Result::FromCodeText(ErrorCode::InvalidSize, message, QV_HERE);
}

// The number kinds that most samples hold and whose JSON is the plain number
// (no time text), so that a kept type writes them straight through the engine.
enum PlainNumber : std::uint8_t {
    NotPlain,
    PlainBool,
    PlainI8,
    PlainU8,
    PlainI16,
    PlainU16,
    PlainI32,
    PlainU32,
    PlainI64,
    PlainU64,
    PlainF32,
    PlainF64
};

// A wrong size gives NotPlain and no error, so that the value goes through WriteKpwValue, which
// reports it. The time GUIDs are excluded because their integers have a form of their own there.
// Real80 is plain in its 8 byte form, where it holds an ordinary double.
std::uint8_t PlainNumberOf(std::uint32_t kpwType, std::uint32_t size, const GUID& guid) noexcept {
    switch (kpwType) {
        case KpwType::Bit: return size == 1 ? PlainBool : NotPlain;
        case KpwType::Int8: return size == 1 ? PlainI8 : NotPlain;
        case KpwType::UInt8: return size == 1 ? PlainU8 : NotPlain;
        case KpwType::Int16: return size == 2 ? PlainI16 : NotPlain;
        case KpwType::UInt16: return size == 2 ? PlainU16 : NotPlain;
        case KpwType::Int32: return size == 4 ? PlainI32 : NotPlain;
        case KpwType::UInt32:
            return size == 4 && guid != SampleJson::kDtGuid && guid != SampleJson::kDateAndTimeGuid ? PlainU32
                                                                                                    : NotPlain;
        case KpwType::Int64:
            return size == 8 && guid != SampleJson::kDcTimeGuid && guid != SampleJson::kFileTimeGuid ? PlainI64
                                                                                                     : NotPlain;
        case KpwType::UInt64: return size == 8 ? PlainU64 : NotPlain;
        case KpwType::Real32: return size == 4 ? PlainF32 : NotPlain;
        case KpwType::Real64:
        case KpwType::Real80: return size == 8 ? PlainF64 : NotPlain;
        default: return NotPlain;
    }
}

// Writes the number as WriteKpwValue would; false when the engine refuses it.
bool WritePlainNumber(JsonEngine& engine, const std::uint8_t* p, std::uint8_t kind) {
    // No size is passed, so the caller must have made sure that p holds the full width of the
    // kind.
    switch (kind) {
        // Just bit 0 counts, as in WriteKpwValue: a byte of 2 is written as false and a byte of 3
        // as true.
        case PlainBool: return engine.Bool((p[0] & 1) != 0);
        case PlainI8: return engine.Int(Load<std::int8_t>(p));
        case PlainU8: return engine.Uint(p[0]);
        case PlainI16: return engine.Int(Load<std::int16_t>(p));
        case PlainU16: return engine.Uint(Load<std::uint16_t>(p));
        case PlainI32: return engine.Int(Load<std::int32_t>(p));
        case PlainU32: return engine.Uint(Load<std::uint32_t>(p));
        case PlainI64: return engine.Int64(Load<std::int64_t>(p));
        case PlainU64: return engine.Uint64(Load<std::uint64_t>(p));
        case PlainF32: return engine.Double(static_cast<double>(Load<float>(p)));
        case PlainF64: return engine.Double(Load<double>(p));
        default: return false;
    }
}

// The cold attribute tells the compiler to keep this out of the way of the fast number path. The
// second message is added for a refused value and not for a refused key, in line with what
// WriteValue does when WriteKpwValue fails.
[[gnu::cold]] Result PlainWriteRefused(bool atKey) {
    Result failed = Result::FromCodeText(
        ErrorCode::InvalidFormat, atKey ? "Failed to add json key." : "Failed to add json number value.", QV_HERE);
    if (!atKey)
        failed.AddMessage("Failed to serialize binary value to json", true);
    return failed;
}

}  // namespace

// There are three outcomes: an error, true when a value has been written, and false when the data
// type has no JSON form of its own. False comes with nothing written, so the caller can still
// write the bytes in another way, as WriteTypedValue does through the base type.
ResultOr<bool> SymbolJsonWriter::WriteKpwValue(JsonSaxWriter& writer, const void* value, std::uint32_t kpwType,
                                               std::uint32_t size, const GUID& typeGuid) {
    const auto* p = static_cast<const std::uint8_t*>(value);
    auto written = [](Result result) -> ResultOr<bool> {
        if (!result.IsOk())
            return result;
        return true;
    };
    switch (kpwType) {
        case KpwType::Bit:
            if (size != 1)
                return WriterSizeMismatch("Datatype not equal to sizeof(bool).");
            return written(writer.Bool((p[0] & 1) != 0));
        case KpwType::Int8:
            if (size != 1)
                return WriterSizeMismatch("Datatype not equal to sizeof(int8_t).");
            return written(writer.Int(Load<std::int8_t>(p)));
        case KpwType::UInt8:
            if (size != 1)
                return WriterSizeMismatch("Datatype not equal to sizeof(uint8_t).");
            return written(writer.Uint(p[0]));
        case KpwType::Int16:
            if (size != 2)
                return WriterSizeMismatch("Datatype not equal to sizeof(int16_t).");
            return written(writer.Int(Load<std::int16_t>(p)));
        case KpwType::UInt16:
            if (size != 2)
                return WriterSizeMismatch("Datatype not equal to sizeof(uint16_t).");
            return written(writer.Uint(Load<std::uint16_t>(p)));
        case KpwType::Int32:
            if (size != 4)
                return WriterSizeMismatch("Datatype not equal to sizeof(int32_t).");
            return written(writer.Int(Load<std::int32_t>(p)));
        case KpwType::UInt32:
            if (size != 4)
                return WriterSizeMismatch("Datatype not equal to sizeof(uint32_t).");
            // The date types have the same 4 byte layout as a plain UDINT, so the GUID alone
            // decides between DateTime and a number.
            if (typeGuid == SampleJson::kDtGuid || typeGuid == SampleJson::kDateAndTimeGuid)
                return written(writer.DateTime(Load<std::uint32_t>(p)));
            return written(writer.Uint(Load<std::uint32_t>(p)));
        case KpwType::Int64:
            if (size != 8)
                return WriterSizeMismatch("Datatype not equal to sizeof(int64_t).");
            if (typeGuid == SampleJson::kDcTimeGuid)
                return written(writer.DcTime(Load<std::int64_t>(p)));
            if (typeGuid == SampleJson::kFileTimeGuid)
                return written(writer.FileTime(Load<std::int64_t>(p)));
            return written(writer.Int64(Load<std::int64_t>(p)));
        case KpwType::UInt64:
            if (size != 8)
                return WriterSizeMismatch("Datatype not equal to sizeof(uint64_t).");
            return written(writer.Uint64(Load<std::uint64_t>(p)));
        case KpwType::Real32:
            if (size != 4)
                return WriterSizeMismatch("Datatype not equal to sizeof(float).");
            return written(writer.Float(Load<float>(p)));
        case KpwType::Real64:
            if (size != 8)
                return WriterSizeMismatch("Datatype not equal to sizeof(double).");
            return written(writer.Double(Load<double>(p)));
        case KpwType::Real80: {
            if (size == 8)
                return written(writer.Double(Load<double>(p)));
            if (size != 16)
                return WriterSizeMismatch("Datatype not equal to sizeof(long double) or sizeof(double).");
            // NaN, infinities and unnormal values become null, as JSON has no number for them.
            // Something has to be written in any case, since a key or an array position is waiting
            // for its value.
            double converted = 0;
            return written(ExtendedToDouble(p, converted) ? writer.Double(converted) : writer.Null());
        }
        case KpwType::String: {
            // The last byte is left for the terminator, and strnlen ends the search there even if
            // the field holds no zero. A completely filled field of 81 bytes gives 80 bytes of
            // text; a field of one byte gives an empty string.
            const std::size_t length = size >= 2 ? ::strnlen(reinterpret_cast<const char*>(p), size - 1) : 0;
            return written(writer.String(reinterpret_cast<const char*>(p), static_cast<std::uint32_t>(length)));
        }
        case KpwType::WString: {
            if (size % 2 != 0)
                return WriterSizeMismatch("WSTRING length not divisible by sizeof(char16_t).");
            // One unit is left for the terminator: 20 bytes give 20 / 2 - 1 = 9 units at most.
            // Below 4 bytes there is no room for text beside it, so the string is empty.
            const std::size_t limit = size >= 4 ? size / 2 - 1 : 0;
            std::size_t units = 0;
            while (units < limit && Load<char16_t>(p + 2 * units) != 0)
                ++units;
            // The units are copied into a string of their own because p may not be aligned for
            // char16_t.
            std::u16string text(units, u'\0');
            std::memcpy(text.data(), p, 2 * units);
            Utf16ToUtf8(text.data(), text.size(), wide_);
            return written(writer.String(wide_.data(), static_cast<std::uint32_t>(wide_.size())));
        }
        case KpwType::Void:
        case KpwType::BigType: return written(writer.Base64(p, size));
        default: return false;
    }
}

// On a cache hit the returned pointer is owned by types_ and holder is left alone; otherwise
// holder owns it. A caller that keeps the pointer in a work item takes its own reference. cached
// is set just when the type is in types_, and that pointer must not be kept across another call,
// because adding an entry may move the others.
IQvMeasTypeEntry* SymbolJsonWriter::ResolveName(std::string_view name, ITypeResolver* resolver,
                                                QvComRef<IQvMeasTypeEntry>& holder, const CachedType** cached) {
    const auto length = static_cast<std::uint32_t>(name.size());
    // A resolver from the caller bypasses the cache in both directions: the same name may stand
    // for another type there, and its answer must not turn up in later calls that bring no
    // resolver.
    if (resolver != nullptr) {
        holder = resolver->Resolve(name.data(), length, nullptr);
        return holder.Get();
    }
    for (const CachedType& known : types_) {
        if (SameText(known.name, name)) {
            if (cached != nullptr)
                *cached = &known;
            return known.type.Get();
        }
    }
    holder = Resolve(name.data(), length, nullptr);
    // The lookup is a linear scan, so the cap keeps it short. Types beyond the cap are still
    // resolved, they are just not kept.
    constexpr std::size_t kMaxCachedTypes = 32;
    if (holder && types_.size() < kMaxCachedTypes) {
        const TypeId basic = TypeIdFromName(name.data(), length);
        const TypeFacts facts(holder.Get());
        // Names without a basic TypeId, and OBJECT, are resolved anew at each use. So the cache
        // cannot hold an outdated entry for a type defined elsewhere under such a name.
        if (basic != TypeId::None && basic != TypeId::OBJECT && facts.valid) {
            CachedType known;
            known.name.assign(name);
            known.type = holder;
            known.facts.scalar = facts.Dimensions() == 0 && !facts.HasMembers();
            known.facts.kpwType = facts.head.dataType;
            known.facts.byteSize = facts.byteSize;
            known.facts.guid = facts.guid;
            // Worked out once when the type is kept, so that WriteValue can choose the fast path
            // by one comparison instead of testing data type, size and GUID for each sample.
            if (known.facts.scalar)
                known.facts.plainNumber = PlainNumberOf(facts.head.dataType, facts.byteSize, facts.guid);
            types_.push_back(std::move(known));
            if (cached != nullptr)
                *cached = &types_.back();
        }
    }
    return holder.Get();
}

// Expands values depth first with an explicit stack. An item that opens an array or object writes
// the opening sign at once and pushes the closing item, then the contents in reverse, so the
// contents pop in order and the closing item last. Offsets count from the start of data for
// previousData too, so both need the same layout and previousData must be readable wherever data
// is. What was written before a failure stays in the writer.
Result SymbolJsonWriter::WriteTypedValue(JsonSaxWriter& writer, IQvMeasTypeEntry* rootType, const void* data,
                                         std::uint32_t dataSize, std::uint32_t rootOffset, std::uint32_t rootSize,
                                         std::uint32_t rootDimension, const void* previousData,
                                         ITypeResolver* resolver) {
    if (data == nullptr || dataSize == 0)
        return WriterRefuse(ErrorCode::InvalidData, "Invalid input data.", QV_HERE);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto* previous = static_cast<const std::uint8_t*>(previousData);
    // Bytes of data and previous at the same place are equal; never compared
    // outside the data.
    auto unchanged = [&](std::uint64_t offset, std::uint64_t size) {
        // The sum is taken in 64 bits, and the range test stands before memcmp so that nothing
        // past dataSize is read. A member that reaches outside the data counts as changed, so it
        // is pushed and then refused by the range test of the loop.
        return previous != nullptr && offset + size <= dataSize &&
               std::memcmp(bytes + offset, previous + offset, static_cast<std::size_t>(size)) == 0;
    };

    std::vector<WorkItem> stack;
    stack.push_back(WorkItem{ItemKind::Value, QvComRef<IQvMeasTypeEntry>(rootType), rootOffset, rootSize, rootDimension,
                             0, std::string()});
    // Kept outside the loop so that its memory is reused from one structure to the next.
    std::vector<MemberRecord> members;
    while (!stack.empty()) {
        WorkItem item = std::move(stack.back());
        stack.pop_back();
        switch (item.kind) {
            case ItemKind::Key:
                QV_TRY(writer.Key(item.name.data(), static_cast<std::uint32_t>(item.name.size())));
                continue;
            case ItemKind::EndArray: QV_TRY(writer.EndArray()); continue;
            case ItemKind::EndObject: QV_TRY(writer.EndObject()); continue;
            case ItemKind::Value: break;
        }
        // Taken in 64 bits so that a large offset cannot wrap round and pass. The reads further
        // down stay within item.size and depend on this test.
        if (std::uint64_t{item.offset} + item.size > dataSize)
            return WriterRefuse(ErrorCode::OutOfRange, "Data offset exceeds input data size.", QV_HERE);
        if (item.size == 0)
            return WriterRefuse(ErrorCode::InvalidSize, "Symbol size is zero.", QV_HERE);
        if (!item.type)
            return WriterRefuse(ErrorCode::InvalidData, "Symbol type is null.", QV_HERE);
        // The data itself says nothing about nesting, so this limit is what ends a type that names
        // itself as a member, element or base.
        if (item.depth > kMaxSampleJsonDepth) {
            return Result::FromCodeString(ErrorCode::OutOfRange,
                                          "Type nests deeper than " + std::to_string(kMaxSampleJsonDepth) + " levels.",
                                          QV_HERE);
        }
        const TypeFacts facts(item.type.Get());
        if (!facts.valid)
            return WriterRefuse(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);

        // Elements are written whether they have changed or not, because their position in the
        // JSON array is all that identifies them. Inside a structured element unchanged members
        // are still left out.
        if (item.dimension < facts.Dimensions()) {
            QV_TRY(writer.StartArray());
            stack.push_back(WorkItem{ItemKind::EndArray, {}, 0, 0, 0, 0, std::string()});
            const std::uint32_t count = facts.ElementCount(item.dimension);
            if (count == 0)
                continue;  // an empty dimension writes []
            // A 3 by 2 array of 4 byte values starts with 24 bytes: 24 / 3 = 8 for a row, so row 2
            // begins at offset 16, and then 8 / 2 = 4 for a value. The division needs the test for
            // a zero count above.
            const std::uint32_t elementSize = item.size / count;
            for (std::uint32_t i = count; i-- > 0;) {
                stack.push_back(WorkItem{ItemKind::Value, item.type,
                                         static_cast<std::uint32_t>(item.offset + std::uint64_t{i} * elementSize),
                                         elementSize, item.dimension + 1, item.depth, std::string()});
            }
            continue;
        }
        if (facts.Dimensions() != 0) {
            const std::string_view elementName = facts.TypeField();
            QvComRef<IQvMeasTypeEntry> element;
            // ResolveName fills element when it resolves anew, but on a cache hit it returns a
            // pointer that types_ alone holds. Wrapping the result gives the item a reference of
            // its own in both cases.
            element = QvComRef<IQvMeasTypeEntry>(ResolveName(elementName, resolver, element));
            if (!element) {
                return Result::FromCodeString(
                    ErrorCode::NotFound, "Failed to resovle array element type '" + std::string(elementName) + "'.",
                    QV_HERE);
            }
            // The element type's own size is used in place of the computed share. When the item is
            // popped, the range test at the top of the loop applies to that size.
            const std::uint32_t elementSize = GetTypeByteSize(element.Get());
            stack.push_back(WorkItem{ItemKind::Value, std::move(element), item.offset, elementSize, 0, item.depth + 1,
                                     std::string()});
            continue;
        }
        // This must stand ahead of the general member case, because the GUID type has members too
        // and would otherwise come out as an object.
        if (facts.HasMembers() && facts.guid == SampleJson::kGuidTypeGuid) {
            // The first test makes the type fit its slot, and the second makes the load of 16
            // bytes fit the type.
            if (item.size < facts.byteSize || facts.byteSize < sizeof(GUID))
                return WriterRefuse(ErrorCode::OutOfRange, "Current offset exceeds input data size.", QV_HERE);
            std::string text;
            QV_TRY(GuidToString(Load<GUID>(bytes + item.offset), text));
            QV_TRY(writer.String(text.data(), static_cast<std::uint32_t>(text.size())));
            continue;
        }
        if (facts.HasMembers()) {
            QV_TRY(writer.StartObject());
            stack.push_back(WorkItem{ItemKind::EndObject, {}, 0, 0, 0, 0, std::string()});
            members.clear();
            members.reserve(facts.head.subItemCount);
            SubEntryWalker walker(facts.entry, facts.layout.subItems, facts.layout.length, facts.head.subItemCount,
                                  QvKpw::kDatatypeEntryHeadSize);
            // Members are collected here and pushed afterwards, since the walker runs forward
            // while the stack needs them in reverse to keep the order of the type.
            while (const void* sub = walker.Next()) {
                const auto* member = static_cast<const KpwDatatypeEntry*>(sub);
                const MemberFacts m(member);
                if (!m.valid)
                    return WriterRefuse(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);
                if (m.name.empty())
                    return WriterRefuse(ErrorCode::Mismatch, "Member name is empty.", QV_HERE);
                if (m.typeName.empty())
                    return WriterRefuse(ErrorCode::Mismatch, "Member type name is empty.", QV_HERE);
                QvComRef<IQvMeasTypeEntry> memberType;
                memberType = QvComRef<IQvMeasTypeEntry>(ResolveName(m.typeName, resolver, memberType));
                if (!memberType) {
                    return Result::FromCodeString(ErrorCode::NotFound,
                                                  "Failed to resolve member type '" + std::string(m.typeName) + "'.",
                                                  QV_HERE);
                }
                // Kept in 64 bits and pinned to the 32 bit maximum further down, so an offset that
                // is too large fails the range test and does not wrap to some other place in the
                // data.
                const std::uint64_t memberOffset = std::uint64_t{item.offset} + m.head.offset;
                const std::uint32_t memberSize = DatatypeEntryByteSize(member);
                // Key and value are both left out. An array element whose members have not changed
                // therefore comes out as an empty object.
                if (unchanged(memberOffset, memberSize))
                    continue;
                members.push_back(
                    MemberRecord{std::move(memberType),
                                 static_cast<std::uint32_t>(std::min<std::uint64_t>(memberOffset, 0xFFFFFFFFu)),
                                 memberSize, m.name});
            }
            // Next returns null at the end of the list and on a damaged entry alike, so the two
            // are told apart here, before a member is pushed.
            if (walker.Failed())
                return WriterRefuse(ErrorCode::InvalidData, "Invalid entry or entrylength.", QV_HERE);
            // The value is pushed ahead of its key so that the key pops first. The types can be
            // moved out of the records, because members is cleared before it is filled again.
            for (auto member = members.rbegin(); member != members.rend(); ++member) {
                stack.push_back(WorkItem{ItemKind::Value, std::move(member->type), member->offset, member->size, 0,
                                         item.depth + 1, std::string()});
                stack.push_back(WorkItem{ItemKind::Key, {}, 0, 0, 0, 0, std::string(member->name)});
            }
            continue;
        }
        // WriteKpwValue reads facts.byteSize bytes and not item.size, so a slot smaller than the
        // type must be refused. A larger slot is accepted and its extra bytes are not written.
        if (item.size < facts.byteSize)
            return WriterRefuse(ErrorCode::OutOfRange, "Current offset exceeds input data size.", QV_HERE);
        ResultOr<bool> scalar =
            WriteKpwValue(writer, bytes + item.offset, facts.head.dataType, facts.byteSize, facts.guid);
        if (!scalar.IsOk()) {
            Result failed = std::move(scalar).TakeResult();
            failed.AddMessage("Failed to serialize binary value to json", true);
            return failed;
        }
        if (*scalar)
            continue;
        // The data type had no JSON form, so the type field is taken as the name of a base type
        // and the same bytes are written as that type. If there is no such name, or it does not
        // resolve, the bytes go out as Base64 and no error is raised.
        const std::string_view baseName = facts.TypeField();
        QvComRef<IQvMeasTypeEntry> base;
        if (!baseName.empty())
            base = QvComRef<IQvMeasTypeEntry>(ResolveName(baseName, resolver, base));
        if (base) {
            // The base brings its own size, which the range test checks when the item is popped.
            // depth goes up as well, so a chain of base types that runs in a circle ends at the
            // depth limit.
            const std::uint32_t baseSize = GetTypeByteSize(base.Get());
            stack.push_back(
                WorkItem{ItemKind::Value, std::move(base), item.offset, baseSize, 0, item.depth + 1, std::string()});
        } else {
            QV_TRY(writer.Base64(bytes + item.offset, facts.byteSize));
        }
    }
    return Result();
}

// Tries the cheapest way first: unchanged data, then a kept number type, then a single scalar,
// then the full walk. data points at the symbol's own value, so the walk starts at offset 0 and
// the memory offset in the symbol entry is not applied, in contrast to the parser.
Result SymbolJsonWriter::WriteValue(JsonSaxWriter& writer, const KpwSymbolEntry* symbol, const void* data,
                                    std::uint32_t dataSize, ITypeResolver* resolver, const void* previous) {
    return CallGuarded([&]() -> Result {
        SymbolHeadView view(nullptr);
        QV_TRY(CheckSymbol(symbol, true, view));
        const std::string_view typeName = view.TypeName();
        QvComRef<IQvMeasTypeEntry> holder;
        const CachedType* cached = nullptr;
        IQvMeasTypeEntry* type = nullptr;
        // With a resolver from the caller, cached stays null, so the value does not take the
        // number path that depends on the kept facts.
        if (resolver == nullptr) {
            for (const CachedType& known : types_) {
                if (SameText(known.name, typeName)) {
                    cached = &known;
                    type = known.type.Get();
                    break;
                }
            }
        }
        if (cached == nullptr)
            type = ResolveName(typeName, resolver, holder, &cached);
        if (type == nullptr) {
            return Result::FromCodeString(ErrorCode::NotFound,
                                          "Failed to resolve symbol type '" + std::string(typeName) + "'.", QV_HERE);
        }
        const std::uint32_t size = view.Head().size;
        // This returns ahead of the key, so an unchanged symbol leaves no trace in the JSON. The
        // size test keeps memcmp inside data; previous must hold at least size bytes.
        if (previous != nullptr && data != nullptr && size <= dataSize && std::memcmp(data, previous, size) == 0)
            return Result();
        const std::string_view name = view.Name();
        // The size tests belong here because WritePlainNumber makes none. A symbol may be larger
        // than its type, say 8 bytes for a 4 byte number, and then the first 4 are read. If one of
        // the tests fails, the general path below takes over and reports the error.
        if (cached != nullptr && cached->facts.plainNumber != NotPlain && data != nullptr &&
            size >= cached->facts.byteSize && size <= dataSize) {
            JsonEngine& engine = writer.GetWriter();
            // The engine answers with a bare bool, which is turned into a Result with a message on
            // failure alone, so a number that succeeds costs no error handling.
            if (!engine.Key(name.data(), static_cast<rapidjson::SizeType>(name.size())))
                return PlainWriteRefused(true);
            if (!WritePlainNumber(engine, static_cast<const std::uint8_t*>(data), cached->facts.plainNumber))
                return PlainWriteRefused(false);
            return Result();
        }
        QV_TRY(writer.Key(name.data(), static_cast<std::uint32_t>(name.size())));
        // A scalar that fits its data is written at once; everything else
        // (and a scalar of no KPW data type of its own) takes the walk.
        // (The kept facts are read in place: a copy of them costs more than
        // writing a number.)
        ScalarFacts found;
        // Points either at the kept entry or at found, so found has to live as long as this
        // pointer is used.
        const ScalarFacts* facts = &found;
        if (cached != nullptr) {
            facts = &cached->facts;
        } else {
            const TypeFacts typeFacts(type);
            // An invalid entry gives scalar = false. The value then reaches WriteTypedValue, which
            // refuses the entry with the proper error.
            found.scalar = typeFacts.valid && typeFacts.Dimensions() == 0 && !typeFacts.HasMembers();
            found.kpwType = typeFacts.head.dataType;
            found.byteSize = typeFacts.byteSize;
            found.guid = typeFacts.guid;
        }
        // Null data, a size of zero and sizes that do not fit are not reported here. They fall
        // through to WriteTypedValue, whose checks give each of them its own error; the key has
        // already been written by then.
        if (facts->scalar && data != nullptr && size != 0 && size <= dataSize && size >= facts->byteSize) {
            ResultOr<bool> scalar = WriteKpwValue(writer, data, facts->kpwType, facts->byteSize, facts->guid);
            if (!scalar.IsOk()) {
                Result failed = std::move(scalar).TakeResult();
                failed.AddMessage("Failed to serialize binary value to json", true);
                return failed;
            }
            // False means that no value has been written yet, so the walk can start over on the
            // same bytes and look for the base type.
            if (*scalar)
                return Result();
        }
        return WriteTypedValue(writer, type, data, dataSize, 0, size, 0, previous, resolver);
    });
}

// Just the symbol is converted, into a temporary entry whose size is stored first because
// WriteSymbolEntry is given no length; data and previous are passed on as they are.
Result SymbolJsonWriter::WriteValue(JsonSaxWriter& writer, const Cfg::Symbol& symbol, const void* data,
                                    std::uint32_t dataSize, ITypeResolver* resolver, const void* previous) {
    return CallGuarded([&]() -> Result {
        std::vector<std::uint8_t> entry(SymbolEntrySize(symbol), 0);
        StoreU32(entry.data(), static_cast<std::uint32_t>(entry.size()));
        QV_TRY(WriteSymbolEntry(symbol, reinterpret_cast<KpwSymbolEntry*>(entry.data())));
        return WriteValue(writer, reinterpret_cast<const KpwSymbolEntry*>(entry.data()), data, dataSize, resolver,
                          previous);
    });
}

Result SymbolJsonWriter::WriteValue(JsonSaxWriter& writer, IQvMeasSymbolEntry* symbol, const void* data,
                                    std::uint32_t dataSize, ITypeResolver* resolver, const void* previous) {
    if (symbol == nullptr)
        return WriterRefuse(ErrorCode::InvalidParameter, "Symbol entry is null.", QV_HERE);
    return WriteValue(writer, symbol->GetEntry(), data, dataSize, resolver, previous);
}

namespace {

// Runs `write` on a writer that holds the caller's string (appending to it)
// inside braces and hands the string back.
template <class Write>
Result WriteDocument(std::string& json, Write&& write) {
    // The caller's string is swapped in and out and not copied, so its text and capacity are kept.
    // The second swap runs on failure too: the caller then gets the text back with whatever was
    // written behind it, and the closing brace is added on success only.
    JsonSaxWriter writer;
    writer.GetJson().swap(json);
    Result result = writer.StartObject();
    if (result.IsOk())
        result = write(writer);
    if (result.IsOk())
        result = writer.EndObject();
    writer.GetJson().swap(json);
    return result;
}

}  // namespace

// The result has the shape that SymbolJsonParser::ParseValue accepts, an object with the symbol's
// name as key. A symbol equal to previous gives {}, which ParseValue reads as unchanged if it is
// given the previous data in turn.
Result SymbolJsonWriter::ValueToJson(std::string& json, const KpwSymbolEntry* symbol, const void* data,
                                     std::uint32_t dataSize, ITypeResolver* resolver, const void* previous) {
    return WriteDocument(json,
                         [&](JsonSaxWriter& w) { return WriteValue(w, symbol, data, dataSize, resolver, previous); });
}
Result SymbolJsonWriter::ValueToJson(std::string& json, const Cfg::Symbol& symbol, const void* data,
                                     std::uint32_t dataSize, ITypeResolver* resolver, const void* previous) {
    return WriteDocument(json,
                         [&](JsonSaxWriter& w) { return WriteValue(w, symbol, data, dataSize, resolver, previous); });
}
Result SymbolJsonWriter::ValueToJson(std::string& json, IQvMeasSymbolEntry* symbol, const void* data,
                                     std::uint32_t dataSize, ITypeResolver* resolver, const void* previous) {
    return WriteDocument(json,
                         [&](JsonSaxWriter& w) { return WriteValue(w, symbol, data, dataSize, resolver, previous); });
}

// --- attributes -------------------------------------------------------------------------

namespace {

// The attribute records of the symbol and then of its type that are written:
// a non-empty name the library does not reserve.
template <class Visit>
void ForEachWrittenAttribute(const SymbolEntryView* symbol, IQvMeasTypeEntry* type, Visit&& visit) {
    // The filter is shared by both sources of records, so that counting and writing in
    // WriteAttributeObject see the same selection.
    auto take = [&](const AttributeRecord& record) {
        if (!record.name.empty() &&
            ClassifyAttributeName(record.name.data(), record.name.size()) == AttributeNameClass::User) {
            visit(record);
        }
    };
    // The symbol's records come ahead of those of its type. They are not compared with each other,
    // so a name present on both is visited twice.
    if (symbol != nullptr && symbol->Valid() && symbol->HasAttributes()) {
        AttributeWalker walker(symbol->Base(), symbol->Layout().attributes, symbol->Layout().length);
        AttributeRecord record;
        while (walker.Next(record))
            take(record);
    }
    const KpwDatatypeEntry* entry = type != nullptr ? type->GetEntry() : nullptr;
    DatatypeEntryLayout layout;
    // The layout has to be worked out before the head is used, because its success shows that the
    // entry is well formed. A null or malformed type entry adds no records and raises no error.
    if (entry != nullptr && LayoutDatatypeEntry(entry, EntryWalk::Blocks, layout)) {
        KpwDatatypeEntry head;
        // The head is copied out since the entry is raw bytes and need not be aligned for direct
        // access to its fields.
        std::memcpy(&head, entry, sizeof head);
        if ((head.flags & QvKpw::DatatypeFlag::Attributes) != 0) {
            AttributeWalker walker(entry, layout.attributes, layout.length);
            AttributeRecord record;
            while (walker.Next(record))
                take(record);
        }
    }
}

}  // namespace

// Runs over the records twice, once to count and once to write. The count must be known first,
// because a symbol without written attributes is to leave neither a key nor an empty object
// behind.
Result SymbolJsonWriter::WriteAttributeObject(JsonSaxWriter& writer, const KpwSymbolEntry* symbol,
                                              IQvMeasTypeEntry* type, bool withKey) {
    const SymbolEntryView view(symbol);
    std::size_t count = 0;
    ForEachWrittenAttribute(&view, type, [&](const AttributeRecord&) { ++count; });
    if (count == 0)
        return Result();
    // With withKey the object becomes a member of one that the caller has opened. Without it, or
    // for a symbol with no name, the object is written by itself.
    if (withKey && !view.Name().empty())
        QV_TRY(writer.Key(view.Name().data(), static_cast<std::uint32_t>(view.Name().size())));
    QV_TRY(writer.StartObject());
    Result failed;
    ForEachWrittenAttribute(&view, type, [&](const AttributeRecord& record) {
        // The visitor has no means to stop the walk, so after a failure the remaining records are
        // passed over and the first error is the one that is kept.
        if (failed.IsOk()) {
            failed = writer.AddString(record.name.data(), static_cast<std::uint32_t>(record.name.size()),
                                      record.value.data(), static_cast<std::uint32_t>(record.value.size()));
        }
    });
    // Tested ahead of EndObject, so the caller gets the error of the record that failed and the
    // object is not closed as if it were complete.
    QV_TRY(failed);
    return writer.EndObject();
}

// The type is resolved even when the symbol has attributes of its own, because the records of the
// type go into the same object. An unknown type is therefore an error here and not a shorter
// result.
Result SymbolJsonWriter::WriteAttributes(JsonSaxWriter& writer, const KpwSymbolEntry* symbol, ITypeResolver* resolver) {
    return CallGuarded([&]() -> Result {
        SymbolEntryView view;
        QV_TRY(CheckSymbol(symbol, true, view));
        ITypeResolver* types = resolver != nullptr ? resolver : this;
        const std::string_view typeName = view.TypeName();
        QvComRef<IQvMeasTypeEntry> type =
            types->Resolve(typeName.data(), static_cast<std::uint32_t>(typeName.size()), nullptr);
        if (!type) {
            return Result::FromCodeString(ErrorCode::NotFound,
                                          "Failed to resolve symbol type '" + std::string(typeName) + "'.", QV_HERE);
        }
        return WriteAttributeObject(writer, symbol, type.Get(), true);
    });
}

// The temporary entry outlives the nested call, which reads names and attribute records directly
// from its bytes.
Result SymbolJsonWriter::WriteAttributes(JsonSaxWriter& writer, const Cfg::Symbol& symbol, ITypeResolver* resolver) {
    return CallGuarded([&]() -> Result {
        std::vector<std::uint8_t> entry(SymbolEntrySize(symbol), 0);
        StoreU32(entry.data(), static_cast<std::uint32_t>(entry.size()));
        QV_TRY(WriteSymbolEntry(symbol, reinterpret_cast<KpwSymbolEntry*>(entry.data())));
        return WriteAttributes(writer, reinterpret_cast<const KpwSymbolEntry*>(entry.data()), resolver);
    });
}

// The pointer is tested because GetEntry is called on it; the entry that comes back goes through
// CheckSymbol in the nested call.
Result SymbolJsonWriter::WriteAttributes(JsonSaxWriter& writer, IQvMeasSymbolEntry* symbol, ITypeResolver* resolver) {
    if (symbol == nullptr)
        return WriterRefuse(ErrorCode::InvalidParameter, "Symbol entry is null.", QV_HERE);
    return WriteAttributes(writer, symbol->GetEntry(), resolver);
}

// The attributes stand under the symbol's name inside an outer object. A symbol without written
// attributes appends just {}, since WriteAttributes then adds nothing between the braces.
Result SymbolJsonWriter::AttributesToJson(std::string& json, const KpwSymbolEntry* symbol, ITypeResolver* resolver) {
    return WriteDocument(json, [&](JsonSaxWriter& w) { return WriteAttributes(w, symbol, resolver); });
}
Result SymbolJsonWriter::AttributesToJson(std::string& json, const Cfg::Symbol& symbol, ITypeResolver* resolver) {
    return WriteDocument(json, [&](JsonSaxWriter& w) { return WriteAttributes(w, symbol, resolver); });
}
Result SymbolJsonWriter::AttributesToJson(std::string& json, IQvMeasSymbolEntry* symbol, ITypeResolver* resolver) {
    return WriteDocument(json, [&](JsonSaxWriter& w) { return WriteAttributes(w, symbol, resolver); });
}

// Writes the attribute object as the whole text, without the symbol's name around it, so the
// symbol may be nameless. In contrast to AttributesToJson it replaces the caller's text. The
// string ends up empty when there are no attributes to write.
Result SymbolJsonWriter::AttributeObjectToJson(std::string& json, const KpwSymbolEntry* symbol,
                                               ITypeResolver* resolver) {
    json.clear();
    Result result = CallGuarded([&]() -> Result {
        SymbolEntryView view;
        QV_TRY(CheckSymbol(symbol, false, view));
        ITypeResolver* types = resolver != nullptr ? resolver : this;
        const std::string_view typeName = view.TypeName();
        QvComRef<IQvMeasTypeEntry> type =
            types->Resolve(typeName.data(), static_cast<std::uint32_t>(typeName.size()), nullptr);
        if (!type) {
            return Result::FromCodeString(ErrorCode::NotFound,
                                          "Failed to resolve symbol type '" + std::string(typeName) + "'.", QV_HERE);
        }
        JsonSaxWriter writer;
        // No return stands between the two swaps, so a failed write hands its text back as well
        // and the clean-up below can deal with it.
        writer.GetJson().swap(json);
        Result written = WriteAttributeObject(writer, symbol, type.Get(), false);
        writer.GetJson().swap(json);
        return written;
    });
    // Text written in part is dropped, so on failure the caller finds an empty string; the Result
    // tells this apart from a symbol without attributes.
    if (!result.IsOk())
        json.clear();
    return result;
}

Result SymbolJsonWriter::AttributeObjectToJson(std::string& json, IQvMeasSymbolEntry* symbol, ITypeResolver* resolver) {
    // Cleared here too, because this refusal does not reach the other overload and would otherwise
    // leave the caller's old text standing.
    if (symbol == nullptr) {
        json.clear();
        return WriterRefuse(ErrorCode::InvalidParameter, "Symbol entry is null.", QV_HERE);
    }
    return AttributeObjectToJson(json, symbol->GetEntry(), resolver);
}

}  // namespace QvMeasSrv

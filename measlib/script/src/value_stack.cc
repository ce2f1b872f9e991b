// The value stack and the small run-time records.
#include "measlib/script/value_stack.h"

#include <cstdlib>
#include <cstring>

#include "measlib/script/array_storage.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {
// Holds the push operations of the value stack, the status records that carry either a value or an
// error, a table of named objects, and the conversion between packed bits and BOOL vectors. Pushes
// write to the slot at top and then advance it, and both report a full stack through the function
// below.
Result Overflow(const SourceLocation& where) { return Fail(ErrorCode::OutOfRange, "Stack overflow.", where); }
}  // namespace

Result ValueStack::Push(ValueStack& stack, const Object& object) {
    // The test comes before the slot is touched, so a refused push changes nothing. With a
    // capacity of 4 the fourth push brings top to base + 4, and the fifth fails.
    if (stack.top >= stack.base + stack.capacity)
        return Overflow(QV_HERE);
    Object::Assign(*stack.top, object);
    ++stack.top;
    return Result();
}

Result ValueStack::PushMoved(ValueStack& stack, Object& object) {
    if (stack.top >= stack.base + stack.capacity)
        return Overflow(QV_HERE);
    // The value is taken out of the caller's object, but only after the room has been checked; on
    // overflow the caller still has it.
    Object::MoveAssign(*stack.top, object);
    ++stack.top;
    return Result();
}

StatusRecord StatusRecord::FromValue(const Object& object) {
    StatusRecord record;
    record.ok = true;
    record.value = MakeSharedObject(object);
    return record;
}

StatusRecord StatusRecord::FromError(std::int32_t code, std::string message) {
    StatusRecord record;
    record.code = code;
    record.message = std::move(message);
    return record;
}

StatusRecord StatusRecord::FromResult(const Result& result) {
    return FromError(static_cast<std::int32_t>(result.Code()), result.Message());
}

const Object& StatusRecord::GetValue() const noexcept {
    // A record without a value, such as one made from an error, yields this shared empty object,
    // so callers need no null test.
    static const Object empty;
    return value != nullptr ? *value : empty;
}

bool NamedObjectTable::Contains(std::string_view key) const { return table.find(std::string(key)) != table.end(); }

void NamedObjectTable::Set(const std::string& key, Object& object) {
    // The index operator creates a missing entry, so this both adds and replaces; the caller's
    // object is moved from.
    Object& entry = table[key];
    Object::MoveAssign(entry, object);
}

bool Object::EqualsBits(const Object& object, const PackedBits& bits) noexcept {
    if (object.GetCount() != bits.count || object.GetElementTypeId() != static_cast<std::uint8_t>(TypeId::BOOL))
        return false;
    const ByteRange data = DataBytes(object);
    // BOOL elements take one byte each, so the data must have at least as many bytes as there are
    // bits. Null words are accepted only for a count of zero.
    if (data.size < bits.count || (bits.count != 0 && bits.words == nullptr))
        return false;
    for (std::uint32_t i = 0; i < bits.count; ++i) {
        // Bits are numbered from the lowest bit of each 64-bit word: bit 70 is bit 6 of word 1. A
        // byte must be exactly 0 or 1 to match.
        const std::uint8_t bit = static_cast<std::uint8_t>((bits.words[i / 64] >> (i % 64)) & 1u);
        if (data.data[i] != bit)
            return false;
    }
    return true;
}

Result Object::SetBoolVectorFromBits(Object& target, const PackedBits& bits) {
    Object* object = Deref(&target);
    if (bits.count != 0 && bits.words == nullptr)
        return Fail(ErrorCode::InvalidParameter, "Bits are null.", QV_HERE);
    std::uint8_t* buffer = nullptr;
    // With no bits the buffer stays null and an empty BOOL vector is set.
    if (bits.count != 0) {
        buffer = static_cast<std::uint8_t*>(std::calloc(bits.count, 1));
        if (buffer == nullptr)
            return Fail(ErrorCode::OutOfMemory, "Failed to allocate array buffer.", QV_HERE);
        for (std::uint32_t i = 0; i < bits.count; ++i)
            buffer[i] = static_cast<std::uint8_t>((bits.words[i / 64] >> (i % 64)) & 1u);
    }
    Result result = SetOwnedVector(*object, TypeId::BOOL, buffer, bits.count, nullptr);
    // The buffer is released here whether or not the vector was set; for an empty vector this
    // frees null, which does nothing.
    std::free(buffer);
    return result;
}

}  // namespace QvMeasSrv

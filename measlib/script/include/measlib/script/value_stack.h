// The interpreter's bounded value stack and the small run-time records:
// status records (what a try construct saw), timers, named object tables,
// and packed bit sets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"
#include "measlib/script/scalar_storage.h"

namespace QvMeasSrv {

// A packed bit set: bit i is bit i % 64 of word i / 64.
struct PackedBits {
    const std::uint64_t* words = nullptr;
    std::uint32_t count = 0;
};

struct ValueStack {
    Object* top = nullptr;
    Object* base = nullptr;
    std::uint64_t capacity = 0;

    // Pushes a copy; 1844 "Stack overflow." when full (nothing pushed).
    static Result Push(ValueStack& stack, const Object& object);
    // Pushes the value moved out of the object.
    static Result PushMoved(ValueStack& stack, Object& object);
    std::uint64_t Size() const noexcept { return static_cast<std::uint64_t>(top - base); }
};

// The result of an operation as a try construct sees it.
struct StatusRecord {
    bool ok = false;
    std::int32_t code = 0;
    std::string message;
    std::shared_ptr<Object> value;

    static StatusRecord FromValue(const Object& object);
    static StatusRecord FromError(std::int32_t code, std::string message);
    static StatusRecord FromResult(const Result& result);

    bool IsOk() const noexcept { return ok; }
    std::int32_t GetCode() const noexcept { return code; }
    const std::string& GetMessage() const noexcept { return message; }
    // The value, or one shared empty object when there is none.
    const Object& GetValue() const noexcept;
};

inline constexpr std::uint32_t kStatusRecordSize = 48;

// A named table of objects of the interpreter.
struct NamedObjectTable {
    explicit NamedObjectTable(std::string tableName) : name(std::move(tableName)) {}

    bool Contains(std::string_view key) const;
    // Moves the object's value and type entry into the entry of the name.
    void Set(const std::string& key, Object& object);
    void SetHandle(std::shared_ptr<void> newHandle) noexcept { handle = std::move(newHandle); }

    std::string name;
    std::shared_ptr<void> handle;
    std::unordered_map<std::string, Object> table;
};

inline constexpr std::uint32_t kNamedObjectTableSize = 80;

}  // namespace QvMeasSrv

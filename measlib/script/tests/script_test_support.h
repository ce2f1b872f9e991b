// Helpers of the script value tests: type entries from the catalogue and
// from descriptions, reference counts, result checks and native calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "measlib/model/config_records.h"
#include "measlib/model/type_builders.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/script/callables.h"
#include "measlib/script/factories.h"
#include "measlib/script/object.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::ScriptTest {

// The catalogue's entry of a name.
inline TypeEntryPtr Entry(const char* name) { return ResolveType(name, nullptr); }

// The count an entry has now (one add and one release).
inline std::uint32_t RefCount(IQvMeasTypeEntry* entry) {
    entry->QvAddRef();
    return entry->QvRelease();
}

inline std::string TypeName(Object& object) { return GetTypeNameString(*object.GetTypeEntry(nullptr)); }

// A member of a struct description.
struct Member {
    const char* name;
    const char* typeName;
    TypeId id;
    std::uint32_t offset;
    std::uint32_t size;
};

// A struct type of the members; size 0xFFFFFFFF gives one of dynamic size.
inline TypeEntryPtr StructType(const char* name, std::uint32_t size, const std::vector<Member>& members) {
    Cfg::Type type;
    type.Id = TypeId::OBJECT;
    type.Name = name;
    type.Size = size;
    for (const Member& m : members) {
        Cfg::MemberInfo info;
        info.Id = m.id;
        info.TypeGuid = TypeIdToGuid(m.id);
        info.Name = m.name;
        info.TypeName = m.typeName;
        info.Offset = m.offset;
        info.Size = m.size;
        type.MemberInfos.push_back(info);
    }
    return CreateTypeEntry(type);
}

// An array type of a basic element and up to three extents (0xFFFFFFFF:
// open), registered in the catalogue.
inline TypeEntryPtr ArrayType(TypeId element, std::uint32_t rank, std::uint32_t d0, std::uint32_t d1 = 1,
                              std::uint32_t d2 = 1) {
    ResultOr<TypeEntryPtr> entry = RegisterType(MakeArrayType(element, rank, d0, d1, d2));
    return entry.IsOk() ? *entry : TypeEntryPtr();
}

inline std::string Text(const Object& object) {
    const auto* data = static_cast<const char*>(object.GetData());
    return data == nullptr ? std::string() : std::string(data, object.GetCount());
}

inline Object MakeString(const char* text) {
    Object o;
    StringHolder holder = StringHolder::FromText(text);
    (void)Object::SetString(o, holder, nullptr);
    return o;
}

inline Object MakeLreal(double value) { return Object::FromLreal(value); }

inline Object MakeDint(std::int32_t value) {
    Object o;
    (void)Object::SetDint(o, value);
    return o;
}

inline Object MakeLrealVector(const std::vector<double>& values) {
    Object o;
    (void)Object::SetOwnedVector(o, TypeId::LREAL, values.data(), static_cast<std::uint32_t>(values.size()));
    return o;
}

template <class T>
T Scalar(const Object& object) {
    T value{};
    std::memcpy(&value, object.GetData(), sizeof(T));
    return value;
}

inline std::vector<double> Lreals(const Object& object) {
    std::vector<double> values(object.GetCount());
    if (!values.empty())
        std::memcpy(values.data(), object.GetData(), values.size() * 8);
    return values;
}

// Calls a registered function by name with the objects (arguments and result).
inline Result CallNamed(const char* name, std::vector<Object>& objects) {
    NativeFunction function = nullptr;
    QvComRef<IQvMeasMethodEntry> entry =
        FunctionProvider::FindFunction(name, static_cast<std::uint32_t>(std::strlen(name)), &function);
    if (!entry || function == nullptr)
        return Result::FromCodeText(0x70C, "not registered");
    return function(static_cast<std::uint32_t>(objects.size()), objects.data(), nullptr);
}

// The arguments followed by an empty result object.
template <class... A>
std::vector<Object> Args(A&&... arguments) {
    std::vector<Object> objects;
    (objects.push_back(std::forward<A>(arguments)), ...);
    objects.emplace_back();
    return objects;
}

}  // namespace QvMeasSrv::ScriptTest

#define EXPECT_RESULT(expr, code, message)                      \
    do {                                                        \
        const ::QvMeasSrv::Result r_ = (expr);                  \
        EXPECT_EQ(r_.Code(), static_cast<std::uint32_t>(code)); \
        EXPECT_EQ(r_.Message(), std::string(message));          \
    } while (false)

#define ASSERT_OK(expr)                        \
    do {                                       \
        const ::QvMeasSrv::Result r_ = (expr); \
        QV_ASSERT_OK(r_) << r_.ToString();     \
    } while (false)

// Shared steps of the sample JSON writer and parser: the facts of a type
// entry that the walks read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "measlib/foundation/guid.h"
#include "measlib/model/kpw_entries.h"
#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv::SampleJson {

// The built-in GUID type {18071995-0000-0000-0000-000000000021}.
inline constexpr GUID kGuidTypeGuid = BuiltinTypeGuid(0x21);
inline constexpr GUID kDtGuid = BuiltinTypeGuid(0x4C);
inline constexpr GUID kDateAndTimeGuid = BuiltinTypeGuid(0x4D);
inline constexpr GUID kDcTimeGuid = BuiltinTypeGuid(0x47);
inline constexpr GUID kFileTimeGuid = BuiltinTypeGuid(0x46);

// What a walk needs of a type: its shape, size, KPW data type and GUID, and
// where its texts, array infos and members lie.
struct TypeFacts {
    const KpwDatatypeEntry* entry = nullptr;
    KpwDatatypeEntry head{};
    DatatypeEntryLayout layout{};
    std::uint32_t byteSize = 0;
    GUID guid = kZeroGuid;
    bool valid = false;

    explicit TypeFacts(IQvMeasTypeEntry* type) {
        entry = type != nullptr ? type->GetEntry() : nullptr;
        if (entry == nullptr || !LayoutDatatypeEntry(entry, EntryWalk::Guid, layout))
            return;
        std::memcpy(&head, entry, sizeof head);
        byteSize = (head.flags & QvKpw::DatatypeFlag::BitSized) != 0
                       ? static_cast<std::uint32_t>((std::uint64_t{head.size} + 7) / 8)
                       : head.size;
        if ((head.flags & QvKpw::DatatypeFlag::TypeGuid) != 0)
            guid = LoadGuid(reinterpret_cast<const std::uint8_t*>(entry) + layout.guid);
        valid = true;
    }

    std::uint32_t Dimensions() const noexcept { return head.arrayDimensions; }
    std::uint32_t ElementCount(std::uint32_t dimension) const noexcept {
        return LoadU32(reinterpret_cast<const std::uint8_t*>(entry) + layout.arrayInfos + 8u * dimension + 4);
    }
    std::string_view TypeField() const noexcept { return EntryText(entry, layout.type, head.typeLength); }
    bool HasMembers() const noexcept { return head.subItemCount != 0; }
};

// The name and type name of a member entry (inside its parent's entry).
struct MemberFacts {
    KpwDatatypeEntry head{};
    std::string_view name;
    std::string_view typeName;
    bool valid = false;

    explicit MemberFacts(const KpwDatatypeEntry* member) {
        DatatypeEntryLayout layout;
        if (member == nullptr || !LayoutDatatypeEntry(member, EntryWalk::Texts, layout))
            return;
        std::memcpy(&head, member, sizeof head);
        name = EntryText(member, layout.name, head.nameLength);
        typeName = EntryText(member, layout.type, head.typeLength);
        valid = true;
    }
};

}  // namespace QvMeasSrv::SampleJson

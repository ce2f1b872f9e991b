#include "measlib/model/module_identity.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "measlib/foundation/entry_ids.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

namespace {

// The maker's name in module entry ids.
constexpr const char kCompanyName[] = "Kyrmont";

constexpr GUID kSetA[] = {
    MakeGuid("1aacaf5f-b012-4a15-8f0d-dc4a26182f28"), MakeGuid("00663031-4e61-4ad5-87b0-f4d24e45a474"),
    MakeGuid("f2153e8c-8781-426e-ae48-fbd412cb59a4"), MakeGuid("3a861930-3467-4f7e-b26c-e3b3b8abdeeb"),
    MakeGuid("0607d389-8951-4840-934a-1dd4c6b726de"), MakeGuid("74c644d6-1a12-4ee7-b58c-1a35a596097c"),
    MakeGuid("00491f00-455f-4986-b564-d7b8e50e2a74"), MakeGuid("9e85fdcf-6cab-4b18-a32e-0c11d4bb457a"),
    MakeGuid("625066b3-2190-436f-842b-e9b7f48d23f1"), MakeGuid("a16b3431-f8cd-4ace-b242-2eb71782e518"),
    MakeGuid("23e7123c-2006-4124-8a04-38d29095625c"), MakeGuid("3959a4b2-3016-42dd-b481-aab685ae46ff"),
    MakeGuid("d2b4e1dd-46b8-420b-8f42-dee336049a29"), MakeGuid("400651ed-5d63-4fd5-acad-01d091920465"),
    MakeGuid("0847f80a-007a-4b04-8d54-b6f74ddd3912"), MakeGuid("ed66d678-cc1c-4e17-a0cd-36d4e5e185c2"),
    MakeGuid("ebe34413-deb5-41ad-acd0-15e2bf3f8472"), MakeGuid("62ae5652-db99-4da1-bed7-17f98a4d3776"),
    MakeGuid("e341d56a-34ce-47c0-8562-ad916b6f6260")};
static_assert(std::size(kSetA) == 19);

constexpr GUID kSetB[] = {
    MakeGuid("459afca2-38a2-4b69-a7e0-51638251f477"), MakeGuid("98a91c6d-26aa-4b69-8a6b-ab1f2b3debd7"),
    MakeGuid("2025821d-c69c-494d-be03-e07316a8c30c"), MakeGuid("056a246d-61bf-4ccc-9d0b-48208eb93b8e"),
    MakeGuid("6390d0ef-7833-4024-9597-3ce65631f97b"), MakeGuid("236c16eb-0695-41cf-8358-9c6cb66b8183"),
    MakeGuid("ab9b3cf2-10ef-492b-aa44-1bfe8ac80d77"), MakeGuid("a59766cd-8941-4702-a7df-33d1d692c855"),
    MakeGuid("5ff8d2b5-db4e-4386-b7a8-5a91cf2f29ce"), MakeGuid("9e7221d1-49f4-4112-b6c6-d0adf82762a6"),
    MakeGuid("1e945f8c-1841-4892-9735-d3a307502cdc"), MakeGuid("23731434-7cb7-49eb-bf22-b3e75c8fb86e"),
    MakeGuid("033ea308-7d4e-4bb1-853a-eda336029ffc"), MakeGuid("263820b1-2981-4bc4-937e-bc8074e0c97e"),
    MakeGuid("0911606e-cdc2-4a27-aca3-7f4fd6799b11"), MakeGuid("e17d96a1-6b0e-4e58-bfe0-bfd29f086076"),
    MakeGuid("5ad6a75c-b4c4-4924-a0be-9dcac0976697"), MakeGuid("f4c5d25e-735f-4688-aac3-980252899f92"),
    MakeGuid("095f9a2e-1cda-486f-8ca7-c75bcdc3b0a5"), MakeGuid("b05a7c5f-5711-4bf1-b14a-edcd753ba128"),
    MakeGuid("65a0b076-1eb2-4236-ad6e-e774fd3123ba"), MakeGuid("76059b32-c2dc-4831-a96a-a077e783d2d2"),
    MakeGuid("c2860b5f-39cc-483e-a9de-c20ea34274a3"), MakeGuid("cf82ace6-63ed-4bba-a561-31ed01782e8a"),
    MakeGuid("51e79186-9a5b-4e1e-8b12-9aabd86657fc"), MakeGuid("0eff97ca-6962-4117-92c0-a26cc5620d40")};
static_assert(std::size(kSetB) == 26);

constexpr GUID kSetC[] = {
    MakeGuid("94315a5f-8ac9-43cf-b180-a18c3f2e2d69"), MakeGuid("243954a5-2aba-4600-8a68-af4c6e2fe51d"),
    MakeGuid("8992a2c9-ff9b-4d14-b5a6-5f0223dbed6a"), MakeGuid("1104a82a-142e-4523-a69f-fe65b944e5c0"),
    MakeGuid("344c496e-a2a4-476c-b126-e5e556bc2042"), MakeGuid("6fc56eab-d1a0-4a96-ad18-59c96cdaa3db"),
    MakeGuid("7016a923-fe9b-4854-9f38-a2494725e139"), MakeGuid("75133107-d648-4f40-aaf9-c697bd398f21"),
    MakeGuid("b3a249d6-1e87-4c5a-920f-6d8ca157e34b")};

constexpr GUID kSetD[] = {MakeGuid("af60ac1d-5cde-4423-b485-94bb0587928b"),
                          MakeGuid("66b6e2fe-1f4e-46bb-91be-0c4173ffb44e")};
constexpr GUID kSetE[] = {MakeGuid("10c0e056-376c-48be-b288-0b98d01f0726")};
constexpr GUID kSetG[] = {MakeGuid("8f0296e8-8360-446c-938a-30b187ad6b18")};
constexpr GUID kSetI[] = {MakeGuid("4a7b2c1e-8d3f-4e56-a912-7c5eb3d40f68")};

// Set H: set B and nine further ids, set G's among them.
constexpr GUID kSetHFurther[] = {
    MakeGuid("195d23f5-32af-4250-8a7f-c3279713dd64"), MakeGuid("129445c2-6a4f-4169-8b93-a1456d086e86"),
    MakeGuid("1dc61ddf-63ea-4701-9b26-bb7f289dc8e8"), MakeGuid("111b750a-68b5-45b1-b832-121487ab07f3"),
    MakeGuid("d38bf772-4a05-4796-9180-1bb09961f44c"), MakeGuid("e6be5931-7366-4312-b305-0e1668aafdf0"),
    MakeGuid("644bfe8b-ac96-4916-afa4-57a576e4f4f4"), MakeGuid("d736b78f-b74f-4b0d-a478-98e2c89c3684"),
    MakeGuid("8f0296e8-8360-446c-938a-30b187ad6b18")};

template <std::size_t N>
bool InSet(const GUID (&set)[N], const GUID& id, std::size_t count = N) noexcept {
    return std::any_of(set, set + std::min(count, N), [&](const GUID& g) { return std::memcmp(&g, &id, 16) == 0; });
}

}  // namespace

bool IsClassIdInSetA(const GUID& id) noexcept { return InSet(kSetA, id); }
bool IsClassIdInSetB(const GUID& id) noexcept { return InSet(kSetB, id); }
bool IsMockObjectClassId(const GUID& id) noexcept { return InSet(kSetC, id); }
bool IsAnalyticsClassId(const GUID& id) noexcept { return InSet(kSetD, id); }
bool IsSamplesClassId(const GUID& id) noexcept { return InSet(kSetE, id); }
// Seven ids of set A, seven of set B and set G's.
bool IsClassIdInSetF(const GUID& id) noexcept { return InSet(kSetA, id, 7) || InSet(kSetB, id, 7) || InSet(kSetG, id); }
bool IsClassIdInSetG(const GUID& id) noexcept { return InSet(kSetG, id); }
bool IsClassIdInSetH(const GUID& id) noexcept { return InSet(kSetB, id) || InSet(kSetHFurther, id); }
bool IsClassIdInSetI(const GUID& id) noexcept { return InSet(kSetI, id); }

bool IsPredefinedObjectId(std::uint32_t id) noexcept {
    if (id == 0x05000010u || id == 0x05000020u || id == 0x03000011u || id == 0x03000012u)
        return true;
    if ((id & 0xFEFFFF00u) == 0x02000100u)
        return true;
    for (std::uint32_t base : {0x08000010u, 0x08000020u, 0x08000030u, 0x08000040u}) {
        if (id >= base && id <= base + 4)
            return true;  // the base itself and base + 1 to base + 4
    }
    return IsIndexedObjectId(id);
}

const char* LineEndText(std::uint32_t index) noexcept {
    switch (index) {
        case 0: return "\n";
        case 1: return "\r";
        case 2: return "\r\n";
        default: return "";
    }
}

const char* SeparatorText(std::uint32_t index) noexcept {
    static const char* const kTexts[] = {"\t", ",", ":", ";", "~", "|", " "};
    return index < std::size(kTexts) ? kTexts[index] : "";
}

GUID ModuleClassId(const GUID& classId, const ModuleVersion& version) {
    std::string versionText = "3.4.121.0";
    if (version.major != 0 || version.minor != 0 || version.build != 0) {
        versionText = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                      std::to_string(version.build) + ".0";
    }
    const char* module = IsMockObjectClassId(classId)  ? "QvMeasMockObjects"
                         : IsAnalyticsClassId(classId) ? "QvAnalytics"
                         : IsSamplesClassId(classId)   ? "QvMeasSamples"
                                                       : "QvMeasKernel";
    const std::array<std::uint8_t, 16> hash = EntryIdHash(JoinEntryId(kCompanyName, module, versionText));
    GUID result;
    std::memcpy(&result, &classId, sizeof(result));
    auto* bytes = reinterpret_cast<std::uint8_t*>(&result);
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] ^= hash[i];
    return result;
}

}  // namespace QvMeasSrv

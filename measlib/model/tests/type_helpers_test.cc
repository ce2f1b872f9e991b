// Name order and equality over the forms of a type, GUID stamping, scalar
// element flattening, module identities and object ids, built-in descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "entry_fixtures.h"
#include "measlib/foundation/entry_ids.h"
#include "measlib/model/builtin_types.h"
#include "measlib/model/module_identity.h"
#include "measlib/model/scalar_elements.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/model/type_record_order.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {
namespace type_helpers_test {

Cfg::Type Named(const char* name) {
    Cfg::Type t;
    t.Name = name;
    return t;
}

TEST(TypeRecordOrder, SortsByBytes) {
    std::vector<Cfg::Type> types = {Named("INT"),   Named("DINT"), Named("BOOL"), Named("ARRAY"),
                                    Named("INT32"), Named("a"),    Named("Z")};
    std::sort(types.begin(), types.end(), [](const Cfg::Type& a, const Cfg::Type& b) { return TypeNameLess(a, b); });
    std::vector<std::string> names;
    for (const Cfg::Type& t : types)
        names.push_back(t.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"ARRAY", "BOOL", "DINT", "INT", "INT32", "Z", "a"}));

    std::vector<std::shared_ptr<Cfg::Type>> shared = {std::make_shared<Cfg::Type>(Named("B")), nullptr,
                                                      std::make_shared<Cfg::Type>(Named("A")), nullptr};
    std::sort(
        shared.begin(), shared.end(),
        [](const std::shared_ptr<Cfg::Type>& a, const std::shared_ptr<Cfg::Type>& b) { return TypeNameLess(a, b); });
    EXPECT_EQ(shared[0], nullptr);
    EXPECT_EQ(shared[1], nullptr);
    EXPECT_EQ(shared[2]->Name, "A");
}

TEST(TypeRecordOrder, NameEqualityAndAttributes) {
    EXPECT_TRUE(NameEquals("", Named("")));
    TypeEntryPtr unnamed = CreateTypeEntry(Named(""));
    EXPECT_FALSE(NameEquals("", unnamed));
    TypeEntryPtr entry = CreateTypeEntry(Named("Motor"));
    EXPECT_TRUE(NameEquals("Motor", entry));
    EXPECT_FALSE(NameEquals("motor", entry));
    EXPECT_FALSE(NameEquals("Motor", static_cast<IQvMeasTypeEntry*>(nullptr)));

    Cfg::Type withAttrs = Named("A");
    withAttrs.Properties = {Cfg::Property("Unit", "V"), Cfg::Property("Unit", "mV")};
    EXPECT_EQ(FindTypeAttributeValue(withAttrs, "Unit"), "V");
    EXPECT_FALSE(FindTypeAttributeValue(withAttrs, ""));
    TypeEntryPtr e = CreateTypeEntry(withAttrs);
    EXPECT_EQ(FindTypeAttributeValue(e, "Unit"), "V");
    EXPECT_FALSE(FindTypeAttributeValue(e, "Uni"));
    EXPECT_FALSE(FindTypeAttributeValue(CreateTypeEntry(Named("B")), "Unit"));
}

TEST(TypeRecordOrder, GuidStamp) {
    std::vector<std::uint8_t> noFlag = Testing::DatatypeHead(0, 0, 0, 0, "T", "", "").Guid(kZeroGuid).Entry();
    const std::vector<std::uint8_t> before = noFlag;
    SetDatatypeEntryGuid(reinterpret_cast<KpwDatatypeEntry*>(noFlag.data()),
                         MakeGuid("11111111-1111-1111-1111-111111111111"));
    EXPECT_EQ(noFlag, before);
    std::vector<std::uint8_t> flagged = Testing::DatatypeHead(0, 0, 0, 0x80, "T", "", "").Guid(kZeroGuid).Entry();
    const GUID g = MakeGuid("22222222-1111-1111-1111-111111111111");
    SetDatatypeEntryGuid(reinterpret_cast<KpwDatatypeEntry*>(flagged.data()), g);
    EXPECT_EQ(DatatypeEntryGuid(reinterpret_cast<const KpwDatatypeEntry*>(flagged.data())), g);

    Md5 md5;
    std::uint8_t digest[16];
    const Md5::Digest d = Md5Digest(md5, "abc", 3, digest);
    // RFC 1321 test suite: MD5("abc") = 900150983cd24fb0d6963f7d28e17f72.
    EXPECT_EQ(d[0], 0x90);
    EXPECT_EQ(d[15], 0x72);
    EXPECT_EQ(std::memcmp(digest, d.data(), 16), 0);
}

struct Element {
    std::string name;
    std::uint8_t type;
    std::uint32_t offset;
    std::uint32_t size;
    bool operator==(const Element&) const = default;
};

std::vector<Element> Split(std::uint8_t type, std::uint32_t bytes, std::uint32_t elementSize, bool& even) {
    std::vector<Element> out;
    even = ForEachScalarElement("x", type, bytes, elementSize, [&](ScalarElement&& e) {
        out.push_back({e.Name, e.TypeId, e.Offset, e.Size});
    });
    return out;
}

TEST(ScalarElements, Flattening) {
    bool even = false;
    EXPECT_EQ(Split(10, 12, 4, even),
              (std::vector<Element>{{"x[0]", 10, 0, 4}, {"x[1]", 10, 4, 4}, {"x[2]", 10, 8, 4}}));
    EXPECT_TRUE(even);
    EXPECT_EQ(Split(11, 8, 8, even), (std::vector<Element>{{"x", 11, 0, 8}}));
    std::vector<Element> bytes = Split(10, 10, 4, even);
    EXPECT_FALSE(even);
    ASSERT_EQ(bytes.size(), 10u);
    EXPECT_EQ(bytes[9], (Element{"x[9]", 6, 9, 1}));
    EXPECT_EQ(Split(10, 1, 0, even), (std::vector<Element>{{"x", 6, 0, 1}}));
    EXPECT_FALSE(even);
    EXPECT_TRUE(Split(10, 0, 4, even).empty());
    EXPECT_TRUE(even);
    EXPECT_TRUE(Split(10, 0, 0, even).empty());
    EXPECT_FALSE(even);
}

TEST(ModuleIdentity, ClassIdsAndTexts) {
    const GUID kernelClass = MakeGuid("12345678-1234-1234-1234-123456789abc");
    const GUID zeroVersion = ModuleClassId(kernelClass, ModuleVersion{});
    const GUID explicitVersion = ModuleClassId(kernelClass, ModuleVersion{3, 4, 121});
    EXPECT_EQ(zeroVersion, explicitVersion);
    EXPECT_NE(ModuleClassId(kernelClass, ModuleVersion{3, 4, 122}), zeroVersion);
    // The digest of the lower-cased entry id, XOR the class id.
    const std::array<std::uint8_t, 16> hash = EntryIdHash(JoinEntryId("Kyrmont", "QvMeasKernel", "3.4.121.0"));
    const auto* id = reinterpret_cast<const std::uint8_t*>(&kernelClass);
    const auto* result = reinterpret_cast<const std::uint8_t*>(&zeroVersion);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(result[i], id[i] ^ hash[i]);
    const GUID samples = MakeGuid("10c0e056-376c-48be-b288-0b98d01f0726");
    EXPECT_TRUE(IsSamplesClassId(samples));
    EXPECT_NE(ModuleClassId(samples, {}), ModuleClassId(kernelClass, {}));

    EXPECT_STREQ(LineEndText(2), "\r\n");
    EXPECT_STREQ(LineEndText(3), "");
    EXPECT_STREQ(SeparatorText(6), " ");
    EXPECT_STREQ(SeparatorText(7), "");
    EXPECT_EQ(IndexedObjectId(49), 0x02010310u);
    EXPECT_EQ(IndexedPortNumber(49), 399u);
    EXPECT_EQ(IndexedObjectId(50), 0u);
    EXPECT_EQ(IndexedPortNumber(50), 0u);
    EXPECT_TRUE(IsPredefinedObjectId(0x08000014));
    EXPECT_FALSE(IsPredefinedObjectId(0x08000015));
    EXPECT_TRUE(IsPredefinedObjectId(0x03000100));
    EXPECT_TRUE(IsPredefinedObjectId(IndexedObjectId(3)));
    EXPECT_TRUE(IsRangeOneObjectId(ToRangeOneObjectId(0x02000000)));
    EXPECT_TRUE(IsClassIdInSetH(MakeGuid("8f0296e8-8360-446c-938a-30b187ad6b18")));
    EXPECT_TRUE(IsClassIdInSetF(MakeGuid("8f0296e8-8360-446c-938a-30b187ad6b18")));
}

TEST(BuiltinDescriptors, UnregisteredOnes) {
    const Cfg::Type image = MakeVisionImageObjectType(1024);
    EXPECT_EQ(image.Name, "ImageObject1024");
    EXPECT_EQ(image.Size, 1024u);
    ASSERT_EQ(image.Properties.size(), 2u);
    EXPECT_EQ(image.Properties[1].Value, "1024");
    const Cfg::Type unbounded = MakeVisionImageObjectType(0xFFFFFFFF);
    EXPECT_EQ(unbounded.Name, "ImageObject");
    EXPECT_EQ(unbounded.Properties.size(), 1u);

    // Every descriptor can become an entry and reads back the same.
    std::vector<Cfg::Type> all;
    for (std::uint32_t row = 1; row <= kBuiltinTypeDescriptorCount; ++row)
        all.push_back(BuiltinTypeDescriptor(row));
    for (Cfg::Type (*make)() :
         {MakeIQvComObjectType, MakeIQvVnImageBaseType, MakeIQvVnImageType, MakeIQvVnDisplayableImageType,
          MakeIQvVnTiffExportType, MakeIQvVnBitmapExportType, MakeIQvVnTiffExportRpcUnlockedType,
          MakeIQvVnBitmapExportRpcUnlockedType, MakeIQvSerializableNotificationType,
          MakeIQvVnTiffExportNotificationType, MakeIQvVnBitmapExportNotificationType, MakeIQvVnImageTimestampsType,
          MakeQvEventTypeType, MakeQvEventSeverityType, MakeQvEventEntryFlagsType, MakeQvEventConfirmationStateType,
          MakeQvEventEntryType}) {
        all.push_back(make());
    }
    for (const Cfg::Type& t : all) {
        ASSERT_FALSE(t.Name.empty());
        TypeEntryPtr entry = CreateTypeEntry(t);
        ASSERT_TRUE(entry) << t.Name;
        Cfg::Type back;
        QV_ASSERT_OK(ReadDatatypeEntry(back, entry->GetEntry())) << t.Name;
        EXPECT_EQ(back.Name, t.Name);
        EXPECT_EQ(back.MethodInfos.size(), t.MethodInfos.size()) << t.Name;
        EXPECT_EQ(back.EnumInfos.size(), t.EnumInfos.size()) << t.Name;
    }
    EXPECT_EQ(MakeIQvVnDisplayableImageType().Properties.size(), 11u);
    const Cfg::Type notification = MakeIQvVnBitmapExportNotificationType();
    EXPECT_EQ(notification.MethodInfos[1].ParamInfos[1].LengthIs, 1u);
    EXPECT_EQ(notification.MethodInfos[1].ParamInfos[1].Flags, 6u);
    EXPECT_EQ(notification.MethodInfos[1].ParamInfos[1].Size, 1u);
}

}  // namespace type_helpers_test
}  // namespace
}  // namespace QvMeasSrv

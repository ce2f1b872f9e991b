// Struct values: layouts, member views into the image, copies, and
// assignment by record, position and name.
#include "measlib/script/struct_objects.h"

#include <gtest/gtest.h>

#include <cstring>

#include "measlib/script/collections.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv::struct_objects_test {
namespace {

using namespace ScriptTest;

// Member b starts at offset 4, straight after the four bytes of a, so the default size of 12 is
// exactly 4 + 8. Passing 0xFFFFFFFF as the size asks for a layout without a fixed image.
TypeEntryPtr Pair(const char* name = "ScriptPair", std::uint32_t size = 12) {
    return StructType(name, size, {{"a", "DINT", TypeId::DINT, 0, 4}, {"b", "LREAL", TypeId::LREAL, 4, 8}});
}

// Constructing a record only attaches the type; Initialize builds the members, and has to run
// before they are used. The check here is an EXPECT, so a failed build is reported but the record
// is still returned.
StructRecord Built(const TypeEntryPtr& type) {
    StructRecord record(type.Get());
    const Result built = StructRecord::Initialize(record);
    QV_EXPECT_OK(built) << built.ToString();
    return record;
}

TEST(ScriptStructs, ContiguousMembersViewTheImage) {
    TypeEntryPtr type = Pair();
    StructRecord record = Built(type);
    EXPECT_TRUE(StructRecord::IsContiguous(record));
    ASSERT_EQ(record.bytes.size(), 12u);
    ASSERT_EQ(StructRecord::MemberCount(record), 2u);
    Object* a = StructRecord::MemberAt(record, 0);
    EXPECT_TRUE(a->IsElementReference());
    // Member a sits at offset 0, so its data pointer is the start of the image. A write through
    // the member therefore shows up in the bytes without any copy back.
    EXPECT_EQ(a->GetData(), record.bytes.data());
    EXPECT_EQ(TypeName(*a), "POINTER TO DINT");
    *a->GetDataAs<std::int32_t>() = 7;
    // The image holds values in little-endian order: 7 in a DINT becomes the bytes 7, 0, 0, 0.
    EXPECT_EQ(record.bytes[0], 7);
    EXPECT_EQ(record.bytes[1], 0);

    const Object five = MakeDint(5);
    // The temporary vector lives until the end of the full expression, so the pointer from data()
    // stays valid for the whole call.
    ASSERT_OK(
        StructRecord::AssignPositional(record, std::vector<Object>{MakeDint(5), Object::FromLreal(2.5)}.data(), 2));
    EXPECT_EQ(Scalar<std::int32_t>(*a), 5);
    double b;
    // Offset 4 is not a multiple of 8, so the double is copied out instead of being read through a
    // cast pointer.
    std::memcpy(&b, record.bytes.data() + 4, 8);
    EXPECT_EQ(b, 2.5);
    // Assignment by position wants the exact member type. A LINT is refused for a DINT member even
    // though 5 would fit.
    EXPECT_RESULT(StructRecord::AssignPositional(
                      record, std::vector<Object>{Object::FromLint(5), Object::FromLreal(1)}.data(), 2),
                  1806, "Key type does not match member type.");
    EXPECT_RESULT(StructRecord::AssignPositional(record, &five, 1), 1803, "Key count does not match member count.");
    EXPECT_EQ(Scalar<std::int32_t>(*a), 5);
    EXPECT_RESULT(StructRecord::AssignPositional(record, nullptr, 2), 1803, "Vals are null.");

    // Named: one byte of a SINT into the DINT member, the rest kept.
    *a->GetDataAs<std::int32_t>() = 0x01020304;
    Object sint;
    ASSERT_OK(Object::SetSint(sint, 9));
    const Object key = MakeString("a");
    // The DINT 0x01020304 is stored as 04 03 02 01. Only the first byte is replaced by 9, which
    // gives 0x01020309.
    ASSERT_OK(StructRecord::AssignNamed(record, &key, &sint, 1));
    EXPECT_EQ(Scalar<std::int32_t>(*a), 0x01020309);
    // Member names are matched with case, and the name that was not found is quoted in the
    // message.
    const Object wrongCase = MakeString("A");
    EXPECT_RESULT(StructRecord::AssignNamed(record, &wrongCase, &sint, 1), 1804, "Member 'A' could not be found.");
    EXPECT_RESULT(StructRecord::AssignNamed(record, &sint, &sint, 1), 1806, "Key is not a string.");
    // Lookup by name takes the length separately and returns the same member object as lookup by
    // index, not a copy.
    EXPECT_EQ(StructRecord::FindMember(record, "b", 1), StructRecord::MemberAt(record, 1));
}

TEST(ScriptStructs, CopiesHaveTheirOwnImage) {
    TypeEntryPtr type = Pair();
    StructRecord record = Built(type);
    Object value;
    ASSERT_OK(Object::SetStruct(value, record, nullptr));
    EXPECT_TRUE(value.IsStruct());
    EXPECT_EQ(value.GetSizes().holderSize, 64u);
    EXPECT_EQ(TypeName(value), "ScriptPair");
    Object copy(value);
    StructRecord* original = value.GetStruct();
    StructRecord* copied = copy.GetStruct();
    *StructRecord::MemberAt(*original, 0)->GetDataAs<std::int32_t>() = 11;
    // The assignment carries the 11 over to the copy. Writing 12 there afterwards must leave 11 in
    // the original, which shows that the two images are separate.
    ASSERT_OK(StructRecord::AssignFrom(*copied, *original));
    EXPECT_EQ(copied->bytes[0], 11);
    *StructRecord::MemberAt(*copied, 0)->GetDataAs<std::int32_t>() = 12;
    EXPECT_EQ(original->bytes[0], 11);
    // The members of the copy must point into its own image. Had they kept the original's
    // addresses, writes through them would change the wrong struct.
    EXPECT_EQ(StructRecord::MemberAt(*copied, 0)->GetData(), copied->bytes.data());
}

TEST(ScriptStructs, SeparateLayoutAndRefusals) {
    // The size 0xFFFFFFFF selects the separate layout: there is no common image, and each member
    // owns its data. That leaves room for a STRING, whose length is not fixed.
    TypeEntryPtr dynamic =
        StructType("ScriptDynamicPair", 0xFFFFFFFF,
                   {{"a", "DINT", TypeId::DINT, 0, 4}, {"s", "STRING", TypeId::STRING, 0, 0xFFFFFFFF}});
    StructRecord separate = Built(dynamic);
    EXPECT_FALSE(StructRecord::IsContiguous(separate));
    EXPECT_TRUE(separate.bytes.empty());
    EXPECT_TRUE(StructRecord::MemberAt(separate, 0)->OwnsData());
    ASSERT_OK(StructRecord::AssignPositional(separate, std::vector<Object>{MakeDint(3), MakeString("text")}.data(), 2));
    EXPECT_EQ(Text(*StructRecord::MemberAt(separate, 1)), "text");

    StructRecord contiguous = Built(Pair("ScriptPair2"));
    StructRecord single = Built(StructType("ScriptSingle", 4, {{"a", "DINT", TypeId::DINT, 0, 4}}));
    // Two members against one: the count is what gets reported, although the image sizes, 12 and
    // 4, differ as well.
    EXPECT_RESULT(StructRecord::AssignFrom(contiguous, single), 1797, "Struct member count does not match.");
    // Same members and offsets as Pair, but without a fixed size. The member counts agree, so the
    // refusal comes from the layout alone.
    TypeEntryPtr dynamicPair = StructType("ScriptDynamicPair2", 0xFFFFFFFF,
                                          {{"a", "DINT", TypeId::DINT, 0, 4}, {"b", "LREAL", TypeId::LREAL, 4, 8}});
    StructRecord separatePair = Built(dynamicPair);
    EXPECT_RESULT(StructRecord::AssignFrom(contiguous, separatePair), 1806, "Struct layout does not match.");

    // The record can be constructed from an unusable type; it is Initialize that reports the
    // problem.
    StructRecord zero(StructType("ScriptZeroSize", 0, {{"a", "DINT", TypeId::DINT, 0, 4}}).Get());
    EXPECT_RESULT(StructRecord::Initialize(zero), 1797, "Struct size is zero.");
    StructRecord plain(Entry("DINT").Get());
    EXPECT_RESULT(StructRecord::Initialize(plain), 1806, "Type is not a struct.");
    StructRecord none;
    EXPECT_RESULT(StructRecord::Initialize(none), 1806, "Struct type is null.");
    // The text is the same as for Initialize, but the code is 1803 here and 1806 there.
    EXPECT_RESULT(StructRecord::AssignFrom(none, contiguous), 1803, "Struct type is null.");

    // A member that lies outside the image is refused instead of viewed.
    StructRecord outside(StructType("ScriptOutside", 8, {{"b", "LREAL", TypeId::LREAL, 4, 8}}).Get());
    // Member b would cover bytes 4 to 11, while the image ends after byte 7.
    EXPECT_EQ(StructRecord::Initialize(outside).Code(), 1797u);
}

TEST(ScriptStructs, RecordsInMembersAreNeverOverwrittenAsBytes) {
    // A separate struct whose members hold lists: assigning one struct to
    // another copies the lists instead of their records' bytes.
    TypeEntryPtr type = StructType("ScriptListHolder", 0xFFFFFFFF, {{"l", "STRING", TypeId::STRING, 0, 0xFFFFFFFF}});
    StructRecord from = Built(type);
    StructRecord to = Built(type);
    ListRecord list;
    ASSERT_OK(list.PushBack(MakeDint(1)));
    ASSERT_OK(Object::SetList(*StructRecord::MemberAt(from, 0), list));
    // The target starts with an empty list, so the size of 1 found below can only come from the
    // assignment.
    ASSERT_OK(Object::SetList(*StructRecord::MemberAt(to, 0), ListRecord{}));
    ASSERT_OK(StructRecord::AssignFrom(to, from));
    ASSERT_TRUE(StructRecord::MemberAt(to, 0)->IsList());
    EXPECT_EQ(StructRecord::MemberAt(to, 0)->GetList()->Size(), 1u);
    // Different addresses show that the target holds its own list and does not share the source's.
    EXPECT_NE(StructRecord::MemberAt(to, 0)->GetList(), StructRecord::MemberAt(from, 0)->GetList());

    // A list value named into a scalar member of a contiguous struct.
    StructRecord record = Built(Pair("ScriptPair3"));
    Object listValue;
    ASSERT_OK(Object::SetList(listValue, list));
    const Object key = MakeString("a");
    // A named assignment may copy fewer bytes than the member has, but a list has no plain bytes
    // to copy, so it is refused and the image keeps its initial zero.
    EXPECT_EQ(StructRecord::AssignNamed(record, &key, &listValue, 1).Code(), 1806u);
    EXPECT_EQ(record.bytes[0], 0);
}

}  // namespace
}  // namespace QvMeasSrv::struct_objects_test

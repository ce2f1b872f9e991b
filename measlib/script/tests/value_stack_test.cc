// The value stack, status records, named object tables and bit sets.
#include "measlib/script/value_stack.h"

#include <gtest/gtest.h>

#include <vector>

#include "script_test_support.h"

namespace QvMeasSrv::value_stack_test {
namespace {

using namespace ScriptTest;

TEST(ScriptValueStack, PushCopiesUntilFull) {
    std::vector<Object> slots(2);
    ValueStack stack{slots.data(), slots.data(), 2};
    TypeEntryPtr dint = Entry("DINT");
    Object value = MakeDint(4);
    ASSERT_OK(Object::BindTypeEntry(value, dint.Get()));
    ASSERT_OK(ValueStack::Push(stack, value));
    ASSERT_OK(ValueStack::Push(stack, MakeString("x")));
    EXPECT_RESULT(ValueStack::Push(stack, value), 1844, "Stack overflow.");
    EXPECT_EQ(stack.Size(), 2u);
    EXPECT_EQ(slots[0].TypeEntry(), dint.Get());
    EXPECT_EQ(Scalar<std::int32_t>(value), 4);
}

TEST(ScriptValueStack, StatusRecordsAndTables) {
    const StatusRecord failure = StatusRecord::FromError(1803, "bad");
    EXPECT_FALSE(failure.IsOk());
    EXPECT_TRUE(failure.GetValue().IsEmpty());
    EXPECT_EQ(&failure.GetValue(), &StatusRecord::FromResult(Result::FromCode(1)).GetValue());
    const StatusRecord success = StatusRecord::FromValue(MakeDint(2));
    EXPECT_TRUE(success.IsOk());
    EXPECT_EQ(Scalar<std::int32_t>(success.GetValue()), 2);

    NamedObjectTable table("globals");
    Object value = MakeString("v");
    table.Set("a", value);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_TRUE(table.Contains("a"));
    EXPECT_FALSE(table.Contains("b"));
    EXPECT_EQ(Text(table.table.at("a")), "v");
}

TEST(ScriptValueStack, BoolVectorsAndBits) {
    const std::uint64_t words[2] = {0x5, 0x1};
    const PackedBits bits{words, 65};
    Object vector;
    ASSERT_OK(Object::SetBoolVectorFromBits(vector, bits));
    ASSERT_EQ(vector.GetCount(), 65u);
    EXPECT_EQ(vector.GetDataAs<std::uint8_t>()[0], 1);
    EXPECT_EQ(vector.GetDataAs<std::uint8_t>()[1], 0);
    EXPECT_EQ(vector.GetDataAs<std::uint8_t>()[2], 1);
    EXPECT_EQ(vector.GetDataAs<std::uint8_t>()[64], 1);
    EXPECT_TRUE(Object::EqualsBits(vector, bits));
    EXPECT_FALSE(Object::EqualsBits(vector, PackedBits{words, 64}));
    EXPECT_FALSE(Object::EqualsBits(MakeLrealVector({1}), PackedBits{words, 1}));
    Object empty;
    ASSERT_OK(Object::SetBoolVectorFromBits(empty, PackedBits{nullptr, 0}));
    EXPECT_TRUE(Object::EqualsBits(empty, PackedBits{nullptr, 0}));
}

}  // namespace
}  // namespace QvMeasSrv::value_stack_test

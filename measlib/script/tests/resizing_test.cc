// Resizing objects in place, and the growth rules of text holders.
#include <gtest/gtest.h>

#include <cstring>

#include "measlib/script/array_storage.h"
#include "measlib/script/object_types.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv {
namespace {

using namespace ScriptTest;

Object DynamicVector(std::vector<double> values) {
    Object o = MakeLrealVector(values);
    QV_EXPECT_OK(Object::BindType(o, false));  // ARRAY [*] OF LREAL: dynamic size
    return o;
}

TEST(ScriptResizing, VectorsKeepTheirLeadingElements) {
    Object vector = DynamicVector({1, 2, 3});
    ASSERT_OK(Object::Resize(vector, 1, Dimensions{5, 1, 1}));
    EXPECT_EQ(Lreals(vector), (std::vector<double>{1, 2, 3, 0, 0}));
    ASSERT_OK(Object::Resize(vector, 1, Dimensions{2, 1, 1}));
    EXPECT_EQ(Lreals(vector), (std::vector<double>{1, 2}));
    ASSERT_OK(Object::Resize(vector, 1, Dimensions{0, 1, 1}));
    EXPECT_EQ(vector.GetData(), nullptr);
    EXPECT_EQ(vector.GetCount(), 0u);

    Object fixed = MakeLrealVector({1, 2, 3});
    ASSERT_OK(Object::BindType(fixed, true));
    EXPECT_RESULT(Object::Resize(fixed, 1, Dimensions{5, 1, 1}), 1806, "Object is not resizable.");
    ASSERT_OK(Object::Resize(fixed, 1, Dimensions{3, 1, 1}));  // no change needs no check

    Object huge = DynamicVector({1});
    EXPECT_EQ(Object::Resize(huge, 1, Dimensions{0x40000000, 1, 1}).Code(), 0x8005u);
    EXPECT_EQ(Lreals(huge), (std::vector<double>{1}));
}

TEST(ScriptResizing, TextsAndStructArrays) {
    Object text = MakeString("abc");
    ASSERT_OK(Object::BindType(text, false));
    ASSERT_OK(Object::Resize(text, 0, Dimensions{5, 1, 1}));
    EXPECT_EQ(Text(text), std::string("abc\0\0", 5));
    ASSERT_OK(Object::Resize(text, 1, Dimensions{1, 1, 1}));
    EXPECT_EQ(Text(text), "a");
    ASSERT_OK(Object::Resize(text, 1, Dimensions{1, 1, 1}));

    TypeEntryPtr type = StructType("ResizePoint", 4, {{"x", "DINT", TypeId::DINT, 0, 4}});
    ResultOr<Object> structs = CreateObjectByTypeId(TypeId::OBJECT, nullptr, 1, Dimensions{2, 1, 1}, type.Get(), false);
    QV_ASSERT_OK(structs);
    Object::ReplaceTypeEntry(*structs, nullptr);
    structs->GetDataAs<std::int32_t>()[1] = 42;
    ASSERT_OK(Object::Resize(*structs, 1, Dimensions{3, 1, 1}));
    EXPECT_EQ(structs->GetCount(), 3u);
    EXPECT_EQ(structs->GetElementSize(), 4u);
    EXPECT_EQ(structs->GetDataAs<std::int32_t>()[1], 42);
    EXPECT_EQ(structs->GetDataAs<std::int32_t>()[2], 0);
}

TEST(ScriptResizing, Refusals) {
    Object matrix;
    ASSERT_OK(Object::SetOwnedMatrix(matrix, TypeId::INT, nullptr, 2, 2));
    EXPECT_RESULT(Object::Resize(matrix, 2, Dimensions{3, 3, 1}), 1793, "Matrix resize is not supported.");
    ASSERT_OK(Object::Resize(matrix, 2, Dimensions{2, 2, 1}));
    EXPECT_RESULT(Object::Resize(matrix, 1, Dimensions{4, 1, 1}), 1806, "Object is not an array.");
    EXPECT_RESULT(Object::Resize(matrix, 3, Dimensions{2, 2, 2}), 1806, "Object is not a tensor.");
    EXPECT_RESULT(Object::Resize(matrix, 4, Dimensions{}), 1806, "Dimension exceeds maximum.");
    TensorRecord cube;
    cube.d0 = cube.d1 = cube.d2 = 2;
    Object tensor;
    ASSERT_OK(Object::SetOwnedTensor(tensor, TypeId::LREAL, cube));
    EXPECT_RESULT(Object::Resize(tensor, 3, Dimensions{3, 3, 3}), 1793, "Tensor resize is not supported.");
    Object vector = DynamicVector({1});
    EXPECT_RESULT(Object::Resize(vector, 2, Dimensions{2, 2, 1}), 1806, "Object is not a marix.");

    double memory[3] = {};
    ResultOr<Object> view = CreateViewVector(Entry("LREAL").Get(), memory, 3, false);
    EXPECT_RESULT(Object::Resize(*view, 1, Dimensions{3, 1, 1}), 1806, "Views or pointers do not supported resizing.");
    Object scalar = Object::FromLreal(1);
    EXPECT_RESULT(Object::Resize(scalar, 0, Dimensions{5, 1, 1}), 1806, "Object is not resizable.");
    ASSERT_OK(Object::Resize(scalar, 0, Dimensions{1, 1, 1}));
    Object loose = Object::FromLreal(1);
    ASSERT_OK(Object::BindTypeEntry(loose, Entry("STRING").Get()));  // an entry of dynamic size
    EXPECT_RESULT(Object::Resize(loose, 0, Dimensions{5, 1, 1}), 1806,
                  "Scalars except strings do not support resizing.");
}

TEST(ScriptTextResizing, InPlaceInlineAndGrowth) {
    StringHolder text = StringHolder::FromText("01234567890123456789");
    ASSERT_OK(text.Resize(16, '\0'));
    EXPECT_TRUE(text.IsLong());
    EXPECT_EQ(text.Length(), 16u);
    EXPECT_EQ(text.Capacity(), 20u);
    EXPECT_EQ(text.Data()[16], '\0');
    EXPECT_EQ(text.Data()[19], '\0');
    ASSERT_OK(text.Resize(10, '\0'));
    EXPECT_FALSE(text.IsLong());
    EXPECT_EQ(text.bytes[15], 5);
    EXPECT_EQ(text.ToStdString(), "0123456789");
    ASSERT_OK(text.Resize(13, 'x'));
    EXPECT_FALSE(text.IsLong());
    EXPECT_EQ(text.ToStdString(), "0123456789xxx");
    ASSERT_OK(text.Resize(10, '\0'));
    ASSERT_OK(text.Resize(20, 'y'));
    EXPECT_EQ(text.Capacity(), 20u);
    EXPECT_EQ(text.ToStdString(), "0123456789yyyyyyyyyy");
    ASSERT_OK(text.Resize(0, '\0'));
    EXPECT_FALSE(text.IsLong());
    EXPECT_EQ(text.bytes[15], 15);

    EXPECT_EQ(*StringHolder::GrowthCapacity(10, 3), 13u);
    EXPECT_EQ(*StringHolder::GrowthCapacity(10, 10), 20u);
    EXPECT_RESULT(StringHolder::GrowthCapacity(0x3FFFFFFF - 15, 16).GetResult(), 0x8005,
                  "Remaining available size is less than requested one: 15 < 16.");

    // A text rebuilt at its growth capacity holds zeros from its length to
    // its capacity, which it then grows into in place.
    StringHolder grown = StringHolder::FromText("0123456789abcdefghij");
    ASSERT_OK(grown.Resize(25, 'z'));
    ASSERT_EQ(grown.Capacity(), 40u);
    EXPECT_EQ(grown.ToStdString(), "0123456789abcdefghijzzzzz");
    for (std::uint32_t i = 25; i <= 40; ++i)
        EXPECT_EQ(grown.Data()[i], '\0') << i;
    ASSERT_OK(grown.Resize(22, '\0'));
    ASSERT_OK(grown.Resize(30, '\0'));
    EXPECT_EQ(grown.Capacity(), 40u);
    EXPECT_EQ(grown.ToStdString(), std::string("0123456789abcdefghijzz\0\0\0\0\0\0\0\0", 30));
    EXPECT_EQ(grown.Data()[30], '\0');
    const StringHolder copied = StringHolder::FromText(grown.ToStdString().c_str());
    EXPECT_EQ(copied.Data()[copied.Length()], '\0');

    WstringHolder wide = WstringHolder::FromText(u"12345678");
    ASSERT_OK(wide.Resize(5, u'\0'));
    EXPECT_FALSE(wide.IsLong());
    EXPECT_EQ(std::u16string(wide.Data(), wide.Length()), u"12345");
}

}  // namespace
}  // namespace QvMeasSrv

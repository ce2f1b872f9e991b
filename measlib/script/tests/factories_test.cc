// Objects from type ids and type entries, views of caller memory, and the
// type entries derived and bound to them.
#include "measlib/script/factories.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "measlib/model/type_builders.h"
#include "measlib/script/object_types.h"
#include "measlib/script/struct_objects.h"
#include "measlib/script/view_storage.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv::factories_test {
namespace {

using namespace ScriptTest;

TEST(ScriptFactories, OwnedObjectsAreBoundToTheirDerivedType) {
    const std::int32_t seven = 7;
    ResultOr<Object> dint = CreateObject(TypeId::DINT, &seven);
    QV_ASSERT_OK(dint);
    EXPECT_EQ(Scalar<std::int32_t>(*dint), 7);
    EXPECT_EQ(GetTypeNameString(dint->TypeEntry()), "DINT");

    // Extents beyond the rank are ignored: with rank 1 the two huge values play no part, and the
    // size is 5 * 4 = 20 bytes.
    ResultOr<Object> reals =
        CreateObjectByTypeId(TypeId::REAL, nullptr, 1, Dimensions{5, 0xFFFFFFFF, 0xFFFFFFFF}, nullptr, false);
    QV_ASSERT_OK(reals);
    EXPECT_EQ(reals->GetDims().d0, 5u);
    EXPECT_EQ(reals->GetByteSize(), 20u);
    EXPECT_EQ(GetTypeNameString(reals->TypeEntry()), "ARRAY [*] OF REAL");

    // The last argument chooses the bound type: true writes the extents into it, so 3 by 4 becomes
    // 0..2 and 0..3, while false leaves each dimension open as *.
    ResultOr<Object> exact = CreateObjectByTypeId(TypeId::INT, nullptr, 2, Dimensions{3, 4, 1}, nullptr, true);
    QV_ASSERT_OK(exact);
    EXPECT_EQ(GetTypeNameString(exact->TypeEntry()), "ARRAY [0..2,0..3] OF INT");

    // A zero extent is valid. There is no memory then, but the rank remains.
    ResultOr<Object> empty = CreateObjectByTypeId(TypeId::DINT, nullptr, 1, Dimensions{0, 1, 1}, nullptr, false);
    QV_ASSERT_OK(empty);
    EXPECT_EQ(empty->GetData(), nullptr);
    EXPECT_EQ(empty->GetRank(), 1u);

    // For text the content sets the length, not the extent: 100 is given and "abc" is what
    // results.
    ResultOr<Object> text = CreateObjectByTypeId(TypeId::STRING, "abc", 1, Dimensions{100, 1, 1}, nullptr, false);
    QV_ASSERT_OK(text);
    EXPECT_EQ(Text(*text), "abc");
    // The literal has ten units with its terminator; the count of nine shows that the zero is not
    // included.
    const char16_t nine[] = u"123456789";
    ResultOr<Object> wide = CreateObjectByTypeId(TypeId::WSTRING, nine, 0, Dimensions{}, nullptr, false);
    QV_ASSERT_OK(wide);
    EXPECT_EQ(wide->GetCount(), 9u);
    ResultOr<Object> noWide = CreateObjectByTypeId(TypeId::WSTRING, nullptr, 0, Dimensions{}, nullptr, false);
    QV_ASSERT_OK(noWide);
    EXPECT_EQ(noWide->GetCount(), 0u);
}

// One refused call: withEntry tells whether the struct entry is passed as well, which separates a
// missing type from a bad rank for OBJECT.
struct RefusalCase {
    TypeId type;
    std::uint32_t rank;
    bool withEntry;
    const char* message;
};

TEST(ScriptFactories, RefusedArguments) {
    TypeEntryPtr point = StructType("FactoryPoint", 12, {{"x", "DINT", TypeId::DINT, 0, 4}});
    // The limit of three dimensions applies to numbers; text and struct types stop at one. Id 16
    // is the first beyond the valid range.
    const RefusalCase cases[] = {
        {TypeId::DINT, 4, false, "Dimension exceeds maximum."},
        {static_cast<TypeId>(16), 0, false, "Invalid type id."},
        {TypeId::OBJECT, 0, false, "Type is null or unknown."},
        {TypeId::OBJECT, 2, true, "For blob types only zero or one dimension is supported"},
        {TypeId::STRING, 2, false, "For string types only zero or one dimension is supported"},
        {TypeId::WSTRING, 3, false, "For wstring types only zero or one dimension is supported"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.message);
        ResultOr<Object> made =
            CreateObjectByTypeId(c.type, nullptr, c.rank, Dimensions{}, c.withEntry ? point.Get() : nullptr, false);
        EXPECT_RESULT(made.GetResult(), 1803, c.message);
    }
    // Byte sizes that do not fit 32 bits, owned or viewed.
    EXPECT_EQ(CreateObjectByTypeId(TypeId::LREAL, nullptr, 3, Dimensions{1024, 1024, 1024}, nullptr, false).Code(),
              0x8005u);
    double one = 1;
    // The element count alone is 2^32 here and would wrap to 0 in 32 bits, making a huge view look
    // empty. The single double behind it is enough because the call fails.
    EXPECT_EQ(CreateViewObject(Entry("LREAL").Get(), &one, 2, Dimensions{0x10000, 0x10000, 1}, false).Code(), 0x8005u);
    EXPECT_RESULT(CreateViewObject(nullptr, &one, 0, Dimensions{}, false).GetResult(), 1803, "Type is null.");
    TypeEntryPtr wide = StructType("FactoryWide", 0x10000, {{"x", "DINT", TypeId::DINT, 0, 4}});
    // 0x10000 structs of 0x10000 bytes are 2^32 bytes, one more than 32 bits can express.
    EXPECT_EQ(CreateObjectByTypeId(TypeId::OBJECT, nullptr, 1, Dimensions{0x10000, 1, 1}, wide.Get(), false).Code(),
              0x8005u);

    // A view never promises elements at no address.
    for (std::uint32_t rank = 0; rank <= 3; ++rank) {
        EXPECT_RESULT(CreateViewObject(Entry("LREAL").Get(), nullptr, rank, Dimensions{2, 2, 2}, false).GetResult(),
                      1803, "View data address is null.");
    }
    // With no elements promised, a null address is accepted.
    ResultOr<Object> emptyView = CreateViewObject(Entry("LREAL").Get(), nullptr, 1, Dimensions{0, 1, 1}, false);
    QV_ASSERT_OK(emptyView);
    EXPECT_EQ(emptyView->GetByteSize(), 0u);
}

TEST(ScriptFactories, StructArraysKeepTheirEntry) {
    // The members are packed: the LREAL starts at offset 4, directly after the DINT, so one struct
    // is 12 bytes and four are 48.
    TypeEntryPtr point =
        StructType("FactoryPoint12", 12, {{"x", "DINT", TypeId::DINT, 0, 4}, {"y", "LREAL", TypeId::LREAL, 4, 8}});
    ResultOr<Object> four = CreateObjectByTypeId(TypeId::OBJECT, nullptr, 1, Dimensions{4, 1, 1}, point.Get(), false);
    QV_ASSERT_OK(four);
    EXPECT_TRUE(four->IsStructArray());
    EXPECT_EQ(four->GetByteSize(), 48u);
    EXPECT_EQ(four->TypeEntry(), point.Get());
    // A single struct is kept as a vector of one element, so rank 0 comes back as rank 1.
    ResultOr<Object> one = CreateObjectByTypeId(TypeId::OBJECT, nullptr, 0, Dimensions{}, point.Get(), false);
    QV_ASSERT_OK(one);
    EXPECT_EQ(one->GetRank(), 1u);
    EXPECT_EQ(one->GetCount(), 1u);

    // With this size in the entry no elements are made: the call succeeds and gives an empty
    // object, so success alone does not mean there is data.
    TypeEntryPtr dynamic = StructType("FactoryDynamic", 0xFFFFFFFF, {{"x", "DINT", TypeId::DINT, 0, 4}});
    ResultOr<Object> nothing = CreateObjectByTypeId(TypeId::OBJECT, nullptr, 1, Dimensions{}, dynamic.Get(), false);
    QV_ASSERT_OK(nothing);
    EXPECT_TRUE(nothing->IsEmpty());

    unsigned char bytes[12] = {};
    ResultOr<Object> view = CreateViewOfType(point.Get(), bytes);
    QV_ASSERT_OK(view);
    EXPECT_EQ(view->GetData(), bytes);
    EXPECT_EQ(view->GetByteSize(), 12u);
    EXPECT_EQ(view->TypeEntry(), point.Get());
    EXPECT_FALSE(view->OwnsData());
}

TEST(ScriptFactories, ViewsAndReadOnlyViews) {
    double value = 1.5;
    TypeEntryPtr lreal = Entry("LREAL");
    // A rank 0 view of a number is a reference to the element, which is why its type reads as a
    // pointer and not as LREAL itself.
    ResultOr<Object> readOnly = CreateReadOnlyViewObject(lreal.Get(), &value, 0, Dimensions{}, false);
    QV_ASSERT_OK(readOnly);
    EXPECT_TRUE(readOnly->IsElementReference());
    EXPECT_EQ(GetTypeNameString(readOnly->TypeEntry()), "POINTER TO LREAL");
    // In-place conversion is refused for a read-only view; the writable one below accepts the same
    // call.
    EXPECT_EQ(Object::ConvertInPlace(*readOnly, 4).Code(), 1796u);
    ResultOr<Object> writable = CreateViewScalar(lreal.Get(), &value, false);
    QV_ASSERT_OK(writable);
    ASSERT_OK(Object::ConvertInPlace(*writable, 4));
    // An element reference has type id 0: its leading bytes become the DINT.
    EXPECT_EQ(writable->GetTypeId(), 4);
    std::int32_t low;
    // The expected DINT is taken from the memory of the double itself, so the test does not spell
    // out its bit pattern.
    std::memcpy(&low, &value, 4);
    EXPECT_EQ(Scalar<std::int32_t>(*writable), low);
    EXPECT_EQ(value, 1.5);  // the conversion replaced the reference, not the memory

    // A null address is an empty text for STRING, whereas the LREAL views above are refused.
    ResultOr<Object> nullText = CreateViewObject(Entry("STRING").Get(), nullptr, 0, Dimensions{}, false);
    QV_ASSERT_OK(nullText);
    EXPECT_EQ(nullText->GetCount(), 0u);
    const char16_t five[] = u"12345";
    // The extents are left at their defaults; the length comes from the terminating zero.
    ResultOr<Object> wide = CreateReadOnlyViewObject(Entry("WSTRING").Get(), five, 1, Dimensions{}, false);
    QV_ASSERT_OK(wide);
    EXPECT_EQ(wide->GetCount(), 5u);

    // Views never own: destroying one leaves the memory as it was.
    std::vector<std::int32_t> memory = {1, 2, 3};
    {
        ResultOr<Object> vector = CreateViewVector(Entry("DINT").Get(), memory.data(), 3, false);
        QV_ASSERT_OK(vector);
        // Copying a view copies the address, not the elements. Both objects are destroyed at the
        // end of this block, and neither may free the vector's memory.
        Object copy(*vector);
        EXPECT_EQ(copy.GetData(), memory.data());
    }
    EXPECT_EQ(memory, (std::vector<std::int32_t>{1, 2, 3}));

    // Without a type entry these two return an empty object as a success, while CreateViewObject
    // reports a null type as an error.
    EXPECT_TRUE(CreateVectorOfType(nullptr, nullptr, 3, false)->IsEmpty());
    EXPECT_TRUE(CreateScalarOfType(nullptr, nullptr, false)->IsEmpty());
}

TEST(ScriptObjectTypes, ObjectsOfTypeEntries) {
    // Rank 2 with extents 3 and 4: twelve elements, and the bound type repeats the fixed extents.
    TypeEntryPtr fixed = ArrayType(TypeId::INT, 2, 3, 4);
    ResultOr<Object> matrix = CreateObjectOfType(fixed.Get());
    QV_ASSERT_OK(matrix) << matrix.GetResult().ToString();
    EXPECT_EQ(matrix->GetRank(), 2u);
    EXPECT_EQ(matrix->GetDims().d1, 4u);
    EXPECT_EQ(matrix->GetCount(), 12u);
    EXPECT_EQ(GetTypeNameString(matrix->TypeEntry()), "ARRAY [0..2,0..3] OF INT");

    Cfg::Type open = MakeArrayType(TypeId::INT, 2, 3, 4);
    open.Name = "ScriptOpenIntMatrix";
    // This size marks the array as open, and the type bound to the object then has * for both
    // dimensions although the extents were given.
    open.Size = 0xFFFFFFFF;
    TypeEntryPtr openEntry = CreateTypeEntry(open);
    ResultOr<Object> openMatrix = CreateObjectOfType(openEntry.Get());
    QV_ASSERT_OK(openMatrix);
    EXPECT_EQ(GetTypeNameString(openMatrix->TypeEntry()), "ARRAY [*,*] OF INT");

    Cfg::Type bounded = MakeArrayType(TypeId::DINT, 1, 10);
    bounded.Name = "ScriptOneBased";
    // The lower bound of the declared type is not kept. 1..10 still yields ten elements, but the
    // object is bound to 0..9, so indices from the declaration do not carry over.
    bounded.ArrayInfos[0].LBound = 1;
    ResultOr<Object> vector = CreateObjectOfType(CreateTypeEntry(bounded).Get());
    QV_ASSERT_OK(vector);
    EXPECT_EQ(vector->GetCount(), 10u);
    EXPECT_EQ(GetTypeNameString(vector->TypeEntry()), "ARRAY [0..9] OF DINT");

    Cfg::Type four = MakeArrayType(TypeId::INT, 3, 2, 2, 2);
    four.Name = "ScriptFourDimensions";
    // The helper fills three dimensions and this adds a fourth, one more than an object can have.
    four.ArrayInfos.push_back(Cfg::ArrayInfo(0, 2));
    EXPECT_RESULT(CreateObjectOfType(CreateTypeEntry(four).Get()).GetResult(), 1806,
                  "Array dimension exceeds maximum dimension.");

    Cfg::Type unknown = MakeArrayType(TypeId::INT, 1, 2);
    unknown.Name = "ScriptUnknownBase";
    // The element type is looked up by name when the object is made, so the entry itself can be
    // created with a name that does not resolve.
    unknown.BaseTypeName = "NoSuchElementType";
    EXPECT_RESULT(CreateObjectOfType(CreateTypeEntry(unknown).Get()).GetResult(), 1804,
                  "Failed to resolve array base type.");

    // A null address here yields an object with its own data instead of a refusal, so a caller
    // cannot assume that the result is a view.
    ResultOr<Object> fromNull = CreateReadOnlyViewOfType(Entry("LREAL").Get(), nullptr);
    QV_ASSERT_OK(fromNull);
    EXPECT_TRUE(fromNull->OwnsData());
    double memory = 0;
    EXPECT_RESULT(CreateReadOnlyViewOfType(nullptr, &memory).GetResult(), 1803, "Type is null.");

    // The capacity of 80 is neither the length nor part of the bound type: the object starts as an
    // empty text of plain STRING type.
    ResultOr<Object> string80 = CreateObjectOfType(RegisterType(MakeStringType(80))->Get());
    QV_ASSERT_OK(string80);
    EXPECT_EQ(GetTypeNameString(string80->TypeEntry()), "STRING");
    EXPECT_EQ(string80->GetCount(), 0u);
}

TEST(ScriptObjectTypes, DerivedEntriesAndBinding) {
    ResultOr<Object> matrix = CreateObjectByTypeId(TypeId::LREAL, nullptr, 2, Dimensions{3, 4, 1}, nullptr, false);
    QV_ASSERT_OK(matrix);
    // Deriving an entry does not bind it, so both forms can be asked of the same object. The flag
    // means the same as at creation.
    EXPECT_EQ(GetTypeNameString(matrix->DeriveTypeEntry(nullptr, false).Get()), "ARRAY [*,*] OF LREAL");
    EXPECT_EQ(GetTypeNameString(matrix->DeriveTypeEntry(nullptr, true).Get()), "ARRAY [0..2,0..3] OF LREAL");
    Object text = MakeString("abcd");
    // The exact form of a text carries its current length, four characters here.
    EXPECT_EQ(GetTypeNameString(text.DeriveTypeEntry(nullptr, true).Get()), "STRING(4)");
    EXPECT_EQ(GetTypeNameString(text.DeriveTypeEntry(nullptr, false).Get()), "STRING");

    // The factory has bound the matrix already, and a second binding is refused, not replaced.
    EXPECT_RESULT(Object::BindType(*matrix, true), 1810, "Object type already bound.");
    Object empty;
    ASSERT_OK(Object::BindType(empty, false));
    EXPECT_EQ(GetTypeNameString(empty.TypeEntry()), "OBJECT");

    double value = 0;
    ResultOr<Object> pointer = CreateViewScalar(Entry("LREAL").Get(), &value, false);
    // For a reference the element is what it points at, so the pointer level is removed.
    ResultOr<QvComRef<IQvMeasTypeEntry>> element = ResolveElementTypeEntry(*pointer);
    QV_ASSERT_OK(element);
    EXPECT_EQ(GetTypeNameString(element->Get()), "LREAL");
    // A text counts as one element of type STRING and is not split into characters.
    ResultOr<QvComRef<IQvMeasTypeEntry>> textElement = ResolveElementTypeEntry(text);
    QV_ASSERT_OK(textElement);
    EXPECT_EQ(GetTypeNameString(textElement->Get()), "STRING");
}

}  // namespace
}  // namespace QvMeasSrv::factories_test

// Storage managers of scalars, texts, GUID, TIMER, LIST, owned arrays, views
// and references: layout words, sizes, dimensions, data, copies and moves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "measlib/script/array_storage.h"
#include "measlib/script/collections.h"
#include "measlib/script/view_storage.h"
#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv::storage_test {
namespace {

using namespace ScriptTest;

// One row of the scalar table. The size serves as both holder size and element size, since a
// scalar is its own single element; it must not exceed 16, the length of the byte pattern each row
// copies from.
struct ScalarCase {
    TypeId type;
    std::uint64_t word;
    std::uint32_t size;
};

TEST(ScriptScalarStorage, LayoutWordsSizesAndDims) {
    // Each word carries the type's nine descriptor bits twice, from bit 24 and from bit 0: INT's
    // 0x1c300e1c3 holds 0x1c3 in both places. The array test builds its words from the same
    // descriptor, so a changed descriptor shows up in both tests.
    const ScalarCase cases[] = {
        {TypeId::BOOL, 0x1e100e1e1, 1},     {TypeId::SINT, 0x1c200e1c2, 1},  {TypeId::INT, 0x1c300e1c3, 2},
        {TypeId::DINT, 0x1c400e1c4, 4},     {TypeId::LINT, 0x1c500e1c5, 8},  {TypeId::USINT, 0x1e600e1e6, 1},
        {TypeId::UINT, 0x1e700e1e7, 2},     {TypeId::UDINT, 0x1e800e1e8, 4}, {TypeId::ULINT, 0x1e900e1e9, 8},
        {TypeId::REAL, 0x6a00e06a, 4},      {TypeId::LREAL, 0x6b00e06b, 8},  {TypeId::COMPLEX, 0x2c00c02c, 8},
        {TypeId::LCOMPLEX, 0x2d00c02d, 16},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // Sixteen different bytes cover the widest type, LCOMPLEX, and expose a shifted or
        // shortened copy. BOOL takes 0x11 from it, so a BOOL byte has to be stored as given and
        // not normalised to 0 or 1.
        const unsigned char bytes[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                         0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x10};
        Object o;
        // A failure here ends the whole test, so later rows are not tried; the trace above names
        // the row that stopped it.
        ASSERT_TRUE(Object::SetScalarBytes(o, c.type, bytes, nullptr));
        EXPECT_EQ(o.GetLayout(), c.word);
        EXPECT_EQ(o.GetTypeId(), static_cast<std::uint8_t>(c.type));
        EXPECT_EQ(o.GetElementTypeId(), static_cast<std::uint8_t>(c.type));
        EXPECT_EQ(o.GetSizes().holderSize, c.size);
        EXPECT_EQ(o.GetElementSize(), c.size);
        EXPECT_EQ(o.GetRank(), 0u);
        EXPECT_EQ(o.GetCount(), 1u);
        EXPECT_EQ(std::memcmp(o.GetData(), bytes, c.size), 0);
        // For a scalar the value and the data are one and the same address.
        EXPECT_EQ(o.GetDataAddress().value, o.GetData());
        Object copy(o);
        EXPECT_EQ(std::memcmp(copy.GetData(), bytes, c.size), 0);
        EXPECT_EQ(copy.GetTag(), o.GetTag());
    }
    Object integer = MakeDint(1);
    EXPECT_TRUE(integer.IsInteger());
    EXPECT_TRUE(integer.IsNumber());
    EXPECT_TRUE(integer.IsIntegral());
    Object complex = Object::FromComplex({1.0f, 2.0f});
    EXPECT_TRUE(complex.IsNumber());
    EXPECT_FALSE(complex.IsInteger());
}

TEST(ScriptScalarStorage, TextHolderForms) {
    // 15 bytes inline with byte 15 = 0; 16 bytes on the heap; the empty text.
    StringHolder fifteen = StringHolder::FromText("123456789012345");
    EXPECT_FALSE(fifteen.IsLong());
    // Byte 15 has two roles. The values checked here and for the empty text fit 15 minus the
    // length: 15 - 15 = 0, which also terminates the full inline text, and 15 - 0 = 15.
    EXPECT_EQ(fifteen.bytes[15], 0);
    StringHolder sixteen = StringHolder::FromText("1234567890123456");
    EXPECT_TRUE(sixteen.IsLong());
    EXPECT_EQ(sixteen.Length(), 16u);
    EXPECT_EQ(sixteen.Capacity(), 16u);
    // Capacity leaves out the terminator: with length and capacity both 16, index 16 must still be
    // readable, so the block needs at least 17 bytes.
    EXPECT_EQ(sixteen.Data()[16], '\0');
    StringHolder empty = StringHolder::FromText(nullptr);
    EXPECT_FALSE(empty.IsLong());
    EXPECT_EQ(empty.bytes[15], 15);

    // The wide limit is seven units, because seven two-byte units and a terminator make 16 bytes;
    // the eighth unit forces the long form.
    WstringHolder seven = WstringHolder::FromText(u"1234567");
    EXPECT_FALSE(seven.IsLong());
    WstringHolder eight = WstringHolder::FromText(u"12345678");
    EXPECT_TRUE(eight.IsLong());
    EXPECT_EQ(eight.Length(), 8u);

    Object text;
    StringHolder long_text = StringHolder::FromText("twenty bytes of text");
    ASSERT_OK(Object::SetString(text, long_text));
    // SetString takes the characters out of the holder and leaves it as a valid short, empty text,
    // so the holder's own destruction cannot free what the object now owns.
    EXPECT_FALSE(long_text.IsLong());
    EXPECT_EQ(long_text.Length(), 0u);
    EXPECT_EQ(text.GetLayout(), 0x1c260802eu);
    EXPECT_EQ(text.GetDims().d0, 20u);
    EXPECT_EQ(text.GetRank(), 1u);
    Object copy(text);
    // A copied long text needs its own buffer; with a shared one, destroying both objects would
    // release the same block twice.
    EXPECT_NE(copy.GetData(), text.GetData());
    EXPECT_EQ(Text(copy), "twenty bytes of text");

    Object wide;
    WstringHolder w = WstringHolder::FromText(u"wide text!");
    ASSERT_OK(Object::SetWstring(wide, w));
    EXPECT_EQ(wide.GetLayout(), 0x1e760802fu);
    // Count is in units, not bytes: ten units of two bytes each, 20 bytes of text.
    EXPECT_EQ(wide.GetCount(), 10u);
    EXPECT_EQ(wide.GetElementSize(), 2u);
    EXPECT_TRUE(wide.IsWstring());

    // Replacing a long text by a scalar frees the text (checked under ASan).
    ASSERT_OK(Object::SetInt(text, 3));
    EXPECT_EQ(Scalar<std::int16_t>(text), 3);
}

// A text's queries (answered in line for the usual text) agree with what
// its manager answers, in the short and the long form and through a
// reference.
TEST(ScriptScalarStorage, TextQueriesAgreeWithTheManager) {
    // Lengths 0, 1, 15, 16 and 40 lie on both sides of the switch from inline to heap storage, so
    // each form is queried at its boundary.
    for (const char* chars :
         {"", "a", "123456789012345", "1234567890123456", "forty characters of text, in a long form"}) {
        Object text;
        StringHolder holder = StringHolder::FromText(chars);
        ASSERT_OK(Object::SetString(text, holder));
        // The reference answers with the text's own addresses, so it must not outlive the text;
        // being declared later, it is destroyed first.
        const Object reference = Object::MakeReference(text);
        for (const Object* o : {static_cast<const Object*>(&text), &reference}) {
            ObjectDims dims{0, 1, 1, 1};
            // The manager is asked through the text even while o is the reference, so the
            // reference has to report its target's answers and not its own. Dims, Data and Layout
            // write through the last pointer; TypeTag comes back as the return value.
            text.Act(StorageAction::Dims, nullptr, nullptr, &dims);
            const ObjectDims got = o->GetDimsRecord();
            EXPECT_EQ(got.rank, dims.rank) << chars;
            // The length is also checked against strlen, since the in-line answer and the manager
            // could agree on the same wrong number.
            EXPECT_EQ(got.d0, std::strlen(chars)) << chars;
            EXPECT_EQ(got.d0, dims.d0) << chars;
            ObjectDataAddress data{nullptr, nullptr};
            text.Act(StorageAction::Data, nullptr, nullptr, &data);
            EXPECT_EQ(o->GetDataAddress().value, data.value) << chars;
            EXPECT_EQ(o->GetData(), data.data) << chars;
            EXPECT_EQ(std::memcmp(o->GetData(), chars, std::strlen(chars)), 0) << chars;
            EXPECT_EQ(o->GetTag(), text.Act(StorageAction::TypeTag)) << chars;
            std::uint64_t word = 0;
            text.Act(StorageAction::Layout, nullptr, nullptr, &word);
            // The manager's raw word is masked before comparing, because GetLayout is expected to
            // return only the bits inside the mask.
            EXPECT_EQ(o->GetLayout(), word & LayoutBits::Mask) << chars;
            EXPECT_TRUE(o->IsString()) << chars;
            EXPECT_EQ(o->GetCount(), std::strlen(chars)) << chars;
        }
    }
}

TEST(ScriptScalarStorage, GuidTimerAndListValues) {
    const unsigned char guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Object g;
    ASSERT_OK(Object::SetGuid(g, guid));
    EXPECT_TRUE(g.IsGuid());
    EXPECT_EQ(g.GetLayout(), 0x2000c020u);
    EXPECT_EQ(std::memcmp(g.GetGuidBytes(), guid, 16), 0);

    Object t;
    ASSERT_OK(Object::SetTimer(t, TimerRecord{}));
    EXPECT_TRUE(t.IsTimer());
    EXPECT_EQ(t.GetSizes().holderSize, 24u);
    EXPECT_EQ(t.GetData(), t.GetTimer());

    ListRecord record;
    ASSERT_OK(record.PushBack(MakeDint(1)));
    ASSERT_OK(record.PushBack(MakeString("two")));
    Object list;
    ASSERT_OK(Object::SetList(list, record));
    EXPECT_TRUE(list.IsList());
    // List and GUID words both have 0x20 from bit 24 up and differ only in bit 14. Among the words
    // expected in these tests, that bit is clear for owned texts, lists and owned arrays, and set
    // for scalars, the GUID and views.
    EXPECT_EQ(list.GetLayout(), 0x20008020u);
    EXPECT_EQ(list.GetSizes().elementSize, 56u);
    Object copy(list);
    // Writing into the copy must leave the original's first item at 1, which proves the items are
    // duplicated and not shared. The second item then shows that a text element survives the copy.
    ASSERT_OK(copy.GetList()->Set(0, MakeDint(5)));
    EXPECT_EQ(Scalar<std::int32_t>(*list.GetList()->At(0)), 1);
    EXPECT_EQ(Text(*copy.GetList()->At(1)), "two");
}

// One owned array shape. Dimensions beyond the rank are 1, so bytes is the product of all three
// times the element size: LCOMPLEX 2 x 3 x 4 x 16 = 384. The holder is 16 bytes for ranks 1 and 2
// and 24 for rank 3.
struct ArrayCase {
    TypeId type;
    std::uint32_t rank;
    Dimensions dims;
    std::uint32_t holder;
    std::uint32_t bytes;
};

TEST(ScriptArrayStorage, OwnedShapesCopyTheirElements) {
    const ArrayCase cases[] = {
        {TypeId::DINT, 1, {5, 1, 1}, 16, 20},
        {TypeId::REAL, 2, {3, 4, 1}, 16, 48},
        {TypeId::LCOMPLEX, 3, {2, 3, 4}, 24, 384},
        {TypeId::LREAL, 3, {3, 4, 5}, 24, 480},
    };
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        std::vector<unsigned char> data(c.bytes);
        // Multiples of 7 modulo 256 repeat only after 256 bytes, so a copy from a slightly wrong
        // offset does not match.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<unsigned char>(i * 7);
        ResultOr<Object> made = CreateObjectByTypeId(c.type, data.data(), c.rank, c.dims, nullptr, false);
        // The result must be checked before it is dereferenced below, as a failed creation has no
        // object to give.
        QV_ASSERT_OK(made) << made.GetResult().ToString();
        Object& o = *made;
        EXPECT_EQ(o.GetRank(), c.rank);
        EXPECT_EQ(o.GetSizes().holderSize, c.holder);
        EXPECT_EQ(o.GetByteSize(), c.bytes);
        // The cast to 64 bits comes before the shift: DINT's 0x1c4 moved up by 24 needs 33 bits,
        // and 32-bit arithmetic would drop the top one. The expected word is then 0x1c4608020.
        EXPECT_EQ(o.GetLayout(), (static_cast<std::uint64_t>(ElementDescriptor(c.type)) << 24) | 0x608020);
        EXPECT_EQ(std::memcmp(o.GetData(), data.data(), c.bytes), 0);
        EXPECT_TRUE(o.OwnsData());
        Object copy(o);
        EXPECT_NE(copy.GetData(), o.GetData());
        EXPECT_EQ(std::memcmp(copy.GetData(), data.data(), c.bytes), 0);
        Object moved(std::move(copy));
        // Reading the source after the move is deliberate: a moved-from object must be empty, not
        // merely unspecified.
        EXPECT_TRUE(copy.IsEmpty());
        EXPECT_EQ(moved.GetByteSize(), c.bytes);
    }
}

TEST(ScriptArrayStorage, EmptyVectorsStructArraysAndSharedObjects) {
    Object zeros;
    // A null source with a nonzero count is valid and asks for zeroed elements.
    ASSERT_OK(Object::SetOwnedVector(zeros, TypeId::DINT, nullptr, 3));
    EXPECT_EQ(std::vector<std::int32_t>(zeros.GetDataAs<std::int32_t>(), zeros.GetDataAs<std::int32_t>() + 3),
              (std::vector<std::int32_t>{0, 0, 0}));
    Object none;
    ASSERT_OK(Object::SetOwnedVector(none, TypeId::DINT, nullptr, 0));
    // A zero count succeeds but has no memory, so callers must go by the count before touching the
    // pointer.
    EXPECT_EQ(none.GetData(), nullptr);
    EXPECT_EQ(none.GetDims().d0, 0u);

    StructArrayBuffer buffer{std::calloc(120, 1), 12, 10};
    Object structs;
    // The object takes over the calloc block of 10 elements of 12 bytes, and the test must not
    // free it. The buffer is reset to null, element size 1 and count 0, so it no longer refers to
    // the block.
    ASSERT_OK(Object::SetOwnedStructArray(structs, buffer));
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.elementSize, 1u);
    EXPECT_EQ(buffer.count, 0u);
    EXPECT_TRUE(structs.IsStructArray());
    EXPECT_EQ(structs.GetSizes().elementSize, 12u);
    EXPECT_EQ(structs.GetByteSize(), 120u);

    // Byte sizes beyond 32 bits are refused and the target kept.
    Object big = MakeDint(4);
    // 0x10000 x 0x10000 is 2^32 elements, or 2^35 bytes. In 32-bit arithmetic the product would
    // wrap to 0 and look like an empty matrix, so the check has to work in a wider type.
    EXPECT_EQ(Object::SetOwnedMatrix(big, TypeId::LREAL, nullptr, 0x10000, 0x10000).Code(), 0x8005u);
    EXPECT_EQ(Scalar<std::int32_t>(big), 4);

    TypeEntryPtr entry = Entry("DINT");
    // Counts are compared with this starting value because the local pointer and possibly other
    // holders already keep the entry alive.
    const std::uint32_t base = RefCount(entry.Get());
    Object owned = MakeDint(8);
    ASSERT_OK(Object::BindTypeEntry(owned, entry.Get()));
    std::shared_ptr<Object> shared = MakeSharedObject(owned);
    Object::Reset(owned);
    // With the original reset, exactly one extra count remains, held by the shared object;
    // dropping that object must give it back.
    EXPECT_EQ(RefCount(entry.Get()), base + 1);
    EXPECT_EQ(Scalar<std::int32_t>(*shared), 8);
    shared.reset();
    EXPECT_EQ(RefCount(entry.Get()), base);
}

TEST(ScriptViewStorage, ViewsShareForeignMemory) {
    std::int16_t buffer[4] = {1, 2, 3, 4};
    Object view;
    ASSERT_OK(Object::SetVectorView(view, TypeId::INT, VectorView{buffer, 4, 0}, false));
    // Copying a view copies the address, not the elements, so a write through the copy is visible
    // through the view. The buffer must outlive both.
    Object copy(view);
    *static_cast<std::int16_t*>(copy.GetData()) = 9;
    EXPECT_EQ(*static_cast<std::int16_t*>(view.GetData()), 9);
    EXPECT_EQ(view.GetLayout(), 0x1C364C020u);
    EXPECT_TRUE(view.IsView());
    EXPECT_FALSE(view.OwnsData());
    Object::Reset(view);
    Object::Reset(copy);
    EXPECT_EQ(buffer[0], 9);  // still ours, untouched by the destruction

    double value = 2.5;
    Object reference;
    ASSERT_OK(Object::SetElementReference(reference, TypeId::LREAL, &value, true));
    // A reference has type id 0; the type of what it points at is found only through
    // GetElementTypeId. Code that switches on GetTypeId alone would not see an LREAL here.
    EXPECT_EQ(reference.GetTypeId(), 0);
    EXPECT_EQ(reference.GetElementTypeId(), static_cast<std::uint8_t>(TypeId::LREAL));
    EXPECT_EQ(reference.GetSizes().holderSize, 8u);
    EXPECT_EQ(reference.GetElementSize(), 8u);
    EXPECT_EQ(reference.GetData(), &value);
    EXPECT_EQ(reference.GetLayout(), 0x6B68E080u);
    EXPECT_TRUE(reference.IsElementReference());
    EXPECT_TRUE(reference.IsReadOnlyData());
    // Read-only data and a const object are separate properties: the target may not be written,
    // yet the reference itself is not const.
    EXPECT_FALSE(reference.IsConst());

    std::int32_t matrix[12] = {};
    Object m;
    ASSERT_OK(Object::SetMatrixView(m, TypeId::DINT, MatrixView{matrix, 3, 4}, false));
    EXPECT_EQ(m.GetDims().d1, 4u);
    EXPECT_EQ(m.GetByteSize(), 48u);

    double cube[24] = {};
    TensorRecord record;
    record.data = cube;
    record.d0 = 2;
    record.d1 = 3;
    record.d2 = 4;
    Object tensor;
    ASSERT_OK(Object::SetTensorView(tensor, TypeId::LREAL, record, true));
    Object tensorCopy(tensor);
    // The source is reset first, so the copy has to keep a usable record of address and dimensions
    // (2 x 3 x 4 = 24) without it.
    Object::Reset(tensor);
    EXPECT_EQ(tensorCopy.GetData(), cube);
    EXPECT_EQ(tensorCopy.GetCount(), 24u);
    EXPECT_EQ(tensorCopy.GetSizes().holderSize, 24u);

    unsigned char structs[60] = {};
    Object structView;
    ASSERT_OK(Object::SetStructArrayView(structView, StructArrayView{structs, 12, 5}, true));
    EXPECT_TRUE(structView.IsStructArray());
    EXPECT_EQ(structView.GetByteSize(), 60u);
    // Same memory and same shape, but with the last argument false the object no longer counts as
    // a struct array; the query follows that flag, not the dimensions.
    ASSERT_OK(Object::SetStructArrayView(structView, StructArrayView{structs, 12, 5}, false));
    EXPECT_FALSE(structView.IsStructArray());

    const char* text = "abc";
    Object stringView = Object::FromStringView(BasicStringView<char const>(text, 3));
    EXPECT_TRUE(stringView.IsString());
    EXPECT_EQ(stringView.GetTypeId(), 14);
    // Text elements count as SINT: the layout below shifted right by 24 gives 0x1C2, SINT's
    // descriptor. Wide text uses UINT in the same way, hence element id 7 further down.
    EXPECT_EQ(stringView.GetElementTypeId(), 2);
    EXPECT_EQ(stringView.GetCount(), 3u);
    EXPECT_EQ(stringView.GetLayout(), 0x1C26CC02Eu);
    const char16_t wide[] = u"wxyz";
    Object wideView;
    ASSERT_OK(Object::SetWstringView(wideView, BasicStringView<char16_t const>(wide, 4), false));
    EXPECT_TRUE(wideView.IsWstring());
    EXPECT_EQ(wideView.GetCount(), 4u);
    EXPECT_EQ(wideView.GetElementTypeId(), 7);

    // A view installed over an owned array frees the array (ASan checks it).
    Object target;
    ASSERT_OK(Object::SetOwnedVector(target, TypeId::LREAL, nullptr, 100));
    ASSERT_OK(Object::SetVectorView(target, TypeId::INT, VectorView{buffer, 4, 0}, false));
    EXPECT_EQ(target.GetData(), buffer);
}

TEST(ScriptViewStorage, ReadOnlyTargetsRefuseConversionAndResizeRefusals) {
    for (int type = 1; type <= 13; ++type) {
        SCOPED_TRACE(type);
        unsigned char memory[16] = {};
        Object reference;
        ASSERT_OK(Object::SetElementReference(reference, static_cast<TypeId>(type), memory, true));
        // Target 11 is refused on every pass, even when the reference's own type is 11, so the
        // const check must come before any shortcut for equal types.
        EXPECT_RESULT(Object::ConvertInPlace(reference, 11), 1796, "Object is or contains const.");
        // Target 0 is accepted on the same read-only reference, right after the refusal, so the
        // refused call must leave the object usable.
        ASSERT_OK(Object::ConvertInPlace(reference, 0));
    }
    // Both refusals share code 1793, so only the message tells a matrix from a tensor.
    EXPECT_RESULT(RefuseMatrixResize(QV_HERE), 1793, "Matrix resize is not supported.");
    EXPECT_RESULT(RefuseTensorResize(QV_HERE), 1793, "Tensor resize is not supported.");
}

}  // namespace
}  // namespace QvMeasSrv::storage_test

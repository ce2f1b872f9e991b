#include <gtest/gtest.h>

#include "server/plc/encoding_spec.h"

namespace {

KpwEncodingSpec WithDimensions(std::initializer_list<uint32_t> dims) {
  KpwEncodingSpec spec;
  spec.arrayDimensions.create(static_cast<OpcUa_UInt32>(dims.size()));
  OpcUa_UInt32 i = 0;
  for (uint32_t d : dims) spec.arrayDimensions[i++] = d;
  spec.valueRank = static_cast<int32_t>(dims.size());
  return spec;
}

TEST(KpwEncodingSpec, ArrayLengthIsTheProductAndIsCached) {
  KpwEncodingSpec matrix = WithDimensions({2, 3, 4});
  EXPECT_EQ(matrix.arrayLength(), 24u);
  EXPECT_EQ(matrix.arrayLengthCache, 24u);

  // A zero dimension gives 0 and is not cached; nor is a scalar's 0.
  KpwEncodingSpec zero = WithDimensions({3, 0});
  EXPECT_EQ(zero.arrayLength(), 0u);
  EXPECT_EQ(zero.arrayLengthCache, 0u);
  KpwEncodingSpec scalar;
  EXPECT_EQ(scalar.arrayLength(), 0u);
  KpwEncodingSpec negativeRank = WithDimensions({5});
  negativeRank.valueRank = -1;
  EXPECT_EQ(negativeRank.arrayLength(), 0u);

  // The product is limited to 32 bits.
  KpwEncodingSpec huge = WithDimensions({65536, 65536});
  EXPECT_EQ(huge.arrayLength(), 0xFFFFFFFFu);
  KpwEncodingSpec hugeThenZero = WithDimensions({65536, 65536, 65536, 0});
  EXPECT_EQ(hugeThenZero.arrayLength(), 0u);

  // A filled cache is returned as it is: whoever changes dimensions resets it.
  matrix.arrayDimensions[0] = 1;
  EXPECT_EQ(matrix.arrayLength(), 24u);
  matrix.arrayLengthCache = 0;
  EXPECT_EQ(matrix.arrayLength(), 12u);
}

TEST(KpwEncodingSpec, SetArrayMakesAOneDimensionalArray) {
  KpwEncodingSpec spec = WithDimensions({2, 3});
  EXPECT_EQ(spec.arrayLength(), 6u);
  spec.setArray(5);
  EXPECT_EQ(spec.valueRank, 1);
  ASSERT_EQ(spec.arrayDimensions.length(), 1u);
  EXPECT_EQ(spec.arrayDimensions[0], 5u);
  EXPECT_EQ(spec.arrayLength(), 5u);
}

TEST(KpwEncodingSpec, EmptyMeansEveryFieldAtItsDefault) {
  KpwEncodingSpec spec;
  EXPECT_TRUE(spec.isEmpty());
  spec.arrayLengthCache = 7;  // not compared
  EXPECT_TRUE(spec.isEmpty());

  auto changed = [](void (*change)(KpwEncodingSpec&)) {
    KpwEncodingSpec s;
    change(s);
    return s.isEmpty();
  };
  EXPECT_FALSE(changed([](KpwEncodingSpec& s) { s.baseType = KPWUA_INT16; }));
  EXPECT_FALSE(changed([](KpwEncodingSpec& s) { s.byteSize = 1; }));
  EXPECT_FALSE(changed([](KpwEncodingSpec& s) { s.readValueType = OpcUaType_Int32; }));
  EXPECT_FALSE(changed([](KpwEncodingSpec& s) { s.dataTypeId = UaNodeId(5, 2); }));
  EXPECT_FALSE(changed([](KpwEncodingSpec& s) { s.valueRank = 1; }));
  EXPECT_FALSE(changed([](KpwEncodingSpec& s) { s.setArray(0); }));
  EXPECT_FALSE(changed([](KpwEncodingSpec& s) { s.isStructure = true; }));
  EXPECT_FALSE(changed([](KpwEncodingSpec& s) { s.isUnion = true; }));
  EXPECT_FALSE(changed([](KpwEncodingSpec& s) { s.isOptionSet = true; }));
}

TEST(KpwEncodingSpec, CopiesCarryEveryFieldAndTheCache) {
  KpwEncodingSpec spec = WithDimensions({4});
  spec.baseType = KPWUA_REAL32;
  spec.byteSize = 16;
  spec.dataTypeId = UaNodeId(UaString("T"), 3);
  spec.isStructure = true;
  spec.arrayLength();
  KpwEncodingSpec copy(spec);
  EXPECT_EQ(copy.baseType, KPWUA_REAL32);
  EXPECT_EQ(copy.byteSize, 16u);
  EXPECT_EQ(copy.dataTypeId, spec.dataTypeId);
  EXPECT_TRUE(copy.isStructure);
  EXPECT_EQ(copy.arrayLengthCache, 4u);
  EXPECT_EQ(copy.arrayDimensions.length(), 1u);
}

TEST(KyStructureField, EmptyEntryAndMoveAssignment) {
  KyStructureField field;
  EXPECT_TRUE(field.isEmpty());
  KyStructureField named;
  named.name = "x";
  EXPECT_FALSE(named.isEmpty());  // offset 0 but a name

  KyStructureField source;
  source.name = "y";
  source.byteOffset = 8;
  source.encodingSpec.baseType = KPWUA_INT32;
  KyStructureField target;
  target = std::move(source);
  EXPECT_EQ(target.name, UaString("y"));
  EXPECT_EQ(target.byteOffset, 8u);
  EXPECT_EQ(target.encodingSpec.baseType, KPWUA_INT32);
  KyStructureField& self = target;
  target = std::move(self);
  EXPECT_EQ(target.encodingSpec.baseType, KPWUA_INT32);
}

TEST(CMemBuffer, ViewsShareTheBlockAndNeverReachBeyondIt) {
  RAII::CMemBuffer empty(0);
  EXPECT_FALSE(empty.hasData());
  EXPECT_EQ(empty.size(), 0u);

  RAII::CMemBuffer block(10);
  ASSERT_TRUE(block.hasData());
  for (int i = 0; i < 10; ++i) block.data()[i] = static_cast<uint8_t>(i);

  RAII::CMemBuffer tail = block.subView(10, 0);  // the rest: nothing, but on the block
  EXPECT_EQ(tail.size(), 0u);
  EXPECT_EQ(tail.block(), block.block());
  EXPECT_EQ(block.subView(10, 1).block(), nullptr);  // never shortened
  EXPECT_EQ(block.subView(11, 0).block(), nullptr);  // beyond the view
  EXPECT_EQ(block.subView(4, 7).block(), nullptr);

  RAII::CMemBuffer middle = block.subView(2, 5);
  EXPECT_EQ(middle.size(), 5u);
  EXPECT_EQ(middle.data()[0], 2);
  RAII::CMemBuffer inner = middle.subView(3, 0);
  EXPECT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner.data()[1], 6);
  EXPECT_EQ(block.block()->refCount.load(), 4);  // block, tail, middle, inner

  // Writing through a view is seen by every view of the block.
  inner.data()[0] = 0xAA;
  EXPECT_EQ(block.data()[5], 0xAA);
  RAII::CMemBuffer moved(std::move(middle));
  EXPECT_EQ(middle.block(), nullptr);
  EXPECT_EQ(block.block()->refCount.load(), 4);
}

struct Counted : _tagTRefCounter {
  explicit Counted(int* deleted) : deleted(deleted) {}
  ~Counted() override { ++*deleted; }
  int* deleted;
};

TEST(CSmartPointer, HoldsOneReferenceAndReleasesItOnce) {
  int deleted = 0;
  {
    RAII::CSmartPointer<Counted> a(new Counted(&deleted));
    EXPECT_EQ(a->RefCount(), 1);
    RAII::CSmartPointer<Counted> b(a);
    EXPECT_EQ(a->RefCount(), 2);
    RAII::CSmartPointer<Counted> c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCount(), 2);
    c = a;
    EXPECT_EQ(a->RefCount(), 2);
    c.Reset();
    EXPECT_EQ(a->RefCount(), 1);
    Counted* raw = a.Detach();
    EXPECT_EQ(raw->RefCount(), 1);
    RAII::CSmartPointer<Counted> d;
    d.Attach(raw);
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);
}

}  // namespace

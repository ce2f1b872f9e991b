// The value object: empty objects, references, assignment, swapping, moving,
// resetting, type entries and their reference counts, REGEX and GLOB values.
#include "measlib/script/object.h"

#include <gtest/gtest.h>

#include "measlib/foundation/regex.h"
#include "measlib/foundation/wildcard.h"
#include "measlib/script/value_ops.h"
#include "measlib/script/view_storage.h"
#include "script_test_support.h"

namespace QvMeasSrv::object_test {
namespace {

using namespace ScriptTest;

TEST(ScriptObject, EmptyObjectAnswersNeutrally) {
    Object empty;
    EXPECT_EQ(empty.GetTypeId(), 0);
    EXPECT_EQ(empty.GetElementTypeId(), 0);
    EXPECT_EQ(empty.GetRank(), 0u);
    // An empty object has rank 0 and therefore counts as one element, like a scalar. The byte size
    // is still 0 because the element size is 0.
    EXPECT_EQ(empty.GetCount(), 1u);
    EXPECT_EQ(empty.GetElementSize(), 0u);
    EXPECT_EQ(empty.GetByteSize(), 0u);
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetLayout(), 0u);
    EXPECT_TRUE(empty.IsEmpty());
    // An object that holds no status counts as OK, although IsStatus below is false for it.
    EXPECT_TRUE(empty.IsOkStatus());
    EXPECT_TRUE(empty.OwnsData());
    for (bool kind : {empty.IsList(), empty.IsMap(), empty.IsDict(), empty.IsString(), empty.IsWstring(),
                      empty.IsGuid(), empty.IsTimer(), empty.IsRegex(), empty.IsGlob(), empty.IsCallable(),
                      empty.IsStruct(), empty.IsStructArray(), empty.IsStatus(), empty.IsInterface(),
                      empty.IsReference(), empty.IsClass(), empty.IsInstance(), empty.IsBoundMethod()})
        EXPECT_FALSE(kind);
}

TEST(ScriptObject, ReferencesAreFollowedOnceAndNeverChain) {
    Object text = MakeString("abc");
    Object reference = Object::MakeReference(text);
    EXPECT_TRUE(reference.IsReference());
    EXPECT_FALSE(text.IsReference());
    // Type, count and data are answered by the target, so a reference to "abc" looks like a string
    // of 3 characters. Only IsReference tells the two apart.
    EXPECT_TRUE(reference.IsString());
    EXPECT_EQ(reference.GetCount(), 3u);
    EXPECT_EQ(reference.GetData(), text.GetData());
    EXPECT_EQ(Object::Deref(&reference), &text);
    // An object that is not a reference has no target and gives null, and Deref passes a null
    // pointer through.
    EXPECT_EQ(Object::GetReferenceTarget(&text), nullptr);
    EXPECT_EQ(Object::Deref(static_cast<Object*>(nullptr)), nullptr);
    ObjectSizes own{0, 0};
    reference.Act(StorageAction::Sizes, nullptr, nullptr, &own);  // the reference's own answer
    EXPECT_EQ(own.holderSize, 8u);
    EXPECT_EQ(own.elementSize, 32u);

    // A reference made from a reference takes over the final target, so second points at text and
    // not at reference. That is why following one step is enough.
    Object second = Object::MakeReference(reference);
    EXPECT_EQ(Object::GetReferenceTarget(&second), &text);

    // A setter writes the reference itself; the target keeps its value.
    ASSERT_OK(Object::SetDint(reference, 5));
    EXPECT_FALSE(reference.IsReference());
    EXPECT_EQ(Text(text), "abc");
}

TEST(ScriptObject, AssignToItselfAndTypeEntryCounts) {
    TypeEntryPtr entry = Entry("DINT");
    // The counts are checked relative to this start value, because the entry may have other
    // holders besides this test.
    const std::uint32_t base = RefCount(entry.Get());
    Object value = MakeDint(7);
    ASSERT_OK(Object::BindTypeEntry(value, entry.Get()));
    EXPECT_EQ(RefCount(entry.Get()), base + 1);
    // Assigning an object to itself must neither drop the value before it is copied nor change the
    // count of the entry.
    Object::Assign(value, value);
    EXPECT_EQ(Scalar<std::int32_t>(value), 7);
    EXPECT_EQ(value.TypeEntry(), entry.Get());
    EXPECT_EQ(RefCount(entry.Get()), base + 1);

    {
        // A copy takes its own count on the entry, while a move hands the existing one over. So
        // the count rises to base + 2 once and stays there, and the moved-from object has neither
        // value nor entry.
        Object copy(value);
        EXPECT_EQ(RefCount(entry.Get()), base + 2);
        Object moved(std::move(copy));
        EXPECT_EQ(RefCount(entry.Get()), base + 2);
        EXPECT_TRUE(copy.IsEmpty());
        EXPECT_EQ(copy.TypeEntry(), nullptr);
    }
    // Both inner objects are gone here, and they held one count between them.
    EXPECT_EQ(RefCount(entry.Get()), base + 1);

    // Setting the same entry counts nothing; a null entry releases the old.
    ASSERT_OK(Object::SetLint(value, 1, entry.Get()));
    EXPECT_EQ(RefCount(entry.Get()), base + 1);
    ASSERT_OK(Object::SetLint(value, 1, nullptr));
    EXPECT_EQ(RefCount(entry.Get()), base);

    // Binding is stricter than setting: null is refused, and a second bind fails even with the
    // same entry. The bind in between works only because the setter with a null entry has just
    // released the old one.
    EXPECT_RESULT(Object::BindTypeEntry(value, nullptr), 1803, "Type is null.");
    ASSERT_OK(Object::BindTypeEntry(value, entry.Get()));
    EXPECT_RESULT(Object::BindTypeEntry(value, entry.Get()), 1810, "Object type already bound.");
    Object::Reset(value);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(RefCount(entry.Get()), base);
}

TEST(ScriptObject, SwapMoveAndDestroyKeepTypeEntriesApart) {
    TypeEntryPtr dint = Entry("DINT");
    Object a = MakeDint(1);
    Object b;
    ASSERT_OK(Object::BindTypeEntry(a, dint.Get()));
    // Swapping with itself is tried with a value and without one; neither may lose anything.
    Object::Swap(a, a);
    Object::Swap(b, b);
    EXPECT_EQ(Scalar<std::int32_t>(a), 1);
    Object::Swap(a, b);  // the value moves across, the entries stay
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.TypeEntry(), dint.Get());
    EXPECT_EQ(Scalar<std::int32_t>(b), 1);
    EXPECT_EQ(b.TypeEntry(), nullptr);

    Object c = MakeString("a long text of more than fifteen bytes");
    // The two sides are of different kinds here, a DINT scalar and a text too long for a small
    // inline buffer of 15 characters, so the swap has to exchange unlike contents.
    Object::Swap(b, c);
    EXPECT_EQ(Text(b), "a long text of more than fifteen bytes");
    EXPECT_EQ(Scalar<std::int32_t>(c), 1);

    Object::MoveAssign(b, b);
    EXPECT_EQ(Text(b), "a long text of more than fifteen bytes");
    // Unlike Swap, a move carries the type entry along: c ends with the DINT entry although the
    // value it took is empty.
    Object::MoveAssign(c, a);  // takes a's (empty) value and a's entry
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(c.TypeEntry(), dint.Get());
    EXPECT_EQ(a.TypeEntry(), nullptr);
    Object::DestroyValue(b);
    EXPECT_TRUE(b.IsEmpty());
}

TEST(ScriptObject, CopyMoveAndAssignThroughReferences) {
    Object target = MakeDint(1);
    Object source = MakeString("text");
    Object toTarget = Object::MakeReference(target);
    Object toSource = Object::MakeReference(source);

    // Both references are followed: the text lands in target, and toTarget goes on being a
    // reference to it.
    ASSERT_OK(Object::AssignValue(toTarget, toSource));
    EXPECT_TRUE(toTarget.IsReference());
    EXPECT_EQ(Text(target), "text");

    Object built;
    Object::CopyFrom(built, toSource);
    EXPECT_EQ(Text(built), "text");
    EXPECT_FALSE(built.IsReference());

    Object moved;
    // The move empties the object behind the reference, so it has to come after the copy above.
    // The target keeps its text, as the check after the swap shows.
    Object::MoveFrom(moved, toSource);
    EXPECT_EQ(Text(moved), "text");
    EXPECT_TRUE(source.IsEmpty());

    Object other = MakeDint(9);
    Object::SwapThrough(toTarget, other);
    EXPECT_EQ(Scalar<std::int32_t>(target), 9);
    EXPECT_EQ(Text(other), "text");

    // Reset also works on the object behind the reference; the reference itself survives and can
    // be used again.
    Object::Reset(toTarget);
    EXPECT_TRUE(target.IsEmpty());
    EXPECT_TRUE(toTarget.IsReference());
}

TEST(ScriptObject, ReferenceLoopsDoNotHang) {
    Object a = MakeDint(1);
    // Because references never chain, c refers straight to a and not to b.
    Object b = Object::MakeReference(a);
    Object c = Object::MakeReference(b);  // a second reference to a
    // Overwrite the target with a reference to itself through b's copy.
    Object self = Object::MakeReference(a);
    // The moved value is a reference to a, so a now refers to itself. Code that followed
    // references until it met a plain value would never return from here.
    Object::MoveAssign(a, self);
    ASSERT_TRUE(a.IsReference());
    EXPECT_EQ(Object::GetReferenceTarget(&a), &a);

    Object::Reset(c);  // must stop at a and empty it
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_TRUE(c.IsReference());

    Object other = MakeDint(5);
    // The reset has made a plain again, so the swap through b puts 5 into it and hands back the
    // empty value.
    Object::SwapThrough(b, other);  // b still reaches a
    EXPECT_EQ(Scalar<std::int32_t>(a), 5);
    EXPECT_TRUE(other.IsEmpty());
}

TEST(ScriptObject, GetTypeEntryDerivesOnceAndKeepsAnOwnEntry) {
    Object value = MakeDint(3);
    // The first call derives the entry from the DINT value and stores it in the object; the second
    // call must return the same pointer and not a new entry.
    IQvMeasTypeEntry** slot = value.GetTypeEntry();
    ASSERT_NE(*slot, nullptr);
    EXPECT_EQ(GetTypeNameString(*slot), "DINT");
    IQvMeasTypeEntry* first = *slot;
    EXPECT_EQ(*value.GetTypeEntry(), first);

    TypeEntryPtr lint = Entry("LINT");
    Object bound = MakeDint(3);
    // An entry bound by hand wins over the value's own type: LINT stays although the value is a
    // DINT.
    ASSERT_OK(Object::BindTypeEntry(bound, lint.Get()));
    EXPECT_EQ(*bound.GetTypeEntry(), lint.Get());

    Object reference = Object::MakeReference(value);
    // Asking a reference gives the entry of its target. Nothing is stored in the reference itself.
    EXPECT_EQ(*reference.GetTypeEntry(), first);
    EXPECT_EQ(reference.TypeEntry(), nullptr);
}

TEST(ScriptObject, OptionalObjectsMove) {
    ObjectOptional engaged(MakeDint(4));
    ObjectOptional empty;
    ObjectOptional::MoveAssign(empty, engaged);
    EXPECT_TRUE(empty.Engaged());
    EXPECT_EQ(Scalar<std::int32_t>(empty.Value()), 4);
    // Moving out of an engaged optional leaves it engaged, with an emptied object inside. Only a
    // move from a disengaged one disengages the destination.
    EXPECT_TRUE(engaged.Engaged());
    EXPECT_TRUE(engaged.Value().IsEmpty());
    ObjectOptional none;
    ObjectOptional::MoveAssign(empty, none);
    EXPECT_FALSE(empty.Engaged());
}

TEST(ScriptObject, RegexAndGlobValuesShareTheirPattern) {
    Object regex;
    ASSERT_OK(Object::SetRegex(regex, Regex("a+b")));
    EXPECT_TRUE(regex.IsRegex());
    EXPECT_EQ(regex.GetSizes().holderSize, 16u);
    EXPECT_EQ(regex.GetLayout(), 0x20008020u);
    EXPECT_EQ(regex.GetRank(), 0u);
    Object regexCopy(regex);
    // The original is reset before the copy is used, so the match below shows that the copy keeps
    // the pattern alive on its own.
    Object::Reset(regex);
    ASSERT_NE(regexCopy.GetRegex(), nullptr);
    EXPECT_TRUE(regexCopy.GetRegex()->Match("aab"));

    Object glob;
    Object::SetGlob(glob, GlobMatcher("*.txt", true));
    EXPECT_TRUE(glob.IsGlob());
    EXPECT_EQ(glob.GetSizes().holderSize, 40u);
    // A glob has no type id of its own, so it can be told from an empty object by IsGlob but not
    // by the id.
    EXPECT_EQ(glob.GetTypeId(), 0);
    Object globCopy(glob);
    // The copy has a matcher object at another address, and it must still work after the original
    // is reset. As built here, the star does not run across a slash.
    EXPECT_NE(globCopy.GetGlob(), glob.GetGlob());
    Object::Reset(glob);
    EXPECT_TRUE(globCopy.GetGlob()->Matches("a.txt"));
    EXPECT_FALSE(globCopy.GetGlob()->Matches("d/a.txt"));

    TypeEntryPtr entry = Entry("REGEX");
    Object target = MakeDint(0);
    Object toTarget = Object::MakeReference(target);
    // Value and entry both go through the reference to the target.
    ASSERT_OK(Object::AssignGlob(toTarget, GlobMatcher("x", false), entry.Get()));
    EXPECT_TRUE(target.IsGlob());
    EXPECT_EQ(target.TypeEntry(), entry.Get());
}

TEST(ScriptObject, ResultHolderStatusAndSmallTexts) {
    Object holder;
    ASSERT_OK(Object::SetStatus(holder, Result::FromCodeText(0x70C, "missing")));
    EXPECT_FALSE(holder.IsOkStatus());
    // A held status reports rank 1 with a first dimension of 0 and so counts 0 elements, where an
    // empty object counts 1.
    EXPECT_EQ(holder.GetRank(), 1u);
    EXPECT_EQ(holder.GetDims().d1, 0u);
    EXPECT_EQ(holder.GetCount(), 0u);
    EXPECT_EQ(holder.GetSizes().holderSize, 8u);
    Object copy(holder);
    EXPECT_EQ(copy.GetHeldResult()->Message(), "missing");
    Object integer = MakeDint(1);
    EXPECT_TRUE(integer.IsOkStatus());

    EXPECT_EQ(FormatSint(-5), "-5");
    EXPECT_EQ(FormatInt(300), "300");
    EXPECT_EQ(FormatUsint(255), "255");
    EXPECT_TRUE(StringViewEquals("abc", 3, "abc"));
    // A null pointer compares equal to an empty text, so it must not be read.
    EXPECT_TRUE(StringViewEquals("", 0, nullptr));
    EXPECT_FALSE(StringViewEquals("ab", 2, "abc"));
}

}  // namespace
}  // namespace QvMeasSrv::object_test

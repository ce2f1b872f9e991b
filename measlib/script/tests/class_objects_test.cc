// Classes, instances, bound methods and captured variables.
#include "measlib/script/class_objects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "measlib/script/byte_code.h"
#include "measlib/script/collections.h"
#include "measlib/script/runtime_objects.h"
#include "script_test_support.h"

namespace QvMeasSrv {
namespace {

using namespace ScriptTest;

std::shared_ptr<ClassObject> Class(const char* name, const char* base = "") {
    return std::make_shared<ClassObject>(name, base, std::vector<std::string>{});
}

TEST(ScriptClasses, LinkingToBases) {
    auto root = Class("Root");
    std::shared_ptr<ClassObject> none;
    ASSERT_OK(ClassObject::Link(*root, none));
    EXPECT_TRUE(root->IsLinked());
    auto other = Class("Other");
    ASSERT_OK(ClassObject::Link(*root, other));  // linked already: nothing changes
    EXPECT_EQ(root->Base(), nullptr);
    EXPECT_NE(other, nullptr);

    auto derived = Class("Derived", "Base");
    EXPECT_RESULT(ClassObject::Link(*derived, none), 1804, "ClassObject::Link: base class not resolved.");
    EXPECT_FALSE(derived->IsLinked());
    auto base = Class("Base");
    ASSERT_OK(ClassObject::Link(*derived, base));
    EXPECT_EQ(base, nullptr);  // taken over
    EXPECT_EQ(derived->Base()->Name(), "Base");

    auto lonely = Class("Lonely");
    auto given = Class("Given");
    EXPECT_RESULT(ClassObject::Link(*lonely, given), 1803, "ClassObject::Link: base passed for root class.");
    EXPECT_NE(given, nullptr);
}

TEST(ScriptClasses, MethodAndStaticLookup) {
    auto base = Class("Base");
    base->Methods().push_back(ClassMethod{"draw", nullptr, {}});
    base->Methods().push_back(ClassMethod{"size", nullptr, {}});
    base->Statics().emplace("count", MakeDint(1));
    auto derived = Class("Derived", "Base");
    derived->Methods().push_back(ClassMethod{"draw", std::make_shared<ByteCode>(), {}});
    ASSERT_OK(ClassObject::Link(*derived, base));
    EXPECT_NE(ClassObject::FindMethod(*derived, "draw")->code, nullptr);
    EXPECT_EQ(ClassObject::FindMethod(*derived, "size")->code, nullptr);
    EXPECT_EQ(ClassObject::FindMethod(*derived, "Draw"), nullptr);
    EXPECT_EQ(ClassObject::FindStatic(*derived, "count"), nullptr);
    EXPECT_NE(ClassObject::FindStatic(*derived->Base(), "count"), nullptr);
}

// An instance holds one slot per field of its class and its bases, the
// class's own first and a name declared again taking no second slot; a
// class made from another (a live class from its blueprint) has an identity
// of its own and works its layout out again once linked.
TEST(ScriptClasses, FieldLayoutOfAClassAndItsBases) {
    auto base = Class("Base");
    base->Fields().push_back(ClassField{"a", MakeDint(1), -1});
    base->Fields().push_back(ClassField{"shared", MakeDint(2), -1});
    auto derived = Class("Derived", "Base");
    derived->Fields().push_back(ClassField{"shared", MakeDint(3), -1});
    derived->Fields().push_back(ClassField{"b", MakeDint(4), -1});
    auto copy = std::make_shared<ClassObject>(*derived);
    EXPECT_NE(copy->Identity(), derived->Identity());
    EXPECT_EQ(copy->FieldLayout().size(), 2u);  // not linked yet: its own fields
    ASSERT_OK(ClassObject::Link(*copy, base));
    std::vector<std::string> names;
    for (const ClassField* field : copy->FieldLayout())
        names.push_back(field->name);
    EXPECT_EQ(names, (std::vector<std::string>{"shared", "b", "a"}));
    EXPECT_EQ(copy->FieldLevel(2), 1u);
    EXPECT_EQ(copy->FieldSlot("a"), 2);
    EXPECT_EQ(copy->FieldSlot("c"), -1);
    InstanceObject instance(copy);
    EXPECT_EQ(instance.Fields().size(), 3u);
    EXPECT_EQ(instance.FindField("b"), &instance.Fields()[1]);
    EXPECT_EQ(instance.FindField("missing"), nullptr);
}

// The image of the defaults a class keeps for its new instances: one copy
// per slot of the layout (the class's own fields first, a base's field of
// a name declared again left out), each with the default's bytes, manager
// and type entry, a reference to each entry counted once per image and let
// go of with the class; the slots with entries listed. A class with a
// default that is no plain scalar keeps none; a change of the fields or a
// link to a base works the image out again.
TEST(ScriptClasses, DefaultImagesOfEveryKindOfDefault) {
    TypeEntryPtr dint = Entry("DINT");
    auto typed = [&](Object value) {
        EXPECT_TRUE(Object::BindTypeEntry(value, dint.Get()).IsOk());
        return value;
    };
    Object typedNull;
    ASSERT_OK(Object::BindTypeEntry(typedNull, dint.Get()));
    Object boolean;
    ASSERT_OK(Object::SetBool(boolean, true, nullptr));
    const struct {
        const char* what;
        std::vector<Object> defaults;
        bool image;
        std::vector<std::uint32_t> entrySlots;
    } cases[] = {
        {"no fields", {}, false, {}},
        {"nothing, a number, a real and a truth", {Object(), MakeDint(-3), MakeLreal(2.5), boolean}, true, {}},
        {"typed numbers and a typed null among others",
         {typed(MakeDint(7)), MakeLreal(1.5), typedNull, Object(), typed(MakeDint(-1))},
         true,
         {0, 2, 4}},
        {"a text", {MakeDint(1), MakeString("a text long enough to own a buffer of its own")}, false, {}},
    };
    for (const auto& c : cases) {
        const std::uint32_t before = RefCount(dint.Get());
        {
            auto klass = Class("Image");
            for (std::size_t i = 0; i < c.defaults.size(); ++i)
                klass->Fields().push_back(ClassField{"f" + std::to_string(i), c.defaults[i], -1});
            const std::uint32_t declared = RefCount(dint.Get());
            ASSERT_EQ(klass->FieldLayout().size(), c.defaults.size()) << c.what;
            EXPECT_EQ(klass->DefaultsArePlain(), c.image || c.defaults.empty()) << c.what;
            const Object* image = klass->DefaultImage();
            ASSERT_EQ(image != nullptr, c.image) << c.what;
            EXPECT_EQ(klass->DefaultEntrySlots(), c.entrySlots) << c.what;
            EXPECT_EQ(RefCount(dint.Get()), declared + (c.image ? c.entrySlots.size() : 0)) << c.what;
            for (std::size_t i = 0; image != nullptr && i < c.defaults.size(); ++i) {
                EXPECT_EQ(image[i].Manager(), c.defaults[i].Manager()) << c.what << " " << i;
                EXPECT_EQ(image[i].TypeEntry(), c.defaults[i].TypeEntry()) << c.what << " " << i;
                EXPECT_EQ(std::memcmp(image[i].Storage(), c.defaults[i].Storage(), 16), 0) << c.what << " " << i;
            }
            // Worked out again (not counted twice) once the fields change.
            klass->Fields().push_back(ClassField{"last", MakeDint(9), -1});
            ASSERT_EQ(klass->FieldLayout().size(), c.defaults.size() + 1) << c.what;
            EXPECT_EQ(RefCount(dint.Get()), declared + (c.image ? c.entrySlots.size() : 0)) << c.what;
            if (c.image) {
                EXPECT_EQ(Object::Equals(klass->DefaultImage()[c.defaults.size()], MakeDint(9)), true) << c.what;
            }
        }
        EXPECT_EQ(RefCount(dint.Get()), before) << c.what;
    }
    // Over a base: the derived class's own slots first, the base's field of
    // a name declared again left out.
    auto base = Class("Base");
    base->Fields().push_back(ClassField{"a", MakeDint(1), -1});
    base->Fields().push_back(ClassField{"shared", MakeDint(2), -1});
    auto derived = Class("Derived", "Base");
    derived->Fields().push_back(ClassField{"shared", typed(MakeDint(3)), -1});
    EXPECT_EQ(derived->FieldLayout().size(), 1u);
    ASSERT_NE(derived->DefaultImage(), nullptr);
    ASSERT_OK(ClassObject::Link(*derived, base));
    ASSERT_EQ(derived->FieldLayout().size(), 2u);
    const Object* image = derived->DefaultImage();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(Object::Equals(image[0], MakeDint(3)));
    EXPECT_EQ(image[0].TypeEntry(), dint.Get());
    EXPECT_TRUE(Object::Equals(image[1], MakeDint(1)));
    EXPECT_EQ(derived->DefaultEntrySlots(), (std::vector<std::uint32_t>{0}));
}

// An instance made taking its class holds the class in its place (no
// owner more, the source left null); made with a copy, the class has one
// owner more. An instance that goes lets go of what its fields own (an
// instance, a text, a type entry) and of its class, for every room of
// fields, whether the fields own something or not.
TEST(ScriptClasses, InstancesTakingTheirClassAndLettingGoOfTheirFields) {
    TypeEntryPtr dint = Entry("DINT");
    auto klass = Class("Held");
    for (std::size_t count : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 12u, 16u, 17u, 30u}) {
        const std::uint32_t entries = RefCount(dint.Get());
        std::weak_ptr<InstanceObject> inner;
        {
            std::shared_ptr<ClassObject> source = klass;
            auto instance = InstanceObject::MakeTaking(source, count);
            EXPECT_EQ(source, nullptr) << count;
            EXPECT_EQ(instance->Class(), klass) << count;
            EXPECT_EQ(klass.use_count(), 2) << count;
            auto copied = InstanceObject::Make(klass, count);
            EXPECT_EQ(klass.use_count(), 3) << count;
            copied.reset();
            EXPECT_EQ(klass.use_count(), 2) << count;
            // The fields from the last: an instance, a text, a typed
            // number, a plain number, then nothing.
            InstanceFields& fields = instance->Fields();
            auto held = InstanceObject::Make(nullptr, 1);
            inner = held;
            ASSERT_OK(SetInstanceValue(fields[count - 1], std::move(held)));
            if (count >= 2)
                fields[count - 2] = MakeString("a text long enough to own a buffer of its own");
            if (count >= 3)
                ASSERT_OK(Object::BindTypeEntry(fields[count - 3], dint.Get()));
            if (count >= 4)
                ASSERT_OK(Object::SetDint(fields[count - 4], 4, nullptr));
            EXPECT_EQ(RefCount(dint.Get()), entries + (count >= 3 ? 1 : 0)) << count;
            EXPECT_FALSE(inner.expired()) << count;
        }
        EXPECT_TRUE(inner.expired()) << count;
        EXPECT_EQ(RefCount(dint.Get()), entries) << count;
        EXPECT_EQ(klass.use_count(), 1) << count;
    }
}

// Classes made again from one blueprint share a shape where their bases
// have one shape (a declaration run again, over the same base or another
// class made from the base's blueprint) and only there: over a base of
// another blueprint, or of another shape, the shape is another; classes of
// other blueprints never share one, whatever their fields.
TEST(ScriptClasses, ShapesOfClassesMadeAgainFromOneBlueprint) {
    auto baseBlueprint = Class("Base");
    baseBlueprint->Fields().push_back(ClassField{"a", MakeDint(1), -1});
    auto otherBase = Class("Base");
    otherBase->Fields().push_back(ClassField{"a", MakeDint(1), -1});
    auto derived = Class("Derived", "Base");
    derived->Fields().push_back(ClassField{"b", MakeDint(2), -1});
    auto twin = Class("Derived", "Base");
    twin->Fields().push_back(ClassField{"b", MakeDint(2), -1});

    auto base1 = std::make_shared<ClassObject>(*baseBlueprint);
    auto base2 = std::make_shared<ClassObject>(*baseBlueprint);
    std::shared_ptr<ClassObject> none;
    ASSERT_OK(ClassObject::Link(*base1, none));
    ASSERT_OK(ClassObject::Link(*base2, none));
    EXPECT_EQ(base1->Shape(), base2->Shape());
    EXPECT_NE(base1->Identity(), base2->Identity());
    EXPECT_NE(base1->Shape(), otherBase->Shape());

    auto made = [&](const std::shared_ptr<ClassObject>& blueprint, std::shared_ptr<ClassObject> base) {
        auto klass = std::make_shared<ClassObject>(*blueprint);
        EXPECT_TRUE(ClassObject::Link(*klass, base).IsOk());
        return klass;
    };
    const auto overBase1 = made(derived, base1);
    EXPECT_EQ(made(derived, base1)->Shape(), overBase1->Shape());
    EXPECT_EQ(made(derived, base2)->Shape(), overBase1->Shape());
    EXPECT_NE(made(derived, otherBase)->Shape(), overBase1->Shape());
    EXPECT_NE(made(twin, base1)->Shape(), overBase1->Shape());
    EXPECT_NE(made(derived, made(derived, base1))->Shape(), overBase1->Shape());
    EXPECT_NE(overBase1->Shape(), derived->Shape());  // the blueprint has no base linked
    // A copy of a live class keeps its shape.
    EXPECT_EQ(std::make_shared<ClassObject>(*overBase1)->Shape(), overBase1->Shape());
}

TEST(ScriptClasses, TextFormsAndValues) {
    auto point = Class("Point");
    point->Fields().push_back(ClassField{"x", MakeDint(0), -1});
    EXPECT_EQ(ClassObject::ToText(*point), "<class Point>");
    auto instance = std::make_shared<InstanceObject>(point);
    char address[32];
    std::snprintf(address, sizeof(address), "0x%lx", reinterpret_cast<unsigned long>(instance.get()));
    EXPECT_EQ(InstanceObject::ToText(instance.get()), std::string("<Point instance @") + address + ">");
    InstanceObject orphan(nullptr);
    EXPECT_EQ(InstanceObject::ToText(&orphan).substr(0, 13), "<? instance @");

    Object value;
    ASSERT_OK(SetInstanceValue(value, instance));
    EXPECT_TRUE(value.IsInstance());
    Object copy(value);
    ASSERT_NE((*GetInstanceValue(copy))->FindField("x"), nullptr);
    *(*GetInstanceValue(copy))->FindField("x") = MakeDint(3);
    EXPECT_EQ(Scalar<std::int32_t>(*instance->FindField("x")), 3);  // copies share the instance
    EXPECT_EQ(instance->FindField("y"), nullptr);
    EXPECT_EQ(value.GetLayout(), 0x20008020u);

    Object klass;
    ASSERT_OK(SetClassValue(klass, point));
    EXPECT_TRUE(klass.IsClass());
    EXPECT_FALSE(klass.IsInstance());
    EXPECT_EQ(klass.Act(StorageAction::TypeQuery, nullptr, &kInstanceValueTag), nullptr);

    Object method;
    ASSERT_OK(SetBoundMethodValue(method, std::make_shared<BoundMethodObject>(
                                              Object(value), nullptr, std::vector<std::shared_ptr<UpvalueObject>>{})));
    EXPECT_TRUE(method.IsBoundMethod());

    // Equality of null and the shared kinds: null only with null, a value
    // with its copies (the same instance, class or method record) only,
    // through references too; a typed null is still null.
    Object other;
    ASSERT_OK(SetInstanceValue(other, std::make_shared<InstanceObject>(point)));
    const Object null;
    Object typedNull;
    ASSERT_OK(Object::BindTypeEntry(typedNull, Entry("DINT").Get()));
    const Object methodCopy(method);
    const Object toValue = Object::MakeReference(value);
    const struct {
        const Object* a;
        const Object* b;
        bool equal;
    } cases[] = {
        {&null, &null, true},         {&null, &typedNull, true}, {&value, &copy, true},    {&value, &toValue, true},
        {&method, &methodCopy, true}, {&klass, &klass, true},    {&value, &null, false},   {&null, &klass, false},
        {&method, &null, false},      {&value, &other, false},   {&value, &klass, false},  {&value, &method, false},
        {&toValue, &other, false},    {&klass, &method, false},  {&null, &toValue, false},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(Object::Equals(*each.a, *each.b), each.equal) << (&each - cases);
        EXPECT_EQ(Object::Equals(*each.b, *each.a), each.equal) << (&each - cases);
    }
}

// The owners an instance has, counted through every whole-value operation
// of the values that hold it: copies, assignments over another value, over
// a copy of itself and over itself, moves, swaps and resets, a bound method
// taking its receiver over or copying it.
TEST(ScriptClasses, InstanceValuesCountTheirOwners) {
    auto instance = std::make_shared<InstanceObject>(Class("Counted"));
    auto owners = [&] { return instance.use_count() - 1; };
    Object a;
    ASSERT_OK(SetInstanceValue(a, instance));
    Object b(a);
    EXPECT_EQ(owners(), 2);
    Object::Assign(b, a);  // over a copy of itself
    Object::Assign(a, a);  // over itself
    EXPECT_EQ(owners(), 2);
    Object text = MakeString("a text long enough to own a buffer");
    Object::Assign(text, a);  // over a value that owns something
    EXPECT_EQ(owners(), 3);
    Object number = MakeDint(1);
    Object::Assign(number, b);  // over a plain value
    EXPECT_EQ(owners(), 4);
    Object::MoveAssign(number, text);  // a copy moved over another copy
    EXPECT_EQ(owners(), 3);
    Object::Swap(a, number);
    EXPECT_EQ(owners(), 3);
    Object::Reset(a);
    EXPECT_EQ(owners(), 2);
    Object::Assign(b, MakeDint(2));
    EXPECT_EQ(owners(), 1);
    {
        Object held(number);
        Object moved(std::move(held));
        EXPECT_EQ(owners(), 2);
    }
    EXPECT_EQ(owners(), 1);
    EXPECT_TRUE(number.IsInstance());
}

// Instances made with room for their fields hold that many empty fields
// each, for every count; the follower of an interpreter's instances lets
// go of a ring only they hold, keeps what is held from outside, and
// forgets, when it goes, the instances that outlive it.
TEST(ScriptClasses, FollowedInstancesAndTheirRelease) {
    auto klass = Class("Node");
    // Twice: the second time in the room of the instances let go of.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t count : {0u, 1u, 2u, 3u, 5u, 7u, 9u, 13u, 16u, 17u, 40u}) {
            auto instance = InstanceObject::Make(klass, count);
            ASSERT_EQ(instance->Fields().size(), count);
            for (Object& field : instance->Fields())
                EXPECT_TRUE(field.IsEmpty()) << count << " " << pass;
            if (count != 0) {
                ASSERT_OK(Object::SetDint(instance->Fields()[count - 1], 7, nullptr));
                instance->Fields()[0] = MakeString("a text long enough to own a buffer of its own");
            }
        }
    }
    auto ring = [&](HeldValueCycles& cycles, std::weak_ptr<InstanceObject>* seen) {
        auto a = InstanceObject::Make(klass, 2);
        auto b = InstanceObject::Make(klass, 2);
        cycles.Note(*a);
        cycles.Note(*b);
        EXPECT_TRUE(SetInstanceValue(a->Fields()[0], b).IsOk());
        EXPECT_TRUE(SetInstanceValue(b->Fields()[0], a).IsOk());
        seen[0] = a;
        seen[1] = b;
    };
    std::vector<std::shared_ptr<UpvalueObject>> none;
    std::weak_ptr<InstanceObject> first[2];
    std::weak_ptr<InstanceObject> second[2];
    std::shared_ptr<InstanceObject> kept;
    std::shared_ptr<InstanceObject> outlives;
    {
        HeldValueCycles cycles;
        ring(cycles, first);
        ring(cycles, second);
        kept = second[0].lock();
        // One that goes before the release leaves the others followed.
        auto gone = InstanceObject::Make(klass, 1);
        cycles.Note(*gone);
        gone.reset();
        cycles.Release(none);
        EXPECT_TRUE(first[0].expired());
        EXPECT_TRUE(first[1].expired());
        EXPECT_FALSE(second[1].expired());
        outlives = InstanceObject::Make(klass, 1);
        cycles.Note(*outlives);
        kept.reset();
        // The last look, when the follower goes, takes the ring let go of.
    }
    EXPECT_TRUE(second[0].expired());
    EXPECT_TRUE(second[1].expired());
    ASSERT_OK(Object::SetDint(outlives->Fields()[0], 1, nullptr));
    outlives.reset();
}

// Rings of instances through lists in their fields, filled as push fills
// them (each instance appended whole, one of them twice): the follower
// lets go of a ring only its members hold, keeps one held from outside
// until that owner goes, and each instance pushed has one owner per place
// it lies in.
TEST(ScriptClasses, RingsThroughListsFilledByPush) {
    auto klass = Class("Node");
    std::vector<std::shared_ptr<UpvalueObject>> none;
    // x's list holds y twice, y's list holds x.
    auto ring = [&](HeldValueCycles& cycles, std::weak_ptr<InstanceObject>* seen) {
        auto x = InstanceObject::Make(klass, 1);
        auto y = InstanceObject::Make(klass, 1);
        cycles.Note(*x);
        cycles.Note(*y);
        ListRecord xs;
        for (int i = 0; i < 2; ++i) {
            Object value;
            ASSERT_OK(SetInstanceValue(value, y));
            ASSERT_TRUE(xs.AppendWhole(std::move(value)));
        }
        ListRecord ys;
        Object value;
        ASSERT_OK(SetInstanceValue(value, x));
        ASSERT_TRUE(ys.AppendWhole(std::move(value)));
        Object::SetListMoved(x->Fields()[0], xs);
        Object::SetListMoved(y->Fields()[0], ys);
        EXPECT_EQ(y.use_count(), 3);
        EXPECT_EQ(x.use_count(), 2);
        seen[0] = x;
        seen[1] = y;
    };
    std::weak_ptr<InstanceObject> alone[2];
    std::weak_ptr<InstanceObject> held[2];
    std::shared_ptr<InstanceObject> outside;
    {
        HeldValueCycles cycles;
        ring(cycles, alone);
        ring(cycles, held);
        outside = held[1].lock();
        cycles.Release(none);
        EXPECT_TRUE(alone[0].expired());
        EXPECT_TRUE(alone[1].expired());
        EXPECT_FALSE(held[0].expired());
        EXPECT_EQ(outside.use_count(), 3);
        outside.reset();
    }
    EXPECT_TRUE(held[0].expired());
    EXPECT_TRUE(held[1].expired());
}

// Instances made on one thread may be let go of on another, after the
// thread that made them has ended; the threads' instances made after that
// start empty.
TEST(ScriptClasses, InstancesLetGoOfOnAnotherThread) {
    auto klass = Class("Node");
    std::vector<std::shared_ptr<InstanceObject>> made;
    std::thread maker([&] {
        for (int i = 0; i < 200; ++i) {
            auto instance = InstanceObject::Make(klass, 1 + static_cast<std::size_t>(i % 5));
            instance->Fields()[0] = MakeString("a text long enough to own a buffer of its own");
            if (i > 0) {
                EXPECT_TRUE(
                    SetInstanceValue(instance->Fields().data()[instance->Fields().size() - 1], made.back()).IsOk());
            }
            made.push_back(std::move(instance));
        }
    });
    maker.join();
    ASSERT_EQ(made.size(), 200u);
    EXPECT_EQ(Text(made[199]->Fields()[0]), "a text long enough to own a buffer of its own");
    made.clear();
    std::thread again([&] {
        for (int i = 0; i < 200; ++i) {
            auto instance = InstanceObject::Make(klass, 1 + static_cast<std::size_t>(i % 5));
            for (Object& field : instance->Fields())
                EXPECT_TRUE(field.IsEmpty());
        }
    });
    again.join();
    for (std::size_t count = 1; count <= 5; ++count) {
        auto instance = InstanceObject::Make(klass, count);
        for (Object& field : instance->Fields())
            EXPECT_TRUE(field.IsEmpty());
    }
}

TEST(ScriptClasses, ClosingACapturedVariable) {
    TypeEntryPtr dint = Entry("DINT");
    Object slot = MakeDint(5);
    ASSERT_OK(Object::BindTypeEntry(slot, dint.Get()));
    auto cell = std::make_shared<UpvalueObject>(&slot);
    EXPECT_TRUE(cell->IsOpen());
    const std::uint32_t count = RefCount(dint.Get());
    cell->Close();
    EXPECT_FALSE(cell->IsOpen());
    EXPECT_EQ(cell->GetLocation(), &cell->Closed());
    EXPECT_EQ(Scalar<std::int32_t>(*cell->GetLocation()), 5);
    EXPECT_EQ(cell->GetLocation()->TypeEntry(), dint.Get());
    EXPECT_EQ(slot.TypeEntry(), nullptr);
    EXPECT_TRUE(slot.IsEmpty());
    EXPECT_EQ(RefCount(dint.Get()), count);
    ASSERT_OK(Object::SetDint(*cell->GetLocation(), 6, dint.Get()));
    EXPECT_TRUE(slot.IsEmpty());

    Object closure;
    ASSERT_OK(SetClosureValue(closure, ClosureRecord(std::make_shared<ByteCode>(), {cell})));
    // A copy shares the record, which lives on while one holder does.
    Object closureCopy(closure);
    EXPECT_EQ(GetClosureValue(closureCopy), GetClosureValue(closure));
    Object::DestroyValue(closure);
    EXPECT_EQ(GetClosureValue(closure), nullptr);
    ASSERT_NE(GetClosureValue(closureCopy), nullptr);
    EXPECT_EQ(GetClosureValue(closureCopy)->upvalues[0], cell);
    EXPECT_EQ(cell.use_count(), 2);
    Object::DestroyValue(closureCopy);
    EXPECT_EQ(cell.use_count(), 1);
}

}  // namespace
}  // namespace QvMeasSrv

// The object state guard: the steps it takes at destruction.
#include <gtest/gtest.h>

#include <vector>

#include "measlib/objects/module.h"
#include "measlib/objects/object_state_guard.h"

namespace QvMeasSrv {
namespace {

class FakeObject final : public IQvComObject {
  public:
    std::uint32_t QvAddRef() override { return ++refs; }
    std::int32_t QvQueryInterface(const InterfaceId&, void**) override { return -1; }
    std::uint32_t QvRelease() override { return --refs; }
    std::int32_t GetClassId(GUID*) override { return 0; }
    std::int32_t GetObjectId(std::uint32_t*) override { return 0; }
    std::int32_t GetObjectName(char*, std::uint32_t) override { return 0; }
    std::int32_t SetObjectId(std::uint32_t) override { return 0; }
    std::int32_t SetObjectName(const char*) override { return 0; }
    std::int32_t SetObjectState(std::uint32_t value, IQvComObjectServer* server, void*) override {
        changes.push_back(value);
        servers.push_back(server);
        return failSets ? -1 : 0;
    }
    std::int32_t GetObjectState(std::uint32_t* value) override {
        *value = state;
        return failQuery ? -1 : 0;
    }
    std::int32_t GetObjPara(std::uint32_t, std::uint32_t*, void**, std::uint32_t) override { return 0; }
    std::int32_t SetObjPara(std::uint32_t, std::uint32_t, const void*, std::uint32_t) override { return 0; }
    std::int32_t GetParentObjectId(std::uint32_t*) override { return 0; }
    std::int32_t SetParentObjectId(std::uint32_t) override { return 0; }

    std::uint32_t refs = 0;
    std::uint32_t state = 0;
    bool failQuery = false;
    bool failSets = false;
    std::vector<std::uint32_t> changes;
    std::vector<IQvComObjectServer*> servers;
};

std::vector<std::uint32_t> GuardSteps(std::uint32_t state, std::uint32_t target, bool failQuery = false,
                                      bool failSets = false) {
    FakeObject object;
    object.state = state;
    object.failQuery = failQuery;
    object.failSets = failSets;
    {
        ObjectStateGuard guard(&object, target, nullptr);
        EXPECT_EQ(object.refs, 1u);
    }
    EXPECT_EQ(object.refs, 0u);
    return object.changes;
}

TEST(ObjectStateGuard, PassesSafeOpOnTheWay) {
    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(GuardSteps(8, 1), (V{4, 1}));
    EXPECT_EQ(GuardSteps(2, 8), (V{4, 8}));
    EXPECT_EQ(GuardSteps(4, 1), (V{1}));
    EXPECT_EQ(GuardSteps(8, 4), (V{4}));
    EXPECT_EQ(GuardSteps(8, 1, false, true), (V{4, 1}));  // a failed step does not stop the last one
    EXPECT_EQ(GuardSteps(8, 0), V{});
    EXPECT_EQ(GuardSteps(0, 1), V{});
    EXPECT_EQ(GuardSteps(8, 1, true), V{});
}

TEST(ObjectStateGuard, ServerAndDismissal) {
    FakeObject object;
    object.state = 8;
    { ObjectStateGuard empty; }
    {
        ObjectStateGuard guard;
        guard.SetObject(&object);
        guard.SetTargetState(1);
        guard.Dismiss();
    }
    EXPECT_TRUE(object.changes.empty());
    EXPECT_EQ(object.refs, 0u);

    { ObjectStateGuard guard(&object, 1, nullptr); }
    ASSERT_EQ(object.servers.size(), 2u);
    EXPECT_EQ(object.servers[0], GetObjectServer());  // the library's server
}

}  // namespace
}  // namespace QvMeasSrv

// Runtime service access, object texts and task context against a small
// scripted runtime object.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "measlib/objects/module.h"
#include "measlib/objects/object_server.h"
#include "measlib/objects/object_text.h"
#include "measlib/objects/runtime_access.h"
#include "measlib/objects/task_context.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

// A runtime object with a reference count, a component face and optional
// pipeline, stage, trigger and task faces.
class FakeObject : public IQvComObject {
  public:
    // IQvUnknown
    uint32_t QvAddRef() override { return ++refs; }
    uint32_t QvRelease() override { return --refs; }
    int32_t QvQueryInterface(const GUID& iid, void** out) override {
        IQvUnknown* face = nullptr;
        if (iid == kIidIQvUnknown || (iid == kIidIQvComObject && component) || (iid == kIidIQvPersist && component)) {
            face = static_cast<IQvComObject*>(this);
        } else if (iid == kIidIQvPipeline && pipelineState) {
            face = &pipeline;
        } else if (iid == kIidIQvPipelineStage && stageOwner) {
            face = &stage;
        } else if (iid == kIidIQvTrigger && triggerCycle) {
            face = &trigger;
        } else if (iid == kIidIQvTask && taskCycle) {
            face = &task;
        } else if (iid == kIidTaskMarkerA && marker) {
            face = static_cast<IQvComObject*>(this);
        }
        if (face == nullptr)
            return QvCom::kNoInterface;
        face->QvAddRef();
        *out = face;
        return 0;
    }
    // IQvComObject
    int32_t GetClassId(GUID* id) override {
        *id = kClsidJobPoolManager;
        return 0;
    }
    int32_t GetObjectId(uint32_t* id) override {
        *id = objectId;
        return 0;
    }
    int32_t GetObjectName(char* buffer, uint32_t length) override {
        if (!name)
            return QvCom::kFail;
        std::strncpy(buffer, name->c_str(), length);
        return 0;
    }
    int32_t SetObjectId(uint32_t id) override {
        objectId = id;
        return 0;
    }
    int32_t SetObjectName(const char* text) override {
        name = text;
        return 0;
    }
    int32_t SetObjectState(uint32_t s, IQvComObjectServer*, void*) override {
        state = s;
        return 0;
    }
    int32_t GetObjectState(uint32_t* s) override {
        *s = state;
        return 0;
    }
    int32_t GetObjPara(uint32_t id, uint32_t* size, void** data, uint32_t) override {
        auto it = parameters.find(id);
        if (it == parameters.end())
            return QvCom::kUnknownParameter;
        std::memcpy(*data, &it->second, 4);
        *size = 4;
        return 0;
    }
    int32_t SetObjPara(uint32_t, uint32_t, const void*, uint32_t) override { return QvCom::kNotSupported; }
    int32_t GetParentObjectId(uint32_t* id) override {
        *id = parent;
        return 0;
    }
    int32_t SetParentObjectId(uint32_t id) override {
        parent = id;
        return 0;
    }

    template <class Base>
    struct Face : Base {
        explicit Face(FakeObject* o) : owner(o) {}
        uint32_t QvAddRef() override { return owner->QvAddRef(); }
        uint32_t QvRelease() override { return owner->QvRelease(); }
        int32_t QvQueryInterface(const GUID& iid, void** out) override { return owner->QvQueryInterface(iid, out); }
        FakeObject* owner;
    };
    struct PipelineFace : Face<IQvPipeline> {
        using Face::Face;
        int32_t GetPipelineState(uint32_t* s) override {
            *s = *owner->pipelineState;
            return 0;
        }
        int32_t Reserved4() override { return 0; }
        int32_t Reserved5() override { return 0; }
        int32_t GetCycleTime(uint64_t* c) override {
            *c = 111;
            return 0;
        }
    } pipeline{this};
    struct StageFace : Face<IQvPipelineStage> {
        using Face::Face;
        int32_t GetOwner(IQvUnknown** o) override {
            *o = *owner->stageOwner;
            (*o)->QvAddRef();
            return 0;
        }
        int32_t Reserved4() override { return 0; }
        int32_t Reserved5() override { return 0; }
        int32_t GetCycleTime(uint64_t* c) override {
            *c = 222;
            return 0;
        }
    } stage{this};
    struct TriggerFace : Face<IQvTrigger> {
        using Face::Face;
        int32_t Reserved3() override { return 0; }
        int32_t Reserved4() override { return 0; }
        int32_t Reserved5() override { return 0; }
        int32_t GetCycleTime(uint64_t* c) override {
            *c = *owner->triggerCycle;
            return 0;
        }
    } trigger{this};
    struct TaskFace : Face<IQvTask> {
        using Face::Face;
        int32_t Reserved3() override { return 0; }
        int32_t GetCycleTime(uint32_t* c) override {
            *c = *owner->taskCycle;
            return 0;
        }
    } task{this};

    uint32_t refs = 1;
    bool component = true;
    bool marker = false;
    uint32_t objectId = 0;
    uint32_t state = 1;
    uint32_t parent = 0;
    std::optional<std::string> name;
    std::map<uint32_t, uint32_t> parameters;
    std::optional<uint32_t> pipelineState;
    std::optional<IQvUnknown*> stageOwner;
    std::optional<uint64_t> triggerCycle;
    std::optional<uint32_t> taskCycle;
};

TEST(ObjectTextTest, NamesAndIds) {
    FakeObject o;
    o.objectId = 0x2a;
    o.name = "Pump";
    EXPECT_EQ(GetObjectNameText(static_cast<IQvComObject*>(&o)), "{{Pump|(Id:0x2a)}}");
    o.name.reset();
    o.objectId = 0;
    EXPECT_EQ(GetObjectNameText(static_cast<IQvComObject*>(&o)), "{{Object|(Id:0x0)}}");
    o.name = std::string(200, 'n');
    EXPECT_EQ(GetObjectNameText(static_cast<IQvComObject*>(&o)), "{{" + std::string(127, 'n') + "|(Id:0x0)}}");
    EXPECT_EQ(GetObjectNameText(static_cast<IQvComObject*>(nullptr)), "Object(Id:?)");
    FakeObject bare;
    bare.component = false;
    EXPECT_EQ(GetObjectNameText(static_cast<IQvUnknown*>(&bare.pipeline)), "Object(Id:?)");
    EXPECT_EQ(GetObjectIdOf(static_cast<IQvUnknown*>(&bare.pipeline)), 0u);
    o.state = 8;
    EXPECT_EQ(GetObjectStateOf(static_cast<IQvUnknown*>(&o)), 8u);
    EXPECT_EQ(o.refs, 1u);
}

TEST(RuntimeAccessTest, CommonParameters) {
    FakeObject o;
    std::string longName(200, 'x');
    QV_ASSERT_OK(WriteCommonParameter(&o, 0x101, 201, longName.c_str()));
    EXPECT_EQ(*o.name, std::string(128, 'x'));
    uint32_t parent = 0x1234;
    QV_ASSERT_OK(WriteCommonParameter(&o, 0x103, 4, &parent));
    EXPECT_EQ(o.parent, 0x1234u);
    EXPECT_EQ(WriteCommonParameter(&o, 0x103, 2, &parent).Code(), 0x705u);
    EXPECT_EQ(WriteCommonParameter(&o, 0x104, 4, &parent).Code(), 0x703u);

    uint32_t value = 0;
    uint32_t size = 4;
    QV_ASSERT_OK(ReadCommonParameter(&o, 0x105, &size, &value));
    EXPECT_EQ(value, 1u);  // the count before the query
    EXPECT_EQ(o.refs, 1u);
    size = 2;
    EXPECT_EQ(ReadCommonParameter(&o, 0x104, &size, &value).Code(), 0x705u);
    char text[16];
    size = sizeof(text);
    o.name = "Valve";
    QV_ASSERT_OK(ReadCommonParameter(&o, 0x101, &size, text));
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(text, "Valve");
    EXPECT_EQ(ReadCommonParameter(&o, 0x106, &size, text).Code(), 0x703u);
}

TEST(RuntimeAccessTest, SmallHelpers) {
    EXPECT_FALSE(ParameterAsBool(nullptr, 4));
    uint8_t b = 3;
    EXPECT_TRUE(ParameterAsBool(&b, 1));
    uint32_t w = 0;
    EXPECT_FALSE(ParameterAsBool(&w, 4));
    EXPECT_FALSE(ParameterAsBool(&w, 2));

    char buffer[4];
    uint32_t length = sizeof(buffer);
    EXPECT_EQ(CopyStringOut("toolong", buffer, &length), QvCom::kSizeTooSmall);
    EXPECT_EQ(length, 7u);
    length = 0;
    EXPECT_EQ(CopyStringOut("abc", nullptr, &length), 0);
    EXPECT_EQ(length, 3u);

    std::string s;
    AssignTrimmedText(&s, "ab\0c\0\0", 6);
    EXPECT_EQ(s, std::string("ab\0c", 4));
    AssignTrimmedText(&s, "\0x", 2);
    EXPECT_EQ(s, "");

    uint8_t block[10] = {};
    uint32_t size = 0;
    void* out = nullptr;
    EXPECT_EQ(GetDataWindow(block, 10, 10, &size, nullptr, 0), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(GetDataWindow(block, 10, 2, &size, &out, 0), QvCom::kInvalidParameter);
    size = 9;
    EXPECT_EQ(GetDataWindow(block, 10, 2, &size, &out, 0), QvCom::kSizeTooSmall);
    EXPECT_EQ(GetDataWindow(block, 10, 2, &size, &out, 1), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(out, block + 2);
    EXPECT_EQ(GetDataWindow(block, 10, 10, &size, &out, 1), QvCom::kInvalidData);

    EXPECT_EQ(CreateFileAccess().Code(), 0x701u);
}

TEST(RuntimeAccessTest, ServerControlAndSystemTime) {
    QvComPtr<IQvComObjectServer> server = ObjectServer::Create();
    TimeFunctions table{};
    table.version = 1;
    table.size = 24;
    Result r = ReadTimeFunctions(server.Get(), &table);
    EXPECT_EQ(r.Message(), "Failed to query server control.");
    EXPECT_EQ(table.version, 1u);
    EXPECT_EQ(ReadTimeFunctions(nullptr, &table).Message(), "Object server is null.");

    ResultOr<int64_t> now = GetCurrentSystemTime(nullptr, nullptr);
    QV_ASSERT_OK(now);
    EXPECT_GT(*now, 0);
    EXPECT_EQ(*now % 100, 0);

    uint8_t utf8 = 0;
    uint32_t codePage = 0;
    std::string text = "x";
    QV_ASSERT_OK(GetTargetInformation(server.Get(), &utf8, &codePage, &text, nullptr));
    EXPECT_EQ(codePage, 65001u);
    EXPECT_EQ(text, "");

    void* memory = reinterpret_cast<void*>(1);
    EXPECT_EQ(GetRouterMemory(&memory, nullptr).Code(), 0x71Au);  // no router here
    EXPECT_EQ(memory, nullptr);
    QV_EXPECT_OK(GetRouterMemory(nullptr, nullptr));
}

TEST(RuntimeAccessTest, JobPoolManagerIsCreatedOnlyOnInvalidParameter) {
    QvComPtr<IQvComObjectServer> server = ObjectServer::Create();
    bool created = true;
    IQvJobPoolManager* manager = nullptr;
    // The user-mode server answers 0x9811071A for an unknown object: no creation.
    Result r = GetOrCreateJobPoolManager(server.Get(), &created, &manager);
    EXPECT_EQ(r.Code(), 0x71Au);
    EXPECT_EQ(r.Message(), "Failed to query object interface for QvJobPoolManager.");
    EXPECT_EQ(GetOrCreateJobPoolManager(nullptr, &created, &manager).Message(), "Object server is null.");
}

TEST(TaskContextTest, InactiveTasksAndCycleTimes) {
    FakeObject pipeline, inner, outer;
    pipeline.pipelineState = 5;  // suspended
    inner.stageOwner = static_cast<IQvUnknown*>(&pipeline.pipeline);
    outer.stageOwner = static_cast<IQvUnknown*>(&inner.stage);
    ResultOr<bool> inactive = IsTaskInactive(nullptr, &outer.stage);
    QV_ASSERT_OK(inactive);
    EXPECT_TRUE(*inactive);
    pipeline.pipelineState = 3;  // started
    EXPECT_FALSE(*IsTaskInactive(nullptr, &outer.stage));
    pipeline.parameters[0x02001003] = 3;
    EXPECT_TRUE(*IsTaskInactive(nullptr, &outer.stage));
    EXPECT_EQ(pipeline.refs, 1u);
    EXPECT_EQ(IsTaskInactive(nullptr, nullptr).Code(), 0x70Bu);

    FakeObject task;
    task.taskCycle = 7;
    task.parameters[0x030020A0] = 10000;
    EXPECT_EQ(*GetTaskCycleTime(&task.task), 1000000u);
    task.parameters.clear();
    EXPECT_EQ(*GetTaskCycleTime(&task.task), 7u);

    FakeObject both;
    both.stageOwner = static_cast<IQvUnknown*>(&pipeline.pipeline);
    both.triggerCycle = 333;
    EXPECT_EQ(*GetCycleTime(&both.stage), 222u);  // the stage is asked before the trigger
    FakeObject none;
    EXPECT_EQ(GetCycleTime(static_cast<IQvComObject*>(&none)).GetResult().Message(),
              "Unable to read cycle tiem from object.");

    // The user-mode real-time service cannot name the current task.
    QvComPtr<IQvComObjectServer> server = ObjectServer::Create();
    QvComPtr<IQvRTime> rt;
    ASSERT_EQ(server->QueryObjectInterface(QvObjectId::kRTime, kIidIQvRTime, rt.ReceiveVoid()), 0);
    EXPECT_EQ(IsCurrentTaskInactive(rt.Get()).Code(), 0x701u);
    EXPECT_TRUE(*HasRTimeSimulation(rt.Get()));
    EXPECT_FALSE(IsCurrentTaskActive());  // no global service
}

TEST(TaskContextTest, CallerChain) {
    FakeObject pipeline, object;  // outlive the server, which holds a reference
    QvComPtr<IQvComObjectServer> server = ObjectServer::Create();
    pipeline.pipelineState = 3;
    ASSERT_EQ(server->AddObject(0x00200000, static_cast<IQvComObject*>(&pipeline)), 0);
    object.parameters[0x03002060] = 0x00200000;

    ResultOr<QvComPtr<IQvUnknown>> caller = GetCallerObject(server.Get(), static_cast<IQvComObject*>(&object));
    QV_ASSERT_OK(caller);
    EXPECT_EQ(caller->ObjectId(), 0x00200000u);
    caller = GetCallerObject(server.Get(), static_cast<IQvComObject*>(&pipeline));  // no parameter: no caller
    QV_ASSERT_OK(caller);
    EXPECT_FALSE(*caller);

    ResultOr<QvComPtr<IQvPipeline>> found = FindCallerPipeline(server.Get(), static_cast<IQvComObject*>(&object), 1);
    QV_ASSERT_OK(found);
    EXPECT_FALSE(*found);
    found = FindCallerPipeline(server.Get(), static_cast<IQvComObject*>(&object), 2);
    QV_ASSERT_OK(found);
    EXPECT_EQ(found->Get(), static_cast<IQvPipeline*>(&pipeline.pipeline));
    EXPECT_EQ(FindCallerPipeline(server.Get(), static_cast<IQvComObject*>(&object), 0).GetResult().Message(),
              "Recursion limit should not be 0.");
    object.parameters[0x03002060] = 0x00300000;  // not registered
    found = FindCallerPipeline(server.Get(), static_cast<IQvComObject*>(&object), 3);
    EXPECT_EQ(found.Code(), 0x71Au);
}

}  // namespace
}  // namespace QvMeasSrv

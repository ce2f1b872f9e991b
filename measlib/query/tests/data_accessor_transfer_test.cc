#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "measlib/foundation/com_interfaces.h"
#include "measlib/objects/object_server.h"
#include "measlib/query/data_accessor.h"
#include "measlib/query/image_binding.h"
#include "measlib/query/runtime_data_interfaces.h"
#include "measlib/stream/buffer_impl.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

// A runtime object with symbols (OpenSymbol answers a configurable status)
// and parameters (the first read of a parameter asks for 40 bytes).
class FakeObject final : public IQvComObject, public IQvSymbolCyclicAccess {
  public:
    std::uint32_t QvAddRef() override { return ++refs_; }
    std::uint32_t QvRelease() override { return --refs_; }
    std::int32_t QvQueryInterface(const GUID& iid, void** out) override {
        if (iid == kIidIQvUnknown || iid == kIidIQvComObject)
            *out = static_cast<IQvComObject*>(this);
        else if (iid == kIidIQvSymbolCyclicAccess)
            *out = static_cast<IQvSymbolCyclicAccess*>(this);
        else {
            *out = nullptr;
            return static_cast<std::int32_t>(0x9811071Au);
        }
        QvAddRef();
        return 0;
    }
    std::int32_t GetClassId(GUID*) override { return 0; }
    std::int32_t GetObjectId(std::uint32_t*) override { return 0; }
    std::int32_t GetObjectName(char*, std::uint32_t) override { return 0; }
    std::int32_t SetObjectId(std::uint32_t) override { return 0; }
    std::int32_t SetObjectName(const char*) override { return 0; }
    std::int32_t SetObjectState(std::uint32_t, IQvComObjectServer*, void*) override { return 0; }
    std::int32_t GetObjectState(std::uint32_t* state) override {
        *state = 8;
        return 0;
    }
    std::int32_t GetObjPara(std::uint32_t, std::uint32_t* size, void** data, std::uint32_t) override {
        ++reads;
        if (*size < 40) {
            *size = 40;
            return static_cast<std::int32_t>(0x98110705u);
        }
        std::memset(*data, 0x5A, *size);
        return 0;
    }
    std::int32_t SetObjPara(std::uint32_t, std::uint32_t size, const void* data, std::uint32_t) override {
        written.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        return 0;
    }
    std::int32_t GetParentObjectId(std::uint32_t*) override { return 0; }
    std::int32_t SetParentObjectId(std::uint32_t) override { return 0; }
    std::int32_t OpenSymbol(const char* name, std::uint32_t length, std::uint32_t* handle) override {
        opened.assign(name, length);
        if (openStatus < 0)
            return openStatus;
        *handle = 7;
        return 0;
    }
    std::int32_t CloseSymbol(std::uint32_t) override { return 0; }
    std::int32_t TransferSymbol(std::uint32_t handle, std::uint32_t direction, void* data,
                                std::uint32_t size) override {
        ++transfers;
        if (!transferAnswers.empty()) {
            const std::int32_t answer = transferAnswers.front();
            transferAnswers.erase(transferAnswers.begin());
            if (answer < 0)
                return answer;
        }
        lastHandle = handle;
        if (direction == 0)
            std::memset(data, 0x33, size);
        return 0;
    }
    std::int32_t QuerySymbol(const char*, std::uint32_t, std::uint32_t*) override { return 0; }

    std::int32_t openStatus = 0;
    std::vector<std::int32_t> transferAnswers;
    int transfers = 0;
    std::uint32_t lastHandle = 0;
    int reads = 0;
    std::string opened;
    std::vector<std::uint8_t> written;

  private:
    std::atomic<std::uint32_t> refs_{1};
};

DataAccessInfo Info(DataAccess access, DataSource source, std::uint32_t size, std::uint32_t group,
                    std::uint32_t offset) {
    DataAccessInfo info;
    info.access = access;
    info.source = source;
    info.size = info.maxSize = MemorySize::FromBytes(size);
    info.indexGroup = group;
    info.indexOffset = offset;
    return info;
}

class DataAccessorTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = ObjectServer::Create();
        area = BufferImpl::Create();
        ASSERT_EQ(area->Resize(16), 0);
        for (int i = 0; i < 16; ++i)
            area->Data()[i] = static_cast<std::uint8_t>(i);
        ASSERT_EQ(server->AddObject(0x100000, area), 0);
        ASSERT_EQ(server->AddObject(0x100001, static_cast<IQvComObject*>(&object)), 0);
    }
    void TearDown() override {
        server->RemoveObject(0x100000);
        server->RemoveObject(0x100001);
        area->QvRelease();
    }

    QvComPtr<IQvComObjectServer> server;
    IQvMeasBuffer* area = nullptr;
    FakeObject object;
};

TEST_F(DataAccessorTransferTest, DataPointerOfADataArea) {
    DataAccessor accessor;
    QV_ASSERT_OK(
        accessor.Init(Info(DataAccess::DataPtr, DataSource::Pod, 4, 0x100000, 0x80000004u), server.Get(), nullptr));
    EXPECT_EQ(accessor.Acquire(nullptr).Message(), "Object server is null.");
    QV_ASSERT_OK(accessor.Acquire(server.Get()));
    ASSERT_NE(accessor.Data(), nullptr);
    EXPECT_EQ(accessor.Data()[0], 4);
    EXPECT_TRUE(accessor.IsValid());
    const std::uint8_t* first = accessor.Data();
    QV_ASSERT_OK(accessor.Acquire(server.Get()));
    EXPECT_EQ(accessor.Data(), first);
    QV_ASSERT_OK(accessor.Release());
    EXPECT_FALSE(accessor.IsValid());

    // A data area holding a misaligned buffer address.
    const std::uint64_t misaligned = 0x1001;
    std::memcpy(area->Data(), &misaligned, 8);
    DataAccessor dynamic;
    QV_ASSERT_OK(
        dynamic.Init(Info(DataAccess::DataPtr, DataSource::Buffer, 8, 0x100000, 0x80000000u), server.Get(), nullptr));
    EXPECT_EQ(dynamic.Acquire(server.Get()).Message(), "Dynamic buffer pointer is not properly aligned.");
    EXPECT_EQ(dynamic.Data(), nullptr);
}

TEST_F(DataAccessorTransferTest, ExternalAndConstant) {
    DataAccessor external;
    QV_ASSERT_OK(external.Init(Info(DataAccess::Extern, DataSource::Buffer, 4, 1, 0), nullptr, nullptr));
    EXPECT_EQ(external.Acquire(server.Get()).Message(), "Data access cannot be acquired via object server.");
    EXPECT_EQ(external.AcquireExternal(nullptr).Message(), "Buffer is null.");
    QV_ASSERT_OK(external.AcquireExternal(area));
    EXPECT_EQ(external.Data(), area->Data());
    EXPECT_TRUE(external.IsValid());
    DataAccessor pointer;
    QV_ASSERT_OK(
        pointer.Init(Info(DataAccess::DataPtr, DataSource::Pod, 4, 0x100000, 0x80000000u), server.Get(), nullptr));
    EXPECT_EQ(pointer.AcquireExternal(area).Message(),
              "Non external data access cannot be acquired via external buffer.");

    DataAccessInfo info = Info(DataAccess::Constant, DataSource::Pod, 2, 0, 0);
    info.initValue = "AQI=";
    DataAccessor constant;
    QV_ASSERT_OK(constant.Init(info, nullptr, nullptr));
    QV_ASSERT_OK(constant.Release());
    QV_ASSERT_OK(constant.Acquire(server.Get()));
    EXPECT_EQ(constant.Data()[1], 2);
}

TEST_F(DataAccessorTransferTest, ParameterReadGrowsBuffer) {
    DataAccessor accessor;
    QV_ASSERT_OK(accessor.Init(Info(DataAccess::Parameter, DataSource::Pod, 4, 0x100001, 3), server.Get(), nullptr));
    QV_ASSERT_OK(accessor.Acquire(server.Get()));
    QV_ASSERT_OK(accessor.Update());
    EXPECT_EQ(object.reads, 2);
    ASSERT_NE(accessor.Buffer(), nullptr);
    EXPECT_EQ(accessor.Buffer()->Size(), 40u);
    EXPECT_EQ(accessor.Data()[39], 0x5A);
    QV_ASSERT_OK(accessor.Sync());
    EXPECT_EQ(object.written.size(), 4u);
    EXPECT_TRUE(accessor.IsOperational());
}

TEST_F(DataAccessorTransferTest, HandlesDeferredAndStored) {
    DataAccessInfo info = Info(DataAccess::Handle, DataSource::Pod, 4, 0x100001, 0);
    info.invalidValue = "AQIDBA==";
    DataAccessor accessor;
    QV_ASSERT_OK(accessor.Init(info, server.Get(), nullptr));
    EXPECT_EQ(accessor.Acquire(server.Get(), "", 0).Message(), "Name is empty.");

    object.openStatus = static_cast<std::int32_t>(0x98110709u);
    QV_ASSERT_OK(accessor.Acquire(server.Get(), "Motor1", 6));
    EXPECT_EQ(accessor.Pid(), 0u);
    EXPECT_TRUE(accessor.Flags() & DataAccessorFlags::HandleDeferred);
    EXPECT_EQ(accessor.StoredNameLength(), 6u);
    EXPECT_EQ(std::memcmp(accessor.Buffer()->Data(), "Motor1", 6), 0);
    EXPECT_EQ(accessor.FallbackData()[3], 4);

    // Still refused: the fallback keeps the name for the next try.
    EXPECT_FALSE(accessor.AcquireDeferredHandle().IsOk());
    EXPECT_EQ(accessor.StoredNameLength(), 6u);
    object.openStatus = 0;
    QV_ASSERT_OK(accessor.AcquireDeferredHandle());
    EXPECT_EQ(accessor.Pid(), 7u);
    EXPECT_EQ(object.opened, "Motor1");
    QV_ASSERT_OK(accessor.RefreshHandle());
    QV_ASSERT_OK(accessor.Release());
    EXPECT_EQ(accessor.Pid(), 0u);

    // Without a fallback a failed deferred acquisition drops the name.
    DataAccessor plain;
    QV_ASSERT_OK(plain.Init(Info(DataAccess::Handle, DataSource::Pod, 4, 0x100001, 0), server.Get(), nullptr));
    object.openStatus = static_cast<std::int32_t>(0x98110709u);
    QV_ASSERT_OK(plain.Acquire(server.Get(), "Motor2", 6));
    EXPECT_FALSE(plain.AcquireDeferredHandle().IsOk());
    EXPECT_EQ(plain.AcquireDeferredHandle().Message(), "No symbol name stored for handle acquisition.");

    DataAccessor pointer;
    QV_ASSERT_OK(
        pointer.Init(Info(DataAccess::DataPtr, DataSource::Pod, 4, 0x100000, 0x80000000u), server.Get(), nullptr));
    EXPECT_EQ(pointer.RefreshHandle().Message(), "Cannot refresh handle for non-handle access.");
}

TEST_F(DataAccessorTransferTest, ImageBindingCopies) {
    ImageBinding binding;
    std::uint8_t image[8] = {};
    EXPECT_EQ(binding.BindSourceMemory(nullptr, 8, {}).Message(), "Src pointer is null.");
    EXPECT_EQ(binding.BindSourceMemory(image, 0, {}).Message(), "Src size is 0.");
    EXPECT_EQ(binding.BindDestinationBuffer(nullptr, {}).Message(), "Dst buffer is null.");

    DataAccessInfo info = Info(DataAccess::Constant, DataSource::Pod, 2, 0, 0);
    info.initValue = "AQI=";
    QV_ASSERT_OK(binding.Accessor().Init(info, nullptr, nullptr));
    QV_ASSERT_OK(binding.BindDestinationMemory(image, 8, MemorySize::FromBytes(6)));
    QV_ASSERT_OK(binding.CopyFromSource(false));
    EXPECT_EQ(image[5], 0);
    EXPECT_EQ(image[6], 1);
    EXPECT_EQ(image[7], 2);
    EXPECT_EQ(ToString(binding), "(Mapping,iGrp:0,iOffs:0,Size:2+b0)");

    // Beyond the image: the mapping refuses.
    QV_ASSERT_OK(binding.BindDestinationMemory(image, 7, MemorySize::FromBytes(6)));
    EXPECT_FALSE(binding.CopyFromSource(false).IsOk());
}

TEST_F(DataAccessorTransferTest, ImageBindingThroughHandles) {
    DataAccessInfo info = Info(DataAccess::Handle, DataSource::Pod, 4, 0x100001, 0);
    info.invalidValue = "";
    ImageBinding binding;
    QV_ASSERT_OK(binding.Accessor().Init(info, server.Get(), nullptr));
    object.openStatus = static_cast<std::int32_t>(0x98110709u);
    QV_ASSERT_OK(binding.Accessor().Acquire(server.Get(), "Speed", 5));
    std::uint8_t image[8] = {};
    QV_ASSERT_OK(binding.BindDestinationMemory(image, 8, MemorySize::FromBytes(2)));
    // The handle still cannot be opened: the fallback (0xFF) goes in.
    QV_ASSERT_OK(binding.CopyFromSource(false));
    EXPECT_EQ(image[2], 0xFF);
    EXPECT_EQ(image[5], 0xFF);
    EXPECT_EQ(image[6], 0);

    // An outdated handle is refreshed once and the transfer repeated.
    object.openStatus = 0;
    object.transferAnswers = {static_cast<std::int32_t>(0x98110711u)};
    QV_ASSERT_OK(binding.CopyFromSource(false));
    EXPECT_EQ(image[2], 0x33);
    EXPECT_EQ(object.transfers, 2);
    object.transferAnswers = {static_cast<std::int32_t>(0x98110711u), static_cast<std::int32_t>(0x98110704u)};
    Result failed = binding.CopyFromSource(false);
    EXPECT_EQ(failed.Message(), "Failed to copy data from symbol with handle 7.");
    EXPECT_EQ(failed.Code(), 0x711u);

    // Writing refused is a failure even with a fallback.
    QV_ASSERT_OK(binding.BindSourceMemory(image, 8, MemorySize::FromBytes(2)));
    object.transferAnswers = {static_cast<std::int32_t>(0x98110704u)};
    Result refused = binding.CopyToDestination();
    EXPECT_EQ(refused.Message(), "Failed to copy data to symbol with handle 7.");
    EXPECT_EQ(refused.Code(), 0x704u);
}

}  // namespace
}  // namespace QvMeasSrv

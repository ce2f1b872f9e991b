#include "measlib/objects/type_updown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measlib/model/type_catalogue.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

Cfg::Type Int16Alias(const std::string& name) {
    Cfg::Type t;
    t.Id = TypeId::INT;
    t.Size = 2;
    t.Name = name;
    t.BaseTypeName = "INT";
    return t;
}

TEST(TypeUpAndDownloadTest, DownloadRegistersNamedTypes) {
    std::vector<Cfg::Type> types = {Int16Alias(""), Int16Alias("T_DownloadedInt")};
    QvCppUtils::VecStreamBuf stream;
    QV_ASSERT_OK(WriteTypeArchive(&stream, 2, 0, types, "TypeUpAndDownloadInd"));
    std::vector<uint8_t> bytes;
    stream.SwapVector(bytes);
    Result r = HandleTypeUpAndDownloadInd(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 2);
    QV_ASSERT_OK(r) << r.ToString();

    std::vector<Cfg::Type> registered;
    QV_ASSERT_OK(GetRegisteredTypes(registered));
    bool found = false;
    for (const auto& t : registered)
        found = found || t.Name == "T_DownloadedInt";
    EXPECT_TRUE(found);
}

TEST(TypeUpAndDownloadTest, InvalidFormatIds) {
    uint8_t bytes[4] = {};
    Result r = HandleTypeUpAndDownloadInd(bytes, 4, 0, 3);
    EXPECT_EQ(r.Code(), 0x70Bu);
    EXPECT_EQ(r.Message(), "Invalid format id.");
    uint32_t length = sizeof(bytes);
    EXPECT_EQ(BuildTypeUpAndDownloadRes(bytes, &length, 0, 3).Message(), "Invalid format id.");
    EXPECT_EQ(length, sizeof(bytes));
}

TEST(TypeUpAndDownloadTest, UploadFitsExactlyOrFails) {
    for (uint32_t format : {0u, 1u, 2u}) {
        uint32_t needed = 0;
        // A zero-length destination learns nothing about the needed size.
        Result small = BuildTypeUpAndDownloadRes(nullptr, &needed, 0, format);
        EXPECT_EQ(small.Code(), 0x705u) << format;
        EXPECT_EQ(needed, 0u);

        std::vector<uint8_t> big(1 << 22);
        uint32_t length = static_cast<uint32_t>(big.size());
        QV_ASSERT_OK(BuildTypeUpAndDownloadRes(big.data(), &length, 0, format)) << format;
        ASSERT_GT(length, 0u);

        std::vector<uint8_t> exact(length);
        uint32_t exactLength = length;
        QV_EXPECT_OK(BuildTypeUpAndDownloadRes(exact.data(), &exactLength, 0, format));
        EXPECT_EQ(exactLength, length);
        EXPECT_EQ(exact, std::vector<uint8_t>(big.begin(), big.begin() + length));

        uint32_t shorter = length - 1;
        Result r = BuildTypeUpAndDownloadRes(exact.data(), &shorter, 0, format);
        EXPECT_EQ(r.Code(), 0x705u);
        EXPECT_EQ(r.Message(), "Destination buffer to small to copy TypeUpAndDownloadRes.");
        EXPECT_EQ(shorter, length - 1);
    }
}

}  // namespace
}  // namespace QvMeasSrv

#include "measlib/foundation/error_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "facility_texts_internal.h"

namespace QvMeasSrv {
namespace {

TEST(ErrorCodesTest, CodeTexts) {
    struct Case {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {0, "No error"},
        {0x8000, "Internal error"},
        {0x13, "Unknown error"},
        {0x80070057, "Invalid argument"},
        {0x70B, "Invalid parameter value(s)"},
        {0x1026, " AMD CPU required"},
        {0x004, "Mailbox full"},
        {0x502, "Mailbox full"},
        {0x103, "Operation pending"},
        {0xC0000603, "Certificate revoked"},
        {0x800E, "Remote target not found"},
        {0x800F, "Unknown error"},
        {0x8000800F, "Unknown error"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ErrorCodeText(c.code), c.text) << std::hex << c.code;
}

TEST(ErrorCodesTest, TextListHasEveryRowInOrder) {
    const std::vector<ErrorCodeEntry> list = ErrorCodeTextList();
    ASSERT_EQ(list.size(), 183u);
    EXPECT_EQ(list.front().code, 0u);
    EXPECT_EQ(list.back().code, 0x80070057u);
    std::set<std::uint32_t> codes;
    for (const ErrorCodeEntry& e : list) {
        EXPECT_TRUE(codes.insert(e.code).second) << std::hex << e.code;
        ASSERT_NE(e.text, nullptr);
        EXPECT_NE(std::string(e.text).back(), '.');
    }
}

TEST(ErrorCodesTest, HResultTexts) {
    struct Case {
        std::uint32_t hresult;
        const char* text;
    } cases[] = {
        {0x98110000u | 0x745, "Timeout elapsed"},
        {0x98530000u | 0x8004, "No more data"},
        {0x98530000u, "No error"},
        {0x98110000u, "No error"},
        {1, "No error"},
        {0x80070057u, "Internal error"},  // foreign facilities read as 0x8000
        {0x80004005u, "Internal error"},
        {0x98539999u, "Unknown error"},
        {0x98510101u, "Internal assumptions are violated"},
        {0x98511903u, "FDecibelThreshold is too small), which would cause underflow"},
        {0x98510103u, "Unkown condition monitoring library error"},
        {0x18510101u, "Unkown condition monitoring library error"},  // no masking: other severity
        {0xA5322003u, "Error during configuration. T1 must be greater than zero"},
        {0xA2051001u, "Error during initialization. No router memory available. Check size of router memory"},
        {0xA2041001u, "Error during initialization. No router memory available. Check size of router memory"},
        {0xA2059999u, "Unknown analytics vision error"},
        {0xA2049999u, "Unknown analytics library error"},
        {0xA3181007u, "Invalid data type set"},
        {0xA3183017u, "Invalid data type set"},
        {0xA3189999u, "Unknown power monitoring library error"},
        {0xA5339999u, "Unknown weighing library error"},
        {0xA5329999u, "Unknown filter library error"},
        {0x05320000u, "Unknown filter library error"},  // facility table even when not negative
    };
    for (const Case& c : cases)
        EXPECT_STREQ(HResultText(c.hresult), c.text) << std::hex << c.hresult;
}

TEST(ErrorCodesTest, FacilityTablesHaveTheirRows) {
    std::uint32_t count = 0;
    const Detail::FacilityTableSize* sizes = Detail::FacilityTableSizes(&count);
    ASSERT_EQ(count, 6u);
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {{0x1851, 141}, {0x532, 47}, {0x318, 60},
                                                                {0x533, 29},   {0x204, 78}, {0x205, 29}};
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(sizes[i].facility, expected[i].first);
        EXPECT_EQ(sizes[i].rows, expected[i].second);
    }
    EXPECT_STREQ(Detail::WeighingHResultText(0xA5334004u),
                 "Output size is too low(0) or does not macht to initialized");
    EXPECT_STREQ(Detail::FacilityHResultText(0x80004005u), nullptr);
}

TEST(ErrorCodesTest, KnownFacilities) {
    EXPECT_EQ(HResultFacilityKnown(0x98530001u), 0x1853u);
    EXPECT_EQ(HResultFacilityKnown(0x9811070Bu), 0x1811u);
    EXPECT_EQ(HResultFacilityKnown(0xA2050001u), 0x205u);
    EXPECT_EQ(HResultFacilityKnown(0x80004005u), 0u);
}

}  // namespace
}  // namespace QvMeasSrv

// The main function of every test program: GoogleTest's, except that a run in
// which every test was skipped and none failed exits with 77, which CTest
// reports as a skipped test (SKIP_RETURN_CODE, cmake/QvTestList.cmake).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0)
        return 77;
    return result;
}

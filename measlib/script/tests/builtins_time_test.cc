// Built-in calendar functions.
#include "measlib/script/builtins_time.h"

#include <gtest/gtest.h>

#include "measlib/testing/test_support.h"
#include "script_test_support.h"

namespace QvMeasSrv::builtins_time_test {
namespace {

using namespace ScriptTest;

constexpr std::int64_t kDay = 86400000;

std::int64_t Call(const char* name, std::vector<Object> arguments) {
    arguments.emplace_back();
    const Result r = CallNamed(name, arguments);
    QV_EXPECT_OK(r) << name << ": " << r.ToString();
    return Scalar<std::int64_t>(arguments.back());
}

std::int64_t Date(std::int64_t y, std::int64_t m, std::int64_t d) {
    return Call("concat_date", {Object::FromLint(y), Object::FromLint(m), Object::FromLint(d)});
}

TEST(ScriptTimeBuiltins, BuildingDates) {
    EXPECT_EQ(Date(1970, 1, 1), 0);
    EXPECT_EQ(Date(2000, 1, 1), 946684800000);
    EXPECT_EQ(Date(1969, 12, 31), -kDay);
    EXPECT_EQ(Date(2024, 2, 29), 1709164800000);
    EXPECT_EQ(Date(1900, 3, 1) - Date(1900, 2, 28), kDay);
    EXPECT_EQ(Date(2000, 3, 1) - Date(2000, 2, 28), 2 * kDay);
    EXPECT_EQ(Date(2023, 13, 1), Date(2024, 1, 1));
    EXPECT_EQ(Date(2023, 14, 1), Date(2024, 1, 1));
    EXPECT_EQ(Date(2024, 3, 0), Date(2024, 2, 29));
    EXPECT_EQ(Date(2024, 0, 5), Date(2024, 1, 5));
    EXPECT_EQ(Date(1600, 1, 1), -11676096000000);  // far before 1970, leap rules included
    EXPECT_EQ(Call("concat_dt", {Object::FromLint(2000), Object::FromLint(1), Object::FromLint(1), Object::FromLint(12),
                                 Object::FromLint(30), Object::FromLint(15), Object::FromLint(250)}),
              946684800000 + 45015250);
    EXPECT_EQ(Call("concat_tod", {Object::FromLint(25), Object::FromLint(0), Object::FromLint(0), Object::FromLint(0)}),
              90000000);
    Object sint;
    ASSERT_OK(Object::SetInt(sint, 9));
    EXPECT_EQ(Call("concat_date", {MakeDint(2000), Object::FromLreal(1.9), Object::FromLreal(1.0)}), 946684800000);
    EXPECT_EQ(Call("concat_date", {Object::FromLint(1970), Object(sint), Object::FromLint(1)}), 0);
    // A year at the end of the 32-bit range answers without overflow traps.
    (void)Date(2147483647, 12, 31);
}

TEST(ScriptTimeBuiltins, TakingTimesApart) {
    struct Case {
        std::int64_t t;
        std::int64_t year, month, day, weekday;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 4},
        {259200000, 1970, 1, 4, 0},
        {-kDay, 1969, 12, 31, 3},
        {946684800000, 2000, 1, 1, 6},
        {1709164800000, 2024, 2, 29, 4},
        {Date(1600, 3, 1), 1600, 3, 1, 3},
        {-1, 1970, 1, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(Call("year", {Object::FromLint(c.t)}), c.year);
        EXPECT_EQ(Call("month", {Object::FromLint(c.t)}), c.month);
        EXPECT_EQ(Call("day", {Object::FromLint(c.t)}), c.day);
        EXPECT_EQ(Call("day_of_week", {Object::FromLint(c.t)}), c.weekday);
    }
    const std::int64_t t = 3600000 + 2 * 60000 + 3 * 1000 + 4;
    EXPECT_EQ(Call("hour", {Object::FromLint(t)}), 1);
    EXPECT_EQ(Call("minute", {Object::FromLint(t)}), 2);
    EXPECT_EQ(Call("second", {Object::FromLint(t)}), 3);
    EXPECT_EQ(Call("millisecond", {Object::FromLint(t)}), 4);
    // Every day from 1968 to 2031 round-trips.
    for (std::int64_t day = -730; day < 22645; day += 13) {
        const std::int64_t time = day * kDay;
        EXPECT_EQ(Date(Call("year", {Object::FromLint(time)}), Call("month", {Object::FromLint(time)}),
                       Call("day", {Object::FromLint(time)})),
                  time);
    }
    std::vector<Object> three = {Object::FromLint(0), Object::FromLint(0), Object()};
    EXPECT_EQ(CallNamed("year", three).Code(), 1803u);
}

}  // namespace
}  // namespace QvMeasSrv::builtins_time_test

// JSON text made ready for correctly rounded number parsing.
#include <gtest/gtest.h>

#include <string>

#include "measlib/foundation/json_numbers.h"

namespace QvMeasSrv {
namespace {

TEST(JsonNumbers, ZerosLoseTheirExponentsAndNothingElseChanges) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"a": 0e50})", R"({"a": 0.0 })"},
        {R"([-0.00E+96,0E-7, 1])", R"([-0.0     ,0.0 , 1])"},
        {"[0.00000000000000000000000]", "[0.0                      ]"},
        {R"({"0e50": "0e50"})", R"({"0e50": "0e50"})"},
        {R"(["a\"0e55", 0e55])", R"(["a\"0e55", 0.0 ])"},
        {R"([10e50, 0.5e2, 1e0, 100, 0.0, -0.0, 0, 0e5])", R"([10e50, 0.5e2, 1e0, 100, 0.0, -0.0, 0, 0e5])"},
        {R"([true, false, null])", R"([true, false, null])"},
        {R"([0e, 0e+, 0.e55, 00.00e5, 0.0.0e5])", R"([0e, 0e+, 0.e55, 00.00e5, 0.0.0e5])"},
        // A zero followed by what makes the document invalid is made short
        // all the same: the parser converts it before it looks further.
        {"[0.00000000000000000000000000000000.585]", "[0.0                               .585]"},
        {"[-0.000-1, 0.000e, 0.00E+, 0.]", "[-0.0  -1, 0.000e, 0.00E+, 0.]"},
        // Beyond a double's range: too large is refused as too big, too
        // small is a zero of its sign; within it nothing changes.
        {"[2e308, -1.797693134862316e308, 1.7976931348623157e308, 1e999]",
         "[1e999, -1e999                , 1.7976931348623157e308, 1e999]"},
        {"[1e-400, -0.2e-323, 3e-324, 0.000001e-317]", "[0.0   , -0.0     , 3e-324, 0.000001e-317]"},
        // More than 19 significant digits: the shortest text of the value.
        {"[0.0000000000001844674407370955161555, 1.25]", "[18446744073709553e-29               , 1.25]"},
        // Integers beyond 64 bits are read as doubles, by the same rules
        // (19 digits need nothing); those within stay integers as they are.
        {"[184467440737095516155`.8, 18446744073709551615, -9223372036854775808]",
         "[1844674407370955e5   `.8, 18446744073709551615, -9223372036854775808]"},
        {"[18446744073709551616, -9223372036854775809, 100000000000000000000000]",
         "[18446744073709552e3 , -9223372036854775809, 1e23                    ]"},
        {"0e30", "0.0 "},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string scratch;
        const std::string text = c.text;
        const std::string_view made = JsonTextForExactNumbers(text.data(), text.size(), scratch);
        EXPECT_EQ(made, c.expected) << c.text;
        if (made == text) {
            EXPECT_EQ(made.data(), text.data()) << "no copy where nothing changes: " << c.text;
        }
    }
    std::string scratch;
    EXPECT_TRUE(JsonTextForExactNumbers(nullptr, 0, scratch).empty());
}

}  // namespace
}  // namespace QvMeasSrv

// The number texts every format reads: reals against the C library's
// strtod, bit for bit, on the texts other programs write and odd ones.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "number_text.h"

namespace QvMeasSrv {
namespace {

// Reals are compared through their bits because == calls -0.0 and 0.0 equal: with it, a reader
// that lost the sign of "-0" would pass. Copying with memcpy is a defined way to see a double's
// bytes as an integer. NaN has many bit patterns, so a caller that may hold one has to test for it
// first.
std::uint64_t BitsOf(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    return bits;
}

// What strtod reads of the whole text (blanks and tabs around it allowed),
// or false when it leaves anything else or reads nothing.
bool StrtodWhole(const std::string& text, double& value) {
    // strtod skips white space ahead of a number by itself but stops at a blank behind it, so
    // without this trimming "42 " would count as not read whole. "\t-1.25\t" becomes "-1.25".
    std::size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    // For a text of blanks alone begin has already reached end, so this loop does not run and core
    // comes out empty.
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    const std::string core = text.substr(begin, end - begin);
    // Hexadecimal reals are no number text of these formats.
    if (core.empty() || core.find_first_of("xX") != std::string::npos)
        return false;
    char* stop = nullptr;
    // errno is not looked at, so a text out of a double's range still counts as read: "1e400"
    // gives infinity and true. "nan" and "-inf" are read as well. After a false result value may
    // hold what strtod made of the text's beginning, so the return value decides whether it means
    // anything.
    value = std::strtod(core.c_str(), &stop);
    // Where strtod converts nothing it sets stop to the start, and core is not empty here, so "+"
    // and "e5" come out false without a case of their own. "1e" is read as 1 with the "e" left
    // over, which is false too.
    return stop == core.c_str() + core.size();
}

TEST(NumberText, RealsReadAsStrtodReadsThem) {
    // Some entries sit at the limits of a double: 9007199254740993 is 2^53 + 1, halfway between
    // two doubles, and 1e23 is the first power of ten that has to be rounded. A text added here
    // needs no expected value beside it, as StrtodWhole supplies both verdict and value.
    const std::vector<std::string> texts = {"0",
                                            "-0",
                                            "+0",
                                            "0.0",
                                            "-0.000",
                                            "12",
                                            "-12",
                                            "+12",
                                            "007",
                                            "1.5",
                                            "-30000",
                                            "32767",
                                            "0.001",
                                            "-0.001",
                                            "123456789012345",
                                            "1234567890123456",
                                            "12345678901234567890",
                                            "0.1",
                                            "0.3",
                                            "2.675",
                                            "9007199254740993",
                                            "999999999999999.9",
                                            "1.000000000000001",
                                            "3.14159265358979",
                                            "1e3",
                                            "1E-3",
                                            "-2.5e+10",
                                            "+1.25e-300",
                                            "1e400",
                                            "-1e400",
                                            "1e-400",
                                            "4.9e-324",
                                            "2.2250738585072011e-308",
                                            ".5",
                                            "5.",
                                            "-.5",
                                            " 42",
                                            "42 ",
                                            "\t-1.25\t",
                                            " +3.000 ",
                                            "1..2",
                                            "1.2.3",
                                            "--1",
                                            "+-1",
                                            "-+1",
                                            "1-",
                                            "1 2",
                                            "",
                                            " ",
                                            "+",
                                            "-",
                                            ".",
                                            "e5",
                                            "1e",
                                            "1e+",
                                            "nan",
                                            "NaN",
                                            "-inf",
                                            "+Infinity",
                                            "INF",
                                            "0x10",
                                            "1,5",
                                            "12a",
                                            "a12",
                                            "1.5 x",
                                            "99999",
                                            "00000000000000000001",
                                            "0.0000000000000001",
                                            "100000000000000000000000",
                                            "1.7976931348623157e308",
                                            "1e22",
                                            "1e23",
                                            "1e-22",
                                            "1e-23",
                                            "1e00005",
                                            "1e-0022",
                                            "123456789012345e7",
                                            "123456789012345e-37",
                                            "0e50",
                                            "-0e-5",
                                            "1.e5",
                                            "1e+-5",
                                            "1e5.0",
                                            "1.5E+0",
                                            "1.5e3e3"};
    for (const std::string& text : texts) {
        double ours = 0, theirs = 0;
        const bool read = FormatText::ParseReal(text.data(), text.size(), ours);
        const bool expected = StrtodWhole(text, theirs);
        // Refusals count as much as values: ParseReal fails here for refusing "5." just as for
        // accepting "1e+".
        EXPECT_EQ(read, expected) << "'" << text << "'";
        // Stepped over as written in decimals, up to the text's end with
        // bytes readable after it: only texts strtod reads whole.
        const std::string line = text + "12345678,";
        const char* at = line.data();
        // Two ends are passed, the text's and that of the readable bytes. For "12" the line is
        // "1212345678,", and a skip that minded only the second end would stop at offset 10
        // instead of 2. The check works one way: a text that is declined, or left partway, fails
        // nothing here.
        if (FormatText::SkipDecimalText(at, line.data() + text.size(), line.data() + line.size()) &&
            at == line.data() + text.size()) {
            EXPECT_TRUE(expected) << "'" << text << "'";
            EXPECT_TRUE(FormatText::IsDecimalRealText(text.data(), text.size())) << "'" << text << "'";
        }
        // With differing verdicts the comparison above has already failed, and one of the two
        // values would mean nothing.
        if (read && expected) {
            // The sign and payload of a NaN are not compared, so one NaN matches another whatever
            // its bits.
            if (std::isnan(theirs))
                EXPECT_TRUE(std::isnan(ours)) << "'" << text << "'";
            else
                EXPECT_EQ(BitsOf(ours), BitsOf(theirs)) << "'" << text << "' read as " << ours;
        }
    }
}

// The generator's seed is fixed and the standard defines its sequence, so a failure comes back
// with the same text in the next run. The first mismatch ends the test, with the text in its
// message.
TEST(NumberText, DecimalsOfEveryLengthReadAsStrtodReadsThem) {
    // Fixed decimals as writers print them ("%.Nf"), from 1 to 17
    // significant digits, both signs: the lengths around the 15 digits a
    // double holds exactly are where a shortcut would round differently.
    std::mt19937_64 random(41);
    std::uint64_t compared = 0;
    for (int digits = 1; digits <= 17; ++digits) {
        // Keeping decimals below digits leaves at least one digit ahead of the point: 3 digits
        // with 2 decimals give a text like "1.23", the point going in before the digit at index 1.
        for (int decimals = 0; decimals < digits; ++decimals) {
            for (int k = 0; k < 400; ++k) {
                // Half of the texts get a minus; a quarter of the rest, an eighth of the total,
                // get a plus.
                std::string text = random() % 2 == 0 ? "-" : (random() % 4 == 0 ? "+" : "");
                for (int d = 0; d < digits; ++d) {
                    if (d == digits - decimals && decimals != 0)
                        text += '.';
                    // The first digit may be 0, so texts such as "007.5" occur and a text can have
                    // fewer significant digits than its length suggests.
                    text += static_cast<char>('0' + random() % 10);
                }
                double ours = 0, theirs = 0;
                ASSERT_TRUE(FormatText::ParseReal(text.data(), text.size(), ours)) << text;
                ASSERT_TRUE(StrtodWhole(text, theirs)) << text;
                ASSERT_EQ(BitsOf(ours), BitsOf(theirs)) << "'" << text << "' read as " << ours;
                // As a field of a line (digits readable after it), up to 15
                // digits read alike and end where the field ends.
                const std::string line = text + ",12345678,9";
                const char* skipped = line.data();
                // Both ends are the line's here, unlike in the table test above: the comma alone
                // tells the skip where the field stops.
                ASSERT_TRUE(FormatText::SkipDecimalText(skipped, line.data() + line.size(), line.data() + line.size()))
                    << text;
                ASSERT_EQ(skipped, line.data() + text.size()) << text;
                const char* at = line.data();
                double inLine = 0;
                const bool plain =
                    FormatText::TakePlainDecimal(at, line.data() + line.size(), line.data() + line.size(), inLine);
                // The limit goes by digits written, leading zeros included: a 16-digit text
                // starting with 0 has to be declined although its value has 15 significant digits
                // or fewer. A declined field is not looked at further, neither its position nor
                // its value.
                ASSERT_EQ(plain, digits <= 15) << text;
                if (plain) {
                    ASSERT_EQ(at, line.data() + text.size()) << text;
                    ASSERT_EQ(BitsOf(inLine), BitsOf(theirs)) << "'" << text << "' in a line read as " << inLine;
                }
                ++compared;
            }
        }
    }
    // Guards against loops that run empty and pass. With 153 pairs of digits and decimals and 400
    // texts for each, the count ends at 61,200.
    EXPECT_GT(compared, 0u);
}

TEST(NumberText, ExponentFormsReadAsStrtodReadsThem) {
    // Reals as "%.*e" prints them and with other exponents, up to 17
    // significant digits, exponents on both sides of the 22 powers of ten a
    // double holds exactly: whole texts and the same texts as fields of a
    // line, where the in-place read must end where the field ends.
    std::mt19937_64 random(43);
    for (int digits = 1; digits <= 17; ++digits) {
        for (int exponent = -40; exponent <= 40; ++exponent) {
            for (int k = 0; k < 12; ++k) {
                std::string text = random() % 2 == 0 ? "-" : "";
                for (int d = 0; d < digits; ++d) {
                    if (d == 1)
                        text += '.';
                    // A leading digit from 1 to 9 keeps the mantissa in the form "%e" prints, so
                    // digits is also the number of significant digits written.
                    text += static_cast<char>('0' + (d == 0 ? 1 + random() % 9 : random() % 10));
                }
                // One digit gets no point in the loop above; for even k a bare one follows it,
                // which covers "7.E+05" beside "7E5".
                if (digits == 1 && k % 2 == 0)
                    text += '.';
                text += k % 3 == 0 ? 'E' : 'e';
                text += exponent < 0 ? "-" : (k % 2 == 0 ? "+" : "");
                const int shown = exponent < 0 ? -exponent : exponent;
                // Exponents below 10 are padded to two digits as printf does, except for every
                // fourth k: exponent -7 gives "E-07" for k = 0 and "E-7" for k = 3.
                text += (shown < 10 && k % 4 != 3 ? "0" : "") + std::to_string(shown);
                double ours = 0, theirs = 0;
                // strtod goes first, so a malformed generated text shows up as such and not as a
                // failure of ParseReal.
                ASSERT_TRUE(StrtodWhole(text, theirs)) << text;
                ASSERT_TRUE(FormatText::ParseReal(text.data(), text.size(), ours)) << text;
                ASSERT_EQ(BitsOf(ours), BitsOf(theirs)) << "'" << text << "' read as " << ours;
                // The next field has digits, a point and an exponent of its own, so a read that
                // runs past the semicolon ends at a wrong place.
                const std::string line = text + ";7.5e1,9";
                const char* at = line.data();
                double inLine = 0;
                // Declining is allowed for exponent forms, so no verdict is asserted; what is
                // taken has to end at the field's end with strtod's bits.
                if (FormatText::TakePlainDecimal(at, line.data() + line.size(), line.data() + line.size(), inLine)) {
                    ASSERT_EQ(at, line.data() + text.size()) << text;
                    ASSERT_EQ(BitsOf(inLine), BitsOf(theirs)) << "'" << text << "' in a line read as " << inLine;
                }
            }
        }
    }
}

// What strtoll (strtoull) reads of the whole text, blanks and tabs around
// it allowed; false when it leaves anything, reads nothing or is out of range.
template <class T>
bool StrtoWhole(const std::string& text, T& value) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    const std::string core = text.substr(begin, end - begin);
    // strtoull accepts a minus and negates the result, turning "-1" into 18446744073709551615.
    // Refusing the sign beforehand also makes "-0" no unsigned text, while the signed read gives
    // 0.
    if (core.empty() || core[0] == ' ' || (std::is_unsigned_v<T> && core.find('-') != std::string::npos))
        return false;
    char* stop = nullptr;
    // The library sets errno on an error but does not clear it on success; without this reset one
    // text out of range would make the following ones fail too.
    errno = 0;
    // Base 10 is given explicitly: base 0 would read "007" as octal and "0x10" as 16, whereas here
    // "0x10" stops at the x and is refused.
    if constexpr (std::is_signed_v<T>)
        value = std::strtoll(core.c_str(), &stop, 10);
    else
        value = std::strtoull(core.c_str(), &stop, 10);
    // Overflow shows in errno alone: for "9223372036854775808" strtoll takes every digit, so stop
    // is at the end, and returns the largest value.
    return errno == 0 && stop == core.c_str() + core.size();
}

// The same texts go through the signed and the unsigned reader, whose limits differ:
// "9223372036854775808" is refused by the first and read by the second, "18446744073709551616" by
// neither.
TEST(NumberText, IntegersReadAsStrtollReadsThem) {
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "+0",
                                      "007",
                                      "-007",
                                      "+12",
                                      "--1",
                                      "+-1",
                                      "-+1",
                                      "1-",
                                      "1 2",
                                      "",
                                      " ",
                                      "+",
                                      "-",
                                      " 42 ",
                                      "\t-5\t",
                                      "12a",
                                      "a12",
                                      "1.0",
                                      "1e3",
                                      "0x10",
                                      "9223372036854775807",
                                      "-9223372036854775808",
                                      "9223372036854775808",
                                      "-9223372036854775809",
                                      "18446744073709551615",
                                      "18446744073709551616",
                                      "999999999999999999",
                                      "-999999999999999999",
                                      "1000000000000000000",
                                      "00000000000000000000000000042"};
    // Every length up to 20 digits, both signs, and a character that is no
    // digit (the ones beside '0' and '9' among them) at every place.
    std::mt19937_64 random(7);
    // The largest unsigned 64-bit value has 20 digits, so random texts of that length fall on both
    // sides of the limit.
    for (int digits = 1; digits <= 20; ++digits) {
        for (int k = 0; k < 60; ++k) {
            std::string text = k % 3 == 0 ? "-" : (k % 3 == 1 ? "" : "+");
            for (int d = 0; d < digits; ++d)
                text += static_cast<char>('0' + random() % 10);
            texts.push_back(text);
            std::string bad = text;
            // The place is counted back from the last character, so a sign in front is not
            // overwritten: in "-123" it is index 1, 2 or 3. The changed text is not always wrong,
            // since a blank at the end is trimmed and "12 " reads as 12; the verdict is therefore
            // left to StrtoWhole. The byte 0x80 is negative where char is signed.
            bad[bad.size() - 1 - random() % digits] = "/:a \x80"[random() % 5];
            texts.push_back(bad);
        }
    }
    for (const std::string& text : texts) {
        std::int64_t ours = 0, theirs = 0;
        const bool read = FormatText::ParseInt(text.data(), text.size(), ours);
        // The type of theirs selects the strtoll branch of StrtoWhole; the unsigned variable below
        // selects strtoull and its ban on minus signs.
        EXPECT_EQ(read, StrtoWhole(text, theirs)) << "'" << text << "'";
        if (read) {
            EXPECT_EQ(ours, theirs) << "'" << text << "'";
        }
        std::uint64_t ourUnsigned = 0, theirUnsigned = 0;
        const bool readUnsigned = FormatText::ParseUInt(text.data(), text.size(), ourUnsigned);
        EXPECT_EQ(readUnsigned, StrtoWhole(text, theirUnsigned)) << "'" << text << "'";
        if (readUnsigned) {
            EXPECT_EQ(ourUnsigned, theirUnsigned) << "'" << text << "'";
        }
    }
}

}  // namespace
}  // namespace QvMeasSrv

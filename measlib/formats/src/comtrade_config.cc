/*
 * Reads and writes the text of a COMTRADE configuration and converts its times and formats.
 * ParseComtradeCfg splits the stream into lines and consumes them strictly in order, because the
 * revision and the counts read early decide how later lines are understood. Writing goes through
 * WriteBody, either with final values or as a template whose end sample and times are filled in
 * later by PatchComtradeCfg at remembered stream positions. Times pass through ComtradeDateTime on
 * their way between text and 100-nanosecond ticks since 1601. The line order in WriteBody and in
 * the parser must be changed together.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/comtrade.h"
#include "number_text.h"

namespace QvMeasSrv {
namespace {

// A configuration text larger than this is no configuration.
constexpr std::size_t kMaxCfgBytes = 64u << 20;

// The cast to unsigned char is needed because isspace is undefined for negative char values, as
// bytes above 127 can be.
std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Returns at least one field, even for an empty line, so callers may use element 0 without a
// check. A trailing comma yields a last empty field, and there is no quoting: a comma always
// separates.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        out.push_back(Trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

// Reads digits up to the first other character, so "12A" gives 12, while text without leading
// digits gives 0. A number too large for 64 bits becomes UINT64_MAX instead of wrapping to a
// small, plausible one.
std::uint64_t LeadingUInt(const std::string& text) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    for (; i < text.size() && i < 31 && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Rearranged form of value * 10 + digit > UINT64_MAX that cannot overflow itself.
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// White space and a plus sign are skipped by hand because from_chars accepts neither. Unlike
// strtod it always expects a point as decimal separator, whatever the locale. Text that is no
// number gives 0.
double LeadingReal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    double value = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // On a range error from_chars leaves the value untouched, which would read as 0. strtod tells
    // the cases apart: 1e999 gives infinity, a number too small gives one at or near zero.
    if (result.ec == std::errc::result_out_of_range) {
        std::string copy = text.substr(i);
        return std::strtod(copy.c_str(), nullptr);
    }
    return result.ec == std::errc() ? value : 0.0;
}

std::string Real(double value) {
    std::string out;
    FormatText::AppendRealShortest(out, value, false);
    return out;
}

// Channel limits are written as integers, so the fraction is cut off: -1.9 becomes -1. Values
// outside the 64-bit range, such as the limits of a real type, are clamped because casting them
// would be undefined; NaN becomes 0.
std::string Int64Of(double value) {
    std::int64_t v = 0;
    if (std::isnan(value))
        v = 0;
    else if (value >= 9223372036854775807.0)
        v = INT64_MAX;
    else if (value <= -9223372036854775808.0)
        v = INT64_MIN;
    else
        v = static_cast<std::int64_t>(value);
    return std::to_string(v);
}

// Hands out the lines in order and gives empty strings after the last one. A short configuration
// therefore reads as empty fields, and the parser has to check explicitly where a missing line
// matters.
class Lines {
  public:
    explicit Lines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    std::string Next() { return next_ < lines_.size() ? lines_[next_++] : std::string(); }
    // Lets the parser compare a count from the text with the lines that are left before it
    // allocates anything.
    std::size_t Remaining() const { return next_ < lines_.size() ? lines_.size() - next_ : 0; }

  private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

// Writes all lines in file order. With placeholders set, positions must not be null, and the
// stream must support tellp; failure then keeps the first position that could not be read.
void WriteBody(std::ostream& out, const ComtradeConfig& c, bool placeholders, ComtradeCfgPositions* positions,
               Result& failure) {
    out << c.stationName << ',' << c.recDevId;
    // Revision 1991 has no year field. The parser treats a missing third field as 1991, so the two
    // agree.
    if (c.revYear != 1991)
        out << ',' << c.revYear;
    out << "\r\n";
    // Total first, then both kinds with their letter: three analog and two status channels give
    // 5,3A,2D.
    out << c.analog.size() + c.status.size() << ',' << c.analog.size() << "A," << c.status.size() << "D\r\n";
    for (const ComtradeAnalogChannel& a : c.analog)
        out << a.index << ',' << a.chId << ',' << a.ph << ',' << a.ccbm << ',' << a.uu << ',' << Real(a.a) << ','
            << Real(a.b) << ',' << Real(a.skew) << ',' << Int64Of(a.min) << ',' << Int64Of(a.max) << ','
            << Real(a.primary) << ',' << Real(a.secondary) << ',' << a.ps << "\r\n";
    for (const ComtradeStatusChannel& s : c.status)
        out << s.index << ',' << s.chId << ',' << s.ph << ',' << s.ccbm << ',' << s.y << "\r\n";
    out << Real(c.lineFrequency) << "\r\n";
    out << c.rates.size() << "\r\n";
    // Without sampling rates the count line says 0, but one rate line still follows. The parser
    // expects that line too.
    const std::size_t rateLines = c.rates.empty() ? 1 : c.rates.size();
    for (std::size_t i = 0; i < rateLines; ++i) {
        const ComtradeSamplingRate rate = c.rates.empty() ? ComtradeSamplingRate() : c.rates[i];
        out << Real(rate.samp) << ',';
        if (placeholders) {
            // The position is taken right before the ten zeros of the last rate line, whose end
            // sample is the one patched later.
            if (i + 1 == rateLines) {
                positions->endsamp = static_cast<std::int64_t>(out.tellp());
                if (positions->endsamp < 0 && failure.IsOk())
                    failure = Result::FromCodeText(ErrorCode::Unspecified,
                                                   "COMTRADE: failed to query endsamp stream position", QV_HERE);
            }
            out << "0000000000\r\n";
        } else {
            out << rate.endsamp << "\r\n";
        }
    }
    if (placeholders) {
        // Both time placeholders are 26 characters long, the width that PatchComtradeCfg
        // overwrites. Changing one without the other would damage the line end or leave old digits
        // behind.
        positions->start = static_cast<std::int64_t>(out.tellp());
        if (positions->start < 0 && failure.IsOk())
            failure = Result::FromCodeText(ErrorCode::Unspecified,
                                           "COMTRADE: failed to query start time stream position", QV_HERE);
        out << "01/01/1970,00:00:00.000000\r\n";
        positions->trigger = static_cast<std::int64_t>(out.tellp());
        if (positions->trigger < 0 && failure.IsOk())
            failure = Result::FromCodeText(ErrorCode::Unspecified,
                                           "COMTRADE: failed to query trigger time stream position", QV_HERE);
        out << "01/01/1970,00:00:00.000000\r\n";
    } else {
        out << ComtradeFormatDateTime(c.startTime, c.revYear) << "\r\n";
        out << ComtradeFormatDateTime(c.triggerTime, c.revYear) << "\r\n";
    }
    out << ComtradeDataFormatName(c.dataFormat) << "\r\n";
    if (c.revYear != 1991)
        out << Real(c.timeMultiplier) << "\r\n";
    // The time code and time quality lines exist only in revision 2013.
    if (c.revYear == 2013) {
        out << c.timeCode << ',' << c.localCode << "\r\n";
        out << c.tmqCode << ',' << c.leapSecond << "\r\n";
    }
}

}  // namespace

// Fails on oversized text, an empty first line, counts that do not fit and an unknown file type.
// Other missing or malformed fields fall back to defaults or zero.
ResultOr<ComtradeConfig> ParseComtradeCfg(std::istream& in) {
    std::vector<std::string> lines;
    std::size_t total = 0;
    std::string line;
    while (std::getline(in, line)) {
        total += line.size() + 1;
        // Checked while reading, so the collected lines cannot grow without limit.
        if (total > kMaxCfgBytes)
            return Result::FromCodeText(ErrorCode::Unspecified, "CFG: configuration text is too large", QV_HERE);
        // Removes the carriage return of CRLF line ends and the Ctrl-Z character that old DOS
        // programs put at the end of text files.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == '\x1a'))
            line.pop_back();
        lines.push_back(line);
    }
    Lines text(std::move(lines));
    ComtradeConfig c;
    const std::vector<std::string> station = Fields(text.Next());
    if (station.size() == 1 && station[0].empty())
        return Result::FromCodeText(ErrorCode::Unspecified, "CFG: empty first line", QV_HERE);
    c.stationName = station[0];
    c.revYear = 1991;
    if (station.size() >= 2) {
        c.recDevId = station[1];
        // An unknown year is treated as 1991, which also selects month before day in the times and
        // no time multiplier line.
        if (station.size() >= 3)
            c.revYear = station[2] == "2013" ? 2013 : station[2] == "2001" ? 2001 : station[2] == "1999" ? 1999 : 1991;
    }
    std::vector<std::string> counts = Fields(text.Next());
    if (counts.size() < 3)
        return Result::FromCodeText(ErrorCode::Unspecified, "CFG: invalid channel count line", QV_HERE);
    auto strip = [](std::string field, char letter) {
        // Adding 32 gives the lower case letter in ASCII, so 3A and 3a both count.
        if (!field.empty() && (field.back() == letter || field.back() == letter + 32))
            field.pop_back();
        return field;
    };
    // Oversized counts saturate and so still fail the check below. That check compares nA first,
    // which keeps the subtraction of nA from wrapping around.
    const std::uint64_t nA = LeadingUInt(strip(counts[1], 'A'));
    const std::uint64_t nD = LeadingUInt(strip(counts[2], 'D'));
    // Every channel has its own line: a count the text cannot hold is a lie.
    if (nA > text.Remaining() || nD > text.Remaining() - nA)
        return Result::FromCodeText(ErrorCode::Unspecified, "CFG: channel counts exceed the lines of the configuration",
                                    QV_HERE);
    c.analog.resize(static_cast<std::size_t>(nA));
    for (ComtradeAnalogChannel& a : c.analog) {
        const std::vector<std::string> f = Fields(text.Next());
        // A null pointer marks a field that the line does not have, and the default of the channel
        // is then kept. A numeric field that is present but empty is read as 0.
        auto at = [&](std::size_t i) -> const std::string* { return i < f.size() ? &f[i] : nullptr; };
        if (at(0))
            a.index = static_cast<std::uint32_t>(LeadingUInt(*at(0)));
        if (at(1))
            a.chId = *at(1);
        if (at(2))
            a.ph = *at(2);
        if (at(3))
            a.ccbm = *at(3);
        if (at(4))
            a.uu = *at(4);
        if (at(5))
            a.a = LeadingReal(*at(5));
        if (at(6))
            a.b = LeadingReal(*at(6));
        if (at(7))
            a.skew = LeadingReal(*at(7));
        if (at(8))
            a.min = LeadingReal(*at(8));
        if (at(9))
            a.max = LeadingReal(*at(9));
        if (at(10))
            a.primary = LeadingReal(*at(10));
        if (at(11))
            a.secondary = LeadingReal(*at(11));
        if (at(12) && !at(12)->empty())
            a.ps = (*at(12))[0];
    }
    c.status.resize(static_cast<std::size_t>(nD));
    for (ComtradeStatusChannel& s : c.status) {
        const std::vector<std::string> f = Fields(text.Next());
        if (f.size() > 0)
            s.index = static_cast<std::uint32_t>(LeadingUInt(f[0]));
        if (f.size() > 1)
            s.chId = f[1];
        if (f.size() > 2)
            s.ph = f[2];
        if (f.size() > 3)
            s.ccbm = f[3];
        if (f.size() > 4)
            s.y = static_cast<std::uint32_t>(LeadingUInt(f[4]));
    }
    c.lineFrequency = LeadingReal(Trim(text.Next()));
    // A count of zero still has one rate line, so it is treated as 1.
    std::uint64_t nrates = LeadingUInt(Trim(text.Next()));
    if (nrates == 0)
        nrates = 1;
    // The extra one lets a text that ends here through to the file type check, which then reports
    // it.
    if (nrates > text.Remaining() + 1)
        return Result::FromCodeText(ErrorCode::Unspecified,
                                    "CFG: sampling rate count exceeds the lines of the configuration", QV_HERE);
    c.rates.resize(static_cast<std::size_t>(nrates));
    for (ComtradeSamplingRate& r : c.rates) {
        const std::vector<std::string> f = Fields(text.Next());
        r.samp = LeadingReal(f[0]);
        r.endsamp = f.size() > 1 ? LeadingUInt(f[1]) : 0;
    }
    // The revision must be known by now, as it decides the order of day and month.
    c.startTime = ComtradeParseDateTime(text.Next(), c.revYear);
    c.triggerTime = ComtradeParseDateTime(text.Next(), c.revYear);
    // The file type line follows the time lines: a configuration cut
    // before it (or within it) has no trustworthy times either.
    std::string type = Trim(text.Next());
    for (char& ch : type)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // ParseComtradeDataFormat would take any unknown word for ASCII, so the word has to be checked
    // before it is called.
    if (type != "ASCII" && type != "BINARY" && type != "BINARY32" && type != "FLOAT32")
        return Result::FromCodeText(ErrorCode::Unspecified, "CFG: missing or unknown data file type", QV_HERE);
    c.dataFormat = ParseComtradeDataFormat(type);
    if (c.revYear != 1991) {
        const std::string t = Trim(text.Next());
        // A missing multiplier must become 1; as 0 it would cancel every time offset it is applied
        // to.
        c.timeMultiplier = t.empty() ? 1.0 : LeadingReal(t);
    }
    if (c.revYear == 2013) {
        const std::vector<std::string> codes = Fields(text.Next());
        c.timeCode = codes[0];
        c.localCode = codes.size() > 1 ? codes[1] : std::string();
        const std::vector<std::string> quality = Fields(text.Next());
        c.tmqCode = quality[0];
        c.leapSecond = quality.size() > 1 ? static_cast<std::uint32_t>(LeadingUInt(quality[1])) : 0;
    }
    return c;
}

// Positions may be null here because WriteBody uses them only for placeholders.
Result WriteComtradeCfg(std::ostream& out, const ComtradeConfig& config) {
    Result failure;
    WriteBody(out, config, false, nullptr, failure);
    return Result();
}

// The positions belong to this stream and are meant for PatchComtradeCfg once the recording's end
// sample and times are known.
ResultOr<ComtradeCfgPositions> WriteComtradeCfgTemplate(std::ostream& out, const ComtradeConfig& config) {
    ComtradeCfgPositions positions;
    Result failure;
    WriteBody(out, config, true, &positions, failure);
    if (!failure.IsOk())
        return failure;
    return positions;
}

// Overwrites the placeholders in place, so each text must have exactly the reserved width. The
// revision has to be the one the template was written with, or day and month are swapped.
// Afterwards the stream stands behind the trigger time, not at its end.
Result PatchComtradeCfg(std::ostream& out, const ComtradeCfgPositions& positions, std::uint64_t endsamp,
                        const ComtradeDateTime& start, const ComtradeDateTime& trigger, std::uint32_t revision) {
    // The placeholder holds ten digits; a larger number would overwrite the
    // line end behind it.
    if (endsamp > 9999999999ull)
        return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: failed to format endsamp", QV_HERE);
    char digits[16];
    // Leading zeros fill the field: 4500 becomes 0000004500.
    std::snprintf(digits, sizeof digits, "%010llu", static_cast<unsigned long long>(endsamp));
    // A failed or end-of-file state left from earlier use would make the seeks fail.
    out.clear();
    if (!out.seekp(positions.endsamp))
        return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: failed to seek to endsamp offset", QV_HERE);
    out.write(digits, 10);
    if (!out.seekp(positions.start))
        return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: failed to seek to start time offset", QV_HERE);
    // A time with nanoseconds is 29 characters long. Cutting it to 26 drops the last three digits
    // and keeps the line end intact.
    out.write(ComtradeFormatDateTime(start, revision).substr(0, 26).c_str(), 26);
    if (!out.seekp(positions.trigger))
        return Result::FromCodeText(ErrorCode::Unspecified, "COMTRADE: failed to seek to trigger time offset", QV_HERE);
    out.write(ComtradeFormatDateTime(trigger, revision).substr(0, 26).c_str(), 26);
    return Result();
}

// Never reports an error. Without two slashes and a comma the result is a default time; with a
// date but an incomplete time of day only the date is set.
ComtradeDateTime ComtradeParseDateTime(const std::string& raw, std::uint32_t revision) {
    ComtradeDateTime t;
    std::string text = raw;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    text = text.substr(i);
    const std::size_t slash1 = text.find('/');
    if (slash1 == std::string::npos)
        return t;
    const std::size_t slash2 = text.find('/', slash1 + 1);
    if (slash2 == std::string::npos)
        return t;
    const std::size_t comma = text.find(',', slash2 + 1);
    if (comma == std::string::npos)
        return t;
    const auto number = [](const std::string& s) { return static_cast<std::uint32_t>(LeadingUInt(s)); };
    std::uint32_t first = number(text.substr(0, slash1));
    std::uint32_t second = number(text.substr(slash1 + 1, slash2 - slash1 - 1));
    t.year = number(text.substr(slash2 + 1, comma - slash2 - 1));
    // Revision 1991 writes the month first: 01/02/2020 is 2 January there and 1 February in later
    // revisions.
    if (revision == 1991) {
        t.month = first;
        t.day = second;
    } else {
        t.day = first;
        t.month = second;
    }
    const std::string rest = text.substr(comma + 1);
    if (rest.empty())
        return t;
    const std::size_t colon1 = rest.find(':');
    const std::size_t colon2 = colon1 == std::string::npos ? std::string::npos : rest.find(':', colon1 + 1);
    if (colon2 == std::string::npos)
        return t;
    t.hour = number(rest.substr(0, colon1));
    t.minute = number(rest.substr(colon1 + 1, colon2 - colon1 - 1));
    const std::string seconds = rest.substr(colon2 + 1);
    const std::size_t dot = seconds.find('.');
    if (dot == std::string::npos) {
        t.second = number(seconds);
    } else {
        t.second = number(seconds.substr(0, dot));
        // Six digits of fraction give microseconds; revision 2013 allows
        // nine (nanoseconds).
        std::string fraction = seconds.substr(dot + 1, 9);
        std::size_t digits = 0;
        // Only the leading digits count, so trailing blanks or other text do not end up in the
        // fraction.
        while (digits < fraction.size() && fraction[digits] >= '0' && fraction[digits] <= '9')
            ++digits;
        fraction.resize(digits);
        t.nanoResolution = digits > 6;
        // Zeros on the right keep the value of a short fraction: "5" becomes 500000000, which is
        // 500000 microseconds and 0 nanoseconds.
        fraction.append(9 - digits, '0');
        t.microsecond = number(fraction.substr(0, 6));
        t.nanosecond = number(fraction.substr(6, 3));
    }
    return t;
}

std::string ComtradeFormatDateTime(const ComtradeDateTime& t, std::uint32_t revision) {
    // Large enough for the worst case: seven numbers of ten digits, three nanosecond digits, six
    // separators and the terminating zero make 80. The modulo on the nanoseconds keeps to that
    // bound.
    char text[80];
    const std::uint32_t a = revision == 1991 ? t.month : t.day;
    const std::uint32_t b = revision == 1991 ? t.day : t.month;
    if (t.nanoResolution)
        std::snprintf(text, sizeof text, "%02u/%02u/%04u,%02u:%02u:%02u.%06u%03u", a, b, t.year, t.hour, t.minute,
                      t.second, t.microsecond, t.nanosecond % 1000);
    else
        std::snprintf(text, sizeof text, "%02u/%02u/%04u,%02u:%02u:%02u.%06u", a, b, t.year, t.hour, t.minute, t.second,
                      t.microsecond);
    return text;
}

namespace {
bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1601-01-01 to the first of the month (proleptic Gregorian).
std::int64_t DaysBefore(std::int64_t year, std::int64_t month) {
    static const int kCumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const std::int64_t y = year - 1601;
    // Counts the leap days of the years completed since 1601. For March 2000 y is 399, so the
    // years give 145635 + 99 - 3 + 0 = 145731 days, and the months add 59 plus the leap day.
    std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    // A month outside 1 to 12 counts as the start of the year and so never reads beyond the table.
    if (month >= 1 && month <= 12) {
        days += kCumulative[month - 1];
        if (month > 2 && IsLeap(year))
            ++days;
    }
    return days;
}
}  // namespace

// The result counts 100-nanosecond ticks since 1601-01-01; the nanosecond field does not enter it.
// 1970-01-01 is 134774 days later and gives 116444736000000000.
std::int64_t ComtradeDateTimeToFileTime(const ComtradeDateTime& t) {
    const std::int64_t days = DaysBefore(t.year, t.month) + static_cast<std::int64_t>(t.day) - 1;
    const std::int64_t seconds =
        days * 86400 + static_cast<std::int64_t>(t.hour) * 3600 + static_cast<std::int64_t>(t.minute) * 60 + t.second;
    // Computed in 128 bits because a large year from the text would overflow 64 bits. The result
    // is then clamped.
    const __int128 fileTime = static_cast<__int128>(seconds) * 10000000 + static_cast<__int128>(t.microsecond) * 10;
    if (fileTime > INT64_MAX)
        return INT64_MAX;
    if (fileTime < INT64_MIN)
        return INT64_MIN;
    return static_cast<std::int64_t>(fileTime);
}

// The correction is in the same 100-nanosecond ticks as the file time, and the result is in
// nanoseconds from the DC epoch. If it does not fit into 64 bits, dcTime stays unchanged and false
// is returned.
bool ComtradeFileTimeToDcTime(std::int64_t fileTime, std::int64_t correction, std::int64_t& dcTime) {
    const __int128 ns = (static_cast<__int128>(fileTime) + correction - kFileTimeOfDcEpoch) * 100;
    if (ns > INT64_MAX || ns < INT64_MIN)
        return false;
    dcTime = static_cast<std::int64_t>(ns);
    return true;
}

// Inverse of ComtradeDateTimeToFileTime down to the microsecond; the last decimal digit of the
// ticks is lost. Negative input gives 1601-01-01.
ComtradeDateTime ComtradeDateTimeFromFileTime(std::int64_t fileTime) {
    ComtradeDateTime t;
    if (fileTime < 0)
        fileTime = 0;
    std::int64_t seconds = fileTime / 10000000;
    t.microsecond = static_cast<std::uint32_t>((fileTime % 10000000) / 10);
    std::int64_t days = seconds / 86400;
    seconds %= 86400;
    t.hour = static_cast<std::uint32_t>(seconds / 3600);
    t.minute = static_cast<std::uint32_t>(seconds % 3600 / 60);
    t.second = static_cast<std::uint32_t>(seconds % 60);
    // The calendar repeats after 400 years of 146097 days, and 1601 starts such a cycle. Skipping
    // whole cycles leaves fewer than 400 years for the loop.
    std::int64_t year = 1601 + days / 146097 * 400;
    days %= 146097;
    while (days >= (IsLeap(year) ? 366 : 365)) {
        days -= IsLeap(year) ? 366 : 365;
        ++year;
    }
    std::int64_t month = 1;
    // Both terms count from 1601, so their difference is the day of the year on which the next
    // month starts, leap day included.
    while (month < 12 && days >= DaysBefore(year, month + 1) - DaysBefore(year, 1))
        ++month;
    t.year = static_cast<std::uint32_t>(year);
    t.month = static_cast<std::uint32_t>(month);
    t.day = static_cast<std::uint32_t>(days - (DaysBefore(year, month) - DaysBefore(year, 1)) + 1);
    return t;
}

// Moves a time forward by count samples: 5000 samples at rate 1000 with multiplier 1 add 5
// seconds, or 50000000 ticks. If the rate is unusable or the advance too large, the time is
// returned unchanged.
std::int64_t ComtradeAdvanceTime(std::uint64_t count, std::int64_t fileTime, double rate, double multiplier) {
    // Written as a negation so that a NaN rate is refused along with zero and negative ones.
    if (!(rate > 0))
        return fileTime;
    const double advance = static_cast<double>(count) / rate * 10000000.0 * multiplier;
    // The bound lies just below 2^63, so the cast to a 64-bit integer stays defined.
    if (!std::isfinite(advance) || advance >= 9.2e18 || advance <= -9.2e18)
        return fileTime;
    return fileTime + static_cast<std::int64_t>(advance);
}

const char* ComtradeDataFormatName(std::uint32_t format) {
    switch (format) {
        case kComtradeBinary: return "BINARY";
        case kComtradeBinary32: return "BINARY32";
        case kComtradeFloat32: return "FLOAT32";
        default: return "ASCII";
    }
}

// Skips leading spaces and ignores case, but trailing text counts, so callers should trim it.
// Anything unknown is ASCII, as in ComtradeDataFormatName.
std::uint32_t ParseComtradeDataFormat(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::string word = text.substr(i, 15);
    for (char& ch : word)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (word == "BINARY")
        return kComtradeBinary;
    if (word == "BINARY32")
        return kComtradeBinary32;
    if (word == "FLOAT32")
        return kComtradeFloat32;
    return kComtradeAscii;
}

// Status channels are packed 16 to a word, and a started word counts in full: 16 channels need one
// word, 17 need two.
std::uint32_t ComtradeStatusWordCount(std::uint32_t statusCount) { return (statusCount + 15) / 16; }

// The 8 bytes are the sample number and the time stamp in front of the values. Three analog and 17
// status channels take 8 + 6 + 4 = 18 bytes in BINARY and 24 in the 32-bit formats. ASCII records
// vary in length, hence 0.
std::uint64_t ComtradeRecordSize(std::uint32_t format, std::uint64_t analogCount, std::uint64_t statusCount) {
    const std::uint64_t words = (statusCount + 15) / 16;
    switch (format) {
        case kComtradeBinary: return 8 + 2 * analogCount + 2 * words;
        case kComtradeBinary32:
        case kComtradeFloat32: return 8 + 4 * analogCount + 2 * words;
        default: return 0;
    }
}

}  // namespace QvMeasSrv

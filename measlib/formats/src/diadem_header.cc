#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/formats/diadem.h"
#include "measlib/model/model_log.h"
#include "number_text.h"

namespace QvMeasSrv {
namespace {

const char* const kMagic = "DIAEXTENDED  {@:ENGLISH";
const char* const kMagicVariant = "DIAEXTENED  {@:ENGLISH";
const char* const kWords[12] = {"REAL32", "REAL48", "REAL64", "MSREAL32", "INT16",  "INT32",
                                "WORD8",  "WORD16", "WORD32", "TWOC12",   "TWOC16", "ASCII"};

void TrimEnd(std::string& line) {
    while (!line.empty() && (line.back() == ' ' || (line.back() >= 9 && line.back() <= 13)))
        line.pop_back();
}

Result ScanFailed() {
    return Result::FromCodeText(ErrorCode::Unspecified, "Failed to scan arithmetic value from string.", QV_HERE);
}

// The number at the start of the text (leading blanks skipped, the rest
// ignored); an empty text is 0.
template <class T>
Result Leading(const std::string& text, T& value) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size()) {
        value = 0;
        return Result();
    }
    const char* begin = text.data() + i;
    if (*begin == '+' && i + 1 < text.size())
        ++begin;
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    if (result.ptr == begin || result.ec == std::errc::invalid_argument)
        return ScanFailed();
    if (result.ec == std::errc::result_out_of_range)
        return ScanFailed();
    return Result();
}

Result LeadingReal(const std::string& text, double& value) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size()) {
        value = 0;
        return Result();
    }
    std::size_t end = i;
    if (text[end] == '+' || text[end] == '-')
        ++end;
    while (end < text.size() && std::strchr("0123456789.eE+-", text[end]) != nullptr)
        ++end;
    if (!FormatText::ParseReal(text.data() + i, end - i, value)) {
        // "nan", "inf" and the like stand alone.
        if (!FormatText::ParseReal(text.data() + i, text.size() - i, value))
            return ScanFailed();
    }
    return Result();
}

std::string HeaderReal(double value) {
    std::string text;
    FormatText::AppendRealG(text, value, 17);
    return text;
}

void Line(std::string& out, std::uint32_t key, const std::string& value) {
    out += std::to_string(key);
    out += ',';
    out += value;
    out += '\n';
}

Result ApplyGlobal(DiademGlobalHeader& g, std::uint32_t key, const std::string& value) {
    switch (key) {
        case 1: g.text1 = value; break;
        case 2: g.text2 = value; break;
        case 101: g.text101 = value; break;
        case 103: g.text103 = value; break;
        case 104: g.text104 = value; break;
        case 105: g.text105 = value; break;
        case 110: g.text110 = value; break;
        case 106: g.properties.push_back({value, std::string()}); break;
        case 102:
            if (!g.properties.empty() && g.properties.back().value.empty())
                g.properties.back().value = value;
            else
                g.properties.push_back({std::string(), value});
            break;
        case 111: return LeadingReal(value, g.noValue);
        case 112: g.byteOrder = value == "Low->High" || value == "Low -> High" ? 1 : 0; break;
        default: break;
    }
    return Result();
}

Result ApplyChannel(DiademChannelInfo& c, std::uint32_t key, const std::string& value) {
    switch (key) {
        case 200: c.name = value; break;
        case 201: c.text201 = value; break;
        case 202: c.unit = value; break;
        case 211: c.fileName = value; break;
        case 230: c.separator = value; break;
        case 231: c.decimalText = value; break;
        case 232: c.exponentText = value; break;
        case 300: c.text300 = value; break;
        case 301: c.text301 = value; break;
        case 210: c.implicit = value == "IMPLICIT" ? 1 : 0; break;
        case 213: c.channelWise = value == "CHANNEL_WISE" ? 1 : 0; break;
        case 214: c.dataType = DiademDataTypeFromName(value); break;
        case 215: return Leading(value, c.mask);
        case 220: return Leading(value, c.valueCount);
        case 221: return Leading(value, c.startPosition);
        case 222: return Leading(value, c.stride);
        case 223: return Leading(value, c.value223);
        case 240: {
            std::size_t i = value.find_first_not_of(" \t");
            std::string digits = i == std::string::npos ? std::string() : value.substr(i);
            std::int64_t exact = 0;
            if (!digits.empty() && FormatText::ParseInt(digits.data(), digits.size(), exact) &&
                digits.find_first_not_of("+-0123456789") == std::string::npos) {
                c.offsetInteger = exact;
                c.offset = static_cast<double>(exact);
                return Result();
            }
            return LeadingReal(value, c.offset);
        }
        case 241: return LeadingReal(value, c.factor);
        case 250: return LeadingReal(value, c.minimum);
        case 251: return LeadingReal(value, c.maximum);
        case 254: return LeadingReal(value, c.fillValue);
        case 252: {
            std::uint32_t v = 0;
            if (Leading(value, v).IsOk() && v <= 4)
                c.value252 = v;
            break;
        }
        case 253:
        case 260: c.isTime = value == "TIME" ? 1 : 0; break;
        default:
            if (key >= 270 && key <= 275)
                return LeadingReal(value, c.reals270[key - 270]);
            if (key >= 280 && key <= 284) {
                std::int64_t v = 0;
                QV_TRY(Leading(value, v));
                c.integers280[key - 280] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
            }
            break;
    }
    return Result();
}

}  // namespace

std::uint32_t DiademDataTypeSize(std::uint32_t code) {
    static const std::uint32_t kSizes[16] = {4, 6, 8, 4, 2, 4, 1, 2, 4, 2, 2, 0, 1, 8, 8, 0};
    return code < 16 ? kSizes[code] : 0;
}

const char* DiademDataTypeName(std::uint32_t code) { return code < 12 ? kWords[code] : "REAL64"; }

std::uint32_t DiademDataTypeFromName(const std::string& name) {
    for (std::uint32_t i = 0; i < 12; ++i)
        if (name == kWords[i])
            return i;
    return kDiademReal64;
}

double DiademValueToDouble(const std::uint8_t* b, std::uint32_t code) {
    auto load = [b](auto v) {
        std::memcpy(&v, b, sizeof v);
        return static_cast<double>(v);
    };
    switch (code) {
        case kDiademReal32: return load(float{});
        case kDiademReal48: {
            if (b[0] == 0)
                return 0.0;
            std::uint64_t m = 0;
            for (int i = 4; i >= 1; --i)
                m = (m << 8) | b[i];
            m |= std::uint64_t{b[5] & 0x7Fu} << 32;
            const double v = std::ldexp(1.0 + static_cast<double>(m) / 549755813888.0, b[0] - 129);
            return (b[5] & 0x80u) != 0 ? -v : v;
        }
        case kDiademReal64: return load(double{});
        case kDiademMsReal32: {
            if (b[3] == 0)
                return 0.0;
            const std::uint32_t m = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2] & 0x7Fu} << 16);
            const double v = std::ldexp(1.0 + m / 8388608.0, b[3] - 129);
            return (b[2] & 0x80u) != 0 ? -v : v;
        }
        case kDiademInt16:
        case kDiademTwoC16: return load(std::int16_t{});
        case kDiademInt32: return load(std::int32_t{});
        case kDiademWord8: return b[0];
        case kDiademWord16: return load(std::uint16_t{});
        case kDiademWord32: return load(std::uint32_t{});
        case kDiademTwoC12: {
            std::uint16_t v = 0;
            std::memcpy(&v, b, 2);
            return (v & 0x800u) != 0 ? static_cast<double>(static_cast<std::int16_t>(v | 0xF000u)) : (v & 0x7FFu);
        }
        case 12: return static_cast<std::int8_t>(b[0]);
        case 13: return load(std::int64_t{});
        case 14: return load(std::uint64_t{});
        default: return 0.0;
    }
}

double DiademParseAsciiDouble(const char* text, std::size_t length, char decimal) {
    std::string copy(text, length);
    for (char& c : copy)
        if (c == decimal)
            c = '.';
    double v = 0;
    if (copy.find_first_not_of(" \t") == std::string::npos)
        return 0.0;
    const Result parsed = LeadingReal(copy, v);
    if (parsed.IsOk())
        return v;
    ModelLogText(LogLevel::Error, "Failed to parse DIAdem ASCII double value '" + copy + "'. " + parsed.ToString());
    return 0.0;
}

void EncodeDiademValue(std::uint8_t* destination, std::uint32_t code, double x) {
    // Truncated toward zero inside [low, high); a NaN stores 0.
    auto bounded = [x](double low, double high, auto lowest, auto highest) {
        using T = decltype(lowest);
        if (std::isnan(x))
            return T{0};
        if (x <= low)
            return lowest;
        if (x >= high)
            return highest;
        return static_cast<T>(std::trunc(x));
    };
    auto store = [destination](auto v) { std::memcpy(destination, &v, sizeof v); };
    switch (code) {
        case kDiademReal32: store(static_cast<float>(x)); break;
        case kDiademReal64: store(x); break;
        case kDiademInt16:
        case kDiademTwoC16: store(bounded(-32768.0, 32768.0, std::int16_t{-32768}, std::int16_t{32767})); break;
        case kDiademInt32: store(bounded(-2147483648.0, 2147483648.0, INT32_MIN, INT32_MAX)); break;
        case kDiademWord8: store(bounded(0.0, 256.0, std::uint8_t{0}, std::uint8_t{255})); break;
        case kDiademWord16: store(bounded(0.0, 65536.0, std::uint16_t{0}, std::uint16_t{65535})); break;
        case kDiademWord32: store(bounded(0.0, 4294967296.0, std::uint32_t{0}, UINT32_MAX)); break;
        case kDiademTwoC12: {
            const std::int32_t v = bounded(-32768.0, 32768.0, std::int32_t{0}, std::int32_t{0xFFF});
            store(static_cast<std::uint16_t>(v & 0xFFF));
            break;
        }
        case 12: store(bounded(-128.0, 128.0, std::int8_t{-128}, std::int8_t{127})); break;
        case 13: store(bounded(-9223372036854775808.0, 9223372036854775808.0, INT64_MIN, INT64_MAX)); break;
        case 14: store(bounded(0.0, 18446744073709551616.0, std::uint64_t{0}, UINT64_MAX)); break;
        default: break;
    }
}

std::size_t FormatDiademAsciiDouble(char* buffer, std::size_t size, std::uint32_t precision, char decimal,
                                    char exponent, double x) {
    std::string text;
    FormatText::AppendRealG(text, x, static_cast<int>(std::min<std::uint32_t>(precision, 40)));
    if (text.empty() || text.size() >= size)
        return 0;
    for (char& c : text) {
        if (c == '.' && decimal != '.')
            c = decimal;
        else if ((c == 'e' || c == 'E') && exponent != 'e' && exponent != 'E')
            c = exponent;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return text.size();
}

bool DiademFilesSideBySide(const std::vector<DiademChannelInfo>& channels, const std::vector<std::string>& names,
                           std::uint32_t mode) {
    if (names.size() < 2)
        return false;
    if (mode == 1)
        return true;
    std::vector<const std::string*> first;
    for (const DiademChannelInfo& c : channels)
        if (c.implicit != 1 && c.fileName == names.front())
            first.push_back(&c.name);
    for (std::size_t k = 1; k < names.size(); ++k)
        for (const DiademChannelInfo& c : channels)
            if (c.implicit != 1 && c.fileName == names[k])
                for (const std::string* name : first)
                    if (*name == c.name)
                        return false;
    return true;
}

Result DiademParseHeader(const char* text, std::size_t length, DiademFile& file) {
    if (text == nullptr || length == 0)
        return Result::FromCodeText(ErrorCode::NoMoreData, "Empty .DAT header file.", QV_HERE);
    std::size_t pos = 0;
    auto nextLine = [&](std::string& line) {
        const void* lf = std::memchr(text + pos, '\n', length - pos);
        const std::size_t end = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) : length;
        line.assign(text + pos, end - pos);
        pos = lf != nullptr ? end + 1 : length;
        TrimEnd(line);
    };
    std::string line;
    nextLine(line);
    if (line.empty())
        return Result::FromCodeText(ErrorCode::NoMoreData, "Empty .DAT header file.", QV_HERE);
    if (line != kMagic && line != kMagicVariant)
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid DIAdem .DAT magic line.", QV_HERE);
    enum { kNone, kGlobal, kChannel } section = kNone;
    DiademChannelInfo channel;
    while (pos < length) {
        nextLine(line);
        if (line.empty())
            continue;
        if (line == "#BEGINGLOBALHEADER") {
            section = kGlobal;
        } else if (line == "#ENDGLOBALHEADER") {
            section = kNone;
        } else if (line == "#BEGINCHANNELHEADER") {
            channel = DiademChannelInfo();
            section = kChannel;
        } else if (line == "#ENDCHANNELHEADER") {
            file.channels.push_back(std::move(channel));
            channel = DiademChannelInfo();
            section = kNone;
        } else if (line[0] >= '0' && line[0] <= '9') {
            const std::size_t comma = line.find(',');
            if (comma == std::string::npos)
                continue;
            std::uint64_t key = 0;
            if (!FormatText::ParseUInt(line.data(), comma, key) || key > UINT32_MAX)
                continue;
            const std::string value = line.substr(comma + 1);
            if (section == kGlobal)
                QV_TRY(ApplyGlobal(file.global, static_cast<std::uint32_t>(key), value));
            else if (section == kChannel)
                QV_TRY(ApplyChannel(channel, static_cast<std::uint32_t>(key), value));
        }
    }
    return Result();
}

Result DiademBuildHeaderText(const DiademFile& file, std::string& out) {
    const DiademGlobalHeader& g = file.global;
    out += kMagic;
    out += "\n#BEGINGLOBALHEADER\n";
    Line(out, 1, g.text1.empty() ? "WINDOWS 32Bit" : g.text1);
    if (!g.text2.empty())
        Line(out, 2, g.text2);
    if (!g.text101.empty())
        Line(out, 101, g.text101);
    for (const DiademProperty& p : g.properties) {
        Line(out, 106, p.name);
        Line(out, 102, p.value);
    }
    if (!g.text103.empty())
        Line(out, 103, g.text103);
    if (!g.text104.empty())
        Line(out, 104, g.text104);
    if (!g.text105.empty())
        Line(out, 105, g.text105);
    if (!g.text110.empty())
        Line(out, 110, g.text110);
    Line(out, 111, HeaderReal(g.noValue));
    Line(out, 112, g.byteOrder == 1 ? "Low -> High" : "High -> Low");
    out += "#ENDGLOBALHEADER\n";
    for (const DiademChannelInfo& c : file.channels) {
        out += "#BEGINCHANNELHEADER\n";
        Line(out, 200, c.name);
        if (!c.text201.empty())
            Line(out, 201, c.text201);
        if (!c.unit.empty())
            Line(out, 202, c.unit);
        Line(out, 210, c.implicit == 1 ? "IMPLICIT" : "EXPLICIT");
        if (!c.fileName.empty())
            Line(out, 211, c.fileName);
        Line(out, 213, c.channelWise == 1 ? "CHANNEL_WISE" : "BLOCK");
        Line(out, 214, DiademDataTypeName(c.dataType));
        Line(out, 220, std::to_string(c.valueCount));
        if (c.startPosition != 0)
            Line(out, 221, std::to_string(c.startPosition));
        if (c.stride != 0)
            Line(out, 222, std::to_string(c.stride));
        if (c.value223 != 0)
            Line(out, 223, std::to_string(c.value223));
        if (!c.separator.empty())
            Line(out, 230, c.separator);
        if (!c.decimalText.empty() && c.decimalText[0] != '.')
            Line(out, 231, c.decimalText);
        if (!c.exponentText.empty() && c.exponentText[0] != 'E')
            Line(out, 232, c.exponentText);
        if (c.offsetInteger != 0)
            Line(out, 240, std::to_string(c.offsetInteger));
        else if (c.offset != 0 || std::isnan(c.offset))
            Line(out, 240, HeaderReal(c.offset));
        if (c.factor != 1 || std::isnan(c.factor))
            Line(out, 241, HeaderReal(c.factor));
        if (c.minimum != 0 || c.maximum != 0 || std::isnan(c.minimum) || std::isnan(c.maximum)) {
            Line(out, 250, HeaderReal(c.minimum));
            Line(out, 251, HeaderReal(c.maximum));
        }
        if (c.value252 != 0)
            Line(out, 252, std::to_string(c.value252));
        if (c.isTime != 0)
            Line(out, 253, "TIME");
        if (c.fillValue != 0 || std::isnan(c.fillValue))
            Line(out, 254, HeaderReal(c.fillValue));
        for (int k = 0; k < 6; ++k)
            if (c.reals270[k] != 0 || std::isnan(c.reals270[k]))
                Line(out, 270 + k, HeaderReal(c.reals270[k]));
        for (int k = 0; k < 5; ++k)
            if (c.integers280[k] != 0)
                Line(out, 280 + k, std::to_string(static_cast<std::uint32_t>(c.integers280[k])));
        if (!c.text300.empty())
            Line(out, 300, c.text300);
        if (!c.text301.empty())
            Line(out, 301, c.text301);
        out += "#ENDCHANNELHEADER\n";
    }
    return Result();
}

}  // namespace QvMeasSrv

// Entry ids, keyed lines, unit and type tags, UUID texts.
#include "measlib/foundation/entry_ids.h"

#include <uuid/uuid.h>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/guid.h"
#include "measlib/foundation/md5.h"
#include "measlib/foundation/type_id.h"
#include "measlib/foundation/value_text.h"

namespace QvMeasSrv {
namespace {

struct EntryIdSplit {
    std::size_t first;
    std::size_t second;
};

bool FindEntryIdSeparators(const std::string& text, EntryIdSplit& split) {
    const std::size_t first = text.find('|');
    if (first == std::string::npos || first < 1)
        return false;
    const std::size_t second = text.find('|', first + 1);
    if (second == std::string::npos || second == first + 1 || second + 1 >= text.size())
        return false;
    split = {first, second};
    return true;
}

// Position of the first '|' at or after `from` that is not escaped by '\'.
std::size_t FindUnescapedBar(const std::string& text, std::size_t from, std::size_t end) {
    for (std::size_t i = from; i < end; ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '|') {
            return i;
        }
    }
    return std::string::npos;
}

}  // namespace

std::string JoinEntryId(const std::string& vendor, const std::string& module, const std::string& version) {
    if (vendor.empty() || module.empty() || version.empty())
        return std::string();
    return vendor + '|' + module + '|' + version;
}

bool IsEntryId(const std::string& text) {
    EntryIdSplit split;
    return FindEntryIdSeparators(text, split);
}

bool SplitEntryId(const std::string& text, std::string& vendor, std::string& module, std::string& version) {
    EntryIdSplit split;
    if (!FindEntryIdSeparators(text, split))
        return false;
    vendor = text.substr(0, split.first);
    module = text.substr(split.first + 1, split.second - split.first - 1);
    version = text.substr(split.second + 1);
    return true;
}

std::string EntryIdToPath(const std::string& text) {
    std::string vendor, module, version;
    if (!SplitEntryId(text, vendor, module, version))
        return std::string();
    return vendor + '/' + module + '/' + version;
}

std::string EntryIdToFilePath(const std::string& text, const std::string& subFolder, const std::string& extension) {
    std::string vendor, module, version;
    if (!SplitEntryId(text, vendor, module, version))
        return std::string();
    std::string path = vendor + '/' + module + '/' + version + '/';
    if (!subFolder.empty()) {
        path += subFolder;
        path += '/';
    }
    path += module;
    path += extension;
    return path;
}

std::array<std::uint8_t, 16> EntryIdHash(const std::string& text) {
    if (!IsEntryId(text))
        return {};
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return Md5::Of(lower.data(), lower.size());
}

ResultOr<KeyedLine> ParseEntryId(std::string_view text, char delimiter) {
    const std::size_t position = text.empty() ? std::string_view::npos : text.find(delimiter);
    if (position == std::string_view::npos) {
        return Result::FromCodeText(ErrorCode::InvalidData, "No delimiter found.", QV_HERE);
    }
    KeyedLine line;
    const std::string number(text.substr(0, position));
    std::size_t size = sizeof line.number;
    if (!ValueFromString(TypeId::UDINT, number.c_str(), number.size(), &line.number, &size).IsOk()) {
        return Result::FromCodeText(ErrorCode::InvalidData, "Failed to parse entry id.", QV_HERE);
    }
    line.rest = text.substr(position + 1);
    return line;
}

ResultOr<KeyedLine> ParseEntryId(const char* text, std::size_t length, char delimiter) {
    return ParseEntryId(text == nullptr ? std::string_view() : std::string_view(text, length), delimiter);
}

bool ParseUnitAndTypeTags(const std::string& text, std::string& name, std::string& unit, std::string& type) {
    const std::size_t nameEnd = FindUnescapedBar(text, 0, text.size());
    if (nameEnd == std::string::npos || nameEnd == 0)
        return false;
    std::size_t end = text.size();
    while (end > nameEnd && (text[end - 1] == '\r' || text[end - 1] == '\n'))
        --end;
    if (end <= nameEnd + 1)
        return false;
    bool found = false;
    std::string foundUnit, foundType;
    std::size_t start = nameEnd + 1;
    while (start <= end) {
        std::size_t segmentEnd = FindUnescapedBar(text, start, end);
        if (segmentEnd == std::string::npos)
            segmentEnd = end;
        const std::string segment = text.substr(start, segmentEnd - start);
        const std::size_t colon = segment.find(':');
        if (colon != std::string::npos) {
            const std::string key = segment.substr(0, colon);
            if (key == "Unit") {
                foundUnit = UnescapeTagValue(segment.substr(colon + 1));
                found = true;
            } else if (key == "Type") {
                foundType = UnescapeTagValue(segment.substr(colon + 1));
                found = true;
            }
        }
        start = segmentEnd + 1;
    }
    if (!found)
        return false;
    name = text.substr(0, nameEnd);
    unit = std::move(foundUnit);
    type = std::move(foundType);
    return true;
}

std::string AppendUnitAndTypeTags(const std::string& name, const std::string& type, const std::string& unit) {
    std::string text = name;
    if (!unit.empty()) {
        text += "|Unit:";
        text += EscapeTagValue(unit);
    }
    if (!type.empty()) {
        text += "|Type:";
        text += EscapeTagValue(type);
    }
    return text;
}

std::string EscapeTagValue(const std::string& value) {
    std::string text;
    text.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '|')
            text += '\\';
        text += c;
    }
    return text;
}

std::string UnescapeTagValue(const std::string& value) {
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        text += value[i];
    }
    return text;
}

ResultOr<std::string> CreateUuid(bool braces) {
    uuid_t bytes;
    uuid_generate(bytes);
    // The UUID's fields are stored most significant byte first; as a GUID
    // they are numbers, which gives the usual text.
    GUID guid;
    guid.Data1 =
        (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = bytes[8 + i];
    std::string text;
    QV_TRY(GuidToString(guid, text));
    if (braces)
        text = '{' + text + '}';
    return text;
}

}  // namespace QvMeasSrv

// The header steps of the Morlek, Pendrax and Tivvel dialects.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/time_base.h"
#include "measlib/formats/csv_reader.h"
#include "measlib/model/type_ids.h"
#include "number_text.h"

namespace QvMeasSrv {
namespace {

// Folds only the ASCII letters A to Z and leaves the other bytes as they are, so the result does
// not depend on the locale and multi-byte characters stay intact.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Keeps empty fields, so positions stay aligned with the columns: "a;;b" gives "a", "" and "b",
// and an empty line gives one empty field. The separator must not be empty, because find() would
// then match at start each time and the loop would never move on.
std::vector<std::string> SplitAll(std::string_view line, std::string_view separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = line.find(separator, start);
        if (at == std::string_view::npos) {
            out.emplace_back(line.substr(start));
            return out;
        }
        out.emplace_back(line.substr(start, at - start));
        start = at + separator.size();
    }
}

// Text lengths from files are capped, so that no header can ask for huge
// sample images.
constexpr std::uint64_t kMaxTextLength = 0x100000;

// Turns one Morlek type entry into a symbol. An entry such as "nvarchar_50" splits into the word
// "nvarchar" and the length 50, which gives a STRING(50) of 51 bytes. A word that matches none of
// the branches becomes a text of stringSize bytes.
Cfg::Symbol MorlekSymbol(const std::string& name, const std::string& entry, std::uint32_t stringSize) {
    std::string word = entry;
    bool hasLength = false;
    std::uint64_t n = 0;
    const std::size_t underscore = entry.rfind('_');
    // The part after the last underscore counts as a length only if it is digits to the end;
    // otherwise the whole entry stays the type word.
    if (underscore != std::string::npos && underscore + 1 < entry.size() &&
        FormatText::ParseUInt(entry.data() + underscore + 1, entry.size() - underscore - 1, n) &&
        entry.find_first_not_of("0123456789", underscore + 1) == std::string::npos) {
        word = entry.substr(0, underscore);
        hasLength = true;
        // The cap comes before the size is worked out, so even the two-byte case stays far within
        // 32 bits: 2 * 0x100000 + 2 is 2097154.
        if (n > kMaxTextLength)
            n = kMaxTextLength;
    }
    const std::string w = Lower(word);
    TypeId type = TypeId::STRING;
    std::uint64_t size = stringSize;
    if (w == "bigint") {
        type = TypeId::LINT;
        size = 8;
    } else if (w == "integer" || w == "int") {
        type = TypeId::DINT;
        size = 4;
    } else if (w == "smallint") {
        type = TypeId::INT;
        size = 2;
    } else if (w == "tinyint") {
        type = TypeId::USINT;
        size = 1;
    } else if (w == "bit") {
        type = TypeId::BOOL;
        size = 1;
    } else if (w == "money" || w == "float") {
        type = TypeId::LREAL;
        size = 8;
    } else if (w == "real") {
        type = TypeId::REAL;
        size = 4;
    } else if (w == "datetime" || w == "datetime2" || w == "smalldatetime" || w == "date" || w == "time") {
        // Dates and times are kept as text; type is still STRING here, so 32 bytes become
        // STRING(31).
        size = 32;
    } else if (w == "ntext" || w == "textwstr") {
        size = stringSize;
    } else if (w == "image") {
        type = TypeId::USINT;
        size = stringSize;
    } else if (w == "nchar" || w == "nvarchar") {
        // One byte more than the length, for the terminator. Without a length the default text
        // size is used.
        size = hasLength ? n + 1 : stringSize;
    } else if (w == "charwstr" || w == "varcharwstr") {
        type = TypeId::WSTRING;
        // Two bytes for each character and two for the terminator: "charwstr_10" takes 22 bytes
        // and is named WSTRING(10) below.
        size = hasLength ? 2 * n + 2 : stringSize;
    } else if (w == "binary" || w == "varbinary") {
        type = TypeId::USINT;
        // Raw bytes have no terminator, so "binary_16" takes exactly 16 bytes.
        size = hasLength ? n : stringSize;
    }
    Cfg::Symbol s(name, type, 0);
    s.Size = static_cast<std::uint32_t>(size);
    if (type == TypeId::STRING)
        s.TypeName = "STRING(" + std::to_string(size == 0 ? 0 : size - 1) + ")";
    else if (type == TypeId::WSTRING)
        s.TypeName = "WSTRING(" + std::to_string(size < 2 ? 0 : size / 2 - 1) + ")";
    else if (type == TypeId::USINT && size != 1) {
        // A byte array: an opaque field of that many bytes.
        s = Cfg::Symbol(name, static_cast<std::uint32_t>(size), 0);
        // The line above replaced the whole symbol, so the type and its GUID are set again
        // afterwards. A USINT of size 1 does not come here and stays a plain number.
        s.TypeId = TypeId::USINT;
        s.TypeGuid = TypeIdToGuid(TypeId::USINT);
    }
    return s;
}

// Reads a line such as "#Header[#bigint#];[#nvarchar_20#]": the text between the first "#]" and
// the next "[#" is the separator, here ";", and the texts inside the brackets are the entries,
// here "bigint" and "nvarchar_20".
Result MorlekTypes(const std::string& line, std::string& separator, std::vector<std::string>& entries) {
    if (!StartsWith(line, "#Header"))
        return Result::FromCodeText(ErrorCode::Mismatch, "Morlek header does not start with #Header.", QV_HERE);
    separator = ";";
    const std::size_t close = line.find("#]");
    if (close != std::string::npos) {
        // With a single entry, or with brackets that touch, the default ";" stays. The separator
        // is therefore never empty, which SplitAll() relies on.
        const std::size_t open = line.find("[#", close + 2);
        if (open != std::string::npos && open > close + 2)
            separator = line.substr(close + 2, open - close - 2);
    }
    // 7 is the length of "#Header", which the test at the top has already matched.
    std::size_t pos = 7;
    for (;;) {
        const std::size_t open = line.find("[#", pos);
        if (open == std::string::npos)
            break;
        const std::size_t end = line.find("#]", open + 2);
        if (end == std::string::npos)
            return Result::FromCodeText(ErrorCode::Mismatch, "Morlek header has unclosed [# bracket.", QV_HERE);
        entries.push_back(line.substr(open + 2, end - open - 2));
        pos = end + 2;
    }
    if (entries.empty())
        return Result::FromCodeText(ErrorCode::Mismatch, "Morlek header contains no type entries.", QV_HERE);
    return Result();
}

}  // namespace

// Takes the types from the first header line and the names from the row after it, then pairs the
// two by position. The separator is found in the type line, so that line has to be parsed before
// the name row is read and split.
Result CsvStreamReader::MorlekStep() {
    std::string separator;
    std::vector<std::string> entries;
    Result parsed = headerLines_.empty() ? Result::FromCodeText(ErrorCode::Mismatch,
                                                                "Morlek header does not start with #Header.", QV_HERE)
                                         : MorlekTypes(headerLines_[0], separator, entries);
    if (!parsed.IsOk())
        return Result::AddContext(std::move(parsed), "Failed to parse Morlek type header.", QV_HERE);
    options_.Separator = separator;
    Result names = ReadHeaderRow();
    if (!names.IsOk())
        return Result::AddContext(std::move(names), "Failed to read Morlek name row.", QV_HERE);
    // The name row just read is the last header line.
    const std::vector<std::string> columns = SplitAll(headerLines_.back(), separator);
    std::vector<Cfg::Symbol> symbols;
    // Stops at the shorter list: five names with four type entries give four symbols, and the
    // fifth name is dropped.
    for (std::size_t i = 0; i < columns.size() && i < entries.size(); ++i)
        symbols.push_back(MorlekSymbol(columns[i], entries[i], options_.StringSize));
    if (symbols.empty())
        return Result::FromCodeText(ErrorCode::InvalidState, "Failed to build symbols from Morlek header.", QV_HERE);
    // The type words lose text sizes and some types: given symbols (the
    // recording's upload) that name the same columns describe them exactly
    // and keep the images laid out as the upload says.
    const bool sameColumns = options_.Symbols.size() == symbols.size() &&
                             std::equal(symbols.begin(), symbols.end(), options_.Symbols.begin(),
                                        [](const Cfg::Symbol& a, const Cfg::Symbol& b) { return a.Name == b.Name; });
    // Only the number, the order and the names of the columns were compared, not types or sizes.
    // The size comparison comes first, so std::equal does not run past the end of the given
    // symbols.
    if (!sameColumns)
        options_.Symbols = std::move(symbols);
    return Finish();
}

// Reads a first line of the form "::CSVInfo#Key=Value#Key=Value", applies its settings, reads the
// other header lines with them, and then settles the symbols and the time column. Keys it does not
// know are passed over.
Result CsvStreamReader::PendraxStep() {
    if (headerLines_.empty() || !StartsWith(headerLines_[0], "::CSVInfo")) {
        Result r = Result::FromCodeText(ErrorCode::Mismatch, "Pendrax header does not start with ::CSVInfo.", QV_HERE);
        return Result::AddContext(std::move(r), "Failed to parse Pendrax meta.", QV_HERE);
    }
    // The header names the separator but not the line end: a file of CRLF
    // lines read with "\n" keeps a '\r' on its first line, and its rows are
    // read with the file's own line end.
    if (headerLines_[0].back() == '\r' && options_.Newline == "\n") {
        options_.Newline = "\r\n";
        headerLines_[0].pop_back();
    }
    // These defaults stand for keys the line does not give. columnLine counts from 0 in
    // headerLines_, so 1 is the second line, and a timeColumn of 0xFFFFFFFF means that no time
    // column is named.
    std::string separator = ";";
    std::uint64_t headLines = 2;
    std::uint64_t columnLine = 1;
    std::uint64_t timeColumn = 0xFFFFFFFFu;
    bool timeIsText = false;
    std::string timeFormat;
    std::int64_t cycle = 0;
    bool dcTime = false;
    std::string encoding;
    // Used only by the loop below. Reading more header lines can grow headerLines_ and move its
    // strings, so this reference must not be used after that.
    const std::string& line = headerLines_[0];
    // 9 is the length of "::CSVInfo".
    std::size_t pos = 9;
    while (pos < line.size()) {
        // Skips a whole run of '#', so empty items between them fall away.
        while (pos < line.size() && line[pos] == '#')
            ++pos;
        const std::size_t end = std::min(line.find('#', pos), line.size());
        const std::string item = line.substr(pos, end - pos);
        // Moved on before the test for '=', so that an item without one cannot hold the loop in
        // place.
        pos = end;
        // The first '=' divides key and value; any later one belongs to the value.
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        if (key == "Separator") {
            if (value == "Semicolon" || value == "semicolon")
                separator = ";";
            else if (value == "Comma" || value == "comma")
                separator = ",";
            else if (value == "Tab" || value == "tab")
                separator = "\t";
            else
                separator = value;
        } else if (key == "HeadLines") {
            (void)FormatText::ParseUInt(value.data(), value.size(), headLines);
        } else if (key == "ColumnLineIdx") {
            (void)FormatText::ParseUInt(value.data(), value.size(), columnLine);
        } else if (key == "TimeColumnIdx") {
            (void)FormatText::ParseUInt(value.data(), value.size(), timeColumn);
        } else if (key == "TimeFormatType") {
            timeIsText = value == "DateTimeString";
        } else if (key == "TimeFormat") {
            timeFormat = value;
        } else if (key == "CycleTime") {
            (void)FormatText::ParseInt(value.data(), value.size(), cycle);
        } else if (key == "DcTime") {
            dcTime = value == "true" || value == "1";
        } else if (key == "ENCODING") {
            encoding = value;
        }
    }
    // Without DcTime the cycle counts 100 ns ticks and is brought to nanoseconds: 100000 becomes
    // 10000000, which is 10 ms. An overflow gives 0, which is treated below as no cycle given.
    if (!dcTime && __builtin_mul_overflow(cycle, 100, &cycle))
        cycle = 0;
    if (!encoding.empty()) {
        // UTF-8 and ASCII leave kind at 0 and are read directly from the source; an encoding that
        // is not in the list is refused.
        const std::string e = Lower(encoding);
        std::int32_t kind = 0;
        if (e == "windows-1252" || e == "cp1252" || e == "ansi")
            kind = TranscodingBuf::kWindows1252;
        else if (e == "utf-16" || e == "utf-16le" || e == "utf16" || e == "utf16le")
            kind = TranscodingBuf::kUtf16LittleEndian;
        else if (e != "utf-8" && e != "utf8" && e != "ascii")
            return Result::FromCodeString(ErrorCode::Mismatch, "Unsupported encoding: " + encoding, QV_HERE);
        if (kind != 0) {
            // Must be in place before the remaining header lines are read, so that they are
            // decoded as well. The tokenizer is given a bare pointer, and the member keeps the
            // transcoder alive behind it.
            transcoder_ = std::make_unique<TranscodingBuf>(source_, kind);
            tokenizer_ = CsvRowTokenizer(transcoder_.get());
        }
    }
    if (separator.empty())
        return Result::FromCodeText(ErrorCode::Mismatch, "Pendrax header names an empty separator.", QV_HERE);
    options_.Separator = separator;
    // A cycle of 0 or less leaves the caller's cycle time as it is.
    if (cycle > 0)
        options_.CycleTime = cycle;
    // Header lines come from the file: a count beyond any sensible header is
    // refused rather than read as data.
    if (headLines > 1024)
        return Result::FromCodeText(ErrorCode::InvalidData, "Pendrax header counts too many header lines.", QV_HERE);
    // Starts at 1 because the first line has been read already: a count of 2 reads one more line,
    // and 0 or 1 reads none.
    for (std::uint64_t i = 1; i < headLines; ++i)
        QV_TRY(ReadHeaderRow());
    if (!options_.Symbols.empty() && columnLine < headerLines_.size() && timeColumn != 0xFFFFFFFFu)
        InsertHeaderTimeColumn(headerLines_[static_cast<std::size_t>(columnLine)],
                               static_cast<std::size_t>(timeColumn));
    // Without given symbols the names come from the column line. An index past the header lines
    // skips this step.
    if (options_.Symbols.empty() && columnLine < headerLines_.size()) {
        std::vector<Cfg::Symbol> symbols;
        QV_TRY(InferSymbols(headerLines_[static_cast<std::size_t>(columnLine)], symbols));
        if (symbols.empty())
            return Result::FromCodeText(ErrorCode::InvalidState, "Failed to infer symbols from Pendrax header.",
                                        QV_HERE);
        options_.Symbols = std::move(symbols);
        // Replaces the tokenizer used during the inference, so nothing it still held is carried
        // into the reading of the data.
        tokenizer_ = CsvRowTokenizer(Input());
    }
    // The default timeColumn lies beyond the number of symbols and so fails this test; an index
    // past the last column leaves the types alone in the same way.
    if (timeColumn < options_.Symbols.size()) {
        Cfg::Symbol& s = options_.Symbols[static_cast<std::size_t>(timeColumn)];
        Cfg::Symbol retyped(s.Name, timeIsText ? TypeId::STRING : TypeId::LINT, 0);
        if (timeIsText) {
            // Time texts get at least 32 bytes: a column of 24 grows to 32, one of 80 keeps 80.
            retyped.Size = s.Size < 32 ? 32 : s.Size;
            retyped.TypeName = "STRING";
        }
        // The new symbol starts with a name, a type and a size only, so the properties are carried
        // over before it takes the place of the old one.
        retyped.Properties = s.Properties;
        s = std::move(retyped);
        // True only for numeric stamps without DcTime; text stamps and DC times are not file
        // times.
        fileTime_ = dcTime ? false : !timeIsText;
    }
    if (!timeFormat.empty())
        options_.TimeFormat = timeFormat;
    // Kept across Finish() and put back after it, so that what the header says about the stamps
    // holds in the end.
    const bool fileTime = fileTime_;
    QV_TRY(Finish());
    fileTime_ = fileTime;
    return Result();
}

// Collects header lines up to the first data row, picks out the lines it knows by their first
// words, and builds two columns for each channel from them. The first line must already be in
// headerLines_.
Result CsvStreamReader::TivvelStep() {
    std::string& first = headerLines_[0];
    // A '\r' left at the end shows a file with CRLF lines. It is taken off so that it does not
    // stick to the last field.
    if (!first.empty() && first.back() == '\r') {
        options_.Newline = "\r\n";
        first.pop_back();
    } else if (options_.Newline != "\r\n") {
        options_.Newline = "\n";
    }
    // The character right after "Name" is the separator: "Name;A" gives ";".
    if (first.size() > 4 && StartsWith(first, "Name"))
        options_.Separator = std::string(1, first[4]);
    for (std::uint32_t n = 2; n <= 128; ++n) {
        std::streambuf* in = Input();
        // The position before each row is remembered, because only the row's first character tells
        // whether it is data. The first data row is then given back to the stream and read again
        // as data.
        const std::streampos mark = in->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        Result read = tokenizer_.ReadRow(options_.Separator, options_.Newline);
        if (!read.IsOk())
            return Result::AddContext(std::move(read), "Failed to read Tivvel header line " + std::to_string(n) + ".",
                                      QV_HERE);
        const std::string_view row = tokenizer_.RowText();
        if (!row.empty() && (row[0] == '+' || row[0] == '-' || (row[0] >= '0' && row[0] <= '9'))) {
            in->pubseekpos(mark, std::ios_base::in);
            break;
        }
        // Stored as a string of its own, since the view belongs to the tokenizer, which goes on to
        // the next row.
        headerLines_.emplace_back(row);
    }
    // These point into headerLines_, which must not grow while they are in use. For each kind of
    // line the first match is taken, except for the names.
    const std::string* start = nullptr;
    const std::string* names = nullptr;
    const std::string* types = nullptr;
    const std::string* sampleTime = nullptr;
    bool firstNameSeen = false;
    for (const std::string& line : headerLines_) {
        if (start == nullptr && line.size() > 19 && StartsWith(line, "Starttime of export")) {
            start = &line;
        } else if (names == nullptr && StartsWith(line, "Name\t")) {
            // The first line that starts with "Name" and a tab is only noted; the second one
            // carries the channel names.
            if (firstNameSeen)
                names = &line;
            firstNameSeen = true;
        } else if (types == nullptr && line.size() >= 10 && StartsWith(line, "Data-Type\t")) {
            types = &line;
        } else if (sampleTime == nullptr && line.size() >= 14 && StartsWith(line, "SampleTime[ms]")) {
            sampleTime = &line;
        }
    }
    // Reads the number between the first and the second tab, or up to the end of the line if there
    // is no second tab. A line without a tab gives false.
    auto secondField = [](const std::string& line, std::int64_t& value) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            return false;
        const std::size_t next = line.find('\t', tab + 1);
        const std::string field = line.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1);
        return FormatText::ParseInt(field.data(), field.size(), value);
    };
    std::int64_t value = 0;
    if (start != nullptr && secondField(*start, value) && value > 0) {
        // From file time ticks of 100 ns to nanoseconds since the DC epoch: 10000000 ticks past
        // the epoch give 1000000000, one second. If either step overflows, the start time stays as
        // it was.
        std::int64_t dc = 0;
        if (!__builtin_sub_overflow(value, kFileTimeOfDcEpoch, &dc) && !__builtin_mul_overflow(dc, 100, &dc))
            options_.StartTime = dc;
    }
    // Milliseconds to nanoseconds: 10 becomes 10000000. Zero, negative or overflowing values leave
    // the cycle time alone.
    if (sampleTime != nullptr && secondField(*sampleTime, value) && value > 0 &&
        !__builtin_mul_overflow(value, 1000000, &value))
        options_.CycleTime = value;
    std::vector<std::string> channelNames;
    std::vector<std::string> channelTypes;
    if (names != nullptr) {
        const std::vector<std::string> fields = SplitAll(*names, "\t");
        // Field 0 is the label of the line and each channel spans two columns, so the names stand
        // at fields 1, 3, 5 and so on. The types below are picked the same way, which keeps both
        // lists in step.
        for (std::size_t i = 1; i < fields.size(); i += 2)
            channelNames.push_back(fields[i]);
    }
    if (types != nullptr) {
        const std::vector<std::string> fields = SplitAll(*types, "\t");
        for (std::size_t i = 1; i < fields.size(); i += 2)
            channelTypes.push_back(fields[i]);
    }
    if (channelNames.empty())
        return Result::FromCodeText(ErrorCode::InvalidData, "Tivvel CSV header: no channel names found.", QV_HERE);
    std::vector<Cfg::Symbol> symbols;
    for (std::size_t n = 0; n < channelNames.size(); ++n) {
        // Each channel gives an index column and then its value: channels A and B become Index0,
        // A, Index1, B.
        symbols.emplace_back("Index" + std::to_string(n), TypeId::UDINT, 0);
        if (n < channelTypes.size() && !channelTypes[n].empty()) {
            const TypeId type = TypeIdFromName(channelTypes[n].c_str());
            // A type name that gives no plain type leaves a symbol with nothing but its name, so
            // the column keeps its place in the row.
            if (type == TypeId::None || type == TypeId::OBJECT) {
                Cfg::Symbol untyped;
                untyped.Name = channelNames[n];
                symbols.push_back(std::move(untyped));
            } else {
                symbols.emplace_back(channelNames[n], type, 0);
            }
        } else {
            // A channel without a type entry, or with an empty one, is read as LREAL.
            symbols.emplace_back(channelNames[n], TypeId::LREAL, 0);
        }
    }
    options_.Symbols = std::move(symbols);
    // The stream may have been set back to the start of the first data row, so reading goes on
    // with a tokenizer that holds nothing from the header.
    tokenizer_ = CsvRowTokenizer(Input());
    return Finish();
}

}  // namespace QvMeasSrv

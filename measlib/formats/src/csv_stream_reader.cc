/*
 * Reads CSV text row by row into binary sample images of a fixed layout, each with a time stamp.
 * Init reads the header, settles dialect, separator and columns, and Finish lays the columns out
 * in image_. Next first tries a quick read of the row where it lies in the tokenizer's buffer;
 * when that gives up, the general split reads the same row again and reports what is wrong. Both
 * ways end in StampRow, and Read hands out image_ with currentTime_. What Init changes in
 * options_, such as separator, line end, start time and inferred symbols, stays for a Reset.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/time_base.h"
#include "measlib/foundation/time_parse.h"
#include "measlib/formats/csv_reader.h"
#include "measlib/model/type_ids.h"
#include "measlib/stream/dataset_samples.h"
#include "number_text.h"

namespace QvMeasSrv {
namespace {

// Sample images above this are refused: a header cannot ask for more.
constexpr std::uint64_t kMaxCsvImageSize = 0x10000000;
// InferSymbols looks at no more rows than this, blank ones included; a column's later rows may
// therefore not fit the type found.
constexpr std::uint32_t kInferenceRows = 100;

// Only A to Z change, whatever the locale; bytes of multi-byte characters pass through as they
// are.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Compares the whole name without regard to case, so "Time" and "INDEX" match but "Time1" or a
// name with a blank behind it does not.
bool IsTimeColumnName(std::string_view name) {
    const std::string l = LowerAscii(name);
    return l == "timestamp" || l == "time" || l == "date" || l == "datetime" || l == "date_time" || l == "timeline" ||
           l == "index" || l == "_time";
}

bool HasPrefix(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Row and column as messages name them: data rows count from 1, columns from 0.
std::string Place(std::uint32_t row, std::uint32_t column) {
    return std::to_string(row) + ":" + std::to_string(column);
}

// Splits a header line at the separator outside double quotes (a quote opens
// only as a field's first character; "" inside stands for one quote).
std::vector<std::string> SplitHeaderLine(std::string_view line, const std::string& separator) {
    std::vector<std::string> out;
    std::string field;
    bool inQuotes = false;
    bool started = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    field.push_back('"');
                    i += 2;
                    continue;
                }
                inQuotes = false;
                ++i;
                continue;
            }
            field.push_back(c);
            ++i;
            continue;
        }
        // Only at a field's start: once any character has been taken, as in 5"x, the quote is
        // ordinary text.
        if (c == '"' && !started) {
            inQuotes = true;
            started = true;
            ++i;
            continue;
        }
        if (!separator.empty() && line.compare(i, separator.size(), separator) == 0) {
            out.push_back(std::move(field));
            field.clear();
            started = false;
            i += separator.size();
            continue;
        }
        field.push_back(c);
        started = true;
        ++i;
    }
    out.push_back(std::move(field));
    return out;
}

// Plain split: every occurrence of the separator separates.
std::vector<std::string> SplitPlain(std::string_view line, std::string_view separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        // An empty separator finds nothing, so the whole line comes back as one field; searching
        // for it would match in place and never move on.
        const std::size_t at = separator.empty() ? std::string_view::npos : line.find(separator, start);
        if (at == std::string_view::npos) {
            out.emplace_back(line.substr(start));
            return out;
        }
        out.emplace_back(line.substr(start, at - start));
        start = at + separator.size();
    }
}

// A header label taken apart. Without `tagged`, the whole label is the name and the type is left
// open for inference.
struct HeaderColumn {
    std::string name;
    std::string unit;
    std::string typeName;
    bool tagged = false;
};

// "Name|Unit:u|Type:t" (a backslash escapes the next character), else
// "Name (Unit:u,Type:t)".
HeaderColumn ParseColumn(const std::string& text) {
    HeaderColumn column;
    // parts[0] is the name and each unescaped "|" starts another part. The label a\|b|Unit:mm
    // gives the parts a|b and Unit:mm, hence the name a|b with the unit mm.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back().push_back(text[++i]);
            continue;
        }
        if (text[i] == '|') {
            parts.emplace_back();
            continue;
        }
        parts.back().push_back(text[i]);
    }
    if (parts.size() > 1) {
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (HasPrefix(parts[i], "Unit:")) {
                column.unit = parts[i].substr(5);
                column.tagged = true;
            } else if (HasPrefix(parts[i], "Type:")) {
                column.typeName = parts[i].substr(5);
                column.tagged = true;
            }
        }
        // Without a known tag the bars were part of the name: the label goes on to the second form
        // and may end as a plain name, bars and backslashes kept.
        if (column.tagged) {
            column.name = parts[0];
            return column;
        }
    }
    std::string trimmed = text;
    while (!trimmed.empty() && std::strchr(" \t\r\n", trimmed.back()) != nullptr)
        trimmed.pop_back();
    if (!trimmed.empty() && trimmed.back() == ')') {
        // Walks back from the last ")" to the "(" that pairs with it, so that nested brackets stay
        // in one piece: in "p(Unit:m(abs))" the depth reaches 2 before it falls to 0 at the first
        // "(".
        int depth = 0;
        std::size_t open = std::string::npos;
        for (std::size_t i = trimmed.size(); i-- > 0;) {
            if (trimmed[i] == ')')
                ++depth;
            else if (trimmed[i] == '(' && --depth == 0) {
                open = i;
                break;
            }
        }
        // A label that is nothing but a bracket has no name in front of it and is kept whole as
        // the name.
        if (open != std::string::npos && open != 0) {
            const std::string inner = trimmed.substr(open + 1, trimmed.size() - open - 2);
            for (const std::string& segment : SplitPlain(inner, ",")) {
                const std::size_t colon = segment.find(':');
                if (colon == std::string::npos)
                    continue;
                const std::string key = segment.substr(0, colon);
                if (key == "Unit") {
                    column.unit = segment.substr(colon + 1);
                    column.tagged = true;
                } else if (key == "Type") {
                    column.typeName = segment.substr(colon + 1);
                    column.tagged = true;
                }
            }
            if (column.tagged) {
                column.name = text.substr(0, open);
                return column;
            }
        }
    }
    // No tag was recognized, so nothing gathered on the way may remain; the label is the name
    // exactly as written.
    column = HeaderColumn();
    column.name = text;
    return column;
}

// The byte size of a text type name: "STRING(n)" n + 1, "WSTRING(n)" 2n + 2;
// 0 when the name carries no length.
std::uint32_t TextTypeSize(const std::string& typeName, TypeId type) {
    const std::size_t open = typeName.find('(');
    const std::size_t close = typeName.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open + 1)
        return 0;
    std::uint64_t n = 0;
    // The bound keeps 2 * n + 2 far inside 32 bits. STRING(80) gives 81 bytes and WSTRING(80)
    // gives 162, the terminator included.
    if (!FormatText::ParseUInt(typeName.data() + open + 1, close - open - 1, n) || n > 0x1000000)
        return 0;
    return static_cast<std::uint32_t>(type == TypeId::WSTRING ? 2 * n + 2 : n + 1);
}

// An untagged column comes back without type or size, which is the mark by which InferSymbols
// knows it has to find the type. A tagged column is settled here and is never inferred.
Cfg::Symbol SymbolOfColumn(const HeaderColumn& column, std::uint32_t stringSize) {
    Cfg::Symbol s;
    s.Name = column.name;
    if (!column.tagged)
        return s;
    const TypeId type = column.typeName.empty() ? TypeId::None : TypeIdFromName(column.typeName.c_str());
    if (type != TypeId::None && type != TypeId::OBJECT) {
        s = Cfg::Symbol(column.name, type, 0);
        if (type == TypeId::STRING || type == TypeId::WSTRING) {
            const std::uint32_t size = TextTypeSize(column.typeName, type);
            // A text type named without a length takes the caller's default, counted in
            // characters, so a WSTRING gets twice the bytes.
            s.Size = size != 0 ? size : (type == TypeId::WSTRING ? 2 * stringSize : stringSize);
            s.TypeName = column.typeName;
        }
    } else {
        // A tag that names no primitive type, or only a unit, still has to give a column that can
        // be read: a text of 256 bytes takes the field as it stands.
        s = Cfg::Symbol(column.name, TypeId::STRING, 0);
        s.Size = 256;
        s.TypeName = "STRING";
    }
    if (!column.unit.empty())
        s.Properties.emplace_back("Unit", column.unit);
    return s;
}

// What the fields of a column have looked like so far. None means that no filled field has been
// seen yet.
enum class Inferred { None, Integer, Number, Boolean, Text };

bool IsIntegerText(std::string_view t) {
    std::size_t i = 0;
    // A sign counts only with something behind it, so "-" alone is no integer. The number of
    // digits is not limited here.
    if (t.size() > 1 && (t[0] == '+' || t[0] == '-'))
        i = 1;
    if (i >= t.size())
        return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9')
            return false;
    return true;
}

bool IsNumberText(std::string_view t) {
    double v = 0;
    return FormatText::ParseReal(t.data(), t.size(), v) && !(std::isinf(v) && v > 0);
}

// "1" and "0" are accepted too, but InferSymbols asks for integers first, so they make no Boolean
// column by themselves.
bool IsBooleanText(std::string_view t) {
    const std::string l = LowerAscii(t);
    return l == "true" || l == "false" || l == "yes" || l == "no" || l == "1" || l == "0";
}

// The view is narrowed, nothing is copied: the result lives only as long as the text it came from.
std::string_view TrimBlanks(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    return t;
}

// An optional sign and up to 18 digits from `at` on, up to the first other
// character: the value ParseInt reads from that text, `at` moved past it.
// False for any other start, or more digits (`at` is then left anywhere).
// Bytes up to `readable` may be looked at (see TakeDigitRun).
bool TakePlainInteger(const char*& at, const char* end, const char* readable, std::int64_t& value) noexcept {
    const bool negative = FormatText::TakeSign(at, end);
    std::uint64_t digits = 0;
    const std::size_t n = FormatText::TakeDigitRun(at, end, readable, digits);
    if (n == 0)
        return false;
    // A full run of 16 may have digits left. At most two more are accepted, and the first part is
    // moved up by as many places: with 2 more it is multiplied by 100 before they are added.
    // Eighteen digits stay below 10^18, so neither the sum nor its negation leaves 64 bits.
    if (n == 16) {
        std::uint64_t more = 0;
        const std::size_t m = FormatText::TakeDigitRun(at, end, readable, more);
        if (m > 2)
            return false;
        digits = digits * FormatText::kWholeTens[m] + more;
    }
    // Negated without a branch: (d ^ -1) + 1 is 0 - d.
    const std::uint64_t flip = 0 - std::uint64_t{negative};
    value = static_cast<std::int64_t>((digits ^ flip) + std::uint64_t{negative});
    return true;
}

// The first separator or quote from `at` on, or `end`: eight characters at
// a time where bytes up to `readable` allow.
const char* FieldStop(const char* at, const char* end, const char* readable, char separator) noexcept {
    // The search for the lowest hit below relies on the first character being the lowest byte of
    // the word, which holds only for this byte order; others take the plain loop.
    if constexpr (std::endian::native == std::endian::little) {
        // The bytes equal to either get their high bit set, exactly those
        // (no carry crosses a byte).
        const std::uint64_t ones = 0x0101010101010101ULL;
        const std::uint64_t split = ones * static_cast<unsigned char>(separator);
        const std::uint64_t quote = ones * static_cast<unsigned char>('"');
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
        for (; at < end && readable - at >= 8; at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, 8);
            const std::uint64_t a = word ^ split;
            const std::uint64_t b = word ^ quote;
            // XOR turns a matching byte into 0. For 0, adding 0x7F gives 0x7F and the complement
            // leaves 0x80; for 1 the sum is 0x80, all bits become set and the complement is 0. A
            // first hit in byte 2 has its lowest set bit at 23, and 23 / 8 gives the offset 2.
            const std::uint64_t hits = ~(((a & kLow7) + kLow7) | a | kLow7) | ~(((b & kLow7) + kLow7) | b | kLow7);
            if (hits != 0) {
                const char* found = at + std::countr_zero(hits) / 8;
                // The word may reach past the row, where a separator belongs to the next line;
                // such a hit counts as the row's end.
                return found < end ? found : end;
            }
        }
        if (at >= end)
            return end;
    }
    // Finishes the last few characters when fewer than eight bytes are readable, without touching
    // anything past `end`.
    while (at != end && *at != separator && *at != '"')
        ++at;
    return at;
}

// A time in 100 ns units since 1601 as DC time, nanoseconds since 2000;
// false outside its range.
bool FileTimeToDc(std::int64_t& t) noexcept {
    return !__builtin_sub_overflow(t, kFileTimeOfDcEpoch, &t) && !__builtin_mul_overflow(t, 100, &t);
}

}  // namespace

CsvStreamReader::CsvStreamReader(const CsvFileReaderOptions& options) : options_(options) {}

CsvStreamReader::~CsvStreamReader() { tokenizer_ = CsvRowTokenizer(); }

// The text is copied because the tokenizer's row text is replaced by its next read, while the
// header lines are needed until the columns are settled.
Result CsvStreamReader::ReadHeaderRow() {
    QV_TRY(tokenizer_.ReadRow(options_.Separator, options_.Newline));
    headerLines_.emplace_back(tokenizer_.RowText());
    return Result();
}

// Starts reading at startOffset and may be called again for the same source. Everything that
// counts rows, samples or times goes back to its start, so that the same rows get the same stamps.
// Columns found the first time remain in options_.Symbols and are then taken as given ones, with
// no second inference.
Result CsvStreamReader::Init(std::streambuf* source, std::uint32_t startOffset) {
    try {
        if (source == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Buffer is null.", QV_HERE);
        startOffset_ = startOffset;
        source_ = source;
        if (source->pubseekpos(std::streampos(startOffset), std::ios_base::in) != std::streampos(startOffset))
            return Result::FromCodeText(ErrorCode::OutOfRange, "Failed to seek to CSV start offset.", QV_HERE);
        transcoder_.reset();
        tokenizer_ = CsvRowTokenizer(source_);
        headerLines_.clear();
        timeColumn_ = -1;
        idColumn_ = -1;
        rowCount_ = 0;
        passedOver_ = 0;
        openQuoteEnded_ = false;
        sampleCounter_ = 0;
        currentTime_ = INT64_MIN;
        // StampOf moves a stamp read from the file past this one, so the first row already comes
        // after StampsAfter.
        lastTime_ = options_.StampsAfter;
        fileTime_ = false;
        image_.clear();
        // Rows are read in place once the columns are known (Finish).
        heldRows_ = false;
        plainNumbers_ = false;
        // The start time of derived stamps is taken once, so that a reset
        // reader delivers the same stamps as before.
        if (options_.StartTime == 0)
            options_.StartTime = FileTimeToDcTime(CurrentFileTime());
        if (options_.HeaderRows != 0) {
            QV_TRY(ReadHeaderRow());
            // A file of CRLF lines (the line end of most programs) read with
            // "\n" keeps a CR on its first line: its rows are read with
            // "\r\n".
            std::string& first = headerLines_[0];
            if (options_.Newline == "\n" && !first.empty() && first.back() == '\r') {
                options_.Newline = "\r\n";
                first.pop_back();
            }
            // A CR outside quotes inside that line ends no line: a file of
            // lines ended by CRs alone would read as one header of every
            // line and no row.
            if (options_.Newline == "\n" || options_.Newline == "\r\n") {
                // Every quote flips the state; a doubled quote inside a label flips it twice and
                // so changes nothing.
                bool quoted = false;
                for (const char c : first) {
                    if (c == '"')
                        quoted = !quoted;
                    else if (c == '\r' && !quoted)
                        return Result::FromCodeText(ErrorCode::InvalidFormat,
                                                    "CSV header line holds a carriage return that ends no line "
                                                    "(lines ended by carriage returns alone are not read).",
                                                    QV_HERE);
                }
            }
        }
        // Zero asks for detection from the first header line. The tests go from the most specific
        // mark to the loosest, and the bare list of names is what remains; without a header line
        // it is assumed as well.
        std::uint32_t dialect = options_.Dialect;
        if (dialect == 0) {
            if (headerLines_.empty()) {
                dialect = 4;
            } else {
                const std::string& h = headerLines_[0];
                if (HasPrefix(h, "#Header"))
                    dialect = 2;
                else if (HasPrefix(h, "::CSVInfo"))
                    dialect = 3;
                else if (HasPrefix(h, "Name\t"))
                    dialect = 5;
                else if (h.size() >= 6 &&
                         (h.find("|Unit:") != std::string::npos || h.find("|Type:") != std::string::npos))
                    dialect = 1;
                else if (h.find("(Unit:") != std::string::npos || h.find("(Type:") != std::string::npos)
                    dialect = 1;
                else
                    dialect = 4;
            }
        }
        dialect_ = dialect;
        // A dialect the caller named keeps the caller's separator. Detection must come before the
        // step below, since the step splits the header with the result.
        if (options_.Dialect == 0 && (dialect == 1 || dialect == 4))
            DetectSeparator();
        switch (dialect) {
            case 1: return PlainStep();
            case 2: return MorlekStep();
            case 3: return PendraxStep();
            case 5: return TivvelStep();
            default: return NamesStep();
        }
    } catch (...) {
        return ResultFromCurrentException();
    }
}

namespace {

// How often the header holds the separator outside its double-quoted
// labels: a "|" that begins a "Unit:" or "Type:" tag, or that a backslash
// escapes, belongs to a label and does not count.
std::size_t SeparatorsInHeader(const std::string& header, char separator) {
    std::size_t count = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const char c = header[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted || c != separator)
            continue;
        if (c == '|' && (header.compare(i + 1, 5, "Unit:") == 0 || header.compare(i + 1, 5, "Type:") == 0 ||
                         (i > 0 && header[i - 1] == '\\')))
            continue;
        ++count;
    }
    return count;
}

}  // namespace

void CsvStreamReader::DetectSeparator() {
    // The plain and name headers do not name their separator. Of ";", ",",
    // a tab and "|", the ones the header holds outside its quoted labels are
    // tried, the most frequent first (";", the one in force, first on a
    // tie): the first that splits the first data row into as many fields as
    // the header (or one more, a time stamp the header does not name)
    // separates the file; without such a row, the most frequent one.
    if (options_.Separator != ";" || headerLines_.empty())
        return;
    const std::string& header = headerLines_[0];
    std::vector<std::pair<std::size_t, char>> found;
    for (const char separator : {';', ',', '\t', '|'})
        if (const std::size_t count = SeparatorsInHeader(header, separator); count != 0)
            found.emplace_back(count, separator);
    if (found.empty())
        return;
    // The stable sort keeps the order of the list above for equal counts, which is what puts ";"
    // first on a tie.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Set before any row is tried, so that each early return below leaves the most frequent
    // separator in force.
    options_.Separator = std::string(1, found.front().second);
    if (found.size() == 1)
        return;
    std::streambuf* in = Input();
    // The trial rows are read from the stream itself. A stream that cannot tell its position could
    // not be put back, so no row is tried on it.
    const std::streampos mark = in->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (mark == std::streampos(std::streamoff(-1)))
        return;
    for (const auto& [count, separator] : found) {
        const std::string text(1, separator);
        // The header x,y;u,v with the row 1.5;2.5 shows the trial: "," comes first with 3 columns,
        // but the row has 1 field; ";" gives 2 columns and 2 fields and is taken.
        const std::size_t columns = SplitHeaderLine(header, text).size();
        CsvRowTokenizer row(in);
        const bool read = row.ReadRow(text, options_.Newline).IsOk() && !row.IsEmpty();
        // Put back before the outcome is looked at, so every trial, and the reading afterwards,
        // starts at the same row.
        in->pubseekpos(mark, std::ios_base::in);
        if (!read)
            return;
        if (row.FieldCount() == columns || row.FieldCount() == columns + 1) {
            options_.Separator = text;
            return;
        }
    }
}

// Given symbols are completed from the header: a time column the caller left out is added at its
// place, and a missing unit is filled in. Without given symbols the columns are inferred. Either
// way Finish must come last, since it builds the layout from the final list.
Result CsvStreamReader::PlainStep() {
    for (std::uint32_t i = 1; i < options_.HeaderRows; ++i)
        QV_TRY(ReadHeaderRow());
    if (!options_.Symbols.empty()) {
        if (!headerLines_.empty()) {
            const std::vector<std::string> texts = SplitHeaderLine(headerLines_[0], options_.Separator);
            // The count before any insertion. It decides for all time columns alike whether the
            // header has more columns than the caller named; only then can a missing one be added
            // without pushing a data column out of step.
            const std::size_t givenCount = options_.Symbols.size();
            for (std::size_t c = 0; c < texts.size(); ++c) {
                const HeaderColumn column = ParseColumn(texts[c]);
                if (!IsTimeColumnName(column.name))
                    continue;
                auto it = std::find_if(options_.Symbols.begin(), options_.Symbols.end(),
                                       [&](const Cfg::Symbol& s) { return s.Name == column.name; });
                if (it == options_.Symbols.end()) {
                    if (givenCount < texts.size()) {
                        Cfg::Symbol time(column.name, TypeId::LINT, 0);
                        if (!column.unit.empty())
                            time.Properties.emplace_back("Unit", column.unit);
                        // Clamped because the given list may be shorter than the column's place in
                        // the header. For symbols a and b with the header a;time;b, the time goes
                        // in at 1.
                        const std::size_t at = std::min(c, options_.Symbols.size());
                        options_.Symbols.insert(options_.Symbols.begin() + static_cast<std::ptrdiff_t>(at), time);
                    }
                } else if (!column.unit.empty() && Cfg::FindProperty(it->Properties, "Unit") == nullptr) {
                    it->Properties.emplace_back("Unit", column.unit);
                }
            }
        }
        return Finish();
    }
    if (headerLines_.empty())
        return Result::FromCodeText(ErrorCode::InvalidState, "No symbols and no header to infer from.", QV_HERE);
    std::vector<Cfg::Symbol> symbols;
    QV_TRY(InferSymbols(headerLines_[0], symbols));
    if (symbols.empty())
        return Result::FromCodeText(ErrorCode::InvalidState, "Failed to infer symbols from CSV header.", QV_HERE);
    options_.Symbols = std::move(symbols);
    // InferSymbols read ahead with a tokenizer of its own and put the stream back; a new one
    // starts there, at the first data row.
    tokenizer_ = CsvRowTokenizer(Input());
    return Finish();
}

// Adds one column of the header to the given symbols when the header has more columns than they do
// and none of them has its name; otherwise the list stays as it is. It must run before Finish,
// which assigns offsets by position.
void CsvStreamReader::InsertHeaderTimeColumn(const std::string& headerLine, std::size_t column) {
    const std::vector<std::string> texts = SplitHeaderLine(headerLine, options_.Separator);
    if (column >= texts.size() || options_.Symbols.size() >= texts.size())
        return;
    const HeaderColumn header = ParseColumn(texts[column]);
    const bool known = std::any_of(options_.Symbols.begin(), options_.Symbols.end(),
                                   [&](const Cfg::Symbol& s) { return s.Name == header.name; });
    if (known)
        return;
    Cfg::Symbol time(header.name, TypeId::LINT, 0);
    if (!header.unit.empty())
        time.Properties.emplace_back("Unit", header.unit);
    const std::size_t at = std::min(column, options_.Symbols.size());
    options_.Symbols.insert(options_.Symbols.begin() + static_cast<std::ptrdiff_t>(at), std::move(time));
}

Result CsvStreamReader::NamesStep() {
    for (std::uint32_t i = 1; i < options_.HeaderRows; ++i)
        QV_TRY(ReadHeaderRow());
    // Unlike PlainStep, given symbols are used without a look at the header. A time stamp in front
    // of the named columns is recognized row by row in NextRow instead.
    if (!options_.Symbols.empty())
        return Finish();
    if (headerLines_.empty())
        return Result::FromCodeText(ErrorCode::InvalidState, "No symbols and no header to infer from.", QV_HERE);
    std::vector<Cfg::Symbol> symbols;
    QV_TRY(InferSymbols(headerLines_[0], symbols));
    if (symbols.empty())
        return Result::FromCodeText(ErrorCode::InvalidState, "Failed to infer symbols from CSV header.", QV_HERE);
    options_.Symbols = std::move(symbols);
    tokenizer_ = CsvRowTokenizer(Input());
    return Finish();
}

// Finds the type of each untagged column from the first rows and leaves the stream where it was,
// so that these rows are delivered as data later. A column's state only moves toward the more
// general: Integer to Number to Text, or Boolean to Text.
Result CsvStreamReader::InferSymbols(const std::string& headerLine, std::vector<Cfg::Symbol>& out) {
    out.clear();
    const std::vector<std::string> texts = SplitHeaderLine(headerLine, options_.Separator);
    std::vector<Inferred> states(texts.size(), Inferred::None);
    std::vector<std::size_t> longest(texts.size(), 0);
    for (const std::string& text : texts)
        out.push_back(SymbolOfColumn(ParseColumn(text), options_.StringSize));
    // The time column (the first of a time column's name) is typed by what
    // most of its fields are: a file of numbered times with one text among
    // them keeps them numbers, and only the row of that text does not read.
    std::size_t timeColumn = out.size();
    for (std::size_t c = 0; c < out.size() && timeColumn == out.size(); ++c)
        if (IsTimeColumnName(out[c].Name))
            timeColumn = c;
    std::uint32_t timeNumbers = 0, timeOthers = 0;
    bool timeReals = false;
    std::streambuf* in = Input();
    const std::streampos mark = in->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    CsvRowTokenizer rows(in);
    for (std::uint32_t r = 0; r < kInferenceRows; ++r) {
        if (!rows.ReadRow(options_.Separator, options_.Newline).IsOk())
            break;
        if (rows.IsEmpty())
            continue;
        // A row with one field more than the header names starts with its
        // time stamp (the library's own Names and Morlek layouts).
        const std::uint32_t shift = rows.FieldCount() == texts.size() + 1 ? 1 : 0;
        // A short row still tells something about the columns it has; fields beyond the named ones
        // are ignored here and are left for NextRow to refuse.
        const std::uint32_t n =
            std::min<std::uint32_t>(rows.FieldCount() - shift, static_cast<std::uint32_t>(texts.size()));
        for (std::uint32_t c = 0; c < n; ++c) {
            // Typed by its tag already.
            if (out[c].TypeId != TypeId::None || out[c].Size != 0)
                continue;
            const std::string_view field = TrimBlanks(rows.Field(c + shift));
            // An empty field says nothing about the type, so it neither changes the state nor
            // counts for the time column.
            if (field.empty())
                continue;
            longest[c] = std::max(longest[c], field.size());
            Inferred& state = states[c];
            const bool integer = IsIntegerText(field);
            const bool number = integer || IsNumberText(field);
            if (c == timeColumn) {
                ++(number ? timeNumbers : timeOthers);
                timeReals = timeReals || (number && !integer);
            }
            switch (state) {
                case Inferred::None:
                    // The order matters for 0 and 1. A column 0, 1 becomes Integer, and a "true"
                    // after it turns it into Text; a column that starts with "true" stays Boolean
                    // when a 1 follows.
                    state = integer                ? Inferred::Integer
                            : number               ? Inferred::Number
                            : IsBooleanText(field) ? Inferred::Boolean
                                                   : Inferred::Text;
                    break;
                case Inferred::Integer:
                    state = integer ? Inferred::Integer : number ? Inferred::Number : Inferred::Text;
                    break;
                case Inferred::Number: state = number ? Inferred::Number : Inferred::Text; break;
                case Inferred::Boolean: state = IsBooleanText(field) ? Inferred::Boolean : Inferred::Text; break;
                case Inferred::Text: break;
            }
        }
    }
    in->pubseekpos(mark, std::ios_base::in);
    firstRowIntegers_.clear();
    firstRowTexts_.clear();
    for (std::size_t c = 0; c < out.size(); ++c) {
        Cfg::Symbol& s = out[c];
        if (s.TypeId != TypeId::None || s.Size != 0) {
            if (s.Size == 0 && TypeIdSize(s.TypeId) != 0xFFFFFFFFu)
                s.Size = TypeIdSize(s.TypeId);
            continue;
        }
        Inferred state = states[c];
        // A time column with no filled field in these rows is expected to hold numbers; any other
        // such column becomes a text.
        if (state == Inferred::None && IsTimeColumnName(s.Name))
            state = Inferred::Integer;
        // Overrides the state only on a clear majority: 99 numbers and 1 text give a number type,
        // while a tie keeps Text, and the column is then read as dates. One real among the numbers
        // is enough for LREAL.
        if (c == timeColumn && timeNumbers > timeOthers)
            state = timeReals ? Inferred::Number : Inferred::Integer;
        Cfg::Symbol typed;
        switch (state) {
            case Inferred::Boolean: typed = Cfg::Symbol(s.Name, TypeId::BOOL, 0); break;
            case Inferred::Number: typed = Cfg::Symbol(s.Name, TypeId::LREAL, 0); break;
            case Inferred::Integer:
                typed = Cfg::Symbol(s.Name, TypeId::LINT, 0);
                // Remembered because this type rests on a sample of rows and a later one may hold
                // a real. The time column is left out, its type being settled by majority.
                if (c != timeColumn)
                    firstRowIntegers_.push_back(static_cast<std::uint32_t>(c));
                break;
            default:
                typed = Cfg::Symbol(s.Name, TypeId::STRING, 0);
                // One byte for the terminator, and not less than 32 so that later, longer texts
                // often fit: a longest text of 40 gives 41, one of 5 gives 32.
                typed.Size = static_cast<std::uint32_t>(std::max<std::size_t>(longest[c] + 1, 32));
                typed.TypeName = "STRING";
                if (c != timeColumn)
                    firstRowTexts_.push_back(static_cast<std::uint32_t>(c));
                break;
        }
        // The replacement was built from name and type alone, so what the header told besides must
        // be carried over.
        typed.Properties = s.Properties;
        s = std::move(typed);
    }
    return Result();
}

// Checks and completes the symbols, then derives from them the offsets, the zeroed image, the time
// and id columns and the table for the quick read. It must run again after any change to the
// symbols, as RetypeColumns does.
Result CsvStreamReader::Finish() {
    std::uint64_t offset = 0;
    timeColumn_ = -1;
    idColumn_ = -1;
    for (std::size_t i = 0; i < options_.Symbols.size(); ++i) {
        Cfg::Symbol& s = options_.Symbols[i];
        // Type id and GUID are completed from each other: the type name is asked first, then the
        // id, and an id that is no primitive type is looked up from the GUID afterwards.
        if (s.TypeGuid == kZeroGuid) {
            if (!s.TypeName.empty())
                s.TypeGuid = TypeGuidFromName(s.TypeName.c_str());
            if (s.TypeGuid == kZeroGuid)
                s.TypeGuid = TypeIdToGuid(s.TypeId);
        }
        if (s.TypeId == TypeId::OBJECT || s.TypeId == TypeId::None || static_cast<std::uint8_t>(s.TypeId) > 15)
            s.TypeId = TypeGuidToTypeId(s.TypeGuid);
        // A structured value (a known type GUID and a size) is carried as
        // opaque bytes, the way the writer wrote it.
        const bool opaque =
            s.TypeId == TypeId::OBJECT && s.TypeGuid != kZeroGuid && s.Size != 0 && s.Size != 0xFFFFFFFFu;
        if (!opaque && (s.TypeGuid == kZeroGuid || s.TypeId == TypeId::OBJECT || s.TypeId == TypeId::None))
            return Result::FromCodeText(ErrorCode::Mismatch, "Symbol type is not primitive.", QV_HERE);
        if (s.Size == 0)
            s.Size = TypeIdSize(s.TypeId);
        if (s.Size == 0 || s.Size == 0xFFFFFFFFu)
            return Result::FromCodeText(ErrorCode::InvalidSize, "Symbol size is not known.", QV_HERE);
        // A slot smaller than its type would let a stored value run into the next column. A larger
        // size is allowed.
        const std::uint32_t fixed = TypeIdSize(s.TypeId);
        if (fixed != 0xFFFFFFFFu && s.Size < fixed)
            return Result::FromCodeString(ErrorCode::InvalidSize, "Symbol '" + s.Name + "' is smaller than its type.",
                                          QV_HERE);
        // The first column with a time name wins; later ones are ordinary data. The id column,
        // unlike this one, keeps its room in the image.
        if (timeColumn_ < 0 && IsTimeColumnName(s.Name)) {
            if (s.TypeId != TypeId::LINT && s.TypeId != TypeId::LREAL && s.TypeId != TypeId::STRING)
                return Result::FromCodeString(ErrorCode::Mismatch,
                                              "Timeline column '" + s.Name + "' must be int64, float64, or string.",
                                              QV_HERE);
            timeColumn_ = static_cast<std::int32_t>(i);
        } else if (idColumn_ < 0 && LowerAscii(s.Name) == "id" &&
                   (s.TypeId == TypeId::DINT || s.TypeId == TypeId::LINT)) {
            idColumn_ = static_cast<std::int32_t>(i);
        }
        // The time column gives the stamp and takes no room in the image.
        s.IndexOffset = static_cast<std::uint32_t>(offset);
        if (timeColumn_ != static_cast<std::int32_t>(i))
            offset += s.Size;
        // Checked after every column, so the offset is always small enough for the 32-bit field it
        // is stored in.
        if (offset > kMaxCsvImageSize)
            return Result::FromCodeText(ErrorCode::InvalidSize, "CSV columns make a sample image too large.", QV_HERE);
    }
    image_.assign(static_cast<std::size_t>(offset), 0);
    // Rows split at a separator of one character are read in place; a
    // quote is no separator (it opens quoted fields).
    const std::string& separator = options_.Separator;
    heldRows_ = separator.size() == 1 && separator[0] != '"';
    // Numbers hold digits, signs, points and exponents: a separator of one
    // other character ends a number where the general split ends its field.
    plainNumbers_ = heldRows_ && std::strchr(",;\t|", separator[0]) != nullptr;
    // Each column's plain numbers as ParseValue stores them: reals, and
    // integers in their type's range; an integer time column's stamp.
    plainColumns_.assign(options_.Symbols.size(), PlainColumn());
    for (std::size_t i = 0; i < options_.Symbols.size(); ++i) {
        const Cfg::Symbol& s = options_.Symbols[i];
        PlainColumn& c = plainColumns_[i];
        c.offset = s.IndexOffset;
        if (static_cast<std::int32_t>(i) == timeColumn_) {
            if (s.TypeId == TypeId::LINT)
                c.kind = PlainColumn::kTime;
            continue;
        }
        const std::uint32_t bytes = TypeIdSize(s.TypeId);
        if (IsFloatTypeId(s.TypeId)) {
            c.kind = PlainColumn::kReal;
            c.bytes = static_cast<std::uint8_t>(bytes);
        } else if (IsIntegerTypeId(s.TypeId)) {
            c.kind = PlainColumn::kInteger;
            c.bytes = static_cast<std::uint8_t>(bytes);
            // Marked so that TakePlainField leaves a minus sign to the general read.
            c.isUnsigned = s.TypeId == TypeId::USINT || s.TypeId == TypeId::UINT || s.TypeId == TypeId::UDINT ||
                           s.TypeId == TypeId::ULINT;
            // Two bytes give -32768 to 32767 when signed and 0 to 65535 when unsigned. For ULINT
            // the upper bound is INT64_MAX, because the quick read works with signed values;
            // anything larger is left to ParseValue.
            c.low = c.isUnsigned ? 0 : bytes == 8 ? INT64_MIN : -(std::int64_t{1} << (bytes * 8 - 1));
            c.high = bytes == 8     ? INT64_MAX
                     : c.isUnsigned ? (std::int64_t{1} << (bytes * 8)) - 1
                                    : (std::int64_t{1} << (bytes * 8 - 1)) - 1;
        }
    }
    // Decides whether integer stamps count 100 ns steps since 1601 or are DC times already. The
    // unit in the header goes before the caller's DcTime option.
    if (timeColumn_ >= 0 && dialect_ != 3 && options_.Symbols[timeColumn_].TypeId == TypeId::LINT) {
        const Cfg::Property* unit = Cfg::FindProperty(options_.Symbols[timeColumn_].Properties, "Unit");
        if (unit != nullptr && unit->Value == "FileTime")
            fileTime_ = true;
        else if (unit != nullptr && unit->Value == "DcTime")
            fileTime_ = false;
        else
            fileTime_ = !options_.DcTime;
    }
    return Result();
}

// The symbols, separator and start time in options_ are those the first Init settled, so the rows
// come out the same again.
Result CsvStreamReader::Reset() { return Init(source_, startOffset_); }

// Turns the text of a time column into DC time by the column's type. The caller's `time` is
// written only on success.
Result CsvStreamReader::TimeOfField(std::string_view text, std::uint32_t row, std::uint32_t column,
                                    std::int64_t& time) {
    const Cfg::Symbol& s = options_.Symbols[static_cast<std::size_t>(column)];
    std::int64_t t = 0;
    switch (s.TypeId) {
        case TypeId::LINT: {
            if (!FormatText::ParseInt(text.data(), text.size(), t))
                return Result::FromCodeString(ErrorCode::InvalidData,
                                              "Failed to parse value at " + Place(row, column) + ".", QV_HERE);
            if (fileTime_ && !FileTimeToDc(t))
                return Result::FromCodeString(ErrorCode::InvalidData,
                                              "Time stamp is outside the DCTIME range at " + Place(row, column) + ".",
                                              QV_HERE);
            break;
        }
        case TypeId::LREAL: {
            double seconds = 0;
            if (!FormatText::ParseReal(text.data(), text.size(), seconds) || !std::isfinite(seconds))
                return Result::FromCodeString(
                    ErrorCode::InvalidData, "Failed to parse POSIX timestamp at " + Place(row, column) + ".", QV_HERE);
            // 946684800 is the number of seconds from 1970 to 2000. A field of 946684801.5 leaves
            // 1.5 s and gives 1500000000. The difference is taken before scaling, in long double,
            // so that the arithmetic loses as little as possible of what the double held.
            const long double ns = (static_cast<long double>(seconds) - 946684800.0L) * 1000000000.0L;
            // Rounds to the nearest nanosecond, halves away from zero on either side.
            const long double rounded = ns < 0 ? -std::floor(-ns + 0.5L) : std::floor(ns + 0.5L);
            // The conversion to int64 is undefined outside these bounds. The upper one is 2^63
            // itself, which no longer fits, hence the strict comparison.
            if (!(rounded >= -9223372036854775808.0L && rounded < 9223372036854775808.0L))
                return Result::FromCodeString(
                    ErrorCode::InvalidData,
                    "POSIX timestamp is outside the DCTIME range at " + Place(row, column) + ".", QV_HERE);
            t = static_cast<std::int64_t>(rounded);
            break;
        }
        case TypeId::STRING: {
            // An empty format is passed as null rather than as a format of no characters.
            ResultOr<std::int64_t> parsed = ParseDateTimeText(
                text.data(), text.size(), options_.TimeFormat.empty() ? nullptr : options_.TimeFormat.c_str(),
                options_.TimeIsUtc);
            if (!parsed.IsOk())
                return Result::AddContext(std::move(parsed).TakeResult(),
                                          "Failed to parse datetime at " + Place(row, column) + ".", QV_HERE);
            t = *parsed;
            break;
        }
        default:
            return Result::FromCodeText(ErrorCode::Mismatch, "Timeline is not int64, float64, or string.", QV_HERE);
    }
    time = t;
    return Result();
}

// Delivers one row: true with image_ and currentTime_ set, false at the end, at the row limit or
// before any columns exist, an error for a row that does not read. A row is counted before its
// fields are checked, so that messages and PassingOver know it by its number.
[[gnu::always_inline]] inline ResultOr<bool> CsvStreamReader::NextRow() {
    try {
        if (source_ == nullptr || options_.Symbols.empty() || rowCount_ >= rowLimit_ || openQuoteEnded_)
            return false;
        bool hasTime = false;
        std::int64_t time = 0;
        bool hasId = false;
        std::int64_t id = 0;
        // When this gives up, the row has not been taken from the tokenizer and the loop below
        // reads it from its start. Times or ids set halfway are written again by the general read.
        if (heldRows_ && NextHeldRow(hasTime, time, hasId, id)) {
            QV_TRY(StampRow(hasTime, time, hasId, id));
            return true;
        }
        for (;;) {
            Result read = tokenizer_.ReadRow(options_.Separator, options_.Newline);
            if (read.Code() == ErrorCode::NoMoreData && tokenizer_.OpenQuoteAtEnd()) {
                // Not the end of the data but a row that does not read: the
                // field would take every line after its quote.
                ++rowCount_;
                // Remembered so that the next call ends the data instead of reporting the same
                // open quote again.
                openQuoteEnded_ = true;
                return Result::FromCodeString(ErrorCode::InvalidData,
                                              "Failed to parse row " + std::to_string(rowCount_) +
                                                  ". Unterminated quoted field at end of stream.",
                                              QV_HERE);
            }
            if (read.Code() == ErrorCode::NoMoreData)
                return false;
            if (!read.IsOk())
                return Result::AddContext(std::move(read), "Failed to parse row " + std::to_string(rowCount_ + 1) + ".",
                                          QV_HERE);
            // A blank line separates nothing: the rows after it are read on.
            if (!tokenizer_.IsEmpty())
                break;
        }
        ++rowCount_;
        const std::uint32_t symbols = static_cast<std::uint32_t>(options_.Symbols.size());
        const std::uint32_t fields = tokenizer_.FieldCount();
        // Rows of a header that names only the data columns start with the
        // time stamp (the library's own Morlek and Names layouts).
        const bool leadingTime = timeColumn_ < 0 && fields == symbols + 1;
        if (fields != symbols && !leadingTime)
            return Result::FromCodeString(ErrorCode::Mismatch,
                                          "Column is missing in row " + std::to_string(rowCount_) + ": " +
                                              std::to_string(fields) + " != " + std::to_string(symbols) + ".",
                                          QV_HERE);
        // Moves the fields against the symbols: symbol i is read from field i + 1 behind a leading
        // time, and messages name the field's real column.
        const std::uint32_t shift = leadingTime ? 1 : 0;
        if (leadingTime) {
            const std::string_view text = tokenizer_.Field(0);
            std::int64_t v = 0;
            if (!FormatText::ParseInt(text.data(), text.size(), v))
                return Result::FromCodeString(ErrorCode::InvalidData,
                                              "Failed to parse value at " + Place(rowCount_, 0) + ".", QV_HERE);
            if (!options_.DcTime) {
                if (!FileTimeToDc(v))
                    return Result::FromCodeString(
                        ErrorCode::InvalidData,
                        "Time stamp is outside the DCTIME range at " + Place(rowCount_, 0) + ".", QV_HERE);
            }
            time = v;
            hasTime = true;
        }
        for (std::uint32_t i = 0; i < symbols; ++i)
            QV_TRY(ConvertField(tokenizer_.Field(i + shift), i, i + shift, rowCount_, hasTime, time, hasId, id));
        QV_TRY(StampRow(hasTime, time, hasId, id));
        if (keepBefore_ && currentTime_ < valuesFrom_) {
            // Read whole: its image is kept.
            keptImage_ = image_;
            kept_ = Kept::kImage;
        }
        return true;
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Tells whether the row that just failed is one to leave out. passOver_ must be in ascending
// order, since the cursor only moves forward. With 3 and 7 listed, a failure in row 5 moves past
// the 3 and returns false; one in row 7 returns true.
bool CsvStreamReader::PassingOver() noexcept {
    while (passedOver_ < passOver_.size() && passOver_[passedOver_] < rowCount_)
        ++passedOver_;
    if (passedOver_ == passOver_.size() || passOver_[passedOver_] != rowCount_)
        return false;
    // The entry is used up, so a second failure under the same row number is reported.
    ++passedOver_;
    return true;
}

// Notes the room a longer text needs, terminator included: a text of 40 characters raises the size
// to 41. A size of 0 marks a column that is not watched.
void CsvStreamReader::NoteLongText(std::uint32_t symbol, std::size_t length) noexcept {
    if (symbol < textSizes_.size() && textSizes_[symbol] != 0)
        textSizes_[symbol] = std::max(textSizes_[symbol], static_cast<std::uint32_t>(length + 1));
}

// Answers for a field that failed as an integer. The column is only marked as holding a real in
// this row; whether that stands depends on the rest of the row, which SettlePendingReals is told
// afterwards. Asking twice for one field counts it once, because the mark has changed by then.
bool CsvStreamReader::TakesReal(std::uint32_t symbol, std::string_view text) noexcept {
    // A column typed as integers from the first rows: a real read as its
    // later type reads.
    if (symbol >= widening_.size() || widening_[symbol] == kFixed)
        return false;
    double real = 0;
    if (!FormatText::ParseReal(text.data(), text.size(), real))
        return false;
    if (widening_[symbol] == kMayWiden) {
        widening_[symbol] = kRealInRow;
        ++pendingReals_;
    }
    return true;
}

// Time and id columns stay integers because stamps are computed from them; the others named here
// may turn into reals if they are LINT.
void CsvStreamReader::RealsMayWiden(const std::vector<std::uint32_t>& columns) {
    widening_.assign(options_.Symbols.size(), kFixed);
    pendingReals_ = 0;
    for (const std::uint32_t c : columns)
        if (c < widening_.size() && options_.Symbols[c].TypeId == TypeId::LINT &&
            static_cast<std::int32_t>(c) != timeColumn_ && static_cast<std::int32_t>(c) != idColumn_)
            widening_[c] = kMayWiden;
}

// Ends a row for the columns marked by TakesReal. A row that was read makes the change final; one
// that was not takes it back, so that a broken line cannot retype a column.
void CsvStreamReader::SettlePendingReals(bool rowRead) noexcept {
    for (std::uint8_t& w : widening_)
        if (w == kRealInRow)
            w = rowRead ? kHoldsReals : kMayWiden;
    pendingReals_ = 0;
}

// Names settled columns only: a real in a row that SettlePendingReals has not been told about is
// not included yet.
std::vector<std::uint32_t> CsvStreamReader::ColumnsHoldingReals() const {
    std::vector<std::uint32_t> out;
    for (std::size_t c = 0; c < widening_.size(); ++c)
        if (widening_[c] == kHoldsReals)
            out.push_back(static_cast<std::uint32_t>(c));
    return out;
}

// Starts from each column's present size, so a column that met no longer text keeps the size it
// had. Columns that are not STRING, and the time column, stay at 0 and are not watched.
void CsvStreamReader::TextsMayGrow(const std::vector<std::uint32_t>& columns) {
    textSizes_.assign(options_.Symbols.size(), 0);
    for (const std::uint32_t c : columns)
        if (c < textSizes_.size() && options_.Symbols[c].TypeId == TypeId::STRING &&
            static_cast<std::int32_t>(c) != timeColumn_)
            textSizes_[c] = options_.Symbols[c].Size;
}

// Takes new types for the same columns in the middle of reading; the position and the counters are
// not touched. Finish clears the image, so with sameLayout the bytes of the current row are saved
// before and put back after, unconverted. LINT and LREAL both take 8 bytes, so a change between
// them keeps the image size.
Result CsvStreamReader::RetypeColumns(const std::vector<Cfg::Symbol>& symbols, bool sameLayout) {
    if (symbols.size() != options_.Symbols.size())
        return Result::FromCodeText(ErrorCode::Mismatch, "New column types for another number of columns.", QV_HERE);
    const std::vector<std::uint8_t> image = image_;
    options_.Symbols = symbols;
    QV_TRY(Finish());
    if (!sameLayout)
        return Result();
    if (image.size() != image_.size())
        return Result::FromCodeText(ErrorCode::Mismatch, "New column types of another layout.", QV_HERE);
    image_ = image;
    return Result();
}

ResultOr<bool> CsvStreamReader::Next() {
    // One result object, returned as it stands.
    ResultOr<bool> next = NextRow();
    // Rows the caller has listed as unreadable are stepped over until a row reads, the data ends
    // or an unlisted row fails.
    while (!next.IsOk() && PassingOver())
        next = NextRow();
    return next;
}

// Stores one field at its column's offset, or takes it as time or id. `symbol` selects the column,
// while `column` and `row` serve the messages. With checkOnly_ it only has to find out whether the
// field would convert: some types are then not written at all, so image_ is no complete row
// afterwards.
Result CsvStreamReader::ConvertField(std::string_view text, std::uint32_t symbol, std::uint32_t column,
                                     std::uint32_t row, bool& hasTime, std::int64_t& time, bool& hasId,
                                     std::int64_t& id) {
    const Cfg::Symbol& s = options_.Symbols[symbol];
    if (static_cast<std::int32_t>(symbol) == timeColumn_) {
        QV_TRY(TimeOfField(text, row, symbol, time));
        hasTime = true;
        return Result();
    }
    // An id that does not fit its type is not used for the stamp. The field is still converted
    // below like any other, and its failure is reported there.
    if (static_cast<std::int32_t>(symbol) == idColumn_)
        hasId = FormatText::ParseInt(text.data(), text.size(), id) &&
                (s.TypeId == TypeId::LINT || (id >= INT32_MIN && id <= INT32_MAX));
    if (checkOnly_) {
        // Texts always convert (a text longer than its column sized from
        // the first rows is noted); a real written in decimals always reads.
        if (s.TypeId == TypeId::STRING && s.Size != 0) {
            // A text of the column's full size is already too long, as the terminator needs one
            // byte: 31 characters are the most for a size of 32.
            if (text.size() >= s.Size) [[unlikely]]
                NoteLongText(symbol, text.size());
            return Result();
        }
        if ((s.TypeId == TypeId::WSTRING && s.Size >= 2) ||
            (IsFloatTypeId(s.TypeId) && FormatText::IsDecimalRealText(text.data(), text.size())))
            return Result();
    }
    std::uint8_t* slot = image_.data() + s.IndexOffset;
    // The commonest columns straight to their parser; every other type,
    // and a text that does not convert, through ParseValue.
    if (s.TypeId == TypeId::LREAL && s.Size >= 8) {
        double v = 0;
        if (FormatText::ParseReal(text.data(), text.size(), v)) {
            // Copied bytewise because packed columns need not be aligned: a LREAL behind a
            // one-byte column starts at offset 1.
            std::memcpy(slot, &v, 8);
            return Result();
        }
    } else if (s.TypeId == TypeId::LINT && s.Size >= 8) {
        std::int64_t v = 0;
        if (FormatText::ParseInt(text.data(), text.size(), v)) {
            std::memcpy(slot, &v, 8);
            return Result();
        }
    }
    Result converted = FormatText::ParseValue(s.TypeId, text.data(), text.size(), slot, s.Size);
    // Only while checking: the integer slot cannot hold the real, but the column may get a later
    // type that does.
    if (!converted.IsOk() && checkOnly_ && TakesReal(symbol, text))
        return Result();
    if (!converted.IsOk())
        return Result::AddContext(std::move(converted), "Failed to parse value at " + Place(row, column) + ".",
                                  QV_HERE);
    return Result();
}

// Takes a number written in its plainest form straight from the row. `field` moves only on
// success, and the caller has to check that a separator follows. False does not mean the text is
// bad, only that TakeTextField should try it from the same place.
[[gnu::always_inline]] inline bool CsvStreamReader::TakePlainField(std::size_t symbol, const char*& field,
                                                                   const char* end, const char* readable, bool& hasTime,
                                                                   std::int64_t& time, bool& hasId, std::int64_t& id) {
    const PlainColumn& c = plainColumns_[symbol];
    const char* at = field;
    if (c.kind == PlainColumn::kReal) {
        // The open's check: a real written in decimals always reads.
        if (checkOnly_) {
            if (!FormatText::SkipDecimalText(at, end, readable))
                return false;
            field = at;
            return true;
        }
        double v = 0;
        if (!FormatText::TakePlainDecimal(at, end, readable, v))
            return false;
        if (c.bytes == 4) {
            // Read as a double first and narrowed on storing, since the column holds four bytes.
            const float single = static_cast<float>(v);
            std::memcpy(image_.data() + c.offset, &single, 4);
        } else {
            std::memcpy(image_.data() + c.offset, &v, 8);
        }
        field = at;
        return true;
    }
    if (c.kind == PlainColumn::kText)
        return false;
    // Unsigned texts carry no minus, not even before a zero.
    std::int64_t v = 0;
    if ((c.isUnsigned && at != end && *at == '-') || !TakePlainInteger(at, end, readable, v))
        return false;
    if (c.kind == PlainColumn::kTime) {
        // Out of range: the general read reports it.
        if (fileTime_ && !FileTimeToDc(v))
            return false;
        time = v;
        hasTime = true;
        field = at;
        return true;
    }
    // Outside the type's range is left to the general conversion, which decides and words the
    // error.
    if (v < c.low || v > c.high)
        return false;
    std::uint8_t* slot = image_.data() + c.offset;
    if (c.bytes == 8) {
        std::memcpy(slot, &v, 8);
    } else if (c.bytes == 4) {
        // The low bytes of the two's complement are the stored form for signed and unsigned alike:
        // -2 in a two-byte column becomes 0xFFFE.
        const std::uint32_t x = static_cast<std::uint32_t>(v);
        std::memcpy(slot, &x, 4);
    } else if (c.bytes == 2) {
        const std::uint16_t x = static_cast<std::uint16_t>(v);
        std::memcpy(slot, &x, 2);
    } else {
        const std::uint8_t x = static_cast<std::uint8_t>(v);
        std::memcpy(slot, &x, 1);
    }
    if (static_cast<std::int32_t>(symbol) == idColumn_) {
        id = v;
        hasId = true;
    }
    field = at;
    return true;
}

// Reads the next row where it lies in the tokenizer's buffer. Nothing is consumed or counted until
// TakeHeldRow at the end, so false at any point leaves the row to the general read.
bool CsvStreamReader::NextHeldRow(bool& hasTime, std::int64_t& time, bool& hasId, std::int64_t& id) {
    const char* begin = nullptr;
    const char* end = nullptr;
    const char* readable = nullptr;
    if (!tokenizer_.PeekHeldRow(options_.Newline, begin, end, readable))
        return false;
    // A blank line (skipped) and a byte-order mark (dropped) are the
    // general read's.
    if (begin == end || static_cast<unsigned char>(*begin) == 0xEF)
        return false;
    if (valuesFrom_ != INT64_MIN && !checkOnly_) {
        // Checked first; a row stamped from `valuesFrom_` on is read again
        // whole.
        checkOnly_ = true;
        const bool read = HeldFields(begin, end, readable, hasTime, time, hasId, id);
        checkOnly_ = false;
        if (!read)
            return false;
        std::int64_t stamp = 0;
        // StampOf changes nothing, so it can be asked here for the coming row and again by
        // StampRow once the row is counted, with the same answer. When no stamp can be formed the
        // row is read whole too, and StampRow then reports it.
        if (!StampOf(hasTime, time, hasId, id, rowCount_ + 1, stamp) || stamp >= valuesFrom_) {
            // The check has filled these; the second pass starts from nothing, as the first did.
            hasTime = hasId = false;
            time = id = 0;
            if (!HeldFields(begin, end, readable, hasTime, time, hasId, id))
                return false;
        } else if (keepBefore_) {
            // Its values are converted only if it turns out to be the row
            // just before the range.
            keptText_.assign(begin, end);
            keptRow_ = rowCount_ + 1;
            kept_ = Kept::kText;
        }
    } else if (!HeldFields(begin, end, readable, hasTime, time, hasId, id)) {
        return false;
    }
    tokenizer_.TakeHeldRow(begin, end, options_.Newline.size());
    ++rowCount_;
    return true;
}

// Walks the row once, a field for each symbol. For two number columns and the row 7;2.5 the first
// field stops at the ";", which is stepped over, and the second ends at the row's end. It needs at
// least one symbol and a separator of one character.
bool CsvStreamReader::HeldFields(const char* begin, const char* end, const char* readable, bool& hasTime,
                                 std::int64_t& time, bool& hasId, std::int64_t& id) {
    const char separator = options_.Separator[0];
    const bool plainNumbers = plainNumbers_;
    const char* at = begin;
    const std::size_t symbols = options_.Symbols.size();
    // Each field is followed by a separator, the last by the row's end; a
    // row with more fields (a leading time stamp, or a mismatch) or fewer
    // is left to the general read.
    for (std::size_t i = 0;;) {
        const char* const field = at;
        // The quick number may stop too early: in 12abc it takes 12 and stops at the "a". The
        // field is then read again from its start as text, which also overwrites what was stored.
        if (!plainNumbers || !TakePlainField(i, at, end, readable, hasTime, time, hasId, id) ||
            (at != end && *at != separator)) {
            at = field;
            if (!TakeTextField(i, at, end, readable, hasTime, time, hasId, id))
                return false;
        }
        // A separator after the last symbol means a further field, so 7;2.5;1 is refused for two
        // columns.
        if (++i == symbols)
            return at == end;
        if (at == end)
            return false;
        ++at;
    }
}

// Finds the field's extent, leaves `at` on the separator or the row's end and converts the text.
// Both a quoting it does not handle and a text that does not convert give false; the error itself
// is dropped, as the general read produces it again.
bool CsvStreamReader::TakeTextField(std::size_t symbol, const char*& at, const char* end, const char* readable,
                                    bool& hasTime, std::int64_t& time, bool& hasId, std::int64_t& id) {
    // The field as the general split gives it, field by field from the
    // row's start: a field opened by a quote runs to the quote that closes
    // it, which a separator or the row's end must follow; any other runs
    // to the next separator and holds no quote (the general read keeps such
    // quotes, and doubled quotes, as text).
    const char separator = options_.Separator[0];
    std::string_view text;
    if (at != end && *at == '"') {
        const char* close = static_cast<const char*>(std::memchr(at + 1, '"', static_cast<std::size_t>(end - at - 1)));
        // A doubled quote shows here: in "a""b" the first closing quote is followed by another
        // quote and not by a separator. A plain "a;b" gives the text a;b, separator included.
        if (close == nullptr || (close + 1 != end && close[1] != separator))
            return false;
        text = std::string_view(at + 1, static_cast<std::size_t>(close - at - 1));
        at = close + 1;
    } else {
        const char* const stop = FieldStop(at, end, readable, separator);
        if (stop != end && *stop == '"')
            return false;
        text = std::string_view(at, static_cast<std::size_t>(stop - at));
        at = stop;
    }
    const std::uint32_t column = static_cast<std::uint32_t>(symbol);
    // The row is not counted yet while it is read in place, hence + 1.
    return ConvertField(text, column, column, rowCount_ + 1, hasTime, time, hasId, id).IsOk();
}

// Gives the values of the last row before the range. A row from the general read was kept as an
// image and is copied out; one only checked in place was kept as text and is converted now, at
// most when someone asks for it. The reader's position, stamps and current image are the same
// afterwards.
Result CsvStreamReader::KeptRowImage(std::vector<std::uint8_t>& image) {
    if (kept_ == Kept::kImage) {
        image = keptImage_;
        return Result();
    }
    if (kept_ != Kept::kText)
        return Result::FromCodeText(ErrorCode::InvalidState, "No row is kept before the range.", QV_HERE);
    // The kept text is read as it was checked, into the image, which is
    // given back afterwards; messages name the kept row.
    std::vector<std::uint8_t> current = image_;
    const std::uint32_t row = rowCount_;
    // HeldFields names rows as rowCount_ + 1, so one less makes its messages name the kept row.
    rowCount_ = keptRow_ - 1;
    bool hasTime = false, hasId = false;
    std::int64_t time = 0, id = 0;
    const char* const begin = keptText_.data();
    const char* const end = begin + keptText_.size();
    // `end` is passed as the readable limit as well: behind this copy there are no further bytes
    // that may be looked at.
    const bool read = HeldFields(begin, end, end, hasTime, time, hasId, id);
    rowCount_ = row;
    image.swap(image_);
    image_ = std::move(current);
    if (!read)
        return Result::FromCodeString(ErrorCode::InvalidData,
                                      "Failed to read row " + std::to_string(keptRow_) + " before the range.", QV_HERE);
    return Result();
}

// Works out a row's stamp without changing the reader, so it can be tried before a row is taken.
// The sources are, in order, the time that was read, the row's id, the sample count for dialects 2
// and 3, and the row number.
bool CsvStreamReader::StampOf(bool hasTime, std::int64_t time, bool hasId, std::int64_t id, std::uint32_t row,
                              std::int64_t& stamp) const noexcept {
    if (hasTime) {
        // Read stamps must rise strictly, so one that does not is set just after the last: 100,
        // 100, 90 become 100, 101, 102. INT64_MIN means there is no last stamp yet, and at
        // INT64_MAX it stays there instead of wrapping.
        if (lastTime_ != INT64_MIN && time <= lastTime_)
            time = lastTime_ == INT64_MAX ? lastTime_ : lastTime_ + 1;
    } else if (hasId || dialect_ == 2 || dialect_ == 3) {
        // Stamps derived from the row's id or from the sample count: a
        // stamp outside the range is refused, not wrapped.
        const std::int64_t steps = hasId ? id : static_cast<std::int64_t>(sampleCounter_);
        if (__builtin_mul_overflow(options_.CycleTime, steps, &time) ||
            __builtin_add_overflow(time, options_.StartTime, &time))
            return false;
    } else {
        time = row;
    }
    stamp = time;
    return true;
}

// Makes the stamp of a taken row final. Only the source that was used moves on: lastTime_ for read
// times, the sample counter for counted rows, neither for ids or row numbers. It must therefore
// run once for each row, after rowCount_ has been raised.
Result CsvStreamReader::StampRow(bool hasTime, std::int64_t time, bool hasId, std::int64_t id) {
    std::int64_t stamp = 0;
    if (!StampOf(hasTime, time, hasId, id, rowCount_, stamp))
        return Result::FromCodeString(
            ErrorCode::InvalidData, "Time stamp is outside the DCTIME range at row " + std::to_string(rowCount_) + ".",
            QV_HERE);
    if (hasTime)
        lastTime_ = stamp;
    else if (!hasId && (dialect_ == 2 || dialect_ == 3))
        ++sampleCounter_;
    currentTime_ = stamp;
    return Result();
}

// Delivers the row of the last successful Next. Rows stamped before valuesFrom_ may only have been
// checked, and image_ then does not hold their values; KeptRowImage is the way to the last of
// them.
Result CsvStreamReader::Read(void* destination, std::uint32_t destinationSize, std::int64_t* timestamp,
                             std::uint32_t bufferIndex) {
    MemSample sample(image_.data(), static_cast<std::uint32_t>(image_.size()), currentTime_);
    return sample.Read(destination, destinationSize, timestamp, bufferIndex);
}

Result CsvStreamReader::ReadCopyInfo(DataArea* areas, std::uint32_t areaCount, std::int64_t* timestamp,
                                     std::uint32_t bufferIndex) {
    MemSample sample(image_.data(), static_cast<std::uint32_t>(image_.size()), currentTime_);
    return sample.ReadCopyInfo(areas, areaCount, timestamp, bufferIndex);
}

}  // namespace QvMeasSrv

/*
 * Turns raw memory images into lines of delimited text, each led by a timestamp, and hands them to
 * a stream buffer. Init has to succeed first: it stores the output and the options, fills in
 * default separators, settles how reals are printed and may write a header. After that AddRow
 * checks each symbol's place in the image, has FormatValue turn its bytes into text in value_, and
 * lets AppendField quote that text into line_. Both strings are members reused from call to call,
 * so one writer can't serve two rows at once. The finished line leaves through Put in one piece.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "measlib/foundation/base64.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/foundation/utf.h"
#include "measlib/formats/csv_writer.h"
#include "measlib/model/type_ids.h"
#include "number_text.h"

namespace QvMeasSrv {
namespace {

// The result can be null for a symbol without a unit, which PlainLine turns into an empty unit.
const Cfg::Property* UnitOf(const Cfg::Symbol& symbol) { return Cfg::FindProperty(symbol.Properties, "Unit"); }

// Appends to out instead of replacing it, so callers can build a line piece by piece. An inner
// quote is doubled: a"b becomes "a""b".
void Quote(const std::string& text, std::string& out) {
    out.push_back('"');
    for (char c : text) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// A tagged label's name and unit end at the first "|" that no backslash
// escapes, so both are written with their "|" and "\\" escaped.
std::string EscapedTagPart(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '|' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// With neither unit nor type the name is returned as it stands, without escaping. Otherwise the
// name a|b with unit V and type REAL gives a\|b|Unit:V|Type:REAL, where only the unescaped bars
// separate the parts.
std::string Label(const std::string& name, const std::string& unit, const std::string& typeName) {
    if (unit.empty() && typeName.empty())
        return name;
    std::string label = EscapedTagPart(name);
    if (!unit.empty())
        label += "|Unit:" + EscapedTagPart(unit);
    if (!typeName.empty())
        label += "|Type:" + typeName;
    return label;
}

// A label is quoted when it holds the separator, a double quote or a line
// end, and also when it holds another of the separators a reader may take
// from the header (";", ",", a tab), so that outside quotes the header
// shows only the separator it was written with.
void AppendLabel(const std::string& label, const std::string& separator, std::string& out) {
    if (label.find(separator) != std::string::npos || label.find_first_of("\"\r\n;,\t") != std::string::npos)
        Quote(label, out);
    else
        out += label;
}

// The first label describes the timestamp that AddRow writes ahead of the symbols, for example
// Index|Unit:FileTime|Type:LINT. The rest follow in symbol order, which has to stay the order of
// AddRow's loop for labels and values to line up.
std::string PlainLine(const CsvStreamWriterOptions& o) {
    std::string line;
    AppendLabel(Label("Index", o.DcTime ? "DcTime" : "FileTime", "LINT"), o.Separator, line);
    for (const Cfg::Symbol& s : o.Symbols) {
        line += o.Separator;
        const Cfg::Property* unit = UnitOf(s);
        AppendLabel(Label(s.Name, unit != nullptr ? unit->Value : std::string(), s.TypeName), o.Separator, line);
    }
    return line;
}

// Joins the bare names in symbol order, without unit or type tags and without an entry for the
// timestamp.
std::string NameLine(const CsvStreamWriterOptions& o) {
    std::string line;
    for (std::size_t i = 0; i < o.Symbols.size(); ++i) {
        if (i != 0)
            line += o.Separator;
        line += o.Symbols[i].Name;
    }
    return line;
}

// Signed and unsigned types of one width share an entry. Types without a case of their own,
// WSTRING among them, are declared as NText.
std::string MorlekEntry(const Cfg::Symbol& s) {
    switch (s.TypeId) {
        case TypeId::BOOL: return "[#Bit#]";
        case TypeId::SINT:
        case TypeId::USINT: return "[#TinyInt#]";
        case TypeId::INT:
        case TypeId::UINT: return "[#SmallInt#]";
        case TypeId::DINT:
        case TypeId::UDINT: return "[#Integer#]";
        case TypeId::LINT:
        case TypeId::ULINT: return "[#BigInt#]";
        case TypeId::REAL: return "[#Real#]";
        case TypeId::LREAL: return "[#Float#]";
        case TypeId::STRING:
            // The field size alone decides here, not the content: 32 bytes or fewer are declared
            // as DateTime, while a field of 81 bytes becomes [#NVarChar_80#], one less than its
            // size.
            if (s.Size <= 32)
                return "[#DateTime#]";
            return "[#NVarChar_" + std::to_string(s.Size - 1) + "#]";
        default: return "[#NText#]";
    }
}

}  // namespace

// Uses the separator and line end exactly as passed in, so Init calls it with its own copy of the
// options, after the defaults are set. An unknown header kind yields an empty text, for which Init
// writes nothing.
std::string CsvStreamWriter::HeaderText(const CsvStreamWriterOptions& o) {
    std::string text;
    switch (static_cast<CsvHeaderKind>(o.HeaderKind)) {
        case CsvHeaderKind::Plain: {
            std::string line = PlainLine(o);
            if (!line.empty())
                text = line + o.Newline;
            break;
        }
        case CsvHeaderKind::Morlek: {
            // The first entry follows the marker directly, with no separator between: a BOOL and a
            // REAL with ";" give #Header[#Bit#];[#Real#]. The names come on a second line.
            text = "#Header";
            for (std::size_t i = 0; i < o.Symbols.size(); ++i) {
                if (i != 0)
                    text += o.Separator;
                text += MorlekEntry(o.Symbols[i]);
            }
            text += o.Newline + NameLine(o) + o.Newline;
            break;
        }
        case CsvHeaderKind::Pendrax: {
            // The numbers in this line describe the layout built here: HeadLines=2 counts this
            // line and the label line after it, and TimeColumnIdx=0 points at the leading Index
            // column. A change to either has to be made in both places.
            text = "::CSVInfo#HeadLines=2#Separator=" + o.Separator + "#TimeColumnIdx=0#CycleTime=";
            FormatText::AppendInt(text, o.CycleTime);
            // The std::string is needed because two C strings can't be joined with "+".
            text += std::string("#DcTime=") + (o.DcTime ? "true" : "false") + o.Newline;
            text += PlainLine(o) + o.Newline;
            break;
        }
        case CsvHeaderKind::Names: text = NameLine(o) + o.Newline; break;
        default: break;
    }
    return text;
}

// A short count from sputn is reported as an error, but the characters already accepted stay in
// the output. A negative count is shown as 0 in the message.
Result CsvStreamWriter::Put(const char* data, std::size_t size) {
    const std::streamsize accepted = output_->sputn(data, static_cast<std::streamsize>(size));
    if (accepted != static_cast<std::streamsize>(size))
        return Result::FromCodeString(ErrorCode::OutOfRange,
                                      "Failed to write " + std::to_string(size) + " delimiter bytes. Only " +
                                          std::to_string(accepted < 0 ? 0 : accepted) +
                                          " bytes were written to output buffer.",
                                      QV_HERE);
    return Result();
}

Result CsvStreamWriter::Init(std::streambuf* output, const CsvStreamWriterOptions& options) {
    try {
        if (output == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Buff is null.", QV_HERE);
        if (options.Symbols.empty())
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbols are empty.", QV_HERE);
        // The stream buffer is kept by pointer and used again by later rows, so it has to stay
        // alive as long as rows are added.
        output_ = output;
        options_ = options;
        if (options_.Separator.empty())
            options_.Separator = ";";
        if (options_.Newline.empty())
            options_.Newline = "\n";
        // The shortest-reals marker is tested before the range check and replaced by 17, so that
        // the marker itself is not judged as a digit count. A precision of 0 means 6, and anything
        // above 100 is refused.
        shortest_ = options_.Precision == kCsvShortestReals;
        const std::uint32_t precision = options_.Precision == 0 ? 6 : shortest_ ? 17 : options_.Precision;
        if (precision > 100)
            return Result::FromCodeText(ErrorCode::InvalidParameter, "Invalid precision for float format.", QV_HERE);
        precision_ = static_cast<int>(precision);
        scientific_ = (options_.Flags & 1u) != 0;
        // Only the exact value 1 asks for a header; any other value leaves the output untouched
        // until the first row.
        if (options_.WriteHeader != 1)
            return Result();
        const std::string header = HeaderText(options_);
        return header.empty() ? Result() : Put(header);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Does no size check of its own: AddRow has to make sure first that the field lies inside the
// image and is at least as large as its type. isText tells AppendField whether the formula guard
// may apply, and is set just for STRING and WSTRING.
Result CsvStreamWriter::FormatValue(const Cfg::Symbol& s, const std::uint8_t* field, bool& isText) {
    value_.clear();
    isText = false;
    // Copying the bytes avoids a misaligned read, since a symbol may start at any offset in the
    // image.
    auto load = [field](auto& v) { std::memcpy(&v, field, sizeof v); };
    switch (s.TypeId) {
        // Only the lowest bit counts: a byte of 3 gives true, a byte of 2 gives false.
        case TypeId::BOOL: value_ = (field[0] & 1u) != 0 ? "true" : "false"; return Result();
        case TypeId::SINT: {
            std::int8_t v;
            load(v);
            FormatText::AppendInt(value_, v);
            return Result();
        }
        case TypeId::INT: {
            std::int16_t v;
            load(v);
            FormatText::AppendInt(value_, v);
            return Result();
        }
        case TypeId::DINT: {
            std::int32_t v;
            load(v);
            FormatText::AppendInt(value_, v);
            return Result();
        }
        case TypeId::LINT: {
            std::int64_t v;
            load(v);
            FormatText::AppendInt(value_, v);
            return Result();
        }
        case TypeId::USINT: FormatText::AppendUInt(value_, field[0]); return Result();
        case TypeId::UINT: {
            std::uint16_t v;
            load(v);
            FormatText::AppendUInt(value_, v);
            return Result();
        }
        case TypeId::UDINT: {
            std::uint32_t v;
            load(v);
            FormatText::AppendUInt(value_, v);
            return Result();
        }
        case TypeId::ULINT: {
            std::uint64_t v;
            load(v);
            FormatText::AppendUInt(value_, v);
            return Result();
        }
        case TypeId::REAL: {
            float v;
            load(v);
            // In shortest mode neither precision_ nor scientific_ has an effect; the flag tells
            // the formatter that the value was a float.
            if (shortest_)
                FormatText::AppendRealShortest(value_, v, true);
            else
                FormatText::AppendReal(value_, v, scientific_, precision_);
            return Result();
        }
        case TypeId::LREAL: {
            double v;
            load(v);
            if (shortest_)
                FormatText::AppendRealShortest(value_, v, false);
            else
                FormatText::AppendReal(value_, v, scientific_, precision_);
            return Result();
        }
        case TypeId::COMPLEX:
        case TypeId::LCOMPLEX: {
            double re = 0;
            double im = 0;
            int digits = 15;
            if (s.TypeId == TypeId::COMPLEX) {
                float parts[2];
                std::memcpy(parts, field, sizeof parts);
                re = parts[0];
                im = parts[1];
                digits = 9;
            } else {
                std::memcpy(&re, field, 8);
                std::memcpy(&im, field + 8, 8);
            }
            FormatText::AppendRealG(value_, re, digits);
            // signbit also holds for negative zero, which a test for im < 0 would miss. The plus
            // is added just for a clear sign bit, so an imaginary part of 2 gets one to part it
            // from the real part.
            if (!std::signbit(im))
                value_.push_back('+');
            FormatText::AppendRealG(value_, im, digits);
            value_.push_back('j');
            return Result();
        }
        case TypeId::STRING: {
            // The text ends at its terminating zero: what follows it in the field
            // is left-over memory, not part of the value.
            const void* end = std::memchr(field, 0, s.Size);
            // A field filled to its last byte has no zero, and then all s.Size bytes are the text.
            // A zero at index 2 of a 4-byte field gives a length of 2.
            const std::size_t n =
                end != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - field) : s.Size;
            value_.assign(reinterpret_cast<const char*>(field), n);
            isText = true;
            return Result();
        }
        case TypeId::WSTRING: {
            // Whole UTF-16 units only: a field of 7 bytes gives 3 units and its last byte is not
            // read. The text is cut at the first zero unit, as for STRING.
            std::u16string units(s.Size / 2, u'\0');
            std::memcpy(units.data(), field, units.size() * 2);
            const std::size_t n = units.find(u'\0');
            if (n != std::u16string::npos)
                units.resize(n);
            Utf16ToUtf8(units.data(), units.size(), value_);
            isText = true;
            return Result();
        }
        default: {
            // Room for padded Base64, four characters for each started group of three bytes: 4
            // bytes need (4 + 2) / 3 * 4 = 8. The string is then cut to the length actually
            // written.
            value_.resize((s.Size + 2) / 3 * 4);
            const std::size_t n = Base64Encode(field, s.Size, value_.data(), value_.size());
            value_.resize(n);
            return Result();
        }
    }
}

void CsvStreamWriter::AppendField(const std::string& value, bool isText, std::string& out) const {
    // The guard is limited to text so that a negative number such as -5 keeps its plain form,
    // while the text =A1 is written as '=A1.
    const bool guard = isText && options_.GuardFormulas && !value.empty() &&
                       (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@');
    bool quote = options_.QuoteMode == 2;
    // Quote mode 2 quotes every value. Otherwise a value is quoted when it holds something that
    // would split or end a field, including a configured line end made of other characters than CR
    // and LF.
    if (!quote)
        quote = value.find(options_.Separator) != std::string::npos ||
                value.find_first_of("\"\r\n") != std::string::npos || value.find(options_.Newline) != std::string::npos;
    if (!quote && !guard) {
        out += value;
        return;
    }
    if (guard) {
        // The apostrophe goes inside the quotes, so that it is the first character of the field
        // once a reader has removed them.
        std::string guarded = "'" + value;
        if (quote)
            Quote(guarded, out);
        else
            out += guarded;
        return;
    }
    Quote(value, out);
}

Result CsvStreamWriter::AddRow(std::int64_t time, const void* image, std::uint32_t imageSize) {
    try {
        if (output_ == nullptr)
            return Result::FromCodeText(ErrorCode::InvalidState, "Buffer is null.", QV_HERE);
        // A missing or empty image counts as nothing to write, not as an error, and adds no line.
        if (imageSize == 0 || image == nullptr || options_.Symbols.empty())
            return Result();
        const auto* bytes = static_cast<const std::uint8_t*>(image);
        // The line is assembled first, so a failing column leaves no partial
        // row in the output.
        line_.clear();
        FormatText::AppendInt(line_, time);
        line_ += options_.Separator;
        const std::size_t count = options_.Symbols.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Cfg::Symbol& s = options_.Symbols[i];
            // The sum is taken in 64 bits because a 32-bit one could wrap: offset 4294967290 plus
            // size 10 would come out as 4 and pass the check.
            if (std::uint64_t{s.IndexOffset} + s.Size > imageSize)
                return Result::FromCodeText(ErrorCode::OutOfRange, "Symbol offset and size exceed image size.",
                                            QV_HERE);
            // A size of 0xFFFFFFFF switches the comparison off, leaving just the demand for a
            // non-empty field. For other types this check keeps FormatValue's fixed-size copies
            // inside the field; a larger field is accepted.
            const std::uint32_t fixed = TypeIdSize(s.TypeId);
            if (s.Size == 0 || (fixed != 0xFFFFFFFFu && s.Size < fixed))
                return Result::FromCodeString(ErrorCode::InvalidSize,
                                              "Symbol '" + s.Name + "' is smaller than its type.", QV_HERE);
            bool isText = false;
            QV_TRY(FormatValue(s, bytes + s.IndexOffset, isText));
            AppendField(value_, isText, line_);
            if (i + 1 != count)
                line_ += options_.Separator;
        }
        line_ += options_.Newline;
        return Put(line_);
    } catch (...) {
        return ResultFromCurrentException();
    }
}

// Takes only the image at index 0 of the sample, and the sample's own timestamp becomes the first
// column.
Result CsvStreamWriter::AddImageSample(const IDataImageSample& sample) {
    return AddRow(sample.ImageTimestamp(), sample.ImageData(0), sample.ImageSize(0));
}

}  // namespace QvMeasSrv

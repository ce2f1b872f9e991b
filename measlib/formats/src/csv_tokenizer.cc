#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "measlib/formats/csv_reader.h"

namespace QvMeasSrv {
namespace {

using Traits = std::streambuf::traits_type;

// No real row comes near this; a longer one is refused before it can take
// the memory of a file-sized line.
constexpr std::size_t kMaxRowBytes = 16u << 20;

// Appends characters to `line` up to the line end, which is consumed and not
// stored; `consumed` counts every character taken from the stream. False
// when the stream ended first (what was read stays in `line`).
bool ReadLine(std::streambuf& in, const std::string& newline, std::string& line, std::size_t& consumed) {
    const char last = newline.back();
    const std::size_t n = newline.size();
    const std::size_t start = line.size();
    // Characters gather in a small block that joins the line at each
    // character that may end it, when full, and at the end.
    char block[256];
    std::size_t held = 0;
    std::size_t taken = 0;  // characters of this line taken from the stream
    for (;;) {
        const Traits::int_type c = in.sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            line.append(block, held);
            consumed += taken;
            return false;
        }
        ++taken;
        if (taken > kMaxRowBytes) {
            // Taken and not kept, as the row is refused.
            line.append(block, held);
            consumed += taken;
            return false;
        }
        const char ch = Traits::to_char_type(c);
        block[held++] = ch;
        if (ch == last) {
            line.append(block, held);
            held = 0;
            if (line.size() - start >= n && (n == 1 || line.compare(line.size() - n, n, newline) == 0)) {
                line.resize(line.size() - n);
                consumed += taken;
                return true;
            }
        } else if (held == sizeof block) {
            line.append(block, held);
            held = 0;
        }
    }
}

// Moves the source back to where the row began: back over the characters
// the row took, so that reading a row asks the source for no position.
class RowStart {
  public:
    explicit RowStart(std::streambuf* source) : source_(source) {}
    std::size_t consumed = 0;
    void Restore() {
        if (consumed != 0)
            source_->pubseekoff(-static_cast<std::streamoff>(consumed), std::ios_base::cur, std::ios_base::in);
    }

  private:
    std::streambuf* source_;
};

}  // namespace

std::uint32_t CsvRowTokenizer::FieldCount() const noexcept {
    if (quoted_ != 0)
        return static_cast<std::uint32_t>(fields_.size());
    return bounds_.empty() ? 0 : static_cast<std::uint32_t>(bounds_.size() - 1);
}

std::string_view CsvRowTokenizer::Field(std::uint32_t index) const noexcept {
    if (index >= FieldCount())
        return std::string_view();
    if (quoted_ != 0)
        return fields_[index];
    const std::int32_t begin = index == 0 ? 0 : bounds_[index] + static_cast<std::int32_t>(separatorLength_);
    const std::int32_t end = bounds_[index + 1];
    return std::string_view(row_.data() + begin, static_cast<std::size_t>(end - begin));
}

Result CsvRowTokenizer::ReadRow(const std::string& separator, const std::string& newline) {
    if (source_ == nullptr)
        return Result::FromCodeText(ErrorCode::NotInitialized, "Csv row buffer is null.", QV_HERE);
    // An empty separator or line end can never be found, so no row could be
    // split or ended.
    if (separator.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "CSV separator is empty.", QV_HERE);
    if (newline.empty())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "CSV line end is empty.", QV_HERE);
    RowStart start(source_);
    row_.clear();
    unterminated_ = false;
    if (!ReadLine(*source_, newline, row_, start.consumed)) {
        if (row_.size() >= kMaxRowBytes) {
            start.Restore();
            return Result::FromCodeText(ErrorCode::OutOfRange, "CSV row is too long.", QV_HERE);
        }
        // A last line without line end is still a row; nothing at all is the
        // end of the data.
        if (row_.empty()) {
            start.Restore();
            return Result::FromCode(ErrorCode::NoMoreData);
        }
        unterminated_ = true;
    }
    if (row_.size() >= 3 && static_cast<unsigned char>(row_[0]) == 0xEF &&
        static_cast<unsigned char>(row_[1]) == 0xBB && static_cast<unsigned char>(row_[2]) == 0xBF)
        row_.erase(0, 3);
    if (row_.size() > static_cast<std::size_t>(INT32_MAX) - separator.size()) {
        start.Restore();
        return Result::FromCodeText(ErrorCode::OutOfRange, "CSV row is too long.", QV_HERE);
    }
    separatorLength_ = static_cast<std::uint32_t>(separator.size());
    if (row_.find('"') == std::string::npos) {
        quoted_ = 0;
        bounds_.clear();
        bounds_.push_back(-1);
        const char first = separator[0];
        const std::size_t n = separator.size();
        std::size_t pos = 0;
        for (;;) {
            const void* hit = pos < row_.size() ? std::memchr(row_.data() + pos, first, row_.size() - pos) : nullptr;
            if (hit == nullptr)
                break;
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - row_.data());
            if (n == 1 || row_.compare(at, n, separator) == 0) {
                bounds_.push_back(static_cast<std::int32_t>(at));
                pos = at + n;
            } else {
                pos = at + 1;
            }
        }
        bounds_.push_back(static_cast<std::int32_t>(row_.size()));
        return Result();
    }
    quoted_ = 1;
    fields_.clear();
    std::string field;
    bool inQuotes = false;
    bool started = false;
    std::size_t i = 0;
    for (;;) {
        if (i >= row_.size()) {
            if (!inQuotes) {
                fields_.push_back(std::move(field));
                return Result();
            }
            // The quoted field goes on in the next line.
            std::string more;
            if (row_.size() >= kMaxRowBytes) {
                start.Restore();
                return Result::FromCodeText(ErrorCode::OutOfRange, "CSV row is too long.", QV_HERE);
            }
            if (unterminated_ || !ReadLine(*source_, newline, more, start.consumed)) {
                if (more.size() >= kMaxRowBytes) {
                    start.Restore();
                    return Result::FromCodeText(ErrorCode::OutOfRange, "CSV row is too long.", QV_HERE);
                }
                if (unterminated_ || more.empty()) {
                    start.Restore();
                    return Result::FromCodeText(ErrorCode::NoMoreData, "Unterminated quoted field at end of stream.",
                                                QV_HERE);
                }
                unterminated_ = true;
            }
            // The walk goes on over the joined line end, which the field keeps.
            row_ += newline;
            row_ += more;
            continue;
        }
        const char c = row_[i];
        if (inQuotes) {
            if (c != '"') {
                // Everything up to the next quote belongs to the field.
                const std::size_t quote = row_.find('"', i);
                const std::size_t end = quote == std::string::npos ? row_.size() : quote;
                field.append(row_, i, end - i);
                i = end;
                continue;
            }
            if (c == '"') {
                if (i + 1 < row_.size() && row_[i + 1] == '"') {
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
        if (c == '"' && !started) {
            inQuotes = true;
            started = true;
            ++i;
            continue;
        }
        if (c == separator[0] && (separator.size() == 1 || row_.compare(i, separator.size(), separator) == 0)) {
            fields_.push_back(std::move(field));
            field.clear();
            started = false;
            i += separator.size();
            continue;
        }
        field.push_back(c);
        started = true;
        ++i;
    }
}

}  // namespace QvMeasSrv

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "measlib/foundation/error_codes.h"
#include "byte_scan.h"
#include "measlib/formats/csv_reader.h"

namespace QvMeasSrv {
namespace {

using Traits = std::streambuf::traits_type;

// No real row comes near this; a longer one is refused before it can take
// the memory of a file-sized line.
constexpr std::size_t kMaxRowBytes = 16u << 20;

// The characters a stream buffer holds ahead, read in place. Its get area is
// protected; pointers to the members, named through a derived class, reach
// it on any stream buffer.
struct GetArea : std::streambuf {
    static const char* Next(std::streambuf& in) { return (in.*&GetArea::gptr)(); }
    static const char* End(std::streambuf& in) { return (in.*&GetArea::egptr)(); }
    static void Skip(std::streambuf& in, std::size_t n) { (in.*&GetArea::gbump)(static_cast<int>(n)); }
};

// Appends characters to `line` up to the line end, which is consumed and not
// stored; `consumed` counts every character taken from the stream. False
// when the stream ended first (what was read stays in `line`, but for the
// first characters of a line end of several that the stream ended in: a
// "\r" of "\r\n" cut off from its "\n" ends the line as the whole would). The
// characters are searched where the stream buffer holds them, a block at a
// time, for the line end's last character.
bool ReadLine(std::streambuf& in, const std::string& newline, std::string& line, std::size_t& consumed) {
    const char last = newline.back();
    const std::size_t n = newline.size();
    const std::size_t start = line.size();
    std::size_t taken = 0;  // characters of this line taken from the stream
    for (;;) {
        const char* from = GetArea::Next(in);
        std::size_t held = from != nullptr ? static_cast<std::size_t>(GetArea::End(in) - from) : 0;
        char one = 0;
        bool buffered = true;
        if (held == 0) {
            const Traits::int_type c = in.sgetc();
            if (Traits::eq_int_type(c, Traits::eof())) {
                consumed += taken;
                for (std::size_t k = std::min(n - 1, line.size() - start); k != 0; --k) {
                    if (line.compare(line.size() - k, k, newline, 0, k) == 0) {
                        line.resize(line.size() - k);
                        break;
                    }
                }
                return false;
            }
            from = GetArea::Next(in);
            held = from != nullptr ? static_cast<std::size_t>(GetArea::End(in) - from) : 0;
            if (held == 0) {
                // A source without a buffer: one character at a time.
                one = Traits::to_char_type(in.sbumpc());
                from = &one;
                held = 1;
                buffered = false;
            }
        }
        if (taken == kMaxRowBytes) {
            // One character too many is taken and not kept, as the row is refused.
            if (buffered)
                GetArea::Skip(in, 1);
            consumed += taken + 1;
            return false;
        }
        const std::size_t span = std::min({held, kMaxRowBytes - taken, std::size_t{INT_MAX}});
        const void* hit = std::memchr(from, last, span);
        const std::size_t piece =
            hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - from) + 1 : span;
        line.append(from, piece);
        if (buffered)
            GetArea::Skip(in, piece);
        taken += piece;
        if (hit != nullptr && line.size() - start >= n && (n == 1 || line.compare(line.size() - n, n, newline) == 0)) {
            line.resize(line.size() - n);
            consumed += taken;
            return true;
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

void CsvRowTokenizer::FindSeparators(const std::string& separator) {
    const char* text = row_.data();
    const std::size_t size = row_.size();
    const std::size_t n = separator.size();
    std::size_t next = 0;  // where the next separator may start (they do not overlap)
    auto found = [&](std::size_t at) {
        if (at < next || (n != 1 && row_.compare(at, n, separator) != 0))
            return;
        bounds_.push_back(static_cast<std::int32_t>(at));
        next = at + n;
    };
    ByteScan::ForEach(text, size, separator[0], found);
}

bool CsvRowTokenizer::PeekHeldRow(const std::string& newline, const char*& begin, const char*& end,
                                  const char*& readable) const {
    if (source_ == nullptr || newline.empty())
        return false;
    const char* from = GetArea::Next(*source_);
    if (from == nullptr)
        return false;
    const char* held = GetArea::End(*source_);
    const std::size_t span = std::min(static_cast<std::size_t>(held - from), kMaxRowBytes);
    const void* hit = std::memchr(from, newline.back(), span);
    if (hit == nullptr)
        return false;
    // The line end as ReadRow finds it: its last character ends the first
    // line whose characters before that end with it.
    const char* after = static_cast<const char*>(hit) + 1;
    const std::size_t n = newline.size();
    if (static_cast<std::size_t>(after - from) < n)
        return false;
    // Its last character is the one found; the others (a CR mostly) are
    // compared in line.
    const char* const tail = after - n;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (tail[i] != newline[i])
            return false;
    begin = from;
    end = after - n;
    readable = held;
    return true;
}

void CsvRowTokenizer::TakeHeldRow(const char* begin, const char* end, std::size_t newlineLength) {
    GetArea::Skip(*source_, static_cast<std::size_t>(end - begin) + newlineLength);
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
    openQuoteAtEnd_ = false;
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
        FindSeparators(separator);
        bounds_.push_back(static_cast<std::int32_t>(row_.size()));
        return Result();
    }
    quoted_ = 1;
    // The fields keep the room they had for the last quoted row.
    quotedFields_ = 0;
    auto nextField = [&]() -> std::string& {
        if (quotedFields_ == fields_.size())
            fields_.emplace_back();
        std::string& next = fields_[quotedFields_++];
        next.clear();
        return next;
    };
    std::string* field = &nextField();
    bool inQuotes = false;
    bool started = false;
    std::size_t i = 0;
    for (;;) {
        if (i >= row_.size()) {
            if (!inQuotes)
                return Result();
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
                    openQuoteAtEnd_ = true;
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
                field->append(row_, i, end - i);
                i = end;
                continue;
            }
            if (i + 1 < row_.size() && row_[i + 1] == '"') {
                field->push_back('"');
                i += 2;
                continue;
            }
            inQuotes = false;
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
            field = &nextField();
            started = false;
            i += separator.size();
            continue;
        }
        // The characters up to the next quote or separator belong to the
        // field as they stand.
        std::size_t end = i + 1;
        while (end < row_.size() && row_[end] != '"' && row_[end] != separator[0])
            ++end;
        field->append(row_, i, end - i);
        started = true;
        i = end;
    }
}

}  // namespace QvMeasSrv

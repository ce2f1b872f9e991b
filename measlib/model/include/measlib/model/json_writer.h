// The streaming JSON writer: the caller issues start, key, value and end
// operations in document order and the writer appends compact JSON text (no
// blanks, no line breaks) to the string it owns. Every operation returns a
// Result.
//
// The engine is rapidjson's writer (UTF-8, default flags); floating-point
// numbers follow the library's rule: NaN and infinities are written as null,
// zero as 0.0 (-0.0 with the sign bit), any other value as the shortest
// decimal text that reads back as the same double. Time values are ISO 8601
// texts in UTC ("Z") or in the local time of a time-zone record with its
// offset.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include <rapidjson/writer.h>

#include "measlib/foundation/result.h"
#include "measlib/foundation/time_zone.h"

namespace QvMeasSrv {

// A standard string as the writer engine's output stream. While the engine
// writes, the string is kept longer than its content (so that characters are
// plain stores); GetBuffer and Swap hand out the exact content.
class JsonStringBuffer {
  public:
    using Ch = char;

    JsonStringBuffer() { text_.reserve(256); }

    void Put(char c) {
        EnsureRoom(1);
        text_[size_++] = c;
    }
    // After room was made with Reserve (or the engine's PutReserve).
    void PutUnsafe(char c) { text_[size_++] = c; }
    void Flush() {}
    void Clear() {
        text_.clear();
        size_ = 0;
        synced_ = true;
    }
    void ShrinkToFit() {
        Trim();
        text_.shrink_to_fit();
    }
    // Makes room for a content of at least n characters.
    void Reserve(std::size_t n) {
        Sync();
        if (n > size_)
            EnsureRoom(n - size_);
    }
    // Grows the content by n characters and answers the first of them.
    char* Push(std::size_t n) {
        EnsureRoom(n);
        char* first = text_.data() + size_;
        size_ += n;
        return first;
    }
    char* PushUnsafe(std::size_t n) { return Push(n); }
    // Removes the last n characters (all of them when n reaches the length).
    void Pop(std::size_t n) {
        Sync();
        size_ = n >= size_ ? 0 : size_ - n;
    }

    const char* GetString() const {
        Trim();
        return text_.c_str();
    }
    std::size_t GetSize() const noexcept { return synced_ ? size_ : text_.size(); }
    std::size_t GetLength() const noexcept { return GetSize(); }
    // The content itself; the caller may change or swap it.
    std::string& GetBuffer() {
        Trim();
        synced_ = false;
        return text_;
    }
    void Swap(std::string& other) {
        Trim();
        text_.swap(other);
        synced_ = false;
    }
    // Room for n more characters.
    void EnsureRoom(std::size_t n) {
        if (!synced_ || text_.size() - size_ < n) [[unlikely]]
            Grow(n);
    }

  private:
    void Grow(std::size_t n);
    // Takes over a content that was changed from outside.
    void Sync() const {
        if (!synced_) {
            size_ = text_.size();
            synced_ = true;
        }
    }
    void Trim() const {
        Sync();
        text_.resize(size_);
    }

    mutable std::string text_;
    mutable std::size_t size_ = 0;
    mutable bool synced_ = true;
};

// The same output stream over a caller's string (not owned).
class JsonStringRef {
  public:
    using Ch = char;

    explicit JsonStringRef(std::string* text) : text_(text) {
        if (text_->capacity() < 256)
            text_->reserve(256);
    }
    void Put(char c) { text_->push_back(c); }
    void PutUnsafe(char c) { text_->push_back(c); }
    void Flush() {}
    void Clear() { text_->clear(); }
    void ShrinkToFit() { text_->shrink_to_fit(); }
    void Reserve(std::size_t n) {
        if (n > text_->capacity())
            text_->reserve(std::max(n, 2 * text_->capacity()));
    }
    char* Push(std::size_t n) {
        const std::size_t size = text_->size();
        text_->resize(size + n);
        return text_->data() + size;
    }
    char* PushUnsafe(std::size_t n) { return Push(n); }
    void Pop(std::size_t n) { text_->resize(n >= text_->size() ? 0 : text_->size() - n); }
    const char* GetString() const noexcept { return text_->c_str(); }
    std::size_t GetSize() const noexcept { return text_->size(); }
    std::size_t GetLength() const noexcept { return text_->size(); }
    std::string& GetBuffer() noexcept { return *text_; }
    void Swap(std::string& other) noexcept { text_->swap(other); }

  private:
    std::string* text_;
};

// The engine reserves room for a run of characters once and then appends
// them plainly (found by argument-dependent lookup from rapidjson's writer).
inline void PutReserve(JsonStringBuffer& stream, std::size_t count) { stream.EnsureRoom(count); }
inline void PutUnsafe(JsonStringBuffer& stream, char c) { stream.PutUnsafe(c); }
inline void PutReserve(JsonStringRef& stream, std::size_t count) { stream.Reserve(stream.GetSize() + count); }
inline void PutUnsafe(JsonStringRef& stream, char c) { stream.PutUnsafe(c); }

// rapidjson's writer with the library's floating-point rule.
template <class OutputStream>
class JsonWriterEngine : public rapidjson::Writer<OutputStream> {
  public:
    using Base = rapidjson::Writer<OutputStream>;
    static constexpr int kDefaultDecimalPlaces = 324;

    explicit JsonWriterEngine(OutputStream& stream) : Base(stream) {}

    // Strings without characters to escape are copied in one piece.
    bool String(const char* text, rapidjson::SizeType length, bool copy = false) {
        if (NeedsEscape(text, length))
            return Base::String(text, length, copy);
        this->Prefix(rapidjson::kStringType);
        return this->EndValue(WritePlain(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy = false) { return String(text, length, copy); }

    bool Int(int value) {
        char digits[16]{};
        return Number(digits, rapidjson::internal::i32toa(value, digits));
    }
    bool Uint(unsigned value) {
        char digits[16]{};
        return Number(digits, rapidjson::internal::u32toa(value, digits));
    }
    bool Int64(std::int64_t value) {
        char digits[32]{};
        return Number(digits, rapidjson::internal::i64toa(value, digits));
    }
    bool Uint64(std::uint64_t value) {
        char digits[32]{};
        return Number(digits, rapidjson::internal::u64toa(value, digits));
    }
    bool Double(double value) {
        if (!std::isfinite(value))
            return Base::Null();
        const int places = this->maxDecimalPlaces_;
        if (places < 100 && value != 0.0) {
            const double half = std::pow(10.0, -places) * 0.5;
            value = value < 0 ? -(-value + half) : value + half;
        }
        char digits[32]{};
        return Number(digits, rapidjson::internal::dtoa(value, digits, places));
    }

  private:
    // A control character, '"' or '\\' anywhere in the text; eight bytes at
    // a time.
    static bool NeedsEscape(const char* text, rapidjson::SizeType length) noexcept {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        constexpr std::uint64_t kHighs = 0x8080808080808080ull;
        auto hasZero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
        auto special = [&](const char* at) {
            std::uint64_t v;
            std::memcpy(&v, at, 8);
            const bool below = ((v - kOnes * 0x20) & ~v & kHighs) != 0;
            return below || hasZero(v ^ (kOnes * '"')) || hasZero(v ^ (kOnes * '\\'));
        };
        if (length < 8) {
            for (rapidjson::SizeType i = 0; i < length; ++i) {
                const auto c = static_cast<unsigned char>(text[i]);
                if (c < 0x20 || c == '"' || c == '\\')
                    return true;
            }
            return false;
        }
        // Whole words, the last one overlapping its neighbour.
        for (rapidjson::SizeType i = 0; i + 8 < length; i += 8) {
            if (special(text + i))
                return true;
        }
        return special(text + length - 8);
    }
    // The digits are copied as the whole (small) buffer where the stream
    // has room behind its content, so that no library call is needed.
    template <std::size_t N>
    bool Number(const char (&digits)[N], const char* end) {
        this->Prefix(rapidjson::kNumberType);
        const auto length = static_cast<std::size_t>(end - digits);
        if constexpr (std::is_same_v<OutputStream, JsonStringBuffer>) {
            this->os_->EnsureRoom(N);
            std::memcpy(this->os_->Push(0), digits, N);
            this->os_->Push(length);
        } else {
            std::memcpy(this->os_->Push(length), digits, length);
        }
        return this->EndValue(true);
    }
    bool WritePlain(const char* text, rapidjson::SizeType length) {
        char* out = this->os_->Push(std::size_t{length} + 2);
        out[0] = '"';
        // Names and short texts are copied inline, eight bytes a step.
        if (length < 8) {
            for (rapidjson::SizeType i = 0; i < length; ++i)
                out[1 + i] = text[i];
        } else if (length <= 64) {
            for (rapidjson::SizeType i = 0; i + 8 < length; i += 8)
                std::memcpy(out + 1 + i, text + i, 8);
            std::memcpy(out + 1 + length - 8, text + length - 8, 8);
        } else {
            std::memcpy(out + 1, text, length);
        }
        out[length + 1] = '"';
        return true;
    }
};

using JsonEngine = JsonWriterEngine<JsonStringBuffer>;

// The hexadecimal text of bytes: two upper-case digits per byte, high first.
std::string BytesToHex(const void* bytes, std::uint32_t count);

// The library's text of a floating-point number (as JsonSaxWriter::Double
// writes it), for writers that lay out numbers themselves.
std::string DoubleToJsonText(double value, int maxDecimalPlaces = JsonEngine::kDefaultDecimalPlaces);

class JsonSaxWriter {
  public:
    JsonSaxWriter();
    JsonSaxWriter(const JsonSaxWriter&) = delete;
    JsonSaxWriter& operator=(const JsonSaxWriter&) = delete;

    // Empties the document and the nesting; always succeeds.
    Result Reset();

    Result StartObject();
    Result EndObject();
    Result StartArray();
    Result EndArray();
    // (The value operations are inline: a sample's values are written one
    // call each.)
    Result Key(const char* name);
    Result Key(const char* name, std::uint32_t length) {
        return Check(writer_.Key(name != nullptr ? name : "", length), "Failed to add json key.");
    }
    Result String(const char* text);
    Result String(const char* text, std::uint32_t length) {
        return Check(writer_.String(text != nullptr ? text : "", length), "Failed to add json string value.");
    }
    Result Int(std::int32_t value) { return Check(writer_.Int(value), "Failed to add json signed int value."); }
    Result Uint(std::uint32_t value) { return Check(writer_.Uint(value), "Failed to add unsigned int value."); }
    Result Int64(std::int64_t value) { return Check(writer_.Int64(value), "Failed to add json long long value."); }
    Result Uint64(std::uint64_t value) {
        return Check(writer_.Uint64(value), "Failed to add json unsigned long long value.");
    }
    // The float widened to double.
    Result Float(float value) {
        return Check(writer_.Double(static_cast<double>(value)), "Failed to add json float value.");
    }
    Result Double(double value) { return Check(writer_.Double(value), "Failed to add json double value."); }
    Result Bool(bool value) { return Check(writer_.Bool(value), "Failed to add json bool value."); }
    Result Null() { return Check(writer_.Null(), "Failed to add json null value."); }

    // Strings of encoded values.
    Result Base64(const void* bytes, std::uint32_t count);
    Result Hex(const void* bytes, std::uint32_t count);
    // Seconds since 1970-01-01 in UTC without fraction and zone ("" for 0).
    Result DateTime(std::uint32_t seconds);
    // Nanoseconds since 2000-01-01 ("" for 0 and below).
    Result DcTime(std::int64_t dcTime);
    Result DcTime(std::int64_t dcTime, const TimeZoneInfo& zone);
    // 100-ns units since 1601-01-01 ("" for 0 and below).
    Result FileTime(std::int64_t fileTime);
    Result FileTime(std::int64_t fileTime, const TimeZoneInfo& zone);
    // The time-zone record as an object (no "dwOperationRange").
    Result TimeZone(const TimeZoneInfo& zone);

    // Key, then value; the first failure is returned.
    Result AddInt(const char* key, std::int32_t value);
    Result AddString(const char* key, const char* text);
    Result AddString(const char* key, const char* text, std::uint32_t length);
    Result AddString(const char* key, std::uint32_t keyLength, const char* text, std::uint32_t length);
    Result AddDouble(const char* key, double value);
    Result AddBool(const char* key, bool value);
    Result AddNull(const char* key);
    Result AddDateTime(const char* key, std::uint32_t seconds);
    Result AddDcTime(const char* key, std::int64_t dcTime);
    Result AddDcTime(const char* key, std::int64_t dcTime, const TimeZoneInfo& zone);
    Result AddFileTime(const char* key, std::int64_t fileTime);
    Result AddFileTime(const char* key, std::int64_t fileTime, const TimeZoneInfo& zone);
    Result AddTimeZone(const char* key, const TimeZoneInfo& zone);

    // Ready-made JSON (one complete value), appended unchecked behind the
    // separator its position needs.
    Result RawValue(const char* json);
    Result RawArray(const char* json);

    // The document; swap a string with it to take the text without a copy.
    std::string& GetJson() noexcept { return document_.GetBuffer(); }
    // A pointer to the text (when asked) and its length.
    Result GetJson(const char** text, std::uint32_t* length);
    // Without a buffer: the length only. With one: the text and a NUL, or
    // 0x705 "Buffer is too small to contain json document." when the length
    // (in) is below the text length plus one.
    Result CopyJson(char* buffer, std::uint32_t* length);
    JsonEngine& GetWriter() noexcept { return writer_; }

  private:
    static Result Check(bool accepted, const char* message) {
        if (accepted) [[likely]]
            return Result();
        return Refused(message);
    }
    static Result Refused(const char* message);
    Result WriteTime(std::int64_t unixNs, bool fraction, bool zone, std::int32_t offset, const char* message);

    JsonStringBuffer document_;
    JsonEngine writer_;
};

}  // namespace QvMeasSrv

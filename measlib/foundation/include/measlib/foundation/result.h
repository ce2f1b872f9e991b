// The library's result type.
//
// Every operation of the library reports how it ended as a `Result`, or as a
// `ResultOr<T>` when it also yields a value. A `Result` is one 64-bit word:
//
//   - small form (low bit 1): code * 2 + 1; the word 1 (code 0) is success;
//   - record form (low bit 0): the address of a shared, reference-counted
//     `ErrorRecord` holding code, message, error site, cause and payload.
//
// Success and bare codes never allocate and never touch an atomic; records are
// made only on failure paths. Only the word 1 is success: a record is always a
// failure, even one whose code is 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace QvKpw {
class Error;
}  // namespace QvKpw

namespace QvCppUtils {
class StreamError;
class ArchiveError;
}  // namespace QvCppUtils

namespace QvMeasSrv {

enum class StreamErrorKind : int32_t;
enum class GenericErrorKind : int32_t;

// Error site of a failure. Sites are built from line and per-file site index
// (`QV_HERE`); function and file stay "?". Locations are stored and compared,
// never written out: their text form is empty.
struct SourceLocation {
    int32_t site = 0;
    int32_t line = 0;
    const char* function = "?";
    const char* file = "?";

    constexpr SourceLocation() noexcept = default;
    constexpr SourceLocation(int32_t line_, int32_t site_) noexcept : site(site_), line(line_) {}
    // Keeps `function` when not null or empty; cuts `file` to its last three
    // path components.
    SourceLocation(int32_t line_, const char* function_, const char* file_, int32_t site_) noexcept;

    // True when line is not 0, or function or file is not "?" (the site does
    // not count).
    bool IsSet() const noexcept;
    // Equal when line, file and function are equal (texts by content).
    bool operator==(const SourceLocation& other) const noexcept;
    bool operator!=(const SourceLocation& other) const noexcept { return !(*this == other); }
    std::string ToString() const { return std::string(); }
};

// The error site of the line it is written on; the site index counts the error
// sites of the translation unit in source order.
#define QV_HERE (::QvMeasSrv::SourceLocation(__LINE__, __COUNTER__ + 1))

// A copyable value of any small type carried by an error record. The value is
// held in place in three machine words; a manager routine moves (1), copies
// (2) and destroys (3) it.
class ErrorPayload {
  public:
    enum Operation : int { kMove = 1, kCopy = 2, kDestroy = 3 };
    using Manager = void (*)(int operation, ErrorPayload* self, ErrorPayload* other);
    static constexpr std::size_t kCapacity = 3 * sizeof(void*);

    ErrorPayload() noexcept = default;
    template <class T, class D = std::decay_t<T>, class = std::enable_if_t<!std::is_same_v<D, ErrorPayload>>>
    explicit ErrorPayload(T&& value) {
        static_assert(sizeof(D) <= kCapacity && alignof(D) <= alignof(void*),
                      "payload must fit in three machine words");
        static_assert(std::is_nothrow_move_constructible_v<D>, "payload must move without throwing");
        static_assert(std::is_copy_constructible_v<D>, "payload must be copyable");
        ::new (static_cast<void*>(storage_)) D(std::forward<T>(value));
        manager_ = &Manage<D>;
    }
    ErrorPayload(const ErrorPayload& other) { other.manager_(kCopy, const_cast<ErrorPayload*>(&other), this); }
    ErrorPayload(ErrorPayload&& other) noexcept { other.manager_(kMove, &other, this); }
    ErrorPayload& operator=(const ErrorPayload& other) {
        if (this != &other) {
            ErrorPayload copy(other);
            Swap(copy);
        }
        return *this;
    }
    ErrorPayload& operator=(ErrorPayload&& other) noexcept {
        if (this != &other) {
            Reset();
            other.manager_(kMove, &other, this);
        }
        return *this;
    }
    ~ErrorPayload() { manager_(kDestroy, this, nullptr); }

    bool IsEmpty() const noexcept { return manager_ == &EmptyManager; }
    void Reset() noexcept { manager_(kDestroy, this, nullptr); }
    // Nothing when both are empty, one move when one is empty, otherwise three
    // moves through a temporary holder.
    void Swap(ErrorPayload& other) noexcept;

    // The held value when it is a T, otherwise null.
    template <class T>
    const T* Get() const noexcept {
        return manager_ == &Manage<T> ? std::launder(reinterpret_cast<const T*>(storage_)) : nullptr;
    }

  private:
    static void EmptyManager(int, ErrorPayload*, ErrorPayload*) noexcept {}
    template <class T>
    static void Manage(int operation, ErrorPayload* self, ErrorPayload* other) {
        T* value = std::launder(reinterpret_cast<T*>(self->storage_));
        switch (operation) {
            case kMove:
                ::new (static_cast<void*>(other->storage_)) T(std::move(*value));
                other->manager_ = self->manager_;
                value->~T();
                self->manager_ = &EmptyManager;
                break;
            case kCopy:
                ::new (static_cast<void*>(other->storage_)) T(*value);
                other->manager_ = self->manager_;
                break;
            case kDestroy:
                value->~T();
                self->manager_ = &EmptyManager;
                break;
            default: break;
        }
    }

    alignas(void*) unsigned char storage_[kCapacity] = {};
    Manager manager_ = &EmptyManager;
};

struct ErrorRecord;

class [[nodiscard]] Result {
  public:
    using Word = std::uint64_t;

    // Success.
    Result() noexcept = default;
    Result(const Result& other) noexcept : word_(other.word_) {
        if (HoldsRecord(word_))
            Retain(word_);
    }
    Result(Result&& other) noexcept : word_(other.word_) { other.word_ = 1; }
    Result& operator=(const Result& other) noexcept {
        const Word incoming = other.word_;
        if (HoldsRecord(incoming))
            Retain(incoming);
        const Word old = word_;
        word_ = incoming;
        if (HoldsRecord(old))
            ReleaseWord(old);
        return *this;
    }
    Result& operator=(Result&& other) noexcept {
        const Word old = word_;
        word_ = other.word_;
        other.word_ = 1;
        if (HoldsRecord(old))
            ReleaseWord(old);
        return *this;
    }
    ~Result() {
        if (HoldsRecord(word_))
            ReleaseWord(word_);
        word_ = 0;
    }

    // --- construction (see the header comment of each group) ---------------

    // The small form code * 2 + 1; never allocates.
    static Result FromCode(std::uint32_t code) noexcept {
        Result r;
        r.word_ = (static_cast<Word>(code) << 1) | 1u;
        return r;
    }
    // A record (empty message) when the code is not 0 and the location is set.
    static Result FromCodeAt(std::uint32_t code, const SourceLocation& location);
    // A record when the code is not 0 and the text is not empty; otherwise the
    // small form of the code.
    static Result FromCodeText(std::uint32_t code, const char* text, const SourceLocation& location = {});
    static Result FromCodeString(std::uint32_t code, const std::string& text, const SourceLocation& location = {});
    // A record with the cause when the cause is not success.
    static Result FromCodeCauseAt(std::uint32_t code, const Result& cause, const SourceLocation& location = {});
    static Result WrapCause(std::uint32_t code, const Result& cause, const SourceLocation& location = {});
    static Result WrapCauseMove(std::uint32_t code, Result&& cause, const SourceLocation& location = {});
    // A record when the cause is not success or the text is not empty.
    static Result FromCodeTextCause(std::uint32_t code, const char* text, const Result& cause,
                                    const SourceLocation& location = {});
    static Result FromCodeTextCauseMove(std::uint32_t code, const char* text, Result&& cause,
                                        const SourceLocation& location = {});
    static Result FromCodeStringCause(std::uint32_t code, const std::string& text, const Result& cause,
                                      const SourceLocation& location = {});
    static Result FromCodeStringCauseMove(std::uint32_t code, const std::string& text, Result&& cause,
                                          const SourceLocation& location = {});
    // First failure with the second as its cause; see the implementation.
    static Result Chain(const Result& first, const Result& second, const SourceLocation& location = {});
    static Result ChainMove(const Result& first, Result&& second, const SourceLocation& location = {});

    // HRESULTs: facility 0x1853 keeps its low 16 bits as code, facility 0x1811
    // its low 12 bits; any other failure becomes 0x8000 with the HRESULT's text.
    static Result FromHResultAt(std::uint32_t hresult, const SourceLocation& location = {});
    static Result FromHResult(std::uint32_t hresult, const char* message, const SourceLocation& location = {});
    static Result FromHResult(std::uint32_t hresult, const std::string& message, const SourceLocation& location = {});
    // Operating-system error numbers: code 0x8001 with the system's text.
    static Result FromOsErrorAt(int error, const SourceLocation& location = {});
    static Result FromOsError(int error, const char* message);
    static Result FromOsError(int error, const std::string& message);

    // System errors and exceptions (error_conversions.h).
    static Result FromErrno(int error) noexcept;
    static Result FromErrnoText(int error);
    static Result FromErrorCode(const std::error_code& error);
    static Result FromErrorCondition(const std::error_condition& condition);
    static Result FromWin32Error(std::uint32_t error);
    static Result FromException(const std::exception& exception);
    static Result FromSystemError(const std::system_error& exception);
    static Result FromKpwError(const QvKpw::Error& exception);
    static Result FromStreamError(const QvCppUtils::StreamError& exception);
    static Result FromArchiveError(const QvCppUtils::ArchiveError& exception);
    static Result FromStreamErrorKind(StreamErrorKind kind, const std::string& message);
    static Result FromStreamErrorKind(StreamErrorKind kind, const char* message);

    // --- queries -------------------------------------------------------------

    bool IsOk() const noexcept { return (word_ & 0x1FFFFFFFFull) == 1; }
    std::uint32_t Code() const noexcept;
    // Empty for a small result.
    const std::string& Message() const noexcept;
    // The default location for a small result.
    const SourceLocation& Location() const noexcept;
    // Null when the result is small or has no failed cause.
    const Result* Cause() const noexcept;
    // Null when the result is small or its payload is empty.
    const ErrorPayload* Payload() const noexcept;
    bool HoldsRecord() const noexcept { return HoldsRecord(word_); }
    Word RawWord() const noexcept { return word_; }

    static bool CodeEquals(const Result& result, std::uint32_t code) noexcept { return result.Code() == code; }
    static bool CodeEquals(std::uint32_t code, const Result& result) noexcept { return result.Code() == code; }
    static bool CodeNotEquals(const Result& result, std::uint32_t code) noexcept { return result.Code() != code; }
    static bool CodeNotEquals(std::uint32_t code, const Result& result) noexcept { return result.Code() != code; }

    // "Text (code). Message. | cause | ...": the code's text, the code in
    // decimal, the message and the text of every cause.
    std::string ToString() const;
    // 0 for code 0; 0x98530000 | code from 0x8000 on; 0x98110000 | code below.
    std::uint32_t ToHResult() const noexcept;

    // --- changes in place (they change the shared record) -------------------

    // Adds a message; a small result becomes a record with the same code.
    // prepend: "new. old." otherwise "old. new.".
    void AddMessage(const char* text, bool prepend);
    void AddMessage(const std::string& text, bool prepend);
    // Replaces the location when the given one is set; the outermost call wins.
    void SetLocation(const SourceLocation& location);
    // Copies the payload into the record; false for a small result.
    bool SetPayload(const ErrorPayload& payload);
    // Takes `other` when this result is success; keeps the first failure.
    bool UpdateIfOk(Result&& other) noexcept;
    bool UpdateIfOk(const Result& other) noexcept;

    // Error sites pass a failure upwards with these: the message goes in front,
    // the location replaces the inner one.
    static Result AddContext(Result& result, const char* message, const SourceLocation& location = {});
    static Result AddContext(Result& result, const std::string& message, const SourceLocation& location = {});
    static Result AddContext(Result&& result, const char* message, const SourceLocation& location = {});
    static Result AddContext(Result&& result, const std::string& message, const SourceLocation& location = {});
    static Result WithContext(const Result& result, const char* message, const SourceLocation& location = {});
    static Result WithContext(const Result& result, const std::string& message, const SourceLocation& location = {});
    static Result AddContextCause(Result& result, const char* message, const Result& cause,
                                  const SourceLocation& location = {});
    static Result AddContextCause(Result& result, const std::string& message, const Result& cause,
                                  const SourceLocation& location = {});
    static Result WithContextCause(const Result& result, const char* message, const Result& cause,
                                   const SourceLocation& location = {});
    static Result WithContextCause(const Result& result, const std::string& message, const Result& cause,
                                   const SourceLocation& location = {});

    void Swap(Result& other) noexcept { std::swap(word_, other.word_); }
    // Deep copy: the whole cause chain becomes private to the clone.
    Result Clone() const;

  private:
    friend struct ErrorRecord;
    static bool HoldsRecord(Word word) noexcept { return (word & 1u) == 0 && word != 0; }
    static ErrorRecord* RecordOf(Word word) noexcept { return reinterpret_cast<ErrorRecord*>(word); }
    static Result Adopt(ErrorRecord* record) noexcept {
        Result r;
        r.word_ = reinterpret_cast<Word>(record);
        return r;
    }
    static void Retain(Word word) noexcept;
    static void ReleaseWord(Word word) noexcept;
    static Result MakeRecord(std::uint32_t code, const char* text, std::size_t length, const SourceLocation& location,
                             Result&& cause);
    void AddMessageImpl(const char* text, std::size_t length, bool prepend);

    Word word_ = 1;
};

// The shared record behind a failed result.
struct ErrorRecord {
    ErrorPayload payload;
    Result cause;
    std::uint32_t code = 0;
    SourceLocation location;
    std::string message;
    std::atomic<std::uint32_t> count{1};
};

inline void Result::Retain(Word word) noexcept { RecordOf(word)->count.fetch_add(1, std::memory_order_relaxed); }

inline std::uint32_t Result::Code() const noexcept {
    return (word_ & 1u) ? static_cast<std::uint32_t>(word_ >> 1) : RecordOf(word_)->code;
}

inline void swap(Result& a, Result& b) noexcept { a.Swap(b); }

// A result and, exactly when it is success, a value.
template <class T>
class [[nodiscard]] ResultOr {
  public:
    using value_type = T;

    // Success with a value.
    template <class U = T,
              class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, ResultOr> &&
                                       !std::is_same_v<std::decay_t<U>, Result> &&
                                       !std::is_same_v<std::decay_t<U>, std::in_place_t>>>
    ResultOr(U&& value) : value_(std::in_place, std::forward<U>(value)) {}
    template <class... Args>
    explicit ResultOr(std::in_place_t, Args&&... args) : value_(std::in_place, std::forward<Args>(args)...) {}

    // A failure. A success result without a value is a programming error and
    // becomes code 0x8000 (internal error), so that a value is present exactly
    // when the result is success.
    ResultOr(const Result& result) : result_(result) { FixSuccessWithoutValue(); }
    ResultOr(Result&& result) noexcept : result_(std::move(result)) { FixSuccessWithoutValue(); }

    // An error moves into a ResultOr of another value type.
    template <class U>
    static ResultOr FromError(ResultOr<U>&& other) noexcept {
        return ResultOr(std::move(other).TakeResult());
    }

    bool IsOk() const noexcept { return result_.IsOk(); }
    std::uint32_t Code() const noexcept { return result_.Code(); }
    bool HasValue() const noexcept { return value_.has_value(); }
    const Result& GetResult() const& noexcept { return result_; }
    Result TakeResult() && noexcept { return std::move(result_); }

    // Throws std::bad_optional_access when there is no value.
    T& Value() & { return value_.value(); }
    const T& Value() const& { return value_.value(); }
    T&& Value() && { return std::move(value_.value()); }
    template <class U>
    T ValueOr(U&& fallback) const& {
        return value_.value_or(std::forward<U>(fallback));
    }

    T& operator*() & { return Value(); }
    const T& operator*() const& { return Value(); }
    T&& operator*() && { return std::move(*this).Value(); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }

  private:
    void FixSuccessWithoutValue() noexcept {
        if (result_.IsOk())
            result_ = Result::FromCode(0x8000);
    }

    Result result_;
    std::optional<T> value_;
};

namespace Detail {
inline const Result& AsResult(const Result& result) noexcept { return result; }
inline Result AsResult(Result&& result) noexcept { return std::move(result); }
template <class T>
const Result& AsResult(const ResultOr<T>& result) noexcept {
    return result.GetResult();
}
template <class T>
Result AsResult(ResultOr<T>&& result) noexcept {
    return std::move(result).TakeResult();
}
}  // namespace Detail

#define QV_DETAIL_CONCAT_INNER(a, b) a##b
#define QV_DETAIL_CONCAT(a, b) QV_DETAIL_CONCAT_INNER(a, b)

// Returns the failure of `expr` (a Result or a ResultOr) from the enclosing
// function, which returns a Result or a ResultOr.
#define QV_TRY(expr)                                                              \
    do {                                                                          \
        ::QvMeasSrv::Result qv_try_result_ = ::QvMeasSrv::Detail::AsResult(expr); \
        if (!qv_try_result_.IsOk())                                               \
            return qv_try_result_;                                                \
    } while (false)

// Evaluates `expr` (a ResultOr); returns its failure from the enclosing
// function, otherwise moves its value into `lhs` (which may declare a name:
// QV_TRY_ASSIGN(auto value, Parse(text));). Expands to several statements.
#define QV_TRY_ASSIGN(lhs, expr) QV_DETAIL_TRY_ASSIGN(QV_DETAIL_CONCAT(qv_try_value_, __LINE__), lhs, expr)
#define QV_DETAIL_TRY_ASSIGN(tmp, lhs, expr)  \
    auto tmp = (expr);                        \
    if (!tmp.IsOk())                          \
        return ::std::move(tmp).TakeResult(); \
    lhs = ::std::move(tmp).Value()

}  // namespace QvMeasSrv

// The result word and its error record.
#include "measlib/foundation/result.h"

#include <cstring>
#include <string_view>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {
namespace {

bool IsNullOrEmptyText(const char* text) noexcept { return text == nullptr || text[0] == '\0'; }

std::size_t TextLength(const char* text) noexcept { return text == nullptr ? 0 : std::strlen(text); }

const std::string& EmptyString() noexcept {
    static const std::string empty;
    return empty;
}

const SourceLocation& DefaultLocation() noexcept {
    static const SourceLocation location;
    return location;
}

// Cuts a file path to its last three components (see SourceLocation).
const char* CutFilePath(const char* file) noexcept {
    const std::size_t length = std::strlen(file);
    std::size_t positions[32];
    std::size_t noted = 0;
    for (std::size_t i = length; i-- > 0 && noted < 32;) {
        if (file[i] == '/' || file[i] == '\\')
            positions[noted++] = i;
    }
    if (noted >= 3)
        return file + positions[2] + 1;
    if (noted >= 1 && (file[0] == '/' || file[0] == '\\'))
        return file + 1;
    return file;
}

}  // namespace

// --- SourceLocation ---------------------------------------------------------

SourceLocation::SourceLocation(int32_t line_, const char* function_, const char* file_, int32_t site_) noexcept
    : site(site_), line(line_) {
    if (!IsNullOrEmptyText(function_))
        function = function_;
    if (!IsNullOrEmptyText(file_))
        file = CutFilePath(file_);
}

bool SourceLocation::IsSet() const noexcept {
    return line != 0 || std::strcmp(function, "?") != 0 || std::strcmp(file, "?") != 0;
}

bool SourceLocation::operator==(const SourceLocation& other) const noexcept {
    return line == other.line && std::strcmp(file, other.file) == 0 && std::strcmp(function, other.function) == 0;
}

// --- ErrorPayload -----------------------------------------------------------

void ErrorPayload::Swap(ErrorPayload& other) noexcept {
    if (this == &other)
        return;
    const bool thisEmpty = IsEmpty();
    const bool otherEmpty = other.IsEmpty();
    if (thisEmpty && otherEmpty)
        return;
    if (otherEmpty) {
        manager_(kMove, this, &other);
    } else if (thisEmpty) {
        other.manager_(kMove, &other, this);
    } else {
        ErrorPayload temporary;
        manager_(kMove, this, &temporary);
        other.manager_(kMove, &other, this);
        temporary.manager_(kMove, &temporary, &other);
    }
}

// --- record management ------------------------------------------------------

void Result::ReleaseWord(Word word) noexcept {
    // Iterative, so that long cause chains do not recurse.
    while (HoldsRecord(word)) {
        ErrorRecord* record = RecordOf(word);
        if (record->count.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        const Word next = record->cause.word_;
        record->cause.word_ = 1;
        delete record;
        word = next;
    }
}

Result Result::MakeRecord(std::uint32_t code, const char* text, std::size_t length, const SourceLocation& location,
                          Result&& cause) {
    ErrorRecord* record = new (std::nothrow) ErrorRecord;
    if (record == nullptr)
        return FromCode(code);
    if (length != 0) {
        try {
            record->message.assign(text, length);
        } catch (...) {
            delete record;
            throw;
        }
    }
    record->code = code;
    record->location = location;
    record->cause = std::move(cause);
    return Adopt(record);
}

// --- construction -----------------------------------------------------------

Result Result::FromCodeAt(std::uint32_t code, const SourceLocation& location) {
    if (code == 0 || !location.IsSet())
        return FromCode(code);
    return MakeRecord(code, nullptr, 0, location, Result());
}

Result Result::FromCodeText(std::uint32_t code, const char* text, const SourceLocation& location) {
    if (code == 0 || IsNullOrEmptyText(text))
        return FromCode(code);
    return MakeRecord(code, text, std::strlen(text), location, Result());
}

Result Result::FromCodeString(std::uint32_t code, const std::string& text, const SourceLocation& location) {
    if (code == 0 || text.empty())
        return FromCode(code);
    return MakeRecord(code, text.data(), text.size(), location, Result());
}

Result Result::FromCodeCauseAt(std::uint32_t code, const Result& cause, const SourceLocation& location) {
    if (cause.IsOk())
        return FromCode(code);
    return MakeRecord(code, nullptr, 0, location, Result(cause));
}

Result Result::WrapCause(std::uint32_t code, const Result& cause, const SourceLocation& location) {
    return FromCodeCauseAt(code, cause, location);
}

Result Result::WrapCauseMove(std::uint32_t code, Result&& cause, const SourceLocation& location) {
    if (cause.IsOk())
        return FromCode(code);
    return MakeRecord(code, nullptr, 0, location, std::move(cause));
}

Result Result::FromCodeTextCause(std::uint32_t code, const char* text, const Result& cause,
                                 const SourceLocation& location) {
    if (cause.IsOk() && IsNullOrEmptyText(text))
        return FromCode(code);
    return MakeRecord(code, text, TextLength(text), location, Result(cause));
}

Result Result::FromCodeTextCauseMove(std::uint32_t code, const char* text, Result&& cause,
                                     const SourceLocation& location) {
    if (cause.IsOk() && IsNullOrEmptyText(text))
        return FromCode(code);
    return MakeRecord(code, text, TextLength(text), location, std::move(cause));
}

Result Result::FromCodeStringCause(std::uint32_t code, const std::string& text, const Result& cause,
                                   const SourceLocation& location) {
    if (cause.IsOk() && text.empty())
        return FromCode(code);
    return MakeRecord(code, text.data(), text.size(), location, Result(cause));
}

Result Result::FromCodeStringCauseMove(std::uint32_t code, const std::string& text, Result&& cause,
                                       const SourceLocation& location) {
    if (cause.IsOk() && text.empty())
        return FromCode(code);
    return MakeRecord(code, text.data(), text.size(), location, std::move(cause));
}

Result Result::Chain(const Result& first, const Result& second, const SourceLocation& location) {
    return ChainMove(first, Result(second), location);
}

Result Result::ChainMove(const Result& first, Result&& second, const SourceLocation& location) {
    const bool firstOk = first.IsOk();
    const bool secondOk = second.IsOk();
    if (firstOk && secondOk)
        return Result();
    if (!firstOk && secondOk) {
        const std::string& message = first.Message();
        return MakeRecord(first.Code(), message.data(), message.size(), location, Result());
    }
    if (firstOk) {
        // The second's own cause is not carried over.
        const std::string& message = second.Message();
        Result made = MakeRecord(second.Code(), message.data(), message.size(), location, Result());
        second = Result();
        return made;
    }
    const std::string& message = first.Message();
    return MakeRecord(first.Code(), message.data(), message.size(), location, std::move(second));
}

namespace {

std::string ForeignHResultMessage(std::uint32_t hresult) {
    std::string message = HResultText(hresult);
    message += " (";
    message += std::to_string(static_cast<std::int32_t>(hresult));
    message += ").";
    return message;
}

}  // namespace

Result Result::FromHResultAt(std::uint32_t hresult, const SourceLocation& location) {
    if (static_cast<std::int32_t>(hresult) >= 0)
        return Result();
    switch (HResultFacility(hresult)) {
        case kFacilityLibrary: return FromCodeAt(hresult & 0xFFFFu, location);
        case kFacilityKpw: return FromCodeAt(hresult & 0xFFFu, location);
        default: return FromCodeString(ErrorCode::Internal, ForeignHResultMessage(hresult), location);
    }
}

Result Result::FromHResult(std::uint32_t hresult, const std::string& message, const SourceLocation& location) {
    if (static_cast<std::int32_t>(hresult) >= 0)
        return Result();
    switch (HResultFacility(hresult)) {
        case kFacilityLibrary: return FromCodeString(hresult & 0xFFFFu, message, location);
        case kFacilityKpw: return FromCodeString(hresult & 0xFFFu, message, location);
        default: {
            Result result = FromCodeString(ErrorCode::Internal, ForeignHResultMessage(hresult), location);
            result.AddMessage(message, false);
            return result;
        }
    }
}

Result Result::FromHResult(std::uint32_t hresult, const char* message, const SourceLocation& location) {
    if (static_cast<std::int32_t>(hresult) >= 0)
        return Result();
    return FromHResult(hresult, std::string(message != nullptr ? message : ""), location);
}

Result Result::FromOsErrorAt(int error, const SourceLocation& location) {
    if (error == 0)
        return Result();
    return FromCodeString(ErrorCode::OsError, std::system_category().message(error), location);
}

Result Result::FromOsError(int error, const std::string& message) {
    if (error == 0)
        return Result();
    std::string text = message;
    text += ' ';
    text += std::system_category().message(error);
    return FromCodeString(ErrorCode::OsError, text);
}

Result Result::FromOsError(int error, const char* message) {
    return FromOsError(error, std::string(message != nullptr ? message : ""));
}

// --- queries ----------------------------------------------------------------

const std::string& Result::Message() const noexcept {
    return HoldsRecord(word_) ? RecordOf(word_)->message : EmptyString();
}

const SourceLocation& Result::Location() const noexcept {
    return HoldsRecord(word_) ? RecordOf(word_)->location : DefaultLocation();
}

const Result* Result::Cause() const noexcept {
    if (!HoldsRecord(word_))
        return nullptr;
    const Result& cause = RecordOf(word_)->cause;
    return cause.IsOk() ? nullptr : &cause;
}

const ErrorPayload* Result::Payload() const noexcept {
    if (!HoldsRecord(word_))
        return nullptr;
    const ErrorPayload& payload = RecordOf(word_)->payload;
    return payload.IsEmpty() ? nullptr : &payload;
}

std::string Result::ToString() const {
    std::string text;
    const Result* current = this;
    while (true) {
        std::string_view codeText = ErrorCodeText(current->Code());
        if (!codeText.empty() && codeText.back() == '.')
            codeText.remove_suffix(1);
        text.append(codeText);
        text += " (";
        text += std::to_string(current->Code());
        text += ").";
        if (current->IsOk())
            break;
        const std::string& message = current->Message();
        if (!message.empty()) {
            text += ' ';
            text += message;
            if (message.back() != '.')
                text += '.';
        }
        if (!current->HoldsRecord())
            break;
        const ErrorRecord* record = RecordOf(current->word_);
        if (record->location.IsSet()) {
            text += ' ';
            text += record->location.ToString();
        }
        if (record->cause.IsOk())
            break;
        text += " | ";
        current = &record->cause;
    }
    return text;
}

std::uint32_t Result::ToHResult() const noexcept {
    const std::uint32_t code = Code();
    if (code == 0)
        return 0;
    return code >= 0x8000u ? (0x98530000u | code) : (0x98110000u | code);
}

// --- changes in place -------------------------------------------------------

void Result::AddMessageImpl(const char* text, std::size_t length, bool prepend) {
    if (text == nullptr || length == 0)
        return;
    if (!HoldsRecord(word_)) {
        ErrorRecord* record = new (std::nothrow) ErrorRecord;
        if (record == nullptr)
            return;
        try {
            record->message.assign(text, length);
        } catch (...) {
            delete record;
            throw;
        }
        record->code = Code();
        word_ = reinterpret_cast<Word>(record);
        return;
    }
    std::string& message = RecordOf(word_)->message;
    if (!message.empty() && message.back() != '.')
        message += '.';
    if (prepend) {
        std::string joined(text, length);
        if (joined.back() != '.')
            joined += '.';
        if (!message.empty()) {
            joined += ' ';
            joined += message;
        }
        message = std::move(joined);
    } else {
        if (!message.empty())
            message += ' ';
        message.append(text, length);
        if (message.back() != '.')
            message += '.';
    }
}

void Result::AddMessage(const char* text, bool prepend) { AddMessageImpl(text, TextLength(text), prepend); }

void Result::AddMessage(const std::string& text, bool prepend) { AddMessageImpl(text.data(), text.size(), prepend); }

void Result::SetLocation(const SourceLocation& location) {
    if (!location.IsSet())
        return;
    if (!HoldsRecord(word_)) {
        ErrorRecord* record = new (std::nothrow) ErrorRecord;
        if (record == nullptr)
            return;
        record->code = Code();
        record->location = location;
        word_ = reinterpret_cast<Word>(record);
        return;
    }
    RecordOf(word_)->location = location;
}

bool Result::SetPayload(const ErrorPayload& payload) {
    if (!HoldsRecord(word_))
        return false;
    RecordOf(word_)->payload = payload;
    return true;
}

bool Result::UpdateIfOk(Result&& other) noexcept {
    if (!IsOk())
        return false;
    *this = std::move(other);
    return true;
}

bool Result::UpdateIfOk(const Result& other) noexcept {
    if (!IsOk())
        return false;
    *this = other;
    return true;
}

Result Result::AddContext(Result& result, const char* message, const SourceLocation& location) {
    result.AddMessage(message, true);
    result.SetLocation(location);
    return result;
}

Result Result::AddContext(Result& result, const std::string& message, const SourceLocation& location) {
    result.AddMessage(message, true);
    result.SetLocation(location);
    return result;
}

Result Result::AddContext(Result&& result, const char* message, const SourceLocation& location) {
    result.AddMessage(message, true);
    result.SetLocation(location);
    return std::move(result);
}

Result Result::AddContext(Result&& result, const std::string& message, const SourceLocation& location) {
    result.AddMessage(message, true);
    result.SetLocation(location);
    return std::move(result);
}

Result Result::WithContext(const Result& result, const char* message, const SourceLocation& location) {
    Result copy = result;
    return AddContext(copy, message, location);
}

Result Result::WithContext(const Result& result, const std::string& message, const SourceLocation& location) {
    Result copy = result;
    return AddContext(copy, message, location);
}

Result Result::AddContextCause(Result& result, const char* message, const Result& cause,
                               const SourceLocation& location) {
    result.AddMessage(message, true);
    Result chained = Chain(result, cause);
    chained.SetLocation(location);
    return chained;
}

Result Result::AddContextCause(Result& result, const std::string& message, const Result& cause,
                               const SourceLocation& location) {
    result.AddMessage(message, true);
    Result chained = Chain(result, cause);
    chained.SetLocation(location);
    return chained;
}

Result Result::WithContextCause(const Result& result, const char* message, const Result& cause,
                                const SourceLocation& location) {
    Result copy = result;
    return AddContextCause(copy, message, cause, location);
}

Result Result::WithContextCause(const Result& result, const std::string& message, const Result& cause,
                                const SourceLocation& location) {
    Result copy = result;
    return AddContextCause(copy, message, cause, location);
}

Result Result::Clone() const {
    if (!HoldsRecord(word_))
        return *this;
    const ErrorRecord* source = RecordOf(word_);
    ErrorRecord* record = new (std::nothrow) ErrorRecord;
    if (record == nullptr)
        return FromCode(source->code);
    try {
        record->payload = source->payload;
        record->message = source->message;
        record->cause = source->cause.Clone();
    } catch (...) {
        delete record;
        throw;
    }
    record->code = source->code;
    record->location = source->location;
    return Adopt(record);
}

}  // namespace QvMeasSrv

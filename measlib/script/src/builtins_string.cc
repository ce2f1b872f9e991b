// Built-in text, regular-expression, wildcard and GUID functions.
#include "measlib/script/builtins_string.h"

#include <cctype>
#include <cstring>

#include "measlib/foundation/entry_ids.h"
#include "measlib/foundation/guid.h"
#include "measlib/foundation/regex.h"
#include "measlib/foundation/value_text.h"
#include "measlib/foundation/wildcard.h"
#include "measlib/script/scalar_storage.h"
#include "builtins_internal.h"

namespace QvMeasSrv::Builtins {

using namespace ScriptDetail;

namespace {

Result NotAString(const SourceLocation& where) {
    return Fail(ErrorCode::InvalidParameter, "First argument is not a string.", where);
}

Result BadPattern(const SourceLocation& where) {
    return Fail(ErrorCode::InvalidFormat, "Failed to compile regular expression.", where);
}

// Offset of the part in the text; npos when absent; 0 for an empty part.
std::size_t Find(const std::string& text, const std::string& part) {
    if (part.empty())
        return 0;
    if (part.size() > text.size())
        return std::string::npos;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (text[i] == part[0] && std::memcmp(text.data() + i, part.data(), part.size()) == 0)
            return i;
    }
    return std::string::npos;
}

Result SetText(Object& target, const std::string& text) {
    return Object::SetStringFromText(target, text.data(), text.size());
}

template <int (*Map)(int)>
Result MapCase(std::uint32_t count, Object* objects) {
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        const std::string text = ArgumentText(objects[0]);
        StringHolder holder = StringHolder::FromBytes(text.data(), static_cast<std::uint32_t>(text.size()));
        char* data = holder.Data();
        for (std::uint32_t i = 0; data != nullptr && i < holder.Length(); ++i)
            data[i] = static_cast<char>(Map(static_cast<unsigned char>(data[i])));
        Object& target = Target(objects, count);
        Object::AssignStringCopy(target, holder);
        Object::ReplaceTypeEntry(target, nullptr);
        return Result();
    });
}

enum class Edge { Start, End };

Result CompareEdge(std::uint32_t count, Object* objects, Edge edge) {
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    return Guard([&]() -> Result {
        const std::string text = ArgumentText(objects[0]);
        const std::string part = ArgumentText(objects[1]);
        bool answer = false;
        if (text.size() >= part.size()) {
            const std::size_t at = edge == Edge::Start ? 0 : text.size() - part.size();
            answer = std::strncmp(text.c_str() + at, part.c_str(), part.size()) == 0;
        }
        return Object::SetBool(Target(objects, count), answer, nullptr);
    });
}

enum class RegexMode { Match, Search };

Result RegexTest(std::uint32_t count, Object* objects, RegexMode mode) {
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    return Guard([&]() -> Result {
        if (!objects[0].IsString())
            return NotAString(QV_HERE);
        const std::string text = ArgumentText(objects[0]);
        Regex compiled;
        const Regex* regex = nullptr;
        if (objects[1].IsString()) {
            const std::string pattern = ArgumentText(objects[1]);
            compiled = Regex(pattern.data(), pattern.size());
            if (!compiled.IsValid())
                return BadPattern(QV_HERE);
            regex = &compiled;
        } else if (const Regex* held = objects[1].GetRegex()) {
            regex = held;
        } else {
            return Fail(ErrorCode::InvalidParameter, "Second argument is not a string nor a compiled regex.", QV_HERE);
        }
        const bool answer =
            mode == RegexMode::Match ? regex->Match(text.data(), text.size()) : regex->Search(text.data(), text.size());
        return Object::SetBool(Target(objects, count), answer, nullptr);
    });
}

Result StoreGuid(Object& target, const GUID& guid) { return Object::SetGuid(target, &guid); }

}  // namespace

QV_SCRIPT_NATIVE(StrError) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        const Result* held = objects[0].GetHeldResult();
        if (held != nullptr && !held->IsOk())
            return SetText(Target(objects, count), held->ToString());
        StringHolder holder = StringHolder::FromText("Success");
        return Object::SetString(Target(objects, count), holder, nullptr);
    });
}

QV_SCRIPT_NATIVE(StrContains) {
    (void)context;
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    return Guard([&]() -> Result {
        const bool found = Find(ArgumentText(objects[0]), ArgumentText(objects[1])) != std::string::npos;
        return Object::SetBool(Target(objects, count), found, nullptr);
    });
}

QV_SCRIPT_NATIVE(StrFind) {
    (void)context;
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    return Guard([&]() -> Result {
        const std::size_t at = Find(ArgumentText(objects[0]), ArgumentText(objects[1]));
        const std::int32_t answer = at == std::string::npos ? -1 : static_cast<std::int32_t>(at);
        return Object::SetDint(Target(objects, count), answer, nullptr);
    });
}

QV_SCRIPT_NATIVE(StrToUpper) {
    (void)context;
    return MapCase<&std::toupper>(count, objects);
}

QV_SCRIPT_NATIVE(StrToLower) {
    (void)context;
    return MapCase<&std::tolower>(count, objects);
}

QV_SCRIPT_NATIVE(StrStartsWith) {
    (void)context;
    return CompareEdge(count, objects, Edge::Start);
}

QV_SCRIPT_NATIVE(StrEndsWith) {
    (void)context;
    return CompareEdge(count, objects, Edge::End);
}

QV_SCRIPT_NATIVE(RegexCompile) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        if (!objects[0].IsString())
            return NotAString(QV_HERE);
        const std::string pattern = ArgumentText(objects[0]);
        const Regex regex(pattern.data(), pattern.size());
        if (!regex.IsValid())
            return BadPattern(QV_HERE);
        return Object::SetRegex(Target(objects, count), regex, nullptr);
    });
}

QV_SCRIPT_NATIVE(RegexMatch) {
    (void)context;
    return RegexTest(count, objects, RegexMode::Match);
}

QV_SCRIPT_NATIVE(RegexSearch) {
    (void)context;
    return RegexTest(count, objects, RegexMode::Search);
}

QV_SCRIPT_NATIVE(GlobCompile) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        if (!objects[0].IsString())
            return NotAString(QV_HERE);
        const std::string pattern = ArgumentText(objects[0]);
        const GlobMatcher matcher(pattern.data(), pattern.size(), true);
        Object& target = Target(objects, count);
        Object::SetGlob(target, matcher);
        Object::ReplaceTypeEntry(target, nullptr);
        return Result();
    });
}

QV_SCRIPT_NATIVE(GlobMatch) {
    (void)context;
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    return Guard([&]() -> Result {
        if (!objects[0].IsString())
            return NotAString(QV_HERE);
        const std::string text = ArgumentText(objects[0]);
        GlobMatcher compiled;
        const GlobMatcher* matcher = nullptr;
        if (objects[1].IsString()) {
            const std::string pattern = ArgumentText(objects[1]);
            compiled = GlobMatcher(pattern.data(), pattern.size(), true);
            matcher = &compiled;
        } else if (const GlobMatcher* held = objects[1].GetGlob()) {
            matcher = held;
        } else {
            return Fail(ErrorCode::InvalidParameter, "Second argument is not a string nor a compiled glob.", QV_HERE);
        }
        return Object::SetBool(Target(objects, count), matcher->Matches(text.data(), text.size()), nullptr);
    });
}

QV_SCRIPT_NATIVE(GuidCreate) {
    (void)context;
    if (count != 1 || objects == nullptr)
        return InvalidArguments();
    return Guard([&]() -> Result {
        ResultOr<std::string> text = CreateUuid(false);
        GUID guid{};
        if (!text.IsOk() || !ParseGuid(text->data(), text->size(), guid))
            return Fail(ErrorCode::InvalidFormat, "Failed to create GUID.", QV_HERE);
        return StoreGuid(Target(objects, count), guid);
    });
}

QV_SCRIPT_NATIVE(GuidParse) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        if (!objects[0].IsString())
            return NotAString(QV_HERE);
        const std::string text = ArgumentText(objects[0]);
        GUID guid = kZeroGuid;
        if (!text.empty() && text[0] != '\0' && !ParseGuid(text.data(), text.size(), guid))
            return Fail(ErrorCode::InvalidFormat, "Failed to parse GUID string.", QV_HERE);
        return StoreGuid(Target(objects, count), guid);
    });
}

QV_SCRIPT_NATIVE(GuidString) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        GUID guid = kZeroGuid;
        if (const unsigned char* bytes = objects[0].GetGuidBytes())
            std::memcpy(&guid, bytes, sizeof(guid));
        std::string text;
        QV_TRY(GuidToString(guid, text));
        StringHolder holder = StringHolder::FromBytes(text.data(), static_cast<std::uint32_t>(text.size()));
        return Object::SetString(Target(objects, count), holder, nullptr);
    });
}

}  // namespace QvMeasSrv::Builtins

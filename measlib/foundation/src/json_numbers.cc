#include "measlib/foundation/json_numbers.h"

namespace QvMeasSrv {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view JsonTextForExactNumbers(const char* text, std::size_t length, std::string& scratch) {
    if (text == nullptr)
        return std::string_view();
    bool copied = false;
    std::size_t i = 0;
    while (i < length) {
        const char c = text[i];
        if (c == '"') {
            // A string: up to its closing quote, escapes skipped.
            for (++i; i < length && text[i] != '"'; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && !IsDigit(c)) {
            ++i;
            continue;
        }
        // A number: sign, digits and fraction, then an exponent.
        std::size_t at = i + (c == '-' ? 1 : 0);
        bool zero = true;
        bool digits = false;
        for (; at < length && (IsDigit(text[at]) || text[at] == '.'); ++at) {
            if (IsDigit(text[at])) {
                digits = true;
                zero = zero && text[at] == '0';
            }
        }
        if (at < length && (text[at] == 'e' || text[at] == 'E') && digits && zero) {
            std::size_t end = at + 1;
            if (end < length && (text[end] == '+' || text[end] == '-'))
                ++end;
            const std::size_t firstDigit = end;
            while (end < length && IsDigit(text[end]))
                ++end;
            if (end > firstDigit) {
                if (!copied) {
                    scratch.assign(text, length);
                    copied = true;
                }
                scratch.replace(at, end - at, end - at, ' ');
            }
            i = end;
            continue;
        }
        i = at > i ? at : i + 1;
    }
    return copied ? std::string_view(scratch) : std::string_view(text, length);
}

}  // namespace QvMeasSrv

/*
 * Formats into a stack buffer to learn the length, and again into the string only when the text
 * does not fit.
 */
#include "platform/format.h"

#include <cstdio>

namespace chsim {

bool vformat_text(std::string& text, const char* format, va_list args)
{
    // Most texts fit the first try; a longer one is formatted again in
    // full.
    char small[512];
    // A va_list can be walked only once; args stays unread for the second pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    text.clear();
    if (n < 0) return false;
    const auto length = static_cast<std::size_t>(n);
    // n leaves out the closing NUL: 511 characters fit, 512 do not.
    if (length < sizeof small) {
        text.assign(small, length);
        return true;
    }
    text.resize(length + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(length);
    return true;
}

std::string format_text(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    vformat_text(text, format, args);
    va_end(args);
    return text;
}

}  // namespace chsim

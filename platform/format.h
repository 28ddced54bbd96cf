// printf-style formatting into a string as long as the text needs.
#pragma once

#include <cstdarg>
#include <string>

namespace chsim {

// Formats into `text` (replacing what it held).  False, with `text`
// empty, when the format cannot be applied (an encoding error).
bool vformat_text(std::string& text, const char* format, va_list args);

// The formatted text; empty when the format cannot be applied.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace chsim

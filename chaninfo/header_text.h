// Comparing a file's header text with the header the system's own writer
// makes of what was read from it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace chsim {

// The REV a header states: both files write it with 2 decimals, so the
// number of that text (3.10 is 3.1), not the float it was read into
// (3.0999999046325684).  NaN stays NaN.
inline double stated_rev(float rev)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(rev));
    return std::strtod(text, nullptr);
}

// The first line (1, 2, ...) where `file_text` and the text written so far
// into the open temporary stream `written` differ, or 0 where they agree.
// The stream is read from its beginning and left open.
inline int first_differing_line(const std::string& file_text, FILE* written)
{
    std::fflush(written);
    std::string text;
    std::rewind(written);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, written)) > 0) text.append(buf, n);
    if (text == file_text) return 0;
    int line = 1;
    for (std::size_t k = 0; k < file_text.size() && k < text.size(); ++k) {
        if (file_text[k] != text[k]) return line;
        if (file_text[k] == '\n') ++line;
    }
    return line;
}

}  // namespace chsim

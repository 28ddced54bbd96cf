/*
 * Measures a decimal number by stepping a pointer through its text; no value is computed.
 */
#include "common/decimal.h"

namespace chsim {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t decimal_number_length(const char* text)
{
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    std::size_t digits = 0;
    while (is_digit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (is_digit(*p)) ++p, ++digits;
    }
    if (digits == 0) return 0;
    if (*p == 'e' || *p == 'E') {
        // A second pointer looks ahead, so for "2e+x" p stays on the 'e' and the length is 1.
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (is_digit(*e)) {
            while (is_digit(*e)) ++e;
            p = e;
        }
    }
    return static_cast<std::size_t>(p - text);
}

}  // namespace chsim

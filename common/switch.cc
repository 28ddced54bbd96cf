// The system version, the switch character and the path separator.
#include "common/switch.h"

#include <cstdio>

namespace chsim {

namespace {

// The version this system reports, and its switch character: together they
// make the separator "/".
constexpr int system_major = 3;
constexpr int system_minor = 30;
constexpr int system_switch = '-';

}  // namespace

int version_number(int major, int minor)
{
    // "major.minor" read as a decimal number, times 1000, truncated: the
    // first three digits of the minor text make the thousandths.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", minor < 0 ? -minor : minor);
    int fraction = 0;
    int scale = 100;
    for (const char* p = digits; *p != '\0' && scale > 0; ++p, scale /= 10) {
        fraction += (*p - '0') * scale;
    }
    return major * 1000 + fraction;
}

int switch_char_for(int version, int reported_switch)
{
    return version > 3300 ? '/' : reported_switch;
}

const char* separator_for(int switch_character) { return switch_character == '-' ? "/" : "\\"; }

int dos_version() { return version_number(system_major, system_minor); }

int switch_char() { return switch_char_for(dos_version(), system_switch); }

const char* path_separator() { return separator_for(switch_char()); }

}  // namespace chsim

// The operating system's version and command-line switch character, from
// which the path separator follows.  On this system the version reported is
// 3.30 and the switch character '-', so the separator is "/".
#pragma once

namespace chsim {

// The version as major.minor read as a decimal number, times 1000,
// truncated: 3.30 gives 3300, 4.01 (text "4.1") gives 4100.
int dos_version();

// '/' when dos_version() is above 3300, otherwise the switch character the
// system reports.
int switch_char();

// "/" when switch_char() is '-', otherwise "\".  A one-character text.
const char* path_separator();

// The rules behind the three calls above, for any version and setting.
int version_number(int major, int minor);
int switch_char_for(int version, int reported_switch);
const char* separator_for(int switch_character);

}  // namespace chsim

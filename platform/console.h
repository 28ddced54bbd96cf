// The console screen: direct output that bypasses redirection, and the two
// screen controls, which act only when standard output is a terminal.
#pragma once

namespace chsim {

// Writes straight to the console: the controlling terminal when it can be
// opened, else standard error.  Never standard output.
void console_write(const char* text);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "\033[H\033[2J" on standard output when it is a terminal.
void clear_screen();

// "\033[K" on standard output when it is a terminal.
void clear_to_eol();

bool stdout_is_terminal();

}  // namespace chsim

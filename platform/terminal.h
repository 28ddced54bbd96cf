// The terminal's settings while keys are read from it.  Internal to the
// platform layer: the keyboard enters key mode, the signal handlers and the
// exit restore it.
#pragma once

namespace chsim {

// Puts a terminal on standard input into non-canonical, no-echo mode (once).
void terminal_enter_key_mode();

// Puts the terminal's settings back; safe inside a signal handler.
void terminal_restore();

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (once).
void install_interrupt_handlers();

}  // namespace chsim

// SIGINT, SIGTERM and SIGHUP (and SIGPIPE, when the reader of standard
// output goes away).
#pragma once

namespace chsim {

// From now on these signals do not end the program: each is only
// recorded, for take_interrupt() to report.
void defer_interrupts();

// True (once) when a deferred signal arrived since the last call.
bool take_interrupt();

// While set, a signal that ends the program first removes this file
// (nullptr: none).  The terminal is restored in any case.
void remove_on_interrupt(const char* path);

}  // namespace chsim

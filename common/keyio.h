// Keys, yes/no questions and the ESC poll of long computations.
//
// Key codes: the ASCII code of a key; an extended key (arrows, function
// keys) arrives as 0 and then, on the next read, its second code (up 72,
// down 80, left 75, right 77).  ESC is 27.
#pragma once

#include <cstdint>

namespace chsim {

// Where keys come from: 0 = PC keyboard (the start value; neither program
// changes it), 1 = serial remote control, 3 = QV-IB remote control.  The two
// remote sources never deliver a key.
extern std::int16_t key_source;

// Writes "<question> (Y/N)" to the console screen (never standard output)
// and waits for Y or N in either case: 1 for yes, 0 for no ("Yes"/"No" is
// written over "(Y/N)"), -1 for ESC (nothing more written).  Other keys are
// ignored.
int ask_yes_no(const char* question);

// The next key code, waiting for one; -1 (no key) from a remote source.
int read_key();

// Non-zero when a key can be read without waiting.
int key_waiting();

// Never waits.  -1 when ESC was pressed or an interrupt signal was deferred
// since the last poll (see platform/interrupts.h), else 0.  A waiting key
// that is not ESC is read and lost (both halves of an extended key).
int poll_escape();

// The pager prompt between help pages, on standard output.  0 to continue
// (the screen is cleared and the banner printed again), -1 on ESC.
int wait_page_key();

}  // namespace chsim

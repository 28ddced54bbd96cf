// The keyboard.  From a terminal: keys without echo, in non-canonical mode
// (the terminal's settings come back at exit and on every signal that ends
// the program).  Otherwise: the bytes of standard input.
//
// An escape sequence (ESC followed at once by '[' or 'O' and more bytes) is
// one extended key: 0, then a second code (up 72, down 80, left 75, right 77,
// others nonzero).  A lone ESC is the ESC key (27).
#pragma once

namespace chsim {

// Waits for the next key code.  At the end of input the key is ESC (27).
int keyboard_read();

// True when a key can be read without waiting.  The end of input is not a
// waiting key.
bool keyboard_waiting();

}  // namespace chsim

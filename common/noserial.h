// The serial remote-control key source (key_source 1): never delivers a key.
#pragma once

namespace chsim {

// Always -1: no key.
int serial_read_key();

// Always 0: nothing waiting.
int serial_key_waiting();

}  // namespace chsim

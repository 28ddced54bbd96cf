// The QV-IB remote-control key source (key_source 3): never delivers a key.
#pragma once

namespace chsim {

// Always -1: no key.
int qvib_read_key();

// Always 0: nothing waiting.
int qvib_key_waiting();

}  // namespace chsim

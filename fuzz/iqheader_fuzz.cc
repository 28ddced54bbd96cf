// libFuzzer target: the .IQ header reader (see entries.h).
#include "fuzz/target.h"

CHSIM_FUZZ_TARGET(chsim::fuzz::iq_header_text)

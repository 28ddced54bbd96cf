// libFuzzer target: the ASCII I/Q import of fadgen -f (see entries.h).
#include "fuzz/target.h"

CHSIM_FUZZ_TARGET(chsim::fuzz::iq_import)

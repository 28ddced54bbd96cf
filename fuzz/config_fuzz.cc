// libFuzzer target: the configuration readers on SYSTEM.CFG and two hardware files (see entries.h).
#include "fuzz/target.h"

CHSIM_FUZZ_TARGET(chsim::fuzz::config)

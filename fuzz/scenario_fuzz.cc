// libFuzzer target: the whole translator run on a scenario, SYSTEM.CFG and two hardware files (see
// entries.h).
#include "fuzz/target.h"

CHSIM_FUZZ_TARGET(chsim::fuzz::scenario)

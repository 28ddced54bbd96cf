// Which form of the vector kernels the transform, the filter model and
// NORM use: the 4-lane double vectors of AVX2 where the processor has
// them, else the 2-lane ones of every x86-64.  Both forms do the same IEEE
// operations lane by lane, so the results never depend on the choice.
#pragma once

namespace chsim {

// True when the AVX2 forms are used.
bool simd_avx2();

// Tests: forces the forms of every x86-64 (true) or goes back to what the
// processor has (false).  Not to be called while a build runs.
void simd_force_generic(bool generic);

}  // namespace chsim

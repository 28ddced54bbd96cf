/*
 * Picks the kernels' vector form at run time: the processor's best, detected once, held down by a
 * process-wide cap.
 */
#include "fading/simd.h"

#include <atomic>

namespace chsim {

namespace {

std::atomic<int> cap{static_cast<int>(simd_form::avx512)};

simd_form processor_form()
{
    // AVX2 is tested first because the AVX-512 regions also use AVX2 instructions.
    static const simd_form form = __builtin_cpu_supports("avx2") == 0      ? simd_form::generic
                                  : __builtin_cpu_supports("avx512f") == 0 ? simd_form::avx2
                                                                           : simd_form::avx512;
    return form;
}

}  // namespace

simd_form simd_active()
{
    const int best = static_cast<int>(processor_form());
    const int most = cap.load(std::memory_order_relaxed);
    // The lower value wins: AVX2 (1) under the initial cap (2) gives 1, so raising the cap cannot
    // select unsupported instructions.
    return static_cast<simd_form>(best < most ? best : most);
}

void simd_force_generic(bool generic)
{
    simd_force_at_most(generic ? simd_form::generic : simd_form::avx512);
}

void simd_force_at_most(simd_form most) { cap = static_cast<int>(most); }

}  // namespace chsim

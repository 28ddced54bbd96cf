#include "fading/simd.h"

#include <atomic>

namespace chsim {

namespace {

std::atomic<bool> force_generic{false};

bool processor_has_avx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}

}  // namespace

bool simd_avx2()
{
    return processor_has_avx2() && !force_generic.load(std::memory_order_relaxed);
}

void simd_force_generic(bool generic)
{
    force_generic = generic;
}

}  // namespace chsim

#include "fading/simd.h"

#include <atomic>

namespace chsim {

namespace {

std::atomic<bool> force_generic{false};

simd_form processor_form()
{
    static const simd_form form =
        __builtin_cpu_supports("avx2") != 0 ? simd_form::avx2 : simd_form::generic;
    return form;
}

}  // namespace

simd_form simd_active()
{
    if (force_generic.load(std::memory_order_relaxed)) return simd_form::generic;
    return processor_form();
}

void simd_force_generic(bool generic)
{
    force_generic = generic;
}

}  // namespace chsim

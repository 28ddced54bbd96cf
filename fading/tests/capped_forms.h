// Tests that run a kernel in each of its forms: the forms capped for a
// scope, and the list of them.
#pragma once

#include "fading/simd.h"

namespace chsim {

// The forms capped at `most` for the scope; the processor's own after it.
struct capped_forms {
    explicit capped_forms(simd_form most) { simd_force_at_most(most); }
    ~capped_forms() { simd_force_generic(false); }
    capped_forms(const capped_forms&) = delete;
    capped_forms& operator=(const capped_forms&) = delete;
};

// Every form, the one of every x86-64 first.
constexpr simd_form every_form[] = {simd_form::generic, simd_form::avx2, simd_form::avx512};

}  // namespace chsim

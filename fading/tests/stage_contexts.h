// Test helpers: the stage contexts of a build's two kinds of thread, and
// a transform with a plan made on the spot.
#pragma once

#include <cstdint>
#include <vector>

#include "common/keyio.h"
#include "fading/fft.h"
#include "fading/progress.h"

namespace chsim::test {

inline bool escape_pressed(void*) { return poll_escape() == -1; }

// As the main thread of a one-thread build: labels on standard output
// (verbose), a stop on ESC.
inline stage_context keys(bool verbose)
{
    return stage_context{nullptr, verbose, escape_pressed, nullptr};
}

// No labels, no polls.
inline stage_context quiet() { return stage_context{}; }

// The transform of n points in `direction` with a plan of its own; -9
// when no plan can be made.
inline std::int16_t transform_planned(std::int32_t n, const complex_sample* spectrum,
                                      std::int32_t p2, complex_sample* work, std::int16_t* samples,
                                      std::int16_t direction, const stage_context& c)
{
    std::vector<double> memory(fft_plan_size(n) / sizeof(double) + 1);
    fft_plan plan;
    if (!fft_plan_make(plan, n, direction, memory.data(), memory.size() * sizeof(double)))
        return -9;
    return fft_to_samples(plan, c, spectrum, p2, work, samples);
}

}  // namespace chsim::test

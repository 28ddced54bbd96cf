// RAND, made as draws (in order, on one thread) and variates from them
// (anywhere), against the stage as described: re-seed, then for every bin
// u1 drawn until 0 < u1 <= 1, u2, and the Box-Muller pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fading/stages.h"
#include "fading/tests/stage_contexts.h"

namespace chsim {
namespace {

TEST(RandSplit, TheSameBinsAndTheSameGeneratorAfterwards)
{
    for (std::int32_t p2 : {2, 3, 1023, 1024, 1025, 5968, 16384}) {
        ran_state whole;
        ran_state split;
        ran_init(whole, 1802, 9373);
        ran_init(split, 1802, 9373);
        std::vector<complex_sample> a(p2), b(p2);
        ASSERT_EQ(rand_stage(test::quiet(), whole, a.data(), p2), 0);
        ran_seed_half_path(split);
        for (std::int32_t k = 0; k < p2; ++k) {
            double u1 = 0.0;
            do {
                u1 = ran_next(split) / 16777216.0;
            } while (!(u1 > 0.0 && u1 <= 1.0));
            double u2 = ran_next(split) / 16777216.0;
            double r = std::sqrt(std::log(u1) * -2.0);
            b[k].re = static_cast<float>(std::cos(6.283185307179586 * u2) * r);
            b[k].im = static_cast<float>(std::sin(6.283185307179586 * u2) * r);
        }
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(complex_sample)), 0) << p2;
        // The generator went on exactly as far.
        EXPECT_EQ(ran_next(whole), ran_next(split)) << p2;
        EXPECT_EQ(std::memcmp(&whole, &split, sizeof whole), 0) << p2;
    }
}

}  // namespace
}  // namespace chsim

// RAND split into the draws (in order, on one thread) and the variates
// made from them (anywhere): the same floats and the same generator
// afterwards as the stage in one piece.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fading/stages.h"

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
        ASSERT_EQ(rand_stage(whole, a.data(), p2, false), 0);
        ASSERT_EQ(rand_draws(split, b.data(), p2), 0);
        rand_from_draws(b.data(), p2);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(complex_sample)), 0) << p2;
        // The generator went on exactly as far.
        EXPECT_EQ(ran_next(whole), ran_next(split)) << p2;
        EXPECT_EQ(std::memcmp(&whole, &split, sizeof whole), 0) << p2;
    }
}

}  // namespace
}  // namespace chsim

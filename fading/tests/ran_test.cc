#include "fading/ran.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chsim {
namespace {

std::vector<std::int32_t> draws(ran_state& state, int count)
{
    std::vector<std::int32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(ran_next(state));
    return out;
}

TEST(Ran, SequenceAfterSeeding1802And9373)
{
    ran_state state;
    testing::internal::CaptureStderr();
    ran_seed(state, 1802, 9373);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    draws(state, 20000);
    std::vector<std::int32_t> expected = {6533892, 14220222, 7275067, 6172232, 8354498, 10633180};
    EXPECT_EQ(draws(state, 6), expected);
}

TEST(Ran, InitialisationFromZeroSeeds)
{
    // ij = 0, kl = 0: i = 2, j = 2, k = 1, l = 0.  The first bit of u[1]:
    // m = (2*2 mod 179 * 1) mod 179 = 4, l = 1, (1*4) mod 64 = 4 < 32: clear.
    ran_state state;
    ran_init(state, 0, 0);
    EXPECT_EQ(state.seq, 362436);
    EXPECT_EQ(state.i97, 97);
    EXPECT_EQ(state.j97, 33);
    for (int n = 1; n <= 97; ++n) {
        EXPECT_GE(state.u[n], 0);
        EXPECT_LE(state.u[n], 16777215);
    }
    EXPECT_EQ(state.u[1] & (1 << 23), 0);
}

TEST(Ran, DrawsStayIn24Bits)
{
    ran_state state;
    ran_init(state, 31328, 30081);
    for (int i = 0; i < 100000; ++i) {
        std::int32_t r = ran_next(state);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 16777215);
        ASSERT_GE(state.seq, 0);
        ASSERT_LE(state.seq, 16777212);
    }
}

struct seed_case {
    std::int16_t ij;
    std::int16_t kl;
    std::string messages;
    std::int32_t same_as_ij;
    std::int32_t same_as_kl;
};

TEST(Ran, SeedCorrections)
{
    const seed_case cases[] = {
        {0, 0, "", 0, 0},
        {31329, 0,
         "The first random number seed must have a value between 0 and 31328.\n"
         "First random number seed changed to 0.\n",
         0, 0},
        {-455, 0,
         "The first random number seed must have a value between 0 and 31328.\n"
         "First random number seed changed to 30874.\n",
         30874, 0},
        {100, 30082,
         "The second random number seed must have a value between 0 and 30081.\n"
         "Second random number seed changed to 0.\n",
         100, 0},
        {-1, -1,
         "The first random number seed must have a value between 0 and 31328.\n"
         "First random number seed changed to 31328.\n"
         "The second random number seed must have a value between 0 and 30081.\n"
         "Second random number seed changed to 30081.\n",
         31328, 30081},
        {31328, 30081, "", 31328, 30081},
    };
    for (const seed_case& c : cases) {
        ran_state seeded;
        testing::internal::CaptureStderr();
        ran_seed(seeded, c.ij, c.kl);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.ij << " " << c.kl;
        ran_state reference;
        ran_init(reference, c.same_as_ij, c.same_as_kl);
        EXPECT_EQ(draws(seeded, 50), draws(reference, 50)) << c.ij << " " << c.kl;
    }
}

TEST(Ran, FileSeedsFromRandomSeed)
{
    struct {
        std::int32_t random_seed;
        std::int16_t ij;
        std::int16_t kl;
    } cases[] = {{455, 455, 14246}, {1, 1, 1415}, {0, 0, 0}, {-455, -455, 3050},
                 // 70000: low 16 bits 4464; 70000 x 31415.926... = 2199114857.4, modulo 30000 24857
                 {70000, 4464, 24857}};
    for (const auto& c : cases) {
        std::int16_t ij = 1;
        std::int16_t kl = 1;
        ran_file_seeds(c.random_seed, ij, kl);
        EXPECT_EQ(ij, c.ij) << c.random_seed;
        EXPECT_EQ(kl, c.kl) << c.random_seed;
    }
}

TEST(Ran, FileSeedingReportsTheCorrectedFirstSeed)
{
    ran_state state;
    testing::internal::CaptureStderr();
    ran_seed_file(state, -455);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The first random number seed must have a value between 0 and 31328.\n"
              "First random number seed changed to 30874.\n");
    ran_state reference;
    ran_init(reference, 30874, 3050);
    EXPECT_EQ(draws(state, 20), draws(reference, 20));
}

TEST(Ran, HalfPathSeedingFromTwoDraws)
{
    ran_state state;
    ran_init(state, 1802, 9373);
    ran_state copy = state;
    std::int32_t r1 = ran_next(copy);
    std::int32_t r2 = ran_next(copy);
    ran_state reference;
    ran_init(reference, static_cast<std::int32_t>(r1 / 16777216.0 * 30000.0),
             static_cast<std::int32_t>(r2 / 16777216.0 * 30000.0));
    testing::internal::CaptureStderr();
    ran_seed_half_path(state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(draws(state, 20), draws(reference, 20));
}

}  // namespace
}  // namespace chsim

/*
 * Checks the 24-bit random generator against fixed numbers, a slow second construction of its
 * table and its own single draws. The state is a table u[1] to u[97], a running seq and two table
 * positions, i97 and j97; seeding must fill it before the first draw, and drawing changes it.
 * Comparisons therefore work on copies of one state or on two states seeded alike. ran_init takes
 * seeds that are already in range, ran_seed corrects others with a message on standard error, and
 * the file and half path seedings first derive their two seeds from other numbers.
 */
#include "fading/ran.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace chsim {
namespace {

// The caller's state moves on by count draws, so a second call continues the sequence; this is how
// the test below skips 20000 numbers.
std::vector<std::int32_t> draws(ran_state& state, int count)
{
    std::vector<std::int32_t> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(ran_next(state));
    return out;
}

TEST(Ran, SequenceAfterSeeding1802And9373)
{
    ran_state state;
    ::testing::internal::CaptureStderr();
    ran_seed(state, 1802, 9373);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    draws(state, 20000);
    // The usual check values for these two seeds, as 24-bit integers: 6533892 / 2^24 is about
    // 0.389.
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
    // Bit 23 is the first bit made, with weight one half.
    EXPECT_EQ(state.u[1] & (1 << 23), 0);
}

// The table built step by step, as the generator defines it: each entry's
// 24 bits from the two sequences, most significant bit first.
ran_state init_step_by_step(std::int32_t ij, std::int32_t kl)
{
    ran_state state;
    // The seed limits follow from these splits: 177 x 177 = 31329 first seeds and 178 x 169 =
    // 30082 second ones. The first seed 31328 gives 31328 / 177 = 177, modulo 177 = 0, so i = 2
    // and j = 178 + 0 - 176 + 176 = 178 from the remainder 176.
    std::int32_t i = (ij / 177) % 177 + 2;
    std::int32_t j = ij % 177 + 2;
    std::int32_t k = (kl / 169) % 178 + 1;
    std::int32_t l = kl % 169;
    for (int n = 1; n <= 97; ++n) {
        double s = 0.0;
        double t = 0.5;
        for (int bit = 0; bit < 24; ++bit) {
            // The inner remainder is taken before multiplying by k, and i, j and k then move up by
            // one place, so the order of these four lines matters.
            std::int32_t m = ((i * j) % 179 * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            // The bit is set when the product's remainder modulo 64 is in its upper half, 32 to
            // 63.
            if ((l * m) % 64 >= 32) s += t;
            t *= 0.5;
        }
        // A double holds a sum of 24 binary fractions exactly, so the scaling gives a whole number
        // and the cast loses nothing. Nothing but the table is set here; seq, i97 and j97 must not
        // be compared.
        state.u[n] = static_cast<std::int32_t>(s * 16777216.0);
    }
    return state;
}

TEST(Ran, InitialisationEqualsTheStepByStepTable)
{
    // Every seventh first seed with a few second seeds, and the other way
    // round (7 is prime to 177 and 169, so every start value of i, j, k and
    // l turns up), and a grid across both ranges.
    std::vector<std::pair<std::int32_t, std::int32_t>> seeds;
    for (std::int32_t ij = 0; ij <= 31328; ij += 7)
        for (std::int32_t kl : {0, 30081}) seeds.emplace_back(ij, kl);
    for (std::int32_t kl = 3; kl <= 30081; kl += 7)
        for (std::int32_t ij : {1802, 31328}) seeds.emplace_back(ij, kl);
    for (std::int32_t ij = 5; ij <= 31328; ij += 1009)
        for (std::int32_t kl = 2; kl <= 30081; kl += 997) seeds.emplace_back(ij, kl);
    for (const auto& [ij, kl] : seeds) {
        ran_state fast;
        ran_init(fast, ij, kl);
        const ran_state slow = init_step_by_step(ij, kl);
        for (int n = 1; n <= 97; ++n)
            ASSERT_EQ(fast.u[n], slow.u[n]) << "seeds " << ij << ", " << kl << ", entry " << n;
    }
}

TEST(Ran, DrawsStayIn24Bits)
{
    ran_state state;
    // Both seeds are the largest allowed, and 100000 draws go round the 97 entries more than a
    // thousand times.
    ran_init(state, 31328, 30081);
    for (int i = 0; i < 100000; ++i) {
        std::int32_t r = ran_next(state);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 16777215);
        ASSERT_GE(state.seq, 0);
        // seq runs modulo 16777213, not modulo 2^24 like the draws, so its largest value is three
        // less than theirs.
        ASSERT_LE(state.seq, 16777212);
    }
}

// A pair of seeds as passed in, the exact text expected on standard error, and the in-range pair
// that must give the same draws. An empty text means that nothing was corrected.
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
    // Correction is modulo the number of valid seeds: -455 + 31329 = 30874, 31329 becomes 0, and
    // -1 becomes the largest seed. When both are out of range, the first is reported before the
    // second.
    for (const seed_case& c : cases) {
        ran_state seeded;
        ::testing::internal::CaptureStderr();
        ran_seed(seeded, c.ij, c.kl);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.messages) << c.ij << " " << c.kl;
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
    } cases[] = {{455, 455, 14246},
                 {1, 1, 1415},
                 {0, 0, 0},
                 {-455, -455, 3050},
                 // 70000: low 16 bits 4464; 70000 x 31415.926... = 2199114857.4, modulo 30000 24857
                 {70000, 4464, 24857}};
    // The second seed is the product with 31415.926... cut to a whole number, modulo 30000: 455
    // gives 14294246, hence 14246. For -455 the product -14294246 counts as the unsigned 32-bit
    // number 4280673050, hence 3050.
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
    ::testing::internal::CaptureStderr();
    // The seeds derived are -455 and 3050; the second is in range, so the first alone is reported.
    ran_seed_file(state, -455);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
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
    // The copy supplies the two draws, leaving state itself untouched until the call under test
    // takes the same two.
    ran_state copy = state;
    std::int32_t r1 = ran_next(copy);
    std::int32_t r2 = ran_next(copy);
    ran_state reference;
    // The largest draw, 16777215, scales to 29999.998 and is cut to 29999, so both seeds are below
    // their limits and no message can appear.
    ran_init(reference, static_cast<std::int32_t>(r1 / 16777216.0 * 30000.0),
             static_cast<std::int32_t>(r2 / 16777216.0 * 30000.0));
    ::testing::internal::CaptureStderr();
    ran_seed_half_path(state);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(draws(state, 20), draws(reference, 20));
}

// The pairs of draws of spectrum bins one by one: a draw that is not 0,
// then the next.
std::vector<std::int32_t> pairs_one_by_one(ran_state& state, int pairs)
{
    std::vector<std::int32_t> out;
    for (int k = 0; k < pairs; ++k) {
        std::int32_t d = 0;
        do {
            d = ran_next(state);
        } while (d == 0);
        out.push_back(d);
        // The second number of a pair may be 0. From the draws 0, 5, 0, 8 the first pair is 5, 0,
        // and the next one starts at 8.
        out.push_back(ran_next(state));
    }
    return out;
}

// Equal draws so far are not enough: the table, seq and both positions must agree for later draws
// to agree as well.
bool same_state(const ran_state& a, const ran_state& b)
{
    for (int n = 0; n < 98; ++n)
        if (a.u[n] != b.u[n]) return false;
    return a.seq == b.seq && a.i97 == b.i97 && a.j97 == b.j97;
}

TEST(Ran, PairsAtOnceAreThePairsOneByOne)
{
    // Random seeds and counts (also several calls in a row), and a state
    // made so that draws of 0 come up and are passed over.
    std::mt19937 random(97);
    // The fixed seed of the mt19937 makes every run use the same 300 rounds, so a failing round
    // number can be repeated.
    for (int round = 0; round < 300; ++round) {
        ran_state one;
        ran_init(one, static_cast<std::int32_t>(random() % 31329),
                 static_cast<std::int32_t>(random() % 30082));
        ran_state many = one;
        for (int call = 0; call < 3; ++call) {
            // Up to 1499 pairs are 2998 draws, many times round the table; a count of 0 is
            // possible too and must change nothing.
            const int pairs = static_cast<int>(random() % 1500);
            const std::vector<std::int32_t> expected = pairs_one_by_one(one, pairs);
            // The extra last place holds -1, which no draw can be, so writing one number too many
            // is noticed.
            std::vector<std::int32_t> got(2 * static_cast<std::size_t>(pairs) + 1, -1);
            ran_next_pairs(many, got.data(), pairs);
            EXPECT_EQ(got.back(), -1) << round;  // nothing written beyond
            got.pop_back();
            ASSERT_EQ(got, expected) << round << " " << call;
            ASSERT_TRUE(same_state(one, many)) << round << " " << call;
        }
    }
    ran_state one;
    ran_init(one, 1802, 9373);
    // The first draw is u[97] - u[33] - (seq - 7654321), all mod 2^24: make it 0.
    const std::int32_t seq = one.seq - 7654321 + (one.seq < 7654321 ? 16777213 : 0);
    // After seeding, seq is 362436, so the value to subtract is 362436 - 7654321 + 16777213 =
    // 9485328. Adding it to u[33], modulo 2^24, makes the difference vanish.
    one.u[97] = (one.u[33] + seq) % 16777216;
    ran_state many = one;
    ran_state probe = one;
    // The probe is a copy, so proving that the first draw is 0 does not use it up for the two
    // states compared next.
    ASSERT_EQ(ran_next(probe), 0);
    const std::vector<std::int32_t> expected = pairs_one_by_one(one, 50);
    std::vector<std::int32_t> got(100);
    ran_next_pairs(many, got.data(), 50);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(same_state(one, many));
}

}  // namespace
}  // namespace chsim

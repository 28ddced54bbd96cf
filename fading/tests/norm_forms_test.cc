// NORM's vector kernels in every form against the plain scalar loops they
// replace, bit for bit, on many random half paths: lengths that leave every
// tail, spreads from a few units to the full 16-bit range, and scales that
// carry samples beyond the 16-bit range (where the cast keeps the low bits).
// CLIP's search for excursions in every form, on half paths with a few
// excursions placed at the edges of its steps and polls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fading/simd.h"
#include "fading/tests/capped_forms.h"
#include "fading/stages.h"

namespace chsim {
namespace {

double plain_std_dev(std::int32_t n, const std::int16_t* samples)
{
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum += samples[i];
    const double mean = static_cast<double>(sum) / n;
    double squares = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        const double d = samples[k] - mean;
        squares += d * d;
    }
    return std::sqrt(squares / (n - 1));
}

std::int16_t plain_sample(double v)
{
    return static_cast<std::int16_t>(static_cast<std::int32_t>(v + std::copysign(0.5, v)));
}

std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct random_half_paths {
    std::uint32_t s = 20240607u;
    std::uint32_t next()
    {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    std::vector<std::int16_t> make(std::int32_t n, int spread)
    {
        std::vector<std::int16_t> y(static_cast<std::size_t>(n));
        const int offset = static_cast<int>(next() % 7) - 3;
        for (std::int16_t& v : y) {
            const int r = static_cast<int>(next() % (2u * static_cast<unsigned>(spread) + 1u));
            const int x = r - spread + offset;
            v = static_cast<std::int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
        }
        return y;
    }
};

TEST(NormForms, StandardDeviationIsThePlainSumsBitForBit)
{
    random_half_paths random;
    std::vector<std::int32_t> lengths = {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1023, 1024};
    lengths.push_back(65536);
    lengths.push_back(65536 + 8 * 8192 + 13);  // more than one round of the 32-bit lanes
    for (std::int32_t n : lengths)
        for (int spread : {1, 40, 2047, 12000, 32767}) {
            const std::vector<std::int16_t> y = random.make(n, spread);
            const double plain = plain_std_dev(n, y.data());
            for (simd_form form : every_form) {
                capped_forms forms(form);
                ASSERT_EQ(bits(sample_std_dev(n, y.data())), bits(plain))
                    << n << " " << spread << " form " << static_cast<int>(form);
            }
        }
    // The extremes: every sample at the top, or at the bottom of the range.
    for (std::int16_t level : {std::int16_t{32767}, std::int16_t{-32768}}) {
        const std::vector<std::int16_t> y(65536, level);
        for (simd_form form : every_form) {
            capped_forms forms(form);
            EXPECT_EQ(sample_std_dev(65536, y.data()), 0.0) << static_cast<int>(form);
        }
    }
}

TEST(NormForms, NormIsThePlainRoundingBitForBit)
{
    random_half_paths random;
    for (std::int32_t n : {1, 3, 15, 16, 17, 1023, 1024, 1041, 65536})
        for (int spread : {3, 2047, 32767})
            for (double sd : {0.7, 0.03, 451.8, 2047 / 4.5, 30000.0}) {
                const std::vector<std::int16_t> y = random.make(n, spread);
                const double scale = 2047.0 / (4.5 * sd);
                std::vector<std::int16_t> plain(y.size());
                for (std::size_t i = 0; i < y.size(); ++i) plain[i] = plain_sample(y[i] * scale);
                for (simd_form form : every_form) {
                    capped_forms forms(form);
                    std::vector<std::int16_t> own = y;
                    ASSERT_EQ(norm_stage(stage_context{}, n, own.data(), sd), 0);
                    ASSERT_TRUE(own == plain)
                        << n << " " << spread << " " << sd << " form " << static_cast<int>(form);
                }
            }
}

TEST(NormForms, ClipFindsTheSameExcursionsInEveryForm)
{
    random_half_paths random;
    for (std::int32_t n : {64, 1000, 4133, 65536})
        for (int round = 0; round < 6; ++round) {
            std::vector<std::int16_t> y = random.make(n, 2047);
            // Excursions of both signs, at the edges of 8, 16, 32 and 1024
            // samples, at the last sample and anywhere.
            std::vector<std::int32_t> at = {n - 1, 31, 32, 1023, 1024, 15, 8};
            for (int k = 0; k < round * 3; ++k)
                at.push_back(static_cast<std::int32_t>(random.next() % static_cast<unsigned>(n)));
            const std::size_t placed = static_cast<std::size_t>(round) + 2;
            for (std::size_t k = 0; k < at.size() && k < placed; ++k) {
                if (at[k] >= n) continue;
                const int size = 2048 + static_cast<int>(random.next() % 30000u);
                y[static_cast<std::size_t>(at[k])] = static_cast<std::int16_t>(k % 2 == 0 ? size
                                                                                          : -size);
            }
            std::vector<std::int16_t> generic = y;
            {
                capped_forms forms(simd_form::generic);
                ASSERT_EQ(clip_stage(stage_context{}, n, generic.data(), 45.4, 2380.9523809523807),
                          0);
            }
            for (simd_form form : {simd_form::avx2, simd_form::avx512}) {
                capped_forms forms(form);
                std::vector<std::int16_t> own = y;
                ASSERT_EQ(clip_stage(stage_context{}, n, own.data(), 45.4, 2380.9523809523807), 0);
                ASSERT_TRUE(own == generic)
                    << n << " " << round << " form " << static_cast<int>(form);
            }
        }
}

}  // namespace
}  // namespace chsim

/*
 * Tests a transform that turns a complex spectrum of a few bins into N real 16-bit samples, 32
 * times the real part of the sum, rounded and limited. The tests go through transform(), which
 * owns the arrays and reports a failure as an empty result, or call the planned transform and the
 * plan maker directly. Simple spectra are checked against values worked by hand and a direct sum,
 * to within one step where rounding may differ. The rest must match described_transform(), a plain
 * scalar reference, sample for sample, in each kernel form. The spectra come from a fixed linear
 * congruential sequence, so a failing case repeats exactly.
 */
#include "fading/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fading/simd.h"
#include "fading/tests/capped_forms.h"
#include "fading/tests/keys_feed.h"
#include "fading/tests/stage_contexts.h"

namespace chsim {
namespace {

// Runs the transform of `bins` at N points; the result samples, or an empty
// vector when the transform fails (its result in *result).
std::vector<std::int16_t> transform(std::int32_t n, const std::vector<complex_sample>& bins,
                                    std::int16_t direction = -1, std::int16_t* result = nullptr,
                                    bool verbose = false)
{
    const std::int32_t p2 = static_cast<std::int32_t>(bins.size());
    // Half of N is enough, because the transform runs in two passes that each work on one half of
    // the bit-reversed spectrum.
    std::vector<complex_sample> work(static_cast<std::size_t>(n / 2));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
    std::int16_t r = test::transform_planned(n, bins.data(), p2, work.data(), samples.data(),
                                             direction, test::keys(verbose));
    if (result != nullptr) *result = r;
    // An empty vector cannot pass for a valid block of zeros, so the size checks in the tests also
    // catch a failed transform.
    if (r != 0) samples.clear();
    return samples;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The cast truncates, so zero becomes
// -0.5 and then 0.
std::int32_t round_away(double v) { return static_cast<std::int32_t>(v > 0 ? v + 0.5 : v - 0.5); }

TEST(Fft, OnlyBinZeroGivesAConstant)
{
    for (std::int32_t n : {1024, 4096, 65536}) {
        std::vector<complex_sample> bins(7, complex_sample{0.0f, 0.0f});
        // 32 x 3.3 = 105.6, which rounds to 106. The negative bin below must give -106, so the
        // rounding is symmetric and does not go towards minus infinity.
        bins[0] = {3.3f, 0.0f};
        std::vector<std::int16_t> y = transform(n, bins);
        ASSERT_EQ(y.size(), static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) ASSERT_EQ(y[i], 106) << n << " " << i;
        bins[0] = {-3.3f, 0.0f};
        y = transform(n, bins);
        for (std::int32_t i = 0; i < n; ++i) ASSERT_EQ(y[i], -106) << n << " " << i;
    }
}

TEST(Fft, BinOneIsACosine)
{
    std::vector<complex_sample> bins = {{0.0f, 0.0f}, {1.0f, 0.0f}};
    std::vector<std::int16_t> y = transform(1024, bins);
    ASSERT_EQ(y.size(), 1024u);
    EXPECT_EQ(y[0], 32);
    // 32 cos(pi / 4) = 22.63, rounded to 23.
    EXPECT_EQ(y[128], 23);
    EXPECT_EQ(y[256], 0);
    EXPECT_EQ(y[512], -32);
    for (int i = 0; i < 1024; ++i) {
        int exact = round_away(32.0 * std::cos(2.0 * 3.141592653589793 * i / 1024));
        // One step of tolerance is needed because a sample is rounded twice: once when the first
        // pass parks it, and again when the second pass adds its term.
        EXPECT_LE(std::abs(y[i] - exact), 1) << i;
    }
    // The forward transform has the same real part.
    EXPECT_EQ(transform(1024, bins, 1), y);
}

TEST(Fft, AgreesWithTheDirectSum)
{
    // A spectrum of pseudo-random bins against the sum
    // 32 Re sum spectrum[m] e^(-2 pi i m n / N) taken in double precision.
    const std::int32_t n = 2048;
    std::vector<complex_sample> bins(300);
    unsigned s = 12345;
    for (auto& b : bins) {
        s = s * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie in [0, 1), so each part lies in [-0.5, 0.5). 300
        // such bins sum to at most about 300 x 0.71 x 32 = 6800, well inside the limits, so the
        // direct sum needs no limiting.
        b.re = static_cast<float>((s >> 8) / 16777216.0 - 0.5);
        s = s * 1664525u + 1013904223u;
        b.im = static_cast<float>((s >> 8) / 16777216.0 - 0.5);
    }
    for (std::int16_t direction : {-1, 1}) {
        std::vector<std::int16_t> y = transform(n, bins, direction);
        ASSERT_EQ(y.size(), static_cast<std::size_t>(n));
        // 7 is odd, so the steps reach even and odd samples in both halves of the output while
        // keeping the double loop short.
        for (std::int32_t t = 0; t < n; t += 7) {
            double sum = 0.0;
            for (std::size_t m = 0; m < bins.size(); ++m) {
                double a = direction * 2.0 * 3.141592653589793 * static_cast<double>(m) * t / n;
                sum += bins[m].re * std::cos(a) - bins[m].im * std::sin(a);
            }
            EXPECT_LE(std::abs(y[t] - round_away(32.0 * sum)), 1) << t;
        }
    }
}

TEST(Fft, LargeSumsAreLimitedNotWrapped)
{
    std::vector<complex_sample> bins = {{1000.0f, 0.0f}, {1000.0f, 0.0f}};
    std::vector<std::int16_t> y = transform(1024, bins);
    ASSERT_EQ(y.size(), 1024u);
    EXPECT_EQ(y[0], 32767);    // 32 x 2000
    EXPECT_EQ(y[512], 0);      // 32 x (1000 - 1000)
    EXPECT_EQ(y[256], 32000);  // 32 x 1000
    bins = {{-2000.0f, 0.0f}};
    y = transform(1024, bins);
    // The limits are symmetric: 32 x -2000 = -64000 stops at -32767, not at -32768.
    for (std::int16_t v : y) ASSERT_EQ(v, -32767);
}

TEST(Fft, APlanIsMadeOnlyForTransformsThereAre)
{
    std::vector<double> memory(fft_plan_size(65536) / sizeof(double));
    fft_plan plan;
    // The plan has one factor for each j of each stage: 1 + 2 + 4 + ... + 512 = 1023 for 1024
    // points, with a real and an imaginary double for each.
    EXPECT_EQ(fft_plan_size(1024), sizeof(double) * 2 * 1023);
    EXPECT_EQ(fft_plan_size(65536), sizeof(double) * 2 * 65535);
    // Size 0 means there is no such transform: too short, not a power of two, or above 65536
    // points.
    for (std::int32_t n : {0, 1, 1000, 3072, 131072}) EXPECT_EQ(fft_plan_size(n), 0u) << n;
    // Direction must be -1 or 1. The refusals that follow are for a length that is not a power of
    // two and for memory one byte short.
    EXPECT_FALSE(fft_plan_make(plan, 1024, 0, memory.data(), fft_plan_size(1024)));
    EXPECT_EQ(plan.n, 0);
    EXPECT_FALSE(fft_plan_make(plan, 1000, -1, memory.data(), 1 << 20));
    EXPECT_FALSE(fft_plan_make(plan, 1024, -1, memory.data(), fft_plan_size(1024) - 1));
    EXPECT_TRUE(fft_plan_make(plan, 1024, 1, memory.data(), fft_plan_size(1024)));
    EXPECT_EQ(plan.n, 1024);
    EXPECT_EQ(plan.stages, 10);
    EXPECT_EQ(plan.direction, 1);
}

TEST(Fft, ProgressLabels)
{
    // 1024 = 2^10 points: two passes of ten stages; after stage s of pass p
    // the label is (100 p + 100 s / 10) / 2 percent: 5 ... 50, 55 ... 100.
    const std::string inverse =
        "\r IFFT:  0%"
        "\r IFFT:  5%\r IFFT: 10%\r IFFT: 15%\r IFFT: 20%\r IFFT: 25%"
        "\r IFFT: 30%\r IFFT: 35%\r IFFT: 40%\r IFFT: 45%\r IFFT: 50%"
        "\r IFFT: 55%\r IFFT: 60%\r IFFT: 65%\r IFFT: 70%\r IFFT: 75%"
        "\r IFFT: 80%\r IFFT: 85%\r IFFT: 90%\r IFFT: 95%\r IFFT:100%";
    // The name is padded to the width of IFFT, so the percentages of both directions stand in the
    // same columns.
    const std::string forward =
        "\r  FFT:  0%"
        "\r  FFT:  5%\r  FFT: 10%\r  FFT: 15%\r  FFT: 20%\r  FFT: 25%"
        "\r  FFT: 30%\r  FFT: 35%\r  FFT: 40%\r  FFT: 45%\r  FFT: 50%"
        "\r  FFT: 55%\r  FFT: 60%\r  FFT: 65%\r  FFT: 70%\r  FFT: 75%"
        "\r  FFT: 80%\r  FFT: 85%\r  FFT: 90%\r  FFT: 95%\r  FFT:100%";
    ::testing::internal::CaptureStdout();
    // A single bin leaves the early stages nothing to do but copy, yet the label of every stage is
    // still expected.
    transform(1024, {{1.0f, 0.0f}}, -1, nullptr, true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), inverse);
    ::testing::internal::CaptureStdout();
    transform(1024, {{1.0f, 0.0f}}, 1, nullptr, true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), forward);
}

TEST(Fft, TheArraysAreTheCallers)
{
    // The spectrum is left as it was; all N samples go to the caller's array.
    for (std::int32_t n : {32768, 65536}) {
        std::vector<complex_sample> spectrum = {{1.0f, 0.0f}, {0.0f, 0.0f}};
        std::vector<complex_sample> work(static_cast<std::size_t>(n / 2));
        // The filling of 9 differs from the expected 32, so a sample that was never written shows
        // up. The two lengths lie on either side of the point where the reference starts to keep
        // its upper half in a separate array.
        std::vector<std::int16_t> samples(static_cast<std::size_t>(n), 9);
        ASSERT_EQ(test::transform_planned(n, spectrum.data(), 2, work.data(), samples.data(), -1,
                                          test::quiet()),
                  0);
        EXPECT_EQ(spectrum[0].re, 1.0f);
        EXPECT_EQ(spectrum[1].re, 0.0f);
        for (std::int32_t i = 0; i < n; ++i) ASSERT_EQ(samples[i], 32) << n << " " << i;
    }
}

TEST(Fft, ThePlanHoldsEachStagesRecurrence)
{
    const std::int32_t n = 4096;
    for (std::int16_t direction : {-1, 1}) {
        std::vector<double> memory(fft_plan_size(n) / sizeof(double));
        fft_plan table;
        ASSERT_TRUE(fft_plan_make(table, n, direction, memory.data(), fft_plan_size(n)));
        for (std::int32_t le2 = 1; le2 <= n / 2; le2 *= 2) {
            // wr = cos(pi / le2), wi = direction x sin(pi / le2) as floats;
            // u' = u x w with products and sums in double, stored as floats.
            const float wr = static_cast<float>(std::cos(3.141592653589793 / le2));
            const float wi = static_cast<float>(direction * std::sin(3.141592653589793 / le2));
            float ur = 1.0f, ui = 0.0f;
            for (std::int32_t j = 0; j < le2; ++j) {
                // The stages lie end to end: le2 = 1 starts at 0, 2 at 1, 4 at 3, so a stage
                // starts at le2 - 1. Equality is exact on purpose: the recurrence gathers rounding
                // errors that reach the samples, and factors taken straight from cosine and sine
                // would differ in their last bits.
                ASSERT_EQ(table.re[le2 - 1 + j], ur) << le2 << " " << j;
                ASSERT_EQ(table.im[le2 - 1 + j], ui) << le2 << " " << j;
                // The new real part waits in r because the imaginary part still needs the old ur.
                float r = static_cast<float>(static_cast<double>(ur) * wr -
                                             static_cast<double>(ui) * wi);
                ui = static_cast<float>(static_cast<double>(ur) * wi +
                                        static_cast<double>(ui) * wr);
                ur = r;
            }
        }
    }
}

// The transform exactly as described, step by step: the window copy and
// the bit-reversal walk, stages with j outside and k inside, the factor
// advanced after each j, the 1-based work array.
std::int16_t described_r(double v)
{
    // The value is narrowed to float before it is limited and rounded, and that narrowing can
    // itself move it onto a half.
    float f = static_cast<float>(v);
    if (f > 32767.0f) f = 32767.0f;
    if (f < -32767.0f) f = -32767.0f;
    // The half is added in double. In float, 0.49999997 + 0.5 would become 1 and round up a value
    // that lies below the half.
    double d = f;
    return static_cast<std::int16_t>(d > 0 ? d + 0.5 : d - 0.5);
}

// Reference for the exact tests. Bit reversal puts the even bins in the first half and the odd
// bins in the second. Pass 0 transforms the even bins and parks 32 times their real parts as
// rounded samples. Pass 1 transforms the odd bins, applies the last stage's factor and joins:
// parked plus term gives sample k, parked minus term gives sample k + N/2. Float narrowings and
// the order of operations are part of the result, so simplifying the arithmetic changes samples.
std::vector<std::int16_t> described_transform(std::int32_t n,
                                              const std::vector<complex_sample>& spectrum,
                                              int direction)
{
    const std::int32_t p2 = static_cast<std::int32_t>(spectrum.size());
    // Bins past the end of the spectrum read as zero, which pads it to N.
    auto x = [&](std::int32_t m) { return m < p2 ? spectrum[m] : complex_sample{0.0f, 0.0f}; };
    double stages = std::log(static_cast<double>(n)) / 0.6931471805599453;
    // Adding a half before truncating keeps a quotient just below a whole number from losing a
    // stage: 1024 gives 10 either way.
    const int h = static_cast<int>(stages + 0.5);
    const std::int32_t half = n / 2;
    std::vector<std::int16_t> samples(n), second(half);
    std::vector<complex_sample> work(half + 1);
    for (int pass = 0; pass < 2; ++pass) {
        const std::int32_t start = pass == 0 ? 0 : half, end = start + half - 1;
        for (std::int32_t j = 0; j < half; ++j) work[j + 1] = x(start + j);
        std::int32_t m = 0;
        for (std::int32_t o = 0; o <= n - 2; ++o) {
            // m is o with its bits reversed. Taking a pair only when o < m handles it once; a
            // second swap would undo the first. Positions equal to their own reversal are already
            // right from the window copy.
            if (o < m) {
                bool in_o = o >= start && o <= end, in_m = m >= start && m <= end;
                if (in_o && in_m)
                    std::swap(work[o - start + 1], work[m - start + 1]);
                else {
                    // The partner lies in the other half, which work does not hold, so its bin is
                    // read from the spectrum. For N = 8, pass 0 ends with bins 0, 4, 2, 6 and pass
                    // 1 with 1, 5, 3, 7.
                    if (in_o) work[o - start + 1] = x(m);
                    if (in_m) work[m - start + 1] = x(o);
                }
            }
            // Adds one to m from the top bit down: leading ones are cleared and the next zero is
            // set. For N = 8, m runs 0, 4, 2, 6, 1, 5, 3, 7. The outer loop must stop at N - 2,
            // because with all bits set k would reach 0 and this loop would not end.
            std::int32_t k = n / 2;
            while (k <= m) {
                m -= k;
                k /= 2;
            }
            m += k;
        }
        for (int s = 1; s <= h; ++s) {
            const std::int32_t le = 1 << s, le2 = le / 2;
            const float wr = static_cast<float>(std::cos(3.141592653589793 / le2));
            const float wi = static_cast<float>(direction * std::sin(3.141592653589793 / le2));
            float ur = 1.0f, ui = 0.0f;
            for (std::int32_t j = 1; j <= le2; ++j) {
                // In the last stage le is N, more than the work array holds, so each j has exactly
                // one k.
                for (std::int32_t k = j; k <= half; k += le) {
                    if (s < h) {
                        const std::int32_t kp = k + le2;
                        float tr = static_cast<float>(static_cast<double>(ur) * work[kp].re -
                                                      static_cast<double>(ui) * work[kp].im);
                        float ti = static_cast<float>(static_cast<double>(ur) * work[kp].im +
                                                      static_cast<double>(ui) * work[kp].re);
                        // The lower element is written first, while work[k] still holds its old
                        // value.
                        work[kp].re = static_cast<float>(static_cast<double>(work[k].re) - tr);
                        work[kp].im = static_cast<float>(static_cast<double>(work[k].im) - ti);
                        work[k].re = static_cast<float>(static_cast<double>(work[k].re) + tr);
                        work[k].im = static_cast<float>(static_cast<double>(work[k].im) + ti);
                    } else if (pass == 0) {
                        // The even bins are the untouched operand of the last butterfly, so no
                        // factor applies. They are rounded and limited here already, before the
                        // odd bins are added.
                        samples[k - 1] = described_r(32.0 * work[k].re);
                    } else {
                        // Only the real part of the product is formed, since the output is real.
                        float t = static_cast<float>((static_cast<double>(work[k].re) * ur -
                                                      static_cast<double>(work[k].im) * ui) *
                                                     32);
                        // Read before samples[k - 1] is overwritten by the upper result. With
                        // 32000 parked and a term of 32000, the upper sample is limited to 32767
                        // and the lower one is 0.
                        double a = samples[k - 1];
                        std::int16_t lower = described_r(a - t);
                        // From 65536 points on, the upper half is collected separately and copied
                        // in at the end. The samples are the same either way.
                        if (h >= 16)
                            second[k - 1] = lower;
                        else
                            samples[k - 1 + half] = lower;
                        samples[k - 1] = described_r(a + t);
                    }
                }
                float r = static_cast<float>(static_cast<double>(ur) * wr -
                                             static_cast<double>(ui) * wi);
                ui = static_cast<float>(static_cast<double>(ur) * wi +
                                        static_cast<double>(ui) * wr);
                ur = r;
            }
        }
    }
    if (h >= 16) std::copy(second.begin(), second.end(), samples.begin() + half);
    return samples;
}

TEST(Fft, SameSamplesAsTheTransformStepByStep)
{
    struct {
        std::int32_t n;
        std::int32_t p2;
        float amplitude;
    } cases[] = {{1024, 430, 3.0f},
                 {4096, 900, 3.0f},
                 {65536, 16384, 3.0f},
                 {65536, 1250, 3.0f},
                 {2048, 700, 60.0f}};  // 60: sums beyond the 16-bit range
    for (const auto& c : cases) {
        std::vector<complex_sample> bins(c.p2);
        unsigned s = 4242u + static_cast<unsigned>(c.n);
        for (auto& b : bins) {
            s = s * 1664525u + 1013904223u;
            // Uniform in [-amplitude, amplitude).
            b.re = static_cast<float>(((s >> 8) / 16777216.0 * 2.0 - 1.0) * c.amplitude);
            s = s * 1664525u + 1013904223u;
            b.im = static_cast<float>(((s >> 8) / 16777216.0 * 2.0 - 1.0) * c.amplitude);
        }
        for (std::int16_t direction : {-1, 1})
            ASSERT_EQ(transform(c.n, bins, direction), described_transform(c.n, bins, direction))
                << c.n << " " << c.p2 << " " << direction;
    }
}

TEST(Fft, ShortSpectraGiveTheSamplesOfTheTransformStepByStep)
{
    // The first stages, which only copy the bins of a short spectrum
    // across their blocks, are left to the loading: the samples stay those
    // of the transform step by step for spectra just below, at and above
    // powers of two, down to two bins.
    struct {
        std::int32_t n;
        std::int32_t p2;
    } cases[] = {{65536, 2},  {65536, 3},  {65536, 4},    {65536, 5},    {65536, 63},
                 {65536, 64}, {65536, 65}, {65536, 1024}, {65536, 2049}, {1024, 2},
                 {1024, 17},  {1024, 512}, {8192, 300}};
    // Bit reversal spreads a short spectrum out. In 65536 points, 64 bins land 1024 apart, so the
    // first ten stages only add zeros to them; 65 bins need seven bits, land 512 apart and leave
    // nine such stages. Lengths on both sides of a power of two therefore test where the copying
    // has to end.
    for (const auto& c : cases) {
        std::vector<complex_sample> bins(c.p2);
        unsigned s = 777u + static_cast<unsigned>(c.p2);
        for (auto& b : bins) {
            s = s * 1664525u + 1013904223u;
            b.re = static_cast<float>(((s >> 8) / 16777216.0 * 2.0 - 1.0) * 40.0);
            s = s * 1664525u + 1013904223u;
            b.im = static_cast<float>(((s >> 8) / 16777216.0 * 2.0 - 1.0) * 40.0);
        }
        for (std::int16_t direction : {-1, 1})
            ASSERT_EQ(transform(c.n, bins, direction), described_transform(c.n, bins, direction))
                << c.n << " " << c.p2 << " " << direction;
    }
}

TEST(Fft, EveryFormGivesTheSamplesOfTheTransformStepByStep)
{
    // Random spectra of every length class (the copying stages from none to
    // all but the last, the blocks, the sweeps of one and two stages, the
    // transforms too short for the vectors), in each kernel form.
    unsigned s = 99u;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (std::int32_t n : {2, 4, 16, 64, 128, 256, 1024, 4096, 16384, 65536}) {
        // For the smallest N some lengths exceed N, and the reference never reads those extra
        // bins. N / 8 and N / 4 can also be 0, which the check below skips along with spectra of
        // more than 16384 bins.
        std::vector<std::int32_t> lengths = {1, 2, 3, 5, 8, 9, n / 8, n / 8 + 1, n / 4, n / 2, n};
        for (int k = 0; k < 6; ++k) lengths.push_back(1 + static_cast<std::int32_t>(next() % n));
        for (std::int32_t p2 : lengths) {
            if (p2 < 1 || p2 > 16384) continue;
            // About one spectrum in three is loud enough to drive sums into the limits; the others
            // stay mostly in the rounding range.
            const float amplitude = next() % 3 == 0 ? 900.0f : 2.0f;
            std::vector<complex_sample> bins(p2);
            for (auto& b : bins) {
                b.re = static_cast<float>((next() / 16777216.0 * 2.0 - 1.0) * amplitude);
                b.im = static_cast<float>((next() / 16777216.0 * 2.0 - 1.0) * amplitude);
            }
            // Now and then a bin has a negative zero. The rounding treats both zeros alike:
            // neither is above 0, and -0.5 truncates to 0.
            if (next() % 4 == 0) bins[next() % p2] = {-0.0f, 0.0f};
            const std::int16_t direction = next() % 2 == 0 ? -1 : 1;
            const std::vector<std::int16_t> expected = described_transform(n, bins, direction);
            for (simd_form form : every_form) {
                // The cap lasts for one turn of the loop, and its destructor lifts it before the
                // next form is set.
                const capped_forms capped(form);
                const std::vector<std::int16_t> y = transform(n, bins, direction);
                ASSERT_EQ(y, expected)
                    << n << " " << p2 << " " << direction << " form " << static_cast<int>(form);
            }
        }
    }
}

TEST(Fft, HalvesOfTheLastStageRoundAwayFromZeroInEveryForm)
{
    // Bins that are multiples of 1/64 make 32 x bin a multiple of 1/2:
    // where the factors are 1, 0 or -1 the parked samples and the joined
    // sums fall on halves, of both signs, and beyond the limits.
    unsigned s = 2024u;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (std::int32_t n : {1024, 65536}) {
        for (std::int32_t p2 : {2, 3, 130, 1250}) {
            for (int round = 0; round < 4; ++round) {
                // In units of 1/64: bins up to 20, or up to 1100, where a single bin can already
                // pass the limit (32 x 1100 = 35200).
                const int range = round % 2 == 0 ? 64 * 20 : 64 * 1100;
                std::vector<complex_sample> bins(p2);
                for (auto& b : bins) {
                    // The cast to int comes before the subtraction, which would wrap in unsigned
                    // arithmetic. The quotient is exact in float. A bin 0 of 1/64 parks 0.5, which
                    // must become 1, and -1/64 must become -1.
                    b.re = static_cast<float>(static_cast<int>(next() % (2 * range)) - range) / 64;
                    b.im = static_cast<float>(static_cast<int>(next() % (2 * range)) - range) / 64;
                }
                const std::vector<std::int16_t> expected = described_transform(n, bins, -1);
                for (simd_form form : every_form) {
                    const capped_forms capped(form);
                    const std::vector<std::int16_t> y = transform(n, bins, -1);
                    ASSERT_EQ(y, expected) << n << " " << p2 << " form " << static_cast<int>(form);
                }
            }
        }
    }
}

// Runs in a fresh child process (the keyboard latches the end of standard
// input once seen): exit status 0 when the transform stopped with -1 after
// the labels of pass 0.
void escape_in_second_pass()
{
    // N = 1024: one poll in each bit-reversal walk and ten per pass, so the
    // thirteenth poll is the first stage of pass 1.
    std::string keys(12, 'x');
    keys += '\x1b';
    // The first pass's ten stages: (100 s / 10) / 2 percent after stage s.
    const std::string labels =
        "\r IFFT:  0%"
        "\r IFFT:  5%\r IFFT: 10%\r IFFT: 15%\r IFFT: 20%\r IFFT: 25%"
        "\r IFFT: 30%\r IFFT: 35%\r IFFT: 40%\r IFFT: 45%\r IFFT: 50%";
    stdin_keys feed(keys);
    std::int16_t result = 0;
    ::testing::internal::CaptureStdout();
    transform(1024, {{1.0f, 0.0f}}, -1, &result, true);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Checked before the result, so the exit status tells the failures apart: 1 for wrong labels,
    // 2 for a transform that did not return -1.
    if (out != labels) {
        std::fprintf(stderr, "labels: [%s]", out.c_str());
        std::exit(1);
    }
    std::exit(result == -1 ? 0 : 2);
}

TEST(Fft, EscapeDuringTheSecondPass)
{
    // The threadsafe style runs the test program anew for the child, so the child does not inherit
    // keyboard state from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(escape_in_second_pass(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace chsim

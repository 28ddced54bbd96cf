#include "fading/stages.h"
#include "fading/tests/stage_contexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/keyio.h"
#include "fading/tests/keys_feed.h"

namespace chsim {
namespace {

constexpr double rate = 2380.9523809523807;

TEST(Stages, BinsAndFlankWidthAt45Point4Hz)
{
    double x = doppler_bins(65536, 45.4, rate);
    EXPECT_NEAR(x, 1249.64, 0.005);
    EXPECT_EQ(spectrum_bins(x), 1250);
    EXPECT_EQ(clip_flank_width(65536, 45.4, rate), 105);
    EXPECT_EQ(doppler_bins(65536, -45.4, rate), x);
    EXPECT_EQ(clip_flank_width(65536, -45.4, rate), 105);
    EXPECT_EQ(clip_flank_width(1024, 5000.0, rate), 3);  // 0.95 -> 1, at least 3
    EXPECT_EQ(clip_flank_width(1024, 0.5, rate), 512);   // 9524, at most N/2
}

TEST(Stages, SpectrumBinLimits)
{
    struct {
        std::int32_t n;
        double fd;
        std::int32_t p2;
        std::int16_t result;
        const char* messages;
    } cases[] = {
        {65536, 600.0, 16515, 2,
         "  ERROR: Points*dopplerHz/outputRate must be <= 16384.\n"
         "         Current value is 16515\n"},
        {1024, 0.01, 0, 2,
         "  ERROR: Points*dopplerHz/outputRate must round to at least 2.\n"
         "         dopplerHz = 0.0 Hz is allowed as a special case.\n"},
        {65536, 45.4, 1250, 0, ""},
        {1024, 3.5, 2, 0, ""},
    };
    for (const auto& c : cases) {
        std::int32_t p2 = spectrum_bins(doppler_bins(c.n, c.fd, rate));
        EXPECT_EQ(p2, c.p2) << c.fd;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(check_spectrum_bins(p2), c.result) << c.fd;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.messages) << c.fd;
    }
}

TEST(Stages, RandIsBoxMullerAfterReseeding)
{
    ran_state state;
    ran_init(state, 1802, 9373);
    ran_state reference = state;
    const std::int32_t p2 = 4000;
    std::vector<complex_sample> spectrum(p2);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(rand_stage(test::keys(true), state, spectrum.data(), p2), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r RAND:    ");

    ran_seed_half_path(reference);
    double sum = 0.0, squares = 0.0;
    for (std::int32_t k = 0; k < p2; ++k) {
        double u1 = 0.0;
        do {
            u1 = ran_next(reference) / 16777216.0;
        } while (u1 == 0.0);
        double u2 = ran_next(reference) / 16777216.0;
        double a = std::sqrt(std::log(u1) * -2.0);
        ASSERT_EQ(spectrum[k].re, static_cast<float>(std::cos(6.283185307179586 * u2) * a)) << k;
        ASSERT_EQ(spectrum[k].im, static_cast<float>(std::sin(6.283185307179586 * u2) * a)) << k;
        sum += spectrum[k].re + spectrum[k].im;
        squares += spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
    }
    // Standard normal parts: mean 0, variance 1 (2 x 4000 variates).
    EXPECT_NEAR(sum / (2 * p2), 0.0, 0.05);
    EXPECT_NEAR(squares / (2 * p2), 1.0, 0.06);
    // The generator continues from where RAND left it.
    EXPECT_EQ(ran_next(state), ran_next(reference));
}

TEST(Stages, MoldBinFactors)
{
    const std::int32_t n = 65536;
    const double x = 1000.0;
    const std::int32_t p2 = 1200;
    std::vector<complex_sample> spectrum(p2, complex_sample{1.0f, -2.0f});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(mold_stage(test::keys(true), n, spectrum.data(), p2, x), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r MOLD:    ");

    EXPECT_EQ(spectrum[0].re, 0.0f);
    EXPECT_EQ(spectrum[0].im, 0.0f);
    // Bin i of the 1 - 2j spectrum times g(i), as floats.  g is
    // 1 / sqrt(1 - h^2) over the hold droop s = sin(i pi / n) / (i pi / n),
    // h = i / x, up to h = 0.943 (where 1 / sqrt(1 - h^2) passes 3), and 3 / s
    // from there on, also beyond the Doppler frequency.  The values were
    // worked out in double outside the code (Python's math module, rounded
    // to float): e.g. i = 500: h = 0.5, 1 / sqrt(0.75) = 1.1547005,
    // s = 0.99990 -> 1.15481114.
    struct bin {
        int i;
        float re, im;
    };
    const bin bins[] = {
        {1, 1.00000048f, -2.00000095f},    {500, 1.15481114f, -2.30962229f},
        {942, 2.98063636f, -5.96127272f},  {943, 3.00102186f, -6.00204372f},
        {999, 3.00114703f, -6.00229406f},  {1000, 3.00114918f, -6.00229836f},
        {1199, 3.00165248f, -6.00330496f},
    };
    for (const bin& b : bins) {
        EXPECT_EQ(spectrum[b.i].re, b.re) << b.i;
        EXPECT_EQ(spectrum[b.i].im, b.im) << b.i;
    }
}

TEST(Stages, StandardDeviationAndNorm)
{
    std::vector<std::int16_t> y = {1, 2, 3, 4, -1, -2, -3, -4};
    EXPECT_EQ(sample_std_dev(4, y.data()), std::sqrt(5.0 / 3.0));
    double sd = sample_std_dev(4, y.data());
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(norm_stage(test::keys(true), 4, y.data(), sd), 0);
    ASSERT_EQ(norm_stage(test::keys(false), 4, y.data() + 4, sd), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r NORM:    ");
    // scale = 2047 / (4.5 x sqrt(5/3)) = 352.355...
    std::vector<std::int16_t> expected = {352, 705, 1057, 1409, -352, -705, -1057, -1409};
    EXPECT_EQ(y, expected);
}

// One half path through RAND, MOLD and the transform.
std::vector<std::int16_t> transformed_half_path(ran_state& state, std::int32_t n, double fd)
{
    double x = doppler_bins(n, fd, rate);
    std::int32_t p2 = spectrum_bins(x);
    complex_sample* spectrum = alloc_complex(p2);
    complex_sample* work = alloc_complex(n / 2);
    std::int16_t* samples = alloc_samples(n);
    EXPECT_EQ(rand_stage(test::keys(false), state, spectrum, p2), 0);
    EXPECT_EQ(mold_stage(test::keys(false), n, spectrum, p2, x), 0);
    EXPECT_EQ(test::transform_planned(n, spectrum, p2, work, samples, -1, test::keys(false)), 0);
    std::vector<std::int16_t> out(samples, samples + n);
    free_array(samples);
    free_array(work);
    free_array(spectrum);
    return out;
}

TEST(Stages, NormGivesTheTargetSpread)
{
    ran_state state;
    ran_seed_file(state, 455);
    std::vector<std::int16_t> y = transformed_half_path(state, 8192, 45.4);
    ASSERT_EQ(norm_stage(test::keys(false), 8192, y.data(), sample_std_dev(8192, y.data())), 0);
    EXPECT_NEAR(sample_std_dev(8192, y.data()), 2047 / 4.5, 0.3);
}

TEST(Stages, NormLeavesAnAllZeroHalfPathAtZero)
{
    // RANDOM_SEED 385, N = 1024, 3.5 Hz (p2 = 2): the transform of half path
    // 11 rounds to all zeros.
    ran_state state;
    ran_seed_file(state, 385);
    std::vector<std::int16_t> y;
    for (int h = 1; h <= 11; ++h) y = transformed_half_path(state, 1024, 3.5);
    ASSERT_EQ(sample_std_dev(1024, y.data()), 0.0);
    ASSERT_EQ(norm_stage(test::keys(false), 1024, y.data(), 0.0), 0);
    ASSERT_EQ(clip_stage(test::keys(false), 1024, y.data(), 3.5, rate), 0);
    for (std::int16_t v : y) ASSERT_EQ(v, 0);
}

std::vector<std::int16_t> background(std::int32_t n, std::int16_t level)
{
    return std::vector<std::int16_t>(n, level);
}

TEST(Stages, ClipExcursionOfPeak2500)
{
    // W = 10 at 476 Hz.  Peak 2500 at 501 between two samples of 2100, on a
    // level of 1000.
    ASSERT_EQ(clip_flank_width(1024, 476.0, rate), 10);
    const std::vector<std::int16_t> flanks = {1000, 996, 983,  963,  937,  909, 881,
                                              856,  836, 1729, 2047, 1729, 836, 856,
                                              881,  909, 937,  963,  983,  996, 1000};
    for (int sign : {1, -1}) {
        std::vector<std::int16_t> y = background(1024, static_cast<std::int16_t>(sign * 1000));
        y[500] = static_cast<std::int16_t>(sign * 2100);
        y[501] = static_cast<std::int16_t>(sign * 2500);
        y[502] = static_cast<std::int16_t>(sign * 2100);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(clip_stage(test::keys(true), 1024, y.data(), 476.0, rate), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r CLIP:    ");
        for (int j = 0; j < 1024; ++j) {
            int expected = j >= 491 && j <= 511 ? flanks[j - 491] : 1000;
            ASSERT_EQ(y[j], sign * expected) << j;
        }
    }
}

TEST(Stages, ClipWidensTheFlatTop)
{
    // 2490 beside the peak would still exceed 2047 on the flank (2050), so
    // the flat top grows by one on each side.
    const std::vector<std::int16_t> expected = {1000, 996, 983,  963,  937,  909, 881, 856,
                                                836,  823, 2039, 2047, 2039, 823, 836, 856,
                                                881,  909, 937,  963,  983,  996, 1000};
    std::vector<std::int16_t> y = background(1024, 1000);
    y[500] = 2490;
    y[501] = 2500;
    y[502] = 2490;
    ASSERT_EQ(clip_stage(test::keys(false), 1024, y.data(), 476.0, rate), 0);
    for (int j = 0; j < 1024; ++j) {
        int want = j >= 490 && j <= 512 ? expected[j - 490] : 1000;
        ASSERT_EQ(y[j], want) << j;
    }
}

TEST(Stages, ClipReachesALargerSampleBeyondTheExcursion)
{
    // The flat top of the excursion at 500 grows over the larger 3000 at
    // 504, which the continuing scan then reduces in turn.
    std::vector<std::int16_t> y = background(1024, 1000);
    y[500] = 2100;
    y[504] = -3000;
    ASSERT_EQ(clip_stage(test::keys(false), 1024, y.data(), 476.0, rate), 0);
    EXPECT_EQ(y[504], -2047);
    for (int j = 0; j < 1024; ++j) ASSERT_LE(std::abs(y[j]), 2047) << j;
    EXPECT_EQ(y[489], 1000);
    EXPECT_EQ(y[515], 1000);
}

TEST(Stages, ClipLeavesAnExcursionRunningToTheEnd)
{
    // An excursion ends only at a sample within the range; one that runs to
    // the last sample is not reduced.
    std::vector<std::int16_t> y = background(1024, 1000);
    y[1022] = 2400;
    y[1023] = 2500;
    ASSERT_EQ(clip_stage(test::keys(false), 1024, y.data(), 476.0, rate), 0);
    EXPECT_EQ(y[1023], 2500);
    EXPECT_EQ(y[1022], 2400);
}

TEST(Stages, ConstantLevelOfAZeroHertzPath)
{
    EXPECT_NEAR(constant_level_db(), -9.71, 0.005);
    std::vector<std::int16_t> y(1024, 0);
    EXPECT_EQ(constant_fill(1024, y.data(), constant_level_db()), 0);
    for (std::int16_t v : y) ASSERT_EQ(v, 455);
    output_filter filter = output_filter_coefficients(rate);
    EXPECT_NEAR(output_filter_power(filter, 1024, y.data(), y.data()), -9.716, 0.0005);
    std::vector<std::int16_t> longer(65536, 455);
    EXPECT_NEAR(output_filter_power(filter, 65536, longer.data(), longer.data()), -9.710, 0.0005);
}

TEST(Stages, OutputFilterModel)
{
    output_filter f = output_filter_coefficients(rate);
    // Unit gain at 0 Hz: (1 + k1) / ((1 + k2 + k3)(1 + k4)) / G = 1.
    EXPECT_NEAR((1 + f.k1) / (1 + f.k2 + f.k3) / (1 + f.k4) / f.g, 1.0, 1e-15);
    // T = 1 / (16 x rate); the real pole exp(-a T) with a = 15850 / 5.85e-4.
    const double t = 1.0 / rate / 16;
    EXPECT_DOUBLE_EQ(f.k4, -std::exp(-(10000.0 + 5850.0) / (1e-7 * 10000.0 * 5850.0) * t));
    EXPECT_GT(f.k3, 0.0);
    EXPECT_LT(f.k3, 1.0);
    // A constant 1968 on I and 0 on Q is 0 dB once the filter has settled.
    std::vector<std::int16_t> i(65536, 1968);
    std::vector<std::int16_t> q(65536, 0);
    EXPECT_NEAR(output_filter_power(f, 65536, i.data(), q.data()), 0.0, 0.002);
    // Silence is -100 dB.
    EXPECT_EQ(output_filter_power(f, 65536, q.data(), q.data()), -100.0);
}

TEST(Stages, PowerOfManyPathsMatchesOnePairAtATime)
{
    const output_filter f = output_filter_coefficients(rate);
    const std::int32_t n = 3000;
    std::vector<std::vector<std::int16_t>> is(12), qs(12);
    unsigned s = 777;
    for (int p = 0; p < 12; ++p) {
        is[p].resize(n);
        qs[p].resize(n);
        for (std::int32_t t = 0; t < n; ++t) {
            s = s * 1664525u + 1013904223u;
            is[p][t] = static_cast<std::int16_t>(static_cast<int>(s >> 20) - 2048);
            s = s * 1664525u + 1013904223u;
            qs[p][t] = static_cast<std::int16_t>(static_cast<int>(s >> 20) - 2048);
        }
    }
    std::vector<double> one_at_a_time(12);
    for (int p = 0; p < 12; ++p) {
        filter_power state;
        filter_power_start(state);
        for (std::int32_t t = 0; t < n; ++t) filter_power_feed(state, f, is[p][t], qs[p][t]);
        one_at_a_time[p] = filter_power_finish(state, n);
        EXPECT_EQ(output_filter_power(f, n, is[p].data(), qs[p].data()), one_at_a_time[p]) << p;
    }
    const std::int16_t* ip[12];
    const std::int16_t* qp[12];
    for (int p = 0; p < 12; ++p) {
        ip[p] = is[p].data();
        qp[p] = qs[p].data();
    }
    for (int count = 1; count <= 12; ++count) {
        std::vector<double> powers(count, 1.0);
        output_filter_power_paths(f, n, count, ip, qp, powers.data());
        for (int p = 0; p < count; ++p) ASSERT_EQ(powers[p], one_at_a_time[p]) << count << " " << p;
    }
}

// Runs in a fresh child process (the keyboard latches the end of standard
// input once seen): exit status 0 when RAND stopped at its first poll.
void escape_during_rand()
{
    stdin_keys feed("\x1b");
    ran_state state;
    ran_init(state, 1, 2);
    std::vector<complex_sample> spectrum(5000, complex_sample{7.0f, 7.0f});
    std::int16_t result = rand_stage(test::keys(false), state, spectrum.data(), 5000);
    // The poll at bin 1024 stops it: bin 1023 (0-based) is the last filled.
    bool filled = spectrum[1022].re != 7.0f && spectrum[1023].re == 7.0f;
    std::exit(result == -1 && filled ? 0 : 1);
}

TEST(Stages, EscapeDuringRand)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(escape_during_rand(), ::testing::ExitedWithCode(0), "");
}

// In a fresh child: with ESC waiting, stages whose context has no stop (as
// on a worker) run to the end and leave the key unread.
void stages_without_stop_leave_the_key()
{
    stdin_keys feed("\x1b");
    const std::int32_t n = 4096;
    ran_state state;
    ran_init(state, 11, 22);
    const std::int32_t p2 = 300;
    std::vector<complex_sample> bins(p2);
    if (rand_stage(test::keys(false), state, bins.data(), p2) != 0)
        std::exit(3);  // below 1024: no poll
    mold_stage(test::quiet(), n, bins.data(), p2, 250.0);
    complex_sample* spectrum = alloc_complex(p2);
    std::copy(bins.begin(), bins.end(), spectrum);
    complex_sample* work = alloc_complex(n / 2);
    std::int16_t* samples = alloc_samples(n);
    if (test::transform_planned(n, spectrum, p2, work, samples, -1, test::quiet()) != 0)
        std::exit(4);
    norm_stage(test::quiet(), n, samples, sample_std_dev(n, samples));
    clip_stage(test::quiet(), n, samples, 100.0, rate);
    free_array(samples);
    free_array(work);
    free_array(spectrum);
    std::exit(poll_escape() == -1 ? 0 : 5);
}

TEST(Stages, AContextWithoutStopLeavesTheKeyboardAlone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stages_without_stop_leave_the_key(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace chsim

// The statistics of chaninfo on series whose answers are known.
#include "chaninfo/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace chsim {
namespace {

constexpr double pi = 3.141592653589793;

// I and Q that are sums of cosines at bins 1 .. top of an n-point series,
// with unequal amplitudes and phases: a band that ends at bin top.
void band(std::int32_t n, int top, std::vector<std::int16_t>& i, std::vector<std::int16_t>& q)
{
    std::vector<double> si(static_cast<std::size_t>(n)), sq(static_cast<std::size_t>(n));
    for (int k = 1; k <= top; ++k) {
        double a = 1.0 + 0.5 * std::sin(k * 1.7), ph = k * 2.3;
        for (std::int32_t t = 0; t < n; ++t) {
            double w = 2 * pi * k * t / n;
            si[static_cast<std::size_t>(t)] += a * std::cos(w + ph);
            sq[static_cast<std::size_t>(t)] += a * std::sin(w + 0.7 * ph);
        }
    }
    double peak = 0;
    for (std::int32_t t = 0; t < n; ++t)
        peak = std::max({peak, std::fabs(si[static_cast<std::size_t>(t)]),
                         std::fabs(sq[static_cast<std::size_t>(t)])});
    i.resize(static_cast<std::size_t>(n));
    q.resize(static_cast<std::size_t>(n));
    for (std::int32_t t = 0; t < n; ++t) {
        i[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(
            std::lround(si[static_cast<std::size_t>(t)] / peak * 2000));
        q[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(
            std::lround(sq[static_cast<std::size_t>(t)] / peak * 2000));
    }
}

TEST(Analysis, DopplerIsTheEdgeOfTheBandPlusOneBin)
{
    // Bins 1 .. p2 - 1 generated, so p2 bins in all: the estimate is p2 bins.
    const std::int32_t n = 4096;
    const double rate = 4096.0;  // one bin per Hz
    for (int top : {3, 10, 100, 700}) {
        std::vector<std::int16_t> i, q;
        band(n, top, i, q);
        EXPECT_DOUBLE_EQ(estimate_doppler(n, i.data(), q.data(), rate), top + 1.0) << top;
    }
    std::vector<std::int16_t> flat(static_cast<std::size_t>(n), 455);
    EXPECT_EQ(estimate_doppler(n, flat.data(), flat.data(), rate), 0.0);
}

TEST(Analysis, FadesAndRayleighDistance)
{
    // Envelopes at the Rayleigh quantiles of mean power 1e6: a KS distance
    // of about 1 / (2n), and the fade fractions of Rayleigh, 1 - e^(-x).
    const std::int32_t n = 20000;
    std::vector<std::int16_t> i(static_cast<std::size_t>(n)), q(static_cast<std::size_t>(n), 0);
    for (std::int32_t t = 0; t < n; ++t) {
        double u = (t + 0.5) / n;
        i[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(
            std::lround(std::sqrt(-1e6 * std::log(1 - u)) / 2));
    }
    EXPECT_LT(rayleigh_ks(n, i.data(), q.data()), 0.01);
    for (double db : {10.0, 20.0})
        EXPECT_NEAR(fade_fraction(n, i.data(), q.data(), db), 1 - std::exp(-std::pow(10, -db / 10)),
                    0.003)
            << db;
    // A constant envelope is far from Rayleigh and never fades.
    std::vector<std::int16_t> c(static_cast<std::size_t>(n), 455);
    EXPECT_GT(rayleigh_ks(n, c.data(), c.data()), 0.6);
    EXPECT_EQ(fade_fraction(n, c.data(), c.data(), 10.0), 0.0);
}

TEST(Analysis, WelchSpectrumPeaksAtATone)
{
    const std::int32_t n = 8192;
    std::vector<std::int16_t> i(static_cast<std::size_t>(n)), q(static_cast<std::size_t>(n));
    for (std::int32_t t = 0; t < n; ++t) {
        i[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(
            std::lround(1000 * std::cos(2 * pi * 100.0 * t / 1024)));
        q[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(
            std::lround(1000 * std::sin(2 * pi * 100.0 * t / 1024)));
    }
    std::vector<double> p = welch_spectrum(n, i.data(), q.data(), 1024);
    ASSERT_EQ(p.size(), 513u);
    std::size_t top = 0;
    for (std::size_t k = 1; k < p.size(); ++k)
        if (p[k] > p[top]) top = k;
    EXPECT_EQ(top, 100u);
    EXPECT_LT(p[200], p[100] * 1e-6);
}

// The segment: a quarter of the path, 64 to 4096 points, and never longer
// than the path, which the spectrum then takes whole.
TEST(Analysis, WelchSegmentFitsThePath)
{
    const std::pair<std::int32_t, int> cases[] = {{65536, 4096}, {16384, 4096}, {4096, 1024},
                                                  {1024, 256},   {256, 64},     {100, 64},
                                                  {64, 64},      {40, 40},      {0, 0}};
    for (const auto& [n, segment] : cases) EXPECT_EQ(welch_segment(n), segment) << n;

    // At fadgen's 2380.95 Hz, fd spans 16 bins of 16 x 2380.95 / fd points:
    // 839 for 45.4 Hz (the quarter is long enough), 7619 for 5 Hz (8192),
    // 15238 for 2.5 Hz and 76190 for 0.5 Hz (the whole path).
    struct slow {
        std::int32_t n;
        double fd;
        int segment;
    };
    const slow slow_cases[] = {{65536, 45.4, 4096}, {4096, 45.4, 1024}, {4096, -45.4, 1024},
                               {65536, 5.0, 8192},  {1024, 5.0, 1024},  {4096, 2.5, 4096},
                               {65536, 0.5, 65536}, {40, 297.6, 40},    {1024, 0.0, 256}};
    for (const slow& c : slow_cases)
        EXPECT_EQ(welch_segment(c.n, 2380.952380952381, c.fd), c.segment) << c.n << " " << c.fd;

    // A tone at bin 5 of 40 points is at bin 5 of the spectrum of the
    // segment chosen for 40 points.
    const std::int32_t n = 40;
    std::vector<std::int16_t> i(n), q(n);
    for (std::int32_t t = 0; t < n; ++t) {
        i[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(
            std::lround(1000 * std::cos(2 * pi * 5 * t / n)));
        q[static_cast<std::size_t>(t)] = static_cast<std::int16_t>(
            std::lround(1000 * std::sin(2 * pi * 5 * t / n)));
    }
    std::vector<double> p = welch_spectrum(n, i.data(), q.data(), welch_segment(n));
    ASSERT_EQ(p.size(), 21u);
    std::size_t top = 0;
    for (std::size_t k = 1; k < p.size(); ++k)
        if (p[k] > p[top]) top = k;
    EXPECT_EQ(top, 5u);
    // A segment longer than the path, or too short to mean anything, gives
    // no spectrum rather than another one.
    EXPECT_TRUE(welch_spectrum(n, i.data(), q.data(), 64).empty());
    EXPECT_TRUE(welch_spectrum(n, i.data(), q.data(), 4).empty());
}

}  // namespace
}  // namespace chsim

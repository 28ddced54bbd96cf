// The AVX2 forms of the vector kernels and the forms of every x86-64 give
// the same numbers: the transform with a table, the power of several
// paths, and a whole file built with each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fading/fft.h"
#include "fading/iqfile.h"
#include "fading/raygen.h"
#include "fading/simd.h"
#include "fading/stages.h"
#include "fading/tests/build_test_util.h"
#include "fading/tests/golden.h"

namespace chsim {
namespace {

constexpr double rate = 2380.9523809523807;

// Restores the processor's own forms at scope end.
struct generic_forms {
    explicit generic_forms(bool generic) { simd_force_generic(generic); }
    ~generic_forms() { simd_force_generic(false); }
};

std::vector<std::int16_t> transform(std::int32_t n, const std::vector<complex_sample>& bins,
                                    const fft_twiddles& table)
{
    const std::int32_t p2 = static_cast<std::int32_t>(bins.size());
    complex_sample* spectrum = alloc_complex(p2);
    std::copy(bins.begin(), bins.end(), spectrum);
    complex_sample* work = alloc_complex(n / 2);
    std::int16_t* samples = alloc_samples(n <= 32768 ? n : n / 2);
    std::vector<std::int16_t> out;
    if (fft_to_samples_unpolled(n, spectrum, p2, work, samples, -1, &table) == 0)
        out.assign(samples, samples + n);
    free_array(samples);
    return out;
}

TEST(SimdForms, TheTransformGivesTheSameSamples)
{
    ran_state state;
    ran_init(state, 77, 88);
    for (std::int32_t n : {1024, 8192, 65536}) {
        fft_twiddles table = fft_make_twiddles(n, -1);
        ASSERT_NE(table.re, nullptr);
        for (std::int32_t p2 : {2, 37, 1250, n / 4}) {
            std::vector<complex_sample> bins(p2);
            ASSERT_EQ(rand_stage(state, bins.data(), p2, false), 0);
            // Large bins too, so that the limits of +-32767 are reached.
            for (std::size_t k = 0; k < bins.size(); k += 5) {
                bins[k].re *= 900.0f;
                bins[k].im *= -700.0f;
            }
            std::vector<std::int16_t> generic;
            {
                generic_forms forms(true);
                generic = transform(n, bins, table);
            }
            std::vector<std::int16_t> own = transform(n, bins, table);
            ASSERT_EQ(generic.size(), static_cast<std::size_t>(n));
            EXPECT_TRUE(generic == own) << n << " " << p2;
        }
        fft_free_twiddles(table);
    }
}

TEST(SimdForms, ThePowerOfManyPathsIsTheSame)
{
    const output_filter f = output_filter_coefficients(rate);
    const std::int32_t n = 2000;
    std::vector<std::vector<std::int16_t>> is(12, std::vector<std::int16_t>(n));
    std::vector<std::vector<std::int16_t>> qs(12, std::vector<std::int16_t>(n));
    unsigned s = 4242;
    const std::int16_t* ip[12];
    const std::int16_t* qp[12];
    for (int p = 0; p < 12; ++p) {
        for (std::int32_t t = 0; t < n; ++t) {
            s = s * 1664525u + 1013904223u;
            is[p][t] = static_cast<std::int16_t>(static_cast<int>(s >> 20) - 2048);
            s = s * 1664525u + 1013904223u;
            qs[p][t] = static_cast<std::int16_t>(static_cast<int>(s >> 20) - 2048);
        }
        ip[p] = is[p].data();
        qp[p] = qs[p].data();
    }
    for (int count = 1; count <= 12; ++count) {
        std::vector<double> generic(count), own(count);
        {
            generic_forms forms(true);
            output_filter_power_paths(f, n, count, ip, qp, generic.data());
        }
        output_filter_power_paths(f, n, count, ip, qp, own.data());
        for (int p = 0; p < count; ++p) ASSERT_EQ(generic[p], own[p]) << count << " " << p;
    }
}

// A file of `npaths` paths of `points` points, the Doppler frequencies
// taken in turn from `doppler`, built in the chosen form.
std::string build_file(bool generic, int threads, int npaths, std::int32_t points,
                       std::int32_t seed, const std::vector<double>& doppler)
{
    generic_forms forms(generic);
    iq_path table[iq_max_paths];
    iq_header header;
    header.rev = 3.1f;
    std::strcpy(header.title, "Standard Rayleigh spectrum.");
    header.npaths = static_cast<std::int16_t>(npaths);
    header.data_samples_per_path = points;
    header.output_rate = rate;
    header.random_seed = seed;
    header.paths = table;
    for (int p = 0; p < npaths; ++p) {
        std::strcpy(table[p].spectrum, "Rayleigh");
        table[p].doppler_hz = doppler[static_cast<std::size_t>(p) % doppler.size()];
    }
    test::scratch_dir dir;
    const std::string directory = dir.path() + "/";
    std::int16_t result = -9;
    test::capture_stdout([&] {
        result = build_iq_file(directory.c_str(), "RAY.IQ", header, 0, nullptr, threads);
    });
    return result == 0 ? test::read_file("RAY.IQ") : std::string();
}

std::string build_file(bool generic, int threads)
{
    return build_file(generic, threads, 6, 65536, 31, {45.4, 216.8, 0.0, -2.5, 83.4, 300.0});
}

TEST(SimdForms, AWholeFileIsTheSame)
{
    for (int threads : {1, 3}) {
        const std::string generic = build_file(true, threads);
        ASSERT_FALSE(generic.empty()) << threads;
        EXPECT_EQ(test::first_iq_difference(generic, build_file(false, threads)), "") << threads;
    }
}

// Both forms give the files of `fadgen -k 1 45.4` and of `fadgen 83.4`
// byte for byte (the digests of the program's golden builds).
TEST(SimdForms, BothFormsGiveTheGoldenFiles)
{
    for (bool generic : {true, false})
        for (int threads : {1, 3}) {
            EXPECT_EQ(test::sha256_hex(build_file(generic, threads, 12, 1024, 454, {45.4})),
                      "f577a2e5b53d2f1c2105c792aa74536f29e889e75a8d44411489fe99a2ee5914")
                << generic << " " << threads;
            EXPECT_EQ(test::sha256_hex(build_file(generic, threads, 12, 65536, 834, {83.4})),
                      "9cf7166b73c7ed9e51931249b8dd9456f44f26a955f94db6b4e1575da3d9ae0e")
                << generic << " " << threads;
        }
}

}  // namespace
}  // namespace chsim

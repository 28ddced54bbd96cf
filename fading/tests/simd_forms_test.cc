// The AVX-512 and AVX2 forms of the vector kernels and the forms of every
// x86-64 give the same numbers: the transform with a table, the power of
// several paths, and a whole file built with each.  (A form the processor
// lacks runs as the best form it has.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fading/fft.h"
#include "fading/iqfile.h"
#include "fading/raygen.h"
#include "fading/simd.h"
#include "fading/tests/capped_forms.h"
#include "fading/stages.h"
#include "fading/tests/stage_contexts.h"
#include "fading/tests/build_test_util.h"
#include "fading/tests/golden.h"

namespace chsim {
namespace {

constexpr double rate = 2380.9523809523807;

// The forms compared with those of every x86-64.
constexpr simd_form vector_forms[] = {simd_form::avx2, simd_form::avx512};

std::vector<std::int16_t> transform(const fft_plan& plan, const std::vector<complex_sample>& bins)
{
    const std::int32_t n = plan.n;
    const std::int32_t p2 = static_cast<std::int32_t>(bins.size());
    std::vector<complex_sample> work(static_cast<std::size_t>(n / 2));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
    if (fft_to_samples(plan, test::quiet(), bins.data(), p2, work.data(), samples.data()) != 0)
        samples.clear();
    return samples;
}

TEST(SimdForms, TheTransformGivesTheSameSamples)
{
    ran_state state;
    ran_init(state, 77, 88);
    for (std::int32_t n : {1024, 8192, 65536}) {
        std::vector<double> memory(fft_plan_size(n) / sizeof(double));
        fft_plan plan;
        ASSERT_TRUE(fft_plan_make(plan, n, -1, memory.data(), fft_plan_size(n)));
        for (std::int32_t p2 : {2, 37, 1250, n / 4}) {
            std::vector<complex_sample> bins(p2);
            ASSERT_EQ(rand_stage(test::keys(false), state, bins.data(), p2), 0);
            // Large bins too, so that the limits of +-32767 are reached.
            for (std::size_t k = 0; k < bins.size(); k += 5) {
                bins[k].re *= 900.0f;
                bins[k].im *= -700.0f;
            }
            std::vector<std::int16_t> generic;
            {
                capped_forms forms(simd_form::generic);
                generic = transform(plan, bins);
            }
            ASSERT_EQ(generic.size(), static_cast<std::size_t>(n));
            for (simd_form form : vector_forms) {
                capped_forms forms(form);
                EXPECT_TRUE(generic == transform(plan, bins))
                    << n << " " << p2 << " form " << static_cast<int>(form);
            }
        }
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
            capped_forms forms(simd_form::generic);
            output_filter_power_paths(f, n, count, ip, qp, generic.data());
        }
        for (simd_form form : vector_forms) {
            capped_forms forms(form);
            output_filter_power_paths(f, n, count, ip, qp, own.data());
            for (int p = 0; p < count; ++p)
                ASSERT_EQ(generic[p], own[p])
                    << count << " " << p << " form " << static_cast<int>(form);
        }
    }
}

// A file of `npaths` paths of `points` points, the Doppler frequencies
// taken in turn from `doppler`, built in the chosen form.
std::string build_file(simd_form form, int threads, int npaths, std::int32_t points,
                       std::int32_t seed, const std::vector<double>& doppler)
{
    capped_forms forms(form);
    test::build_header h(npaths, points, doppler, seed, rate);
    iq_header& header = h.header;
    test::scratch_dir dir;
    const std::string directory = dir.path() + "/";
    std::int16_t result = -9;
    test::capture_stdout(
        [&] { result = build_iq_file(directory.c_str(), "RAY.IQ", header, 0, nullptr, threads); });
    return result == 0 ? test::read_file("RAY.IQ") : std::string();
}

std::string build_file(simd_form form, int threads)
{
    return build_file(form, threads, 6, 65536, 31, {45.4, 216.8, 0.0, -2.5, 83.4, 300.0});
}

TEST(SimdForms, AWholeFileIsTheSame)
{
    for (int threads : {1, 3}) {
        const std::string generic = build_file(simd_form::generic, threads);
        ASSERT_FALSE(generic.empty()) << threads;
        for (simd_form form : vector_forms)
            EXPECT_EQ(test::first_iq_difference(generic, build_file(form, threads)), "")
                << threads << " form " << static_cast<int>(form);
    }
}

// Every form gives the files of `fadgen -k 1 45.4` and of `fadgen 83.4`
// byte for byte (the digests of the program's golden builds).
TEST(SimdForms, BothFormsGiveTheGoldenFiles)
{
    for (simd_form form : {simd_form::generic, simd_form::avx2, simd_form::avx512})
        for (int threads : {1, 3}) {
            const int f = static_cast<int>(form);
            EXPECT_EQ(test::sha256_hex(build_file(form, threads, 12, 1024, 454, {45.4})),
                      "f577a2e5b53d2f1c2105c792aa74536f29e889e75a8d44411489fe99a2ee5914")
                << f << " " << threads;
            EXPECT_EQ(test::sha256_hex(build_file(form, threads, 12, 65536, 834, {83.4})),
                      "9cf7166b73c7ed9e51931249b8dd9456f44f26a955f94db6b4e1575da3d9ae0e")
                << f << " " << threads;
        }
}

}  // namespace
}  // namespace chsim

// Throughput of the half-path stages and of the output filter model, in
// samples (or spectrum bins) per second.  The default file is 12 paths of
// 65536 points at OUTPUT_RATE 2380.95 Hz: 24 half paths, and 12 x 65536 x 16
// steps of the filter for each of I and Q.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fading/fft.h"
#include "fading/ran.h"
#include "fading/stages.h"

namespace chsim {
namespace {

constexpr double rate = 2380.9523809523807;
constexpr std::int32_t points = 65536;

// The Doppler frequency of a spectrum of p2 bins at N = 65536.
double doppler_for(std::int32_t p2)
{
    return p2 * rate / points;
}

std::vector<complex_sample> noise(std::int32_t p2)
{
    ran_state state;
    ran_seed_file(state, 454);
    std::vector<complex_sample> bins(p2);
    rand_stage(state, bins.data(), p2, false);
    return bins;
}

std::vector<complex_sample> molded(std::int32_t p2)
{
    std::vector<complex_sample> bins = noise(p2);
    mold_bins(points, bins.data(), p2, doppler_bins(points, doppler_for(p2), rate));
    return bins;
}

std::vector<std::int16_t> transformed(std::int32_t p2)
{
    std::vector<complex_sample> bins = molded(p2);
    complex_sample* spectrum = alloc_complex(p2);
    std::copy(bins.begin(), bins.end(), spectrum);
    complex_sample* work = alloc_complex(points / 2);
    std::int16_t* samples = alloc_samples(points / 2);
    fft_to_samples_unpolled(points, spectrum, p2, work, samples, -1, nullptr);
    std::vector<std::int16_t> out(samples, samples + points);
    free_array(samples);
    return out;
}

std::vector<std::int16_t> normalised(std::int32_t p2)
{
    std::vector<std::int16_t> y = transformed(p2);
    norm_samples(points, y.data(), sample_std_dev(points, y.data()));
    return y;
}

void BM_Rand(benchmark::State& state)
{
    const auto p2 = static_cast<std::int32_t>(state.range(0));
    ran_state generator;
    ran_seed_file(generator, 454);
    std::vector<complex_sample> bins(p2);
    for (auto _ : state) {
        rand_stage(generator, bins.data(), p2, false);
        benchmark::DoNotOptimize(bins.data());
    }
    state.SetItemsProcessed(state.iterations() * p2);
}
BENCHMARK(BM_Rand)->Arg(1250)->Arg(16384);

void BM_Mold(benchmark::State& state)
{
    const auto p2 = static_cast<std::int32_t>(state.range(0));
    const std::vector<complex_sample> source = noise(p2);
    const double x = doppler_bins(points, doppler_for(p2), rate);
    std::vector<complex_sample> bins(p2);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), bins.begin());
        mold_bins(points, bins.data(), p2, x);
        benchmark::DoNotOptimize(bins.data());
    }
    state.SetItemsProcessed(state.iterations() * p2);
}
BENCHMARK(BM_Mold)->Arg(1250)->Arg(16384);

// The transform of one half path (N = 65536), its arrays allocated as the
// builder does; range(1) = 1: one table of factors shared by every call.
void BM_Fft(benchmark::State& state)
{
    const auto p2 = static_cast<std::int32_t>(state.range(0));
    const bool shared = state.range(1) != 0;
    const std::vector<complex_sample> bins = molded(p2);
    fft_twiddles table = shared ? fft_make_twiddles(points, -1) : fft_twiddles{};
    for (auto _ : state) {
        complex_sample* spectrum = alloc_complex(p2);
        std::copy(bins.begin(), bins.end(), spectrum);
        complex_sample* work = alloc_complex(points / 2);
        std::int16_t* samples = alloc_samples(points / 2);
        fft_to_samples_unpolled(points, spectrum, p2, work, samples, -1,
                                shared ? &table : nullptr);
        benchmark::DoNotOptimize(samples);
        free_array(samples);
    }
    fft_free_twiddles(table);
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_Fft)->Args({1250, 0})->Args({1250, 1})->Args({16384, 1});

void BM_Norm(benchmark::State& state)
{
    const std::vector<std::int16_t> source = transformed(1250);
    std::vector<std::int16_t> y(points);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), y.begin());
        norm_samples(points, y.data(), sample_std_dev(points, y.data()));
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_Norm);

void BM_Clip(benchmark::State& state)
{
    const std::vector<std::int16_t> source = normalised(1250);
    std::vector<std::int16_t> y(points);
    const double fd = doppler_for(1250);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), y.begin());
        clip_samples(points, y.data(), fd, rate);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_Clip);

// REL_POWER of range(0) paths of 65536 pairs; items are sample pairs.
void BM_OutputFilter(benchmark::State& state)
{
    const int paths = static_cast<int>(state.range(0));
    const output_filter filter = output_filter_coefficients(rate);
    std::vector<std::vector<std::int16_t>> halves(2 * static_cast<std::size_t>(paths));
    for (auto& h : halves) h = normalised(1250);
    std::vector<const std::int16_t*> is(paths), qs(paths);
    for (std::size_t p = 0; p < is.size(); ++p) {
        is[p] = halves[2 * p].data();
        qs[p] = halves[2 * p + 1].data();
    }
    std::vector<double> powers(paths);
    for (auto _ : state) {
        if (paths == 1)
            powers[0] = output_filter_power(filter, points, is[0], qs[0]);
        else
            output_filter_power_paths(filter, points, paths, is.data(), qs.data(), powers.data());
        benchmark::DoNotOptimize(powers.data());
    }
    state.SetItemsProcessed(state.iterations() * paths * points);
}
BENCHMARK(BM_OutputFilter)->Arg(1)->Arg(12);

// The computing of one default file on one thread: 24 half paths through
// RAND, MOLD, the transform (one shared table), NORM and CLIP, then the
// power of the 12 paths side by side.  Items are samples of all half paths.
void BM_DefaultFileCompute(benchmark::State& state)
{
    const auto p2 = static_cast<std::int32_t>(state.range(0));
    const double fd = doppler_for(p2);
    const double x = doppler_bins(points, fd, rate);
    const output_filter filter = output_filter_coefficients(rate);
    fft_twiddles table = fft_make_twiddles(points, -1);
    std::vector<std::vector<std::int16_t>> halves(24, std::vector<std::int16_t>(points));
    for (auto _ : state) {
        ran_state generator;
        ran_seed_file(generator, 454);
        for (auto& half : halves) {
            complex_sample* spectrum = alloc_complex(p2);
            complex_sample* work = alloc_complex(points / 2);
            std::int16_t* samples = alloc_samples(points / 2);
            rand_stage(generator, spectrum, p2, false);
            mold_bins(points, spectrum, p2, x);
            fft_to_samples_unpolled(points, spectrum, p2, work, samples, -1, &table);
            norm_samples(points, samples, sample_std_dev(points, samples));
            clip_samples(points, samples, fd, rate);
            std::copy(samples, samples + points, half.begin());
            free_array(samples);
        }
        const std::int16_t* is[12];
        const std::int16_t* qs[12];
        for (std::size_t p = 0; p < 12; ++p) {
            is[p] = halves[2 * p].data();
            qs[p] = halves[2 * p + 1].data();
        }
        double powers[12];
        output_filter_power_paths(filter, points, 12, is, qs, powers);
        benchmark::DoNotOptimize(powers);
    }
    fft_free_twiddles(table);
    state.SetItemsProcessed(state.iterations() * 24 * points);
}
BENCHMARK(BM_DefaultFileCompute)->Arg(1250)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace chsim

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

// Times the stages of a half path one by one, then the output filter, then the whole chain as one
// file needs it. The helpers noise, molded, transformed and normalised each call the one before
// and go one stage further from the fixed seed 454, so a benchmark can start from the data its
// stage would meet in a real build. That preparation happens before the timed loop. Where a stage
// changes its array in place, each iteration first copies the prepared source back, and this copy
// is included in the time.
constexpr double rate = 2380.9523809523807;
constexpr std::int32_t points = 65536;

// The Doppler frequency of a spectrum of p2 bins at N = 65536.
double doppler_for(std::int32_t p2) { return p2 * rate / points; }

// The generator is local and seeded anew, so two calls with the same p2 return the same bins.
std::vector<complex_sample> noise(std::int32_t p2)
{
    ran_state state;
    ran_seed_file(state, 454);
    std::vector<complex_sample> bins(p2);
    rand_stage(stage_context{}, state, bins.data(), p2);
    return bins;
}

std::vector<complex_sample> molded(std::int32_t p2)
{
    std::vector<complex_sample> bins = noise(p2);
    mold_stage(stage_context{}, points, bins.data(), p2,
               doppler_bins(points, doppler_for(p2), rate));
    return bins;
}

// The plan of the inverse transform of N points, made once.
const fft_plan& inverse_plan()
{
    // Both objects are static because the plan is made with this memory and handed out by
    // reference; neither may go away while a caller uses the plan.
    static std::vector<double> memory(fft_plan_size(points) / sizeof(double));
    static fft_plan plan;
    // n is 0 only until the first call has made the plan; later calls return it unchanged.
    if (plan.n == 0) fft_plan_make(plan, points, -1, memory.data(), fft_plan_size(points));
    return plan;
}

std::vector<std::int16_t> transformed(std::int32_t p2)
{
    const std::vector<complex_sample> bins = molded(p2);
    std::vector<complex_sample> work(points / 2);
    std::vector<std::int16_t> out(points);
    fft_to_samples(inverse_plan(), stage_context{}, bins.data(), p2, work.data(), out.data());
    return out;
}

std::vector<std::int16_t> normalised(std::int32_t p2)
{
    std::vector<std::int16_t> y = transformed(p2);
    // The deviation is an argument, so it is measured on the samples before the stage rescales
    // them.
    norm_stage(stage_context{}, points, y.data(), sample_std_dev(points, y.data()));
    return y;
}

void BM_Rand(benchmark::State& state)
{
    const auto p2 = static_cast<std::int32_t>(state.range(0));
    ran_state generator;
    // Seeded once before the loop: seeding is not timed, and the generator is not reset between
    // iterations.
    ran_seed_file(generator, 454);
    std::vector<complex_sample> bins(p2);
    for (auto _ : state) {
        rand_stage(stage_context{}, generator, bins.data(), p2);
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
        // Without this copy, the second iteration would mold bins that were already molded.
        std::copy(source.begin(), source.end(), bins.begin());
        mold_stage(stage_context{}, points, bins.data(), p2, x);
        benchmark::DoNotOptimize(bins.data());
    }
    state.SetItemsProcessed(state.iterations() * p2);
}
BENCHMARK(BM_Mold)->Arg(1250)->Arg(16384);

// The transform of one half path (N = 65536) in the caller's arrays;
// range(1) = 1: the plan made once, 0: made for every call.
void BM_Fft(benchmark::State& state)
{
    const auto p2 = static_cast<std::int32_t>(state.range(0));
    const bool shared = state.range(1) != 0;
    const std::vector<complex_sample> bins = molded(p2);
    std::vector<complex_sample> work(points / 2);
    std::vector<std::int16_t> samples(points);
    std::vector<double> memory(fft_plan_size(points) / sizeof(double));
    fft_plan plan;
    for (auto _ : state) {
        // With range(1) = 1 the plan is still made inside the loop, but only in the first
        // iteration; with 0 its cost falls on each transform.
        if (!shared || plan.n == 0)
            fft_plan_make(plan, points, -1, memory.data(), fft_plan_size(points));
        fft_to_samples(plan, stage_context{}, bins.data(), p2, work.data(), samples.data());
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_Fft)->Args({1250, 0})->Args({1250, 1})->Args({16384, 1});

void BM_Norm(benchmark::State& state)
{
    const std::vector<std::int16_t> source = transformed(1250);
    std::vector<std::int16_t> y(points);
    for (auto _ : state) {
        // Restores the unnormalised samples; a second pass over normalised data would measure a
        // different input.
        std::copy(source.begin(), source.end(), y.begin());
        norm_stage(stage_context{}, points, y.data(), sample_std_dev(points, y.data()));
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * points);
}
BENCHMARK(BM_Norm);

void BM_Clip(benchmark::State& state)
{
    const std::vector<std::int16_t> source = normalised(1250);
    std::vector<std::int16_t> y(points);
    // The same Doppler frequency that the prepared samples were molded for, so the clipping sees
    // matching data and parameters.
    const double fd = doppler_for(1250);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), y.begin());
        clip_stage(stage_context{}, points, y.data(), fd, rate);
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
    // Each call starts from the same seed, so the halves hold equal samples, but in separate
    // arrays, as the paths of a file would be.
    for (auto& h : halves) h = normalised(1250);
    std::vector<const std::int16_t*> is(paths), qs(paths);
    // Path p takes halves 2p and 2p + 1, so path 3 reads halves 6 and 7. The pointers stay valid
    // because halves is not resized afterwards.
    for (std::size_t p = 0; p < is.size(); ++p) {
        is[p] = halves[2 * p].data();
        qs[p] = halves[2 * p + 1].data();
    }
    std::vector<double> powers(paths);
    for (auto _ : state) {
        // One path goes through the single-path function and several through the side-by-side one,
        // so the arguments 1 and 12 compare the two by their rate per pair.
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
    // Fetched before the loop, so making the table is left out of the time even for the first
    // iteration.
    const fft_plan& plan = inverse_plan();
    std::vector<complex_sample> work(points / 2);
    std::vector<std::vector<std::int16_t>> halves(24, std::vector<std::int16_t>(points));
    for (auto _ : state) {
        ran_state generator;
        // Seeded once per file and then carried through the 24 halves in order, so each iteration
        // computes the same file while its halves differ from one another.
        ran_seed_file(generator, 454);
        for (auto& half : halves) {
            // Allocated and freed for each half, so this cost is part of the measured time; the
            // spectrum is no longer needed once the samples exist.
            complex_sample* spectrum = alloc_complex(p2);
            std::int16_t* samples = half.data();
            rand_stage(stage_context{}, generator, spectrum, p2);
            mold_stage(stage_context{}, points, spectrum, p2, x);
            fft_to_samples(plan, stage_context{}, spectrum, p2, work.data(), samples);
            free_array(spectrum);
            norm_stage(stage_context{}, points, samples, sample_std_dev(points, samples));
            clip_stage(stage_context{}, points, samples, fd, rate);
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
    // 24 x 65536 = 1,572,864 samples per iteration; the filter's steps are not counted as items.
    state.SetItemsProcessed(state.iterations() * 24 * points);
}
BENCHMARK(BM_DefaultFileCompute)->Arg(1250)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace chsim

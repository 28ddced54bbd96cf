// The split-half FFT: turns the short spectrum of one half path (p2 bins of
// an N-point spectrum) into N real 16-bit samples, y[n] = 32 x Re sum of
// spectrum[m] x e^(direction x 2 pi i m n / N), limited to +-32767.  The
// transform runs in two passes over the two halves of the bit-reversed
// input, each holding only N/2 complex values; the first pass parks its
// outputs as 16-bit integers in the first half of the samples, and the
// last butterfly stage of the second pass combines them with its own.
//
// In the manner of KissFFT, all memory is the caller's: a plan holds the
// factors of every stage in memory whose size fft_plan_size() tells, and
// the transform works in the caller's arrays and frees none of them.
//   typical use:
//     std::vector<double> memory(fft_plan_size(n) / sizeof(double));
//     fft_plan plan;
//     fft_plan_make(plan, n, -1, memory.data(), fft_plan_size(n));
//     ... fft_to_samples(plan, context, spectrum, p2, work, samples) ...
// A plan is read only, so one plan serves every half path of a file, also
// from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fading/progress.h"

namespace chsim {

// One spectrum value: real then imaginary part, 32-bit floats.
struct complex_sample {
    float re;
    float im;
};

// An array of n complex values (n x 8 bytes) or n 16-bit samples (n x 2
// bytes).  On failure: nullptr after "  MEMORY ERROR: Not enough RAM to
// build data for one path." (no line end) through `c`.
complex_sample* alloc_complex(std::int32_t n, const stage_context& c = {});
std::int16_t* alloc_samples(std::int32_t n, const stage_context& c = {});

// Releases an array of alloc_complex or alloc_samples; nullptr does nothing.
void free_array(void* array);

// The largest transform: N = 65536.
constexpr std::int32_t fft_max_points = 65536;

// The plan of the n-point transform in one direction (-1 inverse, 1
// forward): stage s (le2 = 2^(s-1) factors) at re/im[le2 - 1 .. 2 le2 - 2],
// each factor the 32-bit float that the single-precision recurrence of its
// stage gives, held as a double.
struct fft_plan {
    std::int32_t n = 0;
    std::int16_t direction = 0;
    int stages = 0;  // h = log2 n
    const double* re = nullptr;
    const double* im = nullptr;
};

// The bytes of memory (aligned for double) a plan of n points needs; 0
// when n is not a power of two from 2 to fft_max_points.
std::size_t fft_plan_size(std::int32_t n);

// Makes the plan in `memory` (`size` bytes).  False (and an empty plan)
// when n or the direction is not one a plan can have, or the memory is
// too small.
bool fft_plan_make(fft_plan& plan, std::int32_t n, std::int16_t direction, void* memory,
                   std::size_t size);

// fft_plan_make in two steps, so that the factors can be made while other
// work goes on: fft_plan_prepare checks and sets the plan's fields (with
// fft_plan_make's results), and fft_plan_fill then makes its factors in
// the same `memory`.  A plan is used only once filled.
bool fft_plan_prepare(fft_plan& plan, std::int32_t n, std::int16_t direction, void* memory,
                      std::size_t size);
void fft_plan_fill(const fft_plan& plan, void* memory);

// The transform of spectrum[0..p2-1] (bins from n on are ignored) into
// samples[0..n-1], working in work[0..n/2-1].  The spectrum is not
// changed.  Labels "\r IFFT:  0%" ... "\r IFFT:100%" ("\r  FFT:" forward)
// and polls (at every 1024th index of each bit-reversal walk and at every
// stage) through `c`.  0, or -1 when told to stop.
std::int16_t fft_to_samples(const fft_plan& plan, const stage_context& c,
                            const complex_sample* spectrum, std::int32_t p2, complex_sample* work,
                            std::int16_t* samples);

}  // namespace chsim

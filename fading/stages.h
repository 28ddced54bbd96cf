// The stages of one half path: RAND (complex Gaussian noise on the bins
// below the Doppler frequency), MOLD (Doppler spectrum and hold
// compensation), then after the transform NORM (fixed RMS level) and CLIP
// (soft reduction of excursions beyond +-2047); the constant level of a
// 0 Hz path; and the output filter model that measures REL_POWER.
//
// Every stage shows its label through its stage_context (when verbose)
// and asks the context whether to stop at its poll points; results are 0,
// or -1 when told to stop.  Nothing here keeps state between calls apart
// from the generator passed in.
#pragma once

#include <cmath>
#include <cstdint>

#include "fading/doppler.h"
#include "fading/fft.h"
#include "fading/progress.h"
#include "fading/ran.h"
#include "fading/simd.h"  // round_half_away

namespace chsim {

// |N / output_rate x fd|: the Doppler frequency fd (Hz) measured in bins.
double doppler_bins(std::int32_t n, double fd, double output_rate);

// p2, the number of spectrum bins generated: x rounded half away from zero.
std::int32_t spectrum_bins(double x);

// The limits of p2 for a path with a nonzero Doppler frequency: 2..16384.
// Outside them the reason is shown through `c` and the result is 2, else 0.
std::int16_t check_spectrum_bins(std::int32_t p2, const stage_context& c = {});

// RAND: re-seeds `state` from two of its draws, then fills spectrum[0..p2-1]
// with Box-Muller standard normal variates.  Label "\r RAND:    "; a poll
// at every 1024th bin.
std::int16_t rand_stage(const stage_context& c, ran_state& state, complex_sample* spectrum,
                        std::int32_t p2);

// RAND's two halves, for a build that makes the draws in order on one
// thread and the variates elsewhere: rand_draws re-seeds `state` and makes
// the draws of every bin (with RAND's polls, no label), keeping the two
// draws of bin k in the 8 bytes of spectrum[k]; rand_variates turns them
// into the floats.  rand_stage is the one, then the other.
std::int16_t rand_draws(const stage_context& c, ran_state& state, complex_sample* spectrum,
                        std::int32_t p2);
void rand_variates(complex_sample* spectrum, std::int32_t p2);

// MOLD: multiplies bin i (0..p2-1) by the Doppler amplitude over the hold
// droop sin(iw)/(iw), w = pi / N; bin 0 becomes (0, 0).  The amplitude of
// the standard shape is 1 / sqrt(1 - (i/x)^2), at most 3; that of the
// classical shape is classical_amplitude(i, p2, x).  A poll at every 100th
// bin.
std::int16_t mold_stage(const stage_context& c, std::int32_t n, complex_sample* spectrum,
                        std::int32_t p2, double x, doppler_shape shape = doppler_shape::standard);

// The classical amplitude of bin i of the p2 generated bins, the Doppler
// frequency at x bins: (1 - (i/x)^2)^(-1/4) below the last bin, and for
// the last bin (i = p2 - 1) the square root of the whole power of the
// spectrum from i - 1/2 up to x, x (pi/2 - asin((i - 1/2) / x)).  0 for a
// bin at or beyond the Doppler frequency.
double classical_amplitude(std::int32_t i, std::int32_t p2, double x);

// Sample standard deviation of samples[0..n-1] (divisor n - 1).
double sample_std_dev(std::int32_t n, const std::int16_t* samples);

// NORM: y = y x 2047 / (4.5 x std_dev), rounded.  A half path whose
// standard deviation is 0 (its transform rounded to all zeros) stays zero.
// A poll at every 1024th sample.
std::int16_t norm_stage(const stage_context& c, std::int32_t n, std::int16_t* samples,
                        double std_dev);

// CLIP: every excursion beyond +-2047 is scaled down under a flat-top
// window with raised-cosine flanks of W = 2 x output_rate / fd samples.
// A poll at every 1024th sample.
std::int16_t clip_stage(const stage_context& c, std::int32_t n, std::int16_t* samples, double fd,
                        double output_rate);

// CLIP's flank width W: 2 x output_rate / fd rounded half away from zero,
// made positive, then limited to 3..n/2.
std::int32_t clip_flank_width(std::int32_t n, double fd, double output_rate);

// The level of a 0 Hz path in dB: 20 log10(sqrt(2) x 2/9 x 2047 / 1968).
double constant_level_db();

// Every sample = 10^(level_db / 20) x 1968 / sqrt(2), rounded.  Always 0.
std::int16_t constant_fill(std::int32_t n, std::int16_t* samples, double level_db);

// The output filter model at 16 x output_rate: a pole pair (k1, k2, k3)
// followed by a real pole (k4), g the gain normaliser (unit gain at 0 Hz).
struct output_filter {
    double k1 = 0.0;
    double k2 = 0.0;
    double k3 = 0.0;
    double k4 = 0.0;
    double g = 1.0;
};

output_filter output_filter_coefficients(double output_rate);

// The power measurement of one path, one pair at a time: start, feed each
// (I, Q) pair (held for 16 filter steps), finish with the number of pairs.
struct filter_power {
    double s1i = 0.0, s2i = 0.0, r1i = 0.0;  // I channel states
    double s1q = 0.0, s2q = 0.0, r1q = 0.0;  // Q channel states
    double sum = 0.0;                        // sum of the squared outputs
};

void filter_power_start(filter_power& state);
void filter_power_feed(filter_power& state, const output_filter& filter, std::int16_t i,
                       std::int16_t q);
// REL_POWER in dB: 10 log10(sum / pairs / 3873024 / 16), or -100.0 when
// the sum is not positive.
double filter_power_finish(const filter_power& state, std::int32_t pairs);

// REL_POWER of a whole path of n pairs (i[t], q[t]); the same numbers as
// start, n feeds and finish.
double output_filter_power(const output_filter& filter, std::int32_t n, const std::int16_t* i,
                           const std::int16_t* q);

// REL_POWER of `paths` paths at once (each of n pairs), into rel_power[p].
// The paths run interleaved through the filter; every path gets exactly
// the numbers of output_filter_power.
void output_filter_power_paths(const output_filter& filter, std::int32_t n, int paths,
                               const std::int16_t* const* i, const std::int16_t* const* q,
                               double* rel_power);

}  // namespace chsim

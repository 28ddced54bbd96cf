// Analysis of fading data: spectra (through FFTW), the Doppler frequency
// seen in a path, fade depths and the envelope's distance from Rayleigh.
#pragma once

#include <cstdint>
#include <vector>

namespace chsim {

// The Doppler frequency (Hz) of one path of n pairs at `rate` Hz, from the
// edge of its spectrum.  The periodogram |FFT(I)|^2 + |FFT(Q)|^2 over all
// n points is taken; the edge is the lowest bin above which at most 1e-4
// of the power lies.  The generated bins are 0 .. p2 - 1, p2 the Doppler
// frequency in bins rounded, so the estimate is (edge + 1) bins.  0 for a
// path without variation.
double estimate_doppler(std::int32_t n, const std::int16_t* i, const std::int16_t* q, double rate);

// The segment length of the Welch estimate of a path of n pairs at `rate`
// Hz whose Doppler frequency is fd Hz (0 where it has none): 4096 points
// at most, a quarter of the path (seven half-overlapping segments to
// average) down to 64 points; longer, by powers of two, until fd spans 16
// of its bins (16 x rate / fd points), so that a slow fade still shows its
// band; and never more than the n points there are.  welch_spectrum takes
// it as it is, so that the frequency of bin k, k x rate / segment, is the
// one the caller computes.
int welch_segment(std::int32_t n, double rate = 0, double fd = 0);

// The Welch estimate of the power spectrum of I + jQ's two components
// (their sum, one-sided): segments of `segment` points with a Hann window,
// half overlapping.  power[k] for k = 0 .. segment/2, at k x rate / segment
// Hz, normalised so that the mean of the in-band bins is comparable across
// segment lengths (power per bin over the segment's window energy).  Empty
// where `segment` is under 8 or over n.
std::vector<double> welch_spectrum(std::int32_t n, const std::int16_t* i, const std::int16_t* q,
                                   int segment);

// Fraction of the samples whose power I^2 + Q^2 lies `db` or more below
// the mean power.
double fade_fraction(std::int32_t n, const std::int16_t* i, const std::int16_t* q, double db);

// Kolmogorov-Smirnov distance between the envelope sqrt(I^2 + Q^2) and the
// Rayleigh distribution of the same mean power, 1 - exp(-r^2 / mean(r^2)).
double rayleigh_ks(std::int32_t n, const std::int16_t* i, const std::int16_t* q);

}  // namespace chsim

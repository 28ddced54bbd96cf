// The split-half FFT: turns the short spectrum of one half path (p2 bins of
// an N-point spectrum) into N real 16-bit samples, y[n] = 32 x Re sum of
// spectrum[m] x e^(direction x 2 pi i m n / N), limited to +-32767.  The
// transform runs in two passes over the two halves of the bit-reversed
// input, each holding only N/2 complex values; the first pass parks its
// outputs as 16-bit integers in the sample array, and the last butterfly
// stage of the second pass combines them with its own.
//
// Every function is pure apart from its arrays, the progress labels on
// standard output (verbose) and the ESC polls (poll_escape).
#pragma once

#include <cstdint>

namespace chsim {

// One spectrum value: real then imaginary part, 32-bit floats.
struct complex_sample {
    float re;
    float im;
};

// An array of n complex values (n x 8 bytes) or n 16-bit samples (n x 2
// bytes).  On failure: nullptr after printing "  MEMORY ERROR: Not enough
// RAM to build data for one path." (no line end) on standard output.
complex_sample* alloc_complex(std::int32_t n);
std::int16_t* alloc_samples(std::int32_t n);

// Releases an array of alloc_complex or alloc_samples; nullptr does nothing.
void free_array(void* array);

// The transform of N points (1024 x 1, 2, 4, ... 64) of the spectrum
// (p2 bins; bins beyond N are ignored) with the work array of N/2 values.  Both arrays are
// released by the transform on every return (a nullptr is left alone).
// `samples` designates the caller's sample array: N samples for N <= 32768,
// N/2 for N = 65536, in which case it is replaced by a new array of N
// samples (the old one is released).  direction: -1 inverse, 1 forward.
// verbose: progress labels "\r IFFT:  0%" ... on standard output.
// Returns 0, -1 (ESC, or invalid direction), 2 (memory ran out).
std::int16_t fft_to_samples(std::int32_t n, complex_sample* spectrum, std::int32_t p2,
                            complex_sample* work, std::int16_t*& samples,
                            std::int16_t direction, bool verbose);

// The twiddle factors of every stage of an n-point transform in one
// direction, as the single-precision recurrence of each stage gives them:
// stage s (le2 = 2^(s-1) factors) at re/im[le2 - 1 .. 2 le2 - 2], n - 1
// entries in all (16 bytes each).  A table is read only, so one table can
// serve every half path of a file, also from several threads; a transform
// given none produces the factors on the way, which costs more time than
// the butterflies of a pass.  re is nullptr when the table could not be
// made.
//   typical use: fft_twiddles t = fft_make_twiddles(n, -1);
//                ... fft_to_samples(n, spectrum, p2, work, samples, -1, v, &t) ...
//                fft_free_twiddles(t);
struct fft_twiddles {
    std::int32_t n = 0;
    std::int16_t direction = 0;
    double* re = nullptr;  // each a 32-bit float value, held as double
    double* im = nullptr;
};

fft_twiddles fft_make_twiddles(std::int32_t n, std::int16_t direction);
void fft_free_twiddles(fft_twiddles& table);

// fft_to_samples with the factors taken from `twiddles` (made for this n and
// direction; any other table, or nullptr, is ignored): the same results.
std::int16_t fft_to_samples(std::int32_t n, complex_sample* spectrum, std::int32_t p2,
                            complex_sample* work, std::int16_t*& samples,
                            std::int16_t direction, bool verbose, const fft_twiddles* twiddles);

// The same transform without labels and without ESC polls, for a caller
// that runs half paths on worker threads and watches the keyboard itself.
// 0, -1 (invalid direction, with its message), 2 (memory ran out).
std::int16_t fft_to_samples_unpolled(std::int32_t n, complex_sample* spectrum, std::int32_t p2,
                                     complex_sample* work, std::int16_t*& samples,
                                     std::int16_t direction, const fft_twiddles* twiddles);

// Fills work[0..half-1] with x[bitrev(start + j)], x the spectrum zero-padded
// to n points; start 0 or n/2, end = start + half - 1.  0, or -1 on ESC.
std::int16_t load_bitrev_half(std::int32_t n, std::int32_t half, std::int32_t start,
                              std::int32_t end, const complex_sample* spectrum,
                              std::int32_t p2, complex_sample* work);

// Butterfly stages 1..h of one pass (0 or 1) over work (half values).  The
// last stage goes to samples (and second_half, when not nullptr, for the
// lower outputs of pass 1).  0, or -1 on ESC or an invalid direction.
std::int16_t fft_half_pass(int h, int pass, std::int32_t half, complex_sample* work,
                           std::int16_t* samples, std::int16_t* second_half,
                           std::int16_t direction, bool verbose);

// The last-stage butterfly for k (1..half) with the twiddle (ur, ui).
void last_stage_butterfly(int pass, std::int32_t half, std::int32_t k, std::int16_t* samples,
                          std::int16_t* second_half, const complex_sample* work, float ur,
                          float ui);

}  // namespace chsim

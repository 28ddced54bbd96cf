#include "fading/fft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/keyio.h"

namespace chsim {

namespace {

constexpr double pi = 3.141592653589793;

void print_direction_error()
{
    std::fputs("\r FFT/IFFT ERROR:  Invalid function call\n", stdout);
}

// R(v): v rounded to a 32-bit float, limited to -32767..+32767, then
// rounded half away from zero.
inline std::int16_t limit_and_round(double v)
{
    float f = static_cast<float>(v);
    if (f > 32767.0f) f = 32767.0f;
    if (f < -32767.0f) f = -32767.0f;
    double d = f;
    return static_cast<std::int16_t>(d > 0.0 ? d + 0.5 : d - 0.5);
}

// The twiddle factors of one stage are produced by the single-precision
// recurrence in chunks, so that the butterflies can run block by block
// (each butterfly of a stage touches its own pair only, so their order
// within the stage does not change any result).
constexpr std::int32_t twiddle_chunk = 256;

struct twiddle_walk {
    float ur = 1.0f;
    float ui = 0.0f;
    float wr = 0.0f;
    float wi = 0.0f;

    void next()
    {
        float r = static_cast<float>(static_cast<double>(ur) * wr - static_cast<double>(ui) * wi);
        float i = static_cast<float>(static_cast<double>(ur) * wi + static_cast<double>(ui) * wr);
        ur = r;
        ui = i;
    }
};

twiddle_walk stage_twiddle(std::int32_t le2, std::int16_t direction)
{
    twiddle_walk walk;
    double angle = pi / le2;
    walk.wr = static_cast<float>(std::cos(angle));
    walk.wi = static_cast<float>(direction * std::sin(angle));
    return walk;
}

// One butterfly stage (le2 < count) over work[0..count-1].
void butterfly_stage(complex_sample* work, std::int32_t count, std::int32_t le2,
                     std::int16_t direction)
{
    const std::int32_t le = le2 * 2;
    twiddle_walk walk = stage_twiddle(le2, direction);
    float twr[twiddle_chunk];
    float twi[twiddle_chunk];
    for (std::int32_t first = 0; first < le2; first += twiddle_chunk) {
        std::int32_t n = le2 - first < twiddle_chunk ? le2 - first : twiddle_chunk;
        for (std::int32_t j = 0; j < n; ++j) {
            twr[j] = walk.ur;
            twi[j] = walk.ui;
            walk.next();
        }
        for (std::int32_t block = first; block < count; block += le) {
            complex_sample* upper = work + block;
            complex_sample* lower = upper + le2;
            for (std::int32_t j = 0; j < n; ++j) {
                double ur = twr[j];
                double ui = twi[j];
                double xr = lower[j].re;
                double xi = lower[j].im;
                float tr = static_cast<float>(ur * xr - ui * xi);
                float ti = static_cast<float>(ur * xi + ui * xr);
                float ar = upper[j].re;
                float ai = upper[j].im;
                lower[j].re = ar - tr;
                lower[j].im = ai - ti;
                upper[j].re = ar + tr;
                upper[j].im = ai + ti;
            }
        }
    }
}

// Reverses the low `bits` bits of v.
inline std::uint32_t bit_reverse(std::uint32_t v, int bits)
{
    std::uint32_t r = 0;
    for (int b = 0; b < bits; ++b) {
        r = (r << 1) | (v & 1u);
        v >>= 1;
    }
    return r;
}

}  // namespace

complex_sample* alloc_complex(std::int32_t n)
{
    std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
    void* p = std::malloc(count * sizeof(complex_sample));
    if (p == nullptr) {
        std::fputs("  MEMORY ERROR: Not enough RAM to build data for one path.", stdout);
        return nullptr;
    }
    return static_cast<complex_sample*>(p);
}

std::int16_t* alloc_samples(std::int32_t n)
{
    std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
    void* p = std::malloc(count * sizeof(std::int16_t));
    if (p == nullptr) {
        std::fputs("  MEMORY ERROR: Not enough RAM to build data for one path.", stdout);
        return nullptr;
    }
    return static_cast<std::int16_t*>(p);
}

void free_array(void* array)
{
    std::free(array);
}

std::int16_t load_bitrev_half(std::int32_t n, std::int32_t half, std::int32_t start,
                              std::int32_t end, const complex_sample* spectrum,
                              std::int32_t p2, complex_sample* work)
{
    (void)end;
    // The bit-reversal walk over the whole range polls ESC at every 1024th
    // index; the window it leaves is work[j] = x[bitrev(start + j)].
    for (std::int32_t o = 0; o <= n - 2; o += 1024) {
        if (poll_escape() == -1) return -1;
    }
    if (half <= 0) return 0;
    std::memset(work, 0, static_cast<std::size_t>(half) * sizeof(complex_sample));
    int bits = 0;
    while ((std::int32_t{1} << bits) < n) ++bits;
    if ((std::int32_t{1} << bits) != n) {
        // Not a power of two: build the window index by index.
        for (std::int32_t j = 0; j < half; ++j) {
            std::uint32_t m = bit_reverse(static_cast<std::uint32_t>(start + j), bits);
            if (static_cast<std::int32_t>(m) < p2) work[j] = spectrum[m];
        }
        return 0;
    }
    // The bit-reverse of an index of the window has the window's top bit as
    // its lowest bit: the window holds the spectrum bins of that parity.
    const std::int32_t parity = start >= half ? 1 : 0;
    const std::int32_t limit = p2 < n ? p2 : n;
    for (std::int32_t m = parity; m < limit; m += 2) {
        std::uint32_t j = bit_reverse(static_cast<std::uint32_t>(m), bits) -
                          static_cast<std::uint32_t>(start);
        if (j < static_cast<std::uint32_t>(half)) work[j] = spectrum[m];
    }
    return 0;
}

void last_stage_butterfly(int pass, std::int32_t half, std::int32_t k, std::int16_t* samples,
                          std::int16_t* second_half, const complex_sample* work, float ur,
                          float ui)
{
    const complex_sample& v = work[k - 1];
    if (pass == 0) {
        samples[k - 1] = limit_and_round(32.0 * static_cast<double>(v.re));
        return;
    }
    float t = static_cast<float>(
        (static_cast<double>(v.re) * ur - static_cast<double>(v.im) * ui) * 32.0);
    double a = samples[k - 1];
    std::int16_t lower = limit_and_round(a - t);
    if (second_half != nullptr)
        second_half[k - 1] = lower;
    else
        samples[k - 1 + half] = lower;
    samples[k - 1] = limit_and_round(a + t);
}

std::int16_t fft_half_pass(int h, int pass, std::int32_t half, complex_sample* work,
                           std::int16_t* samples, std::int16_t* second_half,
                           std::int16_t direction, bool verbose)
{
    const std::int32_t count = half;
    for (int s = 1; s <= h; ++s) {
        if (poll_escape() == -1) return -1;
        if (direction != -1 && direction != 1) {
            print_direction_error();
            return -1;
        }
        if (verbose) {
            std::fputs(direction == -1 ? "\r IFFT:" : "\r  FFT:", stdout);
            long progress = (pass * 100L + s * 100L / h) / 2;
            std::printf("%3ld%%", progress);
            std::fflush(stdout);
        }
        const std::int32_t le2 = std::int32_t{1} << (s - 1);
        if (s < h) {
            butterfly_stage(work, count, le2, direction);
            continue;
        }
        // The last stage joins the two halves: le2 = count, so k = j.
        twiddle_walk walk = stage_twiddle(le2, direction);
        for (std::int32_t j = 1; j <= le2; ++j) {
            last_stage_butterfly(pass, half, j, samples, second_half, work, walk.ur, walk.ui);
            walk.next();
        }
    }
    return 0;
}

std::int16_t fft_to_samples(std::int32_t n, complex_sample* spectrum, std::int32_t p2,
                            complex_sample* work, std::int16_t*& samples,
                            std::int16_t direction, bool verbose)
{
    if (direction == -1 || direction == 1) {
        if (verbose) {
            std::fputs(direction == -1 ? "\r IFFT:  0%" : "\r  FFT:  0%", stdout);
            std::fflush(stdout);
        }
    } else {
        print_direction_error();
        free_array(spectrum);
        free_array(work);
        return -1;
    }
    int h = 0;
    if (n != 0) {
        double stages = std::log(static_cast<double>(n)) / 0.6931471805599453;
        h = static_cast<int>(stages > 0.0 ? stages + 0.5 : stages - 0.5);
    }
    const std::int32_t half = n / 2;

    if (load_bitrev_half(n, half, 0, half - 1, spectrum, p2, work) != 0 ||
        fft_half_pass(h, 0, half, work, samples, nullptr, direction, verbose) != 0) {
        free_array(spectrum);
        free_array(work);
        return -1;
    }
    std::int16_t result = load_bitrev_half(n, half, half, n - 1, spectrum, p2, work);
    free_array(spectrum);
    if (result != 0) {
        free_array(work);
        return -1;
    }
    std::int16_t* second_half = nullptr;
    if (h >= 16) {
        second_half = alloc_samples(half);
        if (second_half == nullptr) {
            free_array(work);
            return 2;
        }
    }
    result = fft_half_pass(h, 1, half, work, samples, second_half, direction, verbose);
    free_array(work);
    if (result != 0) {
        free_array(second_half);
        return -1;
    }
    if (h < 16) return 0;

    std::int16_t* joined = alloc_samples(n);
    if (joined == nullptr) {
        free_array(second_half);
        return 2;
    }
    std::memcpy(joined, samples, static_cast<std::size_t>(half) * sizeof(std::int16_t));
    std::memcpy(joined + half, second_half, static_cast<std::size_t>(half) * sizeof(std::int16_t));
    free_array(samples);
    free_array(second_half);
    samples = joined;
    return 0;
}

}  // namespace chsim

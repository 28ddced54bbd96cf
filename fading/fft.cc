#include "fading/fft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/keyio.h"
#include "fading/simd.h"
#include "platform/memory.h"

namespace chsim {

namespace {

constexpr double pi = 3.141592653589793;

void print_direction_error()
{
    std::fputs("\r FFT/IFFT ERROR:  Invalid function call\n", stdout);
}

bool valid_direction(std::int16_t direction)
{
    return direction == -1 || direction == 1;
}

// h, the number of stages: ln N / ln 2 rounded half away from zero.
int stage_count(std::int32_t n)
{
    if (n == 0) return 0;
    double stages = std::log(static_cast<double>(n)) / 0.6931471805599453;
    return static_cast<int>(stages > 0.0 ? stages + 0.5 : stages - 0.5);
}

// The running twiddle factor of one stage: it starts at (1, 0) and advances
// by the single-precision recurrence with the step (wr, wi).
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

// The scalar butterfly: t = u x x (products and sum in double, rounded to
// float); x = a - t; a = a + t.
CHSIM_INLINE void butterfly(float& ar, float& ai, float& xr, float& xi, double ur, double ui)
{
    float tr = static_cast<float>(ur * xr - ui * xi);
    float ti = static_cast<float>(ur * xi + ui * xr);
    float r = ar;
    float i = ai;
    xr = r - tr;
    xi = i - ti;
    ar = r + tr;
    ai = i + ti;
}

// ---- The transform on the interleaved work array, factors on the way ----
// (load_bitrev_half and fft_half_pass as separate operations.)

constexpr std::int32_t twiddle_chunk = 256;

// One butterfly stage (le2 < count) over work[0..count-1].  The factors
// come in chunks from the recurrence, and the butterflies run block by
// block: each butterfly of a stage touches its own pair only, so their
// order within the stage does not change any result.
void interleaved_stage(complex_sample* work, std::int32_t count, std::int32_t le2,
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
            for (std::int32_t j = 0; j < n; ++j)
                butterfly(upper[j].re, upper[j].im, lower[j].re, lower[j].im, twr[j], twi[j]);
        }
    }
}

// ---- The transform inside fft_to_samples ----
// The work array's memory holds the half as two planes, the real parts in
// re[0..half-1] and the imaginary parts in im[0..half-1], and the factors
// come from a table; every stored value is the same float as above.

// The kernels in every form (the same operations, the same results).
namespace generic {
using namespace simd::generic;
#include "fading/fft_kernels.h"
}  // namespace generic

CHSIM_AVX2_BEGIN
namespace avx2 {
using namespace simd::avx2;
#include "fading/fft_kernels.h"
}  // namespace avx2
CHSIM_AVX2_END

// No AVX-512 form of their own: the AVX2 kernels serve there.
namespace avx512 {
using namespace avx2;
}  // namespace avx512

// The butterflies j = first .. first + n - 1 of every block of one stage
// over the planes, with their factors twr/twi[0..n-1] (floats held as
// doubles); n is le2 for le2 < 4, else a multiple of 4.
void planar_stage(float* re, float* im, std::int32_t count, std::int32_t le2, std::int32_t first,
                  std::int32_t n, const double* twr, const double* twi)
{
    CHSIM_SIMD_CALL(planar_stage_kernel, re, im, count, le2, first, n, twr, twi);
}

// The last stage of pass 0: the first half's outputs R(32 x re), parked as
// 16-bit samples.
void park_first_half(const float* re, std::int32_t half, std::int16_t* samples)
{
    CHSIM_SIMD_CALL(park_kernel, re, half, samples);
}

// The last stage of pass 1: t = (re x ur - im x ui) x 32 as a float joins
// the parked integer a: R(a + t) above, R(a - t) to `lower`.
void join_halves(const float* re, const float* im, std::int32_t half, const double* twr,
                 const double* twi, std::int16_t* samples, std::int16_t* lower)
{
    CHSIM_SIMD_CALL(join_kernel, re, im, half, twr, twi, samples, lower);
}

// Polls ESC as the bit-reversal walk over n indices does: at every 1024th.
bool walk_polls(std::int32_t n, bool poll = true)
{
    if (!poll) return true;
    for (std::int32_t o = 0; o <= n - 2; o += 1024)
        if (poll_escape() == -1) return false;
    return true;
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

// The window [start, start + half) of the bit-reversed spectrum (n a power
// of two): the bins whose lowest bit equals the window's top bit.
template <typename Put>
void scatter_window(std::int32_t n, std::int32_t half, std::int32_t start,
                    const complex_sample* spectrum, std::int32_t p2, Put put)
{
    int bits = 0;
    while ((std::int32_t{1} << bits) < n) ++bits;
    const std::int32_t parity = start >= half ? 1 : 0;
    const std::int32_t limit = p2 < n ? p2 : n;
    for (std::int32_t m = parity; m < limit; m += 2) {
        std::uint32_t j =
            bit_reverse(static_cast<std::uint32_t>(m), bits) - static_cast<std::uint32_t>(start);
        if (j < static_cast<std::uint32_t>(half)) put(j, spectrum[m]);
    }
}

bool power_of_two(std::int32_t n)
{
    return n >= 2 && (n & (n - 1)) == 0;
}

void print_progress(std::int16_t direction, int pass, int s, int h)
{
    std::fputs(direction == -1 ? "\r IFFT:" : "\r  FFT:", stdout);
    long progress = (pass * 100L + s * 100L / h) / 2;
    std::printf("%3ld%%", progress);
    std::fflush(stdout);
}

// Two stages in one sweep (see two_stages_kernel).
void two_stages(float* re, float* im, std::int32_t count, std::int32_t le2, const double* twr1,
                const double* twi1, const double* twr2, const double* twi2)
{
    CHSIM_SIMD_CALL(two_stages_kernel, re, im, count, le2, twr1, twi1, twr2, twi2);
}

// The first stages of a pass work within blocks of 2^stages values, which
// (with their factors) stay in the first-level cache: every block goes
// through all of them before the next block.  The butterflies of a stage
// touch their own pair only, so this order gives the same values.
constexpr int cached_stages = 11;

void stages_in_blocks(float* re, float* im, std::int32_t count, int stages,
                      const fft_twiddles& table)
{
    const std::int32_t size = std::int32_t{1} << stages;
    for (std::int32_t base = 0; base < count; base += size) {
        for (int s = 1; s <= stages; ++s) {
            const std::int32_t le2 = std::int32_t{1} << (s - 1);
            planar_stage(re + base, im + base, size, le2, 0, le2, table.re + (le2 - 1),
                         table.im + (le2 - 1));
        }
    }
}

// One pass with the factors from a table: the polls and labels of each
// stage come in order before the stage's values are computed (a group of
// stages computed together has its polls and labels first).
std::int16_t planar_pass_table(int h, int pass, std::int32_t half, float* re, float* im,
                               std::int16_t* samples, std::int16_t* lower,
                               std::int16_t direction, bool verbose, bool poll,
                               const fft_twiddles& table)
{
    auto announce = [&](int s) {
        if (poll && poll_escape() == -1) return false;
        if (verbose) print_progress(direction, pass, s, h);
        return true;
    };
    int s = 1;
    const int blocked = h - 1 < cached_stages ? h - 1 : cached_stages;
    if (blocked >= 1) {
        for (; s <= blocked; ++s)
            if (!announce(s)) return -1;
        stages_in_blocks(re, im, half, blocked, table);
    }
    while (s < h) {
        const std::int32_t le2 = std::int32_t{1} << (s - 1);
        if (s + 1 < h && le2 >= 4) {
            if (!announce(s) || !announce(s + 1)) return -1;
            two_stages(re, im, half, le2, table.re + (le2 - 1), table.im + (le2 - 1),
                       table.re + (2 * le2 - 1), table.im + (2 * le2 - 1));
            s += 2;
            continue;
        }
        if (!announce(s)) return -1;
        planar_stage(re, im, half, le2, 0, le2, table.re + (le2 - 1), table.im + (le2 - 1));
        ++s;
    }
    if (h >= 1) {
        if (!announce(h)) return -1;
        const std::int32_t le2 = std::int32_t{1} << (h - 1);
        if (pass == 0)
            park_first_half(re, half, samples);
        else
            join_halves(re, im, half, table.re + (le2 - 1), table.im + (le2 - 1), samples, lower);
    }
    return 0;
}

// The factors of one stage from its recurrence, chunk by chunk, for a
// transform without a table.
struct factor_chunks {
    static constexpr std::int32_t size = 256;
    twiddle_walk walk;
    double re[size];
    double im[size];

    // Fills the next min(size, left) factors; their count.
    std::int32_t next(std::int32_t left)
    {
        std::int32_t n = left < size ? left : size;
        for (std::int32_t j = 0; j < n; ++j) {
            re[j] = walk.ur;
            im[j] = walk.ui;
            walk.next();
        }
        return n;
    }
};

// One pass over the planes: stages 1..h, the last one into the samples.
// Without a table (nullptr) the factors come from the recurrences on the
// way.
std::int16_t planar_pass(int h, int pass, std::int32_t half, float* re, float* im,
                         std::int16_t* samples, std::int16_t* second_half,
                         std::int16_t direction, bool verbose, bool poll,
                         const fft_twiddles* table)
{
    std::int16_t* lower = second_half != nullptr ? second_half : samples + half;
    if (table != nullptr)
        return planar_pass_table(h, pass, half, re, im, samples, lower, direction, verbose, poll,
                                 *table);
    for (int s = 1; s <= h; ++s) {
        if (poll && poll_escape() == -1) return -1;
        if (verbose) print_progress(direction, pass, s, h);
        const std::int32_t le2 = std::int32_t{1} << (s - 1);
        if (s == h && pass == 0) {
            park_first_half(re, half, samples);
            continue;
        }
        factor_chunks chunks;
        chunks.walk = stage_twiddle(le2, direction);
        for (std::int32_t first = 0; first < le2;) {
            const std::int32_t n = chunks.next(le2 - first);
            if (s < h)
                planar_stage(re, im, half, le2, first, n, chunks.re, chunks.im);
            else
                join_halves(re + first, im + first, n, chunks.re, chunks.im, samples + first,
                            lower + first);
            first += n;
        }
    }
    return 0;
}

// The two passes on the planes in the work array's memory.
std::int16_t planar_transform(std::int32_t n, int h, const complex_sample* spectrum,
                              std::int32_t p2, complex_sample* work, std::int16_t* samples,
                              std::int16_t*& second_half, std::int16_t direction, bool verbose,
                              bool poll, const fft_twiddles* table)
{
    const std::int32_t half = n / 2;
    float* re = reinterpret_cast<float*>(work);
    float* im = re + half;
    auto put = [re, im](std::uint32_t j, const complex_sample& v) {
        re[j] = v.re;
        im[j] = v.im;
    };
    for (int pass = 0; pass < 2; ++pass) {
        if (!walk_polls(n, poll)) return -1;
        std::memset(re, 0, static_cast<std::size_t>(n) * sizeof(float));
        scatter_window(n, half, pass == 0 ? 0 : half, spectrum, p2, put);
        if (pass == 1 && h >= 16) {
            second_half = alloc_samples(half);
            if (second_half == nullptr) return 2;
        }
        if (planar_pass(h, pass, half, re, im, samples, second_half, direction, verbose, poll,
                        table) != 0)
            return -1;
    }
    return 0;
}

}  // namespace

complex_sample* alloc_complex(std::int32_t n)
{
    std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
    void* p = allocate(count * sizeof(complex_sample));
    if (p == nullptr) {
        std::fputs("  MEMORY ERROR: Not enough RAM to build data for one path.", stdout);
        return nullptr;
    }
    return static_cast<complex_sample*>(p);
}

std::int16_t* alloc_samples(std::int32_t n)
{
    std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
    void* p = allocate(count * sizeof(std::int16_t));
    if (p == nullptr) {
        std::fputs("  MEMORY ERROR: Not enough RAM to build data for one path.", stdout);
        return nullptr;
    }
    return static_cast<std::int16_t*>(p);
}

void free_array(void* array)
{
    release(array);
}

fft_twiddles fft_make_twiddles(std::int32_t n, std::int16_t direction)
{
    fft_twiddles table;
    if (!power_of_two(n) || !valid_direction(direction)) return table;
    const int h = stage_count(n);
    const std::size_t entries = static_cast<std::size_t>(n) - 1;
    table.re = static_cast<double*>(std::malloc(entries * sizeof(double)));
    table.im = static_cast<double*>(std::malloc(entries * sizeof(double)));
    if (table.re == nullptr || table.im == nullptr) {
        fft_free_twiddles(table);
        return table;
    }
    table.n = n;
    table.direction = direction;
    // Stage h alone has n/2 factors, stages h-1 .. 1 together n/2 - 1: two
    // recurrences run side by side, the second one stage after the other.
    const std::int32_t half = n / 2;
    twiddle_walk top = stage_twiddle(half, direction);
    int s = h - 1;
    std::int32_t le2 = half / 2;
    std::int32_t j = 0;
    twiddle_walk rest = stage_twiddle(le2 > 0 ? le2 : 1, direction);
    for (std::int32_t t = 0; t < half; ++t) {
        table.re[half - 1 + t] = top.ur;
        table.im[half - 1 + t] = top.ui;
        top.next();
        if (s >= 1) {
            table.re[le2 - 1 + j] = rest.ur;
            table.im[le2 - 1 + j] = rest.ui;
            rest.next();
            if (++j == le2) {
                --s;
                le2 /= 2;
                j = 0;
                if (s >= 1) rest = stage_twiddle(le2, direction);
            }
        }
    }
    return table;
}

void fft_free_twiddles(fft_twiddles& table)
{
    std::free(table.re);
    std::free(table.im);
    table = fft_twiddles{};
}

namespace {

std::int16_t load_window(std::int32_t n, std::int32_t half, std::int32_t start,
                         const complex_sample* spectrum, std::int32_t p2, complex_sample* work,
                         bool poll)
{
    // The bit-reversal walk over the whole range polls ESC at every 1024th
    // index; the window it leaves is work[j] = x[bitrev(start + j)], x the
    // spectrum zero-padded to n points.
    if (!walk_polls(n, poll)) return -1;
    if (half <= 0) return 0;
    std::memset(work, 0, static_cast<std::size_t>(half) * sizeof(complex_sample));
    if (power_of_two(n)) {
        scatter_window(n, half, start, spectrum, p2,
                       [work](std::uint32_t j, const complex_sample& v) { work[j] = v; });
        return 0;
    }
    int bits = 0;
    while ((std::int32_t{1} << bits) < n) ++bits;
    for (std::int32_t j = 0; j < half; ++j) {
        std::uint32_t m = bit_reverse(static_cast<std::uint32_t>(start + j), bits);
        if (static_cast<std::int32_t>(m) < p2) work[j] = spectrum[m];
    }
    return 0;
}

}  // namespace

std::int16_t load_bitrev_half(std::int32_t n, std::int32_t half, std::int32_t start,
                              std::int32_t end, const complex_sample* spectrum,
                              std::int32_t p2, complex_sample* work)
{
    (void)end;
    return load_window(n, half, start, spectrum, p2, work, true);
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

namespace {

std::int16_t interleaved_pass(int h, int pass, std::int32_t half, complex_sample* work,
                              std::int16_t* samples, std::int16_t* second_half,
                              std::int16_t direction, bool verbose, bool poll)
{
    for (int s = 1; s <= h; ++s) {
        if (poll && poll_escape() == -1) return -1;
        if (!valid_direction(direction)) {
            print_direction_error();
            return -1;
        }
        if (verbose) print_progress(direction, pass, s, h);
        const std::int32_t le2 = std::int32_t{1} << (s - 1);
        if (s < h) {
            interleaved_stage(work, half, le2, direction);
            continue;
        }
        // The last stage joins the two halves: le2 = half, so k = j.
        twiddle_walk walk = stage_twiddle(le2, direction);
        for (std::int32_t j = 1; j <= le2; ++j) {
            last_stage_butterfly(pass, half, j, samples, second_half, work, walk.ur, walk.ui);
            walk.next();
        }
    }
    return 0;
}

}  // namespace

std::int16_t fft_half_pass(int h, int pass, std::int32_t half, complex_sample* work,
                           std::int16_t* samples, std::int16_t* second_half,
                           std::int16_t direction, bool verbose)
{
    return interleaved_pass(h, pass, half, work, samples, second_half, direction, verbose, true);
}

std::int16_t fft_to_samples(std::int32_t n, complex_sample* spectrum, std::int32_t p2,
                            complex_sample* work, std::int16_t*& samples,
                            std::int16_t direction, bool verbose)
{
    return fft_to_samples(n, spectrum, p2, work, samples, direction, verbose, nullptr);
}

namespace {

std::int16_t transform_to_samples(std::int32_t n, complex_sample* spectrum, std::int32_t p2,
                                  complex_sample* work, std::int16_t*& samples,
                                  std::int16_t direction, bool verbose, bool poll,
                                  const fft_twiddles* twiddles)
{
    if (!valid_direction(direction)) {
        print_direction_error();
        free_array(spectrum);
        free_array(work);
        return -1;
    }
    if (verbose) {
        std::fputs(direction == -1 ? "\r IFFT:  0%" : "\r  FFT:  0%", stdout);
        std::fflush(stdout);
    }
    const int h = stage_count(n);
    const std::int32_t half = n / 2;
    std::int16_t* second_half = nullptr;
    std::int16_t result = 0;

    if (twiddles != nullptr &&
        (twiddles->re == nullptr || twiddles->n != n || twiddles->direction != direction))
        twiddles = nullptr;  // not a table of this transform
    if (power_of_two(n) && h >= 1) {
        result = planar_transform(n, h, spectrum, p2, work, samples, second_half, direction,
                                  verbose, poll, twiddles);
        free_array(spectrum);
        free_array(work);
    } else {
        // Not a power of two: the passes on the interleaved work array.
        if (load_window(n, half, 0, spectrum, p2, work, poll) != 0 ||
            interleaved_pass(h, 0, half, work, samples, nullptr, direction, verbose, poll) != 0) {
            free_array(spectrum);
            free_array(work);
            return -1;
        }
        result = load_window(n, half, half, spectrum, p2, work, poll);
        free_array(spectrum);
        if (result == 0 && h >= 16) {
            second_half = alloc_samples(half);
            if (second_half == nullptr) result = 2;
        }
        if (result == 0)
            result = interleaved_pass(h, 1, half, work, samples, second_half, direction, verbose,
                                      poll);
        free_array(work);
    }
    if (result != 0) {
        free_array(second_half);
        return result == 2 ? 2 : -1;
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

}  // namespace

std::int16_t fft_to_samples(std::int32_t n, complex_sample* spectrum, std::int32_t p2,
                            complex_sample* work, std::int16_t*& samples,
                            std::int16_t direction, bool verbose, const fft_twiddles* twiddles)
{
    return transform_to_samples(n, spectrum, p2, work, samples, direction, verbose, true,
                                twiddles);
}

std::int16_t fft_to_samples_unpolled(std::int32_t n, complex_sample* spectrum, std::int32_t p2,
                                     complex_sample* work, std::int16_t*& samples,
                                     std::int16_t direction, const fft_twiddles* twiddles)
{
    return transform_to_samples(n, spectrum, p2, work, samples, direction, false, false,
                                twiddles);
}

}  // namespace chsim

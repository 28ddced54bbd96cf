#include "fading/fft.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/keyio.h"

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

// R(v): v rounded to a 32-bit float, limited to -32767..+32767, then
// rounded half away from zero.
__attribute__((always_inline)) inline std::int16_t limit_and_round(double v)
{
    float f = static_cast<float>(v);
    f = f > 32767.0f ? 32767.0f : f;
    f = f < -32767.0f ? -32767.0f : f;
    double d = f;
    return static_cast<std::int16_t>(d + std::copysign(0.5, d));  // half away from zero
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
__attribute__((always_inline)) inline void butterfly(float& ar, float& ai, float& xr, float& xi, double ur, double ui)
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

typedef float floats4 __attribute__((vector_size(16)));
typedef double doubles4 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline floats4 load4(const float* p)
{
    floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((always_inline)) inline void store4(float* p, floats4 v)
{
    std::memcpy(p, &v, sizeof v);
}

// Four butterflies in the vector lanes: upper (ar, ai), lower (xr, xi),
// factors (wr, wi).  Each lane does exactly the scalar operations.
__attribute__((always_inline)) inline void butterflies4(floats4& ar, floats4& ai, floats4& xr, floats4& xi,
                         const doubles4& dwr, const doubles4& dwi)
{
    const doubles4 vr = __builtin_convertvector(xr, doubles4);
    const doubles4 vi = __builtin_convertvector(xi, doubles4);
    const floats4 tr = __builtin_convertvector(dwr * vr - dwi * vi, floats4);
    const floats4 ti = __builtin_convertvector(dwr * vi + dwi * vr, floats4);
    xr = ar - tr;
    xi = ai - ti;
    ar = ar + tr;
    ai = ai + ti;
}

// Stages 1 and 2 (le2 = 1 or 2): a block is shorter than the vector, so
// the lanes take the butterflies of several blocks at once.
template <std::int32_t le2>
__attribute__((always_inline)) inline void short_block_stage(float* re, float* im, std::int32_t count, const double* twr,
                       const double* twi)
{
    static_assert(le2 == 1 || le2 == 2);
    const doubles4 wr = le2 == 1 ? doubles4{twr[0], twr[0], twr[0], twr[0]}
                                 : doubles4{twr[0], twr[1], twr[0], twr[1]};
    const doubles4 wi = le2 == 1 ? doubles4{twi[0], twi[0], twi[0], twi[0]}
                                 : doubles4{twi[0], twi[1], twi[0], twi[1]};
    std::int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const floats4 r0 = load4(re + k), r1 = load4(re + k + 4);
        const floats4 i0 = load4(im + k), i1 = load4(im + k + 4);
        floats4 ar, ai, xr, xi;
        if constexpr (le2 == 1) {
            ar = __builtin_shufflevector(r0, r1, 0, 2, 4, 6);
            xr = __builtin_shufflevector(r0, r1, 1, 3, 5, 7);
            ai = __builtin_shufflevector(i0, i1, 0, 2, 4, 6);
            xi = __builtin_shufflevector(i0, i1, 1, 3, 5, 7);
        } else {
            ar = __builtin_shufflevector(r0, r1, 0, 1, 4, 5);
            xr = __builtin_shufflevector(r0, r1, 2, 3, 6, 7);
            ai = __builtin_shufflevector(i0, i1, 0, 1, 4, 5);
            xi = __builtin_shufflevector(i0, i1, 2, 3, 6, 7);
        }
        butterflies4(ar, ai, xr, xi, wr, wi);
        if constexpr (le2 == 1) {
            store4(re + k, __builtin_shufflevector(ar, xr, 0, 4, 1, 5));
            store4(re + k + 4, __builtin_shufflevector(ar, xr, 2, 6, 3, 7));
            store4(im + k, __builtin_shufflevector(ai, xi, 0, 4, 1, 5));
            store4(im + k + 4, __builtin_shufflevector(ai, xi, 2, 6, 3, 7));
        } else {
            store4(re + k, __builtin_shufflevector(ar, xr, 0, 1, 4, 5));
            store4(re + k + 4, __builtin_shufflevector(ar, xr, 2, 3, 6, 7));
            store4(im + k, __builtin_shufflevector(ai, xi, 0, 1, 4, 5));
            store4(im + k + 4, __builtin_shufflevector(ai, xi, 2, 3, 6, 7));
        }
    }
    for (; k < count; k += 2 * le2)
        for (std::int32_t j = 0; j < le2; ++j)
            butterfly(re[k + j], im[k + j], re[k + j + le2], im[k + j + le2], twr[j], twi[j]);
}

__attribute__((always_inline)) inline void planar_stage_body(float* re, float* im,
                                                             std::int32_t count, std::int32_t le2,
                                                             std::int32_t first, std::int32_t n,
                                                             const double* twr, const double* twi)
{
    if (le2 == 1) {
        short_block_stage<1>(re, im, count, twr, twi);
        return;
    }
    if (le2 == 2) {
        short_block_stage<2>(re, im, count, twr, twi);
        return;
    }
    const std::int32_t le = le2 * 2;
    for (std::int32_t block = first; block < count; block += le) {
        float* ar = re + block;
        float* ai = im + block;
        float* xr = ar + le2;
        float* xi = ai + le2;
        for (std::int32_t j = 0; j < n; j += 4) {
            floats4 a_r = load4(ar + j), a_i = load4(ai + j);
            floats4 x_r = load4(xr + j), x_i = load4(xi + j);
            doubles4 wr, wi;
            std::memcpy(&wr, twr + j, sizeof wr);
            std::memcpy(&wi, twi + j, sizeof wi);
            butterflies4(a_r, a_i, x_r, x_i, wr, wi);
            store4(xr + j, x_r);
            store4(xi + j, x_i);
            store4(ar + j, a_r);
            store4(ai + j, a_i);
        }
    }
}

// R of four values at once, lane by lane exactly as limit_and_round.
typedef std::int32_t ints4 __attribute__((vector_size(16)));
typedef std::int64_t longs4 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline ints4 limit_and_round4(doubles4 v)
{
    floats4 f = __builtin_convertvector(v, floats4);
    const floats4 top = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
    const floats4 bottom = -top;
    f = f > top ? top : f;
    f = f < bottom ? bottom : f;
    const doubles4 d = __builtin_convertvector(f, doubles4);
    const doubles4 half = {0.5, 0.5, 0.5, 0.5};
    // The half with the sign of d (a vector cast keeps the bits).
    const longs4 sign = (longs4)d & std::numeric_limits<std::int64_t>::min();
    const doubles4 signed_half = (doubles4)((longs4)half | sign);
    return __builtin_convertvector(d + signed_half, ints4);
}

__attribute__((always_inline)) inline void store_samples4(std::int16_t* p, ints4 v)
{
    for (int l = 0; l < 4; ++l) p[l] = static_cast<std::int16_t>(v[l]);
}

// The last stage of pass 0: the first half's outputs R(32 x re), parked as
// 16-bit samples.
__attribute__((always_inline)) inline void park_first_half_body(const float* re,
                                                                std::int32_t half,
                                                                std::int16_t* samples)
{
    std::int32_t j = 0;
    const doubles4 scale = {32.0, 32.0, 32.0, 32.0};
    for (; j + 4 <= half; j += 4)
        store_samples4(samples + j,
                       limit_and_round4(__builtin_convertvector(load4(re + j), doubles4) * scale));
    for (; j < half; ++j) samples[j] = limit_and_round(32.0 * static_cast<double>(re[j]));
}

// The last stage of pass 1: t = (re x ur - im x ui) x 32 as a float joins
// the parked integer a: R(a + t) above, R(a - t) to `lower`.
__attribute__((always_inline)) inline void join_halves_body(const float* re, const float* im,
                                                            std::int32_t half, const double* twr,
                                                            const double* twi,
                                                            std::int16_t* samples,
                                                            std::int16_t* lower)
{
    std::int32_t j = 0;
    const doubles4 scale = {32.0, 32.0, 32.0, 32.0};
    for (; j + 4 <= half; j += 4) {
        doubles4 wr, wi;
        std::memcpy(&wr, twr + j, sizeof wr);
        std::memcpy(&wi, twi + j, sizeof wi);
        const doubles4 vr = __builtin_convertvector(load4(re + j), doubles4);
        const doubles4 vi = __builtin_convertvector(load4(im + j), doubles4);
        const floats4 t = __builtin_convertvector((vr * wr - vi * wi) * scale, floats4);
        const doubles4 td = __builtin_convertvector(t, doubles4);
        const doubles4 a = {static_cast<double>(samples[j]), static_cast<double>(samples[j + 1]),
                            static_cast<double>(samples[j + 2]),
                            static_cast<double>(samples[j + 3])};
        store_samples4(lower + j, limit_and_round4(a - td));
        store_samples4(samples + j, limit_and_round4(a + td));
    }
    for (; j < half; ++j) {
        float t = static_cast<float>(
            (static_cast<double>(re[j]) * twr[j] - static_cast<double>(im[j]) * twi[j]) * 32.0);
        double a = samples[j];
        lower[j] = limit_and_round(a - t);
        samples[j] = limit_and_round(a + t);
    }
}

// Each kernel in two forms: for every x86-64, and with the 4-lane double
// vectors of AVX2 (the same operations, the same results).
void planar_stage_base(float* re, float* im, std::int32_t count, std::int32_t le2,
                       std::int32_t first, std::int32_t n, const double* twr, const double* twi)
{
    planar_stage_body(re, im, count, le2, first, n, twr, twi);
}

__attribute__((target("avx2"))) void planar_stage_avx2(float* re, float* im, std::int32_t count,
                                                       std::int32_t le2, std::int32_t first,
                                                       std::int32_t n, const double* twr,
                                                       const double* twi)
{
    planar_stage_body(re, im, count, le2, first, n, twr, twi);
}

void park_first_half_base(const float* re, std::int32_t half, std::int16_t* samples)
{
    park_first_half_body(re, half, samples);
}

__attribute__((target("avx2"))) void park_first_half_avx2(const float* re, std::int32_t half,
                                                          std::int16_t* samples)
{
    park_first_half_body(re, half, samples);
}

void join_halves_base(const float* re, const float* im, std::int32_t half, const double* twr,
                      const double* twi, std::int16_t* samples, std::int16_t* lower)
{
    join_halves_body(re, im, half, twr, twi, samples, lower);
}

__attribute__((target("avx2"))) void join_halves_avx2(const float* re, const float* im,
                                                      std::int32_t half, const double* twr,
                                                      const double* twi, std::int16_t* samples,
                                                      std::int16_t* lower)
{
    join_halves_body(re, im, half, twr, twi, samples, lower);
}

bool have_avx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}

// The butterflies j = first .. first + n - 1 of every block of one stage
// over the planes, with their factors twr/twi[0..n-1] (floats held as
// doubles); n is le2 for le2 < 4, else a multiple of 4.
void planar_stage(float* re, float* im, std::int32_t count, std::int32_t le2, std::int32_t first,
                  std::int32_t n, const double* twr, const double* twi)
{
    if (have_avx2())
        planar_stage_avx2(re, im, count, le2, first, n, twr, twi);
    else
        planar_stage_base(re, im, count, le2, first, n, twr, twi);
}

void park_first_half(const float* re, std::int32_t half, std::int16_t* samples)
{
    if (have_avx2())
        park_first_half_avx2(re, half, samples);
    else
        park_first_half_base(re, half, samples);
}

void join_halves(const float* re, const float* im, std::int32_t half, const double* twr,
                 const double* twi, std::int16_t* samples, std::int16_t* lower)
{
    if (have_avx2())
        join_halves_avx2(re, im, half, twr, twi, samples, lower);
    else
        join_halves_base(re, im, half, twr, twi, samples, lower);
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

// One pass over the planes: stages 1..h, the last one into the samples.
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
    for (int s = 1; s <= h; ++s) {
        if (poll && poll_escape() == -1) return -1;
        if (verbose) print_progress(direction, pass, s, h);
        const std::int32_t le2 = std::int32_t{1} << (s - 1);
        if (s == h && pass == 0) {
            park_first_half(re, half, samples);
            continue;
        }
        if (table != nullptr) {
            const double* twr = table->re + (le2 - 1);
            const double* twi = table->im + (le2 - 1);
            if (s < h)
                planar_stage(re, im, half, le2, 0, le2, twr, twi);
            else
                join_halves(re, im, half, twr, twi, samples, lower);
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

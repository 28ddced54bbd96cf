#include "fading/fft.h"

#include <array>
#include <cmath>
#include <cstring>

#include "fading/simd.h"
#include "platform/memory.h"

namespace chsim {

namespace {

constexpr double pi = 3.141592653589793;

// h, the number of stages: ln N / ln 2 rounded half away from zero.
int stage_count(std::int32_t n)
{
    if (n == 0) return 0;
    double stages = std::log(static_cast<double>(n)) / 0.6931471805599453;
    return static_cast<int>(stages > 0.0 ? stages + 0.5 : stages - 0.5);
}

bool power_of_two(std::int32_t n) { return n >= 2 && (n & (n - 1)) == 0; }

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

// ---- The planar transform ----
// The work array's memory holds a half as two planes, the real parts in
// re[0..half-1] and the imaginary parts in im[0..half-1]; the factors come
// from the plan.

// The bytes 0..255 with their bits in reverse order.
constexpr std::array<std::uint8_t, 256> reversed_bytes = [] {
    std::array<std::uint8_t, 256> bytes{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
        bytes[v] = static_cast<std::uint8_t>(r);
    }
    return bytes;
}();

// Reverses the low `bits` bits (1..32) of v.
inline std::uint32_t bit_reverse(std::uint32_t v, int bits)
{
    const std::uint32_t r = std::uint32_t{reversed_bytes[v & 0xffu]} << 24 |
                            std::uint32_t{reversed_bytes[(v >> 8) & 0xffu]} << 16 |
                            std::uint32_t{reversed_bytes[(v >> 16) & 0xffu]} << 8 |
                            std::uint32_t{reversed_bytes[v >> 24]};
    return r >> (32 - bits);
}

// The kernels in every form (the same operations, the same results).
namespace generic {
using namespace simd::generic;
using lanes = floats4;
CHSIM_INLINE void put_samples(std::int16_t* p, ints4 v) { store_samples4(p, v); }
CHSIM_INLINE void get_samples(floats4& v, const std::int16_t* p) { v = load_samples_as_floats4(p); }
#include "fading/fft_kernels.h"
}  // namespace generic

CHSIM_AVX2_BEGIN
namespace avx2 {
using namespace simd::avx2;
using lanes = floats4;
CHSIM_INLINE void put_samples(std::int16_t* p, ints4 v) { store_samples4(p, v); }
CHSIM_INLINE void get_samples(floats4& v, const std::int16_t* p) { v = load_samples_as_floats4(p); }
#include "fading/fft_kernels.h"  // NOLINT(readability-duplicate-include): the second form
}  // namespace avx2
CHSIM_AVX2_END

// The AVX-512 form: the double-precision products of eight lanes at once
// (the stages of le2 < 8 take four).
CHSIM_AVX512_BEGIN
namespace avx512 {
using namespace simd::avx2;
using namespace simd::avx512;
using lanes = floats8;
CHSIM_INLINE void put_samples(std::int16_t* p, ints8 v) { store_samples8(p, v); }
CHSIM_INLINE void get_samples(floats8& v, const std::int16_t* p) { v = load_samples_as_floats8(p); }
#include "fading/fft_kernels.h"  // NOLINT(readability-duplicate-include): the third form
}  // namespace avx512
CHSIM_AVX512_END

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
        std::uint32_t j = bit_reverse(static_cast<std::uint32_t>(m), bits) -
                          static_cast<std::uint32_t>(start);
        if (j < static_cast<std::uint32_t>(half)) put(j, spectrum[m]);
    }
}

// The stages that only copy: with p2 <= 2^b the nonzero bins of a window
// lie 2^(h - b) apart (bit reversal puts the zero high bits of their
// numbers low), so in each of the first h - b stages every butterfly has a
// zero lower value: t = u x 0 is zero, and both outputs are the upper
// value.  After them each block of 2^(h - b) holds its first value
// throughout.  Their number, at most h - 1 (the last stage joins).
int copying_stages(int h, std::int32_t n, std::int32_t p2)
{
    const std::int32_t limit = p2 < n ? p2 : n;
    int b = 0;
    while (b < h && (std::int32_t{1} << b) < limit) ++b;
    const int f = h - b;
    return f < h - 1 ? f : h - 1;
}

// The window [start, start + half) after its first `filled` stages: each
// run of 2^filled values holds x[bitrev(start + run start)] (x the
// spectrum zero-padded to n points), here for the values re/im[0..count-1]
// at window index `first`.  The same values as the loading and those
// stages (zeros may differ in sign, which no later sum can show: a zero
// added to a value leaves it as it is, and the rounding of the last stage
// gives 0 for either).
void fill_runs(float* re, float* im, std::int32_t count, int filled, std::uint32_t first, int bits,
               const complex_sample* spectrum, std::int32_t p2)
{
    const std::int32_t size = std::int32_t{1} << filled;
    const std::int32_t length = size < count ? size : count;
    for (std::int32_t run = 0; run < count; run += size) {
        const std::uint32_t m = bit_reverse(first + static_cast<std::uint32_t>(run), bits);
        const float vr = static_cast<std::int32_t>(m) < p2 ? spectrum[m].re : 0.0f;
        const float vi = static_cast<std::int32_t>(m) < p2 ? spectrum[m].im : 0.0f;
        std::int32_t j = 0;
        if (length >= 4) {
            const floats4 r4 = {vr, vr, vr, vr};
            const floats4 i4 = {vi, vi, vi, vi};
            for (; j < length; j += 4) {
                store_floats4(re + run + j, r4);
                store_floats4(im + run + j, i4);
            }
        }
        for (; j < length; ++j) {
            re[run + j] = vr;
            im[run + j] = vi;
        }
    }
}

// The bit-reversal walk over n indices polls at every 1024th.
bool walk_polls(const stage_context& c, std::int32_t n)
{
    for (std::int32_t o = 0; o <= n - 2; o += 1024)
        if (stage_stop(c)) return false;
    return true;
}

// The first stages of a pass work within blocks of 2^cached_stages values,
// which (with their factors) stay in the near caches: every block is
// loaded and goes through all of them before the next block.  The
// butterflies of a stage touch their own pair only, so this order gives
// the same values.
constexpr int cached_stages = 12;

// The stages the pass's end takes into its sweep.  (One: with two or three
// the sweep holds too many values for the registers beside the join's;
// measured.)
constexpr int tail_stages = 1;

// A pass of a transform too short for the vector kernels: stage by stage.
void scalar_stages(const fft_plan& plan, int pass, std::int32_t half, float* re, float* im,
                   int filled, std::int16_t* samples, std::int16_t* lower)
{
    const int h = plan.stages;
    for (int s = filled + 1; s < h; ++s) {
        const std::int32_t le2 = std::int32_t{1} << (s - 1);
        for (std::int32_t block = 0; block < half; block += 2 * le2)
            for (std::int32_t j = 0; j < le2; ++j)
                butterfly(re[block + j], im[block + j], re[block + j + le2], im[block + j + le2],
                          plan.re[le2 - 1 + j], plan.im[le2 - 1 + j]);
    }
    const double* ur = plan.re + (half - 1);
    const double* ui = plan.im + (half - 1);
    for (std::int32_t j = 0; j < half; ++j) {
        if (pass == 0) {
            samples[j] = limit_and_round(32.0 * static_cast<double>(re[j]));
            continue;
        }
        float t = static_cast<float>(
            (static_cast<double>(re[j]) * ur[j] - static_cast<double>(im[j]) * ui[j]) * 32.0);
        double a = samples[j];
        lower[j] = limit_and_round(a - t);
        samples[j] = limit_and_round(a + t);
    }
}

// The label of a stage with `progress` percent (0..100) done: "\r IFFT:"
// (inverse) or "\r  FFT:", then "%3ld%%" of the progress.
void progress_label(char (&label)[12], bool inverse, int progress)
{
    std::memcpy(label, inverse ? "\r IFFT:" : "\r  FFT:", 7);
    label[7] = progress >= 100 ? static_cast<char>('0' + progress / 100) : ' ';
    label[8] = progress >= 10 ? static_cast<char>('0' + progress / 10 % 10) : ' ';
    label[9] = static_cast<char>('0' + progress % 10);
    label[10] = '%';
    label[11] = '\0';
}

// One pass: the loading of the window [start, start + half) and stages
// 1..h, the last one into the samples (pass 0 parks the first half's
// outputs, pass 1 joins them with its own into samples and lower).  The
// poll and the label of each stage come in order before the stage's
// values are computed (a group of stages computed together has its polls
// and labels first).  Stages 1..filled only copy (see copying_stages):
// the loading does them, and they keep their polls and labels only.
std::int16_t planar_pass(const fft_plan& plan, const stage_context& c, int pass,
                         const complex_sample* spectrum, std::int32_t p2, float* re, float* im,
                         std::int16_t* samples, std::int16_t* lower, int filled)
{
    const int h = plan.stages;
    const std::int32_t n = plan.n;
    const std::int32_t half = n / 2;
    const std::uint32_t start = pass == 0 ? 0u : static_cast<std::uint32_t>(half);
    char label[12];
    auto announce = [&](int from, int to) {
        for (int s = from; s <= to; ++s) {
            if (stage_stop(c)) return false;
            if (c.verbose) {
                progress_label(label, plan.direction == -1, (pass * 100 + s * 100 / h) / 2);
                stage_label(c, label);
            }
        }
        return true;
    };
    auto scatter = [&] {
        std::memset(re, 0, static_cast<std::size_t>(n) * sizeof(float));
        scatter_window(n, half, static_cast<std::int32_t>(start), spectrum, p2,
                       [re, im](std::uint32_t j, const complex_sample& v) {
                           re[j] = v.re;
                           im[j] = v.im;
                       });
    };
    if (half < 64) {
        if (!announce(1, h)) return -1;
        if (filled > 0)
            fill_runs(re, im, half, filled, start, h, spectrum, p2);
        else
            scatter();
        scalar_stages(plan, pass, half, re, im, filled, samples, lower);
        return 0;
    }
    // The last `tail` stages and the end in one sweep (never a stage that
    // only copies); before them stages 1..blocked in blocks, then the
    // ones between over the half.
    const int tail = h - 1 - filled < tail_stages ? h - 1 - filled : tail_stages;
    const int middle = h - 1 - tail;
    const int blocked = middle < cached_stages ? middle : cached_stages;
    const std::int32_t size = std::int32_t{1} << blocked;
    if (!announce(1, blocked)) return -1;
    if (filled == 0) {
        scatter();
        for (std::int32_t base = 0; base < half; base += size)
            CHSIM_SIMD_CALL(stages_kernel, re + base, im + base, size, 1, blocked, plan.re,
                            plan.im);
    } else if (filled < blocked) {
        for (std::int32_t base = 0; base < half; base += size) {
            float* r = re + base;
            float* i = im + base;
            const std::uint32_t first = start + static_cast<std::uint32_t>(base);
            int next = filled + 1;
            if (filled >= 2) {
                CHSIM_SIMD_CALL(fill_stage_kernel, r, i, size, filled, first, h, spectrum, p2,
                                plan.re, plan.im);
                ++next;
            } else {
                fill_runs(r, i, size, filled, first, h, spectrum, p2);
            }
            if (next <= blocked)
                CHSIM_SIMD_CALL(stages_kernel, r, i, size, next, blocked, plan.re, plan.im);
        }
    } else {
        fill_runs(re, im, half, filled, start, h, spectrum, p2);
    }
    if (blocked < middle) {
        if (!announce(blocked + 1, middle)) return -1;
        const int from = filled > blocked ? filled + 1 : blocked + 1;
        if (from <= middle)
            CHSIM_SIMD_CALL(stages_kernel, re, im, half, from, middle, plan.re, plan.im);
    }
    if (!announce(middle + 1, h)) return -1;
    CHSIM_SIMD_CALL(last_sweep_kernel, pass, tail, re, im, half, plan.re, plan.im, samples, lower);
    return 0;
}

}  // namespace

complex_sample* alloc_complex(std::int32_t n, const stage_context& c)
{
    std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
    void* p = allocate(count * sizeof(complex_sample));
    if (p == nullptr) {
        stage_printf(c, "  MEMORY ERROR: Not enough RAM to build data for one path.");
        return nullptr;
    }
    return static_cast<complex_sample*>(p);
}

std::int16_t* alloc_samples(std::int32_t n, const stage_context& c)
{
    std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
    void* p = allocate(count * sizeof(std::int16_t));
    if (p == nullptr) {
        stage_printf(c, "  MEMORY ERROR: Not enough RAM to build data for one path.");
        return nullptr;
    }
    return static_cast<std::int16_t*>(p);
}

void free_array(void* array) { release(array); }

std::size_t fft_plan_size(std::int32_t n)
{
    if (!power_of_two(n) || n > fft_max_points) return 0;
    return 2 * (static_cast<std::size_t>(n) - 1) * sizeof(double);
}

bool fft_plan_prepare(fft_plan& plan, std::int32_t n, std::int16_t direction, void* memory,
                      std::size_t size)
{
    plan = fft_plan{};
    const std::size_t needed = fft_plan_size(n);
    if (needed == 0 || size < needed || memory == nullptr) return false;
    if (direction != -1 && direction != 1) return false;
    const double* re = static_cast<const double*>(memory);
    plan.n = n;
    plan.direction = direction;
    plan.stages = stage_count(n);
    plan.re = re;
    plan.im = re + (static_cast<std::size_t>(n) - 1);
    return true;
}

void fft_plan_fill(const fft_plan& plan, void* memory)
{
    const std::int32_t n = plan.n;
    const std::int16_t direction = plan.direction;
    const int h = plan.stages;
    const std::size_t entries = static_cast<std::size_t>(n) - 1;
    double* re = static_cast<double*>(memory);
    double* im = re + entries;
    // Stage h alone has n/2 factors, stages h-1 .. 1 together n/2 - 1: two
    // recurrences run side by side, the second one stage after the other.
    const std::int32_t half = n / 2;
    twiddle_walk top = stage_twiddle(half, direction);
    int s = h - 1;
    std::int32_t le2 = half / 2;
    std::int32_t j = 0;
    twiddle_walk rest = stage_twiddle(le2 > 0 ? le2 : 1, direction);
    for (std::int32_t t = 0; t < half; ++t) {
        re[half - 1 + t] = top.ur;
        im[half - 1 + t] = top.ui;
        top.next();
        if (s >= 1) {
            re[le2 - 1 + j] = rest.ur;
            im[le2 - 1 + j] = rest.ui;
            rest.next();
            if (++j == le2) {
                --s;
                le2 /= 2;
                j = 0;
                if (s >= 1) rest = stage_twiddle(le2, direction);
            }
        }
    }
}

bool fft_plan_make(fft_plan& plan, std::int32_t n, std::int16_t direction, void* memory,
                   std::size_t size)
{
    if (!fft_plan_prepare(plan, n, direction, memory, size)) return false;
    fft_plan_fill(plan, memory);
    return true;
}

std::int16_t fft_to_samples(const fft_plan& plan, const stage_context& c,
                            const complex_sample* spectrum, std::int32_t p2, complex_sample* work,
                            std::int16_t* samples)
{
    stage_label(c, plan.direction == -1 ? "\r IFFT:  0%" : "\r  FFT:  0%");
    const std::int32_t n = plan.n;
    const std::int32_t half = n / 2;
    float* re = reinterpret_cast<float*>(work);
    float* im = re + half;
    // The stages that only copy are done by the loading.
    const int filled = copying_stages(plan.stages, n, p2);
    for (int pass = 0; pass < 2; ++pass) {
        if (!walk_polls(c, n)) return -1;
        if (planar_pass(plan, c, pass, spectrum, p2, re, im, samples, samples + half, filled) != 0)
            return -1;
    }
    return 0;
}

}  // namespace chsim

#include "fading/fft.h"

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

// The kernels in every form (the same operations, the same results).
namespace generic {
using namespace simd::generic;
#include "fading/fft_kernels.h"
}  // namespace generic

CHSIM_AVX2_BEGIN
namespace avx2 {
using namespace simd::avx2;
#include "fading/fft_kernels.h"  // NOLINT(readability-duplicate-include): the second form
}  // namespace avx2
CHSIM_AVX2_END

// The AVX-512 form: the stages of blocks of 16 values and more compute
// their double-precision products eight lanes at a time; the shorter
// stages, the parking and the join are the AVX2 kernels.  Each lane does
// the operations of the scalar butterfly, as in the 4-lane kernels.
CHSIM_AVX512_BEGIN
namespace avx512 {
using namespace avx2;

typedef float floats8 __attribute__((vector_size(32)));

CHSIM_INLINE floats8 load_floats8(const float* p)
{
    floats8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

CHSIM_INLINE void store_floats8(float* p, floats8 v) { std::memcpy(p, &v, sizeof v); }

CHSIM_INLINE doubles8 load_doubles8(const double* p)
{
    doubles8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

CHSIM_INLINE void butterflies8(floats8& ar, floats8& ai, floats8& xr, floats8& xi,
                               const doubles8& dwr, const doubles8& dwi)
{
    const doubles8 vr = __builtin_convertvector(xr, doubles8);
    const doubles8 vi = __builtin_convertvector(xi, doubles8);
    const floats8 tr = __builtin_convertvector(dwr * vr - dwi * vi, floats8);
    const floats8 ti = __builtin_convertvector(dwr * vi + dwi * vr, floats8);
    xr = ar - tr;
    xi = ai - ti;
    ar = ar + tr;
    ai = ai + ti;
}

void planar_stage_kernel(float* re, float* im, std::int32_t count, std::int32_t le2,
                         std::int32_t first, std::int32_t n, const double* twr, const double* twi)
{
    if (le2 < 8 || n % 8 != 0) {
        avx2::planar_stage_kernel(re, im, count, le2, first, n, twr, twi);
        return;
    }
    const std::int32_t le = le2 * 2;
    for (std::int32_t block = first; block < count; block += le) {
        float* ar = re + block;
        float* ai = im + block;
        float* xr = ar + le2;
        float* xi = ai + le2;
        for (std::int32_t j = 0; j < n; j += 8) {
            floats8 a_r = load_floats8(ar + j), a_i = load_floats8(ai + j);
            floats8 x_r = load_floats8(xr + j), x_i = load_floats8(xi + j);
            butterflies8(a_r, a_i, x_r, x_i, load_doubles8(twr + j), load_doubles8(twi + j));
            store_floats8(xr + j, x_r);
            store_floats8(xi + j, x_i);
            store_floats8(ar + j, a_r);
            store_floats8(ai + j, a_i);
        }
    }
}

void two_stages_kernel(float* re, float* im, std::int32_t count, std::int32_t le2,
                       const double* twr1, const double* twi1, const double* twr2,
                       const double* twi2)
{
    if (le2 < 8) {
        avx2::two_stages_kernel(re, im, count, le2, twr1, twi1, twr2, twi2);
        return;
    }
    for (std::int32_t block = 0; block < count; block += 4 * le2) {
        float* r0 = re + block;
        float* i0 = im + block;
        const auto l2 = 2 * static_cast<std::ptrdiff_t>(le2),
                   l3 = 3 * static_cast<std::ptrdiff_t>(le2);
        for (std::int32_t j = 0; j < le2; j += 8) {
            floats8 ar0 = load_floats8(r0 + j), ai0 = load_floats8(i0 + j);
            floats8 ar1 = load_floats8(r0 + le2 + j), ai1 = load_floats8(i0 + le2 + j);
            floats8 ar2 = load_floats8(r0 + l2 + j), ai2 = load_floats8(i0 + l2 + j);
            floats8 ar3 = load_floats8(r0 + l3 + j), ai3 = load_floats8(i0 + l3 + j);
            const doubles8 wr1 = load_doubles8(twr1 + j), wi1 = load_doubles8(twi1 + j);
            butterflies8(ar0, ai0, ar1, ai1, wr1, wi1);
            butterflies8(ar2, ai2, ar3, ai3, wr1, wi1);
            butterflies8(ar0, ai0, ar2, ai2, load_doubles8(twr2 + j), load_doubles8(twi2 + j));
            butterflies8(ar1, ai1, ar3, ai3, load_doubles8(twr2 + le2 + j),
                         load_doubles8(twi2 + le2 + j));
            store_floats8(r0 + j, ar0);
            store_floats8(i0 + j, ai0);
            store_floats8(r0 + le2 + j, ar1);
            store_floats8(i0 + le2 + j, ai1);
            store_floats8(r0 + l2 + j, ar2);
            store_floats8(i0 + l2 + j, ai2);
            store_floats8(r0 + l3 + j, ar3);
            store_floats8(i0 + l3 + j, ai3);
        }
    }
}

}  // namespace avx512
CHSIM_AVX512_END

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
        std::uint32_t j = bit_reverse(static_cast<std::uint32_t>(m), bits) -
                          static_cast<std::uint32_t>(start);
        if (j < static_cast<std::uint32_t>(half)) put(j, spectrum[m]);
    }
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

void stages_in_blocks(float* re, float* im, std::int32_t count, int first, int stages,
                      const fft_plan& plan)
{
    const std::int32_t size = std::int32_t{1} << stages;
    for (std::int32_t base = 0; base < count; base += size) {
        for (int s = first; s <= stages; ++s) {
            const std::int32_t le2 = std::int32_t{1} << (s - 1);
            planar_stage(re + base, im + base, size, le2, 0, le2, plan.re + (le2 - 1),
                         plan.im + (le2 - 1));
        }
    }
}

// One pass: stages 1..h, the last one into the samples (pass 0 parks the
// first half's outputs, pass 1 joins them with its own into samples and
// lower).  The poll and the label of each stage come in order before the
// stage's values are computed (a group of stages computed together has its
// polls and labels first).  Stages 1..filled have been done by the loading
// (see fill_window): they keep their polls and labels only.
std::int16_t planar_pass(const fft_plan& plan, const stage_context& c, int pass, std::int32_t half,
                         float* re, float* im, std::int16_t* samples, std::int16_t* lower,
                         int filled)
{
    const int h = plan.stages;
    char label[32];
    auto announce = [&](int s) {
        if (stage_stop(c)) return false;
        if (c.verbose) {
            long progress = (pass * 100L + s * 100L / h) / 2;
            std::snprintf(label, sizeof label, "%s%3ld%%",
                          plan.direction == -1 ? "\r IFFT:" : "\r  FFT:", progress);
            stage_label(c, label);
        }
        return true;
    };
    int s = 1;
    const int blocked = h - 1 < cached_stages ? h - 1 : cached_stages;
    if (blocked >= 1) {
        for (; s <= blocked; ++s)
            if (!announce(s)) return -1;
        if (filled < blocked) stages_in_blocks(re, im, half, filled + 1, blocked, plan);
    }
    while (s < h) {
        const std::int32_t le2 = std::int32_t{1} << (s - 1);
        if (s <= filled) {
            if (!announce(s)) return -1;
            ++s;
            continue;
        }
        if (s + 1 < h && le2 >= 4) {
            if (!announce(s) || !announce(s + 1)) return -1;
            two_stages(re, im, half, le2, plan.re + (le2 - 1), plan.im + (le2 - 1),
                       plan.re + (2 * le2 - 1), plan.im + (2 * le2 - 1));
            s += 2;
            continue;
        }
        if (!announce(s)) return -1;
        planar_stage(re, im, half, le2, 0, le2, plan.re + (le2 - 1), plan.im + (le2 - 1));
        ++s;
    }
    if (!announce(h)) return -1;
    const std::int32_t le2 = std::int32_t{1} << (h - 1);
    if (pass == 0)
        park_first_half(re, half, samples);
    else
        join_halves(re, im, half, plan.re + (le2 - 1), plan.im + (le2 - 1), samples, lower);
    return 0;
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
// block of 2^filled values holds x[bitrev(start + block start)] (x the
// spectrum zero-padded to n points).  The same values as the loading and
// those stages (zeros may differ in sign, which no later sum can show:
// a zero added to a value leaves it as it is, and the rounding of the
// last stage gives 0 for either).
void fill_window(std::int32_t n, std::int32_t half, std::int32_t start,
                 const complex_sample* spectrum, std::int32_t p2, int filled, float* re, float* im)
{
    int bits = 0;
    while ((std::int32_t{1} << bits) < n) ++bits;
    const std::int32_t size = std::int32_t{1} << filled;
    for (std::int32_t block = 0; block < half; block += size) {
        const std::uint32_t m = bit_reverse(static_cast<std::uint32_t>(start + block), bits);
        const float vr = static_cast<std::int32_t>(m) < p2 ? spectrum[m].re : 0.0f;
        const float vi = static_cast<std::int32_t>(m) < p2 ? spectrum[m].im : 0.0f;
        for (std::int32_t j = 0; j < size; ++j) {
            re[block + j] = vr;
            im[block + j] = vi;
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

bool fft_plan_make(fft_plan& plan, std::int32_t n, std::int16_t direction, void* memory,
                   std::size_t size)
{
    plan = fft_plan{};
    const std::size_t needed = fft_plan_size(n);
    if (needed == 0 || size < needed || memory == nullptr) return false;
    if (direction != -1 && direction != 1) return false;
    const int h = stage_count(n);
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

    plan.n = n;
    plan.direction = direction;
    plan.stages = h;
    plan.re = re;
    plan.im = im;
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
    auto put = [re, im](std::uint32_t j, const complex_sample& v) {
        re[j] = v.re;
        im[j] = v.im;
    };
    // The stages that only copy are done by the loading.
    const int filled = copying_stages(plan.stages, n, p2);
    for (int pass = 0; pass < 2; ++pass) {
        if (!walk_polls(c, n)) return -1;
        const std::int32_t start = pass == 0 ? 0 : half;
        if (filled > 0) {
            fill_window(n, half, start, spectrum, p2, filled, re, im);
        } else {
            std::memset(re, 0, static_cast<std::size_t>(n) * sizeof(float));
            scatter_window(n, half, start, spectrum, p2, put);
        }
        if (planar_pass(plan, c, pass, half, re, im, samples, samples + half, filled) != 0)
            return -1;
    }
    return 0;
}

}  // namespace chsim

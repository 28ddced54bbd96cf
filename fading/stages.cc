#include "fading/stages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "fading/simd.h"

namespace chsim {

namespace {

constexpr double pi = 3.141592653589793;

inline std::int16_t to_sample(double v) { return static_cast<std::int16_t>(round_half_away(v)); }

}  // namespace

double doppler_bins(std::int32_t n, double fd, double output_rate)
{
    return std::fabs(n / output_rate * fd);
}

std::int32_t spectrum_bins(double x) { return round_half_away(x); }

std::int16_t check_spectrum_bins(std::int32_t p2, const stage_context& c)
{
    if (p2 > 16384) {
        stage_printf(c, "  ERROR: Points*dopplerHz/outputRate must be <= %ld.\n", 16384L);
        stage_printf(c, "         Current value is %ld\n", static_cast<long>(p2));
        return 2;
    }
    if (p2 < 2) {
        stage_printf(c,
                     "  ERROR: Points*dopplerHz/outputRate must round to at least %d.\n"
                     "         dopplerHz = 0.0 Hz is allowed as a special case.\n",
                     2);
        return 2;
    }
    return 0;
}

std::int16_t rand_stage(const stage_context& c, ran_state& state, complex_sample* spectrum,
                        std::int32_t p2)
{
    stage_label(c, "\r RAND:    ");
    if (rand_draws(c, state, spectrum, p2) != 0) return -1;
    rand_variates(spectrum, p2);
    return 0;
}

std::int16_t rand_draws(const stage_context& c, ran_state& state, complex_sample* spectrum,
                        std::int32_t p2)
{
    ran_seed_half_path(state);
    // u1 = draw / 16777216.0 is taken when 0 < u1 <= 1: a draw that is not
    // 0.  The bins between two polls (before bins 1024, 2048, ...) are
    // drawn at once.
    std::int32_t d[2 * 1024];
    for (std::int32_t k = 1; k <= p2;) {
        if (k % 1024 == 0 && stage_stop(c)) return -1;
        std::int32_t last = (k / 1024 + 1) * 1024 - 1;
        if (last > p2) last = p2;
        const std::int32_t bins = last - k + 1;
        ran_next_pairs(state, d, bins);
        std::memcpy(&spectrum[k - 1], d, sizeof(std::int32_t) * 2 * static_cast<std::size_t>(bins));
        k = last + 1;
    }
    return 0;
}

void rand_variates(complex_sample* spectrum, std::int32_t p2)
{
    for (std::int32_t k = 1; k <= p2; ++k) {
        std::int32_t d[2];
        std::memcpy(d, &spectrum[k - 1], sizeof d);
        double u1 = d[0] / 16777216.0;
        double u2 = d[1] / 16777216.0;
        double a = std::sqrt(std::log(u1) * -2.0);
        spectrum[k - 1].re = static_cast<float>(std::cos(6.283185307179586 * u2) * a);
        spectrum[k - 1].im = static_cast<float>(std::sin(6.283185307179586 * u2) * a);
    }
}

std::int16_t mold_stage(const stage_context& c, std::int32_t n, complex_sample* spectrum,
                        std::int32_t p2, double x, doppler_shape shape)
{
    stage_label(c, "\r MOLD:    ");
    const double w = pi / n;
    double g = 0.0;  // the standard shape's running gain, carried from bin to bin
    for (std::int32_t i = 0; i < p2; ++i) {
        if (i % 100 == 0 && stage_stop(c)) return -1;
        // The sample-and-hold output droops as sin(pi f / rate) / (pi f / rate).
        double s = i > 0 ? std::sin(i * w) / (i * w) : 1.0;
        double gain = 0.0;
        if (shape == doppler_shape::classical) {
            gain = classical_amplitude(i, p2, x) / s;
        } else {
            if (g < 3.0) {
                double h = i / x;
                g = h < 1.0 ? 1.0 / std::sqrt(1.0 - h * h) : 3.0;
            }
            if (g > 3.0) g = 3.0;
            g = g / s;
            gain = g;
        }
        spectrum[i].re = static_cast<float>(spectrum[i].re * gain);
        spectrum[i].im = static_cast<float>(spectrum[i].im * gain);
    }
    if (p2 > 0) spectrum[0] = complex_sample{0.0f, 0.0f};
    return 0;
}

// The classical spectrum on this program's bin grid.
//
// Measure frequency u in bins (bin i lies at i x OUTPUT_RATE / N Hz): the
// Doppler frequency is at u = x, which is not an integer, and the bins
// 0 .. p2 - 1 are generated, p2 = x rounded half away from zero.  So
// p2 - 1/2 <= x < p2 + 1/2, and the last bin k = p2 - 1 has
//     k + 1/2 <= x < k + 3/2:
// its cell [k - 1/2, k + 1/2] lies wholly below the Doppler frequency, and
// the strip from k + 1/2 up to x (less than one bin wide) has no bin.
//
// The classical power density per bin is S(u) = 1 / sqrt(1 - (u/x)^2) for
// 0 <= u < x and 0 beyond (a constant factor does not matter: NORM sets
// the level).  A bin of amplitude a over unit complex noise carries the
// power a^2.  Below the last bin S is smooth over a cell, and the bin
// takes its centre value (the midpoint rule):
//     a_i^2 = S(i),   a_i = (1 - (i/x)^2)^(-1/4).
// At u = x the density has an integrable peak, S ~ sqrt(x / (2 (x - u))),
// which no midpoint sample stands for: S(k) would run from sqrt(x/3) to
// sqrt(x) as x - k runs from 3/2 down to 1/2, while the power near the
// edge does not change.  So the last bin carries all the power from the
// lower edge of its cell up to the Doppler frequency:
//     P_k = integral from k - 1/2 to x of du / sqrt(1 - (u/x)^2)
//         = x integral from h0 to 1 of dh / sqrt(1 - h^2)
//         = x (pi/2 - asin h0),   h0 = (k - 1/2) / x,
//     a_k = sqrt(P_k).
// The bins together then hold the whole power x pi / 2 of the spectrum
// but for the cell of bin 0, which is set to 0 (no DC).  (The inverse-DFT
// method of Young and Beaulieu has an integer x = k_m and a bin at the
// Doppler frequency itself; its edge term is this integral taken from
// k_m - 1 to k_m.)  At 45.4 Hz with 65536 points, x = 1249.64 and k = 1249:
// P_k = 53.4, against S(k) = 31.2 and S(k - 1) = 19.5.
double classical_amplitude(std::int32_t i, std::int32_t p2, double x)
{
    if (i == p2 - 1) {
        const double h0 = (i - 0.5) / x;
        if (h0 >= 1.0) return 0.0;
        return std::sqrt(x * (pi / 2 - std::asin(h0 > 0.0 ? h0 : 0.0)));
    }
    const double h = i / x;
    if (h >= 1.0) return 0.0;
    return 1.0 / std::sqrt(std::sqrt(1.0 - h * h));
}

namespace {

typedef std::int16_t shorts4 __attribute__((vector_size(8)));

// The sum of samples[0..n-1]: in eight lanes of 32 bits (each lane takes
// at most 8192 samples at a time, within its range), then in 64 bits.
CHSIM_INLINE std::int64_t sample_sum_body(const std::int16_t* samples, std::int32_t n)
{
    std::int64_t sum = 0;
    std::int32_t i = 0;
    while (n - i >= 8) {
        const std::int32_t end = n - i >= 8 * 8192 ? i + 8 * 8192 : i + (n - i) / 8 * 8;
        ints8 lanes = {};
        for (; i < end; i += 8) lanes += __builtin_convertvector(load_shorts8(samples + i), ints8);
        for (int l = 0; l < 8; ++l) sum += lanes[l];
    }
    for (; i < n; ++i) sum += samples[i];
    return sum;
}

// The sum of (samples[k] - mean)^2 for k = 0, 1, .., n - 1, added in that
// order one at a time; the differences and squares four at a time.
CHSIM_INLINE double squares_body(const std::int16_t* samples, std::int32_t n, double mean)
{
    const doubles4 m = {mean, mean, mean, mean};
    double squares = 0.0;
    std::int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const doubles4 d = simd::generic::load_samples4(samples + k) - m;
        const doubles4 dd = d * d;
        squares += dd[0];
        squares += dd[1];
        squares += dd[2];
        squares += dd[3];
    }
    for (; k < n; ++k) {
        const double d = samples[k] - mean;
        squares += d * d;
    }
    return squares;
}

namespace generic {
std::int64_t sample_sum(const std::int16_t* samples, std::int32_t n)
{
    return sample_sum_body(samples, n);
}
double squares(const std::int16_t* samples, std::int32_t n, double mean)
{
    return squares_body(samples, n, mean);
}
}  // namespace generic

CHSIM_AVX2_BEGIN
namespace avx2 {
std::int64_t sample_sum(const std::int16_t* samples, std::int32_t n)
{
    return sample_sum_body(samples, n);
}
// squares_body with the samples widened by the form's instructions.
double squares(const std::int16_t* samples, std::int32_t n, double mean)
{
    const doubles4 m = {mean, mean, mean, mean};
    double squares = 0.0;
    std::int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const doubles4 d = simd::avx2::load_samples4(samples + k) - m;
        const doubles4 dd = d * d;
        squares += dd[0];
        squares += dd[1];
        squares += dd[2];
        squares += dd[3];
    }
    for (; k < n; ++k) {
        const double d = samples[k] - mean;
        squares += d * d;
    }
    return squares;
}
}  // namespace avx2
CHSIM_AVX2_END

}  // namespace

double sample_std_dev(std::int32_t n, const std::int16_t* samples)
{
    const double mean = static_cast<double>(simd_avx2() ? avx2::sample_sum(samples, n)
                                                        : generic::sample_sum(samples, n)) /
                        n;
    const double squares = simd_avx2() ? avx2::squares(samples, n, mean)
                                       : generic::squares(samples, n, mean);
    return std::sqrt(squares / (n - 1));
}

namespace {

// samples[0..n-1] = to_sample(samples x scale), four at a time lane by
// lane exactly as the scalar rounding does it.
CHSIM_INLINE void scale_samples_body(std::int16_t* samples, std::int32_t n, double scale)
{
    std::int32_t i = 0;
    const doubles4 s = {scale, scale, scale, scale};
    for (; i + 4 <= n; i += 4) {
        shorts4 in;
        std::memcpy(&in, samples + i, sizeof in);
        doubles4 r = __builtin_convertvector(in, doubles4) * s;
        add_signed_halves(r);
        const shorts4 out = __builtin_convertvector(__builtin_convertvector(r, ints4), shorts4);
        std::memcpy(samples + i, &out, sizeof out);
    }
    for (; i < n; ++i) samples[i] = to_sample(samples[i] * scale);
}

namespace generic {
void scale_samples(std::int16_t* samples, std::int32_t n, double scale)
{
    scale_samples_body(samples, n, scale);
}
}  // namespace generic

// scale_samples_body with the form's widening and truncation; the 16-bit
// results keep the low halves of the 32-bit ones, as the casts do.
CHSIM_AVX2_BEGIN
namespace avx2 {
void scale_samples(std::int16_t* samples, std::int32_t n, double scale)
{
    std::int32_t i = 0;
    const doubles4 s = {scale, scale, scale, scale};
    const __m128i low_halves = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1,
                                             -1);
    for (; i + 4 <= n; i += 4) {
        doubles4 r = simd::avx2::load_samples4(samples + i) * s;
        add_signed_halves(r);
        const __m128i t = lanes_as<__m128i>(simd::avx2::truncate(r));
        const __m128i packed = _mm_shuffle_epi8(t, low_halves);
        std::memcpy(samples + i, &packed, 4 * sizeof(std::int16_t));
    }
    for (; i < n; ++i) samples[i] = to_sample(samples[i] * scale);
}
}  // namespace avx2
CHSIM_AVX2_END

// Sixteen at a time in the 8-lane vectors: the same operations lane by
// lane (the sign copied by bits, the truncations of the scalar casts).
// (The zero-masked forms of the instructions: the plain ones start from
// an undefined vector, which one compiler warns about.)
CHSIM_AVX512_BEGIN
namespace avx512 {
CHSIM_INLINE __m256i scale_lanes8(__m128i v, __m512d s)
{
    const __m512i half = _mm512_set1_epi64(0x3fe0000000000000);  // 0.5
    const __m512i sign = _mm512_set1_epi64(std::numeric_limits<std::int64_t>::min());
    __m512d r = _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xff, _mm256_cvtepi16_epi32(v)), s);
    r = _mm512_add_pd(r,
                      _mm512_castsi512_pd(
                          _mm512_or_si512(half, _mm512_and_si512(_mm512_castpd_si512(r), sign))));
    return _mm512_maskz_cvttpd_epi32(0xff, r);
}

void scale_samples(std::int16_t* samples, std::int32_t n, double scale)
{
    std::int32_t i = 0;
    const __m512d s = _mm512_set1_pd(scale);
    for (; i + 16 <= n; i += 16) {
        __m128i a, b;
        std::memcpy(&a, samples + i, sizeof a);
        std::memcpy(&b, samples + i + 8, sizeof b);
        const __m512i t = _mm512_maskz_inserti64x4(0xff, _mm512_castsi256_si512(scale_lanes8(a, s)),
                                                   scale_lanes8(b, s), 1);
        const __m256i out = _mm512_maskz_cvtepi32_epi16(0xffff, t);
        std::memcpy(samples + i, &out, sizeof out);
    }
    avx2::scale_samples(samples + i, n - i, scale);
}
}  // namespace avx512
CHSIM_AVX512_END

void scale_samples(std::int16_t* samples, std::int32_t n, double scale)
{
    CHSIM_SIMD_CALL(scale_samples, samples, n, scale);
}

}  // namespace

std::int16_t norm_stage(const stage_context& c, std::int32_t n, std::int16_t* samples,
                        double std_dev)
{
    stage_label(c, "\r NORM:    ");
    // A transform that rounded to all zeros has no spread to scale: such a
    // half path stays at zero.
    const bool flat = !(std_dev > 0.0);
    const double scale = flat ? 0.0 : 2047.0 / (4.5 * std_dev);
    for (std::int32_t first = 0; first < n; first += 1024) {
        if (stage_stop(c)) return -1;  // at every 1024th sample
        const std::int32_t end = n - first < 1024 ? n : first + 1024;
        if (flat) {
            for (std::int32_t i = first; i < end; ++i) samples[i] = 0;
            continue;
        }
        scale_samples(samples + first, end - first, scale);
    }
    return 0;
}

namespace {

struct clip_window {
    std::int32_t width;  // W, flank width in samples
    double step;         // pi / W

    double raised_cosine(std::int32_t a) const { return 0.5 + 0.5 * std::cos(a * step); }
};

// Scales the excursion with peak `peak` at `pk` down to 2047 under a flat
// top that widens until no flank sample exceeds 2047.
void reduce_excursion(std::int32_t n, std::int16_t* samples, const clip_window& window,
                      std::int32_t peak, std::int32_t pk)
{
    const std::int32_t w = window.width;
    const double depth = 1.0 - 2047.0 / peak;
    std::int32_t el = 0;
    std::int32_t er = 0;
    std::int32_t lo = 0;
    std::int32_t hi = 0;
    std::int32_t first = 0;
    std::int32_t last = 0;
    for (;;) {
        lo = pk - w - el;
        hi = pk + w + er;
        first = lo > 0 ? lo : 0;
        last = hi < n - 1 ? hi : n - 1;
        const std::int32_t left_end = pk - el;   // first index of the flat top
        const std::int32_t right_end = pk + er;  // last index of the flat top
        std::int32_t grow_left = 0;
        std::int32_t grow_right = 0;
        for (std::int32_t j = first; j <= last; ++j) {
            if (j < left_end) {
                double f = 1.0 - window.raised_cosine(j - lo - w) * depth;
                if (round_half_away(std::abs(samples[j]) * f) > 2047) ++grow_left;
            } else if (j > right_end) {
                double f = 1.0 - window.raised_cosine(j - hi + w) * depth;
                if (round_half_away(std::abs(samples[j]) * f) > 2047) ++grow_right;
            }
        }
        if (grow_left == 0 && grow_right == 0) break;
        el += grow_left;
        er += grow_right;
    }
    const double top = 2047.0 / peak;
    for (std::int32_t j = first; j <= last; ++j) {
        double f = top;
        if (j < pk - el)
            f = 1.0 - window.raised_cosine(j - lo - w) * depth;
        else if (j > pk + er)
            f = 1.0 - window.raised_cosine(j - hi + w) * depth;
        samples[j] = to_sample(samples[j] * f);
    }
}

}  // namespace

std::int32_t clip_flank_width(std::int32_t n, double fd, double output_rate)
{
    std::int32_t w = round_half_away(2.0 * output_rate / fd);
    if (w < 0) w = -w;
    if (w < 3) w = 3;
    if (w > n / 2) w = n / 2;
    return w;
}

namespace {

// The first index in [i, stop) whose sample is beyond +-2047, else stop.
namespace generic {
std::int32_t next_beyond_limit(const std::int16_t* samples, std::int32_t i, std::int32_t stop)
{
    for (; i + 8 <= stop; i += 8)
        if (any_beyond_limit(load_shorts8(samples + i))) break;
    for (; i < stop; ++i)
        if (std::abs(static_cast<std::int32_t>(samples[i])) > 2047) return i;
    return stop;
}
}  // namespace generic

// The same, 32 samples a step up to the block that holds the first one.
CHSIM_AVX2_BEGIN
namespace avx2 {
std::int32_t next_beyond_limit(const std::int16_t* samples, std::int32_t i, std::int32_t stop)
{
    const __m256i top = _mm256_set1_epi16(2047);
    const __m256i bottom = _mm256_set1_epi16(-2047);
    for (; i + 32 <= stop; i += 32) {
        __m256i a, b;
        std::memcpy(&a, samples + i, sizeof a);
        std::memcpy(&b, samples + i + 16, sizeof b);
        const __m256i beyond_a = _mm256_or_si256(_mm256_cmpgt_epi16(a, top),
                                                 _mm256_cmpgt_epi16(bottom, a));
        const __m256i beyond_b = _mm256_or_si256(_mm256_cmpgt_epi16(b, top),
                                                 _mm256_cmpgt_epi16(bottom, b));
        const __m256i beyond = _mm256_or_si256(beyond_a, beyond_b);
        if (_mm256_testz_si256(beyond, beyond) == 0) break;
    }
    return generic::next_beyond_limit(samples, i, stop);
}
}  // namespace avx2
CHSIM_AVX2_END

// No AVX-512 form of its own: the AVX2 one serves there.
namespace avx512 {
using namespace avx2;
}  // namespace avx512

std::int32_t next_beyond_limit(const std::int16_t* samples, std::int32_t i, std::int32_t stop)
{
    return CHSIM_SIMD_CALL(next_beyond_limit, samples, i, stop);
}

}  // namespace

std::int16_t clip_stage(const stage_context& c, std::int32_t n, std::int16_t* samples, double fd,
                        double output_rate)
{
    stage_label(c, "\r CLIP:    ");
    const std::int32_t w = clip_flank_width(n, fd, output_rate);
    const clip_window window{w, pi / w};

    bool inside = false;
    std::int32_t peak = 0;
    std::int32_t pk = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (i % 1024 == 0 && stage_stop(c)) return -1;
        if (!inside) {
            // Samples within +-2047 outside an excursion change nothing:
            // on to the next one beyond, stopping at the next poll.
            const std::int32_t block_end = i - i % 1024 + 1024;
            const std::int32_t stop = block_end < n ? block_end : n;
            i = next_beyond_limit(samples, i, stop);
            if (i == stop) {
                --i;  // the loop's step brings the poll at `stop`
                continue;
            }
            inside = true;
            peak = std::abs(static_cast<std::int32_t>(samples[i]));
            pk = i;
            continue;
        }
        std::int32_t v = std::abs(static_cast<std::int32_t>(samples[i]));
        if (v > peak) {
            peak = v;
            pk = i;
        }
        if (v > 2047) continue;
        reduce_excursion(n, samples, window, peak, pk);
        inside = false;
    }
    return 0;
}

double constant_level_db()
{
    return 20.0 * std::log10(std::sqrt(2.0) * 0.2222222222222222 * 2047 / 1968);
}

std::int16_t constant_fill(std::int32_t n, std::int16_t* samples, double level_db)
{
    const std::int16_t level = to_sample(std::pow(10.0, level_db / 20) * 1968 / std::sqrt(2.0));
    for (std::int32_t i = 0; i < n; ++i) samples[i] = level;
    return 0;
}

output_filter output_filter_coefficients(double output_rate)
{
    const double r1 = 3480, r2 = 10000, r3 = 51100, r4 = 13300, r5 = 10000, r6 = 5850;
    const double c1 = 2.2e-8, c2 = 1e-7;
    const double a = (r5 + r6) / (c2 * r5 * r6);
    const double d = c1 * c2 * r1 * r2 * r3;
    const double w0_squared = r3 / d;
    const double two_sigma = (c1 * r1 * r3 + c1 * r2 * r3 - c2 * r1 * r4) / d;
    const double sigma = two_sigma / 2;
    const double wd = std::sqrt(w0_squared - sigma * sigma);
    const double t = 1 / output_rate / 16;
    output_filter f;
    f.k1 = std::exp(-sigma * t) * std::sin(wd * t);
    f.k2 = -2 * std::exp(-sigma * t) * std::cos(wd * t);
    f.k3 = std::exp(-2 * sigma * t);
    f.k4 = -std::exp(-a * t);
    f.g = (1 + f.k1) / (1 + f.k2 + f.k3) / (1 + f.k4);
    return f;
}

void filter_power_start(filter_power& state) { state = filter_power{}; }

void filter_power_feed(filter_power& state, const output_filter& filter, std::int16_t i,
                       std::int16_t q)
{
    // The states stay in registers for the 16 steps of the held pair.
    const double k1 = filter.k1, k2 = filter.k2, k3 = filter.k3, k4 = filter.k4, g = filter.g;
    double s1i = state.s1i, s2i = state.s2i, r1i = state.r1i;
    double s1q = state.s1q, s2q = state.s2q, r1q = state.r1q;
    double sum = state.sum;
    const double ui = i;
    const double uq = q;
    for (int step = 0; step < 16; ++step) {
        double si = ui - k2 * s1i - k3 * s2i;
        double ri = si - k4 * r1i + k1 * s1i;
        double oi = ri / g;
        s2i = s1i;
        s1i = si;
        r1i = ri;
        double sq = uq - k2 * s1q - k3 * s2q;
        double rq = sq - k4 * r1q + k1 * s1q;
        double oq = rq / g;
        s2q = s1q;
        s1q = sq;
        r1q = rq;
        sum = sum + oi * oi + oq * oq;
    }
    state.s1i = s1i;
    state.s2i = s2i;
    state.r1i = r1i;
    state.s1q = s1q;
    state.s2q = s2q;
    state.r1q = r1q;
    state.sum = sum;
}

double filter_power_finish(const filter_power& state, std::int32_t pairs)
{
    if (state.sum > 0) return 10 * std::log10(state.sum / pairs / 3873024 / 16);
    return -100.0;
}

namespace {

typedef std::int16_t shorts2 __attribute__((vector_size(4)));

// rows[j] = (s[0][t + j], s[1][t + j], .., s[7][t + j]) for j = 0..7: eight
// samples of eight streams, from columns into rows by three rounds of
// interleaving (16-bit, 32-bit, 64-bit pieces), so that the filter takes
// the inputs of a step for eight channels at once.
CHSIM_INLINE void transpose8(const std::int16_t* const* s, std::int32_t t, shorts8 (&rows)[8])
{
    shorts8 r[8];
    for (int l = 0; l < 8; ++l) r[l] = load_shorts8(s[l] + t);
    shorts8 a[8];
    for (int k = 0; k < 8; k += 2) {
        a[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 2, 10, 3, 11);
        a[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 4, 12, 5, 13, 6, 14, 7, 15);
    }
    shorts8 b[8];
    for (int k = 0; k < 8; k += 4) {
        b[k] = __builtin_shufflevector(a[k], a[k + 2], 0, 1, 8, 9, 2, 3, 10, 11);
        b[k + 1] = __builtin_shufflevector(a[k], a[k + 2], 4, 5, 12, 13, 6, 7, 14, 15);
        b[k + 2] = __builtin_shufflevector(a[k + 1], a[k + 3], 0, 1, 8, 9, 2, 3, 10, 11);
        b[k + 3] = __builtin_shufflevector(a[k + 1], a[k + 3], 4, 5, 12, 13, 6, 7, 14, 15);
    }
    for (int k = 0, j = 0; k < 4; ++k, j += 2) {
        rows[j] = __builtin_shufflevector(b[k], b[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        rows[j + 1] = __builtin_shufflevector(b[k], b[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// x in each of the W lanes of a vector.
template <typename V, int W>
CHSIM_INLINE V every_lane(double x)
{
    double lanes[W];
    for (double& l : lanes) l = x;
    V v;
    std::memcpy(&v, lanes, sizeof v);
    return v;
}

// v = lanes part x W .. part x W + W - 1 of a row, as doubles (W = 2, 4).
template <int part, typename V>
CHSIM_INLINE void row_part(const shorts8& row, V& v)
{
    if constexpr (sizeof(V) == 4 * sizeof(double)) {
        static_assert(part < 2);
        if constexpr (part == 0)
            v = __builtin_convertvector(__builtin_shufflevector(row, row, 0, 1, 2, 3), V);
        else
            v = __builtin_convertvector(__builtin_shufflevector(row, row, 4, 5, 6, 7), V);
    } else {
        static_assert(sizeof(V) == 2 * sizeof(double) && part < 4);
        v = __builtin_convertvector(__builtin_shufflevector(row, row, 2 * part, 2 * part + 1), V);
    }
}

// The states of `groups` x W paths in the filter.
template <typename V, int groups>
struct filter_lanes_state {
    V k1, k2, k3, k4, g;
    V s1i[groups], s2i[groups], r1i[groups];
    V s1q[groups], s2q[groups], r1q[groups];
    V sum[groups];
};

// The 16 filter steps of the held inputs ui, uq of every group.
template <typename V, int groups>
CHSIM_INLINE void filter_lanes_steps(filter_lanes_state<V, groups>& f, const V* ui, const V* uq)
{
    for (int step = 0; step < 16; ++step) {
        for (int c = 0; c < groups; ++c) {
            V si = ui[c] - f.k2 * f.s1i[c] - f.k3 * f.s2i[c];
            V ri = si - f.k4 * f.r1i[c] + f.k1 * f.s1i[c];
            V oi = ri / f.g;
            f.s2i[c] = f.s1i[c];
            f.s1i[c] = si;
            f.r1i[c] = ri;
            V sq = uq[c] - f.k2 * f.s1q[c] - f.k3 * f.s2q[c];
            V rq = sq - f.k4 * f.r1q[c] + f.k1 * f.s1q[c];
            V oq = rq / f.g;
            f.s2q[c] = f.s1q[c];
            f.s1q[c] = sq;
            f.r1q[c] = rq;
            f.sum[c] = f.sum[c] + oi * oi + oq * oq;
        }
    }
}

// `groups` x W paths through the filter side by side: lane l of group c is
// path W c + l; its I and Q channels are separate vectors so that the sum
// of squares keeps the order of the single-path measurement.  The inputs
// come eight samples at a time from the streams of four paths, I of paths
// 4 s .. 4 s + 3 and their Q (i and q name 4 x `sets` paths; one of W = 2
// takes two groups, one of W = 4 one group).
template <typename V, int W, int groups>
CHSIM_INLINE void filter_lanes_body(const output_filter& filter, std::int32_t n,
                                    const std::int16_t* const* i, const std::int16_t* const* q,
                                    double* sums)
{
    static_assert(W == 2 || W == 4);
    constexpr int sets = W == 4 ? groups : (groups + 1) / 2;
    filter_lanes_state<V, groups> f = {};  // every state and sum 0
    f.k1 = every_lane<V, W>(filter.k1);
    f.k2 = every_lane<V, W>(filter.k2);
    f.k3 = every_lane<V, W>(filter.k3);
    f.k4 = every_lane<V, W>(filter.k4);
    f.g = every_lane<V, W>(filter.g);
    const std::int16_t* streams[sets][8];
    for (int set = 0; set < sets; ++set)
        for (int l = 0; l < 4; ++l) {
            streams[set][l] = i[4 * set + l];
            streams[set][l + 4] = q[4 * set + l];
        }
    std::int32_t t = 0;
    for (; t + 8 <= n; t += 8) {
        shorts8 rows[sets][8];
        for (int set = 0; set < sets; ++set) transpose8(streams[set], t, rows[set]);
        for (int j = 0; j < 8; ++j) {
            V ui[groups], uq[groups];
            for (int set = 0; set < sets; ++set) {
                const shorts8& row = rows[set][j];
                if constexpr (W == 4) {
                    row_part<0>(row, ui[set]);
                    row_part<1>(row, uq[set]);
                } else {
                    row_part<0>(row, ui[2 * set]);
                    row_part<2>(row, uq[2 * set]);
                    if (2 * set + 1 < groups) {
                        row_part<1>(row, ui[2 * set + 1]);
                        row_part<3>(row, uq[2 * set + 1]);
                    }
                }
            }
            filter_lanes_steps<V, groups>(f, ui, uq);
        }
    }
    for (; t < n; ++t) {
        V ui[groups], uq[groups];
        for (int c = 0; c < groups; ++c) {
            double held_i[W], held_q[W];
            for (int l = 0; l < W; ++l) {
                held_i[l] = static_cast<double>(i[W * c + l][t]);
                held_q[l] = static_cast<double>(q[W * c + l][t]);
            }
            std::memcpy(&ui[c], held_i, sizeof held_i);
            std::memcpy(&uq[c], held_q, sizeof held_q);
        }
        filter_lanes_steps<V, groups>(f, ui, uq);
    }
    for (int c = 0; c < groups; ++c)
        for (int l = 0; l < W; ++l) sums[W * c + l] = f.sum[c][l];
}

// Up to 8 paths (`groups` of two) in the 2-lane vectors every x86-64 has.
namespace generic {
void filter_lanes(int groups, const output_filter& filter, std::int32_t n,
                  const std::int16_t* const* i, const std::int16_t* const* q, double* sums)
{
    switch (groups) {
    case 1: filter_lanes_body<doubles2, 2, 1>(filter, n, i, q, sums); break;
    case 2: filter_lanes_body<doubles2, 2, 2>(filter, n, i, q, sums); break;
    case 3: filter_lanes_body<doubles2, 2, 3>(filter, n, i, q, sums); break;
    default: filter_lanes_body<doubles2, 2, 4>(filter, n, i, q, sums); break;
    }
}
}  // namespace generic

// Up to 12 paths (`groups` of four) in the 4-lane vectors of AVX.
CHSIM_AVX2_BEGIN
namespace avx2 {
void filter_lanes(int groups, const output_filter& filter, std::int32_t n,
                  const std::int16_t* const* i, const std::int16_t* const* q, double* sums)
{
    switch (groups) {
    case 1: filter_lanes_body<doubles4, 4, 1>(filter, n, i, q, sums); break;
    case 2: filter_lanes_body<doubles4, 4, 2>(filter, n, i, q, sums); break;
    default: filter_lanes_body<doubles4, 4, 3>(filter, n, i, q, sums); break;
    }
}
}  // namespace avx2
CHSIM_AVX2_END

// Up to 12 paths in the 8-lane vectors of AVX-512, whose 24 channels fill
// three vectors: the I channels of paths 1-8, their Q channels, and the I
// (lanes 0-3) and Q (lanes 4-7) channels of paths 9-12.  `full`: the first
// two are used (8 paths of fi, fq); `mixed`: the third (4 paths of mi, mq).
// Every lane does the operations of the single-path measurement; the
// mixed vector's sums add the I square before the Q square, as it does.
CHSIM_AVX512_BEGIN
namespace avx512 {

struct filter_lanes8_state {
    doubles8 k1, k2, k3, k4, g;
    doubles8 s1i, s2i, r1i, s1q, s2q, r1q, sum;
    doubles8 s1m, s2m, r1m;
    doubles4 summ;
};

// The 16 filter steps of the held inputs ui, uq (full) and um (mixed).
template <bool full, bool mixed>
CHSIM_INLINE void filter_lanes8_steps(filter_lanes8_state& f, const doubles8& ui,
                                      const doubles8& uq, const doubles8& um)
{
    for (int step = 0; step < 16; ++step) {
        if (full) {
            doubles8 si = ui - f.k2 * f.s1i - f.k3 * f.s2i;
            doubles8 ri = si - f.k4 * f.r1i + f.k1 * f.s1i;
            doubles8 oi = ri / f.g;
            f.s2i = f.s1i;
            f.s1i = si;
            f.r1i = ri;
            doubles8 sq = uq - f.k2 * f.s1q - f.k3 * f.s2q;
            doubles8 rq = sq - f.k4 * f.r1q + f.k1 * f.s1q;
            doubles8 oq = rq / f.g;
            f.s2q = f.s1q;
            f.s1q = sq;
            f.r1q = rq;
            f.sum = f.sum + oi * oi + oq * oq;
        }
        if (mixed) {
            doubles8 sm = um - f.k2 * f.s1m - f.k3 * f.s2m;
            doubles8 rm = sm - f.k4 * f.r1m + f.k1 * f.s1m;
            doubles8 om = rm / f.g;
            f.s2m = f.s1m;
            f.s1m = sm;
            f.r1m = rm;
            const doubles8 squares = om * om;
            const doubles4 of_i = __builtin_shufflevector(squares, squares, 0, 1, 2, 3);
            const doubles4 of_q = __builtin_shufflevector(squares, squares, 4, 5, 6, 7);
            f.summ = f.summ + of_i + of_q;
        }
    }
}

CHSIM_INLINE doubles8 broadcast8(double x) { return doubles8{x, x, x, x, x, x, x, x}; }

// The eight samples of a row as doubles, in two instructions (the
// compilers split the plain conversion of a whole vector into halves).
CHSIM_INLINE doubles8 widen_row(const shorts8& row)
{
    const __m256i words = _mm256_cvtepi16_epi32(lanes_as<__m128i>(row));
    return _mm512_maskz_cvtepi32_pd(0xff, words);
}

// The inputs come eight samples at a time from the streams (fi, fq and
// mi followed by mq), turned into rows.
template <bool full, bool mixed>
CHSIM_INLINE void filter_lanes8_body(const output_filter& filter, std::int32_t n,
                                     const std::int16_t* const* fi, const std::int16_t* const* fq,
                                     const std::int16_t* const* mi, const std::int16_t* const* mq,
                                     double* full_sums, double* mixed_sums)
{
    filter_lanes8_state f = {};  // every state and sum 0
    f.k1 = broadcast8(filter.k1);
    f.k2 = broadcast8(filter.k2);
    f.k3 = broadcast8(filter.k3);
    f.k4 = broadcast8(filter.k4);
    f.g = broadcast8(filter.g);
    const doubles8 zero = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const std::int16_t* ms[8];
    for (int l = 0; l < 4; ++l) {
        ms[l] = mi[l];
        ms[l + 4] = mq[l];
    }
    std::int32_t t = 0;
    for (; t + 8 <= n; t += 8) {
        shorts8 ri[8], rq[8], rm[8];
        if (full) {
            transpose8(fi, t, ri);
            transpose8(fq, t, rq);
        }
        if (mixed) transpose8(ms, t, rm);
        for (int j = 0; j < 8; ++j)
            filter_lanes8_steps<full, mixed>(f, full ? widen_row(ri[j]) : zero,
                                             full ? widen_row(rq[j]) : zero,
                                             mixed ? widen_row(rm[j]) : zero);
    }
    for (; t < n; ++t) {
        doubles8 ui = zero, uq = zero, um = zero;
        if (full) {
            for (int l = 0; l < 8; ++l) {
                ui[l] = static_cast<double>(fi[l][t]);
                uq[l] = static_cast<double>(fq[l][t]);
            }
        }
        if (mixed) {
            for (int l = 0; l < 4; ++l) {
                um[l] = static_cast<double>(mi[l][t]);
                um[l + 4] = static_cast<double>(mq[l][t]);
            }
        }
        filter_lanes8_steps<full, mixed>(f, ui, uq, um);
    }
    if (full)
        for (int l = 0; l < 8; ++l) full_sums[l] = f.sum[l];
    if (mixed)
        for (int l = 0; l < 4; ++l) mixed_sums[l] = f.summ[l];
}

// sums[p] for paths 0..paths-1 (1..12 of them).
void filter_lanes8(int paths, const output_filter& filter, std::int32_t n,
                   const std::int16_t* const* i, const std::int16_t* const* q, double* sums)
{
    // A missing lane repeats the first path of its vector and is not reported.
    const int in_full = paths > 4 ? (paths < 8 ? paths : 8) : 0;
    const int in_mixed = paths - in_full;
    const std::int16_t* fi[8];
    const std::int16_t* fq[8];
    const std::int16_t* mi[4];
    const std::int16_t* mq[4];
    for (int l = 0; l < 8; ++l) {
        fi[l] = i[l < in_full ? l : 0];
        fq[l] = q[l < in_full ? l : 0];
    }
    for (int l = 0; l < 4; ++l) {
        // (No mixed vector: its lanes only name a path, they are not run.)
        const int source = in_mixed > 0 ? in_full + (l < in_mixed ? l : 0) : 0;
        mi[l] = i[source];
        mq[l] = q[source];
    }
    double full_sums[8], mixed_sums[4];
    if (in_full > 0 && in_mixed > 0)
        filter_lanes8_body<true, true>(filter, n, fi, fq, mi, mq, full_sums, mixed_sums);
    else if (in_full > 0)
        filter_lanes8_body<true, false>(filter, n, fi, fq, mi, mq, full_sums, mixed_sums);
    else
        filter_lanes8_body<false, true>(filter, n, fi, fq, mi, mq, full_sums, mixed_sums);
    for (int p = 0; p < in_full; ++p) sums[p] = full_sums[p];
    for (int p = 0; p < in_mixed; ++p) sums[in_full + p] = mixed_sums[p];
}

}  // namespace avx512
CHSIM_AVX512_END

}  // namespace

double output_filter_power(const output_filter& filter, std::int32_t n, const std::int16_t* i,
                           const std::int16_t* q)
{
    double power = 0.0;
    output_filter_power_paths(filter, n, 1, &i, &q, &power);
    return power;
}

void output_filter_power_paths(const output_filter& filter, std::int32_t n, int paths,
                               const std::int16_t* const* i, const std::int16_t* const* q,
                               double* rel_power)
{
    // Paths go through in batches of up to 8, in groups of as many as the
    // vector has lanes; a missing lane of the last group repeats a path and
    // is not reported.
    constexpr int most = 12;
    if (simd_avx512() && paths > 2) {
        for (int first = 0; first < paths; first += most) {
            const int count = paths - first < most ? paths - first : most;
            double sums[most] = {};
            avx512::filter_lanes8(count, filter, n, i + first, q + first, sums);
            for (int p = 0; p < count; ++p) {
                filter_power state;
                state.sum = sums[p];
                rel_power[first + p] = filter_power_finish(state, n);
            }
        }
        return;
    }
    const bool wide = simd_avx2() && paths > 2;
    const int width = wide ? 4 : 2;
    const int batch = width == 4 ? 12 : 8;
    for (int first = 0; first < paths; first += batch) {
        const int count = paths - first < batch ? paths - first : batch;
        const int groups = (count + width - 1) / width;
        const std::int16_t* bi[most];
        const std::int16_t* bq[most];
        for (int p = 0; p < most; ++p) {
            const int source = first + (p < count ? p : 0);
            bi[p] = i[source];
            bq[p] = q[source];
        }
        double sums[most] = {};
        if (wide)
            avx2::filter_lanes(groups, filter, n, bi, bq, sums);
        else
            generic::filter_lanes(groups, filter, n, bi, bq, sums);
        for (int p = 0; p < count; ++p) {
            filter_power state;
            state.sum = sums[p];
            rel_power[first + p] = filter_power_finish(state, n);
        }
    }
}

}  // namespace chsim

// The vector kernels of the planar transform.  This file is included
// once per instruction-set form by fft.cc, each time into the namespace of
// the form, which provides before it:
//   lanes        the float vector of the form's widest lanes (floats4 or
//                floats8; floats4 is used for the short stages besides),
//   widen, narrow, truncate of floats4/doubles4 and of `lanes`,
//   put_samples(p, ints) and get_samples(floats&, p) of `lanes`.
// It has no include guard on purpose and is part of fft.cc only.  Every
// lane does exactly the scalar operations of the transform, in the same
// order: the forms differ in speed only.
//
// Its functions are defined here on purpose, once per form's namespace.
// NOLINTBEGIN(misc-definitions-in-headers)

template <typename F>
using doubles_for = typename doubles_of<F>::type;

template <typename F>
constexpr std::int32_t lane_count = sizeof(F) / sizeof(float);

// A vector of any lane type from memory, and back (unaligned).
template <typename Vector, typename T>
CHSIM_INLINE Vector load_lanes(const T* p)
{
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename Vector, typename T>
CHSIM_INLINE void store_lanes(T* p, const Vector& v)
{
    std::memcpy(p, &v, sizeof v);
}

// The real and imaginary parts of the values of a vector's lanes.
template <typename F>
struct complex_lanes {
    F r;
    F i;
};

template <typename F>
CHSIM_INLINE complex_lanes<F> load_complex(const float* re, const float* im, std::ptrdiff_t k)
{
    return {load_lanes<F>(re + k), load_lanes<F>(im + k)};
}

template <typename F>
CHSIM_INLINE void store_complex(float* re, float* im, std::ptrdiff_t k, const complex_lanes<F>& v)
{
    store_lanes(re + k, v.r);
    store_lanes(im + k, v.i);
}

// v in every lane (a copy: the sign of a zero is kept).
template <typename F>
CHSIM_INLINE F broadcast(float v)
{
    F f;
    for (int l = 0; l < lane_count<F>; ++l) f[l] = v;
    return f;
}

// The butterflies of the lanes: upper a, lower x, the factors from
// twr/twi.  Each lane does exactly the scalar butterfly: t = u x x
// (products and sums in double, rounded to float), x = a - t, a = a + t.
template <typename F>
CHSIM_INLINE void butterflies(complex_lanes<F>& a, complex_lanes<F>& x, const double* twr,
                              const double* twi)
{
    using D = doubles_for<F>;
    const D wr = load_lanes<D>(twr), wi = load_lanes<D>(twi);
    const D vr = widen(x.r), vi = widen(x.i);
    const F tr = narrow(wr * vr - wi * vi);
    const F ti = narrow(wr * vi + wi * vr);
    x.r = a.r - tr;
    x.i = a.i - ti;
    a.r = a.r + tr;
    a.i = a.i + ti;
}

// The same butterflies with only the real parts of the outputs (all the
// last stage of pass 0 reads).
template <typename F>
CHSIM_INLINE void butterflies_real(complex_lanes<F>& a, complex_lanes<F>& x, const double* twr,
                                   const double* twi)
{
    using D = doubles_for<F>;
    const D wr = load_lanes<D>(twr), wi = load_lanes<D>(twi);
    const D vr = widen(x.r), vi = widen(x.i);
    const F tr = narrow(wr * vr - wi * vi);
    x.r = a.r - tr;
    a.r = a.r + tr;
}

// The 32-bit integers of the lanes of a float vector.
// R of each lane of a float vector, into p[0..lanes-1]: limited to
// +-32767, then rounded half away from zero, exactly as limit_and_round
// does it in double.  With i = trunc(f), f - i is exact (the fraction of
// f), and trunc(2 (f - i)) is the step away from zero: -1, 0 or 1.
template <typename F>
CHSIM_INLINE void put_rounded(std::int16_t* p, F f)
{
    using I = decltype(to_ints(f));
    f = limit_32767(f);
    const I i = to_ints(f);
    const F fraction = f - to_floats(i);
    const I step = to_ints(fraction + fraction);
    put_samples(p, i + step);
}

// The stages le2, 2 le2, ..., 2^(K-1) le2 on the values v[m] at m le2 + j
// (m < 2^K) of a block of 2^K le2, le2 a multiple of the lanes: stage k
// pairs v[m] with v[m + 2^k] (bit k of m clear), whose factor is number
// (m mod 2^k) le2 + j of its stage.  Each butterfly is the very one of the
// stage-by-stage order.
// (With `values` > 2^K, v holds several such blocks side by side.)
template <int K, int values, typename F>
CHSIM_INLINE void run_stages(complex_lanes<F>* v, std::int32_t le2, std::int32_t j,
                             const double* plan_re, const double* plan_im)
{
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
        const std::ptrdiff_t table = (std::ptrdiff_t{le2} << k) - 1;
        const int span = 1 << k;
#pragma GCC unroll 8
        for (int m = 0; m < values; ++m) {
            if ((m & span) != 0) continue;
            const std::ptrdiff_t t = table + (m & (span - 1)) * std::ptrdiff_t{le2} + j;
            butterflies(v[m], v[m + span], plan_re + t, plan_im + t);
        }
    }
}

// K stages (le2 .. 2^(K-1) le2) over re/im[0..count-1] in one sweep: for
// each j the 2^K values j + m le2 of a block of 2^K le2 go through all K
// stages while held.
template <int K, typename F>
void sweep(float* re, float* im, std::int32_t count, std::int32_t le2, const double* plan_re,
           const double* plan_im)
{
    constexpr int values = 1 << K;
    for (std::int32_t block = 0; block < count; block += values * le2) {
        float* r = re + block;
        float* i = im + block;
        for (std::int32_t j = 0; j < le2; j += lane_count<F>) {
            complex_lanes<F> v[values];
#pragma GCC unroll 8
            for (int m = 0; m < values; ++m) v[m] = load_complex<F>(r, i, m * le2 + j);
            run_stages<K, values>(v, le2, j, plan_re, plan_im);
#pragma GCC unroll 8
            for (int m = 0; m < values; ++m) store_complex(r, i, m * le2 + j, v[m]);
        }
    }
}

// Stages 1 and 2 (le2 = 1 or 2): a block is shorter than the vector, so
// the lanes take the butterflies of several blocks at once.
template <std::int32_t le2>
void short_block_stage(float* re, float* im, std::int32_t count, const double* twr,
                       const double* twi)
{
    static_assert(le2 == 1 || le2 == 2);
    const doubles4 wr = le2 == 1 ? doubles4{twr[0], twr[0], twr[0], twr[0]}
                                 : doubles4{twr[0], twr[1], twr[0], twr[1]};
    const doubles4 wi = le2 == 1 ? doubles4{twi[0], twi[0], twi[0], twi[0]}
                                 : doubles4{twi[0], twi[1], twi[0], twi[1]};
    std::int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const floats4 r0 = load_floats4(re + k), r1 = load_floats4(re + k + 4);
        const floats4 i0 = load_floats4(im + k), i1 = load_floats4(im + k + 4);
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
        const doubles4 vr = widen(xr);
        const doubles4 vi = widen(xi);
        const floats4 tr = narrow(wr * vr - wi * vi);
        const floats4 ti = narrow(wr * vi + wi * vr);
        xr = ar - tr;
        xi = ai - ti;
        ar = ar + tr;
        ai = ai + ti;
        if constexpr (le2 == 1) {
            store_floats4(re + k, __builtin_shufflevector(ar, xr, 0, 4, 1, 5));
            store_floats4(re + k + 4, __builtin_shufflevector(ar, xr, 2, 6, 3, 7));
            store_floats4(im + k, __builtin_shufflevector(ai, xi, 0, 4, 1, 5));
            store_floats4(im + k + 4, __builtin_shufflevector(ai, xi, 2, 6, 3, 7));
        } else {
            store_floats4(re + k, __builtin_shufflevector(ar, xr, 0, 1, 4, 5));
            store_floats4(re + k + 4, __builtin_shufflevector(ar, xr, 2, 3, 6, 7));
            store_floats4(im + k, __builtin_shufflevector(ai, xi, 0, 1, 4, 5));
            store_floats4(im + k + 4, __builtin_shufflevector(ai, xi, 2, 3, 6, 7));
        }
    }
    for (; k < count; k += 2 * le2)
        for (std::int32_t j = 0; j < le2; ++j)
            butterfly(re[k + j], im[k + j], re[k + j + le2], im[k + j + le2], twr[j], twi[j]);
}

// Stages first..last (1-based) over re/im[0..count-1], count a power of
// two of at least 2^last: two of them in each sweep.  (Three in a sweep
// measured slower in every form: the values no longer fit the registers.)
void stages_kernel(float* re, float* im, std::int32_t count, int first, int last,
                   const double* plan_re, const double* plan_im)
{
    int s = first;
    while (s <= last) {
        const std::int32_t le2 = std::int32_t{1} << (s - 1);
        const double* twr = plan_re + (le2 - 1);
        const double* twi = plan_im + (le2 - 1);
        if (le2 == 1) {
            short_block_stage<1>(re, im, count, twr, twi);
            ++s;
            continue;
        }
        if (le2 == 2) {
            short_block_stage<2>(re, im, count, twr, twi);
            ++s;
            continue;
        }
        if (le2 < lane_count<lanes>) {
            sweep<1, floats4>(re, im, count, le2, plan_re, plan_im);
            ++s;
            continue;
        }
        if (s < last) {
            sweep<2, lanes>(re, im, count, le2, plan_re, plan_im);
            s += 2;
        } else {
            sweep<1, lanes>(re, im, count, le2, plan_re, plan_im);
            ++s;
        }
    }
}

// x[bitrev(i)]: the spectrum zero-padded to 2^bits points, in bit-reversed
// order.
CHSIM_INLINE complex_sample reversed_bin(std::uint32_t i, int bits, const complex_sample* spectrum,
                                         std::int32_t p2)
{
    const std::uint32_t m = bit_reverse(i, bits);
    return static_cast<std::int32_t>(m) < p2 ? spectrum[m] : complex_sample{0.0f, 0.0f};
}

// The values re/im[0..count-1] at window index `first` on (the window of a
// 2^bits-point transform) after its first `filled` stages, which only
// copy (each run of 2^filled values holds the bin of its first index),
// and the next one, of le2 = 2^filled (a multiple of the lanes of F): the upper
// value of each of its butterflies is one run's bin, the lower the next
// run's, both read from the spectrum.
template <typename F>
void fill_stage(float* re, float* im, std::int32_t count, int filled, std::uint32_t first, int bits,
                const complex_sample* spectrum, std::int32_t p2, const double* plan_re,
                const double* plan_im)
{
    const std::int32_t le2 = std::int32_t{1} << filled;
    const double* twr = plan_re + (le2 - 1);
    const double* twi = plan_im + (le2 - 1);
    for (std::int32_t q = 0; q < count; q += 2 * le2) {
        const complex_sample a = reversed_bin(first + static_cast<std::uint32_t>(q), bits, spectrum,
                                              p2);
        const complex_sample x = reversed_bin(first + static_cast<std::uint32_t>(q + le2), bits,
                                              spectrum, p2);
        const complex_lanes<F> upper{broadcast<F>(a.re), broadcast<F>(a.im)};
        const complex_lanes<F> lower{broadcast<F>(x.re), broadcast<F>(x.im)};
        for (std::int32_t j = 0; j < le2; j += lane_count<F>) {
            complex_lanes<F> u = upper, v = lower;
            butterflies(u, v, twr + j, twi + j);
            store_complex(re, im, q + j, u);
            store_complex(re, im, q + le2 + j, v);
        }
    }
}

// fill_stage for 2^filled >= 4, in the form's lanes or in four.
void fill_stage_kernel(float* re, float* im, std::int32_t count, int filled, std::uint32_t first,
                       int bits, const complex_sample* spectrum, std::int32_t p2,
                       const double* plan_re, const double* plan_im)
{
    if ((std::int32_t{1} << filled) < lane_count<lanes>)
        fill_stage<floats4>(re, im, count, filled, first, bits, spectrum, p2, plan_re, plan_im);
    else
        fill_stage<lanes>(re, im, count, filled, first, bits, spectrum, p2, plan_re, plan_im);
}

// The last K stages of a pass over re/im[0..half-1] (le2 = half / 2^K up
// to half / 2; none for K = 0) in one sweep, and the pass's end, the stage
// of le2 = half: pass 0 (join false) parks R(32 x re) of each output in
// samples; pass 1 joins t = (re x ur - im x ui) x 32 as a float with the
// parked integer a: R(a + t) to samples, R(a - t) to lower.  Both in
// floats, with the same results: 32 x re is exact, and a +- t in double
// rounded to float is the float sum or difference (double has more than
// twice the bits of float, so rounding twice is rounding once).
template <int K, bool join>
void last_sweep(const float* re, const float* im, std::int32_t half, const double* plan_re,
                const double* plan_im, std::int16_t* samples, std::int16_t* lower)
{
    using F = lanes;
    using D = doubles_for<F>;
    constexpr int values = 1 << K;
    const std::int32_t le2 = half >> K;
    const double* lr = plan_re + (half - 1);
    const double* li = plan_im + (half - 1);
    D scale;
    for (int l = 0; l < lane_count<F>; ++l) scale[l] = 32.0;
    const F scale_floats = broadcast<F>(32.0f);
    for (std::int32_t j = 0; j < le2; j += lane_count<F>) {
        complex_lanes<F> v[values];
#pragma GCC unroll 8
        for (int m = 0; m < values; ++m) v[m] = load_complex<F>(re, im, m * le2 + j);
        if constexpr (K > 0) {
            run_stages<K - 1, values>(v, le2, j, plan_re, plan_im);
            const std::ptrdiff_t top = (std::ptrdiff_t{le2} << (K - 1)) - 1;
#pragma GCC unroll 4
            for (int m = 0; m < values / 2; ++m) {
                const std::ptrdiff_t t = top + m * std::ptrdiff_t{le2} + j;
                if constexpr (join)
                    butterflies(v[m], v[m + values / 2], plan_re + t, plan_im + t);
                else
                    butterflies_real(v[m], v[m + values / 2], plan_re + t, plan_im + t);
            }
        }
#pragma GCC unroll 8
        for (int m = 0; m < values; ++m) {
            const std::ptrdiff_t k = m * std::ptrdiff_t{le2} + j;
            if constexpr (join) {
                const D wr = load_lanes<D>(lr + k), wi = load_lanes<D>(li + k);
                const F t = narrow((widen(v[m].r) * wr - widen(v[m].i) * wi) * scale);
                F a;
                get_samples(a, samples + k);
                put_rounded(lower + k, a - t);
                put_rounded(samples + k, a + t);
            } else {
                put_rounded(samples + k, v[m].r * scale_floats);
            }
        }
    }
}

// The last stage of pass `pass` (stages 1) or none (0), and its end (see
// last_sweep).
void last_sweep_kernel(int pass, int stages, const float* re, const float* im, std::int32_t half,
                       const double* plan_re, const double* plan_im, std::int16_t* samples,
                       std::int16_t* lower)
{
    if (stages >= 1) {
        if (pass == 0)
            last_sweep<1, false>(re, im, half, plan_re, plan_im, samples, lower);
        else
            last_sweep<1, true>(re, im, half, plan_re, plan_im, samples, lower);
        return;
    }
    if (pass == 0)
        last_sweep<0, false>(re, im, half, plan_re, plan_im, samples, lower);
    else
        last_sweep<0, true>(re, im, half, plan_re, plan_im, samples, lower);
}

// NOLINTEND(misc-definitions-in-headers)

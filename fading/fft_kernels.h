// The vector kernels of the planar transform.  This file is included
// twice by fft.cc, once for every x86-64 and once inside a region built for
// AVX2, each time into its own namespace; it has no include guard on
// purpose and is part of fft.cc only.  Every lane does exactly the scalar
// operations of the transform, in the same order.  CHSIM_FFT_KERNELS_AVX2
// is 1 for the AVX2 form, else 0.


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

// The conversions between four floats and four doubles: the single
// instructions of AVX in the AVX2 form (the same values).
#if CHSIM_FFT_KERNELS_AVX2
#define CHSIM_WIDE(v) __builtin_ia32_cvtps2pd256(v)
#define CHSIM_NARROW(v) __builtin_ia32_cvtpd2ps256(v)
#else
#define CHSIM_WIDE(v) __builtin_convertvector(v, doubles4)
#define CHSIM_NARROW(v) __builtin_convertvector(v, floats4)
#endif

// Four butterflies in the vector lanes: upper (ar, ai), lower (xr, xi),
// factors (wr, wi).  Each lane does exactly the scalar operations.
__attribute__((always_inline)) inline void butterflies4(floats4& ar, floats4& ai, floats4& xr, floats4& xi,
                         const doubles4& dwr, const doubles4& dwi)
{
    const doubles4 vr = CHSIM_WIDE(xr);
    const doubles4 vi = CHSIM_WIDE(xi);
    const floats4 tr = CHSIM_NARROW(dwr * vr - dwi * vi);
    const floats4 ti = CHSIM_NARROW(dwr * vi + dwi * vr);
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

void planar_stage_kernel(float* re, float* im, std::int32_t count, std::int32_t le2,
                         std::int32_t first, std::int32_t n, const double* twr,
                         const double* twi)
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
__attribute__((always_inline)) inline ints4 limit_and_round4(doubles4 v)
{
    floats4 f = CHSIM_NARROW(v);
    const floats4 top = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
    const floats4 bottom = -top;
    f = f > top ? top : f;
    f = f < bottom ? bottom : f;
    const doubles4 d = CHSIM_WIDE(f);
    const doubles4 half = {0.5, 0.5, 0.5, 0.5};
    // The half with the sign of d (a vector cast keeps the bits).
    const longs4 sign = (longs4)d & std::numeric_limits<std::int64_t>::min();
    const doubles4 signed_half = (doubles4)((longs4)half | sign);
#if CHSIM_FFT_KERNELS_AVX2
    return __builtin_ia32_cvttpd2dq256(d + signed_half);
#else
    return __builtin_convertvector(d + signed_half, ints4);
#endif
}

// Four results of R (all within +-32767) as 16-bit samples.
__attribute__((always_inline)) inline void store_samples4(std::int16_t* p, ints4 v)
{
#if CHSIM_FFT_KERNELS_AVX2
    const shorts8 packed = __builtin_ia32_packssdw128(v, v);
    std::memcpy(p, &packed, 4 * sizeof(std::int16_t));
#else
    for (int l = 0; l < 4; ++l) p[l] = static_cast<std::int16_t>(v[l]);
#endif
}

// Four 16-bit samples as doubles.
__attribute__((always_inline)) inline void load_samples4(const std::int16_t* p, doubles4& a)
{
#if CHSIM_FFT_KERNELS_AVX2
    std::int64_t bits;
    std::memcpy(&bits, p, sizeof bits);
    const quads2 v = {bits, 0};
    a = __builtin_ia32_cvtdq2pd256(__builtin_ia32_pmovsxwd128((shorts8)v));
#else
    a = doubles4{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                 static_cast<double>(p[3])};
#endif
}

// The last stage of pass 0: the first half's outputs R(32 x re), parked as
// 16-bit samples.
void park_kernel(const float* re, std::int32_t half, std::int16_t* samples)
{
    std::int32_t j = 0;
    const doubles4 scale = {32.0, 32.0, 32.0, 32.0};
    for (; j + 4 <= half; j += 4)
        store_samples4(samples + j, limit_and_round4(CHSIM_WIDE(load4(re + j)) * scale));
    for (; j < half; ++j) samples[j] = limit_and_round(32.0 * static_cast<double>(re[j]));
}

// The last stage of pass 1: t = (re x ur - im x ui) x 32 as a float joins
// the parked integer a: R(a + t) above, R(a - t) to `lower`.
void join_kernel(const float* re, const float* im, std::int32_t half, const double* twr,
                 const double* twi, std::int16_t* samples, std::int16_t* lower)
{
    std::int32_t j = 0;
    const doubles4 scale = {32.0, 32.0, 32.0, 32.0};
    for (; j + 4 <= half; j += 4) {
        doubles4 wr, wi;
        std::memcpy(&wr, twr + j, sizeof wr);
        std::memcpy(&wi, twi + j, sizeof wi);
        const doubles4 vr = CHSIM_WIDE(load4(re + j));
        const doubles4 vi = CHSIM_WIDE(load4(im + j));
        const floats4 t = CHSIM_NARROW((vr * wr - vi * wi) * scale);
        const doubles4 td = CHSIM_WIDE(t);
        doubles4 a;
        load_samples4(samples + j, a);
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

// Two stages in one sweep: the stage of le2 (>= 4, a multiple of 4) and
// the next one (2 le2).  For each j the four values j, j + le2, j + 2 le2
// and j + 3 le2 of a block of 4 le2 go through both stages while held:
// each butterfly is the very one of the stage-by-stage order.
void two_stages_kernel(float* re, float* im, std::int32_t count, std::int32_t le2,
                       const double* twr1, const double* twi1, const double* twr2,
                       const double* twi2)
{
    for (std::int32_t block = 0; block < count; block += 4 * le2) {
        float* r0 = re + block;
        float* i0 = im + block;
        for (std::int32_t j = 0; j < le2; j += 4) {
            floats4 ar0 = load4(r0 + j), ai0 = load4(i0 + j);
            floats4 ar1 = load4(r0 + le2 + j), ai1 = load4(i0 + le2 + j);
            floats4 ar2 = load4(r0 + 2 * le2 + j), ai2 = load4(i0 + 2 * le2 + j);
            floats4 ar3 = load4(r0 + 3 * le2 + j), ai3 = load4(i0 + 3 * le2 + j);
            doubles4 wr, wi;
            std::memcpy(&wr, twr1 + j, sizeof wr);
            std::memcpy(&wi, twi1 + j, sizeof wi);
            butterflies4(ar0, ai0, ar1, ai1, wr, wi);
            butterflies4(ar2, ai2, ar3, ai3, wr, wi);
            std::memcpy(&wr, twr2 + j, sizeof wr);
            std::memcpy(&wi, twi2 + j, sizeof wi);
            butterflies4(ar0, ai0, ar2, ai2, wr, wi);
            std::memcpy(&wr, twr2 + le2 + j, sizeof wr);
            std::memcpy(&wi, twi2 + le2 + j, sizeof wi);
            butterflies4(ar1, ai1, ar3, ai3, wr, wi);
            store4(r0 + j, ar0);
            store4(i0 + j, ai0);
            store4(r0 + le2 + j, ar1);
            store4(i0 + le2 + j, ai1);
            store4(r0 + 2 * le2 + j, ar2);
            store4(i0 + 2 * le2 + j, ai2);
            store4(r0 + 3 * le2 + j, ar3);
            store4(i0 + 3 * le2 + j, ai3);
        }
    }
}

#undef CHSIM_WIDE
#undef CHSIM_NARROW

// The vector kernels of the planar transform.  This file is included
// once per instruction-set form by fft.cc, each time into the namespace of
// the form with that form's conversions (widen, narrow, truncate,
// store_samples4, load_samples4 of fading/simd.h) in scope; it has no
// include guard on purpose and is part of fft.cc only.  Every lane does
// exactly the scalar operations of the transform, in the same order.
//
// Its functions are defined here on purpose, once per form's namespace.
// NOLINTBEGIN(misc-definitions-in-headers)

// Four butterflies in the vector lanes: upper (ar, ai), lower (xr, xi),
// factors (wr, wi).  Each lane does exactly the scalar operations.
CHSIM_INLINE void butterflies4(floats4& ar, floats4& ai, floats4& xr, floats4& xi,
                               const doubles4& dwr, const doubles4& dwi)
{
    const doubles4 vr = widen(xr);
    const doubles4 vi = widen(xi);
    const floats4 tr = narrow(dwr * vr - dwi * vi);
    const floats4 ti = narrow(dwr * vi + dwi * vr);
    xr = ar - tr;
    xi = ai - ti;
    ar = ar + tr;
    ai = ai + ti;
}

// Stages 1 and 2 (le2 = 1 or 2): a block is shorter than the vector, so
// the lanes take the butterflies of several blocks at once.
template <std::int32_t le2>
CHSIM_INLINE void short_block_stage(float* re, float* im, std::int32_t count, const double* twr,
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
        butterflies4(ar, ai, xr, xi, wr, wi);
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

void planar_stage_kernel(float* re, float* im, std::int32_t count, std::int32_t le2,
                         std::int32_t first, std::int32_t n, const double* twr, const double* twi)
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
            floats4 a_r = load_floats4(ar + j), a_i = load_floats4(ai + j);
            floats4 x_r = load_floats4(xr + j), x_i = load_floats4(xi + j);
            doubles4 wr, wi;
            load_doubles4(wr, twr + j);
            load_doubles4(wi, twi + j);
            butterflies4(a_r, a_i, x_r, x_i, wr, wi);
            store_floats4(xr + j, x_r);
            store_floats4(xi + j, x_i);
            store_floats4(ar + j, a_r);
            store_floats4(ai + j, a_i);
        }
    }
}

// R of four values at once, lane by lane exactly as limit_and_round.
CHSIM_INLINE ints4 limit_and_round4(doubles4 v)
{
    floats4 f = narrow(v);
    const floats4 top = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
    const floats4 bottom = -top;
    f = f > top ? top : f;
    f = f < bottom ? bottom : f;
    doubles4 d = widen(f);
    add_signed_halves(d);
    return truncate(d);
}

// The last stage of pass 0: the first half's outputs R(32 x re), parked as
// 16-bit samples.
void park_kernel(const float* re, std::int32_t half, std::int16_t* samples)
{
    std::int32_t j = 0;
    const doubles4 scale = {32.0, 32.0, 32.0, 32.0};
    for (; j + 4 <= half; j += 4)
        store_samples4(samples + j, limit_and_round4(widen(load_floats4(re + j)) * scale));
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
        load_doubles4(wr, twr + j);
        load_doubles4(wi, twi + j);
        const doubles4 vr = widen(load_floats4(re + j));
        const doubles4 vi = widen(load_floats4(im + j));
        const floats4 t = narrow((vr * wr - vi * wi) * scale);
        const doubles4 td = widen(t);
        const doubles4 a = load_samples4(samples + j);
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
        const auto l2 = 2 * static_cast<std::ptrdiff_t>(le2),
                   l3 = 3 * static_cast<std::ptrdiff_t>(le2);
        for (std::int32_t j = 0; j < le2; j += 4) {
            floats4 ar0 = load_floats4(r0 + j), ai0 = load_floats4(i0 + j);
            floats4 ar1 = load_floats4(r0 + le2 + j), ai1 = load_floats4(i0 + le2 + j);
            floats4 ar2 = load_floats4(r0 + l2 + j), ai2 = load_floats4(i0 + l2 + j);
            floats4 ar3 = load_floats4(r0 + l3 + j), ai3 = load_floats4(i0 + l3 + j);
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
            store_floats4(r0 + j, ar0);
            store_floats4(i0 + j, ai0);
            store_floats4(r0 + le2 + j, ar1);
            store_floats4(i0 + le2 + j, ai1);
            store_floats4(r0 + l2 + j, ar2);
            store_floats4(i0 + l2 + j, ai2);
            store_floats4(r0 + l3 + j, ar3);
            store_floats4(i0 + l3 + j, ai3);
        }
    }
}

// NOLINTEND(misc-definitions-in-headers)

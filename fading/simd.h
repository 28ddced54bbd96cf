// The one home of the vector code of the build: the vector types, the
// rounding of a half away from zero and the limiters (scalar and lane by
// lane), the conversions of each instruction-set form, and the one choice
// of form at run time.
//
// Every vector operation is the IEEE operation of each lane, in the order
// the scalar code does it, so the results never depend on the form: the
// forms differ in speed only.  A kernel is written once in a file of its
// own and compiled once per form, each time into the namespace of the form
// with that form's conversions in scope:
//
//     //     namespace generic { using namespace simd::generic;
//     #include "fading/x_kernels.h"
//     }
//     //     CHSIM_AVX2_BEGIN
//     namespace avx2 { using namespace simd::avx2;
//     #include "fading/x_kernels.h"
//     }
//     CHSIM_AVX2_END
//     ... CHSIM_SIMD_CALL(kernel, arguments) ...
//
// The AVX-512 form has a region pair of its own too.  A kernel without an
// AVX-512 form of its own takes the AVX2 one there: its file says
//     namespace avx512 { using namespace avx2; }
// A further form gets a simd_form value, a region pair, its own
// conversions and a case in CHSIM_SIMD_CALL.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace chsim {

// ---- The vector types (GCC and clang vector extensions) ----
typedef float floats4 __attribute__((vector_size(16)));
typedef double doubles2 __attribute__((vector_size(16)));
typedef double doubles4 __attribute__((vector_size(32)));
typedef double doubles8 __attribute__((vector_size(64)));
typedef std::int16_t shorts8 __attribute__((vector_size(16)));
typedef std::int32_t ints4 __attribute__((vector_size(16)));
typedef std::int32_t ints8 __attribute__((vector_size(32)));
typedef std::int64_t longs2 __attribute__((vector_size(16)));
typedef std::int64_t longs4 __attribute__((vector_size(32)));
typedef std::uint64_t ulongs2 __attribute__((vector_size(16)));

// ---- The choice of form ----
// Each form includes the ones before it.
enum class simd_form {
    generic,  // the 2-lane double vectors of every x86-64 (SSE2)
    avx2,     // the 4-lane double vectors of AVX2
    avx512,   // the 8-lane double vectors of AVX-512 (with AVX2 besides)
};

// The form the kernels use: the best the processor has, unless forced.
simd_form simd_active();

// True when the AVX2 forms are used (AVX-512 includes them).
inline bool simd_avx2() { return simd_active() >= simd_form::avx2; }

// True when the AVX-512 forms are used.
inline bool simd_avx512() { return simd_active() == simd_form::avx512; }

// Tests: forces the forms of every x86-64 (true) or goes back to what the
// processor has (false).  Not to be called while a build runs.
void simd_force_generic(bool generic);

// Tests: no form beyond `most` (the processor's best stays the limit);
// simd_force_generic(false) lifts the cap.  Not to be called while a build
// runs.
void simd_force_at_most(simd_form most);

// The region of a form's code: every function defined between the two is
// compiled for that instruction set (and called only when simd_active()
// says so).  Vectors pass by value only between inlined functions of one
// form, so the compilers' note that 256-bit vectors outside AVX code would
// be passed differently (-Wpsabi) concerns no interface and is off for the
// library (fading/CMakeLists.txt).
#if defined(__clang__)
#define CHSIM_AVX2_BEGIN \
    _Pragma("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#define CHSIM_AVX2_END _Pragma("clang attribute pop")
#define CHSIM_AVX512_BEGIN \
    _Pragma("clang attribute push (__attribute__((target(\"avx2,avx512f\"))), apply_to = function)")
#define CHSIM_AVX512_END _Pragma("clang attribute pop")
#else
#define CHSIM_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define CHSIM_AVX2_END _Pragma("GCC pop_options")
#define CHSIM_AVX512_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,avx512f\")")
#define CHSIM_AVX512_END _Pragma("GCC pop_options")
#endif

// kernel(arguments) in the active form: avx512::kernel, avx2::kernel or
// generic::kernel, as the caller's namespaces name them.
#define CHSIM_SIMD_CALL(kernel, ...)                      \
    (::chsim::simd_avx512() ? avx512::kernel(__VA_ARGS__) \
     : ::chsim::simd_avx2() ? avx2::kernel(__VA_ARGS__)   \
                            : generic::kernel(__VA_ARGS__))

#define CHSIM_INLINE __attribute__((always_inline)) inline

// ---- Rounding and limits, scalar ----

// Rounding half away from zero: +0.5 to a positive value, -0.5 to any
// other, then truncated toward zero.  (Adding 0.5 with the sign of v gives
// the same integer for every value, zeros included, without a branch.)
CHSIM_INLINE std::int32_t round_half_away(double v)
{
    return static_cast<std::int32_t>(v + std::copysign(0.5, v));
}

// The limit of every sample written: s >= 2048 becomes 2047, s < -2047
// becomes -2047.
CHSIM_INLINE std::int16_t limit_sample(std::int32_t s)
{
    if (s >= 2048) return 2047;
    if (s < -2047) return -2047;
    return static_cast<std::int16_t>(s);
}

// The transform's output rounding R(v): v rounded to a 32-bit float,
// limited to -32767..+32767, then rounded half away from zero.
CHSIM_INLINE std::int16_t limit_and_round(double v)
{
    float f = static_cast<float>(v);
    f = f > 32767.0f ? 32767.0f : f;
    f = f < -32767.0f ? -32767.0f : f;
    return static_cast<std::int16_t>(round_half_away(f));
}

// ---- Rounding and limits, lane by lane ----
// (Helpers outside the form regions take 256-bit vectors by reference:
// clang refuses a by-value vector between functions of different forms.)

// The bits of a vector as a vector of another lane type (std::bit_cast).
template <typename To, typename From>
CHSIM_INLINE To lanes_as(const From& from)
{
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

// v + 0.5 with the sign of each lane of v (the sign bit copied, so -0.0
// and every negative value take -0.5, as std::copysign does): truncated
// afterwards, each lane is rounded half away from zero.
CHSIM_INLINE void add_signed_halves(doubles4& v)
{
    const longs4 half = lanes_as<longs4>(doubles4{0.5, 0.5, 0.5, 0.5});
    const longs4 sign = lanes_as<longs4>(v) & std::numeric_limits<std::int64_t>::min();
    v += lanes_as<doubles4>(half | sign);
}

// limit_sample of eight samples.
CHSIM_INLINE shorts8 limit_samples8(shorts8 v)
{
    const shorts8 top = {2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047};
    const shorts8 bottom = -top;
    v = v > top ? top : v;
    return v < bottom ? bottom : v;
}

// True when a lane of v lies beyond +-2047.
CHSIM_INLINE bool any_beyond_limit(shorts8 v)
{
    const shorts8 top = {2047, 2047, 2047, 2047, 2047, 2047, 2047, 2047};
    const shorts8 bottom = -top;
    const ulongs2 beyond = lanes_as<ulongs2>((v > top) | (v < bottom));
    return (beyond[0] | beyond[1]) != 0;
}

CHSIM_INLINE floats4 load_floats4(const float* p)
{
    floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

CHSIM_INLINE void store_floats4(float* p, floats4 v) { std::memcpy(p, &v, sizeof v); }

CHSIM_INLINE void load_doubles4(doubles4& v, const double* p) { std::memcpy(&v, p, sizeof v); }

CHSIM_INLINE shorts8 load_shorts8(const std::int16_t* p)
{
    shorts8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ---- The conversions of each form (the same values in every form) ----

// The form of every x86-64: the compiler's conversions.
namespace simd::generic {

CHSIM_INLINE doubles4 widen(floats4 v) { return __builtin_convertvector(v, doubles4); }
CHSIM_INLINE floats4 narrow(doubles4 v) { return __builtin_convertvector(v, floats4); }
// Truncated toward zero (every lane within the 32-bit range).
CHSIM_INLINE ints4 truncate(doubles4 v) { return __builtin_convertvector(v, ints4); }

// Four values within the 16-bit range as samples.
CHSIM_INLINE void store_samples4(std::int16_t* p, ints4 v)
{
    for (int l = 0; l < 4; ++l) p[l] = static_cast<std::int16_t>(v[l]);
}

// Four samples as doubles.
CHSIM_INLINE doubles4 load_samples4(const std::int16_t* p)
{
    return doubles4{static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]),
                    static_cast<double>(p[3])};
}

}  // namespace simd::generic

CHSIM_AVX2_BEGIN
// The single instructions of AVX2.
namespace simd::avx2 {

CHSIM_INLINE doubles4 widen(floats4 v) { return _mm256_cvtps_pd(v); }
CHSIM_INLINE floats4 narrow(doubles4 v) { return _mm256_cvtpd_ps(v); }
CHSIM_INLINE ints4 truncate(doubles4 v) { return lanes_as<ints4>(_mm256_cvttpd_epi32(v)); }

CHSIM_INLINE void store_samples4(std::int16_t* p, ints4 v)
{
    const __m128i w = lanes_as<__m128i>(v);
    const __m128i packed = _mm_packs_epi32(w, w);
    std::memcpy(p, &packed, 4 * sizeof(std::int16_t));
}

CHSIM_INLINE doubles4 load_samples4(const std::int16_t* p)
{
    std::int64_t bits;
    std::memcpy(&bits, p, sizeof bits);
    return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_cvtsi64_si128(bits)));
}

}  // namespace simd::avx2
CHSIM_AVX2_END

// ---- Floats and integers of four lanes ----
namespace simd::generic {

// Truncation toward zero of floats (every lane within the 32-bit range),
// integers as floats, and four samples as floats.
CHSIM_INLINE ints4 to_ints(floats4 v) { return __builtin_convertvector(v, ints4); }
CHSIM_INLINE floats4 to_floats(ints4 v) { return __builtin_convertvector(v, floats4); }
// Each lane limited to -32767..+32767 exactly as limit_and_round does it
// (f > 32767 ? 32767 : f, then f < -32767 ? -32767 : f).
CHSIM_INLINE floats4 limit_32767(floats4 f)
{
    const floats4 top = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
    return _mm_max_ps(-top, _mm_min_ps(top, f));
}
CHSIM_INLINE floats4 load_samples_as_floats4(const std::int16_t* p)
{
    return floats4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                   static_cast<float>(p[3])};
}

}  // namespace simd::generic

CHSIM_AVX2_BEGIN
namespace simd::avx2 {

CHSIM_INLINE ints4 to_ints(floats4 v) { return lanes_as<ints4>(_mm_cvttps_epi32(v)); }
CHSIM_INLINE floats4 to_floats(ints4 v) { return _mm_cvtepi32_ps(lanes_as<__m128i>(v)); }
CHSIM_INLINE floats4 limit_32767(floats4 f)
{
    const floats4 top = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
    return _mm_max_ps(-top, _mm_min_ps(top, f));
}
CHSIM_INLINE floats4 load_samples_as_floats4(const std::int16_t* p)
{
    std::int64_t bits;
    std::memcpy(&bits, p, sizeof bits);
    return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_cvtsi64_si128(bits)));
}

}  // namespace simd::avx2
CHSIM_AVX2_END

// ---- Eight lanes ----
typedef float floats8 __attribute__((vector_size(32)));
typedef std::int64_t longs8 __attribute__((vector_size(64)));

// The doubles of the lanes of a float vector.
template <typename Floats>
struct doubles_of;
template <>
struct doubles_of<floats4> {
    using type = doubles4;
};
template <>
struct doubles_of<floats8> {
    using type = doubles8;
};

CHSIM_AVX512_BEGIN
// The single instructions of AVX-512 (F) on eight lanes.  (Bits change
// lane type by __builtin_bit_cast here: clang refuses a 512-bit vector
// returned by value from a function outside the region.)
namespace simd::avx512 {

// (The forms with all lanes of a mask: g++ 12 warns of the undefined
// source of the plain ones.)
CHSIM_INLINE doubles8 widen(floats8 v)
{
    return _mm512_mask_cvtps_pd(_mm512_setzero_pd(), 0xff, v);
}
CHSIM_INLINE floats8 narrow(doubles8 v)
{
    return _mm512_mask_cvtpd_ps(_mm256_setzero_ps(), 0xff, v);
}
CHSIM_INLINE ints8 truncate(doubles8 v)
{
    return __builtin_bit_cast(ints8, _mm512_mask_cvttpd_epi32(_mm256_setzero_si256(), 0xff, v));
}

// As add_signed_halves, on eight lanes.
CHSIM_INLINE void add_signed_halves(doubles8& v)
{
    const doubles8 halves = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    const longs8 half = __builtin_bit_cast(longs8, halves);
    const longs8 sign = __builtin_bit_cast(longs8, v) & std::numeric_limits<std::int64_t>::min();
    v += __builtin_bit_cast(doubles8, half | sign);
}

// Eight values as samples, each beyond the 16-bit range saturated (as the
// AVX2 form's store_samples4 does).
CHSIM_INLINE void store_samples8(std::int16_t* p, ints8 v)
{
    const __m256i w = __builtin_bit_cast(__m256i, v);
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(w),
                                           _mm256_extracti128_si256(w, 1));
    std::memcpy(p, &packed, sizeof packed);
}

// Truncation toward zero of floats (every lane within the 32-bit range),
// integers as floats, and eight samples as floats.
CHSIM_INLINE ints8 to_ints(floats8 v) { return __builtin_bit_cast(ints8, _mm256_cvttps_epi32(v)); }
CHSIM_INLINE floats8 to_floats(ints8 v)
{
    return _mm256_cvtepi32_ps(__builtin_bit_cast(__m256i, v));
}
CHSIM_INLINE floats8 limit_32767(floats8 f)
{
    const floats8 top = {32767.0f, 32767.0f, 32767.0f, 32767.0f,
                         32767.0f, 32767.0f, 32767.0f, 32767.0f};
    return _mm256_max_ps(-top, _mm256_min_ps(top, f));
}
CHSIM_INLINE floats8 load_samples_as_floats8(const std::int16_t* p)
{
    __m128i bits;
    std::memcpy(&bits, p, sizeof bits);
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(bits));
}

}  // namespace simd::avx512
CHSIM_AVX512_END

}  // namespace chsim

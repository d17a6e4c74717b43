// The per-sample kernels, written once and compiled once per instruction set:
// engine_kernel_sse2.cpp (baseline), engine_kernel_avx2.cpp (-mavx2 -mfma) and
// engine_kernel_avx512.cpp (AVX-512 F/VL/DQ/BW) each include this file inside a namespace of
// their own. Everything here has internal linkage and calls
// no standard-library inline code, so nothing compiled for the wider set can be picked by the
// linker for the baseline one.
//
// A block is processed in chunks of up to 128 frames, each in two passes:
//  1. followers (serial): per frame, the follower registers (lanes in engine_kernel.h) and
//     the level-independent ratios [attack L, R, sustain L, R] stored to a small local array.
//     This pass is bound by the recurrence: a multiply-add and a blend per frame.
//  2. gains (independent frames, four at a time): tanh of the ratios, link and meters; the
//     power of ten; limiter, mix and peaks; each its own short loop, on 8-float vectors
//     (one AVX register, or two SSE registers in the baseline; with AVX-512 the tanh takes
//     four frames and the power, limiter and mix eight frames per 16-float register).
//     Keeping the long per-frame arithmetic out of the serial pass, and the chains of
//     dependent operations short, lets the processor overlap many frames instead of
//     waiting on the recurrence.
// Blocks of fewer than four frames skip both passes: see runFewFrames.
#ifndef FENROW_KERNEL_NS
#error "define FENROW_KERNEL_NS before including engine_kernel_impl.h"
#endif

#include <immintrin.h>

#ifndef FENROW_KERNEL_AVX512
#define FENROW_KERNEL_AVX512 0
#endif

#include "dsp/engine_kernel.h"

// Everything below is meant to melt into the kernels, so that state stays in registers.
#define FENROW_KI inline __attribute__((always_inline))

namespace FENROW_KERNEL_NS {
namespace {

// ---------------------------------------------------------------------------------------
// 4-float vectors (both instruction sets)

using V = __m128;

FENROW_KI V splat(float x) { return _mm_set1_ps(x); }
FENROW_KI V load(const float* p) { return _mm_load_ps(p); }

// a * b + c
FENROW_KI V madd(V a, V b, V c) {
#if FENROW_KERNEL_FMA
    return _mm_fmadd_ps(a, b, c);
#else
    return _mm_add_ps(_mm_mul_ps(a, b), c);
#endif
}

// c - a * b
FENROW_KI V nmadd(V a, V b, V c) {
#if FENROW_KERNEL_FMA
    return _mm_fnmadd_ps(a, b, c);
#else
    return _mm_sub_ps(c, _mm_mul_ps(a, b));
#endif
}

FENROW_KI V absMask() { return _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)); }
FENROW_KI V vabs(V x) { return _mm_and_ps(x, absMask()); }
FENROW_KI float lane0(V v) { return _mm_cvtss_f32(v); }

// The block's largest gain magnitudes kept in the state: [attack, sustain, ., .] of m.
// Always written, as a max: a branch on whether the block's value is larger is guessed
// wrong often (a ratio of zero, and so a gain of zero, is common between hits), and at one
// frame per block each wrong guess costs more than the whole frame's arithmetic. The max
// keeps what the state held when the block's value is not a number, as the compare did.
FENROW_KI void keepLargestMagnitudes(float& attack, float& sustain, V m) {
    attack = lane0(_mm_max_ss(m, _mm_set_ss(attack)));
    sustain = lane0(_mm_max_ss(_mm_movehl_ps(m, m), _mm_set_ss(sustain)));
}

FENROW_KI float horizontalMax(V v) {
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
    return lane0(v);
}

// ---------------------------------------------------------------------------------------
// 8-float vectors: one AVX register, or two SSE registers in the baseline. The two halves
// are always treated alike, so the same code serves both.

#if FENROW_KERNEL_FMA
struct W {
    __m256 v;
};
struct WI {
    __m256i v;
};
FENROW_KI W wsplat(float x) { return {_mm256_set1_ps(x)}; }
FENROW_KI W wsplat4(const float* p) { return {_mm256_broadcast_ps(reinterpret_cast<const __m128*>(p))}; }
FENROW_KI W operator+(W a, W b) { return {_mm256_add_ps(a.v, b.v)}; }
FENROW_KI W operator-(W a, W b) { return {_mm256_sub_ps(a.v, b.v)}; }
FENROW_KI W operator*(W a, W b) { return {_mm256_mul_ps(a.v, b.v)}; }
FENROW_KI W operator/(W a, W b) { return {_mm256_div_ps(a.v, b.v)}; }
FENROW_KI W wmin(W a, W b) { return {_mm256_min_ps(a.v, b.v)}; }
FENROW_KI W wmax(W a, W b) { return {_mm256_max_ps(a.v, b.v)}; }
FENROW_KI W wmadd(W a, W b, W c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
FENROW_KI W wand(W a, W b) { return {_mm256_and_ps(a.v, b.v)}; }
FENROW_KI W wor(W a, W b) { return {_mm256_or_ps(a.v, b.v)}; }
FENROW_KI W wgreater(W a, W b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
FENROW_KI W wselect(W mask, W a, W b) { return {_mm256_blendv_ps(b.v, a.v, mask.v)}; }
FENROW_KI W wbits(int bits) { return {_mm256_castsi256_ps(_mm256_set1_epi32(bits))}; }
FENROW_KI WI wtruncate(W a) { return {_mm256_cvttps_epi32(a.v)}; }
FENROW_KI W wfloor(W a) { return {_mm256_round_ps(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)}; }
FENROW_KI W wexponent(WI n) {  // 2^n for small n
    return {_mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n.v, _mm256_set1_epi32(127)), 23))};
}
template <int Imm>
FENROW_KI W wpermute(W a) {  // the same 4-lane shuffle in each half
    return {_mm256_permute_ps(a.v, Imm)};
}
// lanes 0-1 of each half from a, lanes 2-3 from b
FENROW_KI W wblendPairs(W a, W b) { return {_mm256_blend_ps(a.v, b.v, 0xCC)}; }
// 8 consecutive floats from aligned local storage
FENROW_KI W wloadLocal(const float* p) { return {_mm256_load_ps(p)}; }
// [a0..a3 | b0..b3]
FENROW_KI W wloadHalves(const float* a, const float* b) {
    return {_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1)};
}
FENROW_KI void wstoreHalves(float* a, float* b, W x) {
    _mm_storeu_ps(a, _mm256_castps256_ps128(x.v));
    _mm_storeu_ps(b, _mm256_extractf128_ps(x.v, 1));
}
FENROW_KI W wfromHalves(V lo, V hi) { return {_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1)}; }
FENROW_KI V wlow(W x) { return _mm256_castps256_ps128(x.v); }
FENROW_KI V whigh(W x) { return _mm256_extractf128_ps(x.v, 1); }
FENROW_KI V whalfMax(W x) { return _mm_max_ps(wlow(x), whigh(x)); }
// [g0 | g1], [g2 | g3] with g = [gL, gR, ., .] -> [gL0 gL1 gL2 gL3 | gR0 gR1 gR2 gR3]
FENROW_KI W wgatherGains(W g01, W g23) {
    const __m256 t = _mm256_unpacklo_ps(g01.v, g23.v);  // [L0 L2 R0 R2 | L1 L3 R1 R3]
    return {_mm256_permutevar8x32_ps(t, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7))};
}
#else
struct W {
    __m128 lo, hi;
};
struct WI {
    __m128i lo, hi;
};
FENROW_KI W wsplat(float x) { return {_mm_set1_ps(x), _mm_set1_ps(x)}; }
FENROW_KI W wsplat4(const float* p) { return {_mm_load_ps(p), _mm_load_ps(p)}; }
FENROW_KI W operator+(W a, W b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
FENROW_KI W operator-(W a, W b) { return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)}; }
FENROW_KI W operator*(W a, W b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
FENROW_KI W operator/(W a, W b) { return {_mm_div_ps(a.lo, b.lo), _mm_div_ps(a.hi, b.hi)}; }
FENROW_KI W wmin(W a, W b) { return {_mm_min_ps(a.lo, b.lo), _mm_min_ps(a.hi, b.hi)}; }
FENROW_KI W wmax(W a, W b) { return {_mm_max_ps(a.lo, b.lo), _mm_max_ps(a.hi, b.hi)}; }
FENROW_KI W wmadd(W a, W b, W c) { return a * b + c; }
FENROW_KI W wand(W a, W b) { return {_mm_and_ps(a.lo, b.lo), _mm_and_ps(a.hi, b.hi)}; }
FENROW_KI W wor(W a, W b) { return {_mm_or_ps(a.lo, b.lo), _mm_or_ps(a.hi, b.hi)}; }
FENROW_KI W wgreater(W a, W b) { return {_mm_cmpgt_ps(a.lo, b.lo), _mm_cmpgt_ps(a.hi, b.hi)}; }
FENROW_KI W wselect(W mask, W a, W b) {
    return {_mm_or_ps(_mm_and_ps(mask.lo, a.lo), _mm_andnot_ps(mask.lo, b.lo)),
            _mm_or_ps(_mm_and_ps(mask.hi, a.hi), _mm_andnot_ps(mask.hi, b.hi))};
}
FENROW_KI W wbits(int bits) {
    const __m128 b = _mm_castsi128_ps(_mm_set1_epi32(bits));
    return {b, b};
}
FENROW_KI WI wtruncate(W a) { return {_mm_cvttps_epi32(a.lo), _mm_cvttps_epi32(a.hi)}; }
// The baseline has no rounding instruction: truncate, then step down where that went up.
// Exact for |x| < 2^31, as the rounding instruction is.
FENROW_KI V floorBaseline(V x) {
    const V t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    return _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.f)));
}
FENROW_KI W wfloor(W a) { return {floorBaseline(a.lo), floorBaseline(a.hi)}; }
FENROW_KI W wexponent(WI n) {
    const __m128i b = _mm_set1_epi32(127);
    return {_mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n.lo, b), 23)),
            _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n.hi, b), 23))};
}
template <int Imm>
FENROW_KI W wpermute(W a) {
    return {_mm_shuffle_ps(a.lo, a.lo, Imm), _mm_shuffle_ps(a.hi, a.hi, Imm)};
}
FENROW_KI W wblendPairs(W a, W b) {
    return {_mm_shuffle_ps(a.lo, b.lo, _MM_SHUFFLE(3, 2, 1, 0)),
            _mm_shuffle_ps(a.hi, b.hi, _MM_SHUFFLE(3, 2, 1, 0))};
}
FENROW_KI W wloadLocal(const float* p) { return {_mm_load_ps(p), _mm_load_ps(p + 4)}; }
FENROW_KI W wloadHalves(const float* a, const float* b) { return {_mm_loadu_ps(a), _mm_loadu_ps(b)}; }
FENROW_KI void wstoreHalves(float* a, float* b, W x) {
    _mm_storeu_ps(a, x.lo);
    _mm_storeu_ps(b, x.hi);
}
FENROW_KI W wfromHalves(V lo, V hi) { return {lo, hi}; }
FENROW_KI V wlow(W x) { return x.lo; }
FENROW_KI V whigh(W x) { return x.hi; }
FENROW_KI V whalfMax(W x) { return _mm_max_ps(x.lo, x.hi); }
FENROW_KI W wgatherGains(W g01, W g23) {
    const __m128 t01 = _mm_unpacklo_ps(g01.lo, g01.hi);  // [L0 L1 R0 R1]
    const __m128 t23 = _mm_unpacklo_ps(g23.lo, g23.hi);  // [L2 L3 R2 R3]
    return {_mm_movelh_ps(t01, t23), _mm_movehl_ps(t23, t01)};
}
#endif

FENROW_KI W wabs(W x) { return wand(x, wbits(0x7FFFFFFF)); }
// Whether any lane of a compare's mask is set.
#if FENROW_KERNEL_FMA
FENROW_KI bool anyLane(W mask) { return _mm256_movemask_ps(mask.v) != 0; }
#else
FENROW_KI bool anyLane(W mask) { return _mm_movemask_ps(_mm_or_ps(mask.lo, mask.hi)) != 0; }
#endif

// ---------------------------------------------------------------------------------------
// The same operations on one 4-float register, for blocks of fewer than four frames, where
// a frame's whole chain stays in registers. Lane by lane they are the very instructions of
// the 8-float forms (and the same fused multiply-adds), so the results are identical.

struct X4 {
    __m128 v;
};
struct XI4 {
    __m128i v;
};
FENROW_KI X4 operator+(X4 a, X4 b) { return {_mm_add_ps(a.v, b.v)}; }
FENROW_KI X4 operator-(X4 a, X4 b) { return {_mm_sub_ps(a.v, b.v)}; }
FENROW_KI X4 operator*(X4 a, X4 b) { return {_mm_mul_ps(a.v, b.v)}; }
FENROW_KI X4 operator/(X4 a, X4 b) { return {_mm_div_ps(a.v, b.v)}; }
FENROW_KI X4 wmin(X4 a, X4 b) { return {_mm_min_ps(a.v, b.v)}; }
FENROW_KI X4 wmax(X4 a, X4 b) { return {_mm_max_ps(a.v, b.v)}; }
#if FENROW_KERNEL_FMA
FENROW_KI X4 wmadd(X4 a, X4 b, X4 c) { return {_mm_fmadd_ps(a.v, b.v, c.v)}; }
#else
FENROW_KI X4 wmadd(X4 a, X4 b, X4 c) { return a * b + c; }
#endif
FENROW_KI X4 wand(X4 a, X4 b) { return {_mm_and_ps(a.v, b.v)}; }
FENROW_KI X4 wor(X4 a, X4 b) { return {_mm_or_ps(a.v, b.v)}; }
FENROW_KI X4 wgreater(X4 a, X4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
FENROW_KI X4 wselect(X4 mask, X4 a, X4 b) {
    return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))};
}
FENROW_KI XI4 wtruncate(X4 a) { return {_mm_cvttps_epi32(a.v)}; }
#if FENROW_KERNEL_FMA
FENROW_KI X4 wfloor(X4 a) { return {_mm_round_ps(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)}; }
#else
FENROW_KI X4 wfloor(X4 a) { return {floorBaseline(a.v)}; }
#endif
FENROW_KI X4 wexponent(XI4 n) {
    return {_mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n.v, _mm_set1_epi32(127)), 23))};
}
template <int Imm>
FENROW_KI X4 wpermute(X4 a) {
    return {_mm_shuffle_ps(a.v, a.v, Imm)};
}
FENROW_KI X4 wabs(X4 x) { return {vabs(x.v)}; }
FENROW_KI bool anyLane(X4 mask) { return _mm_movemask_ps(mask.v) != 0; }

// Constants as a vector of either width.
template <typename T> FENROW_KI T splatAs(float x);
template <> FENROW_KI W splatAs<W>(float x) { return wsplat(x); }
template <> FENROW_KI X4 splatAs<X4>(float x) { return {_mm_set1_ps(x)}; }
template <typename T> FENROW_KI T bitsAs(int bits);
template <> FENROW_KI W bitsAs<W>(int bits) { return wbits(bits); }
template <> FENROW_KI X4 bitsAs<X4>(int bits) { return {_mm_castsi128_ps(_mm_set1_epi32(bits))}; }
// one 4-lane row, repeated over the width
template <typename T> FENROW_KI T rowAs(const float* p);
template <> FENROW_KI W rowAs<W>(const float* p) { return wsplat4(p); }
template <> FENROW_KI X4 rowAs<X4>(const float* p) { return {_mm_load_ps(p)}; }

#if FENROW_KERNEL_AVX512
// ---------------------------------------------------------------------------------------
// 16-float vectors (AVX-512): the gains pass four or eight frames per operation. Lane by
// lane the same operations as the 8-float forms (compares into mask registers, blends by
// mask), so this kernel's output equals the AVX2 kernel's.

struct Z {
    __m512 v;
};
struct ZI {
    __m512i v;
};
FENROW_KI Z operator+(Z a, Z b) { return {_mm512_add_ps(a.v, b.v)}; }
FENROW_KI Z operator-(Z a, Z b) { return {_mm512_sub_ps(a.v, b.v)}; }
FENROW_KI Z operator*(Z a, Z b) { return {_mm512_mul_ps(a.v, b.v)}; }
FENROW_KI Z operator/(Z a, Z b) { return {_mm512_div_ps(a.v, b.v)}; }
FENROW_KI Z wmin(Z a, Z b) { return {_mm512_min_ps(a.v, b.v)}; }
FENROW_KI Z wmax(Z a, Z b) { return {_mm512_max_ps(a.v, b.v)}; }
FENROW_KI Z wmadd(Z a, Z b, Z c) { return {_mm512_fmadd_ps(a.v, b.v, c.v)}; }
FENROW_KI Z wand(Z a, Z b) { return {_mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a.v), _mm512_castps_si512(b.v)))}; }
FENROW_KI Z wor(Z a, Z b) { return {_mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(a.v), _mm512_castps_si512(b.v)))}; }
FENROW_KI __mmask16 wgreater(Z a, Z b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OQ); }
FENROW_KI Z wselect(__mmask16 mask, Z a, Z b) { return {_mm512_mask_blend_ps(mask, b.v, a.v)}; }
FENROW_KI bool anyLane(__mmask16 mask) { return mask != 0; }
FENROW_KI ZI wtruncate(Z a) { return {_mm512_cvttps_epi32(a.v)}; }
FENROW_KI Z wfloor(Z a) { return {_mm512_roundscale_ps(a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)}; }
FENROW_KI Z wexponent(ZI n) {
    return {_mm512_castsi512_ps(_mm512_slli_epi32(_mm512_add_epi32(n.v, _mm512_set1_epi32(127)), 23))};
}
template <int Imm>
FENROW_KI Z wpermute(Z a) {  // the same 4-lane shuffle in each quarter
    return {_mm512_permute_ps(a.v, Imm)};
}
FENROW_KI Z wabs(Z x) { return wand(x, Z{_mm512_castsi512_ps(_mm512_set1_epi32(0x7FFFFFFF))}); }
template <> FENROW_KI Z splatAs<Z>(float x) { return {_mm512_set1_ps(x)}; }
template <> FENROW_KI Z bitsAs<Z>(int bits) { return {_mm512_castsi512_ps(_mm512_set1_epi32(bits))}; }
template <> FENROW_KI Z rowAs<Z>(const float* p) { return {_mm512_broadcast_f32x4(_mm_load_ps(p))}; }
// [a0..a7 | b0..b7]
FENROW_KI Z zloadHalves(const float* a, const float* b) {
    return {_mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(a)), _mm256_loadu_ps(b), 1)};
}
FENROW_KI void zstoreHalves(float* a, float* b, Z x) {
    _mm256_storeu_ps(a, _mm512_castps512_ps256(x.v));
    _mm256_storeu_ps(b, _mm512_extractf32x8_ps(x.v, 1));
}
// the two 8-float halves folded by max, for the 8-float accumulators
FENROW_KI W zfoldMax(Z x, W into) {
    return wmax(wmax(W{_mm512_castps512_ps256(x.v)}, W{_mm512_extractf32x8_ps(x.v, 1)}), into);
}
#endif


// ---------------------------------------------------------------------------------------
// The approximations

// Knee polynomial k * tanh(u / k) = u * N(u^2), with k folded into the coefficients.
constexpr double kneePower(int n) {
    double r = 1.0;
    for (int i = 0; i < n; ++i) r *= static_cast<double>(kernel_math::kKneeWidth);
    return r;
}
#define FENROW_KNEE(j) static_cast<float>(kernel_math::kKneeTanh[j] / kneePower(2 * (j)))
constexpr float kKnee[8] = {FENROW_KNEE(0), FENROW_KNEE(1), FENROW_KNEE(2), FENROW_KNEE(3),
                            FENROW_KNEE(4), FENROW_KNEE(5), FENROW_KNEE(6), FENROW_KNEE(7)};
#undef FENROW_KNEE
constexpr float kKneeClamp =
    static_cast<float>(kernel_math::kKneeTanhClamp * static_cast<double>(kernel_math::kKneeWidth));

// |x| <= 0.85 passes; above, 0.85 + k * tanh((|x| - 0.85) / k), at most 0.9885, sign of x.
template <typename T>
FENROW_KI T softClip(T x) {
    const T ax = wabs(x);
    const auto over = wgreater(ax, splatAs<T>(kernel_math::kKnee));  // a mask register with AVX-512
    // Lanes below the knee compute a finite value that the select throws away; NaN clamps.
    // (Whether to run it at all is limitAboveKnee's choice.)
    const T u = wmin(ax - splatAs<T>(kernel_math::kKnee), splatAs<T>(kKneeClamp));
    const T u2 = u * u, u4 = u2 * u2, u8 = u4 * u4;
    const T n = wmadd(wmadd(wmadd(splatAs<T>(kKnee[7]), u2, splatAs<T>(kKnee[6])), u4,
                            wmadd(splatAs<T>(kKnee[5]), u2, splatAs<T>(kKnee[4]))),
                      u8,
                      wmadd(wmadd(splatAs<T>(kKnee[3]), u2, splatAs<T>(kKnee[2])), u4,
                            wmadd(splatAs<T>(kKnee[1]), u2, splatAs<T>(kKnee[0]))));
    T y = wmadd(n, u, splatAs<T>(kernel_math::kKnee));
    y = wmin(y, splatAs<T>(kernel_math::kCeiling));
    y = wor(y, wand(x, bitsAs<T>(static_cast<int>(0x80000000u))));
    return wselect(over, y, x);
}

// The limiter where any lane is above the knee, otherwise x as it is (which is what the
// limiter gives for such lanes). Most groups of frames stay below the knee even on hot drums
// (83 % of 8-frame groups of the benchmarks' loop, input peaking at +3 dBFS), and the branch
// is guessed wrong only where the signal crosses it (4 % of groups there), while the curve's
// polynomial is a tenth of the frame's arithmetic.
template <typename T>
FENROW_KI bool anyAboveKnee(T x) {
    return anyLane(wgreater(wabs(x), splatAs<T>(kernel_math::kKnee)));
}
template <typename T>
FENROW_KI T limitAboveKnee(T x) {
    return anyAboveKnee(x) ? softClip(x) : x;
}

// G * 2^f on [0, 1) and 2^floor(y), for |y| < 7 (the gains in dB are bounded by the
// depths, so y always is).
template <typename T>
struct Exp2Parts {
    T fraction;  // G * 2^f
    T exponent;  // 2^floor(y), exact
};

template <typename T>
FENROW_KI Exp2Parts<T> exp2Parts(T y, const KernelConstants& k) {
    // A floor that does not depend on the host's rounding mode; the fraction and the
    // exponent both come from it, so the fraction waits for two operations only.
    const T floorY = wfloor(y);
    const T f = y - floorY;
    // Estrin's scheme: the three pairs side by side, then two steps in f^2; a chain of three
    // dependent operations after f instead of Horner's five.
    const T f2 = f * f;
    const T p45 = wmadd(splatAs<T>(k.exp2Gain[5]), f, splatAs<T>(k.exp2Gain[4]));
    const T p23 = wmadd(splatAs<T>(k.exp2Gain[3]), f, splatAs<T>(k.exp2Gain[2]));
    const T p01 = wmadd(splatAs<T>(k.exp2Gain[1]), f, splatAs<T>(k.exp2Gain[0]));
    return {wmadd(wmadd(p45, f2, p23), f2, p01), wexponent(wtruncate(floorY))};
}

// G * 2^y
template <typename T>
FENROW_KI T exp2Gain(T y, const KernelConstants& k) {
    const Exp2Parts<T> g = exp2Parts(y, k);
    return g.fraction * g.exponent;
}

// G * 2^y * x, the same bits as exp2Gain(y) * x: scaling by a power of two is exact (short of
// underflow, for samples below 2^-119), so x takes it beside the polynomial, and the chain
// from detector to output is one multiplication shorter.
template <typename T>
FENROW_KI T exp2GainTimes(T y, T x, const KernelConstants& k) {
    const Exp2Parts<T> g = exp2Parts(y, k);
    return g.fraction * (g.exponent * x);
}

// depth * tanh(1.8 * ratio) per lane, for ratio >= 0 (NaN and anything above the fit range
// clamp to its end): [A_L, A_R, S_L, S_R] per frame, halved when linked.
template <typename T>
FENROW_KI T tanhGains(T ratio, const KernelConstants& k) {
    ratio = wmin(ratio, splatAs<T>(static_cast<float>(kernel_math::kTanhClamp / kernel_math::kDetectorDrive)));
    const T r2 = ratio * ratio, r4 = r2 * r2;
    // Estrin's scheme: pairs side by side, a shorter chain than Horner's
    const T n = wmadd(wmadd(rowAs<T>(k.gainNumerator[3]), r2, rowAs<T>(k.gainNumerator[2])), r4,
                      wmadd(rowAs<T>(k.gainNumerator[1]), r2, rowAs<T>(k.gainNumerator[0])));
    const T q = wmadd(wmadd(splatAs<T>(k.gainDenominator[3]), r2, splatAs<T>(k.gainDenominator[2])), r4,
                      wmadd(splatAs<T>(k.gainDenominator[1]), r2, splatAs<T>(k.gainDenominator[0])));
    return (n * ratio) / q;
}

// ---------------------------------------------------------------------------------------
// Pass 1: followers

// The recurrent state and its constants. With AVX both follower registers sit side by side
// in one register, [P | Q], so each frame takes half the operations; the baseline keeps two.
struct Followers {
#if FENROW_KERNEL_FMA
    __m256 PQ, ca, oca, cr, ocr;
#else
    V P, Q;
    V caP, ocaP, crP, ocrP, caQ, ocaQ, crQ, ocrQ;
#endif
    V z1, z2;
    V b0, b2, a1, a2;
};

// The follower and focus constants of a block.
FENROW_KI void loadFollowerConstants(Followers& f, const KernelConstants& k) {
#if FENROW_KERNEL_FMA
    f.ca = _mm256_load_ps(k.attack);
    f.oca = _mm256_load_ps(k.oneMinusAttack);
    f.cr = _mm256_load_ps(k.release);
    f.ocr = _mm256_load_ps(k.oneMinusRelease);
#else
    f.caP = load(k.attack);
    f.ocaP = load(k.oneMinusAttack);
    f.crP = load(k.release);
    f.ocrP = load(k.oneMinusRelease);
    f.caQ = load(k.attack + 4);
    f.ocaQ = load(k.oneMinusAttack + 4);
    f.crQ = load(k.release + 4);
    f.ocrQ = load(k.oneMinusRelease + 4);
#endif
    f.b0 = load(k.b0);
    f.b2 = load(k.b2);
    f.a1 = load(k.a1);
    f.a2 = load(k.a2);
}

// The engine's two rows of followers, kept in the lanes of P = [peak, long] and
// Q = [average, short]: one load and one store each.
FENROW_KI void loadFollowerRows(const KernelState& s, V& P, V& Q) {
    P = _mm_loadu_ps(s.followers);
    Q = _mm_loadu_ps(s.followers + 4);
}
FENROW_KI void storeFollowerRows(KernelState& s, V P, V Q) {
    _mm_storeu_ps(s.followers, P);
    _mm_storeu_ps(s.followers + 4, Q);
}

// The two filters' (z1, z2) pairs as [z1L z1R z1L z1R] and [z2L z2R z2L z2R], and back.
FENROW_KI void loadMemories(const KernelState& s, V& z1, V& z2) {
    const V left = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(s.memoriesL));
    const V right = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(s.memoriesR));
    const V both = _mm_unpacklo_ps(left, right);  // z1L z1R z2L z2R
    z1 = _mm_movelh_ps(both, both);
    z2 = _mm_movehl_ps(both, both);
}
FENROW_KI void storeMemories(KernelState& s, V z1, V z2) {
    const V pairs = _mm_unpacklo_ps(z1, z2);  // z1L z2L z1R z2R
    _mm_storel_pi(reinterpret_cast<__m64*>(s.memoriesL), pairs);
    _mm_storeh_pi(reinterpret_cast<__m64*>(s.memoriesR), pairs);
}

// The follower registers and filter memories of a block.
template <bool Focus>
FENROW_KI void loadFollowerState(Followers& f, const KernelState& s) {
    V P, Q;
    loadFollowerRows(s, P, Q);
#if FENROW_KERNEL_FMA
    // Two 16-byte loads, not one of 32: the rows were last written as two 16-byte stores,
    // which a wider load could not take its data from.
    f.PQ = _mm256_insertf128_ps(_mm256_castps128_ps256(P), Q, 1);
#else
    f.P = P;
    f.Q = Q;
#endif
    if (Focus) loadMemories(s, f.z1, f.z2);
    else f.z1 = f.z2 = _mm_setzero_ps();
}

template <bool Focus>
FENROW_KI void loadFollowers(Followers& f, const KernelState& s, const KernelConstants& k) {
    loadFollowerState<Focus>(f, s);
    loadFollowerConstants(f, k);
}

// Without focus the filter memories are left as they are.
template <bool Focus>
FENROW_KI void storeFollowers(const Followers& f, KernelState& s) {
#if FENROW_KERNEL_FMA
    storeFollowerRows(s, _mm256_castps256_ps128(f.PQ), _mm256_extractf128_ps(f.PQ, 1));
#else
    storeFollowerRows(s, f.P, f.Q);
#endif
    if (Focus) storeMemories(s, f.z1, f.z2);
}

// Transposed direct form II on [L, R, L, R]; b1 = 0.
// The filter memory is passed apart from the constants, so that the caller can keep it in
// locals: left in the structure, the compiler kept a register of the recurrence on the stack,
// a store and a reload in every iteration's chain of dependent operations.
FENROW_KI V runFocus(const Followers& f, V& z1, V& z2, V x) {
    const V y = madd(f.b0, x, z1);
    z1 = nmadd(f.a1, y, z2);
    z2 = nmadd(f.a2, y, _mm_mul_ps(f.b2, x));
    return y;
}
FENROW_KI V runFocus(Followers& f, V x) { return runFocus(f, f.z1, f.z2, x); }

// [peak - average, long - short] over [average, long] (each + 0.005): the four ratios of a
// frame. The division runs beside the recurrence, on a unit this pass leaves idle otherwise.
FENROW_KI V ratiosOf(V P, V Q) {
    const V diff = _mm_max_ps(_mm_sub_ps(P, Q), _mm_setzero_ps());  // NaN -> 0
    const V reference = _mm_add_ps(_mm_shuffle_ps(Q, P, _MM_SHUFFLE(3, 2, 1, 0)),
                                   splat(kernel_math::kReferenceFloor));
    return _mm_div_ps(diff, reference);
}

// y <- (1 - c) x + c y with c = attack when x > y, release otherwise.
#if FENROW_KERNEL_FMA
// One frame, its rectified detector spread over the whole register: [|dL| |dR| |dL| |dR|] x 2.
FENROW_KI void followRectified(const Followers& f, __m256& PQ, __m256 x) {
    const __m256 attack = _mm256_fmadd_ps(f.ca, PQ, _mm256_mul_ps(f.oca, x));
    const __m256 release = _mm256_fmadd_ps(f.cr, PQ, _mm256_mul_ps(f.ocr, x));
    // compare and blend: the compare runs beside the multiply-adds, off the recurrence
    PQ = _mm256_blendv_ps(release, attack, _mm256_cmp_ps(x, PQ, _CMP_GT_OQ));
}
#else
FENROW_KI V follow(V y, V x, V ca, V oca, V cr, V ocr) {
    // With attack <= release (true for all four followers) the attack candidate is the
    // larger exactly when x > y, so one max replaces compare, and, andnot, or.
    return _mm_max_ps(madd(ca, y, _mm_mul_ps(oca, x)), madd(cr, y, _mm_mul_ps(ocr, x)));
}
#endif

// Four followers in one 4-lane register, the coefficients of their lanes read from c.., the
// operations of followRectified (AVX) or follow (baseline) lane for lane.
FENROW_KI V followLanes(V y, V x, const float* ca, const float* oca, const float* cr, const float* ocr) {
#if FENROW_KERNEL_FMA
    const V attack = _mm_fmadd_ps(load(ca), y, _mm_mul_ps(load(oca), x));
    const V release = _mm_fmadd_ps(load(cr), y, _mm_mul_ps(load(ocr), x));
    return _mm_blendv_ps(release, attack, _mm_cmpgt_ps(x, y));
#else
    return follow(y, x, load(ca), load(oca), load(cr), load(ocr));
#endif
}

#if FENROW_KERNEL_FMA
// Two consecutive frames' follower registers [P0 | Q0], [P1 | Q1] -> their eight ratios, lane
// for lane the operations of ratiosOf.
FENROW_KI void storeRatioPair(__m256 pq0, __m256 pq1, float* ratio) {
    const __m256 P = _mm256_permute2f128_ps(pq0, pq1, 0x20);  // [P0 | P1]
    const __m256 Q = _mm256_permute2f128_ps(pq0, pq1, 0x31);  // [Q0 | Q1]
    const __m256 diff = _mm256_max_ps(_mm256_sub_ps(P, Q), _mm256_setzero_ps());  // NaN -> 0
    const __m256 reference = _mm256_add_ps(_mm256_shuffle_ps(Q, P, _MM_SHUFFLE(3, 2, 1, 0)),
                                           _mm256_set1_ps(kernel_math::kReferenceFloor));
    _mm256_store_ps(ratio, _mm256_div_ps(diff, reference));
}
#endif

// One frame: detector [dL, dR, dL, dR] in, its four ratios stored.
// The follower registers, as locals of the loop (see runFocus).
struct FollowerRegisters {
#if FENROW_KERNEL_FMA
    __m256 PQ;
#else
    V P, Q;
#endif
    V z1, z2;
};

#if FENROW_KERNEL_FMA
// The frame's followers only; in the loops its ratios go with the next frame's
// (storeRatioPair).
FENROW_KI void followOnly(const Followers& f, FollowerRegisters& r, V d) {
    const V x = vabs(d);
    followRectified(f, r.PQ, _mm256_insertf128_ps(_mm256_castps128_ps256(x), x, 1));
}
#endif

// The frame's four ratios, in a register.
FENROW_KI V followFrame(const Followers& f, FollowerRegisters& r, V d) {
#if FENROW_KERNEL_FMA
    followOnly(f, r, d);
    return ratiosOf(_mm256_castps256_ps128(r.PQ), _mm256_extractf128_ps(r.PQ, 1));
#else
    const V x = vabs(d);
    r.P = follow(r.P, x, f.caP, f.ocaP, f.crP, f.ocrP);
    r.Q = follow(r.Q, x, f.caQ, f.ocaQ, f.crQ, f.ocrQ);
    return ratiosOf(r.P, r.Q);
#endif
}
FENROW_KI void followFrame(const Followers& f, FollowerRegisters& r, V d, float* ratio) {
    _mm_store_ps(ratio, followFrame(f, r, d));
}

FENROW_KI V pairOf(V lr) { return _mm_movelh_ps(lr, lr); }        // frame 0 of [L0,R0,L1,R1]
FENROW_KI V secondPairOf(V lr) { return _mm_movehl_ps(lr, lr); }  // frame 1

template <bool Focus, bool External>
void followChunk(Followers& state, const KernelConstants& k, const KernelIo& io, int start, int frames,
                 float* ratios) {
    // The coefficients straight from the constants (aligned rows, one load each), not a copy
    // made for the block: the copy cost about as much as a short block's other set-up.
    Followers f;
    loadFollowerConstants(f, k);
#if FENROW_KERNEL_FMA
    FollowerRegisters r{state.PQ, state.z1, state.z2};
    __m256 PQ = r.PQ;
#else
    FollowerRegisters r{state.P, state.Q, state.z1, state.z2};
#endif
    V z1 = r.z1, z2 = r.z2;
    const float* dL = (External ? io.scL : io.inL) + start;
    const float* dR = (External ? io.scR : io.inR) + start;
    int i = 0;
#if FENROW_KERNEL_FMA
    if (!Focus) {
        // Four frames rectified at once, then each frame's pair spread over a whole register.
        const __m256i spread[4] = {_mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1),
                                   _mm256_setr_epi32(2, 3, 2, 3, 2, 3, 2, 3),
                                   _mm256_setr_epi32(4, 5, 4, 5, 4, 5, 4, 5),
                                   _mm256_setr_epi32(6, 7, 6, 7, 6, 7, 6, 7)};
        for (; i + 4 <= frames; i += 4) {
            const V vL = vabs(_mm_loadu_ps(dL + i));
            const V vR = vabs(_mm_loadu_ps(dR + i));
            const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_unpacklo_ps(vL, vR)),
                                                  _mm_unpackhi_ps(vL, vR), 1);  // L0 R0 .. L3 R3
            // the ratios two frames at a time: half the divisions and shuffles, which held up
            // the recurrence's operations by taking their turns
            followRectified(f, PQ, _mm256_permutevar8x32_ps(x, spread[0]));
            const __m256 pq0 = PQ;
            followRectified(f, PQ, _mm256_permutevar8x32_ps(x, spread[1]));
            storeRatioPair(pq0, PQ, ratios + 4 * i);
            followRectified(f, PQ, _mm256_permutevar8x32_ps(x, spread[2]));
            const __m256 pq2 = PQ;
            followRectified(f, PQ, _mm256_permutevar8x32_ps(x, spread[3]));
            storeRatioPair(pq2, PQ, ratios + 4 * i + 8);
        }
    }
    r.PQ = PQ;
#endif
    for (; i + 4 <= frames; i += 4) {
        const V vL = _mm_loadu_ps(dL + i);
        const V vR = _mm_loadu_ps(dR + i);
        const V d01 = _mm_unpacklo_ps(vL, vR);
        const V d23 = _mm_unpackhi_ps(vL, vR);
        V d0 = pairOf(d01), d1 = secondPairOf(d01), d2 = pairOf(d23), d3 = secondPairOf(d23);
        if (Focus) {
            d0 = runFocus(f, z1, z2, d0);
            d1 = runFocus(f, z1, z2, d1);
            d2 = runFocus(f, z1, z2, d2);
            d3 = runFocus(f, z1, z2, d3);
        }
#if FENROW_KERNEL_FMA
        followOnly(f, r, d0);
        const __m256 pq0 = r.PQ;
        followOnly(f, r, d1);
        storeRatioPair(pq0, r.PQ, ratios + 4 * i);
        followOnly(f, r, d2);
        const __m256 pq2 = r.PQ;
        followOnly(f, r, d3);
        storeRatioPair(pq2, r.PQ, ratios + 4 * i + 8);
#else
        followFrame(f, r, d0, ratios + 4 * i);
        followFrame(f, r, d1, ratios + 4 * i + 4);
        followFrame(f, r, d2, ratios + 4 * i + 8);
        followFrame(f, r, d3, ratios + 4 * i + 12);
#endif
    }
    for (; i < frames; ++i) {
        V d = pairOf(_mm_unpacklo_ps(_mm_load_ss(dL + i), _mm_load_ss(dR + i)));
        if (Focus) d = runFocus(f, z1, z2, d);
        followFrame(f, r, d, ratios + 4 * i);
    }
#if FENROW_KERNEL_FMA
    state.PQ = r.PQ;
#else
    state.P = r.P;
    state.Q = r.Q;
#endif
    state.z1 = z1;
    state.z2 = z2;
}

// ---------------------------------------------------------------------------------------
// Pass 2: gains in dB (tanh, link, meters), then the power of ten, limiter, mix and peaks.
// Two loops rather than one, so that each iteration's chain of dependent operations stays
// short enough for several iterations to be in flight at once.

struct Accumulators {
    W inPeak, outPeak, magnitude;
};

// Four frames of ratios (16 floats) -> gains in dB as [gL0..gL3 | gR0..gR3].
template <bool Link>
FENROW_KI W gainsInDb(W& magnitude, const KernelConstants& k, const float* ratios) {
    W t01 = tanhGains(wloadLocal(ratios), k);
    W t23 = tanhGains(wloadLocal(ratios + 8), k);
    if (Link) {  // [A_L + A_R, ., S_L + S_R, .] from halves: the mean of the two channels
        t01 = t01 + wpermute<_MM_SHUFFLE(2, 3, 0, 1)>(t01);
        t23 = t23 + wpermute<_MM_SHUFFLE(2, 3, 0, 1)>(t23);
    }
    // Every A carries the sign of the attack depth (every S that of the sustain depth), so
    // the largest magnitude decides the meter; processBlock restores the sign.
    magnitude = wmax(wmax(wabs(t01), wabs(t23)), magnitude);
    const W g01 = t01 + wpermute<_MM_SHUFFLE(1, 0, 3, 2)>(t01);  // [A + S per channel, ...]
    const W g23 = t23 + wpermute<_MM_SHUFFLE(1, 0, 3, 2)>(t23);
    return wgatherGains(g01, g23);
}

#if FENROW_KERNEL_AVX512
// The same four frames in one 16-float operation: [gL0..gL3 | gR0..gR3].
template <bool Link>
FENROW_KI W gainsInDb(Z& magnitude, const KernelConstants& k, const float* ratios) {
    Z t = tanhGains(Z{_mm512_loadu_ps(ratios)}, k);
    if (Link) t = t + wpermute<_MM_SHUFFLE(2, 3, 0, 1)>(t);
    magnitude = wmax(wabs(t), magnitude);
    const Z g = t + wpermute<_MM_SHUFFLE(1, 0, 3, 2)>(t);
    const __m512i pick = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 0, 4, 8, 12, 1, 5, 9, 13);
    return {_mm512_castps512_ps256(_mm512_permutexvar_ps(pick, g.v))};
}

// Eight frames [L0..L7 | R0..R7] with their linear gains.
template <bool Limit, bool Mix>
FENROW_KI Z wetAndMix(Z& inPeak, Z& outPeak, const KernelConstants& k, Z gain, Z main) {
    Z out = gain * main;
    if (Limit) out = limitAboveKnee(out);
    if (Mix) out = wmadd(splatAs<Z>(k.mix), out, splatAs<Z>(k.dryMix) * main);
    inPeak = wmax(wabs(main), inPeak);
    outPeak = wmax(wabs(out), outPeak);
    return out;
}
#endif

// Four frames of main input [L0..L3 | R0..R3] with their linear gains: the output samples.
template <bool Limit>
FENROW_KI W wetAndMix(W& inPeak, W& outPeak, const KernelConstants& k, W gain, W main) {
    W wet = gain * main;
    if (Limit) wet = limitAboveKnee(wet);
    const W out = wmadd(wsplat(k.mix), wet, wsplat(k.dryMix) * main);
    inPeak = wmax(wabs(main), inPeak);
    outPeak = wmax(wabs(out), outPeak);
    return out;
}

template <bool Link, bool Limit>
void gainChunk(Accumulators& acc, const KernelConstants& __restrict k, const KernelIo& io, int start,
               int frames, float* ratios, float* gainL, float* gainR) {
    // Restrict: the stores to the gain arrays cannot reach the constants, so their
    // coefficients are loaded once per chunk instead of after every store (a local copy did
    // the same, at the price of copying the whole record for every chunk).
    // The last one to three frames are padded with silence: a zero ratio and a zero sample
    // leave every peak and meter as it is.
    const int groups = (frames + 3) / 4;
    for (int j = 4 * frames; j < 16 * groups; ++j) ratios[j] = 0.f;
    W magnitude = acc.magnitude;
    {
#if FENROW_KERNEL_AVX512
        Z wide{_mm512_setzero_ps()};  // the meters' largest gains, four frames per register
#else
        W& wide = magnitude;
#endif
        for (int g = 0; g < groups; ++g) {
            const W gainDb = gainsInDb<Link>(wide, k, ratios + 16 * g);
            if (Link)  // both channels have the same gain: keep one
                _mm_storeu_ps(gainL + 4 * g, wlow(gainDb));
            else
                wstoreHalves(gainL + 4 * g, gainR + 4 * g, gainDb);
        }
#if FENROW_KERNEL_AVX512
        magnitude = zfoldMax(wide, magnitude);
#endif
    }
    acc.magnitude = magnitude;
    // G * 10^(dB * 0.05), in place; linked, eight frames of the one gain at a time (sixteen
    // with AVX-512)
    const W dbToLog2 = wsplat(static_cast<float>(kernel_math::kDbToLog2));
    if (Link) {
#if FENROW_KERNEL_AVX512
        // past the last group, silence, not stale stack contents
        for (int j = 4 * groups; j < 16 * ((groups + 3) / 4); ++j) gainL[j] = 0.f;
        for (int g = 0; g < groups; g += 4) {
            const Z gainDb = zloadHalves(gainL + 4 * g, gainL + 4 * g + 8);
            zstoreHalves(gainL + 4 * g, gainL + 4 * g + 8,
                         exp2Gain(gainDb * splatAs<Z>(static_cast<float>(kernel_math::kDbToLog2)), k));
        }
#else
        if (groups & 1)  // the pair of the last group: silence, not stale stack contents
            for (int j = 0; j < 4; ++j) gainL[4 * groups + j] = 0.f;
        for (int g = 0; g < groups; g += 2) {
            const W gainDb = wloadHalves(gainL + 4 * g, gainL + 4 * g + 4);
            wstoreHalves(gainL + 4 * g, gainL + 4 * g + 4, exp2Gain(gainDb * dbToLog2, k));
        }
#endif
    } else {
        int g = 0;
#if FENROW_KERNEL_AVX512
        for (; g + 2 <= groups; g += 2) {  // eight frames of each channel at a time
            const Z gainDb = zloadHalves(gainL + 4 * g, gainR + 4 * g);
            zstoreHalves(gainL + 4 * g, gainR + 4 * g,
                         exp2Gain(gainDb * splatAs<Z>(static_cast<float>(kernel_math::kDbToLog2)), k));
        }
#endif
        for (; g < groups; ++g) {
            const W gainDb = wloadHalves(gainL + 4 * g, gainR + 4 * g);
            wstoreHalves(gainL + 4 * g, gainR + 4 * g, exp2Gain(gainDb * dbToLog2, k));
        }
    }

    const float* inL = io.inL + start;
    const float* inR = io.inR + start;
    float* outL = io.outL + start;
    float* outR = io.outR + start;
    W inPeak = acc.inPeak, outPeak = acc.outPeak;
    int i = 0;
#if FENROW_KERNEL_AVX512
    {
        Z wideIn{_mm512_setzero_ps()}, wideOut{_mm512_setzero_ps()};
        const bool mixed = k.mix != 1.f;
        for (; i + 8 <= frames; i += 8) {
            const Z main = zloadHalves(inL + i, inR + i);
            const Z gain = Link ? Z{_mm512_broadcast_f32x8(_mm256_loadu_ps(gainL + i))} : zloadHalves(gainL + i, gainR + i);
            const Z out = mixed ? wetAndMix<Limit, true>(wideIn, wideOut, k, gain, main)
                                : wetAndMix<Limit, false>(wideIn, wideOut, k, gain, main);
            zstoreHalves(outL + i, outR + i, out);  // left first, then right
        }
        inPeak = zfoldMax(wideIn, inPeak);
        outPeak = zfoldMax(wideOut, outPeak);
    }
#endif
    if (k.mix == 1.f) {
        // all wet: the dry part adds exact zeros for finite input, so it is left out
        for (; i + 4 <= frames; i += 4) {
            const W main = wloadHalves(inL + i, inR + i);
            W out = (Link ? wsplat4(gainL + i) : wloadHalves(gainL + i, gainR + i)) * main;
            if (Limit) out = limitAboveKnee(out);
            inPeak = wmax(wabs(main), inPeak);
            outPeak = wmax(wabs(out), outPeak);
            wstoreHalves(outL + i, outR + i, out);
        }
    }
    for (; i + 4 <= frames; i += 4) {
        const W out = wetAndMix<Limit>(inPeak, outPeak, k, Link ? wsplat4(gainL + i) : wloadHalves(gainL + i, gainR + i),
                                       wloadHalves(inL + i, inR + i));
        // left first, then right: a shared output buffer ends up holding the right channel
        wstoreHalves(outL + i, outR + i, out);
    }
    if (i < frames) {
        alignas(16) float l[4] = {0.f, 0.f, 0.f, 0.f};
        alignas(16) float r[4] = {0.f, 0.f, 0.f, 0.f};
        const int rest = frames - i;
        for (int j = 0; j < rest; ++j) {
            l[j] = inL[i + j];
            r[j] = inR[i + j];
        }
        const W out = wetAndMix<Limit>(inPeak, outPeak, k, Link ? wsplat4(gainL + i) : wloadHalves(gainL + i, gainR + i),
                                       wloadHalves(l, r));
        wstoreHalves(l, r, out);
        for (int j = 0; j < rest; ++j) {
            outL[i + j] = l[j];
            outR[i + j] = r[j];
        }
    }
    acc.inPeak = inPeak;
    acc.outPeak = outPeak;
}

FENROW_KI float* alignedToLine(float* p) {
    return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(p) + 63) & ~static_cast<uintptr_t>(63));
}

// Frames per chunk: the ratios and gains stay in the first-level cache.
constexpr int kChunk = 128;

// The limiter's curve for the few-frames kernel, out of line: it runs for a frame above the
// knee only, and inlined, its eight coefficients were loaded into registers ahead of every
// block, on the one-frame block's path, for a branch that is mostly not taken.
__attribute__((noinline, cold)) X4 softClipApart(X4 x) { return softClip(x); }

// The two peaks of the few-frames kernel: there the frames fill lanes 0 and 1 only, so lanes
// 2 and 3 keep the starting value, which lanes 0 and 1 never fall below (a maximum keeps the
// kept value for a NaN). The larger of lanes 0 and 1 is the largest of all four, the same
// bits one step sooner.
FENROW_KI float largestOfPair(V v) { return lane0(_mm_max_ss(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)))); }

// Whether any lane is infinite or not a number: x * 0 is a NaN exactly then, and a NaN
// stays one through the sums (of zeros otherwise, which cannot overflow). In the registers,
// where a check of the state written back read it all again.
FENROW_KI bool anyNotFinite(V a, V b, V c, V d, V e) {
    const V zero = _mm_setzero_ps();
    const V t = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, zero), _mm_mul_ps(b, zero)),
                                      _mm_add_ps(_mm_mul_ps(c, zero), _mm_mul_ps(d, zero))),
                           _mm_mul_ps(e, zero));
    return _mm_movemask_ps(_mm_cmpunord_ps(t, t)) != 0;
}

// Fewer than four frames (hosts that split blocks at every automation point, or run one
// frame at a time): each frame from detector to output in registers, with no trip through
// the ratio and gain arrays, whose padding and reloads cost more than the frame itself.
// The same operations as the chunked passes below, or ones that give the same bits, so the
// output does not depend on the block size.
template <bool Focus, bool External, bool Link, bool Limit>
__attribute__((noinline)) bool runFewFrames(KernelState& state, const KernelConstants& constants, const KernelIo& io, int frames) {
    Followers f;  // the constants, loaded in the loop
    // Two 4-lane registers for the followers even with AVX: from state to ratio, no joining
    // and splitting of the halves on the way (a few cycles of a one-frame block's chain).
    V P, Q, z1 = _mm_setzero_ps(), z2 = _mm_setzero_ps();
    loadFollowerRows(state, P, Q);
    if (Focus) loadMemories(state, z1, z2);
    const float* dL = External ? io.scL : io.inL;
    const float* dR = External ? io.scR : io.inR;
    X4 inPeak{splat(state.inputPeak)}, outPeak{splat(state.outputPeak)};
    X4 magnitude{_mm_setzero_ps()};
    const auto frame = [&](int i) __attribute__((always_inline)) {
        // The constants are read where they are used, frame by frame: hoisted out of a loop
        // that mostly runs once, they did not fit in the registers and went through the stack,
        // some thirty instructions more per block.
        const KernelConstants* kp = &constants;
        __asm__("" : "+r"(kp));
        const KernelConstants& k = *kp;
        loadFollowerConstants(f, k);
        V d = pairOf(_mm_unpacklo_ps(_mm_load_ss(dL + i), _mm_load_ss(dR + i)));
        if (Focus) d = runFocus(f, z1, z2, d);
        const V x = vabs(d);
        P = followLanes(P, x, k.attack, k.oneMinusAttack, k.release, k.oneMinusRelease);
        Q = followLanes(Q, x, k.attack + 4, k.oneMinusAttack + 4, k.release + 4, k.oneMinusRelease + 4);
        X4 t = tanhGains(X4{ratiosOf(P, Q)}, k);  // [A_L, A_R, S_L, S_R]
        if (Link) t = t + wpermute<_MM_SHUFFLE(2, 3, 0, 1)>(t);
        magnitude = wmax(wabs(t), magnitude);
        const X4 gainDb = t + wpermute<_MM_SHUFFLE(1, 0, 3, 2)>(t);  // [gL, gR, ., .]
        const X4 main{_mm_unpacklo_ps(_mm_load_ss(io.inL + i), _mm_load_ss(io.inR + i))};
        X4 out = exp2GainTimes(gainDb * splatAs<X4>(static_cast<float>(kernel_math::kDbToLog2)), main, k);
        // Below the knee the limiter passes a sample as it is: frame by frame a branch the
        // processor nearly always guesses right, which takes the limiter's long chain of
        // operations off the way to the output.
        if (Limit && anyAboveKnee(out)) out = softClipApart(out);
        // always mixed, as the chunked pass mixes its last frames (this keeps -0 and
        // non-finite input exactly as they were)
        out = wmadd(splatAs<X4>(k.mix), out, splatAs<X4>(k.dryMix) * main);
        inPeak = wmax(wabs(main), inPeak);
        outPeak = wmax(wabs(out), outPeak);
        _mm_store_ss(io.outL + i, out.v);  // left first, as in the chunked passes
        _mm_store_ss(io.outR + i, _mm_shuffle_ps(out.v, out.v, _MM_SHUFFLE(1, 1, 1, 1)));
    };
    // The one-frame block apart from the loop: with no loop to hoist them out of, the
    // constants of the curves are operands of the operations that use them, not loads of
    // their own ahead of the block.
    if (frames == 1) {
        frame(0);
    } else {
        for (int i = 0; i < frames; ++i) frame(i);
    }
    storeFollowerRows(state, P, Q);
    if (Focus) storeMemories(state, z1, z2);
    state.inputPeak = largestOfPair(inPeak.v);
    state.outputPeak = largestOfPair(outPeak.v);
    keepLargestMagnitudes(state.attackMagnitude, state.sustainMagnitude, magnitude.v);
    // The magnitudes stand for the meters; without focus the memories here are zeros.
    return anyNotFinite(P, Q, magnitude.v, z1, z2);
}

template <bool Focus, bool External, bool Link, bool Limit>
bool runEnvelope(KernelState& state, const KernelConstants& k, const KernelIo& io, int frames) {
    Followers f;
    loadFollowerState<Focus>(f, state);  // the coefficients are loaded by each chunk's follower pass
    Accumulators acc;
    acc.inPeak = wsplat(state.inputPeak);
    acc.outPeak = wsplat(state.outputPeak);
    acc.magnitude = wsplat(0.f);
    // A chunk's last group may run up to three frames past its end. Each array starts on a
    // 64-byte line, aligned by hand: GCC for Windows does not align the stack beyond 16
    // bytes, and a vector load that straddles two lines costs twice.
    float scratch[4 * (kChunk + 4) + 2 * (kChunk + 16) + 16];
    float* const ratios = alignedToLine(scratch);
    float* const gainL = ratios + 4 * (kChunk + 4);
    float* const gainR = gainL + (kChunk + 16);
    for (int start = 0; start < frames; start += kChunk) {
        const int n = frames - start < kChunk ? frames - start : kChunk;
        followChunk<Focus, External>(f, k, io, start, n, ratios);
        gainChunk<Link, Limit>(acc, k, io, start, n, ratios, gainL, gainR);
    }
    storeFollowers<Focus>(f, state);
    state.inputPeak = horizontalMax(whalfMax(acc.inPeak));
    state.outputPeak = horizontalMax(whalfMax(acc.outPeak));
    // lane 0 of each frame is the left (or linked) attack gain, lane 2 its sustain gain
    const V m = whalfMax(acc.magnitude);
    keepLargestMagnitudes(state.attackMagnitude, state.sustainMagnitude, m);
    return true;
}

// ---------------------------------------------------------------------------------------
// Solo: the detector times G, through the limiter; no follower, meter or output peak.

template <bool Focus, bool External, bool Limit>
bool runSolo(KernelState& state, const KernelConstants& k, const KernelIo& io, int frames) {
    Followers f;
    loadFollowers<Focus>(f, state, k);
    const V gain = splat(k.outputGain);
    V inPeak = splat(state.inputPeak);
    const float* dL = External ? io.scL : io.inL;
    const float* dR = External ? io.scR : io.inR;
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        inPeak = _mm_max_ps(_mm_max_ps(vabs(_mm_loadu_ps(io.inL + i)), vabs(_mm_loadu_ps(io.inR + i))), inPeak);
        V dl = _mm_loadu_ps(dL + i);
        V dr = _mm_loadu_ps(dR + i);
        if (Focus) {
            const V d01 = _mm_unpacklo_ps(dl, dr);
            const V d23 = _mm_unpackhi_ps(dl, dr);
            const V y0 = runFocus(f, pairOf(d01));
            const V y1 = runFocus(f, secondPairOf(d01));
            const V y2 = runFocus(f, pairOf(d23));
            const V y3 = runFocus(f, secondPairOf(d23));
            const V y01 = _mm_movelh_ps(y0, y1);  // [L0 R0 L1 R1]
            const V y23 = _mm_movelh_ps(y2, y3);
            dl = _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(2, 0, 2, 0));
            dr = _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(3, 1, 3, 1));
        }
        W out = wfromHalves(_mm_mul_ps(dl, gain), _mm_mul_ps(dr, gain));
        if (Limit) out = limitAboveKnee(out);
        wstoreHalves(io.outL + i, io.outR + i, out);
    }
    for (; i < frames; ++i) {
        const V main = _mm_unpacklo_ps(_mm_load_ss(io.inL + i), _mm_load_ss(io.inR + i));
        inPeak = _mm_max_ps(vabs(main), inPeak);
        V d = pairOf(_mm_unpacklo_ps(_mm_load_ss(dL + i), _mm_load_ss(dR + i)));
        if (Focus) d = runFocus(f, d);
        const V o = _mm_mul_ps(d, gain);  // [L R L R]
        W out = wfromHalves(_mm_shuffle_ps(o, o, _MM_SHUFFLE(0, 0, 0, 0)),
                            _mm_shuffle_ps(o, o, _MM_SHUFFLE(1, 1, 1, 1)));
        if (Limit) out = limitAboveKnee(out);
        _mm_store_ss(io.outL + i, wlow(out));
        _mm_store_ss(io.outR + i, whigh(out));
    }
    storeFollowers<Focus>(f, state);
    state.inputPeak = horizontalMax(inPeak);
    return true;
}

template <unsigned Flags>
bool runKernel(KernelState& state, const KernelConstants& k, const KernelIo& io, int frames) {
    constexpr bool Focus = (Flags & kKernelFocus) != 0;
    constexpr bool External = (Flags & kKernelExternal) != 0;
    constexpr bool Link = (Flags & kKernelLink) != 0;
    constexpr bool Limit = (Flags & kKernelLimit) != 0;
    if ((Flags & kKernelSolo) != 0) return runSolo<Focus, External, Limit>(state, k, io, frames);
    if (frames < 4)  // its own function: none of the chunked passes' set-up
        return runFewFrames<Focus, External, Link, Limit>(state, k, io, frames);
    return runEnvelope<Focus, External, Link, Limit>(state, k, io, frames);
}

#ifndef FENROW_KERNEL_NO_TABLE
// Constant-initialised: no code of the wider set may run before the CPU check.
#define FENROW_K4(n) &runKernel<(n)>, &runKernel<(n) + 1>, &runKernel<(n) + 2>, &runKernel<(n) + 3>
constexpr KernelFn kKernelTable[kKernelVariants] = {
    FENROW_K4(0),  FENROW_K4(4),  FENROW_K4(8),  FENROW_K4(12),
    FENROW_K4(16), FENROW_K4(20), FENROW_K4(24), FENROW_K4(28)};
#undef FENROW_K4
#endif

}  // namespace
}  // namespace FENROW_KERNEL_NS

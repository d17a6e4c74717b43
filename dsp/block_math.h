// The few transcendental functions the engine needs once per block (follower coefficients,
// output gain, focus frequency and filter design), in double precision and rounded once to
// single precision. No C runtime call: under Wine the runtime's math costs about 100 ns a
// call, which at small block sizes would outweigh the block itself.
// Baseline code only: not for the translation units compiled for wider instruction sets.
#pragma once

#include <cstdint>
#include <cstring>

constexpr double kLn10 = 2.302585092994045684;
constexpr double kLn1000 = 6.907755278982137052;

namespace block_math_detail {

constexpr double kLog2e = 1.4426950408889634074;
// ln 2 split so that n * kLn2High is exact for |n| < 2^11
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr double kHalfPi = 1.57079632679489661923;

inline double timesPowerOfTwo(double x, int n) {
    const uint64_t bits = static_cast<uint64_t>(n + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return x * scale;
}

// Taylor series in pairs (Estrin), so that the terms are computed side by side.
inline double sinNear(double y) {  // |y| <= 2.5, to y^25
    const double y2 = y * y, y4 = y2 * y2;
    const double a = 1.0 - y2 * (1.0 / 6.0), b = 1.0 / 120.0 - y2 * (1.0 / 5040.0);
    const double c = 1.0 / 362880.0 - y2 * (1.0 / 39916800.0);
    const double d = 1.0 / 6227020800.0 - y2 * (1.0 / 1307674368000.0);
    const double e = 1.0 / 355687428096000.0 - y2 * (1.0 / 121645100408832000.0);
    const double f = 1.0 / 51090942171709440000.0 - y2 * (1.0 / 25852016738884976640000.0);
    const double g = 1.0 / 15511210043330985984000000.0;
    return y * (a + y4 * (b + y4 * (c + y4 * (d + y4 * (e + y4 * (f + y4 * g))))));
}

inline double cosNear(double y) {  // |y| <= 2.5, to y^24
    const double y2 = y * y, y4 = y2 * y2;
    const double a = 1.0 - y2 * 0.5, b = 1.0 / 24.0 - y2 * (1.0 / 720.0);
    const double c = 1.0 / 40320.0 - y2 * (1.0 / 3628800.0);
    const double d = 1.0 / 479001600.0 - y2 * (1.0 / 87178291200.0);
    const double e = 1.0 / 20922789888000.0 - y2 * (1.0 / 6402373705728000.0);
    const double f = 1.0 / 2432902008176640000.0 - y2 * (1.0 / 1124000727777607680000.0);
    const double g = 1.0 / 620448401733239439360000.0;
    return a + y4 * (b + y4 * (c + y4 * (d + y4 * (e + y4 * (f + y4 * g)))));
}

}  // namespace block_math_detail

// e^x for |x| up to 700 (beyond, and NaN, clamped); relative error near 1e-16. No branch:
// n is x / ln 2 truncated (independent of the rounding mode), so |r| < ln 2.
inline double blockExp(double x) {
    using namespace block_math_detail;
    x = x > -700.0 ? x : -700.0;
    x = x < 700.0 ? x : 700.0;
    const int n = static_cast<int>(x * kLog2e);
    const double r = (x - n * kLn2High) - n * kLn2Low;
    // e^r to r^15 (the first left out is below 2e-16 of the result)
    const double r2 = r * r, r4 = r2 * r2;
    const double a = 1.0 + r, b = 0.5 + r * (1.0 / 6.0), c = 1.0 / 24.0 + r * (1.0 / 120.0);
    const double d = 1.0 / 720.0 + r * (1.0 / 5040.0), e = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const double f = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const double g = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    const double h = 1.0 / 87178291200.0 + r * (1.0 / 1307674368000.0);
    const double s = (a + r2 * b) + r4 * ((c + r2 * d) + r4 * ((e + r2 * f) + r4 * (g + r2 * h)));
    return timesPowerOfTwo(s, n);
}

// sin and cos for |x| up to 4 (the focus filter's w0 stays within 0 .. 3.02).
inline double blockSin(double x) {
    using namespace block_math_detail;
    // sin(x) = cos(x - pi/2) keeps the argument near zero for x in [pi/4, 4]
    if (x > kHalfPi / 2) return cosNear(x - kHalfPi);
    if (x < -kHalfPi / 2) return -cosNear(-x - kHalfPi);
    return sinNear(x);
}

inline double blockCos(double x) {
    using namespace block_math_detail;
    if (x < 0) x = -x;
    if (x > kHalfPi / 2) return -sinNear(x - kHalfPi);
    return cosNear(x);
}

// The kernels' approximations against the closed forms, over their whole input range and
// beyond it (huge, infinite and NaN arguments must stay finite and clamp sensibly).
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/block_parameters.h"
#include "dsp/transient_engine.h"
#include "tests/dsp/approximation_probe.h"
#include "tests/dsp/isa_test_support.h"

namespace {

// Anything other than the two wider sets, including Auto, falls back to the SSE2 probe. The caller
// must already know that the CPU supports the set it asks for.
ApproximationProbe probeFor(EngineIsa isa) {
    if (isa == EngineIsa::Avx512) return approximationProbeAvx512();
    return isa == EngineIsa::Avx2Fma ? approximationProbeAvx2() : approximationProbeSse2();
}

// Unit depths, unity gain, no link: the probes then see tanh(1.8 r) and 2^y themselves.
KernelConstants unitConstants(float outputDb = 0.f) {
    // A default engine and default parameters supply everything not set below, so the constants
    // depend on outputDb alone from call to call.
    TransientEngine e;
    BlockParameters p;
    p.attackDb = 1.f;
    p.sustainDb = 1.f;
    p.link = false;
    p.outputDb = outputDb;
    return kernelConstantsFor(e, p);
}

// Fills up with zeros to the multiple of 16 that the probes require: 20,005 values become 20,016.
// Zero is an ordinary input to all three curves, so tests can check the padding along with the
// rest. An empty vector stays empty.
std::vector<float> padded(std::vector<float> v) {
    while (v.size() % 16) v.push_back(0.f);
    return v;
}

double idealSoftClip(double x) {
    const double ax = std::fabs(x);
    if (ax <= 0.85) return x;
    // The width is computed in float and then widened, so it carries single-precision rounding; a
    // double 0.15 would describe a slightly different curve.
    const double k = static_cast<double>(1.f - 0.85f);
    const double y = std::min(0.85 + k * std::tanh((ax - 0.85) / k), static_cast<double>(0.9885f));
    return x > 0 ? y : -y;
}

class Approximation : public PerIsa {};

TEST_P(Approximation, DetectorTanhMatchesOverTheWholeRange) {
    const ApproximationProbe probe = probeFor(GetParam());
    std::vector<float> r;
    for (int i = 0; i <= 20000; ++i) r.push_back(i * 0.0005f);  // 0 .. 10
    // These lie far past saturation and test the clamping of the argument rather than the quality
    // of the fit.
    r.insert(r.end(), {25.f, 1e3f, 1e30f, std::numeric_limits<float>::max()});
    r = padded(r);
    std::vector<float> out(r.size());
    probe.tanhGains(unitConstants(), r.data(), out.data(), static_cast<int>(r.size()));
    double worst = 0.0;
    for (size_t i = 0; i < r.size(); ++i) {
        // Widening before the multiplication matters for the largest float, as 1.8 times it
        // overflows in single precision.
        const double ideal = std::tanh(1.8 * static_cast<double>(r[i]));
        worst = std::max(worst, std::fabs(out[i] - ideal));
        EXPECT_GE(out[i], 0.f) << r[i];
        EXPECT_LE(out[i], 1.f + 5e-6f) << r[i];  // the fit's ripple near saturation
    }
    EXPECT_LT(worst, 6.5e-6) << "worst absolute error " << worst;  // the fit's 5.9e-6 and rounding
    std::printf("tanh(1.8 r): worst absolute error %.3g\n", worst);
}

TEST_P(Approximation, DetectorTanhClampsInfinityAndNaN) {
    const ApproximationProbe probe = probeFor(GetParam());
    std::vector<float> r = padded({std::numeric_limits<float>::infinity(), std::nanf("")});
    std::vector<float> out(r.size());
    probe.tanhGains(unitConstants(), r.data(), out.data(), static_cast<int>(r.size()));
    EXPECT_NEAR(out[0], 1.f, 1e-6f);
    EXPECT_NEAR(out[1], 1.f, 1e-6f);  // clamped, never NaN
}

TEST_P(Approximation, PowerOfTwoMatchesAcrossTheReachableGains) {
    // Gains in dB stay within +-(15 + 24); in log2 units that is +-6.5.
    const ApproximationProbe probe = probeFor(GetParam());
    for (float outputDb : {0.f, -20.f, 6.f}) {
        const KernelConstants k = unitConstants(outputDb);
        std::vector<float> y;
        // This spans -7 to 7 in steps of 0.0001, a little beyond the reachable 39 dB / 6.02 =
        // 6.48.
        for (int i = -70000; i <= 70000; ++i) y.push_back(i * 1e-4f);
        y = padded(y);
        std::vector<float> out(y.size());
        probe.exp2Gain(k, y.data(), out.data(), static_cast<int>(y.size()));
        double worst = 0.0;
        for (size_t i = 0; i < y.size(); ++i) {
            const double ideal = static_cast<double>(k.outputGain) * std::exp2(static_cast<double>(y[i]));
            // The error is relative because the results span a factor of 2^14; an absolute bound
            // would say little about the small gains.
            worst = std::max(worst, std::fabs(out[i] / ideal - 1.0));
        }
        EXPECT_LT(worst, 3e-7) << "worst relative error " << worst << " at " << outputDb << " dB";
        std::printf("G * 2^y (%+.0f dB): worst relative error %.3g\n", outputDb, worst);
        // zero dB of gain is exactly G, so zero depths give exactly in * G
        const std::vector<float> zero(16, 0.f);
        std::vector<float> unity(16);
        probe.exp2Gain(k, zero.data(), unity.data(), 16);
        for (float u : unity) EXPECT_EQ(u, k.outputGain);
    }
}

TEST_P(Approximation, LimiterCurveMatchesTheIdealCurve) {
    const ApproximationProbe probe = probeFor(GetParam());
    std::vector<float> x;
    for (int i = -400000; i <= 400000; ++i) x.push_back(i * 1e-5f);  // -4 .. 4
    x = padded(x);
    std::vector<float> out(x.size());
    probe.softClip(x.data(), out.data(), static_cast<int>(x.size()));
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        worst = std::max(worst, std::fabs(out[i] - idealSoftClip(x[i])));
        // ASSERT stops at the first mismatch, which avoids a flood of messages from some 800,000
        // points.
        if (std::fabs(x[i]) <= 0.85f) {
            ASSERT_EQ(out[i], x[i]);  // below the knee, untouched
        }
        // At 1.1 the bend gives 0.85 + 0.15 * tanh(1.667), about 0.9897, which is already over the
        // cap. Between the knee and this point only the worst-error bound applies.
        if (std::fabs(x[i]) >= 1.1f) {
            ASSERT_EQ(std::fabs(out[i]), 0.9885f);
        }
    }
    EXPECT_LT(worst, 2e-7) << "worst absolute error " << worst;
    std::printf("limiter: worst absolute error %.3g\n", worst);
}

TEST_P(Approximation, LimiterHandlesHugeInfiniteAndNaN) {
    const ApproximationProbe probe = probeFor(GetParam());
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> x = padded({1e30f, -1e30f, inf, -inf, std::nanf("")});
    std::vector<float> out(x.size());
    probe.softClip(x.data(), out.data(), static_cast<int>(x.size()));
    EXPECT_EQ(out[0], 0.9885f);
    EXPECT_EQ(out[1], -0.9885f);
    EXPECT_EQ(out[2], 0.9885f);
    EXPECT_EQ(out[3], -0.9885f);
    EXPECT_TRUE(std::isnan(out[4]));  // NaN passes as NaN, like the closed form
}

FENROW_INSTANTIATE_PER_ISA(Approximation);

struct SoftClipCase {
    float in;
    float out;
};

TEST(SoftClip, ClosedFormCases) {
    const SoftClipCase cases[] = {
        {2.0f, 0.9885f}, {-2.0f, -0.9885f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.85f, 0.85f},
        {-0.85f, -0.85f}, {0.f, 0.f}, {100.f, 0.9885f},
    };
    // The comparison is exact, and 0.85 itself belongs to the linear side, so it must come back
    // unchanged.
    for (const SoftClipCase& c : cases) EXPECT_EQ(softClip(c.in), c.out) << c.in;
}

TEST(SoftClip, FollowsTheIdealCurveAndIsContinuousAtTheKnee) {
    double worst = 0.0;
    for (int i = -30000; i <= 30000; ++i) {
        const float x = i * 1e-4f;
        worst = std::max(worst, std::fabs(softClip(x) - idealSoftClip(x)));
    }
    EXPECT_LT(worst, 2e-7);
    // The next float above the knee is the first input to take the curved branch. The two bounds
    // allow only rounding there, so a step between the branches would show.
    const float justAbove = std::nextafter(0.85f, 1.f);
    EXPECT_NEAR(softClip(justAbove), 0.85f, 1e-6f);
    EXPECT_GT(softClip(justAbove), 0.85f - 1e-7f);
    // the ceiling is reached near 1.0917 and not before 1.09
    EXPECT_LT(softClip(1.09f), 0.9885f);
    // At 1.09 the bend gives 0.85 + 0.15 * tanh(1.6), about 0.98825, just under the cap; at 1.0925
    // it gives about 0.98862, so the cap holds.
    EXPECT_EQ(softClip(1.0925f), 0.9885f);
    // monotonic
    float previous = softClip(0.8f);
    // The sweep from 0.8 to 1.2 crosses both the knee and the ceiling. Equality is allowed because
    // the curve is flat above the ceiling.
    for (int i = 1; i <= 4000; ++i) {
        const float y = softClip(0.8f + i * 1e-4f);
        EXPECT_GE(y, previous);
        previous = y;
    }
}

}  // namespace

// The per-block functions against the C library, over the arguments the engine gives them.
#include <cmath>

#include <gtest/gtest.h>

#include "dsp/block_math.h"
#include "dsp/block_parameters.h"

namespace {

// Compares blockExp, blockSin and blockCos with the C library on even grids of step 1e-4, and
// buildBlockParameters with known focus frequencies. The exponential is held to a relative error
// because its values span many magnitudes; the sine and cosine are held to an absolute one,
// because a ratio would blow up where they cross zero.
TEST(BlockMath, ExpMatchesOverTheCoefficientAndGainRange) {
    double worst = 0.0;
    for (int i = -200000; i <= 200000; ++i) {
        const double x = i * 1e-4;  // -20 .. 20
        worst = std::max(worst, std::fabs(blockExp(x) / std::exp(x) - 1.0));
    }
    EXPECT_LT(worst, 1e-15);
    EXPECT_EQ(blockExp(0.0), 1.0);
    EXPECT_GT(blockExp(-1e9), 0.0);  // clamped, never zero or NaN
    EXPECT_TRUE(std::isfinite(blockExp(1e9)));
    EXPECT_TRUE(std::isfinite(blockExp(std::nan(""))));
}

TEST(BlockMath, RoundedCoefficientsEqualTheLibrarysSinglePrecisionOnes) {
    // The follower coefficients as the engine forms them, at common and odd rates.
    int differences = 0, total = 0;
    for (float rate : {22050.f, 44100.f, 48000.f, 88200.f, 96000.f, 192000.f, 1001.f, 37123.f}) {
        for (float t : {0.00015f, 0.005f, 0.010f, 0.015f, 0.025f, 0.65f}) {
            const float x = -1.f / (rate * t);
            // x is a float, so std::exp picks its single-precision overload; blockExp works in
            // double and is rounded once by the cast.
            differences += static_cast<float>(blockExp(x)) != std::exp(x);
            ++total;
        }
    }
    EXPECT_EQ(differences, 0) << "of " << total;
}

TEST(BlockMath, SineAndCosineCoverTheFilterRange) {
    double worst = 0.0;
    for (int i = -40000; i <= 40000; ++i) {
        const double x = i * 1e-4;  // -4 .. 4
        worst = std::max(worst, std::fabs(blockSin(x) - std::sin(x)));
        worst = std::max(worst, std::fabs(blockCos(x) - std::cos(x)));
    }
    EXPECT_LT(worst, 1e-15);
}

TEST(BlockMath, FocusFrequencyMapping) {
    float params[12] = {};
    const struct {
        float p;
        float hz;
    } cases[] = {{0.f, 20.f}, {0.5f, 632.4555f}, {1.f, 20000.f}, {0.25f, 112.468265f}};
    for (const auto& c : cases) {
        params[8] = c.p;
        // Equal steps of p multiply the frequency equally: 0.5 lands on the geometric mean of 20
        // and 20000, 632.4555. The tolerance scales along, 0.004 Hz at 20 kHz.
        EXPECT_NEAR(buildBlockParameters(params).focusHz, c.hz, c.hz * 2e-7) << c.p;
    }
}

}  // namespace

// The shipped engine against a double-precision evaluation of the same algorithm, for every
// factory program at three rates, on synthetic drums; the plain single-precision
// transcription is measured on the same cases to show how much rounding alone moves things.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "dsp/engine_kernel.h"
#include "tests/dsp/dsp_test_support.h"

namespace {

// At 44.1 kHz this is about 52,900 frames, or roughly 104 blocks per engine run.
constexpr double kSeconds = 1.2;
// 509 leaves 1 sample over after groups of 4, 5 after groups of 8 and 13 after groups of 16.
constexpr int kBlock = 509;  // odd, so every kernel's tail path runs
constexpr double kAbsoluteLimit = 1e-3;

struct Worst {
    double error = 0.0;
    int program = -1;
};

// The parameter is the sample rate in Hz, so each rate is reported as its own test.
class AccuracyPerRate : public ::testing::TestWithParam<double> {};

TEST_P(AccuracyPerRate, EveryFactoryProgramStaysCloseToDoublePrecision) {
    const double rate = GetParam();
    const StereoSignal drums = drumLoop(rate, kSeconds);
    const StereoSignal kicks = kickTrack(rate, kSeconds);
    std::vector<EngineIsa> isas = {EngineIsa::Sse2};
    // The order matters, because the printed heading names the columns by how many sets are in
    // this list.
    if (engineIsaSupported(EngineIsa::Avx2Fma)) isas.push_back(EngineIsa::Avx2Fma);
    if (engineIsaSupported(EngineIsa::Avx512)) isas.push_back(EngineIsa::Avx512);

    std::printf("rate %.0f Hz            program  plain-vs-double  fast-vs-double%s\n", rate,
                isas.size() > 2 ? " (sse2 / avx2 / avx512)" : isas.size() > 1 ? " (sse2 / avx2)" : " (sse2)");
    Worst worstFast, worstPlain;
    for (int program = 0; program < kNumPrograms; ++program) {
        const BlockParameters p = programParameters(program);
        DoubleEngine exact;
        exact.sampleRate = rate;
        // The reference is rendered once per program, with the same block size as the engines
        // compared to it, so differences come from the arithmetic and not from how the signal is
        // cut up.
        const StereoOut reference = runReference(exact, drums, &kicks, p, kBlock);
        PlainEngine plain;
        plain.sampleRate = static_cast<float>(rate);
        const double plainError = maxDifference(runReference(plain, drums, &kicks, p, kBlock), reference);
        // The strict comparison keeps the first program when two share the same error.
        if (plainError > worstPlain.error) worstPlain = {plainError, program};

        std::string row;
        for (EngineIsa isa : isas) {
            // The set is forced before the engine is built and run, and each set gets a fresh
            // engine, so no filter or follower state carries over from the previous one.
            forceEngineIsa(isa);
            TransientEngine fast;
            setEngineSampleRate(fast, static_cast<float>(rate));
            const double fastError = maxDifference(runFast(fast, drums, &kicks, p, kBlock), reference);
            if (fastError > worstFast.error) worstFast = {fastError, program};
            char cell[32];
            std::snprintf(cell, sizeof cell, "%s%.3g", row.empty() ? "" : " / ", fastError);
            row += cell;
            EXPECT_LE(fastError, kAbsoluteLimit) << kFactoryPrograms[program].name;
            // The second bound scales with the program: if plain single precision is off by 2e-5,
            // the fast engine may be off by 4e-5, far tighter than the absolute limit. EXPECT lets
            // the remaining sets and programs still run and print.
            EXPECT_LE(fastError, 2.0 * plainError) << kFactoryPrograms[program].name;
        }
        // The forced choice outlives the loop, so it is put back to automatic before the next
        // program's plain run and before other tests.
        forceEngineIsa(EngineIsa::Auto);
        std::printf("  %-24s %15.3g  %s\n", kFactoryPrograms[program].name, plainError, row.c_str());
    }
    std::printf("worst at %.0f Hz: fast %.3g (%s), plain %.3g (%s)\n", rate, worstFast.error,
                kFactoryPrograms[worstFast.program].name, worstPlain.error,
                kFactoryPrograms[worstPlain.program].name);
}

INSTANTIATE_TEST_SUITE_P(Rates, AccuracyPerRate, ::testing::Values(44100.0, 48000.0, 96000.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             // Test names may hold only letters, digits and underscores.
                             // Converting the double directly would give "44100.000000" with a
                             // dot, while the cast gives "44100Hz".
                             return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

}  // namespace

// The host's buffer size does not change the sound: drum hits separated by exact digital
// silence, long enough for the driver to fall asleep at 512 frames, with onsets at odd
// offsets, through the block driver at many block sizes; and the closed forms the sleeping
// driver uses against the engine itself on zeros.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/block_driver.h"
#include "dsp/engine_silence.h"
#include "tests/dsp/dsp_test_support.h"

namespace {

constexpr float kRate = 48000.f;

// Pieces of `source` pasted between exact zeros. The silences after the first, third and
// fifth piece outlast 50 blocks of 512 frames; every piece starts on an odd frame with a
// sample that is already loud.
StereoSignal withExactSilences(const StereoSignal& source) {
    struct Piece {
        int silenceBefore, from, length;
    };
    const Piece pieces[] = {{1237, 961, 8000}, {27011, 4811, 5000}, {3, 9603, 3000},
                            {26003, 14413, 6000}, {777, 19227, 4000}, {25999, 960, 2001}};
    StereoSignal s;
    for (const Piece& p : pieces) {
        s.left.insert(s.left.end(), static_cast<size_t>(p.silenceBefore), 0.f);
        s.right.insert(s.right.end(), static_cast<size_t>(p.silenceBefore), 0.f);
        s.left.insert(s.left.end(), source.left.begin() + p.from, source.left.begin() + p.from + p.length);
        s.right.insert(s.right.end(), source.right.begin() + p.from, source.right.begin() + p.from + p.length);
    }
    s.left.insert(s.left.end(), 3001, 0.f);
    s.right.insert(s.right.end(), 3001, 0.f);
    return s;
}

struct DriverOut {
    std::vector<float> left, right;
};

// The driver as a host calls it: fresh instance, four inputs, blocks of `block` frames.
DriverOut drive(const ParameterSet& params, const StereoSignal& in, const StereoSignal& sc, int block) {
    TransientEngine engine;
    setEngineSampleRate(engine, kRate);
    DriverState state;
    const DriverInput input{&engine, &state, params.data(), false, 4, 2};
    DriverOut out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
    // Host-owned buffers of the block's size, so that no call sees beyond its frames.
    std::vector<float> buffers[6];
    for (auto& b : buffers) b.resize(static_cast<size_t>(block));
    const int frames = in.frames();
    for (int start = 0; start < frames; start += block) {
        const int n = std::min(block, frames - start);
        std::copy_n(in.left.begin() + start, n, buffers[0].begin());
        std::copy_n(in.right.begin() + start, n, buffers[1].begin());
        std::copy_n(sc.left.begin() + start, n, buffers[2].begin());
        std::copy_n(sc.right.begin() + start, n, buffers[3].begin());
        float* inputs[4] = {buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data()};
        float* outputs[2] = {buffers[4].data(), buffers[5].data()};
        driveBlock(input, inputs, outputs, n);
        std::copy_n(buffers[4].begin(), n, out.left.begin() + start);
        std::copy_n(buffers[5].begin(), n, out.right.begin() + start);
    }
    return out;
}

double worstDifference(const DriverOut& a, const DriverOut& b, int& at) {
    double worst = 0.0;
    at = -1;
    for (size_t i = 0; i < a.left.size(); ++i) {
        const double d = std::max(std::fabs(double(a.left[i]) - b.left[i]), std::fabs(double(a.right[i]) - b.right[i]));
        if (d > worst) {
            worst = d;
            at = static_cast<int>(i);
        }
    }
    return worst;
}

struct Variant {
    const char* name;
    int parameter;  // -1: the program as it is
    float value;
    int parameter2 = -1;  // a second value the variant sets, or -1
    float value2 = 0.f;
};

TEST(BlockSize, EveryBufferSizeGivesTheOutputOf512Frames) {
    const StereoSignal in = withExactSilences(drumLoop(kRate, 0.5));
    const StereoSignal sc = withExactSilences(kickTrack(kRate, 0.5));
    const Variant variants[] = {{"as programmed", -1, 0.f}, {"focus on", kParamScOn, 1.f},
                                {"focus off", kParamScOn, 0.f}, {"dual mono", kParamLink, 0.f},
                                {"external sidechain", kParamScExt, 1.f},
                                {"solo, focus off", kParamScSolo, 1.f, kParamScOn, 0.f}};
    const int blocks[] = {1, 7, 32, 64, 127, 4096, 65536};
    double worst = 0.0;
    for (int program = 0; program < kNumPrograms; ++program) {
        for (const Variant& v : variants) {
            ParameterSet params = kFactoryPrograms[program].values;
            if (v.parameter >= 0) {
                const ParameterSet programmed = params;
                params[v.parameter] = v.value;
                if (v.parameter2 >= 0) params[v.parameter2] = v.value2;
                if (params == programmed) continue;  // the program as it is, done already
            }
            // The one case allowed to differ: in solo the focus filter's ring after the
            // input stops is heard, and a sleeping driver clears it.
            if (params[kParamScSolo] > 0.5f && params[kParamScOn] > 0.5f) continue;
            const DriverOut reference = drive(params, in, sc, 512);
            for (int block : blocks) {
                int at = 0;
                const double d = worstDifference(drive(params, in, sc, block), reference, at);
                worst = std::max(worst, d);
                EXPECT_LE(d, 1e-5) << kFactoryPrograms[program].name << ", " << v.name << ", block "
                                   << block << ", frame " << at;
            }
        }
    }
    RecordProperty("worst", std::to_string(worst));
    std::printf("worst difference from 512 frames: %.3g\n", worst);
}

// The sleeping driver's shortcut against the engine run on the same number of zeros.
TEST(SkipSilentFrames, MatchesTheEngineOnZeros) {
    const StereoSignal drums = drumLoop(kRate, 0.05);
    struct Case {
        const char* name;
        int program;
        int parameter;
        float value;
    };
    const Case cases[] = {{"program 1", 0, -1, 0.f},           {"focus, dual mono", 11, -1, 0.f},
                          {"focus, 20 Hz", 11, kParamScFreq, 0.f}, {"solo", 0, kParamScSolo, 1.f},
                          {"circuit off", 0, kParamActive, 0.f}};
    for (const Case& c : cases) {
        for (int frames : {1, 7, 512, 4096, 65536}) {
            ParameterSet params = kFactoryPrograms[c.program].values;
            if (c.parameter >= 0) params[c.parameter] = c.value;
            const BlockParameters p = buildBlockParameters(params.data());
            TransientEngine processed;
            setEngineSampleRate(processed, kRate);
            ScopedDenormalMode denormals;
            std::vector<float> l(drums.left.size()), r(drums.left.size());
            // a hit, then long enough for the focus ring to fall below what matters
            processBlock(processed, drums.left.data(), drums.right.data(), nullptr, nullptr, l.data(),
                         r.data(), drums.frames(), buildBlockParameters(kFactoryPrograms[c.program].values.data()));
            std::vector<float> zeros(static_cast<size_t>(frames)), out(static_cast<size_t>(frames));
            for (int settle = 0; settle < 3; ++settle)
                skipSilentFrames(processed, p, 65536);  // both sides start from here
            TransientEngine skipped = processed;
            processBlock(processed, zeros.data(), zeros.data(), nullptr, nullptr, out.data(), out.data(), frames, p);
            skipSilentFrames(skipped, p, frames);
            const float* a[] = {&processed.peakL, &processed.peakR, &processed.averageL, &processed.averageR,
                                &processed.shortL, &processed.shortR, &processed.longL, &processed.longR,
                                &processed.focusL.z1, &processed.focusL.z2, &processed.focusR.z1, &processed.focusR.z2};
            const float* b[] = {&skipped.peakL, &skipped.peakR, &skipped.averageL, &skipped.averageR,
                                &skipped.shortL, &skipped.shortR, &skipped.longL, &skipped.longR,
                                &skipped.focusL.z1, &skipped.focusL.z2, &skipped.focusR.z1, &skipped.focusR.z2};
            // The engine rounds once per frame (up to 2e-6 relative drift over 65536 frames
            // measured); the shortcut rounds once.
            for (int i = 0; i < 12; ++i)
                EXPECT_NEAR(*a[i], *b[i], 1e-5f * std::fabs(*a[i]) + 1e-30f) << c.name << ", " << frames << " frames, state " << i;
        }
    }
}

TEST(SkipSilentFrames, PowersAndFilterDecayAgreeWithRepeatedSteps) {
    for (int64_t n : {0, 1, 2, 3, 255, 256, 65535, 1000003}) {
        double repeated = 1.0;
        for (int64_t i = 0; i < n; ++i) repeated *= 0.99995;
        EXPECT_NEAR(powerByFrames(0.99995, n), repeated, 1e-10 * repeated + 1e-300) << n;
    }
    Biquad f;
    designFocusFilter(f, 60.f, 1.4f, kRate);
    for (int64_t n : {1, 2, 5, 1000, 48000}) {
        double z1 = 0.3, z2 = -0.2;
        for (int64_t i = 0; i < n; ++i) {
            const double y = z1;
            z1 = -double(f.a1) * y + z2;
            z2 = -double(f.a2) * y;
        }
        Biquad g = f;
        g.z1 = 0.3f;
        g.z2 = -0.2f;
        decayFilterMemories(g, n);
        EXPECT_NEAR(g.z1, z1, 1e-6 * std::fabs(z1) + 1e-12) << n;
        EXPECT_NEAR(g.z2, z2, 1e-6 * std::fabs(z2) + 1e-12) << n;
    }
}

}  // namespace

// The block driver: silence detection, channel resolution, pass-through, and the processor's
// floating-point control state around every path.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "dsp/block_driver.h"
#include "tests/dsp/dsp_test_support.h"

namespace {

constexpr int kFrames = 64;

// One driver with its own engine, parameters and buffers: four inputs, two outputs.
struct Driver {
    TransientEngine engine;
    DriverState state;
    ParameterSet params = kFactoryPrograms[0].values;
    bool passThrough = false;
    int32_t numInputs = 4, numOutputs = 2;
    std::vector<float> in[4] = {std::vector<float>(kFrames), std::vector<float>(kFrames),
                                std::vector<float>(kFrames), std::vector<float>(kFrames)};
    std::vector<float> out[2] = {std::vector<float>(kFrames, 9.f), std::vector<float>(kFrames, 9.f)};
    float* inputs[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    float* outputs[2] = {out[0].data(), out[1].data()};

    Driver() { setEngineSampleRate(engine, 48000.f); }
    void run(int frames = kFrames) {
        const DriverInput input{&engine, &state, params.data(), passThrough, numInputs, numOutputs};
        driveBlock(input, inputs, outputs, frames);
    }
    bool outputSilent(int channel) const {
        for (float x : out[channel])
            if (x != 0.f) return false;
        return true;
    }
};

// One block of a fresh engine at 48 kHz through processBlock itself: what the driver's
// processing path must give.
struct Reference {
    std::vector<float> left, right;
};
Reference referenceRun(const ParameterSet& params, const std::vector<float>& inL,
                       const std::vector<float>& inR) {
    TransientEngine engine;
    setEngineSampleRate(engine, 48000.f);
    Reference out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
    ScopedDenormalMode denormals;
    processBlock(engine, inL.data(), inR.data(), nullptr, nullptr, out.left.data(), out.right.data(),
                 static_cast<int>(inL.size()), buildBlockParameters(params.data()));
    return out;
}

TEST(SilenceDetection, OnlyEveryEighthFrameIsExamined) {
    Driver d;
    d.in[0][3] = 1.f;  // between examined frames
    d.run();
    EXPECT_EQ(d.state.silentBlocks, 1);
    EXPECT_FALSE(d.state.asleep);
    EXPECT_NE(d.out[0][3], 0.f);  // still processed: the engine is not asleep yet
}

TEST(SilenceDetection, TheFiftiethSilentBlockIsClearedAndAnyLoudFrameWakes) {
    Driver d;
    d.in[0][3] = 1.f;  // counted as silent while awake, but processed
    d.run();
    ASSERT_NE(d.out[0][3], 0.f);
    d.in[0][3] = 0.f;
    for (int block = 2; block < kBlocksUntilAsleep; ++block) {
        d.run();
        ASSERT_FALSE(d.state.asleep) << block;
    }
    d.run();
    EXPECT_EQ(d.state.silentBlocks, kBlocksUntilAsleep);
    EXPECT_TRUE(d.state.asleep);
    EXPECT_TRUE(d.outputSilent(0));
    EXPECT_TRUE(d.outputSilent(1));
    // asleep: the meters keep their values, the followers decay as in processed silence
    const TransientEngine before = d.engine;
    d.run();
    EXPECT_EQ(d.engine.attackMeter, before.attackMeter);
    EXPECT_LT(d.engine.peakL, before.peakL);
    EXPECT_GT(d.engine.longL, 0.f);
    EXPECT_EQ(d.state.silentBlocks, kBlocksUntilAsleep);
    // a loud sample anywhere in the block wakes the driver, and the block is processed
    d.in[0][3] = 0.5f;
    d.run();
    EXPECT_FALSE(d.state.asleep);
    EXPECT_EQ(d.state.silentBlocks, 0);
    EXPECT_NE(d.out[0][3], 0.f);
}

// The smallest fixture that lost an onset: an 8-frame block whose only sound starts at
// frame 3, after the driver has fallen asleep, and as the block that would fall asleep.
TEST(SilenceDetection, NoFrameOfAnOnsetIsCleared) {
    for (int silentBefore : {kBlocksUntilAsleep, kBlocksUntilAsleep - 1}) {
        Driver d, awake;
        for (int block = 0; block < silentBefore; ++block) d.run(8);
        d.in[0][3] = awake.in[0][3] = 0.5f;
        d.in[1][5] = awake.in[1][5] = -0.25f;
        d.run(8);
        awake.run(8);
        EXPECT_FALSE(d.state.asleep) << silentBefore;
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(d.out[0][i], awake.out[0][i], 1e-6f) << silentBefore << " frame " << i;
            EXPECT_NEAR(d.out[1][i], awake.out[1][i], 1e-6f) << silentBefore << " frame " << i;
        }
        EXPECT_NE(d.out[0][3], 0.f);
        EXPECT_NE(d.out[1][5], 0.f);
    }
}

TEST(SilenceDetection, TheThresholdIsStrict) {
    struct Case {
        float sample;
        bool loud;
    };
    const Case cases[] = {{1e-6f, false}, {-1e-6f, false}, {std::nextafter(1e-6f, 1.f), true},
                          {-std::nextafter(1e-6f, 1.f), true}, {0.f, false}};
    for (const Case& c : cases) {
        Driver d;
        d.in[1][8] = c.sample;
        d.run();
        EXPECT_EQ(d.state.silentBlocks, c.loud ? 0 : 1) << c.sample;
    }
}

TEST(SilenceDetection, ALoudSidechainAloneKeepsTheEngineAwake) {
    for (int channel : {2, 3}) {
        Driver d;  // external sidechain not selected in program 0
        d.in[channel][8] = 0.5f;
        for (int block = 0; block < 2 * kBlocksUntilAsleep; ++block) d.run();
        EXPECT_FALSE(d.state.asleep) << channel;
        EXPECT_EQ(d.state.silentBlocks, 0);
    }
    Driver d;  // with two declared inputs the sidechain is not looked at
    d.numInputs = 2;
    d.in[2][8] = 0.5f;
    for (int block = 0; block < kBlocksUntilAsleep; ++block) d.run();
    EXPECT_TRUE(d.state.asleep);
}

// The drums from `at` (or silence) into all four inputs of both drivers.
void feedBoth(Driver& a, Driver& b, const StereoSignal& drums, int at, int frames, bool loud) {
    for (Driver* d : {&a, &b}) {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < frames; ++i) d->in[c][i] = loud ? (c % 2 ? drums.right : drums.left)[at + i] : 0.f;
    }
}

// One block through a driver that keeps what it can and one that keeps nothing: whether
// both gave the same output, bit for bit.
bool sameBlockKeptAndFresh(Driver& kept, Driver& fresh, int frames) {
    fresh.state.blockKept = false;
    fresh.state.keptFocus = KeptFocusFrequency{};
    fresh.engine.cache = EngineConstantCache{};
    kept.run(frames);
    fresh.run(frames);
    const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
    return std::memcmp(kept.out[0].data(), fresh.out[0].data(), bytes) == 0 &&
           std::memcmp(kept.out[1].data(), fresh.out[1].data(), bytes) == 0;
}

// Kept block parameters (and, while asleep, the engine's kept constants) against a driver
// that builds everything afresh for every block, while values change between blocks (also
// to -0 and back, and a value that changes only its sign bit) and the input falls silent
// long enough to sleep, with the focus filter on and off.
TEST(KeptBlockParameters, GiveExactlyWhatFreshOnesGive) {
    const StereoSignal drums = drumLoop(48000.f, 0.5);
    for (int block : {1, 16, 64}) {
        for (float focus : {0.f, 1.f}) {
            Driver kept, fresh;
            kept.params[kParamScOn] = fresh.params[kParamScOn] = focus;
            uint32_t seed = 11;
            const auto next = [&seed] {
                seed = seed * 1664525u + 1013904223u;
                return static_cast<float>(seed >> 8) / 16777216.f;
            };
            int index = 0;
            for (int at = 0; at + block <= drums.frames(); at += block, ++index) {
                // sound for a quarter of the loop, then silence long enough to fall asleep
                const bool loud = (at / 6000) % 2 == 0;
                if (index % 7 == 0) {
                    const int which = 2 + static_cast<int>(next() * 10.f) % 10;
                    const float value = index % 21 == 0 ? -0.f : next();
                    kept.params[which] = fresh.params[which] = value;
                    kept.params[kParamActive] = fresh.params[kParamActive] = 1.f;
                }
                feedBoth(kept, fresh, drums, at, block, loud);
                ASSERT_TRUE(sameBlockKeptAndFresh(kept, fresh, block)) << block << " " << at;
                ASSERT_EQ(std::memcmp(&kept.engine.peakL, &fresh.engine.peakL, 8 * sizeof(float)), 0)
                    << block << " " << at;
                ASSERT_EQ(kept.state.asleep, fresh.state.asleep);
            }
        }
    }
}

// Parameters that stay put while the engine's rate changes or the engine is reset: the kept
// preparation of the block must be made again, not used with the old rate's constants.
TEST(KeptBlockParameters, AreNotUsedAcrossARateChangeOrAReset) {
    const StereoSignal drums = drumLoop(48000.f, 0.2);
    constexpr int kBlock = 8;
    for (float focus : {0.f, 1.f}) {
        Driver kept, fresh;
        kept.params[kParamScOn] = fresh.params[kParamScOn] = focus;
        int index = 0;
        for (int at = 0; at + kBlock <= drums.frames(); at += kBlock, ++index) {
            if (index % 97 == 40) {
                const float rate = index % 2 ? 96000.f : 44100.f;
                for (Driver* d : {&kept, &fresh}) setEngineSampleRate(d->engine, rate);
            }
            if (index % 97 == 80)
                for (Driver* d : {&kept, &fresh}) resetEngine(d->engine);
            feedBoth(kept, fresh, drums, at, kBlock, true);
            ASSERT_TRUE(sameBlockKeptAndFresh(kept, fresh, kBlock)) << focus << " " << at;
        }
    }
}

TEST(ChannelResolution, AbsentSecondInputProcessesTheRightFromTheFirst) {
    const StereoSignal drums = drumLoop(48000.f, 0.01);
    Driver d;
    std::copy(drums.left.begin(), drums.left.begin() + kFrames, d.in[0].begin());
    d.inputs[1] = nullptr;
    d.run();
    const Reference reference = referenceRun(d.params, d.in[0], d.in[0]);
    EXPECT_EQ(d.out[0], reference.left);
    EXPECT_EQ(d.out[1], reference.right);
}

TEST(ChannelResolution, ASingleOutputHoldsTheRightChannel) {
    const StereoSignal drums = drumLoop(48000.f, 0.01);
    for (bool declaredOne : {true, false}) {
        Driver d;
        std::copy(drums.left.begin(), drums.left.begin() + kFrames, d.in[0].begin());
        std::copy(drums.right.begin(), drums.right.begin() + kFrames, d.in[1].begin());
        if (declaredOne)
            d.numOutputs = 1;
        else
            d.outputs[1] = nullptr;
        d.run();
        EXPECT_EQ(d.out[0], referenceRun(d.params, d.in[0], d.in[1]).right);
        EXPECT_EQ(d.out[1], std::vector<float>(kFrames, 9.f));  // never touched
    }
}

TEST(ChannelResolution, AbsentInputsGiveSilentOutputs) {
    Driver a;
    a.run();  // all zeros in: processed silence, for comparison below
    Driver noArray;
    const DriverInput input{&noArray.engine, &noArray.state, noArray.params.data(), false, 4, 2};
    driveBlock(input, nullptr, noArray.outputs, kFrames);
    EXPECT_TRUE(noArray.outputSilent(0));
    EXPECT_TRUE(noArray.outputSilent(1));
    EXPECT_EQ(noArray.state.silentBlocks, 0);  // nothing looked at
    Driver noFirst;
    noFirst.inputs[0] = nullptr;
    noFirst.run();
    EXPECT_TRUE(noFirst.outputSilent(0));
    EXPECT_TRUE(noFirst.outputSilent(1));
}

TEST(ChannelResolution, NothingHappensWithoutFramesOrOutputs) {
    Driver d;
    d.run(0);
    EXPECT_EQ(d.out[0][0], 9.f);
    d.outputs[0] = nullptr;
    d.run();
    EXPECT_EQ(d.out[1][0], 9.f);
    EXPECT_EQ(d.state.silentBlocks, 0);
}

TEST(PassThrough, InPlaceBuffersAreLeftUntouchedAndSilenceIsNotCounted) {
    const StereoSignal drums = drumLoop(48000.f, 0.01);
    Driver d;
    d.passThrough = true;
    d.state.silentBlocks = 7;
    std::vector<float> left(drums.left.begin(), drums.left.begin() + kFrames);
    std::vector<float> right(drums.right.begin(), drums.right.begin() + kFrames);
    const std::vector<float> originalLeft = left, originalRight = right;
    float* io[2] = {left.data(), right.data()};
    const DriverInput input{&d.engine, &d.state, d.params.data(), true, 4, 2};
    driveBlock(input, io, io, kFrames);
    EXPECT_EQ(left, originalLeft);
    EXPECT_EQ(right, originalRight);
    EXPECT_EQ(d.state.silentBlocks, 7);
    EXPECT_EQ(d.engine.peakL, 0.f);  // the engine did not run
}

struct CopyCase {
    const char* name;
    int32_t numInputs, numOutputs;
    bool secondInput, secondOutput, sharedOutput, noInputs;
    // expected: what each output holds ('L' left input, 'R' right input, '0' zeros, '9' untouched)
    char left, right;
};

TEST(BypassCopy, Cases) {
    const CopyCase cases[] = {
        {"stereo", 2, 2, true, true, false, false, 'L', 'R'},
        {"one declared input", 1, 2, true, true, false, false, 'L', 'L'},
        {"second input absent", 4, 2, false, true, false, false, 'L', 'L'},
        {"one declared output", 2, 1, true, true, false, false, 'L', '9'},
        {"second output absent", 2, 2, true, false, false, false, 'L', '9'},
        {"shared output buffer", 2, 2, true, true, true, false, 'L', 'L'},
        {"no inputs", 2, 2, true, true, false, true, '0', '0'},
        {"no declared inputs", 0, 2, true, true, false, false, '0', '0'},
    };
    for (const CopyCase& c : cases) {
        std::vector<float> inL(kFrames, 0.25f), inR(kFrames, -0.5f);
        std::vector<float> outL(kFrames, 9.f), outR(kFrames, 9.f);
        float* inputs[2] = {inL.data(), c.secondInput ? inR.data() : nullptr};
        float* outputs[2] = {outL.data(), c.secondOutput ? (c.sharedOutput ? outL.data() : outR.data()) : nullptr};
        bypassCopy(c.noInputs ? nullptr : inputs, outputs, c.numInputs, c.numOutputs, kFrames);
        auto expected = [&](char what) {
            switch (what) {
                case 'L': return inL;
                case 'R': return inR;
                case '0': return std::vector<float>(kFrames, 0.f);
                default: return std::vector<float>(kFrames, 9.f);
            }
        };
        EXPECT_EQ(outL, expected(c.left)) << c.name;
        if (!c.sharedOutput) {
            EXPECT_EQ(outR, expected(c.right)) << c.name;
        }
    }
}

TEST(BypassCopy, DoesNothingWithoutOutputsOrFrames) {
    std::vector<float> in(kFrames, 0.25f), out(kFrames, 9.f);
    float* inputs[1] = {in.data()};
    float* outputs[1] = {out.data()};
    bypassCopy(inputs, nullptr, 1, 1, kFrames);
    bypassCopy(inputs, outputs, 1, 0, kFrames);
    bypassCopy(inputs, outputs, 1, 1, 0);
    bypassCopy(inputs, outputs, 1, 1, -5);
    EXPECT_EQ(out, std::vector<float>(kFrames, 9.f));
}

// ---------------------------------------------------------------------------------------

class ControlState : public ::testing::TestWithParam<unsigned> {};

TEST_P(ControlState, IsTheSameAfterEveryPath) {
    const unsigned callerState = GetParam();
    const StereoSignal drums = drumLoop(48000.f, 0.01);
    for (int path = 0; path < 4; ++path) {
        Driver d;
        std::copy(drums.left.begin(), drums.left.begin() + kFrames, d.in[0].begin());
        if (path == 1) d.passThrough = true;
        if (path == 2) d.inputs[0] = nullptr;
        if (path == 3) {
            std::fill(d.in[0].begin(), d.in[0].end(), 0.f);
            d.state.silentBlocks = kBlocksUntilAsleep - 1;
        }
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(callerState);
        d.run();
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after, callerState) << "path " << path;  // processed, pass-through, absent, asleep
    }
}

INSTANTIATE_TEST_SUITE_P(
    CallerStates, ControlState,
    ::testing::Values(0x1F80u,           // the default: all exceptions masked, round to nearest
                      0x9FC0u,           // flush-to-zero and denormals-are-zero already on
                      0x7F80u,           // round toward zero
                      0x5F80u,           // round up
                      0x1FBFu,           // every sticky exception flag set
                      0x3F80u | 0x8000u  // round down with flush-to-zero only
                      ));

// The block runs in a state of its own: the caller's rounding does not move a bit of the
// output, and an exception the caller unmasked does not trap in the block.
TEST(ControlStateDuringTheBlock, IsTheBlocksOwnAndFlushesDenormals) {
    Driver nearest;
    const StereoSignal drums = drumLoop(48000.f, 0.01);
    std::copy(drums.left.begin(), drums.left.begin() + kFrames, nearest.in[0].begin());
    std::copy(drums.right.begin(), drums.right.begin() + kFrames, nearest.in[1].begin());
    nearest.run();
    // round down, up, toward zero; every exception unmasked
    for (unsigned caller : {0x3F80u, 0x5F80u, 0x7F80u, 0x0000u}) {
        Driver d;
        d.in[0] = nearest.in[0];
        d.in[1] = nearest.in[1];
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(caller);
        d.run();
        _mm_setcsr(saved);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(std::memcmp(d.out[c].data(), nearest.out[c].data(), sizeof(float) * kFrames), 0)
                << std::hex << caller;
    }
    // a denormal input reads as zero while the block runs
    Driver tiny;
    std::fill(tiny.in[0].begin(), tiny.in[0].end(), 1e-39f);
    std::fill(tiny.in[1].begin(), tiny.in[1].end(), -1e-39f);
    tiny.run();
    EXPECT_TRUE(tiny.outputSilent(0));
    EXPECT_TRUE(tiny.outputSilent(1));
}

}  // namespace

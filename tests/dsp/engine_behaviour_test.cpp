// The engine's behaviour at the edges, through processBlock, once per instruction set.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/block_driver.h"
#include "tests/dsp/dsp_test_support.h"
#include "tests/dsp/isa_test_support.h"

namespace {

// Sends synthetic signals and edge-case buffers through processBlock and checks the output, the
// meters and the stored state. The process helpers cut a signal into blocks and carry one engine
// through them, so a second call with the same engine starts from the state the first one left,
// which several tests use on purpose. The Engine suite runs once per instruction set; the kernel
// comparison after it picks the sets itself and then restores the automatic choice. The last two
// tests look at the focus filter's design and at resetting.
constexpr float kRate = 48000.f;

// Neutral starting point from which a test turns on just what it examines. The limiter is switched
// off because it would reshape samples above 0.85.
BlockParameters plainParameters() {
    BlockParameters p;  // active, 0 dB everywhere, mix 1, limit off, linked, no focus
    p.limit = false;
    return p;
}

struct Output {
    std::vector<float> left, right;
};

// The engine over whole signals in blocks of `block` frames, denormals as the driver sets them.
Output process(TransientEngine& e, const std::vector<float>& inL, const std::vector<float>& inR,
            const BlockParameters& p, int block = 256, const std::vector<float>* scL = nullptr,
            const std::vector<float>* scR = nullptr) {
    // Lives until the function returns, so all blocks of a run share one denormal mode. Several
    // tests that call processBlock directly create their own for the same reason.
    ScopedDenormalMode denormals;
    const int frames = static_cast<int>(inL.size());
    Output out{std::vector<float>(frames), std::vector<float>(frames)};
    for (int i = 0; i < frames; i += block) {
        // The last block takes what is left: 1000 frames at block 333 end in a block of a single
        // frame.
        const int n = std::min(block, frames - i);
        // The sidechain pointers advance with the main input, so those vectors must be at least as
        // long as inL. A null one stays null for every block of the run.
        processBlock(e, inL.data() + i, inR.data() + i, scL ? scL->data() + i : nullptr,
                     scR ? scR->data() + i : nullptr, out.left.data() + i, out.right.data() + i, n, p);
    }
    return out;
}

// Starts from a new engine at kRate on each call, so no follower or filter state carries over
// between runs. The sidechain is absent.
Output process(const StereoSignal& s, const BlockParameters& p, int block = 256) {
    TransientEngine e;
    setEngineSampleRate(e, kRate);
    return process(e, s.left, s.right, p, block);
}

// Expects a positive ratio: 2 gives 6.02 dB, 0 gives minus infinity and a negative ratio gives
// NaN.
float decibels(float ratio) { return 20.f * std::log10(ratio); }

class Engine : public PerIsa {};

// Exact equality demands that zero depths yield a gain of exactly 1 and that a mix of 1 adds no
// rounding. Link and focus shape only what the detector hears, so they must not show in the
// output.
TEST_P(Engine, ZeroDepthsGiveTheInputTimesTheOutputGain) {
    const StereoSignal drums = drumLoop(kRate, 0.4);
    for (float outputDb : {-20.f, -6.f, 0.f, 3.5f, 6.f}) {
        for (bool link : {true, false}) {
            for (bool focus : {false, true}) {
                BlockParameters p = plainParameters();
                p.outputDb = outputDb;
                p.link = link;
                p.focus = focus;
                // The same dB to ratio formula in float that the output must match to the last
                // bit; -6 dB gives about 0.501.
                const float g = std::pow(10.f, outputDb * 0.05f);
                // An odd block size leaves a remainder for any kernel that takes an even number of
                // frames at a time.
                const Output out = process(drums, p, 333);
                for (int i = 0; i < drums.frames(); ++i) {
                    ASSERT_EQ(out.left[i], drums.left[i] * g) << i << " " << outputDb;
                    ASSERT_EQ(out.right[i], drums.right[i] * g) << i << " " << outputDb;
                }
            }
        }
    }
}

TEST_P(Engine, MixZeroIsBitExactDry) {
    StereoSignal loud = drumLoop(kRate, 0.4);
    // Scaling pushes the peaks up so that a limiter touching the dry signal would change samples
    // and fail the comparison.
    for (float& x : loud.left) x *= 2.5f;  // the limiter would bite hard
    for (float& x : loud.right) x *= 2.5f;
    for (float outputDb : {-20.f, 6.f}) {
        for (bool limit : {false, true}) {
            BlockParameters p = programParameters(0);
            p.mix = 0.f;
            p.outputDb = outputDb;
            p.limit = limit;
            // Output gain and limiter belong to the wet signal, so at mix 0 neither a 6 dB gain
            // nor the limiter may leave a trace.
            const Output out = process(loud, p, 100);
            // Comparing bytes is stricter than comparing values, since it also tells -0 from +0.
            EXPECT_EQ(std::memcmp(out.left.data(), loud.left.data(), sizeof(float) * loud.left.size()), 0);
            EXPECT_EQ(std::memcmp(out.right.data(), loud.right.data(), sizeof(float) * loud.right.size()), 0);
        }
    }
}

TEST_P(Engine, ConstantSignalSettlesAtTheOutputGain) {
    const int frames = static_cast<int>(kRate * 3);
    // The right channel is negative and quieter, which shows that the sign survives and that the
    // settled gain does not depend on the level, linked or not.
    const std::vector<float> dc(frames, 0.5f), dcRight(frames, -0.25f);
    for (bool link : {true, false}) {
        BlockParameters p = plainParameters();
        // Large depths make the test meaningful: on a steady level both gains must still return to
        // 0 dB, leaving just the -6 dB output gain, so 0.5 settles at about 0.2506.
        p.attackDb = 15.f;
        p.sustainDb = 24.f;
        p.outputDb = -6.f;
        p.link = link;
        const float g = std::pow(10.f, -6.f * 0.05f);
        TransientEngine e;
        setEngineSampleRate(e, kRate);
        const Output out = process(e, dc, dcRight, p);
        // Only the last 100 frames, about 2 ms of the 3 seconds, are compared, because the gains
        // are still moving after the start.
        for (int i = frames - 100; i < frames; ++i) {
            EXPECT_NEAR(out.left[i], 0.5f * g, 0.5f * g * 1e-4f);
            EXPECT_NEAR(out.right[i], -0.25f * g, 0.25f * g * 1e-4f);
        }
        EXPECT_NEAR(e.attackMeter, 0.f, 0.01f);
        EXPECT_NEAR(e.sustainMeter, 0.f, 0.01f);
    }
}

// A step from silence to a steady level: the gain in dB, frame by frame.
std::vector<float> stepGainDb(float attackDb) {
    // 2400 frames of silence let the onset fall inside the run and not on its first frame; 24000
    // frames of the steady level follow.
    const int silence = static_cast<int>(kRate * 0.05), frames = silence + static_cast<int>(kRate * 0.5);
    std::vector<float> in(frames, 0.f);
    for (int i = silence; i < frames; ++i) in[i] = 0.5f;
    BlockParameters p = plainParameters();
    p.attackDb = attackDb;
    TransientEngine e;
    setEngineSampleRate(e, kRate);
    const Output out = process(e, in, in, p, 64);
    std::vector<float> gainDb;
    // Only frames from the step onwards are used, because 0 / 0 in the silence would give NaN.
    // Index 0 of the result is therefore the onset itself.
    for (int i = silence; i < frames; ++i) gainDb.push_back(decibels(out.left[i] / in[i]));
    return gainDb;
}

TEST_P(Engine, AttackBoostRisesWithinMillisecondsAndFallsBack) {
    const std::vector<float> g = stepGainDb(15.f);
    // 48 frames at 48 kHz, so g[1 * ms] is the gain one millisecond after the onset.
    const int ms = static_cast<int>(kRate / 1000);
    EXPECT_GT(g[1 * ms], 12.f);  // the peak follower leads the average by far after 1 ms
    float highest = -100.f;
    for (int i = 0; i < 5 * ms; ++i) highest = std::max(highest, g[i]);
    EXPECT_GT(highest, 14.5f);
    // The depth is a ceiling for the gain, with 0.001 dB left for rounding. At +15 dB the factor
    // is 5.62, so the 0.5 step may reach about 2.8, which is visible because the limiter is off.
    EXPECT_LE(highest, 15.f + 1e-3f);
    EXPECT_LT(g[40 * ms], g[5 * ms]);  // falling back as the average catches up
    // After 300 ms of steady level the followers have met again and the boost is gone.
    EXPECT_NEAR(g[300 * ms], 0.f, 0.05f);
}

// Mirror image of the boost: the gain may fall to the depth but not beyond it, and the cut must
// also fade out on a steady level. At -15 dB the 0.5 step comes out at about 0.089.
TEST_P(Engine, AttackCutReducesTheOnset) {
    const std::vector<float> g = stepGainDb(-15.f);
    const int ms = static_cast<int>(kRate / 1000);
    EXPECT_LT(g[1 * ms], -12.f);
    float lowest = 100.f;
    for (int i = 0; i < 5 * ms; ++i) lowest = std::min(lowest, g[i]);
    EXPECT_GE(lowest, -15.f - 1e-3f);
    EXPECT_NEAR(g[300 * ms], 0.f, 0.05f);
}

// A burst of a 200 Hz tone, then an exponential decay.
std::vector<float> burstWithTail() {
    const int frames = static_cast<int>(kRate * 0.4);
    std::vector<float> s(frames, 0.f);
    for (int i = 0; i < frames; ++i) {
        const double t = i / static_cast<double>(kRate);
        // Full level for 30 ms, then a decay with a time constant of 60 ms: at 90 ms the envelope
        // is down to 0.37. Both branches give 1 at the joint, so the envelope has no jump there.
        const double envelope = t < 0.03 ? 1.0 : std::exp(-(t - 0.03) / 0.06);
        s[i] = static_cast<float>(0.5 * envelope * std::sin(2 * 3.14159265358979 * 200 * t));
    }
    return s;
}

// Takes the window in seconds and needs from < to, with to inside the signal; 0.08 to 0.25 covers
// frames 3840 up to but not including 12000. Squares are summed in double so that many small terms
// are not lost.
double rms(const std::vector<float>& s, double from, double to) {
    double sum = 0;
    const int a = static_cast<int>(from * kRate), b = static_cast<int>(to * kRate);
    for (int i = a; i < b; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / (b - a));
}

TEST_P(Engine, SustainBoostRaisesTheTailAndTreatsIdenticalChannelsAlike) {
    const std::vector<float> burst = burstWithTail();
    for (bool link : {true, false}) {
        // raised and lowered are copied from flat before link is set, which is why the next line
        // assigns it to all three.
        BlockParameters flat = plainParameters(), raised = flat, lowered = flat;
        flat.link = raised.link = lowered.link = link;
        raised.sustainDb = 24.f;
        lowered.sustainDb = -24.f;
        // One engine per setting, so that the followers of one run cannot influence the next.
        TransientEngine e1, e2, e3;
        for (TransientEngine* e : {&e1, &e2, &e3}) setEngineSampleRate(*e, kRate);
        const Output a = process(e1, burst, burst, flat);
        const Output b = process(e2, burst, burst, raised);
        const Output c = process(e3, burst, burst, lowered);
        // The window opens 50 ms after the burst has begun to decay, so it measures the tail and
        // leaves out the onset.
        const double tailFlat = rms(a.left, 0.08, 0.25);
        EXPECT_GT(rms(b.left, 0.08, 0.25), tailFlat * 2.0);  // more than +6 dB in the tail
        EXPECT_LT(rms(c.left, 0.08, 0.25), tailFlat * 0.5);
        // The meters still hold what the last block published, and the tail is decaying there, so
        // the sign tells which way the sustain gain went.
        EXPECT_GT(e2.sustainMeter, 6.f);
        EXPECT_LT(e3.sustainMeter, -6.f);
        for (size_t i = 0; i < burst.size(); ++i) {
            ASSERT_EQ(b.left[i], b.right[i]) << i;  // identical channels, identical gains
            ASSERT_EQ(c.left[i], c.right[i]) << i;
        }
    }
}

TEST_P(Engine, LimiterFollowsTheClosedFormInTheSignalPath) {
    // Solo with the limiter: the output is softClip(detector * G); G = 1 here.
    std::vector<float> ramp;
    // 60001 samples from -3 to 3 in steps of 1e-4, with zero at index 30000, so both signs and the
    // unshaped, curved and flat parts of the limiter are covered.
    for (int i = -30000; i <= 30000; ++i) ramp.push_back(i * 1e-4f);
    BlockParameters p = plainParameters();
    p.solo = true;
    p.limit = true;
    TransientEngine e;
    setEngineSampleRate(e, kRate);
    // With focus and external off the detector hears the input itself, so each output sample can
    // be checked against softClip of the same input sample. The odd block size moves the block
    // edges through the ramp.
    const Output out = process(e, ramp, ramp, p, 509);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ASSERT_NEAR(out.left[i], softClip(ramp[i]), 3e-7f) << ramp[i];
        // Up to 0.85 the limiter must hand the sample through unchanged, so equality replaces the
        // tolerance.
        if (std::fabs(ramp[i]) <= 0.85f) {
            ASSERT_EQ(out.left[i], ramp[i]);
        }
    }
    EXPECT_EQ(out.left[ramp.size() - 1], 0.9885f);  // 3.0 -> the ceiling
    EXPECT_EQ(out.left[0], -0.9885f);
}

TEST_P(Engine, LimiterOnTheWetSignal) {
    // Unity gains and an input of 2.0: the wet sample is 0.9885; 0.5 passes unchanged.
    const std::vector<float> in = {2.f, 0.5f, -2.f, -0.5f, 0.f};
    // Zero depths keep the gain at 1 even on this abrupt start, so just the limiter can alter the
    // samples.
    BlockParameters p = plainParameters();
    p.limit = true;
    TransientEngine e;
    setEngineSampleRate(e, kRate);
    const Output out = process(e, in, in, p);
    EXPECT_EQ(out.left[0], 0.9885f);
    EXPECT_EQ(out.left[1], 0.5f);
    EXPECT_EQ(out.left[2], -0.9885f);
    EXPECT_EQ(out.left[3], -0.5f);
    // All five samples form a single block, so the flag describes the block that held the 2.0
    // peaks.
    EXPECT_TRUE(e.clipping);
}

TEST_P(Engine, FocusAtTheTopOfTheRangeIsDesignedBelowNyquist) {
    TransientEngine e;
    // Half of 32 kHz is 16 kHz, so the requested 20 kHz cannot be designed as it stands. The
    // frequency used is 0.48 times the rate, 15360 Hz.
    setEngineSampleRate(e, 32000.f);
    BlockParameters p = programParameters(0);
    p.focus = true;
    p.focusHz = 20000.f;
    const std::vector<float> in(64, 0.25f);
    // Processing is what designs the filter, so a short block is enough; the output is of no
    // interest.
    process(e, in, in, p);
    Biquad expected;
    designFocusFilter(expected, 15360.f, 1.4f, 32000.f);
    for (const Biquad* f : {&e.focusL, &e.focusR}) {
        // Both filters must equal one designed directly at 15360 Hz, bit for bit, so the limit is
        // applied before any coefficient is computed.
        EXPECT_EQ(f->b0, expected.b0);
        EXPECT_EQ(f->b2, expected.b2);
        EXPECT_EQ(f->a1, expected.a1);
        EXPECT_EQ(f->a2, expected.a2);
    }
}

TEST_P(Engine, SoloOutputsTheDetectorTimesTheOutputGain) {
    const StereoSignal drums = drumLoop(kRate, 0.3);
    const StereoSignal kicks = kickTrack(kRate, 0.3);
    for (bool focus : {false, true}) {
        for (bool external : {false, true}) {
            BlockParameters p = programParameters(0);
            p.solo = true;
            p.limit = false;
            p.outputDb = -3.f;
            p.focus = focus;
            // The kicks are passed in either case, so the run with external off also shows that a
            // connected sidechain is ignored until it is asked for.
            p.external = external;
            const float g = std::pow(10.f, -3.f * 0.05f);
            TransientEngine e;
            setEngineSampleRate(e, kRate);
            // a processed block first, so that the meters have something to forget
            BlockParameters normal = programParameters(0);
            process(e, drums.left, drums.right, normal);
            // Without a nonzero meter here, the later check that solo zeroes it would prove
            // nothing.
            ASSERT_NE(e.attackMeter, 0.f);
            const StereoSignal& detector = external ? kicks : drums;
            ReferenceBiquad<float> fl, fr;
            referenceDesignFocusFilter(fl, p.focusHz, 1.4f, kRate);
            referenceDesignFocusFilter(fr, p.focusHz, 1.4f, kRate);
            // The hand-run filters take over the engine's memories from the first run. This must
            // happen before the solo run, which moves them on.
            fl.z1 = e.focusL.z1, fl.z2 = e.focusL.z2, fr.z1 = e.focusR.z1, fr.z2 = e.focusR.z2;
            const Output out = process(e, drums.left, drums.right, p, 256, &kicks.left, &kicks.right);
            for (int i = 0; i < drums.frames(); ++i) {
                float dl = detector.left[i], dr = detector.right[i];
                if (focus) {
                    auto run = [](ReferenceBiquad<float>& f, float x) {
                        const float y = f.b0 * x + f.z1;
                        // The order matters: y uses the old z1, and the new z1 needs z2 from the
                        // frame before, so z2 is written last.
                        f.z1 = f.b1 * x - f.a1 * y + f.z2;
                        f.z2 = f.b2 * x - f.a2 * y;
                        return y;
                    };
                    dl = run(fl, dl);
                    dr = run(fr, dr);
                }
                // With focus on, the hand-run filter may round differently from the engine's, so a
                // small absolute tolerance applies. Without focus only one multiplication remains
                // and the result must be exact.
                ASSERT_NEAR(out.left[i], dl * g, 2e-6f) << i;
                ASSERT_NEAR(out.right[i], dr * g, 2e-6f) << i;
                if (!focus) {
                    ASSERT_EQ(out.left[i], dl * g);
                }
            }
            // Solo applies no attack or sustain gain, so the values left by the normal run must be
            // overwritten with zero, while the input still counts as a present signal.
            EXPECT_EQ(e.attackMeter, 0.f);
            EXPECT_EQ(e.sustainMeter, 0.f);
            EXPECT_FALSE(e.clipping);
            EXPECT_TRUE(e.signalPresent);
        }
    }
}

// A meter carries the sign of its depth, and a block without any gain shows +0, not -0 (the
// editor would print "-0.0"), whatever the block size.
TEST_P(Engine, MetersTakeTheSignOfTheirDepthAndRestAtPlusZero) {
    const StereoSignal drums = drumLoop(kRate, 0.25);
    const std::vector<float> silence(4096, 0.f);
    for (int block : {1, 3, 512}) {
        BlockParameters p = plainParameters();
        // Both depths are negative because that is where a zero gain could pick up a minus sign.
        p.attackDb = -12.f;
        p.sustainDb = -9.f;
        TransientEngine e;
        setEngineSampleRate(e, kRate);
        process(e, silence, silence, p, block);
        EXPECT_EQ(e.attackMeter, 0.f) << block;
        // The equality check above cannot see the difference, since -0 == +0 is true; the sign bit
        // can.
        EXPECT_FALSE(std::signbit(e.attackMeter.load())) << block;
        EXPECT_FALSE(std::signbit(e.sustainMeter.load())) << block;
        process(e, drums.left, drums.right, p, block);
        // Replays the first 50 ms, 2400 frames, as one block. The meters describe the latest
        // block, so the hit has to lie inside it whatever block size the earlier runs used.
        process(e, std::vector<float>(drums.left.begin(), drums.left.begin() + 2400),
                std::vector<float>(drums.right.begin(), drums.right.begin() + 2400), p, 2400);
        EXPECT_LT(e.attackMeter, 0.f) << block;  // the hit at the start of the last block
        EXPECT_LT(e.sustainMeter, 0.f) << block;
    }
}

// In solo a level of 2.0 leaves unchanged, as the limiter is off, and does not raise the clipping
// flag, although the same level on the normal path does.
TEST_P(Engine, SoloIgnoresLoudnessForClipping) {
    const std::vector<float> loud(512, 2.f);
    BlockParameters p = plainParameters();
    p.solo = true;
    TransientEngine e;
    setEngineSampleRate(e, kRate);
    const Output out = process(e, loud, loud, p);
    EXPECT_EQ(out.left[10], 2.f);
    EXPECT_FALSE(e.clipping);
}

TEST_P(Engine, InactiveCopiesTheInputAndKeepsTheMeters) {
    const StereoSignal drums = drumLoop(kRate, 0.3);
    TransientEngine e;
    setEngineSampleRate(e, kRate);
    process(e, drums.left, drums.right, programParameters(0));
    // A full copy of the engine, taken after real processing, to tell frozen state from state that
    // was reset or carried on.
    const TransientEngine before = e;
    ASSERT_NE(before.attackMeter, 0.f);
    BlockParameters off = programParameters(0);
    off.active = false;
    const Output out = process(e, drums.left, drums.right, off);
    EXPECT_EQ(out.left, drums.left);
    EXPECT_EQ(out.right, drums.right);
    // While inactive the meters and followers stay where they were, so later processing resumes
    // from them. The two flags are treated differently and drop to false.
    EXPECT_EQ(e.attackMeter, before.attackMeter);
    EXPECT_EQ(e.sustainMeter, before.sustainMeter);
    EXPECT_EQ(e.peakL, before.peakL);
    EXPECT_EQ(e.longR, before.longR);
    EXPECT_FALSE(e.signalPresent);
    EXPECT_FALSE(e.clipping);
}

TEST_P(Engine, ExternalWithOneSidechainChannelUsesTheMainInputs) {
    const StereoSignal drums = drumLoop(kRate, 0.3);
    const StereoSignal kicks = kickTrack(kRate, 0.3);
    // The same program with external turned off is the yardstick for what falling back to the main
    // inputs must give.
    BlockParameters internal = programParameters(12);  // "13 SC Kick Ducking": external on
    internal.external = false;
    BlockParameters external = programParameters(12);
    TransientEngine a, b, c;
    for (TransientEngine* e : {&a, &b, &c}) setEngineSampleRate(*e, kRate);
    const Output reference = process(a, drums.left, drums.right, internal);
    // One missing sidechain channel makes the detector use the main inputs for both channels; the
    // one that is present is not mixed in.
    const Output onlyLeft = process(b, drums.left, drums.right, external, 256, &kicks.left, nullptr);
    const Output onlyRight = process(c, drums.left, drums.right, external, 256, nullptr, &kicks.right);
    EXPECT_EQ(onlyLeft.left, reference.left);
    EXPECT_EQ(onlyLeft.right, reference.right);
    EXPECT_EQ(onlyRight.left, reference.left);
    // and with both present the sidechain does drive the detector
    TransientEngine d;
    setEngineSampleRate(d, kRate);
    const Output both = process(d, drums.left, drums.right, external, 256, &kicks.left, &kicks.right);
    // Guards the comparisons above: if the sidechain had no effect on this program, they would
    // pass without showing anything.
    EXPECT_NE(both.left, reference.left);
}

TEST_P(Engine, SharedOutputBufferHoldsTheRightChannel) {
    const StereoSignal drums = drumLoop(kRate, 0.2);
    for (int program : {0, 11}) {  // linked and dual mono
        const BlockParameters p = programParameters(program);
        TransientEngine a, b;
        setEngineSampleRate(a, kRate);
        setEngineSampleRate(b, kRate);
        const Output separate = process(a, drums.left, drums.right, p);
        std::vector<float> shared(drums.left.size());
        ScopedDenormalMode denormals;
        // Blocks of 300 against 256 in the separate run, so the exact match also needs an output
        // that does not depend on the block size.
        for (int i = 0; i < drums.frames(); i += 300) {
            const int n = std::min(300, drums.frames() - i);
            // Both outputs point at the same memory. The right channel has to be written last for
            // each frame, or left samples would remain in the buffer.
            processBlock(b, drums.left.data() + i, drums.right.data() + i, nullptr, nullptr,
                         shared.data() + i, shared.data() + i, n, p);
        }
        EXPECT_EQ(shared, separate.right);
    }
}

// With the outputs lying on the inputs, the engine must read each sample before it writes over it,
// including the dry part of the mix. Both runs use 127 frames, so the buffer layout is the only
// difference.
TEST_P(Engine, InPlaceEqualsOutOfPlace) {
    const StereoSignal drums = drumLoop(kRate, 0.2);
    const BlockParameters p = programParameters(0);
    TransientEngine a, b;
    setEngineSampleRate(a, kRate);
    setEngineSampleRate(b, kRate);
    const Output separate = process(a, drums.left, drums.right, p, 127);
    std::vector<float> l = drums.left, r = drums.right;
    ScopedDenormalMode denormals;
    for (int i = 0; i < drums.frames(); i += 127) {
        const int n = std::min(127, drums.frames() - i);
        processBlock(b, l.data() + i, r.data() + i, nullptr, nullptr, l.data() + i, r.data() + i, n, p);
    }
    EXPECT_EQ(l, separate.left);
    EXPECT_EQ(r, separate.right);
}

TEST_P(Engine, AbsentInputsReadAsSilenceAndAbsentOutputsAreSkipped) {
    const StereoSignal drums = drumLoop(kRate, 0.1);
    const std::vector<float> zeros(drums.left.size(), 0.f);
    const BlockParameters p = programParameters(11);  // dual mono
    TransientEngine a, b;
    setEngineSampleRate(a, kRate);
    setEngineSampleRate(b, kRate);
    // An explicit buffer of zeros sets the result that a null right input must reproduce exactly.
    const Output reference = process(a, drums.left, zeros, p, 1000);
    ScopedDenormalMode denormals;
    // The right buffer starts at 7 so that a channel the engine failed to write would stand out
    // from silence.
    std::vector<float> l(drums.left.size()), r(drums.left.size(), 7.f);
    // 1000 frames: more than one chunk of substitutes
    for (int i = 0; i < drums.frames(); i += 1000) {
        const int n = std::min(1000, drums.frames() - i);
        processBlock(b, drums.left.data() + i, nullptr, nullptr, nullptr, l.data() + i, r.data() + i, n, p);
    }
    EXPECT_EQ(l, reference.left);
    EXPECT_EQ(r, reference.right);
    TransientEngine c;
    setEngineSampleRate(c, kRate);
    std::vector<float> onlyLeft(drums.left.size());
    // A null right output must not stop the left one from being written. The whole signal goes
    // through in one call here.
    processBlock(c, drums.left.data(), drums.right.data(), nullptr, nullptr, onlyLeft.data(), nullptr,
                 drums.frames(), p);
    EXPECT_NE(onlyLeft, std::vector<float>(drums.left.size(), 0.f));
}

TEST_P(Engine, MetersKeepTheSignOfTheLargestGain) {
    const StereoSignal drums = drumLoop(kRate, 1.0);
    for (int program : {0, 6, 11, 15}) {  // boost, cut attack, dual mono, cut sustain
        const BlockParameters p = programParameters(program);
        TransientEngine fast;
        setEngineSampleRate(fast, kRate);
        // The reference engine is stepped beside the fast one with the same input and parameters,
        // so the meters can be compared after each block and not just at the end.
        PlainEngine plain;
        plain.sampleRate = kRate;
        std::vector<float> l(512), r(512);
        ScopedDenormalMode denormals;
        // Takes whole blocks of 512 only, the size of l and r; a shorter remainder is left out.
        for (int i = 0; i + 512 <= drums.frames(); i += 512) {
            processBlock(fast, drums.left.data() + i, drums.right.data() + i, nullptr, nullptr,
                         l.data(), r.data(), 512, p);
            // Both engines write to the same l and r in turn, which is harmless because this test
            // reads the meters and flags, not the audio.
            referenceProcessBlock<float>(plain, drums.left.data() + i, drums.right.data() + i,
                                         nullptr, nullptr, l.data(), r.data(), 512, p);
            ASSERT_NEAR(fast.attackMeter, plain.attackMeter, 1e-3f) << program << " at " << i;
            ASSERT_NEAR(fast.sustainMeter, plain.sustainMeter, 1e-3f) << program << " at " << i;
            // Compares signs only for nonzero values, so -0 in one engine and +0 in the other do
            // not count as a difference.
            ASSERT_EQ(std::signbit(fast.attackMeter) && fast.attackMeter != 0.f,
                      std::signbit(plain.attackMeter) && plain.attackMeter != 0.f);
            ASSERT_EQ(fast.signalPresent, plain.signalPresent);
            ASSERT_EQ(fast.clipping, plain.clipping);
        }
    }
}

TEST_P(Engine, ANonFiniteSampleDoesNotPoisonTheState) {
    const float inf = std::numeric_limits<float>::infinity();
    const StereoSignal drums = drumLoop(kRate, 0.2);
    // 1024: the chunked passes, whose state the engine looks at after the block; 1 and 3:
    // the few-frames kernel, which answers from its registers.
    for (const int block : {1024, 1, 3})
    for (float bad : {std::nanf(""), inf, -inf}) {
        for (bool viaSidechain : {false, true}) {
            // Names the block size and path in each failure message, since the checks below print
            // only the bad value and the index.
            SCOPED_TRACE("block " + std::to_string(block) + (viaSidechain ? ", sidechain" : ""));
            BlockParameters p = programParameters(viaSidechain ? 12 : 1);  // focus on in both
            TransientEngine e;
            setEngineSampleRate(e, kRate);
            // The sidechain starts as a copy of the drums, so the bad samples at 700 and 701 are
            // the only thing that sets it apart. They hit the left and right channel one frame
            // apart.
            std::vector<float> l = drums.left, r = drums.right, sl = drums.left, sr = drums.right;
            (viaSidechain ? sl : l)[700] = bad;
            (viaSidechain ? sr : r)[701] = bad;
            // Stops after 1024 frames, which include both bad samples, so the state is inspected
            // right after the damage. The sidechain vectors are longer than that; the process
            // helper reads them only as far as the main input goes.
            process(e, std::vector<float>(l.begin(), l.begin() + 1024),
                    std::vector<float>(r.begin(), r.begin() + 1024), p, block, &sl, &sr);
            for (float v : {e.peakL, e.peakR, e.averageL, e.averageR, e.shortL, e.shortR, e.longL,
                            e.longR, e.focusL.z1, e.focusL.z2, e.focusR.z1, e.focusR.z2,
                            e.attackMeter.load(), e.sustainMeter.load()})
                EXPECT_TRUE(std::isfinite(v)) << bad;
            // the next block of finite input gives finite output throughout
            const std::vector<float> nextL(drums.left.begin() + 1024, drums.left.begin() + 2048);
            const std::vector<float> nextR(drums.right.begin() + 1024, drums.right.begin() + 2048);
            const std::vector<float> nextSl(sl.begin() + 1024, sl.begin() + 2048);
            const std::vector<float> nextSr(sr.begin() + 1024, sr.begin() + 2048);
            // Continues with the same engine on frames 1024 to 2047, all finite, so anything
            // non-finite in the output could come only from state left behind.
            const Output after = process(e, nextL, nextR, p, 1024, &nextSl, &nextSr);
            for (size_t i = 0; i < after.left.size(); ++i) {
                ASSERT_TRUE(std::isfinite(after.left[i])) << bad << " at " << i;
                ASSERT_TRUE(std::isfinite(after.right[i])) << bad << " at " << i;
            }
        }
    }
}

TEST_P(Engine, LowOrMissingRateFallsBackTo44100) {
    const StereoSignal drums = drumLoop(44100.f, 0.2);
    const BlockParameters p = programParameters(0);
    TransientEngine zero, standard;
    // A rate of 0 has to give exactly the samples of 44100, not merely similar ones, so every
    // constant derived from the rate must use the fallback.
    setEngineSampleRate(zero, 0.f);
    setEngineSampleRate(standard, 44100.f);
    EXPECT_EQ(process(zero, drums.left, drums.right, p).left,
              process(standard, drums.left, drums.right, p).left);
}

TEST_P(Engine, EmptyBlockPublishesQuietMeters) {
    TransientEngine e;
    setEngineSampleRate(e, kRate);
    const StereoSignal drums = drumLoop(kRate, 0.2);
    // Leaves values from real audio in the meters for the empty block to replace.
    process(e, drums.left, drums.right, programParameters(0));
    float l = 0, r = 0;
    // Zero frames still count as a block: the meter drops to 0 and the signal flag to false, so a
    // display does not stay at the last level.
    processBlock(e, &l, &r, nullptr, nullptr, &l, &r, 0, programParameters(0));
    EXPECT_EQ(e.attackMeter, 0.f);
    EXPECT_FALSE(e.signalPresent);
}

// The per-block constants are kept between blocks; an engine that reuses them must give
// exactly what one that computes them afresh every block gives, while parameters, focus,
// rate and resets change under it (block sizes from one frame up, so both the chunked and
// the few-frame paths run).
TEST_P(Engine, KeptBlockConstantsGiveExactlyWhatFreshOnesGive) {
    const StereoSignal drums = drumLoop(kRate, 0.5);
    const StereoSignal kicks = kickTrack(kRate, 0.5);
    const int frames = drums.frames();
    for (int block : {1, 3, 5, 64, 300}) {
        TransientEngine kept, fresh;
        setEngineSampleRate(kept, kRate);
        setEngineSampleRate(fresh, kRate);
        std::vector<float> keptL(frames), keptR(frames), freshL(frames), freshR(frames);
        ScopedDenormalMode denormals;
        // The seed is fixed and starts again for each block size, so a failure can be repeated.
        uint32_t seed = 7;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            // Drops the low 8 bits and divides the remaining 24 by 2^24, which a float holds
            // exactly. The result is at least 0 and below 1, so an index made from it stays in
            // range.
            return static_cast<float>(seed >> 8) / 16777216.f;
        };
        ParameterSet normalised = kFactoryPrograms[0].values;
        int index = 0;
        for (int at = 0; at < frames; at += block, ++index) {
            const int n = std::min(block, frames - at);
            // Every third block changes one value among indices 2 to 11; in the blocks between,
            // kept constants can be reused.
            if (index % 3 == 0) normalised[2 + static_cast<int>(next() * 10.f) % 10] = next();
            // Set again after each draw, so that both engines really process every block.
            normalised[kParamActive] = 1.f;
            // Rate changes come at blocks 5, 46, 87 and so on, resets at 9, 62, 115. The periods
            // 41 and 53 share no factor, so the two events shift against each other and against
            // the parameter changes.
            if (index % 41 == 5) {
                const float rate = next() < 0.5f ? kRate : 22050.f;
                for (TransientEngine* e : {&kept, &fresh}) setEngineSampleRate(*e, rate);
            }
            if (index % 53 == 9)
                for (TransientEngine* e : {&kept, &fresh}) resetEngine(*e);
            const BlockParameters p = buildBlockParameters(normalised.data());
            // Cleared right before processing, after any rate change or reset, so this engine has
            // nothing to reuse in any block.
            fresh.cache = EngineConstantCache{};  // nothing kept: everything computed again
            processBlock(kept, drums.left.data() + at, drums.right.data() + at, kicks.left.data() + at,
                         kicks.right.data() + at, keptL.data() + at, keptR.data() + at, n, p);
            processBlock(fresh, drums.left.data() + at, drums.right.data() + at, kicks.left.data() + at,
                         kicks.right.data() + at, freshL.data() + at, freshR.data() + at, n, p);
            ASSERT_EQ(std::memcmp(&kept.attackMeter, &fresh.attackMeter, sizeof(float)), 0) << block << " " << at;
            // Compares eight consecutive floats starting at peakL, so the followers must stay next
            // to each other in the engine for this to cover them. Checking after each block points
            // to the first one that went wrong.
            ASSERT_EQ(std::memcmp(&kept.peakL, &fresh.peakL, 8 * sizeof(float)), 0) << block << " " << at;
        }
        EXPECT_EQ(std::memcmp(keptL.data(), freshL.data(), sizeof(float) * frames), 0) << block;
        EXPECT_EQ(std::memcmp(keptR.data(), freshR.data(), sizeof(float) * frames), 0) << block;
    }
}

// Parameterised tests need an instantiation to run; this one supplies the instruction sets for the
// suite above.
FENROW_INSTANTIATE_PER_ISA(Engine);

// The AVX-512 kernels do lane for lane what the AVX2 kernels do: the same output, bit for
// bit, for every program, at one frame, in short blocks (which an AVX-512 machine runs with the
// AVX2 kernels from 4 to 23 frames, so the output must not change at those edges) and in
// whole chunks.
TEST(EngineKernels, Avx512GivesExactlyWhatAvx2Gives) {
    if (!engineIsaSupported(EngineIsa::Avx512)) GTEST_SKIP() << "no AVX-512 on this CPU";
    const StereoSignal drums = drumLoop(kRate, 0.3);
    const StereoSignal kicks = kickTrack(kRate, 0.3);
    for (int program = 0; program < kNumPrograms; ++program) {
        for (int block : {1, 3, 4, 7, 16, 23, 24, 40, 512}) {
            Output outputs[2];
            const EngineIsa isas[2] = {EngineIsa::Avx2Fma, EngineIsa::Avx512};
            for (int i = 0; i < 2; ++i) {
                // Takes no engine, so the choice reaches beyond the one created below and must be
                // made before that engine processes anything.
                forceEngineIsa(isas[i]);
                TransientEngine e;
                setEngineSampleRate(e, kRate);
                outputs[i] = process(e, drums.left, drums.right, programParameters(program), block, &kicks.left,
                                     &kicks.right);
            }
            // Gives the choice back to the engine before the results are compared, so later tests
            // do not inherit a forced set.
            forceEngineIsa(EngineIsa::Auto);
            EXPECT_EQ(std::memcmp(outputs[0].left.data(), outputs[1].left.data(), sizeof(float) * drums.frames()), 0)
                << kFactoryPrograms[program].name << " block " << block;
            EXPECT_EQ(std::memcmp(outputs[0].right.data(), outputs[1].right.data(), sizeof(float) * drums.frames()), 0)
                << kFactoryPrograms[program].name << " block " << block;
        }
    }
}

// ---------------------------------------------------------------------------------------

struct FilterCase {
    float frequency, q, rate;
    // What the design should work with after its limits: frequency between 20 Hz and 0.48 times
    // the rate, Q between 0.2 and 10. For example, 30000 Hz at 44100 becomes 21168.
    double usedFrequency, usedQ;
};

TEST(FocusFilter, CoefficientsMatchTheClosedForm) {
    const FilterCase cases[] = {
        {632.455f, 1.4f, 48000.f, 632.455, 1.4},  {20.f, 1.4f, 44100.f, 20.0, 1.4},
        {5.f, 1.4f, 44100.f, 20.0, 1.4},          {1000.f, 0.1f, 48000.f, 1000.0, 0.2},
        {1000.f, 20.f, 48000.f, 1000.0, 10.0},    {20000.f, 1.4f, 32000.f, 15360.0, 1.4},
        {20000.f, 1.4f, 96000.f, 20000.0, 1.4},   {30000.f, 1.4f, 44100.f, 21168.0, 1.4},
    };
    for (const FilterCase& c : cases) {
        Biquad f;
        // Nonzero memories are placed before the design so that the checks below can see whether
        // it clears them.
        f.z1 = 0.25f;
        f.z2 = -0.5f;
        designFocusFilter(f, c.frequency, c.q, c.rate);
        const double w0 = 2 * 3.14159265358979323846 * c.usedFrequency / c.rate;
        // Band-pass terms in double, divided by a0 as the filter stores them. For 632.455 Hz, Q
        // 1.4 at 48 kHz, alpha is about 0.0295 and b0 about 0.0402.
        const double s = std::sin(w0), alpha = s / (2 * c.usedQ), a0 = 1 + alpha;
        EXPECT_NEAR(f.b0, s / 2 / a0, 2e-6) << c.frequency << " @ " << c.rate;
        EXPECT_EQ(f.b1, 0.f);
        EXPECT_NEAR(f.b2, -s / 2 / a0, 2e-6);
        EXPECT_NEAR(f.a1, -2 * std::cos(w0) / a0, 4e-6);
        EXPECT_NEAR(f.a2, (1 - alpha) / a0, 2e-6);
        EXPECT_EQ(f.z1, 0.25f);  // memories untouched
        EXPECT_EQ(f.z2, -0.5f);
        // the peak gain at the centre equals Q
        const double re = std::cos(w0), im = -std::sin(w0), re2 = std::cos(2 * w0), im2 = -std::sin(2 * w0);
        // Evaluates the transfer function on the unit circle at w0, numerator and denominator as
        // real and imaginary parts. The b1 term is left out because b1 was just checked to be
        // zero.
        const double nr = f.b0 + f.b2 * re2, ni = f.b2 * im2;
        const double dr = 1 + f.a1 * re + f.a2 * re2, di = f.a1 * im + f.a2 * im2;
        EXPECT_NEAR(std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di)), c.usedQ, 2e-3 * c.usedQ)
            << c.frequency << " @ " << c.rate;
    }
}

TEST(EngineState, SampleRateChangeAndResetClearEverythingButTheRate) {
    TransientEngine e;
    setEngineSampleRate(e, 96000.f);
    const StereoSignal drums = drumLoop(96000.f, 0.2);
    BlockParameters p = programParameters(1);
    std::vector<float> l(drums.left.size()), r(drums.left.size());
    processBlock(e, drums.left.data(), drums.right.data(), nullptr, nullptr, l.data(), r.data(),
                 drums.frames(), p);
    ASSERT_NE(e.peakL, 0.f);
    // A new filter has b0 = 1, so another value shows that the focus filter was designed and the
    // reset has something to undo.
    ASSERT_NE(e.focusL.b0, 1.f);
    resetEngine(e);
    EXPECT_EQ(e.sampleRate, 96000.f);
    const TransientEngine fresh;
    // A reset filter passes its input through: b0 is 1 and the checked a1 and z2 are 0. The
    // followers are compared with a newly made engine.
    for (auto pair : {std::make_pair(e.peakL, fresh.peakL), std::make_pair(e.longR, fresh.longR),
                      std::make_pair(e.focusL.b0, 1.f), std::make_pair(e.focusR.a1, 0.f),
                      std::make_pair(e.focusR.z2, 0.f), std::make_pair(e.attackMeter.load(), 0.f)})
        EXPECT_EQ(pair.first, pair.second);
    EXPECT_FALSE(e.signalPresent);
    setEngineSampleRate(e, 44100.f);
    EXPECT_EQ(e.sampleRate, 44100.f);
}

}  // namespace

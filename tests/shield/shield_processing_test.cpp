// The shield around the plug-in's own entry points (through the effect record, as a host
// calls them): a fault in processing trips the shield and passes the audio through until
// the engine reset; a fault in the dispatcher answers 0 and leaves the audio alone.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "plugin/parameters.h"
#include "plugin/plugin_instance.h"
#include "plugin/vst_entry.h"
#include "plugin/engine_reset.h"
#include "shield/shield_log.h"
#include "tests/shield/shield_test_support.h"

using namespace shieldtest;

namespace {

constexpr int kFrames = 256;

intptr_t VST2_CALL silentHost(Vst2Effect*, int32_t, int32_t, intptr_t, void*, float) { return 0; }

// A drum-like test signal: a decaying burst every 64 frames.
void fillSignal(std::vector<float>& channel, int block, float scale) {
    for (int i = 0; i < kFrames; ++i) {
        const int t = (block * kFrames + i) % 64;
        channel[i] = scale * std::exp(-t / 6.f) * ((i % 2) ? 0.8f : -0.7f);
    }
}

struct Bench {
    Vst2Effect* effect = nullptr;
    std::vector<float> inL = std::vector<float>(kFrames), inR = std::vector<float>(kFrames);
    std::vector<float> scL = std::vector<float>(kFrames), scR = std::vector<float>(kFrames);
    std::vector<float> outL = std::vector<float>(kFrames), outR = std::vector<float>(kFrames);
    float* inputs[4] = {inL.data(), inR.data(), scL.data(), scR.data()};
    float* outputs[2] = {outL.data(), outR.data()};

    Bench() {
        effect = createEffect(silentHost);
        effect->dispatcher(effect, kEffOpen, 0, 0, nullptr, 0.f);
        effect->dispatcher(effect, kEffSetSampleRate, 0, 0, nullptr, 48000.f);
        effect->dispatcher(effect, kEffSetBlockSize, 0, kFrames, nullptr, 0.f);
        effect->dispatcher(effect, kEffMainsChanged, 0, 1, nullptr, 0.f);
        // The external sidechain feeds the detector, so the engine reads inputs 3 and 4.
        effect->setParameter(effect, kParamScOn, 1.f);
        effect->setParameter(effect, kParamScExt, 1.f);
    }
    ~Bench() { effect->dispatcher(effect, kEffClose, 0, 0, nullptr, 0.f); }
    PluginInstance& instance() const { return *static_cast<PluginInstance*>(effect->user); }

    void process(int block) {
        fillSignal(inL, block, 1.f);
        fillSignal(inR, block, 0.9f);
        fillSignal(scL, block, 0.5f);
        fillSignal(scR, block, 0.5f);
        effect->processReplacing(effect, inputs, outputs, kFrames);
    }
    bool outputIsInput() const { return outL == inL && outR == inR; }
};

class ShieldProcessing : public ::testing::Test {
protected:
    void SetUp() override {
        folder = useFreshConfigFolder(std::string("processing-") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        shieldLogWriterFlag().store(0);
    }
    fs::path folder;
};

TEST_F(ShieldProcessing, FaultInProcessingPassesTheAudioThroughUntilTheReset) {
    Bench reference, bench;
    InaccessiblePage page;
    for (int b = 0; b < 4; ++b) {
        reference.process(b);
        bench.process(b);
        ASSERT_EQ(bench.outL, reference.outL);
    }
    EXPECT_FALSE(reference.outputIsInput()) << "the test signal must be changed by the engine";

    // The host's sidechain buffers turn unreadable.
    bench.inputs[2] = page.as<float>();
    bench.inputs[3] = page.as<float>();
    bench.process(4);
    EXPECT_TRUE(bench.instance().shieldTripped);
    EXPECT_TRUE(bench.outputIsInput()) << "the faulting block carries the input";
    auto log = readLog(folder);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].component, "HostProcessReplacing");
    EXPECT_EQ(log[0].exception, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)");
    EXPECT_EQ(log[0].threadId, currentThreadId());

    for (int b = 5; b < 60; ++b) {  // more than the 50 blocks after which silence would sleep
        bench.process(b);
        ASSERT_TRUE(bench.outputIsInput()) << "block " << b;
    }
    EXPECT_EQ(readLog(folder).size(), 1u) << "pass-through does not touch the engine or the sidechain";

    // RESET ENGINE: the engine starts fresh and processing resumes at the next block.
    bench.inputs[2] = bench.scL.data();
    bench.inputs[3] = bench.scR.data();
    const float rate = bench.instance().sampleRate;
    const ParameterSet params = bench.instance().params;
    resetEngineAfterShieldTrip(bench.instance());
    EXPECT_FALSE(bench.instance().shieldTripped);
    EXPECT_EQ(bench.instance().sampleRate, rate);
    EXPECT_EQ(bench.instance().params, params);
    Bench fresh;
    for (int b = 60; b < 64; ++b) {
        bench.process(b);
        fresh.process(b);
        EXPECT_EQ(bench.outL, fresh.outL) << "block " << b;
        EXPECT_EQ(bench.outR, fresh.outR) << "block " << b;
    }
    EXPECT_FALSE(bench.outputIsInput());
}

TEST_F(ShieldProcessing, UnreadableMainInputDoesNotEscapeTheShield) {
    Bench bench;
    InaccessiblePage page;
    bench.inputs[0] = page.as<float>();  // the pass-through after the fault reads it too
    {
        FaultLeaksExpected leaks;
        bench.process(0);
    }
    EXPECT_TRUE(bench.instance().shieldTripped);
    ASSERT_EQ(readLog(folder).size(), 1u) << "one fault, one entry";
    bench.inputs[0] = bench.inL.data();
    bench.process(1);
    EXPECT_TRUE(bench.outputIsInput());
}

#if defined(__x86_64__) || defined(_M_X64)
// The block runs with denormals flushed whatever the host's floating-point control, and the
// host gets its own control back exactly (sticky flags included), also from a faulting block.
TEST_F(ShieldProcessing, TheHostKeepsItsFloatingPointControlAndTheBlockFlushesDenormals) {
    const unsigned saved = _mm_getcsr();
    const auto denormalInput = [](Bench& bench) {
        for (std::vector<float>* channel : {&bench.inL, &bench.inR, &bench.scL, &bench.scR})
            for (int i = 0; i < kFrames; ++i) (*channel)[i] = (i % 2 ? -1e-39f : 1e-39f);
    };
    InaccessiblePage page;
    // default; every sticky flag set; round toward zero; FTZ and DAZ already on
    for (const unsigned host : {0x1F80u, 0x1FBFu, 0x7F80u, 0x9FC0u}) {
        Bench bench;
        denormalInput(bench);
        _mm_setcsr(host);
        bench.effect->processReplacing(bench.effect, bench.inputs, bench.outputs, kFrames);
        const unsigned afterBlock = _mm_getcsr();
        bench.inputs[2] = page.as<float>();  // the sidechain turns unreadable: a fault
        bench.effect->processReplacing(bench.effect, bench.inputs, bench.outputs, kFrames);
        const unsigned afterFault = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(afterBlock, host) << std::hex << host;
        EXPECT_EQ(afterFault, host) << std::hex << host;
        EXPECT_TRUE(bench.instance().shieldTripped);
    }
    // What the first block made of denormal input, on a fresh instance.
    Bench bench;
    denormalInput(bench);
    _mm_setcsr(0x1F80u);
    bench.effect->processReplacing(bench.effect, bench.inputs, bench.outputs, kFrames);
    _mm_setcsr(saved);
    EXPECT_FALSE(bench.outputIsInput()) << "processed, not passed through";
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(bench.outL[i], 0.f) << i;
        ASSERT_EQ(bench.outR[i], 0.f) << i;
    }
}

// The block runs in a state of its own: what the host's rounding is, or which exceptions it
// unmasked, changes no bit of the output and trips nothing.
TEST_F(ShieldProcessing, TheOutputDoesNotDependOnTheHostsFloatingPointControl) {
    const unsigned saved = _mm_getcsr();
    std::vector<std::vector<float>> reference;
    // default; round toward zero; round up; every exception unmasked
    for (const unsigned host : {0x1F80u, 0x7F80u, 0x5F80u, 0x0000u}) {
        Bench bench;
        std::vector<std::vector<float>> out;
        for (int b = 0; b < 4; ++b) {
            fillSignal(bench.inL, b, 1.f);
            fillSignal(bench.inR, b, 0.9f);
            fillSignal(bench.scL, b, 0.5f);
            fillSignal(bench.scR, b, 0.5f);
            _mm_setcsr(host);  // only around the call: the test's own arithmetic would trap
            bench.effect->processReplacing(bench.effect, bench.inputs, bench.outputs, kFrames);
            _mm_setcsr(saved);
            out.push_back(bench.outL);
            out.push_back(bench.outR);
        }
        EXPECT_FALSE(bench.instance().shieldTripped) << std::hex << host;
        if (reference.empty()) reference = out;
        EXPECT_EQ(out, reference) << std::hex << host;
    }
}
#endif

TEST_F(ShieldProcessing, EngineResetLeavesRateParametersAndSilenceAlone) {
    Bench bench;
    for (int b = 0; b < 3; ++b) bench.process(b);
    PluginInstance& inst = bench.instance();
    inst.shieldTripped = true;
    inst.driver.silentBlocks = 12;
    const TransientEngine before = inst.engine;
    resetEngineAfterShieldTrip(inst);
    EXPECT_FALSE(inst.shieldTripped);
    EXPECT_EQ(inst.driver.silentBlocks, 12);
    EXPECT_EQ(inst.engine.sampleRate, before.sampleRate);
    EXPECT_EQ(inst.engine.peakL, 0.f);
    EXPECT_EQ(inst.engine.attackMeter, 0.f);
    EXPECT_NE(before.peakL, 0.f) << "the engine had state to reset";
}

struct PointerOpcode {
    const char* name;
    int32_t opcode;
    int32_t index;
    intptr_t value;
};

TEST_F(ShieldProcessing, FaultInTheDispatcherAnswersZeroAndLeavesTheAudioAlone) {
    Bench reference, bench;
    InaccessiblePage page;
    const PointerOpcode rows[] = {
        {"effGetParamName", kEffGetParamName, 2, 0},
        {"effGetParamLabel", kEffGetParamLabel, 2, 0},
        {"effGetParamDisplay", kEffGetParamDisplay, 2, 0},
        {"effGetProgramName", kEffGetProgramName, 0, 0},
        {"effSetProgramName", kEffSetProgramName, 0, 0},
        {"effGetProgramNameIndexed", kEffGetProgramNameIndexed, 3, 0},
        {"effGetEffectName", kEffGetEffectName, 0, 0},
        {"effGetVendorString", kEffGetVendorString, 0, 0},
        {"effGetProductString", kEffGetProductString, 0, 0},
        {"effGetChunk", kEffGetChunk, 0, 0},
        {"effSetChunk", kEffSetChunk, 0, 130},
        {"effCanDo", kEffCanDo, 0, 0},
    };
    int block = 0;
    size_t expected = 0;
    for (const PointerOpcode& row : rows) {
        SCOPED_TRACE(row.name);
        {
            FaultLeaksExpected leaks;  // e.g. the text the opcode was about to copy
            EXPECT_EQ(bench.effect->dispatcher(bench.effect, row.opcode, row.index, row.value,
                                               page.as<void>(), 0.f), 0);
        }
        const auto log = readLog(folder);
        ASSERT_EQ(log.size(), ++expected);
        EXPECT_EQ(log.back().component, "HostDispatcher");
        EXPECT_EQ(log.back().exception, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)");
        EXPECT_FALSE(bench.instance().shieldTripped);
        reference.process(block);
        bench.process(block);
        ++block;
        EXPECT_EQ(bench.outL, reference.outL);
        EXPECT_EQ(bench.outR, reference.outR);
    }
    // The record still answers normally afterwards.
    char name[64] = {};
    bench.effect->dispatcher(bench.effect, kEffGetParamName, 2, 0, name, 0.f);
    EXPECT_STREQ(name, "Attack");
}

}  // namespace

/*
 * Drives the plug-in as a host would, through the effect record's dispatcher and function
 * pointers, and checks return values, texts written into caller buffers and the resulting instance
 * state. Most tests use an EffectFixture, which gives access to the record, the plug-in instance
 * behind it and a dispatch shorthand. The last test creates and closes a record by hand, because
 * it needs the record after its instance is gone. Exact return codes matter here, since a host
 * decides from them whether a request was handled.
 */
#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "test_host_recorder.h"

namespace {

// 'VstP', 30 programs, 12 parameters, 4 inputs (two of them the sidechain), 2 outputs,
// 'FDes', version 3000, process the same as processReplacing, no double precision, chunks.
TEST(EffectRecord, DeclaresCountsIdVersionAndFlags) {
    EffectFixture f;
    EXPECT_EQ(f.effect->magic, 0x56737450);
    EXPECT_EQ(f.effect->numPrograms, 30);
    EXPECT_EQ(f.effect->numParams, 12);
    EXPECT_EQ(f.effect->numInputs, 4);
    EXPECT_EQ(f.effect->numOutputs, 2);
    EXPECT_EQ(f.effect->uniqueID, 0x46446573);  // 'FDes'
    EXPECT_EQ(f.effect->version, 3000);
    EXPECT_EQ(f.effect->process, f.effect->processReplacing);
    EXPECT_EQ(f.effect->processDoubleReplacing, nullptr);
    // Both bits must be set; the mask keeps other flag bits out of the comparison.
    EXPECT_EQ(f.effect->flags & (16 | 32), 16 | 32);
    // The instance must point back to the same record the host holds.
    EXPECT_EQ(f.instance.effect, f.effect);
}

// Parameter texts have room for seven characters and a terminator, and "SC Freq" uses all seven.
// The buffer starts full of 'x', so the comparison succeeds only if the dispatcher wrote the
// terminator itself.
TEST(Dispatcher, ParameterTextsAreCutToSevenBytes) {
    EffectFixture f;
    char text[64];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(f.dispatch(kEffGetParamName, 8, 0, text), 1);
    EXPECT_STREQ(text, "SC Freq");
    f.effect->setParameter(f.effect, 8, 1.f);
    EXPECT_EQ(f.dispatch(kEffGetParamDisplay, 8, 0, text), 1);
    EXPECT_STREQ(text, "20.0k");
    EXPECT_EQ(f.dispatch(kEffGetParamLabel, 8, 0, text), 1);
    EXPECT_STREQ(text, "Hz");
    f.effect->setParameter(f.effect, 2, 0.f);
    f.dispatch(kEffGetParamDisplay, 2, 0, text);
    EXPECT_STREQ(text, "-15.0");
    // Valid indices are 0 to 11, so 12 is the first one past the end. The three text requests
    // answer 0 for it and for -1.
    for (int32_t bad : {12, -1}) {
        EXPECT_EQ(f.dispatch(kEffGetParamName, bad, 0, text), 0);
        EXPECT_EQ(f.dispatch(kEffGetParamDisplay, bad, 0, text), 0);
        EXPECT_EQ(f.dispatch(kEffGetParamLabel, bad, 0, text), 0);
    }
    // A valid index with no buffer to write to also answers 0.
    EXPECT_EQ(f.dispatch(kEffGetParamName, 0, 0, nullptr), 0);
}

TEST(Dispatcher, ProgramNamesAreTwentyThreeBytes) {
    EffectFixture f;
    char name[64];
    EXPECT_EQ(f.dispatch(kEffGetProgramName, 0, 0, name), 1);
    EXPECT_STREQ(name, "01 Snare Punch Slam");
    // Of the forty characters 23 are kept, and the terminator goes to index 23.
    const std::string forty(40, 'Q');
    f.dispatch(kEffSetProgramName, 0, 0, const_cast<char*>(forty.c_str()));
    // Refilling the buffer removes the terminator left by the first name, so the one found at
    // index 23 must come from the second request.
    std::memset(name, 'x', sizeof name);
    f.dispatch(kEffGetProgramName, 0, 0, name);
    EXPECT_EQ(std::string(name), std::string(23, 'Q'));
    EXPECT_EQ(name[23], '\0');
    // Indices count from 0 while the names count from 1, so index 29 is the program named "30
    // ...".
    EXPECT_EQ(f.dispatch(kEffGetProgramNameIndexed, 29, 0, name), 1);
    EXPECT_STREQ(name, "30 Drum Room De-Bleed");
    EXPECT_EQ(f.dispatch(kEffGetProgramNameIndexed, 30, 0, name), 0);
    EXPECT_EQ(f.dispatch(kEffGetProgramNameIndexed, -1, 0, name), 0);
    // Renaming and indexed reads leave the current program at 0.
    EXPECT_EQ(f.dispatch(kEffGetProgram), 0);
}

// Matching is by whole text and case: "bypass" answers 1 and "Bypass" 0. An unknown, empty or null
// question answers 0, and the failure message substitutes "null" because a null pointer must not
// be streamed as text.
TEST(Dispatcher, CanDoAnswersExactly) {
    EffectFixture f;
    struct Case {
        const char* text;
        intptr_t answer;
    } cases[] = {{"receiveVstTimeInfo", 1}, {"sendVstTimeInfo", 1}, {"conformsToWindowRules", 1},
                 {"bypass", 1}, {"Bypass", 0}, {"", 0}, {"sendVstEvents", 0}, {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(f.dispatch(kEffCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << (c.text ? c.text : "null");
}

TEST(Dispatcher, ProductTextsAndVersions) {
    EffectFixture f;
    char text[32];
    EXPECT_EQ(f.dispatch(kEffGetEffectName, 0, 0, text), 1);
    EXPECT_STREQ(text, "FenrowDesigner");
    EXPECT_EQ(f.dispatch(kEffGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "FenrowDesigner");
    EXPECT_EQ(f.dispatch(kEffGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Fenrow Audio LLC");
    // Unlike the parameter texts, the effect name request answers 1 even without a buffer.
    EXPECT_EQ(f.dispatch(kEffGetEffectName, 0, 0, nullptr), 1);
    EXPECT_EQ(f.dispatch(kEffGetVendorVersion), 3000);
    // 2.4: hosts then list the programs by name. The 2.x questions that follow keep their
    // answer 0 (effect category unknown, no tail, the arrangement not taken, process
    // start/stop acknowledged, no parameter properties).
    EXPECT_EQ(f.dispatch(kEffGetVstVersion), 2400);
    // Unassigned or negative opcodes must fall through to 0 just like the named ones in this list.
    for (int32_t opcode : std::initializer_list<int32_t>{kEffOpen, kEffGetPlugCategory, kEffGetTailSize,
                           kEffSetSpeakerArrangement, kEffStartProcess, kEffStopProcess, kEffGetParameterProperties,
                           kEffSetBlockSize, kEffMainsChanged, kEffEditKeyUp, 61, 1000, -5})
        EXPECT_EQ(f.dispatch(opcode, 0, 0, nullptr), 0) << opcode;
    // Asking again with a real buffer shows that the 0 above was not merely caused by the null
    // pointer.
    char properties[256] = {};
    EXPECT_EQ(f.dispatch(kEffGetParameterProperties, 2, 0, properties), 0);
}

// The answer depends on the index range alone: 0 and 11 are the ends that answer 1, with 12 and -1
// just outside. INT32_MIN checks that a far negative index is rejected as well.
TEST(Dispatcher, EveryParameterCanBeAutomated) {
    EffectFixture f;
    struct Case {
        int32_t index;
        intptr_t answer;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {8, 1}, {11, 1}, {12, 0}, {-1, 0}, {1000, 0}, {INT32_MIN, 0}};
    for (const Case& c : cases) EXPECT_EQ(f.dispatch(kEffCanBeAutomated, c.index), c.answer) << c.index;
}

TEST(Dispatcher, SampleRateChangesAboveOneThousandResetTheEngine) {
    EffectFixture f;
    // These non-zero marks make a reset visible: they must survive each ignored rate and be zero
    // after an accepted one.
    f.instance.engine.peakL = 0.5f;
    f.instance.engine.attackMeter = 3.f;
    f.instance.driver.silentBlocks = 20;
    // Neither 1000 nor a rate that is not a finite number is taken; nothing is reset.
    for (float ignored : {1000.f, 0.f, -48000.f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        f.dispatch(kEffSetSampleRate, 0, 0, nullptr, ignored);
        EXPECT_EQ(f.instance.sampleRate, 44100.f) << ignored;
        EXPECT_EQ(f.instance.engine.sampleRate, 44100.f) << ignored;
        EXPECT_EQ(f.instance.engine.peakL, 0.5f) << ignored;
        EXPECT_EQ(f.instance.driver.silentBlocks, 20) << ignored;
    }
    // The largest finite float is accepted, so finiteness is the only upper bound on the rate.
    f.dispatch(kEffSetSampleRate, 0, 0, nullptr, std::numeric_limits<float>::max());
    EXPECT_EQ(f.instance.sampleRate, std::numeric_limits<float>::max());  // large but finite
    f.dispatch(kEffSetSampleRate, 0, 0, nullptr, 48000.f);
    EXPECT_EQ(f.instance.sampleRate, 48000.f);
    // The instance and the engine each hold a sample rate, and a change has to reach both.
    EXPECT_EQ(f.instance.engine.sampleRate, 48000.f);
    EXPECT_EQ(f.instance.engine.peakL, 0.f);
    EXPECT_EQ(f.instance.engine.attackMeter, 0.f);
    EXPECT_EQ(f.instance.driver.silentBlocks, 0);
}

TEST(Dispatcher, ChunkPointerStaysValidUntilTheNextRequest) {
    EffectFixture f;
    void* first = nullptr;
    const intptr_t length = f.dispatch(kEffGetChunk, 0, 0, &first);
    ASSERT_EQ(length, 128);
    // The text is copied before the next request, because that request may reuse the storage
    // behind the first pointer.
    const std::string text(static_cast<const char*>(first), static_cast<size_t>(length));
    void* second = nullptr;
    // Index 1 returns the same text as index 0.
    EXPECT_EQ(f.dispatch(kEffGetChunk, 1, 0, &second), 128);
    EXPECT_EQ(std::string(static_cast<const char*>(second), 128), text);
    // Without a place to store the pointer the answer is 0. This request must also leave the text
    // behind second intact, since it is read once more below.
    EXPECT_EQ(f.dispatch(kEffGetChunk, 0, 0, nullptr), 0);
    EffectFixture g;
    // The text still belongs to f, so f has to stay alive while g reads it.
    EXPECT_EQ(g.dispatch(kEffSetChunk, 0, length, second), 1);
}

TEST(Dispatcher, HostBypassEngagesAPassThroughOfItsOwn) {
    EffectFixture f;
    EXPECT_EQ(f.dispatch(kEffSetBypass, 0, 1), 1);
    float in[64], out[64];
    // A repeating ramp from -0.5 to 0.375 in steps of 0.125, so altered gain or delay would show
    // in the output.
    for (int i = 0; i < 64; ++i) in[i] = 0.5f * ((i % 8) - 4) / 4.f;
    // The two sidechain inputs are null, and bypass has to work without them.
    float* ins[4] = {in, in, nullptr, nullptr};
    float* outs[2] = {out, out};
    f.effect->processReplacing(f.effect, ins, outs, 64);
    // A byte comparison allows no rounding at all, and the first block after the switch must
    // already match, so there is no fade into bypass.
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
    // Host bypass has its own flag; the plug-in's circuitBypass must stay untouched by it.
    EXPECT_FALSE(f.instance.circuitBypass);
    EXPECT_EQ(f.dispatch(kEffSetBypass, 0, 0), 1);
    EXPECT_FALSE(f.instance.hostBypass);
}

TEST(Dispatcher, AClosedRecordAnswersOnlyWhatNeedsNoInstance) {
    Vst2Effect* effect = createEffect(recordingHost);
    EXPECT_EQ(effect->dispatcher(effect, kEffClose, 0, 0, nullptr, 0.f), 1);
    // Closing clears user but leaves the record itself readable, which the calls below depend on.
    EXPECT_EQ(effect->user, nullptr);
    // A second close is harmless and answers 1 again.
    EXPECT_EQ(effect->dispatcher(effect, kEffClose, 0, 0, nullptr, 0.f), 1);
    // The version is a constant, so it can be answered without an instance, while the program
    // requests below answer 0.
    EXPECT_EQ(effect->dispatcher(effect, kEffGetVendorVersion, 0, 0, nullptr, 0.f), 3000);
    EXPECT_EQ(effect->dispatcher(effect, kEffGetProgram, 0, 0, nullptr, 0.f), 0);
    EXPECT_EQ(effect->dispatcher(effect, kEffSetProgram, 0, 3, nullptr, 0.f), 0);
    // The store is dropped, so reading the parameter back gives 0 rather than 0.5.
    effect->setParameter(effect, 2, 0.5f);
    EXPECT_EQ(effect->getParameter(effect, 2), 0.f);
    float buffer[16] = {1.f};
    // Input and output share one buffer, so the leading 1 survives if processing does nothing, but
    // would be lost if the outputs were cleared.
    float* channels[2] = {buffer, buffer};
    effect->processReplacing(effect, channels, channels, 16);
    EXPECT_EQ(buffer[0], 1.f);
}

}  // namespace

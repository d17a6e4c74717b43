// FenrowDesigner.so as a Linux host sees it: opened with dlopen, entered through its
// exported symbol, never linked. FENROW_SO_PATH names the built module.
#include <dlfcn.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/vst2_abi.h"

namespace {

using Entry = Vst2PluginEntry;

// Answers the version query with 2400 and every other opcode with 0, so the module under test gets
// no further help from its host.
intptr_t VST2_CALL quietHost(Vst2Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == kAudioMasterVersion ? 2400 : 0;
}

// One dlopen'ed module and one effect, closed and unloaded at the end of the test.
struct SoFixture {
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call. RTLD_LOCAL keeps
    // the module's symbols out of the global scope, so they are reached through this handle.
    void* module = dlopen(FENROW_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    Vst2Effect* effect = nullptr;

    // A failed load or a missing symbol leaves effect null. dispatch() and text() don't check for
    // that, so a test runs REQUIRE_EFFECT first.
    SoFixture() {
        if (!module) return;
        if (auto entry = reinterpret_cast<Entry>(dlsym(module, "VSTPluginMain"))) effect = entry(quietHost);
    }
    ~SoFixture() {
        // The close must come before dlclose, because the dispatcher's code lives in the module
        // being unloaded.
        if (effect) effect->dispatcher(effect, kEffClose, 0, 0, nullptr, 0.f);
        if (module) dlclose(module);
    }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    // The zero fill turns an opcode that writes nothing into an empty string rather than stack
    // garbage. The opcode's return value is dropped.
    std::string text(int32_t opcode, int32_t index = 0) {
        char buffer[256];
        std::memset(buffer, 0, sizeof buffer);
        dispatch(opcode, index, 0, buffer);
        return buffer;
    }
};

// ASSERT_NE returns from the enclosing function, so this belongs directly in a test body; the
// fixture's destructor still runs on that return.
#define REQUIRE_EFFECT(f)                                                   \
    ASSERT_NE((f).module, nullptr) << "dlopen: " << dlerror();              \
    ASSERT_NE((f).effect, nullptr) << "VSTPluginMain returned no record"

TEST(LinuxModule, ExportsTheEntryPointUnderBothNames) {
    void* module = dlopen(FENROW_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    void* vstMain = dlsym(module, "VSTPluginMain");
    // A lookup through the handle searches the module and its dependencies, so the test program's
    // own main is not found by mistake.
    void* oldMain = dlsym(module, "main");
    EXPECT_NE(vstMain, nullptr);
    EXPECT_EQ(oldMain, vstMain);
    // Nothing of the core leaks into the host's symbol space.
    EXPECT_EQ(dlsym(module, "createEffect"), nullptr);
    // The C++ mangled form of createEffect taking a host callback with quietHost's signature; a
    // leaked C++ symbol would show up under this name, not the plain one.
    EXPECT_EQ(dlsym(module, "_Z12createEffectPFlP10Vst2EffectiilPvfE"), nullptr);
    EXPECT_EQ(dlsym(module, "kFactoryPrograms"), nullptr);
    dlclose(module);
}

TEST(LinuxModule, RecordDeclaresFourInTwoOutTwelveParametersThirtyPrograms) {
    SoFixture f;
    REQUIRE_EFFECT(f);
    EXPECT_EQ(f.effect->magic, kVst2Magic);
    EXPECT_EQ(f.effect->numInputs, 4);
    EXPECT_EQ(f.effect->numOutputs, 2);
    EXPECT_EQ(f.effect->numParams, 12);
    EXPECT_EQ(f.effect->numPrograms, 30);
    EXPECT_EQ(f.effect->uniqueID, fourCharCode('F', 'D', 'e', 's'));
    EXPECT_EQ(f.effect->version, 3000);
    EXPECT_EQ(f.effect->initialDelay, 0);
    EXPECT_EQ(f.effect->flags & kVst2FlagHasEditor, 0) << "the Linux front has no editor";
    // Masking with both bits and comparing with both fails if either is missing, while other flags
    // stay free to change.
    EXPECT_EQ(f.effect->flags & (kVst2FlagCanReplacing | kVst2FlagProgramChunks),
              kVst2FlagCanReplacing | kVst2FlagProgramChunks);
    EXPECT_NE(f.effect->processReplacing, nullptr);
    EXPECT_EQ(f.effect->process, f.effect->processReplacing);
}

TEST(LinuxModule, NamesAndParameterTextsReachTheHost) {
    SoFixture f;
    REQUIRE_EFFECT(f);
    EXPECT_EQ(f.text(kEffGetEffectName), "FenrowDesigner");
    EXPECT_EQ(f.text(kEffGetProductString), "FenrowDesigner");
    EXPECT_EQ(f.text(kEffGetVendorString), "Fenrow Audio LLC");
    EXPECT_EQ(f.dispatch(kEffGetVendorVersion), 3000);
    const char* names[12] = {"Preset", "Active", "Attack", "Sustain", "Output", "Mix",
                             "Limit", "Link", "SC Freq", "SC Solo", "SC On", "SC Ext"};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(f.text(kEffGetParamName, i), names[i]) << "parameter " << i;
    // No program has been selected, so this is the text of program 0, whose parameter 2 is stored
    // as 0.800000.
    EXPECT_EQ(f.text(kEffGetParamDisplay, 2), "+9.0");
    EXPECT_EQ(f.text(kEffGetParamLabel, 2), "dB");
    EXPECT_EQ(f.text(kEffGetProgramNameIndexed, 0), "01 Snare Punch Slam");
    EXPECT_EQ(f.text(kEffGetProgramNameIndexed, 12), "13 SC Kick Ducking");
    EXPECT_EQ(f.text(kEffGetProgramNameIndexed, 29), "30 Drum Room De-Bleed");
    for (int i = 0; i < 30; ++i) {
        char prefix[16];
        // Names count from 1 and indices from 0: index 0 must start with "01 ", index 29 with "30
        // ".
        std::snprintf(prefix, sizeof prefix, "%02d ", i + 1);
        EXPECT_EQ(f.text(kEffGetProgramNameIndexed, i).rfind(prefix, 0), 0u) << "program " << i;
    }
}

// Hosts show their own generic controls: every editor request is declined and no
// rectangle is handed out.
TEST(LinuxModule, DeclinesEveryEditorRequest) {
    SoFixture f;
    REQUIRE_EFFECT(f);
    // A marker that is never dereferenced. Unlike nullptr, it also reveals a module that stores a
    // null rectangle.
    Vst2Rect* rect = reinterpret_cast<Vst2Rect*>(0x1);
    EXPECT_EQ(f.dispatch(kEffEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, reinterpret_cast<Vst2Rect*>(0x1)) << "no rectangle may be stored";
    int fakeParentWindow = 0;
    EXPECT_EQ(f.dispatch(kEffEditOpen, 0, 0, &fakeParentWindow), 0);
    EXPECT_EQ(f.dispatch(kEffEditIdle), 0);
    EXPECT_EQ(f.dispatch(kEffEditClose), 0);
    EXPECT_EQ(f.dispatch(kEffEditKeyDown, 'a', 0), 0);
}

// The start-up and run sequence of a typical Linux host, then a chunk round trip.
TEST(LinuxModule, ProcessesAndKeepsItsStateThroughTheEntryPoint) {
    SoFixture f;
    REQUIRE_EFFECT(f);
    f.dispatch(kEffOpen);
    f.dispatch(kEffSetSampleRate, 0, 0, nullptr, 48000.f);
    f.dispatch(kEffSetBlockSize, 0, 256);
    f.dispatch(kEffSetProgram, 0, 22);  // "23 Extr Attack Smash"
    f.dispatch(kEffMainsChanged, 0, 1);
    std::vector<float> left(256), right(256), silence(256, 0.f), outL(256), outR(256);
    float peakIn = 0, peakOut = 0;
    for (int block = 0; block < 8; ++block) {
        for (int i = 0; i < 256; ++i) {
            // n runs on across blocks, so block 0 is pure silence and the tone enters at sample 44
            // of block 1 (300 - 256), jumping straight to about 0.16.
            const int n = block * 256 + i;
            left[i] = right[i] = (n >= 300) ? 0.25f * std::sin(0.05f * n) : 0.f;  // a step into a tone
            peakIn = std::fmax(peakIn, std::fabs(left[i]));
        }
        float* inputs[4] = {left.data(), right.data(), silence.data(), silence.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        f.effect->processReplacing(f.effect, inputs, outputs, 256);
        for (int i = 0; i < 256; ++i) {
            // Checked before the peak is taken, because fmax ignores a NaN and would hide it.
            ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i]));
            EXPECT_EQ(outL[i], outR[i]) << "identical channels, linked detection";
            peakOut = std::fmax(peakOut, std::fabs(outL[i]));
        }
    }
    // The input peaks near 0.25, so the output has to exceed about 0.3.
    EXPECT_GT(peakOut, peakIn * 1.2f) << "+15 dB of attack must lift the onset";

    EXPECT_EQ(f.dispatch(kEffGetProgram), 22);
    char* data = nullptr;
    const intptr_t size = f.dispatch(kEffGetChunk, 0, 0, &data);
    // 18 is the length of "FENROWDESIGNER_V1:", so a bare header is not enough.
    ASSERT_GT(size, 18);
    const std::string chunk(data, static_cast<size_t>(size));
    EXPECT_EQ(chunk.rfind("FENROWDESIGNER_V1:22:", 0), 0u) << chunk;
    // dlopen of the same path returns the already loaded module with its count raised. The two
    // effects share code, and the chunk is what carries the state across.
    SoFixture other;
    REQUIRE_EFFECT(other);
    EXPECT_EQ(other.dispatch(kEffSetChunk, 0, size, const_cast<char*>(chunk.data())), 1);
    EXPECT_EQ(other.dispatch(kEffGetProgram), 22);
    EXPECT_FLOAT_EQ(other.effect->getParameter(other.effect, 2), 1.f);
}

// Linux hosts run with the user's locale; a German one writes 0,5. The chunk and the
// parameter texts must not follow it. FENROW_TEST_LOCALE names a locale that the test
// fixture compiled into the build tree (LOCPATH).
TEST(LinuxModule, ChunkAndTextsIgnoreTheHostLocale) {
    const char* wanted = std::getenv("FENROW_TEST_LOCALE");
    if (!wanted || !std::setlocale(LC_ALL, wanted)) GTEST_SKIP() << "no comma-decimal locale available";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // Without this check, a locale that writes a point would let the test pass while proving
    // nothing.
    ASSERT_STREQ(probe, "0,5") << "the test locale should write a decimal comma";
    {
        SoFixture f;
        REQUIRE_EFFECT(f);
        EXPECT_EQ(f.text(kEffGetParamDisplay, 3), "-4.8");
        char* data = nullptr;
        const intptr_t size = f.dispatch(kEffGetChunk, 0, 0, &data);
        const std::string chunk(data, static_cast<size_t>(size));
        // Program index, then twelve values, each closed by a comma, the last included. A decimal
        // comma would be indistinguishable from these separators.
        EXPECT_EQ(chunk, "FENROWDESIGNER_V1:0:0.000000,1.000000,0.800000,0.400000,0.769200,1.000000,"
                         "1.000000,1.000000,0.500000,0.000000,0.000000,0.000000,");
        // Only three of the twelve values: a short chunk is accepted too. A parser following the
        // locale would stop at the point and read 0 instead of 0.25.
        const std::string half = "FENROWDESIGNER_V1:3:0.000000,1.000000,0.250000,";
        EXPECT_EQ(f.dispatch(kEffSetChunk, 0, static_cast<intptr_t>(half.size()), const_cast<char*>(half.data())), 1);
        EXPECT_FLOAT_EQ(f.effect->getParameter(f.effect, 2), 0.25f);
    }
    // The locale is process-wide, so it is put back for later tests. The block above has already
    // closed and unloaded the module under the comma locale.
    std::setlocale(LC_ALL, "C");
}

// Hosts load and unload a module several times in one process (scan, then use).
TEST(LinuxModule, SurvivesRepeatedLoadAndUnload) {
    for (int round = 0; round < 3; ++round) {
        // Declared inside the loop, so each round closes the effect and drops its module handle
        // before the next dlopen.
        SoFixture f;
        REQUIRE_EFFECT(f);
        f.dispatch(kEffOpen);
        f.dispatch(kEffSetSampleRate, 0, 0, nullptr, 44100.f);
        // A single impulse: the remaining 63 samples are zero, and both main inputs share this
        // buffer.
        float in[64] = {0.5f}, out[2][64];
        float* inputs[4] = {in, in, nullptr, nullptr};  // a host without sidechain buffers
        float* outputs[2] = {out[0], out[1]};
        f.effect->processReplacing(f.effect, inputs, outputs, 64);
        EXPECT_TRUE(std::isfinite(out[0][0]));
    }
}

}  // namespace

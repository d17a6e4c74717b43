// The built plug-in driven through its exported entry point, as hosts do: the DLL under
// Wine in the Windows build, FenrowDesigner.so in the native builds.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/block_driver.h"
#include "dsp/block_parameters.h"
#include "plugin/parameters.h"
#include "dsp/transient_engine.h"
#include "plugin/factory_programs.h"
#include "tests/host/test_host.h"

namespace {

// Drives the built plug-in as a host would, from loading and looking up the entry point to closing
// and loading again. Tests that process audio load an instance, start it at 48 kHz, select a
// program or parameters, then push a synthetic signal through processReplacing; the others use
// only the dispatcher, parameter and chunk calls. Audio passes through processSignal, and
// maxDifference compares the result with another run or with the engine linked into this program.
// An instance keeps its engine state between calls, so comparisons that need a common starting
// point load a new one for each run.
constexpr float kRate = 48000.f;

// Uses EXPECT because ASSERT can't be used in a function that returns a value. A failed load
// therefore still returns an empty pointer, and callers must ASSERT_TRUE on it before
// dereferencing.
LoadedPluginPtr mustLoad() {
    std::string error;
    LoadedPluginPtr plugin = loadPluginUnderTest(error);
    EXPECT_TRUE(plugin) << error << " (" << pluginUnderTest() << ")";
    return plugin;
}

// Runs `signal` (both main inputs) through the plug-in in blocks of the given sizes (cycled),
// returning the left and right outputs. The sidechain inputs carry `sidechain` when given.
struct StereoOut {
    std::vector<float> left, right;
};

// Cuts the signal into host calls and joins the outputs again. The plug-in is neither started nor
// reset here, so the caller sets the rate and program first, and a second call continues from the
// state the first one left. `blockSizes` must hold at least one entry and every entry must be
// positive, since a zero would never advance `pos`; `sidechain` must be at least as long as
// `signal`.
StereoOut processSignal(LoadedPlugin& plugin, const std::vector<float>& signal, const std::vector<int>& blockSizes,
                        const std::vector<float>* sidechain = nullptr) {
    StereoOut out;
    out.left.resize(signal.size());
    out.right.resize(signal.size());
    std::size_t pos = 0, turn = 0;
    while (pos < signal.size()) {
        // The sizes repeat in turn and the last block shrinks to what is left: 1000 frames with
        // {512} become calls of 512 and 488.
        const int32_t n = static_cast<int32_t>(
            std::min<std::size_t>(static_cast<std::size_t>(blockSizes[turn++ % blockSizes.size()]), signal.size() - pos));
        // Four inputs, the main pair and then the sidechain pair, and two outputs, all sized to
        // exactly this call's frame count.
        ChannelBuffers ins(4, n), outs(2, n);
        for (int c = 0; c < 2; ++c) std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(pos), n, ins.channels[c].begin());
        if (sidechain)
            for (int c = 2; c < 4; ++c)
                std::copy_n(sidechain->begin() + static_cast<std::ptrdiff_t>(pos), n, ins.channels[c].begin());
        processReplacing(plugin, ins.data(), outs.data(), n);
        std::copy_n(outs.channels[0].begin(), n, out.left.begin() + static_cast<std::ptrdiff_t>(pos));
        std::copy_n(outs.channels[1].begin(), n, out.right.begin() + static_cast<std::ptrdiff_t>(pos));
        pos += static_cast<std::size_t>(n);
    }
    return out;
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    // Different lengths start at infinity, so a truncated or padded output fails every finite
    // tolerance; the loop then stays within the shorter vector.
    float worst = a.size() == b.size() ? 0.f : INFINITY;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// Reads the values through the host's getParameter call, so comparisons see the floats themselves
// and not the six-decimal text of a chunk.
std::vector<float> parametersOf(LoadedPlugin& plugin) {
    std::vector<float> values;
    for (int i = 0; i < plugin.effect->numParams; ++i) values.push_back(getParameter(plugin, i));
    return values;
}

TEST(EntryPoint, ExportsVSTPluginMainAndMainAtOneAddress) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    // Hosts differ in which of the two names they look up, so both must resolve, and to the same
    // function. The last check ties that address to the entry point the loader actually called.
    void* vstPluginMain = plugin->loader->symbol(plugin->module, "VSTPluginMain");
    void* main = plugin->loader->symbol(plugin->module, "main");
    ASSERT_NE(vstPluginMain, nullptr);
    EXPECT_EQ(main, vstPluginMain);
    EXPECT_EQ(reinterpret_cast<void*>(plugin->entry), vstPluginMain);
}

TEST(EntryPoint, TheRecordDescribesThePlugin) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    const Vst2Effect& e = *plugin->effect;
    EXPECT_EQ(e.magic, 0x56737450);
    EXPECT_EQ(e.numInputs, 4);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.numParams, 12);
    EXPECT_EQ(e.numPrograms, 30);
    EXPECT_EQ(e.uniqueID, 0x46446573);  // 'FDes'
    EXPECT_EQ(e.version, 3000);
    // Masking keeps this check to the two bits that both builds share; the editor bit differs by
    // platform and is checked in the branches below.
    EXPECT_EQ(e.flags & (kVst2FlagCanReplacing | kVst2FlagProgramChunks), kVst2FlagCanReplacing | kVst2FlagProgramChunks);
#if defined(_WIN32)
    // 49 is 1 for the editor, 16 for replacing processing and 32 for program chunks. Comparing the
    // whole word also rejects any extra flag.
    EXPECT_EQ(e.flags, 49);  // the DLL has its editor
#else
    EXPECT_EQ(e.flags & kVst2FlagHasEditor, 0);  // hosts show generic controls for the .so
#endif
    EXPECT_NE(e.processReplacing, nullptr);
    // The older accumulating slot holds the same function, so a host that calls `process` also
    // gets its output overwritten, not added to.
    EXPECT_EQ(e.process, e.processReplacing);
    EXPECT_EQ(e.processDoubleReplacing, nullptr);
    EXPECT_EQ(effectNameOf(*plugin), "FenrowDesigner");
    EXPECT_EQ(vendorOf(*plugin), "Fenrow Audio LLC");
    EXPECT_EQ(dispatch(*plugin, kEffGetVendorVersion), 3000);
    EXPECT_EQ(dispatch(*plugin, kEffGetVstVersion), 2400);
    // Indexes 0 and 11 are the two ends of the twelve parameters, and 12 is the first one outside.
    EXPECT_EQ(dispatch(*plugin, kEffCanBeAutomated, 0), 1);
    EXPECT_EQ(dispatch(*plugin, kEffCanBeAutomated, 11), 1);
    EXPECT_EQ(dispatch(*plugin, kEffCanBeAutomated, 12), 0);
    EXPECT_EQ(dispatch(*plugin, kEffGetPlugCategory), 0);
}

TEST(HostLifecycle, OpenTwiceThenEveryBlockSizeFromOneFrameToMoreThanAnnounced) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    // Announces 4096 frames as the largest block, yet the list below ends with 5000 and 8192, so
    // the plug-in has to cope with calls larger than it was told to expect.
    startPlugin(*plugin, kRate, 4096);
    EXPECT_EQ(dispatch(*plugin, kEffOpen), 0);  // a second effOpen is harmless
    const std::vector<int> sizes = {1, 2, 3, 7, 31, 64, 127, 128, 500, 511, 512, 513, 1024, 2048, 4096, 5000, 8192};
    // The signal is as long as the sum of the sizes, 22,759 frames, so processSignal uses each
    // size exactly once and shortens none of them.
    std::size_t total = 0;
    for (int n : sizes) total += static_cast<std::size_t>(n);
    const std::vector<float> signal = drumLikeSignal(total, kRate, 11);
    const StereoOut out = processSignal(*plugin, signal, sizes);
    EXPECT_TRUE(allFinite(out.left));
    EXPECT_TRUE(allFinite(out.right));
    EXPECT_GT(peakOf(out.left), 0.05f);
    // A loose ceiling: it catches runaway gain or an unstable filter without fixing the exact
    // level.
    EXPECT_LT(peakOf(out.left), 2.f);
    // A zero-frame call changes nothing.
    ChannelBuffers ins(4, 1), outs(2, 1);
    outs.channels[0][0] = 0.25f;
    processReplacing(*plugin, ins.data(), outs.data(), 0);
    EXPECT_EQ(outs.channels[0][0], 0.25f);
    stopPlugin(*plugin);
    dispatch(*plugin, kEffMainsChanged, 0, 1);  // resumed once more, as hosts do after a rescan
    closePlugin(*plugin);
    // Read after closing, so a host callback made during start, processing, resume or close would
    // show up here.
    EXPECT_TRUE(recordedCalls(*plugin).empty()) << describeCalls(recordedCalls(*plugin));
}

TEST(HostLifecycle, TheResultDoesNotDependOnTheHostsBlockSize) {
    const std::vector<float> signal = drumLikeSignal(48000, kRate, 3);
    StereoOut reference;
    for (const std::vector<int>& sizes : std::vector<std::vector<int>>{{512}, {1}, {64}, {4096}, {1, 17, 512, 3, 4096, 100}}) {
        LoadedPluginPtr plugin = mustLoad();
        ASSERT_TRUE(plugin);
        // Each size gets a newly loaded instance, because envelopes and filters left over from the
        // previous run would change the output. The announced maximum stays 512 throughout, so the
        // 4096-frame runs go beyond it as well.
        startPlugin(*plugin, kRate, 512);
        const StereoOut out = processSignal(*plugin, signal, sizes);
        // The first size in the list, 512, supplies the reference and is not compared with
        // anything.
        if (reference.left.empty()) {
            reference = out;
            continue;
        }
        EXPECT_LE(maxDifference(out.left, reference.left), 1e-6f) << "first block size " << sizes[0];
        EXPECT_LE(maxDifference(out.right, reference.right), 1e-6f) << "first block size " << sizes[0];
    }
}

// Pieces of a drum signal between exact digital zeros, each starting loud on an odd frame;
// three of the silences outlast fifty 512-frame blocks, so the plug-in falls asleep in them
// at every block size up to 512 and wakes for the next hit.
std::vector<float> withExactSilences(const std::vector<float>& drums) {
    // Each row is the length of a silence, then the start and length of the drum piece that
    // follows it. `drums` must reach the furthest end used, 19227 + 4000 = 23,227 samples; the
    // callers pass 24,000. Fifty blocks of 512 are 25,600 frames, which the silences of 27,011,
    // 26,003 and 25,999 exceed.
    const int pieces[][3] = {{1237, 961, 8000}, {27011, 4811, 5000}, {3, 9603, 3000},
                             {26003, 14413, 6000}, {777, 19227, 4000}, {25999, 960, 2001}};
    std::vector<float> s;
    for (const auto& p : pieces) {
        s.insert(s.end(), static_cast<std::size_t>(p[0]), 0.f);
        s.insert(s.end(), drums.begin() + p[1], drums.begin() + p[1] + p[2]);
    }
    s.insert(s.end(), 3001, 0.f);
    return s;
}

TEST(HostLifecycle, ExactSilencesAndOddOnsetsSoundTheSameAtEveryBlockSize) {
    const std::vector<float> signal = withExactSilences(drumLikeSignal(24000, kRate, 3));
    // Built from the same rows, so it has the same length as the main signal, 112,032 samples, and
    // its silences fall on the same frames. processSignal relies on that length when it reads both
    // at one position.
    const std::vector<float> sidechain = withExactSilences(drumLikeSignal(24000, kRate, 9, 7000));
    struct Setting {
        const char* name;
        // Zero-based, whereas the names count from one: "program 12" is index 11.
        int program;
        int parameter;  // -1: none changed
        float value;
        bool withSidechain;
    } settings[] = {{"program 1", 0, -1, 0.f, false},
                    {"program 2, focus off", 1, kParamScOn, 0.f, false},
                    {"program 12, dual mono with focus", 11, -1, 0.f, false},
                    {"program 13, external sidechain", 12, -1, 0.f, true}};
    for (const Setting& setting : settings) {
        // Reset for each setting, so block sizes are compared only within one setting; the run at
        // 512 frames fills it.
        StereoOut reference;
        for (int block : {512, 1, 7, 32, 64, 127, 4096, 65536}) {
            LoadedPluginPtr plugin = mustLoad();
            ASSERT_TRUE(plugin);
            startPlugin(*plugin, kRate, block);
            dispatch(*plugin, kEffSetProgram, 0, setting.program);
            // Must come after the program change, which loads all twelve parameters and would
            // overwrite the value set here.
            if (setting.parameter >= 0) setParameter(*plugin, setting.parameter, setting.value);
            const StereoOut out = processSignal(*plugin, signal, {block}, setting.withSidechain ? &sidechain : nullptr);
            if (reference.left.empty()) {
                reference = out;
                continue;
            }
            EXPECT_LE(maxDifference(out.left, reference.left), 1e-5f) << setting.name << ", block " << block;
            EXPECT_LE(maxDifference(out.right, reference.right), 1e-5f) << setting.name << ", block " << block;
        }
    }
}

// The same engine source called directly in this program, block by block.
StereoOut engineReference(int program, const std::vector<float>& signal, int block, const std::vector<float>* sidechain) {
    // The expected result, computed without the plug-in's entry point, dispatcher or parameter
    // store. Parameters come straight from the factory table, so a difference from the plug-in
    // points to the code around the engine. `program` is a zero-based index into that table.
    TransientEngine engine;
    resetEngine(engine);
    setEngineSampleRate(engine, kRate);
    const BlockParameters params = buildBlockParameters(kFactoryPrograms[static_cast<std::size_t>(program)].values.data());
    StereoOut out;
    out.left.resize(signal.size());
    out.right.resize(signal.size());
    // Without a sidechain the engine still receives valid pointers, to zeros as long as the
    // signal, so the loop needs no separate case.
    std::vector<float> silence(signal.size(), 0.f);
    const float* sc = sidechain ? sidechain->data() : silence.data();
    // Lives until the function returns, so every processBlock call runs in the same floating-point
    // mode.
    ScopedDenormalMode denormals;
    for (std::size_t pos = 0; pos < signal.size(); pos += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), signal.size() - pos));
        // The one mono signal feeds both main inputs and `sc` feeds both sidechain inputs,
        // matching what processSignal hands to the plug-in.
        processBlock(engine, signal.data() + pos, signal.data() + pos, sc + pos, sc + pos, out.left.data() + pos,
                     out.right.data() + pos, n, params);
    }
    return out;
}

TEST(Processing, MatchesTheEngineCalledDirectly) {
    const std::vector<float> signal = drumLikeSignal(24000, kRate, 5);
    const std::vector<float> sidechain = drumLikeSignal(24000, kRate, 9, 12000);
    struct Case {
        int program;
        bool withSidechain;
    };
    // Default, no limiter, parallel mix, dual mono with focus, external sidechain.
    for (const Case c : {Case{0, false}, Case{3, false}, Case{9, false}, Case{11, false}, Case{12, true}}) {
        LoadedPluginPtr plugin = mustLoad();
        ASSERT_TRUE(plugin);
        startPlugin(*plugin, kRate, 512);
        dispatch(*plugin, kEffSetProgram, 0, c.program);
        const StereoOut viaHost = processSignal(*plugin, signal, {512}, c.withSidechain ? &sidechain : nullptr);
        // Uses the same 512-frame cut as the host path: 46 full blocks and a last one of 448 for
        // 24,000 frames. Any difference then can't come from the block layout.
        const StereoOut direct = engineReference(c.program, signal, 512, c.withSidechain ? &sidechain : nullptr);
        EXPECT_TRUE(allFinite(viaHost.left) && allFinite(viaHost.right)) << "program " << c.program;
        // Two silent outputs would agree perfectly, so the level is checked before the comparison
        // can count for anything.
        EXPECT_GT(peakOf(viaHost.left), 0.01f) << "program " << c.program;
        EXPECT_LE(maxDifference(viaHost.left, direct.left), 1e-6f) << "program " << c.program;
        EXPECT_LE(maxDifference(viaHost.right, direct.right), 1e-6f) << "program " << c.program;
    }
}

TEST(Processing, FiftyQuietBlocksClearTheOutputAndALoudBlockWakesIt) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    startPlugin(*plugin, kRate, 256);
    const std::vector<float> loud = drumLikeSignal(256, kRate, 2);
    ChannelBuffers ins(4, 256), outs(2, 256);
    for (int c = 0; c < 2; ++c) ins.channels[c] = loud;
    // Assigning a vector may move its storage, so the pointer table is rebuilt before the next
    // call. The later std::fill writes in place and needs no rebuild.
    ins.pointers = {ins.channels[0].data(), ins.channels[1].data(), ins.channels[2].data(), ins.channels[3].data()};
    for (int b = 0; b < 4; ++b) processReplacing(*plugin, ins.data(), outs.data(), 256);
    for (int c = 0; c < 2; ++c) std::fill(ins.channels[c].begin(), ins.channels[c].end(), 0.f);
    for (int b = 1; b <= 60; ++b) {
        // The outputs are refilled with 0.5 before each call, so a zero peak proves that the
        // plug-in wrote the zeros itself.
        std::fill(outs.channels[0].begin(), outs.channels[0].end(), 0.5f);
        processReplacing(*plugin, ins.data(), outs.data(), 256);
        // Blocks 1 to 49 may still carry a decaying tail and are not checked. From block 50 on,
        // after 12,800 silent frames, the output must be exactly zero and stay so through block
        // 60.
        if (b >= 50) {
            EXPECT_EQ(peakOf(outs.channels[0]), 0.f) << "quiet block " << b;
        }
    }
    for (int c = 0; c < 2; ++c) ins.channels[c] = loud;
    ins.pointers = {ins.channels[0].data(), ins.channels[1].data(), ins.channels[2].data(), ins.channels[3].data()};
    processReplacing(*plugin, ins.data(), outs.data(), 256);
    // The very first loud block must already be audible; no warm-up block is allowed after the
    // sleep.
    EXPECT_GT(peakOf(outs.channels[0]), 0.01f);
}

TEST(TwoInstances, KeepTheirOwnStateWhileProcessingInterleaved) {
    const std::vector<float> signal = drumLikeSignal(32768, kRate, 21);
    // The program goes first because it replaces all parameters; the attack value then overrides
    // parameter 2 alone.
    auto configure = [](LoadedPlugin& p, int program, float attack) {
        startPlugin(p, kRate, 512);
        dispatch(p, kEffSetProgram, 0, program);
        setParameter(p, 2, attack);
    };
    LoadedPluginPtr a = mustLoad(), b = mustLoad();
    ASSERT_TRUE(a && b);
    ASSERT_NE(a->effect, b->effect);
    configure(*a, 2, 0.1f);
    configure(*b, 21, 0.95f);
    StereoOut outA, outB;
    outA.left.resize(signal.size());
    outB.left.resize(signal.size());
    // Both instances read the same input buffers, so if the first wrote to its inputs, the second
    // would hear it and fail the comparison with its solo run.
    ChannelBuffers ins(4, 512), oa(2, 512), ob(2, 512);
    // The loop always copies whole blocks, so the signal length must be a multiple of 512; 32,768
    // is 64 of them.
    for (std::size_t pos = 0; pos < signal.size(); pos += 512) {
        for (int c = 0; c < 2; ++c) std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(pos), 512, ins.channels[c].begin());
        processReplacing(*a, ins.data(), oa.data(), 512);
        processReplacing(*b, ins.data(), ob.data(), 512);
        std::copy_n(oa.channels[0].begin(), 512, outA.left.begin() + static_cast<std::ptrdiff_t>(pos));
        std::copy_n(ob.channels[0].begin(), 512, outB.left.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    EXPECT_EQ(dispatch(*a, kEffGetProgram), 2);
    EXPECT_EQ(dispatch(*b, kEffGetProgram), 21);
    EXPECT_FLOAT_EQ(getParameter(*a, 2), 0.1f);
    EXPECT_FLOAT_EQ(getParameter(*b, 2), 0.95f);
    EXPECT_NE(getChunk(*a), getChunk(*b));

    // Each alone gives the same samples as it did interleaved with the other.
    for (auto [program, attack, interleaved] : {std::tuple{2, 0.1f, &outA.left}, std::tuple{21, 0.95f, &outB.left}}) {
        LoadedPluginPtr alone = mustLoad();
        ASSERT_TRUE(alone);
        configure(*alone, program, attack);
        // No tolerance here: the same binary with the same settings and block sizes must repeat
        // every sample, so even a tiny leak of state between instances shows.
        EXPECT_EQ(maxDifference(processSignal(*alone, signal, {512}).left, *interleaved), 0.f) << "program " << program;
    }

    // Closing one leaves the other working.
    closePlugin(*a);
    const StereoOut afterClose = processSignal(*b, drumLikeSignal(4096, kRate, 4), {512});
    EXPECT_TRUE(allFinite(afterClose.left));
    EXPECT_GT(peakOf(afterClose.left), 0.01f);
}

// The DLL writes, for these settings, exactly the text that the LV2 host test hands to
// FenrowDesigner.lv2 (Lv2Bundle.ChunkSavedByTheVstBuildRestoresTheSameParameters): a session
// saved with the DLL restores the same parameters in the LV2 plug-in.
TEST(Chunks, TheDllSavesTheTextTheLv2PluginRestores) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    dispatch(*plugin, kEffSetProgram, 0, 21);  // "22 Trap Hi-Hat Crisp"
    const float values[12] = {0.f, 1.f, 0.123457f, 0.654321f, 0.7f, 0.85f, 0.f, 0.f, 0.41f, 0.f, 1.f, 0.f};
    // Overwrites everything the program loaded, yet the saved text must still name program 21:
    // changing parameters, the "Preset" one included, does not change the program number.
    for (int i = 0; i < 12; ++i) setParameter(*plugin, i, values[i]);
    EXPECT_EQ(getChunk(*plugin), "FENROWDESIGNER_V1:21:0.000000,1.000000,0.123457,0.654321,0.700000,0.850000,"
                                 "0.000000,0.000000,0.410000,0.000000,1.000000,0.000000,");
}

TEST(Chunks, StateMovesBetweenInstances) {
    LoadedPluginPtr a = mustLoad(), b = mustLoad();
    ASSERT_TRUE(a && b);
    dispatch(*a, kEffSetProgram, 0, 17);
    setParameter(*a, 2, 0.123456f);
    setParameter(*a, 8, 0.9f);
    const std::string chunk = getChunk(*a);
    // 18 characters of header with its colon, 3 for "17:", and twelve values of 9 characters each,
    // as in "0.123456,": 18 + 3 + 108 = 129. A one-digit program number would give 128.
    ASSERT_EQ(chunk.size(), 129u) << chunk;
    EXPECT_EQ(chunk.rfind("FENROWDESIGNER_V1:17:", 0), 0u) << chunk;
    EXPECT_EQ(getChunk(*a), chunk);  // asking twice gives the same text
    EXPECT_EQ(getChunk(*a, true), chunk);  // program chunks are the same text

    EXPECT_EQ(setChunk(*b, chunk), 1);
    EXPECT_EQ(dispatch(*b, kEffGetProgram), 17);
    EXPECT_EQ(getChunk(*b), chunk);
    const std::vector<float> pa = parametersOf(*a), pb = parametersOf(*b);
    // Six decimals round a value by at most half a unit in the last place, 0.0000005, which is the
    // tolerance used.
    for (std::size_t i = 0; i < pa.size(); ++i) EXPECT_NEAR(pb[i], pa[i], 5e-7f) << "parameter " << i;

    // The raw form: twelve little-endian floats, each clamped; the program stays.
    float raw[12] = {0, 1, 0.25f, 0.5f, 0.75f, 1.5f, -1.f, 0, 1, 0, 1, 0};
    // The length is passed explicitly because the floats contain zero bytes; the first value alone
    // is four of them, and a plain C string would end there. Twelve floats make 48 bytes.
    EXPECT_EQ(setChunk(*b, std::string(reinterpret_cast<const char*>(raw), sizeof raw)), 1);
    EXPECT_EQ(dispatch(*b, kEffGetProgram), 17);
    EXPECT_FLOAT_EQ(getParameter(*b, 2), 0.25f);
    EXPECT_FLOAT_EQ(getParameter(*b, 5), 1.f);
    EXPECT_FLOAT_EQ(getParameter(*b, 6), 0.f);
    // Too short for the raw form and not ours: refused, nothing changes.
    const std::string before = getChunk(*b);
    // One byte short of the 48 that the raw form needs.
    EXPECT_EQ(setChunk(*b, std::string(47, 'x')), 0);
    EXPECT_EQ(setChunk(*b, "FENROWDESIGNER_V2:1:0.5,"), 0);
    EXPECT_EQ(setChunk(*b, ""), 0);
    EXPECT_EQ(getChunk(*b), before);
}

TEST(Dispatcher, CanDoAnswers) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    struct Case {
        const char* capability;
        intptr_t answer;
    };
    // The match is exact, case included: "receiveVstTimeInfo" gets 1 and "ReceiveVstTimeInfo" gets
    // 0. Empty and null names are answered with 0 as well.
    for (const Case c : {Case{"receiveVstTimeInfo", 1}, Case{"sendVstTimeInfo", 1}, Case{"conformsToWindowRules", 1},
                         Case{"bypass", 1}, Case{"ReceiveVstTimeInfo", 0}, Case{"receiveVstEvents", 0},
                         Case{"sendVstMidiEvent", 0}, Case{"", 0}, Case{nullptr, 0}})
        EXPECT_EQ(canDo(*plugin, c.capability), c.answer) << (c.capability ? c.capability : "(null)");
}

TEST(Dispatcher, ParameterTextsThroughTheEntryPoint) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    struct Case {
        int index;
        float value;
        const char* name;
        const char* display;
        const char* label;
    };
    // The SC Freq rows pin a logarithmic scale: halfway between 20 Hz and 20 kHz reads 632, the
    // geometric mean, since the square root of 20 x 20,000 is about 632.5. The value 0.7692 for
    // Output lies close enough to 0 dB to read "+0.0".
    const Case cases[] = {
        {0, 0.16f, "Preset", "Slot A", ""},  {0, 0.5f, "Preset", "Slot C", ""},    {0, 0.84f, "Preset", "Slot D", ""},
        {1, 0.f, "Active", "BYP", ""},       {1, 1.f, "Active", "ON", ""},         {2, 0.5f, "Attack", "+0.0", "dB"},
        {2, 0.f, "Attack", "-15.0", "dB"},   {3, 1.f, "Sustain", "+24.0", "dB"},   {4, 0.7692f, "Output", "+0.0", "dB"},
        {4, 1.f, "Output", "+6.0", "dB"},    {5, 0.5f, "Mix", "50%", "%"},         {6, 0.f, "Limit", "OFF", ""},
        {6, 1.f, "Limit", "LIMIT", ""},      {7, 0.f, "Link", "DualM", ""},        {7, 1.f, "Link", "Stereo", ""},
        {8, 0.f, "SC Freq", "20", "Hz"},     {8, 0.5f, "SC Freq", "632", "Hz"},    {8, 1.f, "SC Freq", "20.0k", "Hz"},
        {9, 1.f, "SC Solo", "SOLO", ""},     {10, 1.f, "SC On", "ON", ""},         {11, 1.f, "SC Ext", "EXT", ""},
        {11, 0.f, "SC Ext", "INT", ""},
    };
    for (const Case& c : cases) {
        // The value is stored first because the display text is made from the current value, not
        // from one passed with the request.
        setParameter(*plugin, c.index, c.value);
        EXPECT_EQ(parameterNameOf(*plugin, c.index), c.name);
        EXPECT_EQ(parameterDisplayOf(*plugin, c.index), c.display) << c.name << " at " << c.value;
        EXPECT_EQ(parameterLabelOf(*plugin, c.index), c.label) << c.name;
    }
    // Hosts give 8 bytes: nothing is written past the text and its zero.
    for (int32_t opcode : {kEffGetParamName, kEffGetParamDisplay, kEffGetParamLabel}) {
        for (int index = 0; index < 12; ++index) {
            // Larger than the 8 bytes a host offers, so an overrun lands in the 0x55 filling,
            // where it can be seen, and not in other memory.
            char buffer[32];
            std::memset(buffer, 0x55, sizeof buffer);
            EXPECT_EQ(dispatch(*plugin, opcode, index, 0, buffer), 1);
            const std::size_t length = strnlen(buffer, sizeof buffer);
            EXPECT_LE(length, 7u) << "opcode " << opcode << " index " << index;
            // For "Attack" the length is 6, the zero sits at byte 6, and bytes 7 to 31 must still
            // hold the filling.
            for (std::size_t i = length + 1; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x55);
        }
        char buffer[32] = "untouched";
        EXPECT_EQ(dispatch(*plugin, opcode, 12, 0, buffer), 0);
        EXPECT_EQ(dispatch(*plugin, opcode, -1, 0, buffer), 0);
        EXPECT_STREQ(buffer, "untouched");
    }
    // Stores clamp; indexes outside the table are ignored and read as 0.
    setParameter(*plugin, 3, 1.7f);
    EXPECT_EQ(getParameter(*plugin, 3), 1.f);
    setParameter(*plugin, 3, -0.2f);
    EXPECT_EQ(getParameter(*plugin, 3), 0.f);
    setParameter(*plugin, 12, 0.5f);
    EXPECT_EQ(getParameter(*plugin, 12), 0.f);
}

TEST(Dispatcher, ProgramsThroughTheEntryPoint) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    for (int i = 0; i < kNumPrograms; ++i) EXPECT_EQ(programNameOf(*plugin, i), kFactoryPrograms[static_cast<std::size_t>(i)].name);
    char name[64] = "untouched";
    EXPECT_EQ(dispatch(*plugin, kEffGetProgramNameIndexed, 30, 0, name), 0);
    EXPECT_EQ(dispatch(*plugin, kEffGetProgramNameIndexed, -1, 0, name), 0);

    // The call answers 0 even when it succeeds, so the change has to be confirmed with
    // kEffGetProgram.
    EXPECT_EQ(dispatch(*plugin, kEffSetProgram, 0, 12), 0);
    EXPECT_EQ(dispatch(*plugin, kEffGetProgram), 12);
    EXPECT_EQ(currentProgramNameOf(*plugin), "13 SC Kick Ducking");
    const std::vector<float> values = parametersOf(*plugin);
    // Compared exactly: loading a program must neither round nor rescale the table's values.
    for (int i = 0; i < kNumParameters; ++i)
        EXPECT_EQ(values[static_cast<std::size_t>(i)], kFactoryPrograms[12].values[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(getParameter(*plugin, 11), 1.f);  // SC Ext
    // The first index past the end, a negative one and a distant one; each must leave program 12
    // selected.
    for (intptr_t bad : {30, -1, 1000}) {
        dispatch(*plugin, kEffSetProgram, 0, bad);
        EXPECT_EQ(dispatch(*plugin, kEffGetProgram), 12) << bad;
    }
    const std::string forty(40, 'N');
    dispatch(*plugin, kEffSetProgramName, 0, 0, const_cast<char*>(forty.c_str()));
    // Names are cut to 23 characters, which with the closing zero fill 24 bytes.
    EXPECT_EQ(currentProgramNameOf(*plugin), std::string(23, 'N'));
}

TEST(AbsentBuffers, NoInputsGiveSilenceAndOneOutputIsEnough) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    startPlugin(*plugin, kRate, 512);
    const std::vector<float> signal = drumLikeSignal(512, kRate, 8);
    ChannelBuffers ins(4, 512), outs(2, 512);
    ins.channels[0] = signal;
    ins.channels[1] = signal;
    ins.pointers = {ins.channels[0].data(), ins.channels[1].data(), ins.channels[2].data(), ins.channels[3].data()};
    auto fillOutputs = [&] {
        for (auto& c : outs.channels) std::fill(c.begin(), c.end(), 0.5f);
    };

    // No input array, or no first input: silence on both outputs.
    fillOutputs();
    processReplacing(*plugin, nullptr, outs.data(), 512);
    EXPECT_EQ(peakOf(outs.channels[0]), 0.f);
    EXPECT_EQ(peakOf(outs.channels[1]), 0.f);
    // The second input is valid, yet without the first one the whole call counts as having no
    // input.
    float* noFirst[4] = {nullptr, ins.channels[1].data(), nullptr, nullptr};
    fillOutputs();
    processReplacing(*plugin, noFirst, outs.data(), 512);
    EXPECT_EQ(peakOf(outs.channels[0]), 0.f);
    EXPECT_EQ(peakOf(outs.channels[1]), 0.f);

    // A single output: the left one is written, nothing else is touched.
    float* single[2] = {outs.channels[0].data(), nullptr};
    fillOutputs();
    processReplacing(*plugin, ins.data(), single, 512);
    EXPECT_TRUE(allFinite(outs.channels[0]));
    // Finite values alone would also pass if nothing had been written, so the left channel must
    // differ from its 0.5 filling.
    EXPECT_NE(outs.channels[0], std::vector<float>(512, 0.5f));
    EXPECT_EQ(outs.channels[1], std::vector<float>(512, 0.5f));

    // No output array at all: nothing happens.
    processReplacing(*plugin, ins.data(), nullptr, 512);

    // Input 1 absent: the right channel is processed from input 0, as the left is.
    float* leftOnly[4] = {ins.channels[0].data(), nullptr, ins.channels[2].data(), ins.channels[3].data()};
    // A new instance is needed because the earlier calls have left state behind. Both channels
    // must start equal for the exact left and right comparison below to hold.
    LoadedPluginPtr fresh = mustLoad();
    ASSERT_TRUE(fresh);
    startPlugin(*fresh, kRate, 512);
    fillOutputs();
    processReplacing(*fresh, leftOnly, outs.data(), 512);
    EXPECT_EQ(outs.channels[0], outs.channels[1]);
    EXPECT_GT(peakOf(outs.channels[0]), 0.01f);
}

TEST(AfterClose, OpcodesThatNeedTheInstanceAnswerZeroAndTouchNothing) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    startPlugin(*plugin, kRate, 64);
    // A nonzero program, so that the 0 read after closing can't be mistaken for the program still
    // selected.
    dispatch(*plugin, kEffSetProgram, 0, 5);
    ASSERT_EQ(dispatch(*plugin, kEffGetProgram), 5);
    stopPlugin(*plugin);
    EXPECT_EQ(dispatch(*plugin, kEffClose), 1);
    // The close was sent straight through the dispatcher, not by closePlugin, so the wrapper's
    // flag is set by hand to match.
    plugin->closed = true;

    char text[32] = "untouched";
    // For a chunk request the host passes the address of a pointer to be filled in. It starts at
    // `text`, so the check below shows whether the plug-in replaced it.
    void* data = text;
    EXPECT_EQ(dispatch(*plugin, kEffGetProgram), 0);
    EXPECT_EQ(dispatch(*plugin, kEffGetParamName, 2, 0, text), 0);
    EXPECT_EQ(dispatch(*plugin, kEffGetProgramNameIndexed, 1, 0, text), 0);
    EXPECT_EQ(dispatch(*plugin, kEffGetChunk, 0, 0, &data), 0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(data, static_cast<void*>(text));
    EXPECT_EQ(getParameter(*plugin, 2), 0.f);
    // Nothing can be read back from a closed record; the store only has to return without reaching
    // for the instance.
    setParameter(*plugin, 2, 0.3f);
    ChannelBuffers ins(4, 64), outs(2, 64);
    std::fill(ins.channels[0].begin(), ins.channels[0].end(), 0.25f);
    std::fill(outs.channels[0].begin(), outs.channels[0].end(), 0.5f);
    processReplacing(*plugin, ins.data(), outs.data(), 64);
    EXPECT_EQ(outs.channels[0], std::vector<float>(64, 0.5f));
    EXPECT_EQ(dispatch(*plugin, kEffClose), 1);  // closing twice is answered too
}

// A scanner may still ask a closed record who it is: those answers need no instance.
TEST(AfterClose, TheProductStillAnswersWhoItIs) {
    // Never started, only loaded and closed, which is what a scanner does. The record's function
    // pointers must keep working after the close.
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    EXPECT_EQ(dispatch(*plugin, kEffClose), 1);
    plugin->closed = true;
    char name[32] = "", vendor[32] = "", product[32] = "";
    EXPECT_EQ(dispatch(*plugin, kEffGetEffectName, 0, 0, name), 1);
    EXPECT_EQ(dispatch(*plugin, kEffGetVendorString, 0, 0, vendor), 1);
    EXPECT_EQ(dispatch(*plugin, kEffGetProductString, 0, 0, product), 1);
    EXPECT_STREQ(name, "FenrowDesigner");
    EXPECT_STREQ(vendor, "Fenrow Audio LLC");
    EXPECT_STREQ(product, "FenrowDesigner");
    EXPECT_EQ(dispatch(*plugin, kEffGetVendorVersion), 3000);
    EXPECT_EQ(canDo(*plugin, "receiveVstTimeInfo"), 1);
    EXPECT_EQ(canDo(*plugin, "bypass"), 1);
    EXPECT_EQ(canDo(*plugin, "sendVstEvents"), 0);
#if defined(_WIN32)
    EXPECT_EQ(dispatch(*plugin, kEffEditIdle), 1);
#else
    EXPECT_EQ(dispatch(*plugin, kEffEditIdle), 0);  // no editor on this front
#endif
    EXPECT_EQ(dispatch(*plugin, kEffGetProgram), 0);
}

TEST(Module, LoadsAgainAfterUnloadWithAFreshInstance) {
    {
        // The inner scope ends before the second load, releasing the first instance. Its program 5
        // and zero attack are far from the defaults checked below, so any state that survived
        // would show.
        LoadedPluginPtr plugin = mustLoad();
        ASSERT_TRUE(plugin);
        dispatch(*plugin, kEffSetProgram, 0, 5);
        setParameter(*plugin, 2, 0.f);
    }
    LoadedPluginPtr again = mustLoad();
    ASSERT_TRUE(again);
    EXPECT_EQ(dispatch(*again, kEffGetProgram), 0);
    EXPECT_FLOAT_EQ(getParameter(*again, 2), 0.8f);
    // The first 20 characters are the 18 of the header and "0:".
    EXPECT_EQ(getChunk(*again).substr(0, 20), "FENROWDESIGNER_V1:0:");
}

TEST(Threads, AudioThreadProcessesWhileTheHostChangesStateElsewhere) {
    LoadedPluginPtr plugin = mustLoad();
    ASSERT_TRUE(plugin);
    startPlugin(*plugin, kRate, 256);
    const std::vector<float> signal = drumLikeSignal(256, kRate, 13);
    // Written by the audio thread and read by the test thread. Collecting the result in a flag
    // also keeps the gtest checks on the main thread.
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        ChannelBuffers ins(4, 256), outs(2, 256);
        ins.channels[0] = signal;
        ins.channels[1] = signal;
        // Only the two main inputs were reassigned, so only their pointers need refreshing; the
        // sidechain entries still point at their own buffers.
        ins.pointers[0] = ins.channels[0].data();
        ins.pointers[1] = ins.channels[1].data();
        for (int b = 0; b < 400; ++b) {
            processReplacing(*plugin, ins.data(), outs.data(), 256);
            if (!allFinite(outs.channels[0]) || !allFinite(outs.channels[1])) finite = false;
        }
    });
    // Values step through 0, 1/6 and so on up to 1. As 12 and 7 share no factor, every parameter
    // meets every value within 84 turns. Program changes come at turns 0, 50, 100 and so on,
    // selecting programs 0, 20 and 10 in rotation. The exact output depends on thread timing, so
    // only finiteness is checked.
    for (int i = 0; i < 400; ++i) {
        setParameter(*plugin, i % 12, static_cast<float>(i % 7) / 6.f);
        if (i % 50 == 0) dispatch(*plugin, kEffSetProgram, 0, i % 30);
        const std::string chunk = getChunk(*plugin);
        if (i % 25 == 0) setChunk(*plugin, chunk);
        // The text is thrown away; the call is there to format a display value while audio is
        // running.
        parameterDisplayOf(*plugin, i % 12);
    }
    // The join must come before the checks, so that all 400 blocks have been processed and nothing
    // is still writing the flag.
    audio.join();
    EXPECT_TRUE(finite);
    // Everything above was host-made: the plug-in never called back.
    EXPECT_TRUE(recordedCalls(*plugin).empty()) << describeCalls(recordedCalls(*plugin));
}

}  // namespace

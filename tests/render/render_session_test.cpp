// The render loop and settings with FenrowDesigner linked into the test and handed to
// LoadedPlugin through an in-process loader (the built module is tested by the CLI tests).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/vst_entry.h"
#include "tests/render/in_process_plugin.h"
#include "tools/render/render_session.h"

namespace {

// A "plug-in" without an entry point.
void* noSymbol(void*, const char*) { return nullptr; }
// Opening and closing behave as for the in-process plug-in and just the symbol lookup comes back
// empty, so loading gets past the open step and stops at the entry point.
const PluginLoader kNoEntry{openInProcess, noSymbol, closeInProcess};

// The check is non-fatal because GoogleTest's ASSERT macros need a function returning void; after
// a failure the caller therefore receives a null pointer.
LoadedPluginPtr loadInProcess() {
    std::string error;
    LoadedPluginPtr plugin = loadPlugin("in-process", error, kInProcess);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// Builds a repeatable test signal: a noise burst every 9000 frames that decays with a time
// constant of 1200, over a quiet sine, staying below about 0.55 in magnitude. The generator steps
// once per channel and frame, so the channels differ, and a mono signal is not the left channel of
// a stereo one of the same length. Its unsigned arithmetic wraps by design.
AudioSignal drums(int channels, std::size_t frames, uint32_t rate = 48000) {
    AudioSignal a;
    a.sampleRate = rate;
    a.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
    uint32_t state = 99;
    for (std::size_t i = 0; i < frames; ++i) {
        const double env = std::exp(-static_cast<double>(i % 9000) / 1200.0);
        for (int c = 0; c < channels; ++c) {
            state = state * 1664525u + 1013904223u;
            const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
            a.channels[static_cast<std::size_t>(c)][i] =
                static_cast<float>(0.5 * env * noise + 0.05 * std::sin(0.01 * static_cast<double>(i)));
        }
    }
    return a;
}

// Loads a new plug-in instance for each call, so no detector or filter state passes from one
// render to the next and results can be compared. The job keeps pointers to the input and
// sidechain, which have to outlive the call.
RenderResult render(const AudioSignal& input, int block, const RenderOptions& options = {},
                    const AudioSignal* sidechain = nullptr) {
    LoadedPluginPtr plugin = loadInProcess();
    RenderJob job;
    job.input = &input;
    job.sidechain = sidechain;
    job.blockSize = block;
    std::string error;
    EXPECT_TRUE(resolveSettings(*plugin, options, job, error)) << error;
    RenderResult result;
    EXPECT_TRUE(renderThroughPlugin(*plugin, job, result, error)) << error;
    return result;
}

TEST(RenderSession, OutputHasTheInputsLengthRateAndChannels) {
    for (int channels : {1, 2}) {
        // 10007 frames are 19 blocks of 512 and a rest of 279, so a short last block has to be
        // rendered without padding or cutting the output.
        const AudioSignal input = drums(channels, 10007, 44100);
        const RenderResult r = render(input, 512);
        EXPECT_EQ(r.output.channelCount(), channels);
        EXPECT_EQ(r.output.frames(), input.frames());
        EXPECT_EQ(r.output.sampleRate, 44100u);
        EXPECT_EQ(r.nonFinite, 0u);
        EXPECT_NE(r.output.channels[0], input.channels[0]);  // the plug-in did something
    }
}

TEST(RenderSession, BlockSizeDoesNotChangeTheOutput) {
    const AudioSignal input = drums(2, 20000);
    const RenderResult reference = render(input, 512);
    // 1, 7, 333 and 4096 do not all divide the 20000 frames, and 65536 is larger than the whole
    // signal, which then goes through as a single short block.
    for (int block : {1, 7, 333, 4096, 65536}) {
        const RenderResult r = render(input, block);
        for (int c = 0; c < 2; ++c) {
            float worst = 0.f;
            for (std::size_t i = 0; i < input.frames(); ++i)
                worst = std::fmax(worst, std::fabs(r.output.channels[c][i] - reference.output.channels[c][i]));
            EXPECT_LE(worst, 1e-6f) << "block " << block << " channel " << c;
        }
    }
}

// Mono must equal the left output of a stereo render with that signal on both sides. The
// comparison is exact, without a tolerance, because both renders do the same arithmetic.
TEST(RenderSession, MonoIsProcessedAsTheSameSignalOnBothInputs) {
    const AudioSignal mono = drums(1, 8000);
    AudioSignal stereo = mono;
    stereo.channels.push_back(mono.channels[0]);
    const RenderResult m = render(mono, 256), s = render(stereo, 256);
    EXPECT_EQ(m.output.channels[0], s.output.channels[0]);
    EXPECT_EQ(s.output.channels[0], s.output.channels[1]);
}

// The chosen program is the base and the --set values go on top of it; in the reverse order the
// program would overwrite them. Number 13 is index 12, and the state is read back from the plug-in
// after the render.
TEST(RenderSession, ProgramAndSettingsReachThePlugin) {
    LoadedPluginPtr plugin = loadInProcess();
    EXPECT_TRUE(isFenrowDesigner(*plugin));
    RenderOptions options;
    options.program = "13";
    options.sets = {"Attack=+6", "SC Freq=2k", "Mix=50%", "Limit=off"};
    RenderJob job;
    std::string error;
    ASSERT_TRUE(resolveSettings(*plugin, options, job, error)) << error;
    const AudioSignal input = drums(2, 2048);
    job.input = &input;
    RenderResult result;
    ASSERT_TRUE(renderThroughPlugin(*plugin, job, result, error)) << error;
    EXPECT_EQ(dispatch(*plugin, kEffGetProgram), 12);
    EXPECT_EQ(currentProgramNameOf(*plugin), "13 SC Kick Ducking");
    EXPECT_EQ(parameterDisplayOf(*plugin, 2), "+6.0");
    EXPECT_EQ(parameterDisplayOf(*plugin, 8), "2.0k");
    EXPECT_EQ(parameterDisplayOf(*plugin, 5), "50%");
    EXPECT_EQ(parameterDisplayOf(*plugin, 6), "OFF");
    EXPECT_EQ(parameterDisplayOf(*plugin, 11), "EXT");  // from the program
    const std::vector<std::string> lines = describeParameters(*plugin);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[2], "Attack +6.0 dB");
    EXPECT_EQ(lines[5], "Mix 50%");
    EXPECT_EQ(lines[8], "SC Freq 2.0k Hz");

    RenderOptions bad;
    bad.sets = {"Attack=+20"};
    RenderJob badJob;
    // The range check belongs to resolveSettings, so a bad value is refused before any audio is
    // processed.
    EXPECT_FALSE(resolveSettings(*plugin, bad, badJob, error));
    EXPECT_NE(error.find("out of range"), std::string::npos) << error;
}

TEST(RenderSession, TheExternalSidechainDrivesTheDetector) {
    const AudioSignal input = drums(2, 24000);
    AudioSignal silentSidechain = input;
    for (auto& c : silentSidechain.channels) std::fill(c.begin(), c.end(), 0.f);
    RenderOptions options;
    options.program = "13";  // SC Ext on
    // The input serves as its own key here. A silent key has to give a different result, which
    // shows that the detector listens to the sidechain and not to the main input.
    const RenderResult withKey = render(input, 512, options, &input);
    const RenderResult silentKey = render(input, 512, options, &silentSidechain);
    const RenderResult noKey = render(input, 512, options, nullptr);
    EXPECT_NE(withKey.output.channels[0], silentKey.output.channels[0]);
    EXPECT_EQ(silentKey.output.channels[0], noKey.output.channels[0]);  // absent means silent inputs
}

TEST(RenderSession, RefusesASidechainAtAnotherRate) {
    LoadedPluginPtr plugin = loadInProcess();
    const AudioSignal input = drums(2, 1000, 48000), sidechain = drums(1, 1000, 44100);
    RenderJob job;
    job.input = &input;
    job.sidechain = &sidechain;
    RenderResult result;
    std::string error;
    // No settings are resolved first, as the rate check does not depend on them. The message
    // quotes the sidechain's rate, the one that has to change.
    EXPECT_FALSE(renderThroughPlugin(*plugin, job, result, error));
    EXPECT_NE(error.find("44100 Hz"), std::string::npos) << error;
}

// A module that opens but offers no entry point gives a null plug-in and a message with both names
// that were acceptable.
TEST(RenderSession, AModuleWithoutAnEntryPointIsNotAPlugin) {
    std::string error;
    EXPECT_EQ(loadPlugin("libz.so", error, kNoEntry), nullptr);
    EXPECT_NE(error.find("exports neither VSTPluginMain nor main"), std::string::npos) << error;
}

}  // namespace

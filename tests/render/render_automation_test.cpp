// --automate: the lane texts, the values a lane takes, and what the plug-in receives from the
// render loop (in which order, at which block boundaries), recorded by a spy around the
// in-process FenrowDesigner.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/parameters.h"
#include "plugin/vst_entry.h"
#include "tests/render/in_process_plugin.h"
#include "tools/render/render_session.h"

namespace {

// What the host did, in order: "open", "program 4", "set 2=0.5", "on", "process 100", ...
std::vector<std::string> calls;
// The plug-in's own entry points, saved by renderCalls before it installs the spies. They are
// globals because the spies are plain function pointers and can carry no state; each spy calls
// through its pointer, so these must be set first.
Vst2DispatcherProc realDispatcher;
Vst2SetParameterProc realSetParameter;
Vst2ProcessProc realProcess;

// Logs just program changes and switching on or off, but forwards every opcode and returns the
// plug-in's answer, so the host sees normal behaviour.
intptr_t VST2_CALL spyDispatcher(Vst2Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (opcode == kEffSetProgram) calls.push_back("program " + std::to_string(value));
    if (opcode == kEffMainsChanged) calls.push_back(value ? "on" : "off");
    return realDispatcher(e, opcode, index, value, ptr, opt);
}
void VST2_CALL spySetParameter(Vst2Effect* e, int32_t index, float value) {
    char text[64];
    // Six significant digits keep the log comparable as text: 28/150 is logged as 0.186667.
    std::snprintf(text, sizeof text, "set %d=%.6g", index, value);
    calls.push_back(text);
    realSetParameter(e, index, value);
}
void VST2_CALL spyProcess(Vst2Effect* e, float** in, float** out, int32_t frames) {
    calls.push_back("process " + std::to_string(frames));
    realProcess(e, in, out, frames);
}

// Runs one render with the given options and returns what the plug-in received during it. The
// input is a constant stereo signal built in memory, as only the calls matter here, not the sound.
std::vector<std::string> renderCalls(const std::vector<std::string>& args, std::size_t frames, int block) {
    RenderOptions options;
    std::string error;
    std::vector<std::string> all = args;
    // The parser gets its two file names, but the job below takes its input from memory.
    all.push_back("in.wav");
    all.push_back("out.wav");
    EXPECT_TRUE(parseRenderOptions(all, options, error)) << error;
    LoadedPluginPtr plugin = loadPlugin("in-process", error, kInProcess);
    EXPECT_TRUE(plugin) << error;
    // Saving has to come before the replacement below; the other way round each spy would call
    // itself without end.
    realDispatcher = plugin->effect->dispatcher;
    realSetParameter = plugin->effect->setParameter;
    realProcess = plugin->effect->processReplacing;
    plugin->effect->dispatcher = spyDispatcher;
    plugin->effect->setParameter = spySetParameter;
    plugin->effect->processReplacing = spyProcess;
    AudioSignal input;
    input.sampleRate = 1000;  // one frame a millisecond
    input.channels.assign(2, std::vector<float>(frames, 0.25f));
    RenderJob job;
    job.input = &input;
    job.blockSize = block;
    EXPECT_TRUE(resolveSettings(*plugin, options, job, error)) << error;
    // Drops whatever was logged while the settings were resolved, and anything left from an
    // earlier call, so the list starts with the render.
    calls.clear();
    RenderResult result;
    EXPECT_TRUE(renderThroughPlugin(*plugin, job, result, error)) << error;
    // Dispatcher calls from here on, such as any made when the plug-in is released, bypass the
    // log.
    plugin->effect->dispatcher = realDispatcher;
    return calls;
}

// Each text is a parameter name and a list of seconds:value points, with values written as for
// --set and stored normalised, so Attack -15 becomes 0 and +15 becomes 1. For refused texts the
// index and points in the table are placeholders that are not compared.
TEST(Automation, LanesParseAndRefuseLikeSet) {
    struct Case {
        const char* text;
        bool ok;
        int index;
        std::vector<AutomationPoint> points;
    };
    // Times may repeat, which makes a step (Limit goes from off to on at 1 s), but may not run
    // backwards, be negative or be NaN. An empty list and a trailing comma are refused too.
    const Case cases[] = {
        {"Attack=0:-15,1.5:+15", true, kParamAttack, {{0.0, 0.f}, {1.5, 1.f}}},
        {"sc-freq = 0.25:20, 2:20k", true, kParamScFreq, {{0.25, 0.f}, {2.0, 1.f}}},
        {"Mix=1:50%", true, kParamMix, {{1.0, 0.5f}}},
        {"Limit=0:off,1:off,1:on", true, kParamLimit, {{0, 0.f}, {1, 0.f}, {1, 1.f}}},
        {"Attack", false, -1, {}},
        {"Attack=", false, -1, {}},
        {"Attack=1", false, -1, {}},
        {"Attack=-1:+3", false, -1, {}},
        {"Attack=2:+3,1:+6", false, -1, {}},
        {"Attack=0:+30", false, -1, {}},       // outside the range, as --set
        {"Attack=0:+3,", false, -1, {}},
        {"Nope=0:1", false, -1, {}},
        {"Attack=nan:3", false, -1, {}},
    };
    for (const Case& c : cases) {
        // Joins name and value back into the form --set takes and uses the same resolver, so a
        // lane inherits its range check. The outputs are written only on success.
        const AutomationValueResolver resolve = [](const std::string& name, const std::string& value, float& normalised,
                                                   int& index, std::string& error) {
            ResolvedOverride r;
            if (!resolveDesignerOverride(name + "=" + value, r, error)) return false;
            normalised = r.normalised;
            index = r.index;
            return true;
        };
        AutomationLane lane;
        std::string error;
        ASSERT_EQ(parseAutomation(c.text, resolve, lane, error), c.ok) << c.text << ": " << error;
        if (!c.ok) {
            // A refusal must also explain itself; the lane is not looked at after one.
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(lane.index, c.index) << c.text;
        // Fatal on purpose: the loop below indexes both lists by the same count.
        ASSERT_EQ(lane.points.size(), c.points.size()) << c.text;
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(lane.points[i].seconds, c.points[i].seconds) << c.text;
            EXPECT_NEAR(lane.points[i].normalised, c.points[i].normalised, 1e-6f) << c.text;
        }
    }
}

TEST(Automation, HeldOutsideThePointsAndAStraightLineBetween) {
    // At 1000 Hz the points fall on frames 10, 20, 20 and 30. Frame 19 is nine tenths of the way
    // from 0.2 to 0.6, so 0.56; at frame 20 the later of the two points wins, giving 1.
    const AutomationLane lane{2, {{0.010, 0.2f}, {0.020, 0.6f}, {0.020, 1.f}, {0.030, 0.f}}};
    struct Case {
        std::size_t frame;
        float value;
    } cases[] = {{0, 0.2f}, {10, 0.2f}, {15, 0.4f}, {19, 0.56f}, {20, 1.f}, {25, 0.5f}, {30, 0.f}, {99999, 0.f}};
    for (const Case& c : cases) EXPECT_NEAR(automationValueAt(lane, c.frame, 1000.0), c.value, 1e-6f) << c.frame;
    // The split is the first point strictly after the start frame, so starting on point 10 gives
    // 20 and not an empty block. With no point left, as from frame 30, the limit of 512 comes
    // back.
    EXPECT_EQ(nextAutomationSplit({lane}, 0, 512, 1000.0), 10u);
    EXPECT_EQ(nextAutomationSplit({lane}, 10, 512, 1000.0), 20u);
    EXPECT_EQ(nextAutomationSplit({lane}, 30, 512, 1000.0), 512u);
}

// Program and --set reach the plug-in before it is switched on; the lane's value is set
// before every block, and the blocks split at its points.
TEST(Automation, TheRenderSetsEveryBlocksValueAndSplitsAtPoints) {
    // At 1000 Hz the points sit at frames 100 and 250, and the 64-frame grid ends at 64, 128, 192,
    // 256 and 300. A split does not shift that grid: 36 + 28 and 58 + 6 each fill one grid block.
    const std::vector<std::string> got =
        renderCalls({"--program", "5", "--set", "Mix=50%", "--automate", "Attack=0.1:-15,0.25:+15"}, 300, 64);
    // A set is logged only where the lane's value changes: none precedes the blocks of 36 and 28,
    // still at 0, or the last 44, still at 1. The first value, "set 2=0", arrives before "on". At
    // frame 192 the value is 92/150, or 0.613333.
    const std::vector<std::string> expected = {
        "program 4", "set 5=0.5", "set 2=0", "on",
        "process 64",                                  // frames 0-63: held before the first point
        "process 36",                                  // split at the point (frame 100)
        "process 28",                                  // the rest of the grid block, to 128
        "set 2=0.186667", "process 64",                // 128: (128 - 100) / 150 of the way
        "set 2=0.613333", "process 58",                // 192, split at frame 250
        "set 2=1", "process 6",                        // the last point, held
        "process 44", "off"};
    EXPECT_EQ(got, expected);
}

}  // namespace

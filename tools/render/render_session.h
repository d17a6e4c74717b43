// One offline render: the plug-in is configured like a host would before playback, then
// the whole signal goes through processReplacing in host-sized blocks. Platform-free
// (the plug-in arrives already loaded, through the loader seam).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/render/audio_signal.h"
#include "tools/render/automation.h"
#include "tools/render/parameter_overrides.h"
#include "tools/render/render_options.h"
#include "tools/vsthost/loaded_plugin.h"

struct RenderJob {
    const AudioSignal* input = nullptr;
    const AudioSignal* sidechain = nullptr;  // optional
    int blockSize = 512;
    int program = -1;  // 0-based; -1 keeps the plug-in's own
    std::vector<ResolvedOverride> overrides;
    std::vector<AutomationLane> automation;  // applied after the overrides
    // Called on the rendering thread about every percent: frames done, frames in total.
    std::function<void(std::size_t, std::size_t)> progress;
};

struct RenderResult {
    AudioSignal output;          // as many channels as the input (at most the plug-in's outputs)
    std::size_t nonFinite = 0;   // output samples that were not finite, written as 0
};

// FenrowDesigner is recognised by its unique ID 'FDes' and its effect name.
bool isFenrowDesigner(LoadedPlugin& plugin);

// The plug-in's program names and parameter names, as it reports them.
std::vector<std::string> programNames(LoadedPlugin& plugin);
std::vector<std::string> parameterNames(LoadedPlugin& plugin);

// Turns --program, --set and --automate texts into a program index, normalised values and
// lanes for this plug-in.
bool resolveSettings(LoadedPlugin& plugin, const RenderOptions& options, RenderJob& job, std::string& error);

// Host sequence: effOpen, sample rate (from the input), block size, program, parameters
// (--set, then the lanes' first values), mains on, start process, the blocks (split at the
// lanes' points, each lane's value set before every block), stop process, mains off. The
// caller closes.
bool renderThroughPlugin(LoadedPlugin& plugin, const RenderJob& job, RenderResult& result, std::string& error);

// "Attack +6.0 dB" style lines of the current settings (display texts of the plug-in).
std::vector<std::string> describeParameters(LoadedPlugin& plugin);

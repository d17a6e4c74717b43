/*
 * Runs a whole audio signal offline through a loaded VST 2 plug-in. resolveSettings turns the
 * option texts into the indices, normalised values and lanes of a RenderJob; renderThroughPlugin
 * then configures the plug-in from that job, feeds it the input block by block and collects the
 * output. Resolve first, because the renderer takes the job as it stands. The name and description
 * lists are read from the plug-in on each call and come back empty when no effect is loaded.
 */
#include "tools/render/render_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/vst2_abi.h"

// The ID is compared first, so a plug-in with another ID is not even asked for its name.
bool isFenrowDesigner(LoadedPlugin& plugin) {
    return plugin.effect && plugin.effect->uniqueID == fourCharCode('F', 'D', 'e', 's') &&
           effectNameOf(plugin) == "FenrowDesigner";
}

std::vector<std::string> programNames(LoadedPlugin& plugin) {
    std::vector<std::string> names;
    const int count = plugin.effect ? plugin.effect->numPrograms : 0;
    for (int i = 0; i < count; ++i) names.push_back(programNameOf(plugin, i));
    return names;
}

std::vector<std::string> parameterNames(LoadedPlugin& plugin) {
    std::vector<std::string> names;
    const int count = plugin.effect ? plugin.effect->numParams : 0;
    for (int i = 0; i < count; ++i) names.push_back(parameterNameOf(plugin, i));
    return names;
}

// Works in the order program, overrides, lanes and stops at the first text that does not resolve.
// Entries are appended to the job and stay there after a failure, so pass a fresh job and drop it
// on false.
bool resolveSettings(LoadedPlugin& plugin, const RenderOptions& options, RenderJob& job, std::string& error) {
    if (!options.program.empty()) {
        const std::vector<std::string> names = programNames(plugin);
        if (names.empty()) {
            error = "the plug-in has no programs";
            return false;
        }
        job.program = resolveProgram(options.program, names, error);
        if (job.program < 0) return false;
    }
    const bool ours = isFenrowDesigner(plugin);
    // The designer resolver takes no name list, so the names are fetched just for other plug-ins,
    // once for all texts.
    const std::vector<std::string> names = ours ? std::vector<std::string>{} : parameterNames(plugin);
    for (const std::string& text : options.sets) {
        ResolvedOverride resolved;
        const bool ok = ours ? resolveDesignerOverride(text, resolved, error)
                             : resolveGenericOverride(text, names, resolved, error);
        if (!ok) return false;
        job.overrides.push_back(resolved);
    }
    // Gives lane values the same rules as --set by joining the two halves again: "Attack" and "6"
    // become "Attack=6". It captures locals by reference, so it must not outlive this call.
    const AutomationValueResolver resolve = [&](const std::string& name, const std::string& value,
                                                float& normalised, int& index, std::string& why) {
        ResolvedOverride resolved;
        const std::string text = name + "=" + value;
        if (!(ours ? resolveDesignerOverride(text, resolved, why) : resolveGenericOverride(text, names, resolved, why))) {
            why = "--automate: " + why;
            return false;
        }
        normalised = resolved.normalised;
        index = resolved.index;
        return true;
    };
    for (const std::string& text : options.automations) {
        AutomationLane lane;
        if (!parseAutomation(text, resolve, lane, error)) return false;
        job.automation.push_back(lane);
    }
    return true;
}

// job.input must be set. The refusals all come before preparePlugin, so a false result means that
// this call has neither opened nor started the plug-in.
bool renderThroughPlugin(LoadedPlugin& plugin, const RenderJob& job, RenderResult& result, std::string& error) {
    Vst2Effect* effect = plugin.effect;
    const AudioSignal& input = *job.input;
    if (!effect) {
        error = "no plug-in";
        return false;
    }
    if (effect->numOutputs < 1) {
        error = "the plug-in has no audio outputs";
        return false;
    }
    // Inputs 3 and 4 carry the sidechain, hence the minimum of four. The rates must match because
    // nothing here resamples.
    if (job.sidechain) {
        if (effect->numInputs < 4) {
            error = "the plug-in has no sidechain inputs (it has " + std::to_string(effect->numInputs) + " inputs)";
            return false;
        }
        if (job.sidechain->sampleRate != input.sampleRate) {
            error = "the sidechain is at " + std::to_string(job.sidechain->sampleRate) + " Hz, the input at " +
                    std::to_string(input.sampleRate) + " Hz";
            return false;
        }
    }
    const int block = std::max(1, job.blockSize);
    const std::size_t frames = input.frames();
    const int inChannels = input.channelCount();
    // Mono input through a stereo plug-in gives min(1, 2) = 1 channel: the first output is kept
    // and the second dropped.
    const int outChannels = std::min(inChannels, effect->numOutputs);

    // Configured while switched off, then switched on, as a DAW does before playback.
    preparePlugin(plugin, static_cast<float>(input.sampleRate), block);
    // The program goes first because selecting one brings its own parameter values, which would
    // replace the overrides. After that the last write wins: a later override beats an earlier one
    // for the same index, and a lane beats both.
    if (job.program >= 0) dispatch(plugin, kEffSetProgram, 0, job.program);
    for (const ResolvedOverride& o : job.overrides) setParameter(plugin, o.index, o.normalised);
    const double rate = static_cast<double>(input.sampleRate);
    for (const AutomationLane& lane : job.automation) setParameter(plugin, lane.index, automationValueAt(lane, 0, rate));
    switchPluginOn(plugin);

    // Host-owned block buffers, as a DAW has: every declared input and output gets one.
    const int numInputs = std::max(0, effect->numInputs);
    ChannelBuffers ins(std::max(numInputs, 1), block);
    ChannelBuffers outs(std::max(effect->numOutputs, 2), block);
    result.output.sampleRate = input.sampleRate;
    result.output.channels.assign(static_cast<std::size_t>(outChannels), std::vector<float>(frames));
    result.nonFinite = 0;

    // Clears the whole buffer first, so a source that ends early, such as a short sidechain,
    // continues as silence instead of repeating old samples. The channel is capped at the source's
    // last one, which is how mono reaches both inputs.
    auto fill = [](std::vector<float>& dest, const AudioSignal* source, int channel, std::size_t start,
                   std::size_t count) {
        std::fill(dest.begin(), dest.end(), 0.f);
        if (!source || source->channelCount() == 0) return;
        const auto& src = source->channels[static_cast<std::size_t>(std::min(channel, source->channelCount() - 1))];
        if (start >= src.size()) return;
        const std::size_t n = std::min(count, src.size() - start);
        std::copy(src.begin() + static_cast<std::ptrdiff_t>(start),
                  src.begin() + static_cast<std::ptrdiff_t>(start + n), dest.begin());
    };

    // The step is at least one block, so a single addition per block keeps up. With 480000 frames
    // and blocks of 512 it is 4800, first reached at frame 5120.
    const std::size_t progressStep = std::max<std::size_t>(frames / 100, static_cast<std::size_t>(block));
    std::size_t nextProgress = progressStep;
    // Blocks on the host's grid of `block` frames, split where a lane has a point.
    for (std::size_t start = 0, count = 0; start < frames; start += count) {
        // The next grid line after start: with blocks of 512, a split at frame 700 gives 512 to
        // 700 and then 700 to 1024, back on the grid. The split must lie after start, or the loop
        // would not advance.
        const std::size_t gridEnd = std::min(frames, (start / static_cast<std::size_t>(block) + 1) * static_cast<std::size_t>(block));
        count = nextAutomationSplit(job.automation, start, gridEnd, rate) - start;
        for (const AutomationLane& lane : job.automation) {
            const float value = automationValueAt(lane, start, rate);
            // Compares with what the plug-in reports, so an unchanged value is not sent again,
            // while one the plug-in has changed itself is put back.
            if (getParameter(plugin, lane.index) != value) setParameter(plugin, lane.index, value);
        }
        // Mono input goes to both main inputs; the sidechain to inputs 3 and 4.
        for (int i = 0; i < numInputs; ++i) {
            auto& dest = ins.channels[static_cast<std::size_t>(i)];
            if (i < 2) fill(dest, &input, i, start, count);
            else if (i < 4) fill(dest, job.sidechain, i - 2, start, count);
            else fill(dest, nullptr, 0, start, count);
        }
        for (auto& c : outs.channels) std::fill(c.begin(), c.end(), 0.f);
        processReplacing(plugin, ins.data(), outs.data(), static_cast<int32_t>(count));
        for (int c = 0; c < outChannels; ++c) {
            const float* src = outs.channels[static_cast<std::size_t>(c)].data();
            float* dest = result.output.channels[static_cast<std::size_t>(c)].data() + start;
            for (std::size_t f = 0; f < count; ++f) {
                float v = src[f];
                if (!std::isfinite(v)) {
                    v = 0.f;
                    ++result.nonFinite;
                }
                dest[f] = v;
            }
        }
        if (job.progress && start + count >= nextProgress) {
            job.progress(start + count, frames);
            nextProgress += progressStep;
        }
    }
    // Reports completion even when the last block fell short of a step or the input was empty, so
    // the final count can arrive twice.
    if (job.progress) job.progress(frames, frames);
    stopPlugin(plugin);
    return true;
}

std::vector<std::string> describeParameters(LoadedPlugin& plugin) {
    std::vector<std::string> lines;
    const int count = plugin.effect ? plugin.effect->numParams : 0;
    for (int i = 0; i < count; ++i) {
        std::string line = parameterNameOf(plugin, i) + " " + parameterDisplayOf(plugin, i);
        // The length test below keeps the subtraction from wrapping round when the label is longer
        // than the line.
        const std::string label = parameterLabelOf(plugin, i);
        // Some displays carry their unit already ("100%").
        if (!label.empty() && (line.size() < label.size() || line.compare(line.size() - label.size(), label.size(), label) != 0))
            line += " " + label;
        lines.push_back(line);
    }
    return lines;
}

// fenrow-render: an offline VST 2 host for the command line. Main thread only.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "plugin/parameters.h"
#include "plugin/product.h"
#include "tools/render/audio_file.h"
#include "tools/render/plot_data.h"
#include "tools/render/render_files.h"
#include "tools/render/render_platform.h"
#include "tools/render/render_plot.h"
#include "tools/render/render_report.h"
#include "tools/render/render_session.h"
#include "tools/render/wav_file.h"

namespace {

constexpr int kExitFailure = 1;
// For a command line that cannot be carried out as given; kExitFailure is for everything that goes
// wrong while doing it.
constexpr int kExitUsage = 2;
// Below this length progress is only shown on a terminal.
constexpr double kLongFileSeconds = 300.0;

// Hands the code back so that a caller can report and leave in one statement, return fail(...).
int fail(const std::string& message, int code = kExitFailure) {
    std::fprintf(stderr, "fenrow-render: error: %s\n", message.c_str());
    return code;
}

void warn(const std::string& message) { std::fprintf(stderr, "fenrow-render: warning: %s\n", message.c_str()); }

// A warning from the reader does not stop the run: it goes to standard error with the path in
// front, and the audio is used.
bool readInput(const std::string& path, WavReadResult& wav, std::string& error) {
    if (!readAudioFile(path, wav, error)) return false;
    if (!wav.warning.empty()) warn(path + ": " + wav.warning);
    return true;
}

// What was printed must have reached standard output: a full disk there is a failure
// like any other. (A closed pipe ends the run by SIGPIPE first, as for any Unix tool; the
// output file is in place by then.)
int finish(int code) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // Copied before the message is built, as that may change errno. ferror() can report an
        // earlier write whose errno is gone, so 0 is shown as EIO.
        const int e = errno;
        return fail(std::string("cannot write to standard output: ") + std::strerror(e ? e : EIO));
    }
    return code;
}

std::string channelsText(int channels) { return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels"; }

// Programs are numbered from 1 here, while the plug-in counts from 0; the "program" text in run()
// adds 1 in the same way.
int listPlugin(LoadedPlugin& plugin) {
    std::printf("%s by %s: %d inputs, %d outputs\n", effectNameOf(plugin).c_str(), vendorOf(plugin).c_str(),
                plugin.effect->numInputs, plugin.effect->numOutputs);
    std::printf("programs (--program N or a name):\n");
    const std::vector<std::string> programs = programNames(plugin);
    for (std::size_t i = 0; i < programs.size(); ++i) std::printf("  %2zu  %s\n", i + 1, programs[i].c_str());
    if (isFenrowDesigner(plugin)) {
        std::printf("parameters (--set NAME=VALUE; default shown):\n");
        // Runs parallel to kParameterTable: entry i describes parameter i, so a parameter added or
        // moved there needs the same change here, or the loop shows the wrong range or reads past
        // the end.
        static const char* const kValues[] = {"A, B, C or D", "on/off", "-15 to +15 dB", "-24 to +24 dB",
                                              "-20 to +6 dB", "0 to 100%", "on/off", "on (Stereo)/off (DualM)",
                                              "20 Hz to 20 kHz (632Hz, 2k)", "on/off", "on/off", "on (EXT)/off (INT)"};
        for (int i = 0; i < kNumParameters; ++i)
            std::printf("  %-8s %-28s %s\n", kParameterTable[static_cast<std::size_t>(i)].name, kValues[i],
                        displayText(i, kParameterTable[static_cast<std::size_t>(i)].defaultValue).c_str());
    } else {
        std::printf("parameters (--set NAME=VALUE, normalised 0..1; current value shown):\n");
        const std::vector<std::string> names = parameterNames(plugin);
        for (std::size_t i = 0; i < names.size(); ++i)
            std::printf("  %2zu  %-16s %.4f  %s\n", i + 1, names[i].c_str(),
                        getParameter(plugin, static_cast<int32_t>(i)),
                        parameterDisplayOf(plugin, static_cast<int32_t>(i)).c_str());
    }
    return 0;
}

}  // namespace

// Goes from cheap checks to costly work: options, input files and output paths, then the plug-in,
// the rendering, the files and last the report. A bad command line thus costs no rendering time,
// and standard output gets the report only once the files are in place.
int run(int argc, char** argv) {
    RenderOptions options;
    std::string error;
    if (!parseRenderOptions(std::vector<std::string>(argv + 1, argv + argc), options, error))
        return fail(error, kExitUsage);
    if (options.help) {
        std::fputs(renderUsage(), stdout);
        return finish(0);
    }
    if (options.version) {
        std::printf("fenrow-render %s\n", kVersionText);
        return finish(0);
    }
    if (!options.list && !canWriteFileType(options.fileType))
        return fail(std::string("this renderer writes WAV files only, not ") + fileTypeName(options.fileType) +
                        " (" + options.output + ")",
                    kExitUsage);
    if (!options.plot.empty() && !plotAvailable())
        return fail("--plot is not available in the Windows renderer; use the Linux fenrow-render", kExitUsage);
    // The two parts are joined without a separator, so one of them has to bring it.
    const std::string pluginPath =
        options.plugin.empty() ? executableFolder() + defaultPluginFileName() : options.plugin;

    // Read everything before loading the plug-in: bad files fail fast and quietly.
    WavReadResult input, sidechain;
    SampleEncoding encoding = SampleEncoding::Float32;
    std::size_t plotFirst = 0, plotLast = 0;
    if (!options.list) {
        if (!readInput(options.input, input, error)) return fail(error);
        // An empty input ends here, so the code below can count on at least one frame.
        if (input.audio.frames() == 0) return fail(options.input + ": no audio frames");
        if (!options.sidechain.empty()) {
            if (!readInput(options.sidechain, sidechain, error)) return fail(error);
        }
        // The input's own encoding is passed along with the options, so this has to follow the
        // reading of the input.
        if (!outputEncodingFor(options, input.format.encoding, encoding, error)) return fail(error, kExitUsage);
        // Sets plotFirst and plotLast, which are kept for the PlotRequest after rendering; a range
        // outside the input is refused before that work starts.
        if (!options.plot.empty() &&
            !plotFrames(input.audio, options.plotRangeGiven, options.plotStart, options.plotEnd, plotFirst, plotLast))
            return fail("--plot-range lies outside " + options.input + " (" + durationText(input.audio) + ")",
                        kExitUsage);
        // The outputs must not be the inputs nor each other, nor anything we may not replace.
        const std::vector<std::string> inputs{options.input, options.sidechain};
        if (!checkOutputPath(options.output, inputs, error)) return fail(error);
        if (!options.plot.empty()) {
            // Compared as text because neither file may exist yet, and checkOutputPath accepts a
            // path that does not exist without comparing it.
            if (options.plot == options.output)
                return fail("--plot " + options.plot + " is the audio output too", kExitUsage);
            // The audio output counts as an input here, so an existing file reached under two
            // names is not used for both.
            if (!checkOutputPath(options.plot, {options.input, options.sidechain, options.output}, error))
                return fail(error);
        }
    }

    LoadedPluginPtr plugin = loadPlugin(pluginPath, error);
    if (!plugin) return fail(error);
    if (options.list) return finish(listPlugin(*plugin));

    RenderJob job;
    // The job holds pointers to the audio, not copies, so input and sidechain have to stay alive
    // and unchanged until renderThroughPlugin returns.
    job.input = &input.audio;
    job.sidechain = options.sidechain.empty() ? nullptr : &sidechain.audio;
    job.blockSize = options.blockSize;
    // Needs the loaded plug-in, so a wrong setting shows only now; it is still a usage error.
    if (!resolveSettings(*plugin, options, job, error)) return fail(error, kExitUsage);

    const bool ours = isFenrowDesigner(*plugin);
    const bool terminal = stderrIsTerminal();
    // A file of 13,230,000 frames at 44,100 Hz lasts exactly 300 s and already counts as long.
    const double seconds = static_cast<double>(input.audio.frames()) / input.audio.sampleRate;
    const bool showProgress = !options.quiet && (terminal || seconds >= kLongFileSeconds);
    int lastShown = -1;
    if (showProgress) {
        // Captures locals by reference, which holds because the callback is used during
        // renderThroughPlugin below, within their lifetime.
        job.progress = [&](std::size_t done, std::size_t total) {
            const int percent = static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total));
            if (terminal) {
                // The carriage return makes each new percentage overwrite the last one on the same
                // line.
                if (percent != lastShown) std::fprintf(stderr, "\rfenrow-render: processing %3d%%", percent);
            } else if (percent / 10 != lastShown / 10) {
                // Without a terminal there is one line per ten percent. lastShown starts at -1 and
                // -1 / 10 is 0, so 0 to 9% print nothing and the first line comes at 10% or above.
                std::fprintf(stderr, "fenrow-render: processing %d%%\n", percent);
            }
            lastShown = percent;
        };
    }

    RenderResult result;
    const bool rendered = renderThroughPlugin(*plugin, job, result, error);
    // Wipes the progress line before any message follows: it is 30 characters long, and 40 spaces
    // cover it.
    if (showProgress && terminal) std::fprintf(stderr, "\r%40s\r", "");
    if (!rendered) return fail(error);
    if (result.nonFinite) warn(std::to_string(result.nonFinite) + " output samples were not finite and were written as 0");
    // The parameter is a switch kept as a number: above 0.5 it is on (EXT), at 0.5 or below it is
    // off (INT).
    if (ours && job.sidechain && getParameter(*plugin, kParamScExt) <= 0.5f)
        warn("a sidechain was given but SC Ext is INT, so the detector listens to the main input");

    // Stays empty for a plug-in without programs, and the plot title and the report then drop the
    // comma too. The program number is counted from 0 by the plug-in, so 0 is shown as "program
    // 1".
    const std::string programText =
        plugin->effect->numPrograms > 0 ? "program " + std::to_string(dispatch(*plugin, kEffGetProgram) + 1) +
                                              " \"" + currentProgramNameOf(*plugin) + "\""
                                        : std::string();
    const std::vector<std::string> settings = describeParameters(*plugin);
    const std::string pluginName = effectNameOf(*plugin);
    const std::string vendor = vendorOf(*plugin);
    // Everything the plot and the report say about the plug-in has been copied into strings above;
    // nothing below may call into it.
    unloadPlugin(*plugin);

    // Written to a temporary file in the output's folder and put in place when complete:
    // a failed or interrupted run never leaves a partial OUTPUT behind, and an existing
    // OUTPUT stays until then.
    WavWriteReport written;
    {
        OutputFile out;
        if (!createOutputFile(options.output, out, error)) return fail(error);
        // Only a failed write needs discardOutputFile here: createOutputFile leaves nothing behind
        // when it fails, and commitOutputFile cleans up by itself.
        if (!writeAudioFile(out, options.fileType, result.output, encoding, written, error)) {
            discardOutputFile(out);
            return fail(error);
        }
        if (!commitOutputFile(out, error)) return fail(error);
    }
    // The audio output is in place by now, so a failing plot ends the run with an error but leaves
    // the audio file there.
    if (!options.plot.empty()) {
        PlotRequest plot;
        // Pointers again: input and result must outlive the writePlot call.
        plot.input = &input.audio;
        plot.output = &result.output;
        plot.title = pluginName + (programText.empty() ? "" : ", " + programText);
        plot.settings = settings;
        // The settings are those at the end; the lanes say what moved on the way.
        for (const std::string& lane : options.automations) plot.settings.push_back("automated " + lane);
        plot.inputName = options.input;
        plot.first = plotFirst;
        plot.last = plotLast;
        OutputFile png;
        if (!createOutputFile(options.plot, png, error)) return fail(error);
        if (!writePlot(plot, png, error)) {
            discardOutputFile(png);
            return fail(error);
        }
        if (!commitOutputFile(png, error)) return fail(error);
    }

    std::printf("plug-in: %s by %s%s%s\n", pluginName.c_str(), vendor.c_str(), programText.empty() ? "" : ", ",
                programText.c_str());
    std::printf("settings:");
    // The comma goes before each entry but the first, which gives "settings: a, b" with none at
    // the end.
    for (std::size_t i = 0; i < settings.size(); ++i) std::printf("%s %s", i ? "," : "", settings[i].c_str());
    std::printf("\n");
    std::printf("input:  %s (%u Hz, %s, %s, %s)\n", options.input.c_str(), input.audio.sampleRate,
                channelsText(input.audio.channelCount()).c_str(), encodingName(input.format.encoding),
                durationText(input.audio).c_str());
    if (job.sidechain)
        std::printf("sidechain: %s (%s, %s)\n", options.sidechain.c_str(),
                    channelsText(sidechain.audio.channelCount()).c_str(), durationText(sidechain.audio).c_str());
    std::printf("output: %s (%s %s, %s, block %d)\n", options.output.c_str(), fileTypeName(options.fileType),
                channelsText(result.output.channelCount()).c_str(), encodingName(encoding), job.blockSize);
    if (!options.plot.empty()) std::printf("plot: %s\n", options.plot.c_str());
    std::fputs(levelTable(input.audio, result.output).c_str(), stdout);
    // Clipping is a warning and leaves the exit code at 0. The count comes from writeAudioFile,
    // since it depends on the output encoding.
    if (written.clippedSamples)
        warn(std::to_string(written.clippedSamples) + " samples were clipped at full scale in the " +
             encodingName(encoding) + " output (use --format float to keep them)");
    return finish(0);
}

// Running out of memory anywhere in run() ends as an ordinary error with exit code 1.
// readInputBytes catches its own case earlier, where it can still name the file.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory");
    }
}

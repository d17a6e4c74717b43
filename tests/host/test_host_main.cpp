// fenrow-test-host: loads a VST 2 plug-in and drives it like a host, printing what it saw.
//   fenrow-test-host [--plugin PATH] info
//   fenrow-test-host [--plugin PATH] [--rate HZ] [--block N] [--blocks K] run
// "run" goes through open, sample rate, block size, mains on, K blocks of a drum-like
// signal, mains off and close, and lists every call the plug-in made to the host.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/host/test_host.h"

namespace {

// Exit code 2 marks a bad command line; 1 is for a plug-in that fails to load or gives non-finite
// output.
int usage() {
    std::fprintf(stderr, "usage: fenrow-test-host [--plugin PATH] [--rate HZ] [--block N] [--blocks K] info|run\n");
    return 2;
}

// Queries the plug-in as loaded, without startPlugin, so no sample rate or block size is set here
// and no audio is processed.
void printInfo(LoadedPlugin& p) {
    const Vst2Effect& e = *p.effect;
    std::printf("effect: %s\nvendor: %s\n", effectNameOf(p).c_str(), vendorOf(p).c_str());
    std::printf("uniqueID: 0x%08X\nversion: %d\nflags: %d\n", static_cast<unsigned>(e.uniqueID), e.version, e.flags);
    std::printf("inputs: %d\noutputs: %d\nparameters: %d\nprograms: %d\n", e.numInputs, e.numOutputs, e.numParams,
                e.numPrograms);
    for (int i = 0; i < e.numParams; ++i)
        std::printf("parameter %d: %s = %s %s (%.4f)\n", i, parameterNameOf(p, i).c_str(),
                    parameterDisplayOf(p, i).c_str(), parameterLabelOf(p, i).c_str(), getParameter(p, i));
    for (int i = 0; i < e.numPrograms; ++i) std::printf("program %d: %s\n", i, programNameOf(p, i).c_str());
    for (const char* cap : {"receiveVstTimeInfo", "sendVstTimeInfo", "conformsToWindowRules", "bypass",
                            "receiveVstEvents", "sendVstMidiEvent"})
        std::printf("canDo %s: %lld\n", cap, static_cast<long long>(canDo(p, cap)));
    const std::string chunk = getChunk(p);
    std::printf("chunk (%zu bytes): %s\n", chunk.size(), chunk.c_str());
}

// Takes the plug-in through one full session and returns the exit code. With 0 blocks the loop is
// skipped, the peak stays 0 and the output counts as finite.
int run(LoadedPlugin& p, float rate, int block, int blocks) {
    startPlugin(p, rate, block);
    // The copy loop below fills two input channels whatever the plug-in declares, so there must be
    // at least two even for a mono or input-less one.
    const int channels = std::max(p.effect->numInputs, 2);
    ChannelBuffers ins(channels, block), outs(std::max(p.effect->numOutputs, 2), block);
    // The cast comes before the multiplication, so a long run is not limited by the range of int.
    // The fixed seed gives every run with the same settings the same input.
    const std::vector<float> signal = drumLikeSignal(static_cast<std::size_t>(block) * blocks, rate, 7);
    float peak = 0.f;
    bool finite = true;
    for (int b = 0; b < blocks; ++b) {
        // Block b takes frames b * block up to (b + 1) * block; at 512 frames, block 2 is 1024 to
        // 1535. Inputs beyond the second are left as ChannelBuffers made them.
        for (int c = 0; c < 2; ++c)
            std::copy(signal.begin() + static_cast<std::ptrdiff_t>(b) * block,
                      signal.begin() + static_cast<std::ptrdiff_t>(b + 1) * block, ins.channels[c].begin());
        processReplacing(p, ins.data(), outs.data(), block);
        // Checks at most two outputs, and only those the plug-in declares; the buffer may have a
        // spare channel that it never writes.
        for (int c = 0; c < 2 && c < p.effect->numOutputs; ++c) {
            finite = finite && allFinite(outs.channels[c]);
            peak = std::max(peak, peakOf(outs.channels[c]));
        }
    }
    stopPlugin(p);
    closePlugin(p);
    // Read after stop and close so that calls made during those steps are listed too. From here on
    // p.effect is no longer used, as a VST 2 plug-in may free its record when closed.
    const std::vector<HostCall> calls = recordedCalls(p);
    std::printf("processed %d blocks of %d frames at %g Hz\noutput peak: %.6f\noutput finite: %s\n", blocks, block,
                static_cast<double>(rate), static_cast<double>(peak), finite ? "yes" : "no");
    std::printf("host calls: %zu\n%s", calls.size(), describeCalls(calls).c_str());
    std::printf("closed\n");
    return finite ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path, command;
    float rate = 48000.f;
    int block = 512, blocks = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, matches none of the option branches and ends in
        // usage because it starts with a dash.
        const bool hasNext = i + 1 < argc;
        if (arg == "--plugin" && hasNext) path = argv[++i];
        else if (arg == "--rate" && hasNext) rate = static_cast<float>(std::atof(argv[++i]));
        else if (arg == "--block" && hasNext) block = std::atoi(argv[++i]);
        else if (arg == "--blocks" && hasNext) blocks = std::atoi(argv[++i]);
        else if (command.empty() && arg[0] != '-') command = arg;
        else return usage();
    }
    // atoi and atof turn text that is no number into 0, which is refused here for block and rate
    // but means an empty run for blocks. Writing !(rate > 0.f) also refuses a NaN, which rate <=
    // 0.f would let through.
    if ((command != "info" && command != "run") || block < 1 || blocks < 0 || !(rate > 0.f)) return usage();
    std::string error;
    // Without --plugin the choice falls to FENROW_PLUGIN and then to the built plug-in.
    LoadedPluginPtr plugin = path.empty() ? loadPluginUnderTest(error) : loadPlugin(path, error);
    if (!plugin) {
        std::fprintf(stderr, "fenrow-test-host: %s\n", error.c_str());
        return 1;
    }
    if (command == "info") {
        printInfo(*plugin);
        // No explicit close on this path; the LoadedPluginPtr lets go of the plug-in when main
        // returns.
        return 0;
    }
    return run(*plugin, rate, block, blocks);
}

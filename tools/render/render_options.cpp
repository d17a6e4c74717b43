#include "tools/render/render_options.h"

#include "tools/render/parameter_overrides.h"

const char* renderUsage() {
    return "usage: fenrow-render [options] INPUT.wav OUTPUT.wav\n"
           "       fenrow-render --list [--plugin PATH]\n"
           "\n"
           "Runs a WAV file through a VST 2 plug-in (FenrowDesigner by default) and writes\n"
           "the result, with peak, RMS and crest factor of input and output per channel.\n"
           "\n"
           "  --program N|NAME   factory program: its number as in the program names (1-30,\n"
           "                     \"13\" is \"13 SC Kick Ducking\") or (part of) its name\n"
           "  --set NAME=VALUE   set a parameter after the program; repeatable. FenrowDesigner\n"
           "                     takes its own units: Attack=+6 Sustain=-3dB Output=-1\n"
           "                     Mix=50% \"SC Freq=2k\" Limit=off Link=DualM \"SC Ext=on\";\n"
           "                     other plug-ins take normalised values 0..1\n"
           "  --automate NAME=T1:V1,T2:V2,...\n"
           "                     move a parameter during the render: V1 at T1 seconds, then a\n"
           "                     straight ramp of the host value (0..1) to V2 at T2, and so on;\n"
           "                     held before the first and after the last point; values as for\n"
           "                     --set. Applied at the start of every block, blocks split at the\n"
           "                     points, as a host does; repeatable, one parameter each\n"
           "  --sidechain FILE   WAV for the sidechain inputs (same sample rate; mono or stereo)\n"
           "  --block N          frames per process call, 1-65536 (default 512)\n"
           "  --format F         output samples: float (32-bit float, the default), same\n"
           "                     (as the input), 16 or 24 (PCM, rounded, clipped at full scale)\n"
           "  --plugin PATH      another VST 2 plug-in module\n"
           "  --list             print the plug-in's programs and parameters\n"
           "  --quiet            no progress line\n"
           "  --help, --version\n";
}

bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error) {
    options = RenderOptions{};
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Options with a value take it as the next argument or after '='.
        std::string name = arg, value;
        bool hasValue = false;
        const std::size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const bool takesValue = name == "--program" || name == "--set" || name == "--automate" || name == "--sidechain" ||
                                name == "--block" || name == "--format" || name == "--plugin";
        if (takesValue && !hasValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        } else if (!takesValue && hasValue) {
            error = name + " takes no value";
            return false;
        }
        if (name == "--program") options.program = value;
        else if (name == "--set") options.sets.push_back(value);
        else if (name == "--automate") options.automations.push_back(value);
        else if (name == "--sidechain") options.sidechain = value;
        else if (name == "--plugin") options.plugin = value;
        else if (name == "--block") {
            double n = 0;
            if (!parseNumber(value, n) || n != static_cast<double>(static_cast<long long>(n)) || n < 1 ||
                n > kMaxBlockSize) {
                error = "--block takes a whole number of frames from 1 to " + std::to_string(kMaxBlockSize) +
                        ", got \"" + value + "\"";
                return false;
            }
            options.blockSize = static_cast<int>(n);
        } else if (name == "--format") {
            if (value == "float" || value == "32f") options.encoding = OutputEncoding::Float32;
            else if (value == "same") options.encoding = OutputEncoding::SameAsInput;
            else if (value == "16") options.encoding = OutputEncoding::Pcm16;
            else if (value == "24") options.encoding = OutputEncoding::Pcm24;
            else {
                error = "--format takes float, same, 16 or 24, got \"" + value + "\"";
                return false;
            }
        } else if (name == "--quiet" || name == "-q") options.quiet = true;
        else if (name == "--list") options.list = true;
        else if (name == "--help" || name == "-h") options.help = true;
        else if (name == "--version") options.version = true;
        else {
            error = "unknown option " + name + " (see --help)";
            return false;
        }
    }
    if (options.help || options.version) return true;
    if (options.list) {
        if (!positional.empty()) {
            error = "--list takes no files";
            return false;
        }
        return true;
    }
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "need an input and an output WAV file (see --help)"
                                      : "too many file names (need INPUT.wav OUTPUT.wav)";
        return false;
    }
    options.input = positional[0];
    options.output = positional[1];
    return true;
}

/*
 * Turns the command line into one RenderOptions, or into a one-line error. parseRenderOptions
 * walks the arguments once, stores each option's value as it meets it and collects everything else
 * as file names. Rules that involve more than one option wait until the walk is over, because
 * options may come in any order. The number and file type helpers write their out parameter only
 * on success, so a caller can preset a default and ignore a failure. No file is opened here; paths
 * are judged by their text alone.
 */
#include "tools/render/render_options.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "tools/render/parameter_overrides.h"

namespace {

std::string lowerCase(std::string text) {
    // tolower is defined only for EOF and unsigned char values, so a plain char that is negative
    // (a UTF-8 byte, say) has to be cast first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool parseWholeNumber(const std::string& text, long long low, long long high, long long& value) {
    // The sign is skipped only when something follows it. A lone "+" therefore starts at index 0
    // and fails the digit test, and a '-' fails there too, so no negative number gets through.
    std::size_t i = text.size() > 1 && text[0] == '+' ? 1 : 0;
    // Reached only by empty text, which would otherwise pass as 0.
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        // Tests before multiplying, since signed overflow is undefined. With v =
        // 922337203685477580, a next digit 7 gives a limit of exactly v and is accepted as the
        // largest long long; a next digit 8 lowers the limit by one and is refused.
        if (v > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return false;  // would overflow
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// Leaves type untouched when the name is unknown; fileTypeOfPath relies on that for its WAV
// default.
bool fileTypeFromName(const std::string& name, AudioFileType& type) {
    const std::string n = lowerCase(name);
    if (n == "wav" || n == "wave") type = AudioFileType::Wav;
    else if (n == "flac") type = AudioFileType::Flac;
    else if (n == "aiff" || n == "aif" || n == "aifc") type = AudioFileType::Aiff;
    else if (n == "w64") type = AudioFileType::W64;
    else if (n == "rf64") type = AudioFileType::Rf64;
    else if (n == "caf") type = AudioFileType::Caf;
    else return false;
    return true;
}

AudioFileType fileTypeOfPath(const std::string& path) {
    // Both separators count on every platform. The last dot marks an extension only when it comes
    // after the last separator: "takes.flac/mix" stays WAV, while "takes/mix.FLAC" gives FLAC.
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    AudioFileType type = AudioFileType::Wav;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        fileTypeFromName(path.substr(dot + 1), type);
    return type;
}

const char* fileTypeName(AudioFileType type) {
    // There is no default case; a value outside the enumerators falls through to the "?" below. A
    // new container needs a case here and a name in fileTypeFromName.
    switch (type) {
        case AudioFileType::Wav: return "WAV";
        case AudioFileType::Flac: return "FLAC";
        case AudioFileType::Aiff: return "AIFF";
        case AudioFileType::W64: return "W64";
        case AudioFileType::Rf64: return "RF64";
        case AudioFileType::Caf: return "CAF";
    }
    return "?";
}

// One string literal joined at compile time, with the paragraph about file types picked by
// platform. The caller gets a pointer to static storage and must not free it. The texts repeat
// limits and defaults set elsewhere, such as the block size range, so change both together.
const char* renderUsage() {
    return "usage: fenrow-render [options] INPUT OUTPUT\n"
           "       fenrow-render --list [--plugin PATH]\n"
           "\n"
           "Runs an audio file through a VST 2 plug-in (FenrowDesigner by default) and writes\n"
           "the result, with peak, RMS and crest factor of input and output per channel.\n"
#if defined(_WIN32)
           "This Windows renderer reads and writes WAV files only (its own WAV code); the\n"
           "Linux renderer also reads and writes FLAC, AIFF, W64, RF64 and CAF and draws --plot.\n"
#else
           "Files: WAV, FLAC, AIFF, W64, RF64 and CAF (through libsndfile; WAV by our own code).\n"
#endif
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
           "  --sidechain FILE   audio for the sidechain inputs (same sample rate; mono or stereo)\n"
           "  --block N          frames per process call, 1-65536 (default 512)\n"
           "  --format F         output samples: float (32-bit float, the default), same\n"
           "                     (as the input), 16 or 24 (PCM, rounded, clipped at full scale);\n"
           "                     FLAC holds 16 or 24 only (24 unless --format says otherwise)\n"
           "  --format-type T    output file type: wav, flac, aiff, w64, rf64 or caf (default:\n"
           "                     from OUTPUT's extension; WAV for any other extension)\n"
           "  --plot FILE.png    a picture of the input and output waveforms, the applied gain\n"
           "                     and the levels\n"
           "  --plot-range A:B   only seconds A to B in the picture (e.g. 1.5:2.25)\n"
           "  --plugin PATH      another VST 2 plug-in module\n"
           "  --list             print the plug-in's programs and parameters\n"
           "  --quiet            no progress line\n"
           "  --help, --version\n"
           "\n"
           "OUTPUT is written under a temporary name in its folder and put in place when it is\n"
           "complete. An OUTPUT that is one of the input files, read-only, or not a regular\n"
           "file is refused.\n";
}

bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error) {
    // Starts from the defaults so that a reused struct does not keep old --set or --automate
    // entries. When the function returns false, options may be partly filled.
    options = RenderOptions{};
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // File names are whatever follows "--", plus a lone "-", an empty argument and anything
        // without a leading dash.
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
        // Splits at the first '=' only, so "--set=Mix=50%" yields the name "--set" and the value
        // "Mix=50%". Short options are not split: "-q=1" stays whole and ends up as an unknown
        // option.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // An option with a value must be listed here as well as in the chain below. If it is
        // missing here, its value is never fetched and the next argument is read as a file name or
        // another option.
        const bool takesValue = name == "--program" || name == "--set" || name == "--automate" || name == "--sidechain" ||
                                name == "--block" || name == "--format" || name == "--plugin" ||
                                name == "--format-type" || name == "--plot" || name == "--plot-range";
        // hasValue, not an empty value, decides whether the next argument is consumed, so
        // "--program=" passes an empty string and leaves the following argument alone. The next
        // argument is taken as it is, even if it starts with a dash.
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
        // A repeated single-value option keeps its last value, while --set and --automate collect
        // theirs in command line order.
        if (name == "--program") options.program = value;
        else if (name == "--set") options.sets.push_back(value);
        else if (name == "--automate") options.automations.push_back(value);
        else if (name == "--sidechain") options.sidechain = value;
        else if (name == "--plugin") options.plugin = value;
        else if (name == "--block") {
            long long n = 0;
            if (!parseWholeNumber(value, 1, kMaxBlockSize, n)) {
                error = "--block takes a whole number of frames from 1 to " + std::to_string(kMaxBlockSize) +
                        ", got \"" + value + "\"";
                return false;
            }
            // The range check has already limited n to 1..kMaxBlockSize, so it fits an int.
            options.blockSize = static_cast<int>(n);
        } else if (name == "--format-type") {
            if (!fileTypeFromName(value, options.fileType)) {
                error = "--format-type takes wav, flac, aiff, w64, rf64 or caf, got \"" + value + "\"";
                return false;
            }
            options.fileTypeGiven = true;
        } else if (name == "--plot") {
            // An empty plot name means "no plot" in RenderOptions, so "--plot=" would otherwise be
            // accepted and draw nothing.
            if (value.empty()) {
                error = "--plot needs a file name";
                return false;
            }
            options.plot = value;
        } else if (name == "--plot-range") {
            const std::size_t colon = value.find(':');
            double a = 0, b = 0;
            // The missing colon is tested first, so the substr calls see a real position.
            // "1.5:2.25" gives 1.5 and 2.25; "2:2" is refused because the range would have no
            // length.
            if (colon == std::string::npos || !parseNumber(value.substr(0, colon), a) ||
                !parseNumber(value.substr(colon + 1), b) || a < 0 || b <= a) {
                error = "--plot-range takes START:END in seconds with END after START, got \"" + value + "\"";
                return false;
            }
            options.plotRangeGiven = true;
            options.plotStart = a;
            options.plotEnd = b;
        } else if (name == "--format") {
            // Lets a later stage tell an explicit "--format float" from the same value left as the
            // default.
            options.encodingGiven = true;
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
    // --help and --version need no files and win over --list, so they return before the file
    // checks. A bad option anywhere on the line has still failed in the loop above. input and
    // output stay empty on this path and on the --list path.
    if (options.help || options.version) return true;
    if (options.list) {
        if (!positional.empty()) {
            error = "--list takes no files";
            return false;
        }
        return true;
    }
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "need an input and an output file (see --help)"
                                      : "too many file names (need INPUT OUTPUT)";
        return false;
    }
    options.input = positional[0];
    options.output = positional[1];
    if (options.plotRangeGiven && options.plot.empty()) {
        error = "--plot-range needs --plot";
        return false;
    }
    // Runs last because it needs the output name, and only when --format-type did not already
    // choose: "mix.aif" becomes AIFF, but "--format-type wav" keeps WAV for the same name.
    if (!options.fileTypeGiven) options.fileType = fileTypeOfPath(options.output);
    return true;
}

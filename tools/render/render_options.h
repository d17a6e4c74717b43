// Command line of fenrow-render, platform-free.
#pragma once

#include <string>
#include <vector>

enum class OutputEncoding { Float32, SameAsInput, Pcm16, Pcm24 };

// The container of a file the renderer reads or writes.
enum class AudioFileType { Wav, Flac, Aiff, W64, Rf64, Caf };

struct RenderOptions {
    std::string input;
    std::string output;
    std::string sidechain;       // optional second WAV fed to inputs 3 and 4
    std::string plugin;          // empty: our plug-in next to the program
    std::string program;         // empty: keep the plug-in's current program
    std::vector<std::string> sets;  // "NAME=VALUE", applied after the program, in order
    std::vector<std::string> automations;  // "NAME=T1:V1,T2:V2,...", one lane each
    int blockSize = 512;
    OutputEncoding encoding = OutputEncoding::Float32;
    bool encodingGiven = false;   // --format was on the command line
    bool fileTypeGiven = false;   // --format-type was; otherwise the output's extension decides
    AudioFileType fileType = AudioFileType::Wav;
    std::string plot;             // --plot FILE.png: empty for none
    bool plotRangeGiven = false;  // --plot-range START:END in seconds
    double plotStart = 0.0, plotEnd = 0.0;
    bool quiet = false;   // no progress line
    bool list = false;    // print the plug-in's programs and parameters and stop
    bool help = false;
    bool version = false;
};

constexpr int kMaxBlockSize = 65536;

// A whole decimal number in [low, high], digits only (an optional leading '+'); no
// floating point on the way, so huge texts are simply out of range.
bool parseWholeNumber(const std::string& text, long long low, long long high, long long& value);

// "wav", "flac", "aiff", "w64", "rf64", "caf" (also as a file extension: "aif", "aifc", "wave").
bool fileTypeFromName(const std::string& name, AudioFileType& type);
// The output's type from its extension (case-insensitive); WAV for any other name.
AudioFileType fileTypeOfPath(const std::string& path);
const char* fileTypeName(AudioFileType type);  // "WAV", "FLAC", ...

// false and a one-line error for anything it does not understand.
bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error);

// The usage text printed by --help.
const char* renderUsage();

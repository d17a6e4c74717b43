// Command line of fenrow-render, platform-free.
#pragma once

#include <string>
#include <vector>

enum class OutputEncoding { Float32, SameAsInput, Pcm16, Pcm24 };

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
    bool quiet = false;   // no progress line
    bool list = false;    // print the plug-in's programs and parameters and stop
    bool help = false;
    bool version = false;
};

constexpr int kMaxBlockSize = 65536;

// false and a one-line error for anything it does not understand.
bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, std::string& error);

// The usage text printed by --help.
const char* renderUsage();

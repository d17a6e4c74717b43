// The test host: LoadedPlugin (tools/vsthost) plus what tests that drive a built plug-in
// need: where the plug-in under test is, deterministic test signals, call listings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vsthost/loaded_plugin.h"

// The plug-in this build produced (FenrowDesigner.dll on Windows, FenrowDesigner.so
// elsewhere), as a path the platform accepts. The environment variable FENROW_PLUGIN,
// when set, names another one.
std::string pluginUnderTest();

// Loads pluginUnderTest(); nullptr and the reason in error.
LoadedPluginPtr loadPluginUnderTest(std::string& error);

// A drum-like test signal: decaying noise bursts over a low sine, every `period` frames,
// starting at frame 0; amplitude about 0.5. Same seed, same samples, on every platform.
std::vector<float> drumLikeSignal(std::size_t frames, float sampleRate, uint32_t seed, std::size_t period = 6000);

bool allFinite(const std::vector<float>& samples);
float peakOf(const std::vector<float>& samples);

// "opcode 0 index 2 value 0 opt 0.5" lines, for failure messages and the CLI.
std::string describeCalls(const std::vector<HostCall>& calls);

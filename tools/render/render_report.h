// The renderer's printed summary: levels per channel before and after the plug-in.
#pragma once

#include <string>

#include "tools/render/audio_signal.h"

// A fixed-width table, one row per channel ("L"/"R", or "M" for mono) with input and output
// peak dBFS, RMS dBFS, crest factor dB and the crest change. Rows for channels the output
// lacks show "-". Ends with a line feed.
std::string levelTable(const AudioSignal& input, const AudioSignal& output);

// "6.000 s" style duration of a signal.
std::string durationText(const AudioSignal& audio);

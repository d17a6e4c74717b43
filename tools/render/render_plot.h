// --plot: one PNG per render with the input and output waveforms of each channel, the
// gain the plug-in applied over time and the summary the text report prints. Drawn with
// cairo (render_plot_cairo.cpp); the Windows renderer has no plot (render_plot_win.cpp).
#pragma once

#include <string>
#include <vector>

#include "tools/render/audio_signal.h"
#include "tools/render/render_files.h"

struct PlotRequest {
    const AudioSignal* input = nullptr;
    const AudioSignal* output = nullptr;
    std::string title;                  // plug-in and program
    std::vector<std::string> settings;  // "Attack +9.0 dB", ...
    std::string inputName;
    std::size_t first = 0, last = 0;    // the frames shown
};

bool plotAvailable();

// Draws the picture into the open output file as PNG.
bool writePlot(const PlotRequest& request, OutputFile& file, std::string& error);

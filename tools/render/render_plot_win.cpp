// The Windows renderer draws no plots (no cairo build for Windows here); the Linux
// renderer does.
#include "tools/render/render_plot.h"

bool plotAvailable() { return false; }

bool writePlot(const PlotRequest&, OutputFile&, std::string& error) {
    error = "--plot is not available in the Windows renderer; use the Linux fenrow-render";
    return false;
}

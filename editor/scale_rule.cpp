/*
 * Derives the editor's scale from the work area and the DPI: the DPI asks for a size, and what
 * fits the monitor caps it. editorPixelSize then turns the final scale into window pixels.
 */
#include "editor/scale_rule.h"

#include <algorithm>
#include <cmath>

namespace {

bool usableDpi(int dpi) { return dpi >= 72 && dpi <= 480; }

double clampScale(double s) { return std::min(std::max(s, double{kUiScaleMin}), double{kUiScaleMax}); }

}  // namespace

int chooseDpi(int windowDpi, int systemDpi, int deviceCapsDpi) {
    for (int dpi : {windowDpi, systemDpi, deviceCapsDpi})
        if (usableDpi(dpi)) return dpi;
    return 96;
}

float uiScaleRule(float logicalWidth, float logicalHeight, int workWidth, int workHeight, int dpi) {
    if (logicalHeight < 1.f || !(logicalWidth >= 1.f)) return 1.f;
    const double w = std::max(workWidth, 640);
    const double h = std::max(workHeight, 480);
    // For 760 x 740 on a 1920 x 1040 work area at 96 DPI, height limits the fit to about 1.26; d
    // is raised to 1.15 and wins as the smaller.
    const double fit = clampScale(std::min(w * 0.94 / logicalWidth, h * 0.9 / logicalHeight));
    double d = (usableDpi(dpi) ? dpi : 96) / 96.0;
    // Large monitors at 100 % still get a slightly larger editor.
    if (w >= 1600 && d < 1.15) d = 1.15;
    d = std::round(d * 20.0) * 0.05;
    // 72 DPI gives 0.75 and is lifted to 1, so only the fit can bring the result below 1.
    d = std::max(d, 1.0);
    return static_cast<float>(clampScale(std::min(fit, d)));
}

float editorScaleFromUiScale(float uiScale, bool compact) {
    return compact ? uiScale * kCompactFactor : uiScale;
}

EditorPixelSize editorPixelSize(float scale, float extraLogicalHeight) {
    return {static_cast<int32_t>(kEditorLogicalWidth * scale + 0.5f),
            static_cast<int32_t>((kEditorLogicalHeight + extraLogicalHeight) * scale + 0.5f)};
}

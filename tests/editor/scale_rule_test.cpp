#include <gtest/gtest.h>

#include "editor/scale_rule.h"

namespace {

struct ScaleCase {
    int workWidth, workHeight, dpi;
    bool compact;
    float scale;
    int width, height;
};

class ScaleRule : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleRule, GivesScaleAndEditorRectangle) {
    const ScaleCase& c = GetParam();
    const float ui = uiScaleRule(760.f, 740.f, c.workWidth, c.workHeight, c.dpi);
    const float scale = editorScaleFromUiScale(ui, c.compact);
    EXPECT_NEAR(scale, c.scale, 5e-5f) << c.workWidth << "x" << c.workHeight << "@" << c.dpi;
    const EditorPixelSize size = editorPixelSize(scale);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(WorkAreas, ScaleRule, ::testing::Values(
    // Large monitor at 100 %: raised to 1.15 (fit would allow 1.2649).
    ScaleCase{1920, 1040, 96, false, 1.15f, 874, 851},
    ScaleCase{1920, 1040, 96, true, 0.92f, 699, 681},
    // Small work area: the fit wins.
    ScaleCase{1280, 680, 96, false, 0.8270f, 629, 612},
    ScaleCase{1366, 728, 120, false, 0.8854f, 673, 655},
    // High DPI: fit clamps at 2.25, dpi gives 2.0.
    ScaleCase{3840, 2080, 192, false, 2.0f, 1520, 1480},
    ScaleCase{3840, 2080, 192, true, 1.6f, 1216, 1184},
    // Tiny work areas are raised to 640 x 480, the fit is clamped at 0.65, compact 0.52.
    ScaleCase{320, 200, 96, false, 0.65f, 494, 481},
    ScaleCase{0, 0, 96, true, 0.52f, 395, 385},
    ScaleCase{640, 480, 96, true, 0.52f, 395, 385},
    // 1280 x 800 (the test display): fit = 720 / 740.
    ScaleCase{1280, 800, 96, false, 0.97297f, 739, 720},
    // 1600 is "large"; 1599 is not.
    ScaleCase{1600, 1200, 96, false, 1.15f, 874, 851},
    ScaleCase{1599, 1200, 96, false, 1.0f, 760, 740},
    // 144 dpi on a 1920 x 1040 area: fit 1.2649 beats 1.5.
    ScaleCase{1920, 1040, 144, false, 1.26486f, 961, 936},
    // dpi 110 rounds to 1.15 in steps of 0.05 (110/96 = 1.1458); 100 dpi to 1.05.
    ScaleCase{1500, 2000, 110, false, 1.15f, 874, 851},
    ScaleCase{1500, 2000, 100, false, 1.05f, 798, 777},
    // Below 96 dpi d is raised to 1.0.
    ScaleCase{1500, 2000, 72, false, 1.0f, 760, 740},
    // Huge and very high-dpi: clamped at 2.25.
    ScaleCase{7680, 4320, 480, false, 2.25f, 1710, 1665}));

TEST(ScaleRule, DegenerateLogicalHeightGivesOne) {
    EXPECT_EQ(uiScaleRule(760.f, 0.5f, 1920, 1040, 96), 1.f);
    EXPECT_EQ(uiScaleRule(760.f, 0.f, 640, 480, 96), 1.f);
}

TEST(ScaleRule, OtherLogicalSizesUseTheSameRule) {
    // A 400 x 300 panel on 1280 x 800 at 96 dpi: fit = min(3.008, 2.4) clamps to 2.25, d = 1.
    EXPECT_FLOAT_EQ(uiScaleRule(400.f, 300.f, 1280, 800, 96), 1.f);
    EXPECT_FLOAT_EQ(uiScaleRule(400.f, 300.f, 1280, 800, 240), 2.25f);
}

struct DpiCase {
    int window, system, caps, chosen;
};

TEST(ScaleRule, DpiSourcesInOrderSkippingUnusableValues) {
    const DpiCase cases[] = {
        {120, 96, 96, 120}, {0, 144, 96, 144}, {0, 0, 192, 192}, {0, 0, 0, 96},
        {500, 0, 0, 96},    {71, 72, 0, 72},   {481, 480, 0, 480}, {0, 50, 600, 96},
    };
    for (const DpiCase& c : cases)
        EXPECT_EQ(chooseDpi(c.window, c.system, c.caps), c.chosen)
            << c.window << " " << c.system << " " << c.caps;
}

}  // namespace

// Badge and banner pixels, and the pictures of badge, banner and panel.
#include "tests/update/update_wine_support.h"

using namespace FenrowUpdate;
using namespace UpdateWineTest;

namespace {

// ======================================================================================
// Badge and banner pixels, and pictures
// ======================================================================================

struct Canvas {
    // Both sizes are in pixels, not logical units. The width is also the row stride, because rows
    // of 32-bit pixels need no padding.
    int width, height;
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ previous = nullptr;
    // Points into the memory of the DIB section, so it is valid only until the bitmap is deleted
    // and must not be freed on its own.
    uint32_t* pixels = nullptr;
    Gdiplus::GpGraphics* g = nullptr;
    // Builds a memory bitmap that GDI+ paints into and the test reads back directly. The scale
    // becomes a world transform, so painting code keeps using logical units: at 1.5 a strip of 760
    // by 90 units needs a bitmap of 1140 by 135 pixels.
    Canvas(int w, int h, float scale, uint32_t background) : width(w), height(h) {
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
        bmi.bmiHeader.biWidth = w;
        // A negative height makes the bitmap top-down. Row 0 is then the top row, which the
        // indexing in at() relies on.
        bmi.bmiHeader.biHeight = -h;
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        bmi.bmiHeader.biCompression = BI_RGB;
        HDC screen = GetDC(nullptr);
        dib = CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels), nullptr, 0);
        dc = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        // The DC's original bitmap is kept because a bitmap has to be selected out again before it
        // can be deleted.
        previous = SelectObject(dc, dib);
        // The fill goes straight into memory before any drawing, so a pixel that no paint call
        // touches still equals the background the tests compare with.
        for (int i = 0; i < w * h; ++i) pixels[i] = background;
        Gdiplus::DllExports::GdipCreateFromHDC(dc, &g);
        Gdiplus::DllExports::GdipScaleWorldTransform(g, scale, scale, Gdiplus::MatrixOrderPrepend);
        Gdiplus::DllExports::GdipSetSmoothingMode(g, Gdiplus::SmoothingModeAntiAlias);
        Gdiplus::DllExports::GdipSetTextRenderingHint(g, Gdiplus::TextRenderingHintClearTypeGridFit);
    }
    // The order matters: the graphics object goes before the DC it draws on, and the bitmap is
    // deselected before it is deleted.
    ~Canvas() {
        if (g) Gdiplus::DllExports::GdipDeleteGraphics(g);
        SelectObject(dc, previous);
        DeleteObject(dib);
        DeleteDC(dc);
    }
    // Takes pixel coordinates inside the canvas. Both flushes are needed, since GDI+ and GDI may
    // still hold drawing back when the memory is read. The alpha byte is forced to FF because GDI
    // does not maintain it, so expected colours must be written as opaque values.
    uint32_t at(int x, int y) {
        Gdiplus::DllExports::GdipFlush(g, Gdiplus::FlushIntentionSync);
        GdiFlush();
        return pixels[y * width + x] | 0xFF000000u;
    }
    // Does nothing unless the picture folder is set, so the pixel checks run the same with or
    // without it.
    void save(const std::string& name) {
        const std::string folder = env("FENROW_TEST_PICTURES");
        if (folder.empty()) return;
        GdiFlush();
        BITMAPFILEHEADER file{};
        BITMAPINFOHEADER info{};
        info.biSize = sizeof info;
        info.biWidth = width;
        // The height is negative here too, matching the top-down memory, so the rows can be
        // written out without flipping them.
        info.biHeight = -height;
        info.biPlanes = 1;
        info.biBitCount = 32;
        info.biCompression = BI_RGB;
        file.bfType = 0x4D42;
        // The pixels follow the two headers of 14 and 40 bytes, so the offset is 54. A canvas of
        // 760 by 90 has 273,600 bytes of pixels and gives a file of 273,654 bytes.
        file.bfOffBits = sizeof file + sizeof info;
        file.bfSize = file.bfOffBits + DWORD(width * height * 4);
        std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
        bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
        bytes.append(reinterpret_cast<const char*>(pixels), size_t(width * height * 4));
        writeFile(folder + "\\" + name + ".bmp", bytes);
    }
};


constexpr uint32_t kEditorBackground = 0xFF0A0D12u;

class Status : public UpdateWine {};

TEST_F(Status, BadgeColoursByStateAndBannerOnlyWhenAvailable) {
    struct Case {
        UpdateState state;
        bool hovered;
    };
    const Case cases[] = {{UpdateState::NoVerdict, false}, {UpdateState::NoVerdict, true},
                          {UpdateState::UpToDate, false},  {UpdateState::CheckFailed, false},
                          {UpdateState::CheckFailed, true}, {UpdateState::UpdateAvailable, false},
                          {UpdateState::UpdateAvailable, true}};
    for (const Case& c : cases) {
        // Gives each case its own number in a failure message: even when not hovered, odd when
        // hovered.
        SCOPED_TRACE(int(c.state) * 2 + c.hovered);
        PluginInstance instance;
        createUpdateClient(instance);
        instance.updateClient->state = c.state;
        instance.updateClient->info.latestVersion = "3.0.1";
        // At scale 1 the logical units of the layout equal pixels, so the coordinates below can be
        // read as layout positions.
        Canvas canvas(760, 90, 1.f, kEditorBackground);
        paintUpdateStatus(instance, canvas.g, c.hovered);
        const BadgeLook look = badgeLookFor(c.state, c.hovered);
        EXPECT_EQ(canvas.at(680, 35), look.fill);     // inside, clear of the text
        EXPECT_EQ(canvas.at(650, 38), look.border);   // bottom edge
        EXPECT_EQ(canvas.at(625, 25), look.dot);      // dot centre (625.5, 25)
        EXPECT_EQ(canvas.at(700, 25), kEditorBackground);
        const bool banner = c.state == UpdateState::UpdateAvailable;
        EXPECT_EQ(updateAvailable(instance), banner);
        // The banner is probed at its body (row 64), near its top and bottom edges (rows 51 and
        // 77) and just below it (row 79). Hovering changes the body colour but not the edges. In
        // the other states these points must keep the background.
        EXPECT_EQ(canvas.at(5, 64), banner ? (c.hovered ? 0xFF181D26u : 0xFF0E1219u) : kEditorBackground);
        EXPECT_EQ(canvas.at(5, 51), banner ? 0xFFEAB308u : kEditorBackground);
        EXPECT_EQ(canvas.at(755, 77), banner ? 0xFFEAB308u : kEditorBackground);
        EXPECT_EQ(canvas.at(5, 79), kEditorBackground);
        destroyUpdateClient(instance);
    }
}

// An instance without a client must paint like one without a verdict, and the command must return
// without touching the null client.
TEST_F(Status, NoClientDrawsTheNeutralBadge) {
    PluginInstance instance;  // no update client
    Canvas canvas(760, 90, 1.f, kEditorBackground);
    paintUpdateStatus(instance, canvas.g, false);
    EXPECT_EQ(canvas.at(680, 35), badgeLookFor(UpdateState::NoVerdict, false).fill);
    EXPECT_FALSE(updateAvailable(instance));
    runUpdateCommandFromEditor(instance, nullptr);  // nothing to run
}

class Pictures : public UpdateWine {};

TEST_F(Pictures, BadgeBannerAndPanel) {
    const char* stateNames[] = {"noverdict", "uptodate", "available", "failed"};
    for (float scale : {1.0f, 1.5f}) {
        const std::string suffix = scale == 1.0f ? "-1.0" : "-1.5";
        // The editor's header strip with the badge (and the banner when available).
        for (int s = 0; s < 4; ++s) {
            for (bool hovered : {false, true}) {
                PluginInstance instance;
                createUpdateClient(instance);
                // The loop index is cast to the state, so the names in stateNames must stay in the
                // order of the enum's values.
                instance.updateClient->state = UpdateState(s);
                instance.updateClient->info.latestVersion = "3.0.1";
                Canvas canvas(scaledPixels(scale, 760), scaledPixels(scale, 90), scale, kEditorBackground);
                paintUpdateStatus(instance, canvas.g, hovered);
                canvas.save(std::string("status-") + stateNames[s] + (hovered ? "-hover" : "") + suffix);
                destroyUpdateClient(instance);
            }
        }
        // Banner with a 3,000-character version written with its own v: cut, never blank.
        {
            Canvas canvas(scaledPixels(scale, 760), scaledPixels(scale, 90), scale, kEditorBackground);
            drawUpdateBanner(canvas.g, "v" + std::string(3000, '9'), false);
            canvas.save("banner-longversion" + suffix);
        }
        // Banner with an empty version text.
        {
            Canvas canvas(scaledPixels(scale, 760), scaledPixels(scale, 90), scale, kEditorBackground);
            drawUpdateBanner(canvas.g, "", false);
            canvas.save("banner-latest" + suffix);
        }
        // The panel in both states.
        struct PanelCase {
            const char* name;
            UpdateState state;
            ReleaseInfo info;
            int hovered;
        };
        const std::string longNotes =
            "Faster meters; lower CPU at 96 kHz; the sidechain filter no longer clicks when switched while "
            "audio plays; typed entry accepts a decimal comma. Also: a much longer line of notes that has to wrap "
            "over several lines and must finally be clipped by the notes box because it goes on and on and on "
            "past the bottom edge of the box where nothing may be drawn at all. Fixed: the panel now opens centred "
            "on the editor; the meters no longer freeze after the host changes its block size; the factory "
            "programs load with their saved mix; the crash vault keeps the last good state after a host crash.";
        const PanelCase panels[] = {
            {"panel-uptodate", UpdateState::UpToDate, facts(), -1},
            {"panel-available", UpdateState::UpdateAvailable, facts("3.0.1", 20261130, "Faster meters; lower CPU"), 0},
            {"panel-available-longnotes", UpdateState::UpdateAvailable, facts("3.1.0", 20270101, longNotes.c_str()), 3},
            {"panel-failed", UpdateState::CheckFailed, facts(), 0},
            {"panel-notlisted", UpdateState::UpToDate, facts(), -1},
            {"panel-longversion-utf8", UpdateState::UpdateAvailable,
             facts(("v" + std::string(3000, '9')).c_str(), 20270101, "Caf\xC3\xA9 mode \xE2\x9C\x93: na\xC3\xAFve r\xC3\xA9sum\xC3\xA9"), -1},
        };
        for (const PanelCase& p : panels) {
            // The record is filled by hand, so the panel can be painted without opening a window.
            UpdatePanelRecord record;
            record.info = p.info;
            record.state = p.state;
            record.scale = scale;
            record.hovered = p.hovered;
            const int w = scaledPixels(scale, 500), h = scaledPixels(scale, 326);
            // The canvas stays at scale 1 because the panel takes its scale from the record;
            // scaling here as well would apply it twice. The fill is a colour that shows up any
            // spot left unpainted.
            Canvas canvas(w, h, 1.f, 0xFFFF00FFu);
            paintUpdatePanel(canvas.dc, w, h, record);
            // Every pixel painted; the header dot carries the status colour.
            EXPECT_NE(canvas.at(w - 2, h - 2), 0xFFFF00FFu);
            // The dot is probed at logical (23, 22). At scale 1.5 that is 34.5 and 33, cut to
            // pixel (34, 33).
            EXPECT_EQ(canvas.at(int(23 * scale), int(22 * scale)), panelStatusColour(p.state)) << p.name;
            canvas.save(std::string(p.name) + suffix);
        }
    }
}


}  // namespace

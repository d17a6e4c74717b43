// The editor window of the built plug-in under Wine + Xvfb: opened through the
// dispatcher in a real host window, driven with window messages, checked through the
// host calls it makes, the files it writes and the pixels it paints.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "editor/scale_rule.h"
#include "plugin/plugin_instance.h"
#include "update/update_client.h"
#include "tests/editor/editor_test_support.h"
#include "tests/host/test_host.h"

namespace {

constexpr int32_t kAutomate = 0;
constexpr int32_t kSizeWindow = 15;
constexpr int32_t kBeginEdit = 43;
constexpr int32_t kEndEdit = 44;

// The gesture calls and automation of the recorded host calls, in order, as text:
// "b2 a2 a2 e2" = begin edit 2, two automations of 2, end edit 2.
std::string gestureTrace(const LoadedPlugin& plugin) {
    std::string trace;
    std::lock_guard<std::mutex> lock(plugin.callsMutex);
    for (const HostCall& c : plugin.calls) {
        const char* tag = c.opcode == kBeginEdit ? "b" : c.opcode == kEndEdit ? "e" : c.opcode == kAutomate ? "a" : nullptr;
        if (!tag) continue;
        if (!trace.empty()) trace += ' ';
        trace += tag + std::to_string(c.index);
    }
    return trace;
}

// What the window shows on the screen right now (no fresh paint).
EditorFrame screenFrame(HWND window) {
    EditorFrame f;
    RECT client{};
    GetClientRect(window, &client);
    f.width = client.right;
    f.height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = f.width;
    info.bmiHeader.biHeight = -f.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, f.width, f.height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    f.pixels.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + f.width * f.height);
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(window, screen);
    return f;
}

// The editor's scale on this display, as the monitor rule gives it.
float expectedScale(bool compact) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const float ui = uiScaleRule(760.f, 740.f, work.right - work.left, work.bottom - work.top, 96);
    return editorScaleFromUiScale(ui, compact);
}

SIZE clientSize(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return SIZE{r.right, r.bottom};
}

bool closeTo(uint32_t actual, uint32_t expected, int tolerance = 6) {
    return colourDistance(actual, expected) <= tolerance;
}

std::string hex(uint32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(c & 0xFFFFFF));
    return text;
}

// Pixels within a logical rectangle whose colour is near `colour`.
int countNear(const EditorFrame& f, float x, float y, float w, float h, uint32_t colour, int tolerance = 24) {
    int count = 0;
    const int x0 = static_cast<int>(x * f.width / 760.f), x1 = static_cast<int>((x + w) * f.width / 760.f);
    const int y0 = static_cast<int>(y * f.height / 740.f), y1 = static_cast<int>((y + h) * f.height / 740.f);
    for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px)
            if (closeTo(f.at(px, py), colour, tolerance)) ++count;
    return count;
}

// Counts WM_PAINT of one window by subclassing it.
struct PaintCounter {
    static inline WNDPROC original = nullptr;
    static inline std::atomic<int> paints{0};
    HWND window;
    explicit PaintCounter(HWND w) : window(w) {
        paints = 0;
        original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PaintCounter::proc)));
    }
    ~PaintCounter() { SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original)); }
    static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_PAINT) ++paints;
        return CallWindowProcW(original, w, m, wp, lp);
    }
};

// Feeds drum-like audio block by block while the editor's timer runs; stops when
// `until` answers true or after `seconds`.
template <class Until>
bool feedAudio(LoadedPlugin& plugin, double seconds, Until until) {
    const int32_t block = 256;
    const std::vector<float> signal = drumLikeSignal(static_cast<size_t>(44100 * seconds) + block, 44100.f, 7, 4410);
    ChannelBuffers in(4, block), out(2, block);
    for (size_t start = 0; start + block <= signal.size(); start += block) {
        for (int32_t i = 0; i < block; ++i) {
            in.channels[0][static_cast<size_t>(i)] = signal[start + static_cast<size_t>(i)];
            in.channels[1][static_cast<size_t>(i)] = signal[start + static_cast<size_t>(i)];
        }
        processReplacing(plugin, in.data(), out.data(), block);
        pumpMessages(5);
        if (until()) return true;
    }
    return false;
}

// Pixels whose colour differs between two frames of the same size.
int differingPixels(const EditorFrame& a, const EditorFrame& b) {
    int differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if ((a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF)) ++differing;
    return differing;
}

class EditorWindowTest : public EditorFixture {
protected:
    // The frame drawn from scratch: a size change drops every layer, so the paint after it
    // draws all of it.
    EditorFrame freshFrame() {
        const SIZE size = clientSize(h.editor);
        SetWindowPos(h.editor, nullptr, 0, 0, size.cx + 8, size.cy + 8, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        frame();
        SetWindowPos(h.editor, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return frame();
    }

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // With meters and lights showing readings, each change in turn leaves a frame (drawn from
    // what was kept) equal to the frame drawn from scratch. The window is `logicalHeight`
    // units high at `scale`.
    void expectEveryChangeGivesTheFreshPicture(const std::vector<Change>& changes, float scale,
                                               float logicalHeight = 740.f) {
        auto* instance = static_cast<PluginInstance*>(h.plugin->effect->user);
        instance->engine.attackMeter = 9.f;
        instance->engine.sustainMeter = -14.f;
        instance->engine.signalPresent = true;
        instance->engine.clipping = false;
        pumpMessages(700);  // the meters reach their readings
        frame();
        for (const Change& change : changes) {
            change.apply();
            pumpMessages(400);
            const EditorFrame kept = frame();
            const EditorFrame fresh = freshFrame();
            ASSERT_EQ(fresh.width, kept.width);
            ASSERT_EQ(fresh.height, kept.height);
            EXPECT_NEAR(kept.height, logicalHeight * scale, 1.5f) << change.what;
            EXPECT_EQ(differingPixels(fresh, kept), 0) << change.what << ", scale " << scale;
        }
        instance->engine.attackMeter = 0.f;
        instance->engine.sustainMeter = 0.f;
        instance->engine.signalPresent = false;
        instance->engine.clipping = false;
        pumpMessages(700);
    }
};

// The verdict an update check leaves, set in the hosted instance's client (the test and the
// plug-in are built from the same headers).
void setUpdateVerdict(LoadedPlugin& plugin, FenrowUpdate::UpdateState state, const char* latest = "3.0.1") {
    auto* instance = static_cast<PluginInstance*>(plugin.effect->user);
    ASSERT_NE(instance->updateClient, nullptr);
    {
        std::lock_guard<std::mutex> lock(instance->updateClient->mutex);
        instance->updateClient->info.latestVersion = latest;
    }
    instance->updateClient->state = state;
}

// Forces the editor window to a scale (a picture at that scale, whatever the monitor says).
void resizeToScale(HWND editor, float scale, float logicalHeight = 740.f) {
    SetWindowPos(editor, nullptr, 0, 0, static_cast<int>(760.f * scale + 0.5f),
                 static_cast<int>(logicalHeight * scale + 0.5f), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Pixels near a colour in a rectangle of window-logical units (the whole window's height
// is `logicalHeight` units).
struct Hits {
    int count = 0;
    float top = 1e9f, bottom = -1e9f, left = 1e9f, right = -1e9f;
};
Hits findNear(const EditorFrame& f, float logicalHeight, float x, float y, float w, float h, uint32_t colour,
              int tolerance) {
    Hits hits;
    const float sx = f.width / 760.f, sy = f.height / logicalHeight;
    for (int py = static_cast<int>(y * sy); py <= static_cast<int>((y + h) * sy) && py < f.height; ++py)
        for (int px = static_cast<int>(x * sx); px <= static_cast<int>((x + w) * sx) && px < f.width; ++px)
            if (closeTo(f.at(px, py), colour, tolerance)) {
                ++hits.count;
                hits.top = std::fmin(hits.top, py / sy);
                hits.bottom = std::fmax(hits.bottom, py / sy);
                hits.left = std::fmin(hits.left, px / sx);
                hits.right = std::fmax(hits.right, px / sx);
            }
    return hits;
}

TEST_F(EditorWindowTest, GetRectFollowsTheMonitorRuleBeforeAndAfterOpening) {
    const EditorPixelSize expected = editorPixelSize(expectedScale(false));
    Vst2Rect* rect = nullptr;
    ASSERT_EQ(dispatch(*h.plugin, kEffEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->right, expected.width);
    EXPECT_EQ(rect->bottom, expected.height);
    EXPECT_EQ(dispatch(*h.plugin, kEffEditGetRect, 0, 0, nullptr), 0);
    // The window has that size.
    const SIZE size = clientSize(h.editor);
    EXPECT_EQ(size.cx, expected.width);
    EXPECT_EQ(size.cy, expected.height);
    // Before any window of a fresh instance: the monitor under the cursor gives the same.
    std::string error;
    LoadedPluginPtr other = loadPlugin(pluginUnderTest(), error);
    ASSERT_TRUE(other) << error;
    Vst2Rect* otherRect = nullptr;
    ASSERT_EQ(dispatch(*other, kEffEditGetRect, 0, 0, &otherRect), 1);
    EXPECT_EQ(otherRect->right, expected.width);
    EXPECT_EQ(otherRect->bottom, expected.height);
}

TEST_F(EditorWindowTest, WindowIsAVisibleChildWithRoundedCorners) {
    EXPECT_EQ(GetParent(h.editor), h.parent);
    const LONG style = GetWindowLongW(h.editor, GWL_STYLE);
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_TRUE(style & WS_VISIBLE);
    wchar_t title[64] = {};
    GetWindowTextW(h.editor, title, 64);
    EXPECT_STREQ(title, L"FenrowDesigner");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(h.editor, GWLP_HINSTANCE));
    ASSERT_TRUE(GetClassInfoExW(module, L"FenrowDesignerEditorClass", &wc));
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS));
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(h.editor, region), COMPLEXREGION);
    const SIZE size = clientSize(h.editor);
    // The corner pixel is cut away, the centre is inside.
    EXPECT_FALSE(PtInRegion(region, 0, 0));
    EXPECT_TRUE(PtInRegion(region, size.cx / 2, size.cy / 2));
    EXPECT_TRUE(PtInRegion(region, size.cx - 1, size.cy / 2));
    DeleteObject(region);
    // effEditOpen without a parent answers 0 and creates nothing.
    EXPECT_EQ(dispatch(*h.plugin, kEffEditOpen, 0, 0, nullptr), 0);
}

TEST_F(EditorWindowTest, DefaultProgramPaintsItsKnobsLedsAndNoBanner) {
    const EditorFrame f = frame();
    ASSERT_GT(f.width, 0);
    // Attack at +9 dB: the amber value arc runs clockwise from the top to 351 degrees.
    const float a = 310.f * 3.14159265f / 180.f;
    EXPECT_TRUE(closeTo(f.atLogical(195 + 40.5f * std::cos(a), 184 + 40.5f * std::sin(a)), 0xE2BC7A))
        << hex(f.atLogical(195 + 40.5f * std::cos(a), 184 + 40.5f * std::sin(a)));
    // Left of the top the arc is not drawn: the track shows.
    const float b = 230.f * 3.14159265f / 180.f;
    EXPECT_TRUE(closeTo(f.atLogical(195 + 40.5f * std::cos(b), 184 + 40.5f * std::sin(b)), 0x1E2838))
        << hex(f.atLogical(195 + 40.5f * std::cos(b), 184 + 40.5f * std::sin(b)));
    // Both indicators unlit without audio.
    EXPECT_TRUE(closeTo(f.atLogical(273.5f, 79), 0x182E22)) << hex(f.atLogical(273.5f, 79));
    EXPECT_TRUE(closeTo(f.atLogical(325.5f, 79), 0x34181A)) << hex(f.atLogical(325.5f, 79));
    // Meter segments unlit, slot A lit, no shield banner.
    EXPECT_TRUE(closeTo(f.atLogical(571, 572), 0x141B28)) << hex(f.atLogical(571, 572));
    EXPECT_EQ(countNear(f, 190, 325, 380, 10, 0x1C0C0E, 6), 0);
}

TEST_F(EditorWindowTest, KnobArcFollowsTheParameter) {
    setParameter(*h.plugin, 2, 0.5f);  // host automation: the editor repaints on its timer
    const EditorFrame f = frame();
    const float a = 310.f * 3.14159265f / 180.f;
    EXPECT_TRUE(closeTo(f.atLogical(195 + 40.5f * std::cos(a), 184 + 40.5f * std::sin(a)), 0x1E2838));
    setParameter(*h.plugin, 2, 0.1f);
    const float b = 200.f * 3.14159265f / 180.f;  // counter-clockwise from the top
    const EditorFrame g = frame();
    EXPECT_TRUE(closeTo(g.atLogical(195 + 40.5f * std::cos(b), 184 + 40.5f * std::sin(b)), 0xE2BC7A))
        << hex(g.atLogical(195 + 40.5f * std::cos(b), 184 + 40.5f * std::sin(b)));
}

TEST_F(EditorWindowTest, DraggingAKnobAutomatesAndSavesASnapshotOnRelease) {
    ASSERT_FLOAT_EQ(param(2), 0.8f);
    sendLeftDown(h.editor, 195, 200);
    EXPECT_EQ(GetCapture(), h.editor);
    sendMouseMove(h.editor, 195, 184, MK_LBUTTON);  // 16 up: +0.1
    EXPECT_NEAR(param(2), 0.9f, 0.008f);
    EXPECT_FALSE(fileExists(sessionFilePath()));  // nothing saved during the drag
    sendMouseMove(h.editor, 195, 120, MK_LBUTTON);  // far up: clamps at 1
    EXPECT_FLOAT_EQ(param(2), 1.f);
    sendMouseMove(h.editor, 195, 208, MK_LBUTTON);  // back below the start: from the start value
    EXPECT_NEAR(param(2), 0.75f, 0.008f);
    sendLeftUp(h.editor, 195, 208);
    EXPECT_NE(GetCapture(), h.editor);
    const auto automate = callsWithOpcode(*h.plugin, kAutomate);
    ASSERT_GE(automate.size(), 3u);
    for (const HostCall& c : automate) EXPECT_EQ(c.index, 2);
    EXPECT_FLOAT_EQ(automate.back().opt, param(2));
    // The release wrote the state chunk into the vault.
    const std::string session = readFileBytes(sessionFilePath());
    EXPECT_EQ(session.rfind("FENROWDESIGNER_V1:", 0), 0u) << session;
    EXPECT_EQ(session, getChunk(*h.plugin));
}

TEST_F(EditorWindowTest, EveryGestureIsOneBeginChangeEndForTheHost) {
    // A drag: begin at the press, automation while moving, end (and the snapshot) at the release.
    sendLeftDown(h.editor, 195, 200);
    EXPECT_EQ(gestureTrace(*h.plugin), "b2");
    sendMouseMove(h.editor, 195, 190, MK_LBUTTON);
    sendMouseMove(h.editor, 195, 180, MK_LBUTTON);
    EXPECT_FALSE(fileExists(sessionFilePath()));
    sendLeftUp(h.editor, 195, 180);
    EXPECT_EQ(gestureTrace(*h.plugin), "b2 a2 a2 e2");
    EXPECT_EQ(readFileBytes(sessionFilePath()), getChunk(*h.plugin));
    // One-step gestures: a switch, the circuit button, a wheel step, a double click, a typed value.
    struct Step {
        const char* what;
        void (*run)(HWND);
        const char* trace;
    };
    const Step steps[] = {
        {"limiter", [](HWND w) { sendClick(w, 480, 306); }, "b6 a6 e6"},
        {"circuit", [](HWND w) { sendClick(w, 120, 450); }, "b1 a1 e1"},
        {"wheel on mix", [](HWND w) { sendWheel(w, 480, 214, -120); }, "b5 a5 e5"},
        {"double click on output", [](HWND w) { sendDoubleClick(w, 195, 594); }, "b4 e4 b4 a4 e4"},
        {"typed output", [](HWND w) {
             sendClick(w, 195, 594);
             sendKeyDown(w, VK_SUBTRACT);
             sendKeyDown(w, '6');
             sendKeyDown(w, VK_RETURN);
         }, "b4 e4 b4 a4 e4"},
    };
    for (const Step& step : steps) {
        clearPluginFiles();
        clearRecordedCalls(*h.plugin);
        step.run(h.editor);
        EXPECT_EQ(gestureTrace(*h.plugin), step.trace) << step.what;
        EXPECT_EQ(readFileBytes(sessionFilePath()), getChunk(*h.plugin)) << step.what;
    }
    // Programs and slots set every parameter: automation only, no parameter held, a snapshot.
    clearPluginFiles();
    clearRecordedCalls(*h.plugin);
    sendClick(h.editor, 443, 25);  // next program
    EXPECT_TRUE(callsWithOpcode(*h.plugin, kBeginEdit).empty());
    EXPECT_TRUE(callsWithOpcode(*h.plugin, kEndEdit).empty());
    EXPECT_EQ(callsWithOpcode(*h.plugin, kAutomate).size(), 12u);
    EXPECT_EQ(readFileBytes(sessionFilePath()), getChunk(*h.plugin));
    // Host-made changes tell the host nothing and save nothing.
    clearPluginFiles();
    clearRecordedCalls(*h.plugin);
    setParameter(*h.plugin, 2, 0.3f);
    EXPECT_EQ(gestureTrace(*h.plugin), "");
    EXPECT_FALSE(fileExists(sessionFilePath()));
}

TEST_F(EditorWindowTest, ClosingTheEditorDuringADragLetsGoOfTheParameter) {
    sendLeftDown(h.editor, 480, 230);
    sendMouseMove(h.editor, 480, 250, MK_LBUTTON);
    closeEditor(h);
    EXPECT_EQ(gestureTrace(*h.plugin), "b5 a5 e5");
    EXPECT_EQ(readFileBytes(sessionFilePath()), getChunk(*h.plugin));
}

TEST_F(EditorWindowTest, HostAutomationIsDrawnWithoutSignal) {
    PaintCounter counter(h.editor);
    sendMouseMove(h.editor, 10, 720);
    pumpMessages(700);  // settled: the timer has stopped repainting
    PaintCounter::paints = 0;
    const float a = 310.f * 3.14159265f / 180.f;  // on the attack arc at +9 dB
    const float ax = 195 + 40.5f * std::cos(a), ay = 184 + 40.5f * std::sin(a);
    ASSERT_TRUE(closeTo(screenFrame(h.editor).atLogical(ax, ay), 0xE2BC7A)) << hex(screenFrame(h.editor).atLogical(ax, ay));
    // The host moves attack to 0 dB from another thread, with the transport stopped.
    std::thread host([&] { setParameter(*h.plugin, 2, 0.5f); });
    host.join();
    pumpMessages(200);
    EXPECT_GE(PaintCounter::paints, 1);
    EXPECT_TRUE(closeTo(screenFrame(h.editor).atLogical(ax, ay), 0x1E2838)) << hex(screenFrame(h.editor).atLogical(ax, ay));
    // Then it rests again.
    pumpMessages(500);
    PaintCounter::paints = 0;
    pumpMessages(400);
    EXPECT_EQ(PaintCounter::paints, 0);
}

TEST_F(EditorWindowTest, ShiftDragTakesFiveHundredUnitsForTheFullRange) {
    setShiftState(true);
    sendLeftDown(h.editor, 480, 230);  // mix knob, at 1.0
    sendMouseMove(h.editor, 480, 330, MK_LBUTTON | MK_SHIFT);  // 100 down: -0.2
    setShiftState(false);
    sendLeftUp(h.editor, 480, 330);
    EXPECT_NEAR(param(5), 0.8f, 0.003f);
}

TEST_F(EditorWindowTest, WheelStepsAndDoubleClickReset) {
    sendWheel(h.editor, 480, 214, -120);
    EXPECT_NEAR(param(5), 0.98f, 1e-5f);
    sendWheel(h.editor, 480, 214, -1);  // the size of the delta does not matter
    EXPECT_NEAR(param(5), 0.96f, 1e-5f);
    setShiftState(true);
    sendWheel(h.editor, 480, 214, 120);
    setShiftState(false);
    EXPECT_NEAR(param(5), 0.962f, 1e-5f);
    sendWheel(h.editor, 300, 600, 120);  // not on a knob: nothing
    EXPECT_NEAR(param(5), 0.962f, 1e-5f);
    EXPECT_TRUE(fileExists(sessionFilePath()));
    sendDoubleClick(h.editor, 195, 594);  // output gain back to 0 dB
    EXPECT_NEAR(param(4), 0.7692f, 1e-6f);
    sendDoubleClick(h.editor, 195, 184);
    EXPECT_NEAR(param(2), 0.5f, 1e-6f);
    const auto automate = callsWithOpcode(*h.plugin, kAutomate);
    ASSERT_FALSE(automate.empty());
    EXPECT_EQ(automate.back().index, 2);
    EXPECT_FLOAT_EQ(automate.back().opt, 0.5f);
}

TEST_F(EditorWindowTest, SwitchButtonsFlipTheirParameters) {
    struct Switch {
        float x, y;
        int param;
    };
    const Switch switches[] = {{270, 450, 7}, {480, 306, 6}, {650, 306, 10}, {480, 346, 9}, {650, 346, 11}};
    for (const Switch& s : switches) {
        const float before = param(s.param);
        clearRecordedCalls(*h.plugin);
        sendClick(h.editor, s.x, s.y);
        EXPECT_EQ(param(s.param), before > 0.5f ? 0.f : 1.f) << "parameter " << s.param;
        const auto automate = callsWithOpcode(*h.plugin, kAutomate);
        ASSERT_EQ(automate.size(), 1u);
        EXPECT_EQ(automate[0].index, s.param);
    }
    EXPECT_TRUE(fileExists(sessionFilePath()));
}

TEST_F(EditorWindowTest, CircuitButtonAndBypassDot) {
    // "CIRCUIT: ACTIVE" in the bright cyan of a lit button.
    EXPECT_GT(countNear(frame(), 48, 434, 140, 34, 0xA2E0F8, 30), 0);
    sendClick(h.editor, 698, 25);  // bypass dot: no parameter change, no snapshot
    EXPECT_EQ(param(1), 1.f);
    EXPECT_TRUE(callsWithOpcode(*h.plugin, kAutomate).empty());
    EXPECT_FALSE(fileExists(sessionFilePath()));
    const EditorFrame bypassed = frame();
    EXPECT_EQ(countNear(bypassed, 48, 434, 140, 34, 0xA2E0F8, 30), 0);  // drawn off
    // The bypass passes the audio through untouched.
    {
        ChannelBuffers in(4, 64), out(2, 64);
        for (int i = 0; i < 64; ++i) in.channels[0][static_cast<size_t>(i)] = in.channels[1][static_cast<size_t>(i)] = 0.25f;
        processReplacing(*h.plugin, in.data(), out.data(), 64);
        EXPECT_EQ(out.channels[0][10], 0.25f);
    }
    // With the bypass set, the circuit button clears it and keeps the circuit on.
    sendClick(h.editor, 118, 451);
    EXPECT_EQ(param(1), 1.f);
    EXPECT_EQ(callsWithOpcode(*h.plugin, kAutomate).size(), 1u);
    EXPECT_GT(countNear(frame(), 48, 434, 140, 34, 0xA2E0F8, 30), 0);
    sendClick(h.editor, 118, 451);
    EXPECT_EQ(param(1), 0.f);
    EXPECT_TRUE(fileExists(sessionFilePath()));
}

TEST_F(EditorWindowTest, SlotsAndProgramArrows) {
    sendClick(h.editor, 522, 115);  // slot B
    EXPECT_NEAR(param(0), 1.f / 3.f, 1e-6f);
    EXPECT_EQ(callsWithOpcode(*h.plugin, kAutomate).size(), 12u);
    sendClick(h.editor, 260, 25);  // previous program from 0: 29
    EXPECT_EQ(dispatch(*h.plugin, kEffGetProgram), 29);
    EXPECT_EQ(currentProgramNameOf(*h.plugin), "30 Drum Room De-Bleed");
    EXPECT_EQ(param(0), 0.f);  // slot A again
    sendClick(h.editor, 443, 25);  // next from 29: 0
    EXPECT_EQ(dispatch(*h.plugin, kEffGetProgram), 0);
    sendClick(h.editor, 443, 25);
    EXPECT_EQ(dispatch(*h.plugin, kEffGetProgram), 1);
    EXPECT_EQ(param(10), 1.f);  // "02 Kick Transient Snap" has the focus filter on
    const std::string session = readFileBytes(sessionFilePath());
    EXPECT_EQ(session.rfind("FENROWDESIGNER_V1:1:", 0), 0u) << session;
}

// The program menu runs its own modal loop; a thread timer posts keys to it.
struct MenuDriver {
    static inline std::vector<UINT> keys;
    static inline HMENU menu = nullptr;
    static inline bool seen = false;
    static void CALLBACK tick(HWND, UINT, UINT_PTR id, DWORD) {
        HWND popup = FindWindowW(L"#32768", nullptr);
        if (!popup) return;
        KillTimer(nullptr, id);
        seen = true;
        menu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1 /* MN_GETHMENU */, 0, 0));
        for (UINT key : keys) PostMessageW(popup, WM_KEYDOWN, key, 0);
    }
    static void arm(std::vector<UINT> k) {
        keys = std::move(k);
        menu = nullptr;
        seen = false;
        SetTimer(nullptr, 0, 30, &MenuDriver::tick);
    }
};

TEST_F(EditorWindowTest, ProgramMenuLoadsTheChosenProgram) {
    // Down three times from no selection: the third entry, "03 Tom Attack Definitn".
    MenuDriver::arm({VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
    sendClick(h.editor, 350, 25);
    ASSERT_TRUE(MenuDriver::seen);
    EXPECT_EQ(dispatch(*h.plugin, kEffGetProgram), 2);
    EXPECT_EQ(callsWithOpcode(*h.plugin, kAutomate).size(), 12u);
    EXPECT_FALSE(IsMenu(MenuDriver::menu));  // destroyed after use
    EXPECT_EQ(readFileBytes(sessionFilePath()).rfind("FENROWDESIGNER_V1:2:", 0), 0u);
}

struct MenuCheck {
    static void CALLBACK tick(HWND, UINT, UINT_PTR id, DWORD) {
        HWND popup = FindWindowW(L"#32768", nullptr);
        if (!popup) return;
        KillTimer(nullptr, id);
        HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, 0x01E1, 0, 0));
        items = GetMenuItemCount(menu);
        checked = -1;
        for (int i = 0; i < items; ++i)
            if (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED) checked = i;
        wchar_t text[64] = {};
        GetMenuStringW(menu, 1012, text, 64, MF_BYCOMMAND);
        name = text;
        PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    }
    static inline int items = 0;
    static inline int checked = -1;
    static inline std::wstring name;
};

TEST_F(EditorWindowTest, ProgramMenuMarksTheCurrentProgramAndEscapeChangesNothing) {
    dispatch(*h.plugin, kEffSetProgram, 0, 5);
    clearRecordedCalls(*h.plugin);
    SetTimer(nullptr, 0, 30, &MenuCheck::tick);
    sendClick(h.editor, 350, 25);
    EXPECT_EQ(MenuCheck::items, 30);
    EXPECT_EQ(MenuCheck::checked, 5);
    EXPECT_EQ(MenuCheck::name, L"13 SC Kick Ducking");
    EXPECT_EQ(dispatch(*h.plugin, kEffGetProgram), 5);
    EXPECT_TRUE(callsWithOpcode(*h.plugin, kAutomate).empty());
    EXPECT_FALSE(fileExists(sessionFilePath()));
}

TEST_F(EditorWindowTest, CompactDotResizesAndTellsTheHost) {
    const EditorPixelSize compact = editorPixelSize(expectedScale(true));
    const EditorPixelSize normal = editorPixelSize(expectedScale(false));
    sendClick(h.editor, 718, 25);
    auto sizes = callsWithOpcode(*h.plugin, kSizeWindow);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].index, compact.width);
    EXPECT_EQ(sizes[0].value, compact.height);
    EXPECT_EQ(clientSize(h.editor).cx, compact.width);
    EXPECT_EQ(clientSize(h.editor).cy, compact.height);
    Vst2Rect* rect = nullptr;
    dispatch(*h.plugin, kEffEditGetRect, 0, 0, &rect);
    EXPECT_EQ(rect->right, compact.width);
    // Back to the normal size: the rounded region grows with the window.
    sendClick(h.editor, 718, 25);  // logical coordinates are the same at any scale
    sizes = callsWithOpcode(*h.plugin, kSizeWindow);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].index, normal.width);
    EXPECT_EQ(clientSize(h.editor).cx, normal.width);
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(GetWindowRgn(h.editor, region), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(region, normal.width - 1, normal.height / 2));
    EXPECT_TRUE(PtInRegion(region, normal.width / 2, normal.height - 1));
    DeleteObject(region);
    // The buffers follow the new size.
    EXPECT_EQ(frame().width, normal.width);
    EXPECT_TRUE(callsWithOpcode(*h.plugin, kAutomate).empty());
    EXPECT_FALSE(fileExists(sessionFilePath()));
}

TEST_F(EditorWindowTest, RecoverBringsBackTheLastEditorState) {
    sendWheel(h.editor, 195, 340, 120);  // sustain 0.4 -> 0.42, saved
    const float saved = param(3);
    setParameter(*h.plugin, 3, 0.9f);  // host automation: not saved
    sendClick(h.editor, 497, 25);
    EXPECT_FLOAT_EQ(param(3), saved);
    EXPECT_TRUE(callsWithOpcode(*h.plugin, kAutomate).size() == 1u);  // only the wheel's
    // RECOVER is lit amber once a snapshot exists.
    EXPECT_GT(countNear(frame(), 462, 12, 70, 26, 0xE2BC7A, 20), 0);
}

TEST_F(EditorWindowTest, LiveAudioLightsTheIndicatorAndAMeter) {
    auto lit = [&] {
        const EditorFrame f = frame();
        return closeTo(f.atLogical(273.5f, 79), 0x38DA8E) &&
               (closeTo(f.atLogical(571, 572), 0xE2BC7A) || closeTo(f.atLogical(559, 572), 0xE2BC7A));
    };
    EXPECT_TRUE(feedAudio(*h.plugin, 3.0, lit)) << "no lit SIG indicator and attack segment";
}

TEST_F(EditorWindowTest, TimerStopsRepaintingOnceIdle) {
    PaintCounter counter(h.editor);
    sendMouseMove(h.editor, 10, 720);
    pumpMessages(700);
    const int settling = PaintCounter::paints;
    EXPECT_GE(settling, 10);
    EXPECT_LE(settling, 18);
    PaintCounter::paints = 0;
    pumpMessages(600);
    EXPECT_EQ(PaintCounter::paints, 0);
    // A drag in progress keeps it animating.
    sendLeftDown(h.editor, 480, 214);
    PaintCounter::paints = 0;
    pumpMessages(600);
    EXPECT_GE(PaintCounter::paints, 15);
    sendLeftUp(h.editor, 480, 214);
}

TEST_F(EditorWindowTest, HoverLightsTheBadgeFlagAndTheKnobLabel) {
    const EditorFrame before = frame();
    sendMouseMove(h.editor, 480, 214);  // mix knob: its label turns bright amber
    const EditorFrame hovered = frame();
    EXPECT_EQ(countNear(before, 430, 160, 100, 18, 0xF6DAA2, 30), 0);
    EXPECT_GT(countNear(hovered, 430, 160, 100, 18, 0xF6DAA2, 30), 0);
    sendMouseMove(h.editor, 500, 25);  // RECOVER hovered: its caption brightens
    EXPECT_GT(countNear(frame(), 466, 16, 62, 18, 0xE4ECF8, 30), 0);
}

TEST_F(EditorWindowTest, EveryButtonLightsUnderTheMouseAndGoesOutWhenTheMouseLeaves) {
    struct Button {
        const char* name;
        float x, y, w, h;
    };
    const Button buttons[] = {
        {"previous", 248, 12, 22, 26}, {"program", 274, 12, 154, 26}, {"next", 432, 12, 22, 26},
        {"recover", 462, 12, 70, 26},  {"feedback", 538, 12, 72, 26}, {"circuit", 48, 434, 140, 34},
        {"link", 202, 434, 140, 34},   {"slot A", 404, 100, 76, 30},  {"slot D", 650, 100, 76, 30},
        {"limiter", 404, 290, 156, 32}, {"focus", 570, 290, 156, 32}, {"solo", 404, 330, 156, 32},
        {"external", 570, 330, 156, 32},
    };
    sendMouseMove(h.editor, 10, 720);
    const EditorFrame rest = frame();
    auto differing = [](const EditorFrame& a, const EditorFrame& b, const Button& r) {
        int count = 0;
        for (float y = r.y + 1; y < r.y + r.h - 1; y += 0.5f)
            for (float x = r.x + 1; x < r.x + r.w - 1; x += 0.5f)
                if ((a.atLogical(x, y) & 0xFFFFFF) != (b.atLogical(x, y) & 0xFFFFFF)) ++count;
        return count;
    };
    for (const Button& b : buttons) {
        sendMouseMove(h.editor, b.x + b.w / 2, b.y + b.h / 2);
        EXPECT_GT(differing(rest, frame(), b), 20) << b.name << " shows no hover look";
    }
    // The mouse leaves the window: nothing stays lit.
    sendMouseMove(h.editor, 480, 306);
    SendMessageW(h.editor, WM_MOUSELEAVE, 0, 0);
    const EditorFrame left = frame();
    for (const Button& b : buttons) EXPECT_EQ(differing(rest, left, b), 0) << b.name << " still lit";
    // Knob and header dot hover go out too.
    sendMouseMove(h.editor, 480, 214);
    SendMessageW(h.editor, WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(countNear(frame(), 430, 160, 100, 18, 0xF6DAA2, 30), 0);
}

TEST_F(EditorWindowTest, UpdateBannerGetsABandOfItsOwnAndCoversNoTitle) {
    using FenrowUpdate::UpdateState;
    const SIZE before = clientSize(h.editor);
    clearRecordedCalls(*h.plugin);
    setUpdateVerdict(*h.plugin, UpdateState::UpdateAvailable);
    pumpMessages(100);  // the timer gives the banner its band
    const float scale = before.cx / 760.f;
    const SIZE grown = clientSize(h.editor);
    EXPECT_EQ(grown.cx, before.cx);
    EXPECT_NEAR(grown.cy, 767.f * scale, 1.5f);
    const auto resized = callsWithOpcode(*h.plugin, kSizeWindow);
    ASSERT_FALSE(resized.empty());
    EXPECT_EQ(resized.back().value, grown.cy);
    const EditorFrame f = frame();
    // Banner fill and its amber rules in rows 51 to 77, the panel titles and the indicator
    // boxes 27 units lower, whole, below it.
    EXPECT_TRUE(closeTo(f.at(static_cast<int>(40 * scale), static_cast<int>(64 * scale)), 0x0E1219))
        << hex(f.at(static_cast<int>(40 * scale), static_cast<int>(64 * scale)));
    const Hits banner = findNear(f, 767, 0, 48, 760, 32, 0xEAB308, 40);
    EXPECT_GE(banner.top, 50.f);
    EXPECT_LE(banner.bottom, 78.5f);
    for (float titleX : {35.f, 405.f}) {
        const Hits title = findNear(f, 767, titleX, 78, 200, 30, 0xCEDAEA, 40);
        EXPECT_GT(title.count, 20) << titleX;
        EXPECT_GT(title.top, 79.f) << titleX << " title under the banner";
    }
    const Hits ledRims = findNear(f, 767, 262, 60, 104, 60, 0x1C2738, 12);
    EXPECT_GT(ledRims.top, 79.f);
    // A press on the limiter below the band is the limiter's.
    const float limiter = param(6);
    sendClick(h.editor, 480, 306 + 27);
    EXPECT_EQ(param(6), limiter > 0.5f ? 0.f : 1.f);
    // The verdict goes back: the band goes, the host is told again.
    setUpdateVerdict(*h.plugin, UpdateState::UpToDate);
    pumpMessages(100);
    EXPECT_EQ(clientSize(h.editor).cy, before.cy);
}

TEST_F(EditorWindowTest, BadgeTextStaysOnOneLineInsideTheBadgeAtEveryScale) {
    using FenrowUpdate::UpdateState;
    struct Look {
        UpdateState state;
        uint32_t fill;
    };
    const Look looks[] = {{UpdateState::UpdateAvailable, 0x1C140A}, {UpdateState::UpToDate, 0x0B1412},
                          {UpdateState::CheckFailed, 0x0D1118}};
    for (const Look& look : looks) {
        setUpdateVerdict(*h.plugin, look.state);
        pumpMessages(60);
        const float height = look.state == UpdateState::UpdateAvailable ? 767.f : 740.f;
        for (float scale : {0.65f, 0.92f, 1.f, 2.f}) {
            resizeToScale(h.editor, scale, height);
            const EditorFrame f = frame();
            // Ink: whatever is not the fill, right of the dot and inside the border.
            Hits ink;
            const float sx = f.width / 760.f, sy = f.height / height;
            for (int py = static_cast<int>(14 * sy); py <= static_cast<int>(36 * sy); ++py)
                for (int px = static_cast<int>(630 * sx); px <= static_cast<int>(682.5f * sx); ++px)
                    if (colourDistance(f.at(px, py), look.fill) > 60) {
                        ++ink.count;
                        ink.top = std::fmin(ink.top, py / sy);
                        ink.bottom = std::fmax(ink.bottom, py / sy);
                    }
            const std::string where = "scale " + std::to_string(scale) + " state " + std::to_string(static_cast<int>(look.state));
            ASSERT_GT(ink.count, 5) << where;
            // One line of 10-pixel type is at most about 11 units tall; two would be 20.
            EXPECT_LE(ink.bottom - ink.top, 12.5f) << where;
            // Centred: as much room above as below.
            EXPECT_NEAR((ink.top + ink.bottom) / 2.f, 25.f, 2.5f) << where;
        }
    }
}

TEST_F(EditorWindowTest, KnobCapRimHasNoBrightSeamAtItsBottom) {
    for (float scale : {0.65f, 1.f, 1.15f, 2.f}) {
        resizeToScale(h.editor, scale);
        const EditorFrame f = frame();
        static const float kKnobs[][3] = {{195, 184, 42}, {195, 340, 42}, {195, 594, 42}, {480, 214, 30}, {650, 214, 30}};
        for (const auto& k : kKnobs) {
            // The cap's rim ends in a dark, faint colour at the bottom; the seam was #657F9A.
            int brightest = 0;
            for (float y = k[1] + 0.8f * k[2] - 2.f; y <= k[1] + 0.8f * k[2] + 3.f; y += 0.25f)
                for (float dx : {-1.f, 0.f, 1.f}) {
                    const uint32_t c = f.atLogical(k[0] + dx, y);
                    brightest = std::max(brightest, redOf(c) + greenOf(c) + blueOf(c));
                }
            EXPECT_LT(brightest, 150) << "knob at " << k[0] << "," << k[1] << " scale " << scale;
        }
    }
}

TEST_F(EditorWindowTest, RedrawingOnlyWhatChangedGivesTheSamePictureAsAFullPaint) {
    frame();
    sendClick(h.editor, 195, 594);  // output selected for typing
    sendKeyDown(h.editor, VK_SUBTRACT);
    sendKeyDown(h.editor, '6');
    frame();
    sendKeyDown(h.editor, VK_RETURN);
    sendMouseMove(h.editor, 698, 25);
    frame();
    sendClick(h.editor, 698, 25);  // bypass dot
    sendClick(h.editor, 522, 115);  // slot B
    frame();
    sendClick(h.editor, 650, 306);  // focus filter
    sendMouseMove(h.editor, 480, 214);
    frame();
    sendLeftDown(h.editor, 195, 340);  // drag sustain
    sendMouseMove(h.editor, 195, 300, MK_LBUTTON);
    frame();
    sendMouseMove(h.editor, 195, 320, MK_LBUTTON);
    sendLeftUp(h.editor, 195, 320);
    setParameter(*h.plugin, 2, 0.1f);  // host automation
    frame();
    sendMouseMove(h.editor, 497, 25);
    setParameter(*h.plugin, 8, 0.9f);
    const EditorFrame partial = frame();
    const EditorFrame full = freshFrame();
    ASSERT_EQ(partial.width, full.width);
    ASSERT_EQ(partial.height, full.height);
    EXPECT_EQ(differingPixels(partial, full), 0);
}

// The texts of a full redraw come from what earlier paints drew where the pixels under
// them are the same: the picture is the one drawn from scratch, to the byte.
TEST_F(EditorWindowTest, KeptTextsGiveTheSamePictureAsTextsDrawnAfresh) {
    auto* instance = static_cast<PluginInstance*>(h.plugin->effect->user);
    for (float scale : {1.f, 2.f}) {
        // A size change drops everything kept: this paint draws every text afresh.
        resizeToScale(h.editor, scale);
        const EditorFrame fresh = frame();
        // Values and hover looks come and go and come back, drawn partly from kept texts.
        const float output = param(4);
        setParameter(*h.plugin, 4, 0.9f);
        frame();
        setParameter(*h.plugin, 4, output);
        sendMouseMove(h.editor, 480, 306);  // limiter button
        frame();
        sendMouseMove(h.editor, 5, 700);
        frame();
        // The shield banner comes and goes: two redraws of every control.
        instance->shieldTripped = true;
        frame();
        instance->shieldTripped = false;
        const EditorFrame kept = frame();
        ASSERT_EQ(fresh.width, kept.width);
        ASSERT_EQ(fresh.height, kept.height);
        EXPECT_EQ(differingPixels(fresh, kept), 0) << "scale " << scale;
    }
}

// Program and slot changes redraw their knobs, texts and plot in a pass clipped to them,
// and the frame takes back only what that pass and the live layer drew; meters, lights
// and the badge's hover look come and go over it. Back where it started, the picture is
// the one a fresh paint draws, to the byte.
TEST_F(EditorWindowTest, ProgramSlotAndMeterChangesOverKeptFramesGiveTheFreshPicture) {
    auto* instance = static_cast<PluginInstance*>(h.plugin->effect->user);
    auto settle = [&] {
        pumpMessages(700);  // the meters reach their readings, the lights follow
        return frame();
    };
    // A slot change saves a snapshot, which lights RECOVER: lit before the first picture.
    sendClick(h.editor, 522, 115);
    sendClick(h.editor, 440, 115);
    for (float scale : {1.f, 2.f}) {
        dispatch(*h.plugin, kEffSetProgram, 0, 5);
        resizeToScale(h.editor, scale);  // every layer drawn again
        const EditorFrame fresh = settle();
        dispatch(*h.plugin, kEffSetProgram, 0, 17);
        frame();
        sendClick(h.editor, 522, 115);  // slot B
        frame();
        sendClick(h.editor, 440, 115);  // slot A
        frame();
        sendMouseMove(h.editor, 650, 25);  // the badge lit
        instance->engine.attackMeter = 9.f;
        instance->engine.sustainMeter = -14.f;
        instance->engine.signalPresent = true;
        instance->engine.clipping = true;
        const EditorFrame lit = settle();
        EXPECT_GT(differingPixels(fresh, lit), 0) << "scale " << scale;
        instance->engine.attackMeter = 0.f;
        instance->engine.sustainMeter = 0.f;
        instance->engine.signalPresent = false;
        instance->engine.clipping = false;
        sendMouseMove(h.editor, 5, 700);
        settle();
        dispatch(*h.plugin, kEffSetProgram, 0, 5);
        const EditorFrame back = settle();
        ASSERT_EQ(fresh.width, back.width);
        ASSERT_EQ(fresh.height, back.height);
        EXPECT_EQ(differingPixels(fresh, back), 0) << "scale " << scale;
    }
}

// The frame keeps the lights and meters while their readings hold, and draws them again
// when a controls pass drew over them or they changed: whatever the pass draws around them
// (the plot right above the meters, a knob, the slot row, the badge's hover look), the
// picture is the one a paint from scratch draws with the same readings.
TEST_F(EditorWindowTest, LightsAndMetersKeptAcrossControlChangesGiveTheFreshPicture) {
    auto* instance = static_cast<PluginInstance*>(h.plugin->effect->user);
    const std::vector<Change> changes = {
        {"attack (knob and plot)", [&] { setParameter(*h.plugin, 2, 0.9f); }},
        {"mix (knob and plot)", [&] { setParameter(*h.plugin, 5, 0.3f); }},
        {"output knob", [&] { setParameter(*h.plugin, 4, 0.2f); }},
        {"slot B", [&] { sendClick(h.editor, 522, 115); }},
        {"feedback hovered, beside the badge", [&] { sendMouseMove(h.editor, 574, 25); }},
        {"badge hovered", [&] { sendMouseMove(h.editor, 650, 25); }},
        {"badge left", [&] { sendMouseMove(h.editor, 5, 700); }},
        {"meters move", [&] { instance->engine.attackMeter = -4.f; }},
        {"lights change", [&] { instance->engine.clipping = true; }},
        {"program 9", [&] { dispatch(*h.plugin, kEffSetProgram, 0, 9); }},
    };
    for (float scale : {1.f, 2.f}) {
        resizeToScale(h.editor, scale);
        expectEveryChangeGivesTheFreshPicture(changes, scale);
    }
}

// The same with the update banner shown: the frame keeps the badge, the banner, the lights
// and the meters while their looks hold, and copies back only what changed, though the
// band moves everything below the header down. Whatever changes (a control below the band,
// one in the header beside it, the hover of the badge or the banner, the version named),
// the picture is the one a paint from scratch draws.
TEST_F(EditorWindowTest, LiveLayerKeptWithTheUpdateBannerShownGivesTheFreshPicture) {
    using FenrowUpdate::UpdateState;
    auto* instance = static_cast<PluginInstance*>(h.plugin->effect->user);
    const float band = 27.f;  // window units below the header move down by the banner's band
    const std::vector<Change> changes = {
        {"attack (knob and plot)", [&] { setParameter(*h.plugin, 2, 0.9f); }},
        {"output knob", [&] { setParameter(*h.plugin, 4, 0.2f); }},
        {"slot B", [&] { sendClick(h.editor, 522, 115 + band); }},
        {"banner hovered", [&] { sendMouseMove(h.editor, 300, 64); }},
        {"badge hovered, from the banner", [&] { sendMouseMove(h.editor, 650, 25); }},
        {"feedback hovered, beside the badge", [&] { sendMouseMove(h.editor, 574, 25); }},
        {"program name hovered, over the banner", [&] { sendMouseMove(h.editor, 350, 25); }},
        {"lights hovered, under the banner", [&] { sendMouseMove(h.editor, 300, 79 + band); }},
        {"mouse gone", [&] { sendMouseMove(h.editor, 5, 700 + band); }},
        {"meters move", [&] { instance->engine.attackMeter = -4.f; }},
        {"lights change", [&] { instance->engine.clipping = true; }},
        {"program 9", [&] { dispatch(*h.plugin, kEffSetProgram, 0, 9); }},
        {"another version named", [&] { setUpdateVerdict(*h.plugin, UpdateState::UpdateAvailable, "3.1.4"); }},
        {"banner hovered again", [&] { sendMouseMove(h.editor, 500, 70); }},
    };
    setUpdateVerdict(*h.plugin, UpdateState::UpdateAvailable);
    pumpMessages(100);  // the timer gives the banner its band
    for (float scale : {1.f, 2.f}) {
        resizeToScale(h.editor, scale, 740.f + band);
        setUpdateVerdict(*h.plugin, UpdateState::UpdateAvailable);
        expectEveryChangeGivesTheFreshPicture(changes, scale, 740.f + band);
    }
}

// Typed value entry ------------------------------------------------------------------

TEST_F(EditorWindowTest, TypedEntryFromTheWindow) {
    sendClick(h.editor, 195, 594);  // output gain selected
    EXPECT_EQ(GetFocus(), h.editor);
    EXPECT_EQ(countNear(frame(), 151, 522, 88, 21, 0xF6DAA2, 20), 0);
    sendKeyDown(h.editor, VK_SUBTRACT);
    sendKeyDown(h.editor, '6');
    // The box above the knob shows the text.
    EXPECT_GT(countNear(frame(), 151, 522, 88, 21, 0xF6DAA2, 20), 20);
    EXPECT_FLOAT_EQ(param(4), 0.7692f);
    clearRecordedCalls(*h.plugin);
    sendKeyDown(h.editor, VK_RETURN);
    EXPECT_NEAR(param(4), 14.f / 26.f, 1e-5f);
    const auto automate = callsWithOpcode(*h.plugin, kAutomate);
    ASSERT_EQ(automate.size(), 1u);
    EXPECT_EQ(automate[0].index, 4);
    EXPECT_EQ(readFileBytes(sessionFilePath()), getChunk(*h.plugin));
    EXPECT_EQ(countNear(frame(), 151, 522, 88, 21, 0xF6DAA2, 20), 0);  // text gone, knob kept
    // The knob stays selected: another value at once, clamped to the range.
    for (UINT k : {UINT('5'), UINT('0'), UINT(VK_RETURN)}) sendKeyDown(h.editor, k);
    EXPECT_FLOAT_EQ(param(4), 1.f);
}

TEST_F(EditorWindowTest, TypedEntryFromTheHost) {
    // No knob selected: not handled.
    EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, '5', 0), 0);
    sendClick(h.editor, 650, 214);  // SC frequency
    EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, 13, 0), 0);  // Enter on an empty entry
    for (char c : std::string("50000")) EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, c, 0), 1);
    EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, 0, 1), 1);   // back: "5000"
    EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, 0, 19), 1);  // keypad Enter commits
    EXPECT_NEAR(param(8), std::log10(5000.f / 20.f) / 3.f, 1e-5f);
    EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, '7', 0), 1);
    EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, 0, 6), 1);  // cancel
    EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, 0, 6), 0);  // nothing left to cancel
    // A click outside every knob ends typing.
    sendClick(h.editor, 600, 720);
    EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, '1', 0), 0);
    EXPECT_TRUE(fileExists(sessionFilePath()));
}

TEST_F(EditorWindowTest, AbandonedTypedEntryExpiresAfterEightSeconds) {
    sendClick(h.editor, 195, 594);
    sendKeyDown(h.editor, '3');
    pumpMessages(7000);
    EXPECT_GT(countNear(frame(), 151, 522, 88, 21, 0xF6DAA2, 20), 20);  // still there at 7 s
    pumpMessages(1300);
    EXPECT_EQ(countNear(frame(), 151, 522, 88, 21, 0xF6DAA2, 20), 0);
    EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, 13, 0), 0);  // Enter finds nothing
    EXPECT_FLOAT_EQ(param(4), 0.7692f);
}

// Hiding -----------------------------------------------------------------------------

TEST(EditorHideDot, HidesAHostFrameThatFitsTheEditor) {
    EditorHarness h;
    std::string error;
    ASSERT_TRUE(loadEditorPlugin(h, pluginUnderTest(), error)) << error;
    const EditorPixelSize size = editorPixelSize(expectedScale(false));
    ASSERT_TRUE(createHostFrame(h, size.width, size.height, false));
    ASSERT_TRUE(openEditor(h));
    sendClick(h.editor, 738, 25);
    EXPECT_FALSE(IsWindowVisible(h.frame));
    closeEditor(h);
    unloadPlugin(*h.plugin);
    destroyHostFrame(h);
}

TEST(EditorHideDot, HidesOnlyTheParentInsideALargerHostWindow) {
    EditorHarness h;
    std::string error;
    ASSERT_TRUE(loadEditorPlugin(h, pluginUnderTest(), error)) << error;
    ASSERT_TRUE(createHostFrame(h, 1200, 900, true));
    ASSERT_TRUE(openEditor(h));
    sendClick(h.editor, 738, 25);
    EXPECT_TRUE(IsWindowVisible(h.frame));
    EXPECT_FALSE(IsWindowVisible(h.parent));
    EXPECT_TRUE(IsWindow(h.editor));
    closeEditor(h);
    unloadPlugin(*h.plugin);
    destroyHostFrame(h);
}

}  // namespace

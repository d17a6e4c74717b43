// Opening, closing and destroying the editor of the built plug-in under Wine: reopening,
// closing the plug-in with the editor open, a host that opens twice, processing on
// another thread, resources over many cycles, and a fault inside painting.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/editor/editor_test_support.h"
#include "tests/host/test_host.h"

namespace {

bool closeTo(uint32_t actual, uint32_t expected, int tolerance = 6) {
    return colourDistance(actual, expected) <= tolerance;
}

int editorWindowsUnder(HWND parent) {
    int count = 0;
    for (HWND w = FindWindowExW(parent, nullptr, L"FenrowDesignerEditorClass", nullptr); w;
         w = FindWindowExW(parent, w, L"FenrowDesignerEditorClass", nullptr))
        ++count;
    return count;
}

// Slot A's lit amber outline: the frame really was painted.
bool paintedSlotA(HWND editor) {
    const EditorFrame f = captureEditorFrame(editor);
    return f.width > 0 && closeTo(f.atLogical(404.6f, 115), 0xE2BC7A, 40);
}

using EditorLifecycleTest = EditorFixture;

TEST_F(EditorLifecycleTest, ReopensAfterCloseWithGdiplusStartedAgain) {
    ASSERT_TRUE(paintedSlotA(h.editor));
    HWND first = h.editor;
    closeEditor(h);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(editorWindowsUnder(h.parent), 0);
    EXPECT_EQ(dispatch(*h.plugin, kEffEditClose), 1);  // closing twice is harmless
    ASSERT_TRUE(openEditor(h));
    EXPECT_TRUE(paintedSlotA(h.editor));
    // State kept across the close: a selected knob and the compact size.
    sendClick(h.editor, 195, 594);
    sendKeyDown(h.editor, '2');
    closeEditor(h);
    ASSERT_TRUE(openEditor(h));
    EXPECT_EQ(dispatch(*h.plugin, kEffEditKeyDown, 13, 0), 1);
    EXPECT_NEAR(param(4), 22.f / 26.f, 1e-5f);
}

TEST_F(EditorLifecycleTest, ClosingThePluginDestroysAnOpenEditorFirst) {
    HWND editor = h.editor;
    closePlugin(*h.plugin);
    EXPECT_FALSE(IsWindow(editor));
    drainMessages();
}

TEST_F(EditorLifecycleTest, OpeningTwiceKeepsTheLastWindowAndClosingThePluginLeavesNone) {
    HWND first = h.editor;
    dispatch(*h.plugin, kEffEditOpen, 0, 0, h.parent);
    EXPECT_EQ(editorWindowsUnder(h.parent), 2);
    HWND second = nullptr;
    for (HWND w = FindWindowExW(h.parent, nullptr, L"FenrowDesignerEditorClass", nullptr); w;
         w = FindWindowExW(h.parent, w, L"FenrowDesignerEditorClass", nullptr))
        if (w != first) second = w;
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(paintedSlotA(first));
    EXPECT_TRUE(paintedSlotA(second));
    dispatch(*h.plugin, kEffEditClose);  // the stored handle is the second window
    EXPECT_FALSE(IsWindow(second));
    EXPECT_TRUE(IsWindow(first));
    EXPECT_TRUE(paintedSlotA(first));  // still paints after its sibling's resources went
    // No window may outlive the instance it points to.
    closePlugin(*h.plugin);
    EXPECT_FALSE(IsWindow(first));
}

TEST_F(EditorLifecycleTest, HostDestroyingItsWindowFirstLeavesACleanClose) {
    HWND editor = h.editor;
    DestroyWindow(h.frame);
    h.frame = h.parent = nullptr;
    EXPECT_FALSE(IsWindow(editor));
    EXPECT_EQ(dispatch(*h.plugin, kEffEditClose), 1);
    Vst2Rect* rect = nullptr;
    EXPECT_EQ(dispatch(*h.plugin, kEffEditGetRect, 0, 0, &rect), 1);
    h.editor = nullptr;
}

TEST_F(EditorLifecycleTest, OpensAndClosesWhileAudioRunsOnAnotherThread) {
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    LoadedPlugin& plugin = *h.plugin;
    std::thread audio([&] {
        const std::vector<float> signal = drumLikeSignal(44100, 44100.f, 3, 2205);
        ChannelBuffers in(4, 128), out(2, 128);
        size_t at = 0;
        while (!stop) {
            for (int i = 0; i < 128; ++i, at = (at + 1) % signal.size())
                in.channels[0][static_cast<size_t>(i)] = in.channels[1][static_cast<size_t>(i)] = signal[at];
            processReplacing(plugin, in.data(), out.data(), 128);
            ++blocks;
        }
    });
    for (int round = 0; round < 40; ++round) {
        closeEditor(h);
        ASSERT_TRUE(openEditor(h)) << round;
        pumpMessages(15);
        sendMouseMove(h.editor, 195, 184);
        captureEditorFrame(h.editor);
    }
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 100);
    EXPECT_TRUE(paintedSlotA(h.editor));
}

TEST_F(EditorLifecycleTest, ResourcesStayStableOverAThousandOpenPaintCloseCycles) {
    auto cycle = [&] {
        closeEditor(h);
        ASSERT_TRUE(openEditor(h));  // runs the message loop: the first WM_PAINT
        InvalidateRect(h.editor, nullptr, FALSE);
        UpdateWindow(h.editor);  // and a second one on the kept buffers
    };
    for (int i = 0; i < 20; ++i) cycle();  // warm caches first
    const DWORD gdiBefore = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    const DWORD userBefore = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    const size_t headroomBefore = gdiHeadroom();
    const size_t heapBefore = heapBytesInUse();
    for (int i = 0; i < 1000; ++i) {
        cycle();
        if (HasFatalFailure()) return;
    }
    closeEditor(h);
    ASSERT_TRUE(openEditor(h));
    EXPECT_TRUE(paintedSlotA(h.editor));
    closeEditor(h);
    EXPECT_EQ(editorWindowsUnder(h.parent), 0);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdiBefore);
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), userBefore);
    // Wine answers 0 above; these two measure what GDI and the heaps really hold.
    const size_t headroomAfter = gdiHeadroom();
    EXPECT_GE(headroomAfter + 4, headroomBefore) << "GDI objects leaked: " << headroomBefore - headroomAfter;
    const size_t heapAfter = heapBytesInUse();
    EXPECT_LT(heapAfter, heapBefore + 64 * 1024) << "heap grew by " << heapAfter - heapBefore << " bytes";
    std::printf("GDI headroom %zu -> %zu, heap in use %zu -> %zu bytes\n", headroomBefore, headroomAfter,
                heapBefore, heapAfter);
    ASSERT_TRUE(openEditor(h));
}

// A fault inside painting, through a test build of the plug-in that can be told to fault.
class EditorPaintFaultTest : public EditorFixture {
protected:
    void SetUp() override {
        clearPluginFiles();
        openWith(FENROW_EDITOR_TEST_DLL);
        setFault = reinterpret_cast<void (*)(int)>(h.plugin->loader->symbol(h.plugin->module, "fenrowEditorTestSetPaintFault"));
        tripShield = reinterpret_cast<void (*)(Vst2Effect*)>(
            h.plugin->loader->symbol(h.plugin->module, "fenrowEditorTestTripShield"));
        ASSERT_NE(setFault, nullptr);
        ASSERT_NE(tripShield, nullptr);
    }
    void TearDown() override {
        if (setFault) setFault(0);
        EditorFixture::TearDown();
    }
    void (*setFault)(int) = nullptr;
    void (*tripShield)(Vst2Effect*) = nullptr;
};

// What the processing guard does after a fault, without the fault: the banner, the
// pass-through and the engine reset are the editor's part.
TEST_F(EditorPaintFaultTest, ShieldBannerAndResetEngine) {
    const SIZE before = [&] {
        RECT r{};
        GetClientRect(h.editor, &r);
        return SIZE{r.right, r.bottom};
    }();
    const float scale = before.cx / 760.f;
    // Pixels near a colour in a rectangle of window units (the band included).
    auto nearCount = [&](const EditorFrame& f, float x, float y, float w, float hgt, uint32_t colour, int tolerance) {
        int count = 0;
        for (int py = static_cast<int>(y * scale); py <= static_cast<int>((y + hgt) * scale) && py < f.height; ++py)
            for (int px = static_cast<int>(x * scale); px <= static_cast<int>((x + w) * scale) && px < f.width; ++px)
                if (colourDistance(f.at(px, py), colour) <= tolerance) ++count;
        return count;
    };
    tripShield(h.plugin->effect);
    pumpMessages(100);  // the timer gives the banner its band: the window grows by it
    const EditorFrame tripped = captureEditorFrame(h.editor);
    EXPECT_NEAR(tripped.height, 786.f * scale, 1.5f);
    EXPECT_GT(nearCount(tripped, 20, 58, 200, 30, 0x1C0C0E, 8), 100);
    EXPECT_GT(nearCount(tripped, 600, 59, 140, 30, 0xF6DAA2, 30), 0);  // "RESET ENGINE", lit
    // The band hides nothing: the panel titles sit below it.
    EXPECT_GT(nearCount(tripped, 35, 62 + 46 + 8, 200, 14, 0xCEDAEA, 40), 20);
    ChannelBuffers in(4, 64), out(2, 64);
    for (int i = 0; i < 64; ++i) in.channels[0][static_cast<size_t>(i)] = 0.125f;
    processReplacing(*h.plugin, in.data(), out.data(), 64);
    EXPECT_EQ(out.channels[0][5], 0.125f);  // passed through while tripped
    sendClick(h.editor, 560, 74);  // beside the button: nothing
    EXPECT_GT(nearCount(captureEditorFrame(h.editor), 20, 58, 200, 30, 0x1C0C0E, 8), 100);
    sendClick(h.editor, 670, 74);
    const EditorFrame reset = captureEditorFrame(h.editor);
    EXPECT_EQ(reset.height, before.cy);  // the band went with the banner
    EXPECT_EQ(nearCount(reset, 20, 58, 200, 30, 0x1C0C0E, 8), 0);
    processReplacing(*h.plugin, in.data(), out.data(), 64);
    EXPECT_NE(out.channels[0][5], 0.125f);  // the engine runs again
    EXPECT_TRUE(callsWithOpcode(*h.plugin, 0).empty());
    EXPECT_FALSE(fileExists(sessionFilePath()));
}

TEST_F(EditorPaintFaultTest, IsLoggedAsPaintEditorAndThePaintCycleStillEnds) {
    setFault(1);  // an access violation in the middle of the paint pass
    InvalidateRect(h.editor, nullptr, FALSE);
    UpdateWindow(h.editor);
    RECT update{};
    EXPECT_FALSE(GetUpdateRect(h.editor, &update, FALSE));  // validated: EndPaint ran
    const std::string log = readFileBytes(crashLogPath());
    EXPECT_NE(log.find("Component: PaintEditor"), std::string::npos) << log;
    EXPECT_NE(log.find("0xC0000005 (EXCEPTION_ACCESS_VIOLATION)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Component: DesignerWndProc"), std::string::npos) << log;
    // Many faulted paints leave no DC or other GDI object behind.
    const size_t headroom = gdiHeadroom();
    for (int i = 0; i < 50; ++i) {
        InvalidateRect(h.editor, nullptr, FALSE);
        UpdateWindow(h.editor);
    }
    EXPECT_GE(gdiHeadroom() + 4, headroom);
    // Painting works again once the fault is gone; the window still takes input.
    setFault(0);
    EXPECT_TRUE(paintedSlotA(h.editor));
    sendWheel(h.editor, 480, 214, -120);
    EXPECT_NEAR(param(5), 0.98f, 1e-5f);
}

}  // namespace

// The FEEDBACK button through the real plug-in: a small host loads FenrowDesigner.dll
// through VSTPluginMain, opens the editor in a frame window, clicks FEEDBACK at its layout
// position, answers the message box, then closes the editor and the effect and frees the
// DLL while the relay POST is still in flight (the relay answers after 2.5 s).
//   feedback_click_host.exe FenrowDesigner.dll
// Environment (feedback_wine_driver.py unload): FENROW_TEST_SLOW_URL/_DIR, FENROW_TEST_OUT.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "plugin/vst2_abi.h"
#include "tests/feedback/feedback_win_test_support.h"

namespace {

// Raised only by check. The end of main turns it into PASSED or FAILED and the exit code; the
// early returns give their own codes, 2 for a missing argument and 1 when the DLL, effect or
// editor is not there.
int failures = 0;

// Counts a failure but does not stop the run, so later steps still report. Where nothing further
// could work, main tests the pointer again and returns.
void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

intptr_t VST2_CALL hostCallback(Vst2Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == kAudioMasterVersion ? 2400 : 0;  // everything else unanswered
}

LRESULT CALLBACK frameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// The editor window belongs to this thread, so its paints, timers and clicks are handled only
// while this loop runs. The deadline is looked at between drains of the queue, so a handler that
// blocks makes the call last longer than ms.
void pumpFor(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    MSG msg;
    while (GetTickCount64() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
}

// The editor's picture as it is on screen now, in the screenshot file's pixel layout.
std::string screenRows(HWND window, int width, int height) {
    fbtest::TestFrame copy(width, height);
    HDC windowDc = GetDC(window);
    BitBlt(copy.dc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
    ReleaseDC(window, windowDc);
    // GDI batches drawing calls per thread; the flush makes sure the BitBlt has landed before the
    // bitmap's memory is read directly.
    GdiFlush();
    // Drops the 14-byte file header and the 40-byte info header, leaving only the pixel rows.
    return copy.expectedBmp().substr(54);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dllNarrow = argv[1];
    const std::wstring dll(dllNarrow.begin(), dllNarrow.end());
    // For a bare file name find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // kept.
    const std::wstring dllName = dll.substr(dll.find_last_of(L"\\/") + 1);

    // A fresh profile with the slow relay configured and no cooldown running.
    char appData[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData);
    const std::string suite = std::string(appData) + "\\FenrowAudio";
    // Deletes everything under FenrowAudio in the current user's profile, so run this only in a
    // throwaway profile. The later check for exactly one report file depends on it.
    fbtest::removeTree(suite);
    CreateDirectoryA(suite.c_str(), nullptr);
    fbtest::writeFileBytes(suite + "\\settings.ini", "[Feedback]\r\nRelayUrl=" + fbtest::env("FENROW_TEST_SLOW_URL") + "\r\n");
    const std::string relayDir = fbtest::env("FENROW_TEST_SLOW_DIR");
    // The relay's folder may already hold requests from earlier runs, so the check after the click
    // looks for one more than this count.
    const std::size_t requestsBefore = fbtest::recordedRequests(relayDir).size();

    HMODULE module = LoadLibraryW(dll.c_str());
    check(module != nullptr, "FenrowDesigner.dll loads");
    if (!module) return 1;
    using EntryFn = Vst2PluginEntry;
    auto entry = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
    Vst2Effect* effect = entry ? entry(hostCallback) : nullptr;
    check(effect != nullptr, "VSTPluginMain returns the effect");
    if (!effect) return 1;
    auto dispatch = [&](int32_t op, int32_t index, intptr_t value, void* ptr, float opt) {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    };
    dispatch(kEffOpen, 0, 0, nullptr, 0.f);
    dispatch(kEffSetSampleRate, 0, 0, nullptr, 48000.f);

    Vst2Rect* rect = nullptr;
    dispatch(kEffEditGetRect, 0, 0, &rect, 0.f);
    const int width = rect ? rect->right - rect->left : 760;
    const int height = rect ? rect->bottom - rect->top : 740;
    // The layout is 760 logical units wide. An editor 950 pixels wide gives 1.25, and the click
    // below then lands at pixel 717, 31.
    const float scale = static_cast<float>(width) / 760.f;
    std::printf("     editor %d x %d (scale %.3f)\n", width, height, scale);

    WNDCLASSW wc{};
    wc.lpfnWndProc = frameProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"FenrowClickHostFrame";
    RegisterClassW(&wc);
    // WS_POPUP has no border or caption, so the client area is exactly the size the editor asked
    // for.
    HWND frame = CreateWindowExW(0, wc.lpszClassName, L"Click host", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                                 nullptr, nullptr, wc.hInstance, nullptr);
    dispatch(kEffEditOpen, 0, 0, frame, 0.f);
    HWND editor = FindWindowExW(frame, nullptr, L"FenrowDesignerEditorClass", nullptr);
    check(editor != nullptr, "the editor window opened inside the frame");
    if (!editor) return 1;
    UpdateWindow(editor);
    pumpFor(600);  // painted, timer running, meters idle
    // Taken before the click, so the message box cannot cover the editor in the reference picture.
    const std::string onScreen = screenRows(editor, width, height);

    // The click, where the layout puts FEEDBACK (logical 538..610 x 12..38).
    fbtest::BoxAnswerer answerer(IDNO);
    // The centre of the button: (538 + 610) / 2 = 574 and (12 + 38) / 2 = 25, scaled to pixels.
    const LPARAM at = MAKELPARAM(static_cast<int>(574 * scale), static_cast<int>(25 * scale));
    // Posted, not sent: the call returns at once and the click is handled inside pumpFor below,
    // under the 15 s deadline.
    PostMessageW(editor, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(editor, WM_LBUTTONUP, 0, at);
    const ULONGLONG end = GetTickCount64() + 15000;
    while (answerer.seen.empty() && GetTickCount64() < end) pumpFor(20);
    // Gives a second, unwanted box time to show up before the count is checked.
    pumpFor(100);
    check(answerer.seen.size() == 1, "one message box, answered No");
    if (!answerer.seen.empty()) {
        const std::wstring& text = answerer.seen[0].text;
        check(answerer.seen[0].title == L"Fenrow Feedback Shield", "its title");
        check(text.find(fbtest::fromUtf8(buildStatusLine(RelayStatus::BeingSent, 0))) != std::wstring::npos,
              "its status line: the ping is being sent to the relay");
    }

    const std::vector<std::string> reports = fbtest::listFiles(suite + "\\Feedback\\reports", "*.json");
    check(reports.size() == 1, "one report file");
    if (reports.size() == 1) {
        // Cuts the 5 characters of ".json", which leaves the report id that the screenshot's name
        // shares.
        const std::string id = reports[0].substr(0, reports[0].size() - 5);
        const std::string report = fbtest::fileBytes(suite + "\\Feedback\\reports\\" + reports[0]);
        check(report.find("\"state\": {\"plugin\":\"FenrowDesigner\",\"version\":\"3.0.0\",\"sampleRate\":48000,"
                          "\"preset\":\"01 Snare Punch Slam\",\"p0\":0,") != std::string::npos,
              "the report holds the instance's state");
        check(report.find("\"screenshot\": \"screenshots/" + id + ".bmp\"") != std::string::npos,
              "the report names the screenshot");
        const std::string bmpPath = suite + "\\Feedback\\screenshots\\" + id + ".bmp";
        const std::string bmp = fbtest::fileBytes(bmpPath);
        const auto headers = bmpHeaders(width, height);
        check(bmp.size() == 54 + height * bmpStride(width) &&
                  bmp.compare(0, 54, std::string(reinterpret_cast<const char*>(headers.data()), 54)) == 0,
              "the screenshot is a 24-bit bottom-up BMP of the editor's size");
        // The file shows what the editor had painted on screen before the click.
        std::size_t same = 0, total = 0;
        const uint32_t stride = bmpStride(width);
        // The size test guards the comparison. If the file and the screen copy differ in length,
        // the loop never runs, total stays 0 and the check below fails.
        for (int y = 0; y < height && bmp.size() == 54 + onScreen.size(); ++y)
            for (int x = 0; x < width; ++x, ++total) {
                const std::size_t p = static_cast<std::size_t>(y) * stride + 3u * x;
                same += bmp.compare(54 + p, 3, onScreen, p, 3) == 0;
            }
        std::printf("     screenshot equals the painted editor in %zu of %zu pixels\n", same, total);
        // At least 99.5 % must match, in whole numbers: of 760 x 740 = 562400 pixels, 2812 may
        // differ.
        check(total > 0 && same * 1000 >= total * 995, "the screenshot is the editor as last painted");
        const std::string out = fbtest::env("FENROW_TEST_OUT");
        if (!out.empty()) CopyFileA(bmpPath.c_str(), (out + "\\editor_feedback_click.bmp").c_str(), FALSE);
    }
    check(fbtest::clipboardText().rfind("### Fenrow Audio Diagnostic Report (`FenrowDesigner_", 0) == 0,
          "the summary is on the clipboard");

    // The POST reached the relay, which takes its time to answer: unload now.
    const auto requests = fbtest::waitForRequests(relayDir, requestsBefore + 1, 10000);
    // The size is compared first, so back() is never called on an empty list.
    check(requests.size() == requestsBefore + 1 && requests.back().path == "/v1/feedback",
          "the relay received the POST at /v1/feedback");
    // The editor is closed before the effect, and both before their parent frame is destroyed.
    dispatch(kEffEditClose, 0, 0, nullptr, 0.f);
    dispatch(kEffClose, 0, 0, nullptr, 0.f);
    DestroyWindow(frame);
    const ULONGLONG freedAt = GetTickCount64();
    FreeLibrary(module);
    // GetModuleHandleW adds no reference, so polling with it does not itself keep the DLL mapped.
    check(GetModuleHandleW(dllName.c_str()) != nullptr,
          "after effClose and FreeLibrary the worker keeps FenrowDesigner.dll mapped");
    while (GetModuleHandleW(dllName.c_str()) != nullptr && GetTickCount64() < freedAt + 20000) Sleep(10);
    const bool gone = GetModuleHandleW(dllName.c_str()) == nullptr;
    std::printf("     DLL unmapped %llu ms after the host freed it\n", GetTickCount64() - freedAt);
    check(gone, "the DLL is unmapped once the worker's request ended");
    // Code or a timer still pointing into the unmapped DLL would have time to crash the process
    // here, before PASSED is printed.
    pumpFor(300);  // the host lives on
    std::printf("%s\n", failures ? "FAILED" : "PASSED");
    return failures ? 1 : 0;
}

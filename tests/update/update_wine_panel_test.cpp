// The panel driven by messages and keys, and runUpdateCommand end to end.
#include "tests/update/update_wine_support.h"

using namespace FenrowUpdate;
using namespace UpdateWineTest;

namespace {

// ======================================================================================
// The panel, driven by messages and keys from a thread timer inside its own loop
// ======================================================================================

using Step = std::function<void(HWND panel)>;
// State of one scripted run. The timer starts at most one step per tick, so a panel handles the
// effects of one step before the next begins.
struct Script {
    std::vector<Step> steps;
    size_t next = 0;
    // Set while a step runs. A step can enter a nested message loop, which dispatches the same
    // timer again.
    bool busy = false;
    // Counts ticks from the start of the run, including those spent waiting for a panel to appear.
    int ticks = 0;
};
// A timer callback gets no user pointer, so the running script is reached through this global. It
// is null outside withScript.
Script* gScript = nullptr;

// Searches top-level windows by class. After a panel closes, null here shows that its window is
// really gone.
HWND findPanel() { return FindWindowW(kUpdatePanelClass, nullptr); }
// The panel keeps its record pointer in the window's user data. Look it up inside a step, while
// the window exists, and do not keep it for later steps.
UpdatePanelRecord* recordOf(HWND panel) {
    return reinterpret_cast<UpdatePanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

// Runs on the test's own thread, from whichever message loop is active. A tick without a panel
// just waits, which lets one script span two panels, as when a failed check is retried.
void CALLBACK scriptTick(HWND, UINT, UINT_PTR, DWORD) {
    // Without the busy test, the drag step's move loop would let the next step run in the middle
    // of it.
    if (!gScript || gScript->busy) return;
    HWND panel = findPanel();
    // 400 ticks of 30 ms are about 12 s. From then on each tick asks an open panel to close, and
    // steps left over are reported by withScript.
    if (++gScript->ticks > 400) {  // watchdog: never leave a panel open
        if (panel) PostMessageW(panel, WM_CLOSE, 0, 0);
        return;
    }
    if (!panel || gScript->next >= gScript->steps.size()) return;
    gScript->busy = true;
    // The index moves on before the step is called, so a step that closes the panel still counts
    // as run.
    gScript->steps[gScript->next++](panel);
    gScript->busy = false;
}

// Runs `body` (which opens a panel or a command) while the script drives whatever opens.
void withScript(std::vector<Step> steps, const std::function<void()>& body) {
    Script script;
    script.steps = std::move(steps);
    gScript = &script;
    // With no window, the timer's messages go to this thread's queue. Steps therefore run when
    // body pumps messages, and body must do so for the script to advance.
    const UINT_PTR timer = SetTimer(nullptr, 0, 30, scriptTick);
    body();
    // The timer stops before the global is cleared and before the script on the stack goes away.
    KillTimer(nullptr, timer);
    gScript = nullptr;
    // Catches a panel that closed too early, which might otherwise still give the expected choice.
    EXPECT_EQ(script.next, script.steps.size()) << "not every step ran";
}

// Turns logical panel coordinates into the client pixels a mouse message carries, rounded to the
// nearest. At scale 1.5, the point 476, 22 becomes 714, 33.
LPARAM at(const UpdatePanelRecord* record, int x, int y) {
    return MAKELPARAM(int(float(x) * record->scale + 0.5f), int(float(y) * record->scale + 0.5f));
}

// The position is converted when the step runs, since the scale is in the record of the open
// panel. SendMessageW returns after the panel has handled the press.
Step press(int x, int y) {
    return [x, y](HWND p) { SendMessageW(p, WM_LBUTTONDOWN, MK_LBUTTON, at(recordOf(p), x, y)); };
}
Step key(WPARAM vk) {
    return [vk](HWND p) { SendMessageW(p, WM_KEYDOWN, vk, 0); };
}


class Panel : public UpdateWine {};

// Each row opens a fresh panel in the given state, plays its steps and compares the choice. Enter
// and the primary button mean Retry after a failed check and Launch otherwise.
TEST_F(Panel, EveryWayToChoose) {
    struct Case {
        const char* what;
        UpdateState state;
        std::vector<Step> steps;
        UpdateChoice choice;
    };
    const Case cases[] = {
        {"Enter with an update", UpdateState::UpdateAvailable, {key(VK_RETURN)}, UpdateChoice::Launch},
        {"Enter when up to date", UpdateState::UpToDate, {key(VK_RETURN)}, UpdateChoice::Launch},
        {"Escape", UpdateState::UpToDate, {key(VK_ESCAPE)}, UpdateChoice::Close},
        {"Enter after a failed check", UpdateState::CheckFailed, {key(VK_RETURN)}, UpdateChoice::Retry},
        {"primary button after a failed check", UpdateState::CheckFailed, {press(100, 288)}, UpdateChoice::Retry},
        {"portal button after a failed check", UpdateState::CheckFailed, {press(300, 288)}, UpdateChoice::OpenPortal},
        {"primary button, near corner", UpdateState::UpToDate, {press(20, 270)}, UpdateChoice::Launch},
        {"primary button, far corner", UpdateState::UpdateAvailable, {press(232, 306)}, UpdateChoice::Launch},
        {"portal button", UpdateState::UpToDate, {press(300, 288)}, UpdateChoice::OpenPortal},
        {"close button", UpdateState::UpdateAvailable, {press(436, 288)}, UpdateChoice::Close},
        {"close box", UpdateState::UpdateAvailable, {press(476, 22)}, UpdateChoice::Close},
        {"window closed", UpdateState::UpToDate, {[](HWND p) { SendMessageW(p, WM_CLOSE, 0, 0); }}, UpdateChoice::Close},
        {"destroyed by someone else", UpdateState::UpToDate, {[](HWND p) { DestroyWindow(p); }}, UpdateChoice::Close},
        {"other keys do nothing", UpdateState::UpToDate, {key('A'), key(VK_SPACE), key(VK_ESCAPE)}, UpdateChoice::Close},
        {"press between the boxes does nothing", UpdateState::UpToDate,
         {press(250, 50), press(250, 140),
          [](HWND p) {
              // The two presses before this must have left the panel open and undecided. The Enter
              // that follows shows it still responds.
              EXPECT_TRUE(IsWindow(p));
              EXPECT_FALSE(recordOf(p)->done);
              SendMessageW(p, WM_KEYDOWN, VK_RETURN, 0);
          }},
         UpdateChoice::Launch},
        {"press in the drag strip keeps the panel", UpdateState::UpdateAvailable,
         {[](HWND p) {
              // The system's move loop ends at the button-up already queued.
              PostMessageW(p, WM_LBUTTONUP, 0, 0);
              // A press here starts a modal move loop, so SendMessageW does not return until that
              // loop ends. The button-up has to be queued first, or the step would hang.
              SendMessageW(p, WM_LBUTTONDOWN, MK_LBUTTON, at(recordOf(p), 250, 40));
              EXPECT_TRUE(IsWindow(p));
              EXPECT_FALSE(recordOf(p)->done);
          },
          key(VK_ESCAPE)},
         UpdateChoice::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with a value other than the expected one: Close where Launch is expected, Launch
        // elsewhere. A panel that leaves the result unwritten then fails the row.
        UpdateChoice choice = UpdateChoice::Launch == c.choice ? UpdateChoice::Close : UpdateChoice::Launch;
        bool shown = false;
        withScript(c.steps, [&] { shown = showUpdatePanel(nullptr, facts("3.0.1", 20261130), c.state, choice); });
        EXPECT_TRUE(shown);
        EXPECT_EQ(choice, c.choice);
        EXPECT_EQ(findPanel(), nullptr);
    }
}

// Moves through several points in one open panel, so each hover also has to replace the one before
// it, including the change back to no element.
TEST_F(Panel, HoverFollowsTheMouseInLogicalUnits) {
    struct Hover {
        int x, y;
        int32_t element;
    };
    // Elements 0, 1 and 2 are the primary, portal and close buttons, 3 is the close box and -1 is
    // no element. The points match the press positions in the test above.
    const Hover hovers[] = {{470, 20, 3}, {100, 290, 0}, {300, 290, 1}, {430, 290, 2}, {250, 200, -1}, {462, 10, 3}};
    std::vector<Step> steps;
    for (const Hover& h : hovers) {
        steps.push_back([h](HWND p) {
            SendMessageW(p, WM_MOUSEMOVE, 0, at(recordOf(p), h.x, h.y));
            EXPECT_EQ(recordOf(p)->hovered, h.element) << h.x << "," << h.y;
        });
    }
    steps.push_back(key(VK_ESCAPE));
    UpdateChoice choice;
    withScript(steps, [&] { showUpdatePanel(nullptr, facts(), UpdateState::UpToDate, choice); });
}

TEST_F(Panel, WindowShapeAndPlace) {
    const float scale = expectedScale();
    // A visible owner of known place and size makes the centred position predictable. At scale 1
    // the 500 by 326 panel lands at left 100 + 400 / 2 = 300 and top 80 + 374 / 2 = 267.
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 100, 80, 900, 700, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    std::vector<Step> steps = {[&](HWND p) {
        const UpdatePanelRecord* record = recordOf(p);
        EXPECT_FLOAT_EQ(record->scale, scale);
        RECT r{};
        GetWindowRect(p, &r);
        const int w = scaledPixels(scale, 500), h = scaledPixels(scale, 326);
        EXPECT_EQ(r.right - r.left, w);
        EXPECT_EQ(r.bottom - r.top, h);
        EXPECT_EQ(r.left, 100 + (900 - w) / 2);
        EXPECT_EQ(r.top, 80 + (700 - h) / 2);
        EXPECT_EQ(GetWindow(p, GW_OWNER), owner);
        EXPECT_TRUE(GetWindowLongW(p, GWL_EXSTYLE) & WS_EX_TOPMOST);
        EXPECT_TRUE(GetWindowLongW(p, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        EXPECT_TRUE(GetWindowLongW(p, GWL_STYLE) & WS_POPUP);
        wchar_t title[64] = {};
        GetWindowTextW(p, title, 64);
        EXPECT_STREQ(title, kUpdatePanelTitle);
        // Rounded corners: the region leaves the very corner pixel out.
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        // GetWindowRgn copies into a region that must already exist, hence the empty one above.
        // The copy belongs to the test and is deleted below.
        ASSERT_NE(GetWindowRgn(p, region), ERROR);
        EXPECT_FALSE(PtInRegion(region, 0, 0));
        EXPECT_TRUE(PtInRegion(region, w / 2, h / 2));
        // Along the top row the rounding has ended 12 logical pixels from the left, so this point
        // is inside while 0, 0 is not.
        EXPECT_TRUE(PtInRegion(region, int(scale * 12), 0));
        DeleteObject(region);
        // Mouse positions are divided by the scale: the far corner of the close button.
        SendMessageW(p, WM_MOUSEMOVE, 0, MAKELPARAM(int(480 * scale), int(306 * scale)));
        EXPECT_EQ(recordOf(p)->hovered, 2);
        // Two logical pixels further right is past the button's edge, so the hover must be cleared
        // again.
        SendMessageW(p, WM_MOUSEMOVE, 0, MAKELPARAM(int(482 * scale), int(306 * scale)));
        EXPECT_EQ(recordOf(p)->hovered, -1);
    }, key(VK_ESCAPE)};
    UpdateChoice choice;
    withScript(steps, [&] { EXPECT_TRUE(showUpdatePanel(owner, facts(), UpdateState::UpToDate, choice)); });
    DestroyWindow(owner);
}

// The panel's own loop takes the quit message off the queue. It must post it again with the same
// exit code, or the host's outer loop would not learn that it should end.
TEST_F(Panel, AQuitMessageEndsThePanelAndIsPassedOn) {
    // Starts as Launch, so the Close expected below must have been written by the panel.
    UpdateChoice choice = UpdateChoice::Launch;
    withScript({[](HWND) { PostQuitMessage(3); }}, [&] {
        EXPECT_TRUE(showUpdatePanel(nullptr, facts(), UpdateState::UpdateAvailable, choice));
    });
    EXPECT_EQ(choice, UpdateChoice::Close);
    EXPECT_EQ(findPanel(), nullptr);
    MSG msg;
    // Removing the message also protects later tests, whose message loops would otherwise end at
    // once on a leftover quit.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
}

class PanelScaled : public Panel {};
TEST_F(PanelScaled, WindowShapeAndPlace) {
    // The pixel values below hold for a scale of 1.5, so the test stops here if the environment
    // gives another one.
    ASSERT_EQ(expectedScale(), 1.5f);
    UpdateChoice choice;
    withScript({[](HWND p) {
                    RECT r{};
                    GetWindowRect(p, &r);
                    // 500 * 1.5 = 750 wide, and 326 * 1.5 = 489 high on the next line.
                    EXPECT_EQ(r.right - r.left, 750);
                    EXPECT_EQ(r.bottom - r.top, 489);
                    HRGN region = CreateRectRgn(0, 0, 0, 0);
                    GetWindowRgn(p, region);
                    EXPECT_TRUE(PtInRegion(region, 18, 0));   // corner ellipse of 18
                    EXPECT_FALSE(PtInRegion(region, 2, 0));
                    DeleteObject(region);
                },
                press(300, 288)},  // the portal button at 450, 432 pixels
               [&] { EXPECT_TRUE(showUpdatePanel(nullptr, facts(), UpdateState::UpToDate, choice)); });
    EXPECT_EQ(choice, UpdateChoice::OpenPortal);
}

// ======================================================================================
// runUpdateCommand end to end
// ======================================================================================

// Answers the fallback message box and records what it showed. A CBT hook sees the box
// activate; a thread timer (running inside the box's modal loop) also looks for it, in case
// the activation never comes.
struct BoxAnswer {
    // Button id sent to the box; Cancel unless a test sets another.
    int answer = IDCANCEL;
    // Number of different boxes answered, not of ticks or activations.
    int shown = 0;
    std::string title, text;
    // The box answered last. It keeps later ticks from counting and answering the same box again
    // while it closes.
    HWND answered = nullptr;
    HWND owner = nullptr;
};
// Hook, timer and enumeration callbacks reach the current answer through this global. Tests set it
// before the command and clear it after stopping the timer.
BoxAnswer* gBox = nullptr;
HHOOK gHook = nullptr;

// A message box can hold a second static control for its icon, so the longest static text is taken
// as the message.
BOOL CALLBACK collectStatic(HWND child, LPARAM) {
    char cls[32] = {}, text[1024] = {};
    GetClassNameA(child, cls, sizeof cls);
    GetWindowTextA(child, text, sizeof text);
    if (lstrcmpiA(cls, "Static") == 0 && std::strlen(text) > gBox->text.size()) gBox->text = text;
    return TRUE;
}

// Accepts any window handle and filters it: #32770 is the system's dialog class, which message
// boxes use. Title, owner and text are read before the answer is posted, while the box surely
// exists.
void answerBox(HWND box) {
    char cls[16] = {};
    GetClassNameA(box, cls, sizeof cls);
    if (!gBox || gBox->answered == box || std::string(cls) != "#32770") return;
    gBox->answered = box;
    ++gBox->shown;
    char title[256] = {};
    GetWindowTextA(box, title, sizeof title);
    gBox->title = title;
    gBox->owner = GetWindow(box, GW_OWNER);
    EnumChildWindows(box, collectStatic, 0);
    // Same command a click on that button sends. Posting it lets the box's own modal loop handle
    // it after this callback has returned.
    PostMessageW(box, WM_COMMAND, WPARAM(gBox->answer), 0);
}

// Last window the hook saw being activated. It may be any window of the thread, or one already
// destroyed, so boxTick and answerBox check it before use.
HWND gActivatedBox = nullptr;

// The hook only notes the box; it is read and answered from the timer, once its set-up
// (text, topmost placement) is complete.
LRESULT CALLBACK boxHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) gActivatedBox = reinterpret_cast<HWND>(wParam);
    return CallNextHookEx(gHook, code, wParam, lParam);
}

// Returning TRUE continues with the thread's next window. Hidden windows are skipped, as a box may
// still be under construction.
BOOL CALLBACK findBox(HWND window, LPARAM) {
    if (IsWindowVisible(window)) answerBox(window);
    return TRUE;
}

// Tries the activated window first and then the thread's other top-level windows. Both paths may
// reach the same box, which answerBox answers once.
void CALLBACK boxTick(HWND, UINT, UINT_PTR, DWORD) {
    if (gActivatedBox && IsWindow(gActivatedBox)) answerBox(gActivatedBox);
    EnumThreadWindows(GetCurrentThreadId(), findBox, 0);
}

// FALSE for WM_NCCREATE makes CreateWindowEx return null, which is the failure the fallback box is
// meant for.
LRESULT CALLBACK refuseCreation(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_NCCREATE) return FALSE;
    return DefWindowProcW(w, m, wp, lp);
}

// Makes the panel's window creation fail: its class already exists and refuses windows.
struct PanelCannotOpen {
    // A class left registered by an earlier panel has to go first, because registering the same
    // name again would fail and the working window procedure would remain.
    PanelCannotOpen() {
        UnregisterClassW(kUpdatePanelClass, GetModuleHandleW(nullptr));
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = refuseCreation;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kUpdatePanelClass;
        RegisterClassExW(&wc);
    }
    // Unregisters the refusing class, so that it does not outlive the object and spoil later
    // panels. Keep the object alive for the whole command, retries included.
    ~PanelCannotOpen() { UnregisterClassW(kUpdatePanelClass, GetModuleHandleW(nullptr)); }
};

class Command : public UpdateWine {};

TEST_F(Command, PanelPortalOpensThePortalPageOnly) {
    serve("m/version_manifest.json", manifest("3.0.1", "20261130", "x"));
    writeSettings("TunnelUrl=" + http() + "/files/m\r\nPortalPage=" + http() + "/portal-page\r\n");
    // An updater that could start is in place, so the empty updater log at the end means the
    // portal choice did not start it.
    copyUpdater("signed", kVstPluginsUpdater);
    std::unique_ptr<FenrowUpdateClient> client(newClient(work() + "\\plugins\\FenrowDesigner.dll"));
    withScript({[](HWND p) {
                    // The check is over before the panel opens, and the panel shows its verdict.
                    EXPECT_EQ(recordOf(p)->state, UpdateState::UpdateAvailable);
                    EXPECT_EQ(recordOf(p)->info.latestVersion, "3.0.1");
                },
                press(300, 288)},
               [&] { runUpdateCommand(client.get(), nullptr); });
    ASSERT_EQ(gShellCalls.size(), 1u);
    EXPECT_EQ(gShellCalls[0].verb, "open");
    EXPECT_EQ(gShellCalls[0].file, http() + "/portal-page");
    const std::vector<std::string> opened = waitForLines(shellLog(), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find(http() + "/portal-page"), std::string::npos);
    // Gives a wrongly started updater time to write its log before the log is expected to be
    // empty.
    Sleep(300);
    EXPECT_TRUE(lines(readFile(updaterLog())).empty());
}

// Every source fails (the mirror with a network's sign-in page, the release host with 404):
// the panel says so, offers a new check, and a retry that now finds a manifest shows it.
TEST_F(Command, AFailedCheckIsShownAndCanBeRetried) {
    // Written directly because RawHost is needed too: it points the second source at the HTTPS
    // test host, where the manifest can appear later.
    writeFile(suite() + "\\settings.ini", "[Updates]\r\nRawHost=" + env("FENROW_TEST_HTTPS_HOST") +
                                              "\r\nTunnelUrl=" + http() + "/portal\r\n");
    copyUpdater("signed", kVstPluginsUpdater);
    std::unique_ptr<FenrowUpdateClient> client(newClient(work() + "\\plugins\\FenrowDesigner.dll"));
    withScript({[](HWND p) {
                    const UpdatePanelRecord* r = recordOf(p);
                    EXPECT_EQ(r->state, UpdateState::CheckFailed);
                    EXPECT_EQ(panelManifestValue(r->info, r->state), u"NO ANSWER");
                    EXPECT_EQ(panelPrimaryLabel(r->state), u"RETRY CHECK");
                    // Meanwhile the release host gets its manifest back.
                    serve("raw/version_manifest.json", manifest("3.0.2", "20261201", "back again"));
                },
                press(100, 288),  // RETRY CHECK
                [](HWND p) {
                    // This step runs in the second panel, opened after the new check. The record
                    // is looked up again because the first panel is gone.
                    const UpdatePanelRecord* r = recordOf(p);
                    EXPECT_EQ(r->state, UpdateState::UpdateAvailable);
                    EXPECT_EQ(r->info.latestVersion, "3.0.2");
                },
                key(VK_ESCAPE)},
               [&] { runUpdateCommand(client.get(), nullptr); });
    EXPECT_TRUE(gShellCalls.empty());  // retrying starts nothing
    EXPECT_EQ(requests().size(), 4u);  // two checks of two sources each
}

TEST_F(Command, AFailedCheckInTheMessageBoxRetriesOnYes) {
    writeSettings("TunnelUrl=" + http() + "/status/500\r\n");
    // Stays in scope for the whole command, so both the first check and the retry fall back to a
    // box.
    PanelCannotOpen refuse;
    BoxAnswer box;
    box.answer = IDYES;
    gBox = &box;
    int checks = 0;
    // The timer alone finds the boxes here, without the hook. The answer changes before boxTick
    // runs, so the second box cannot receive the first one's Yes and retry again.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        // After the first answer, the second box gets Cancel.
        if (gBox && gBox->shown == 1) gBox->answer = IDCANCEL;
        boxTick(nullptr, 0, 0, 0);
    });
    std::unique_ptr<FenrowUpdateClient> client(newClient(work() + "\\plugins\\FenrowDesigner.dll"));
    runUpdateCommand(client.get(), nullptr);
    KillTimer(nullptr, timer);
    gBox = nullptr;
    checks = int(requests().size());
    EXPECT_EQ(box.shown, 2);
    EXPECT_EQ(box.text, fallbackMessageText("FenrowDesigner", "3.0.0", UpdateState::CheckFailed));
    EXPECT_EQ(checks, 2);  // the mirror asked twice; the default source is a closed port
    EXPECT_TRUE(gShellCalls.empty());
}

TEST_F(Command, PanelLaunchStartsTheVerifiedUpdater) {
    const std::string folder = work() + "\\plugins";
    const std::string updater = copyUpdater("signed", folder + "\\FenrowUpdater.exe");
    // Up to date: Enter (the primary button, VERIFY ALL 15 PLUGINS) starts the updater.
    serve("m/version_manifest.json", manifest("3.0.0", "20261121", "same"));
    writeSettings("TunnelUrl=" + http() + "/files/m\r\n");
    std::unique_ptr<FenrowUpdateClient> client(newClient(folder + "\\FenrowDesigner.dll"));
    withScript({key(VK_RETURN)}, [&] { runUpdateCommand(client.get(), nullptr); });
    EXPECT_EQ(readState(*client), UpdateState::UpToDate);
    // Further calls are allowed, since a refused elevation leads to a second one. The single line
    // in the updater's log shows that it started once.
    ASSERT_FALSE(gShellCalls.empty());
    EXPECT_EQ(gShellCalls[0].file, updater);
    EXPECT_EQ(gShellCalls[0].parameters, updaterParameters(thisExecutable(), folder));
    EXPECT_EQ(waitForLines(updaterLog(), 1).size(), 1u);
}

TEST_F(Command, MessageBoxWhenThePanelCannotOpen) {
    const std::string folder = work() + "\\plugins";
    const std::string updater = copyUpdater("signed", folder + "\\FenrowUpdater.exe");
    serve("m/version_manifest.json", manifest("3.0.0", "20261121", "same"));
    writeSettings("PortalPage=" + http() + "/portal-page\r\nTunnelUrl=" + http() + "/files/m\r\n");
    struct Case {
        int answer;
        const char* verb;
        std::string file;
    };
    // Yes starts the updater with elevation, No opens the portal page and Cancel does nothing,
    // which the empty strings stand for.
    const Case cases[] = {{IDYES, "runas", updater}, {IDNO, "open", http() + "/portal-page"}, {IDCANCEL, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        gShellCalls.clear();
        // Created anew for each answer and destroyed at the end of the round, like the box record.
        PanelCannotOpen refuse;
        BoxAnswer box;
        box.answer = c.answer;
        gBox = &box;
        // Limited to this thread, where the command shows its box, so windows of other programs do
        // not reach the hook.
        gHook = SetWindowsHookExW(WH_CBT, boxHook, nullptr, GetCurrentThreadId());
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, boxTick);
        std::unique_ptr<FenrowUpdateClient> client(newClient(folder + "\\FenrowDesigner.dll"));
        // The previous answer's shell call leaves a console of another process in front,
        // closing any moment: it must not become the box's owner.
        runUpdateCommand(client.get(), nullptr);
        KillTimer(nullptr, timer);
        UnhookWindowsHookEx(gHook);
        // Cleared after the timer and the hook are gone, because both lead to a record that ends
        // with this round.
        gBox = nullptr;
        EXPECT_EQ(box.shown, 1);
        EXPECT_EQ(box.title, kFallbackMessageTitle);
        EXPECT_EQ(box.text, fallbackMessageText("FenrowDesigner", "3.0.0"));
        // Starts as this process, so a box without an owner passes. An existing owner replaces the
        // value with its own process id.
        DWORD ownerProcess = GetCurrentProcessId();
        if (box.owner) GetWindowThreadProcessId(box.owner, &ownerProcess);
        EXPECT_EQ(ownerProcess, GetCurrentProcessId()) << "owned by a window of another process";
        // (Wine's message box does not show MB_TOPMOST in its styles, so it is not checked here.)
        if (c.file.empty()) {
            EXPECT_TRUE(gShellCalls.empty());
        } else {
            ASSERT_FALSE(gShellCalls.empty());
            EXPECT_EQ(gShellCalls[0].verb, c.verb);
            EXPECT_EQ(gShellCalls[0].file, c.file);
        }
    }
    // The logs cover all three rounds: one updater start from Yes and one page opened from No.
    EXPECT_EQ(waitForLines(updaterLog(), 1).size(), 1u);
    EXPECT_EQ(waitForLines(shellLog(), 1).size(), 1u);
}

// The editor window handed in may close while the check runs: the panel, or the box when the
// panel cannot open, still comes up (without an owner) instead of silently failing.
TEST_F(Command, AnOwnerThatClosedMeanwhileIsNotUsed) {
    HWND gone = CreateWindowExW(0, L"STATIC", L"editor", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(gone, nullptr);
    // Destroyed at once, which leaves a handle value that no longer names a window, as when an
    // editor closes during the check.
    DestroyWindow(gone);
    std::unique_ptr<FenrowUpdateClient> client(newClient(work() + "\\plugins\\FenrowDesigner.dll"));
    {
        SCOPED_TRACE("panel");
        // Starts as the dead handle, so null below proves that the step ran and found no owner.
        HWND panelOwner = gone;
        withScript({[&](HWND p) { panelOwner = GetWindow(p, GW_OWNER); }, key(VK_ESCAPE)},
                   [&] { runUpdateCommand(client.get(), gone); });
        EXPECT_EQ(panelOwner, nullptr);
    }
    {
        SCOPED_TRACE("message box");
        PanelCannotOpen refuse;
        BoxAnswer box;
        // Same idea for the box: answerBox must overwrite this value for the null check to pass.
        box.owner = gone;
        gBox = &box;
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, boxTick);
        runUpdateCommand(client.get(), gone);
        KillTimer(nullptr, timer);
        gBox = nullptr;
        EXPECT_EQ(box.shown, 1);
        EXPECT_EQ(box.owner, nullptr);
    }
    // Escape and the default Cancel both choose to close, so neither round may start anything.
    EXPECT_TRUE(gShellCalls.empty());
}

// The host can close the plug-in while the panel's loop is still running inside the command. After
// that the command must work from data it holds itself, not from the client.
TEST_F(Command, TheClientMayBeDestroyedWhileThePanelIsOpen) {
    const std::string folder = work() + "\\plugins";
    const std::string updater = copyUpdater("signed", folder + "\\FenrowUpdater.exe");
    serve("m/version_manifest.json", manifest("3.0.0", "20261121", "same"));
    writeSettings("TunnelUrl=" + http() + "/files/m\r\n");
    PluginInstance instance;
    createUpdateClient(instance);
    // Points the module into the test's folder, where the updater copy is.
    instance.updateClient->info.modulePath = folder + "\\FenrowDesigner.dll";
    // The first step destroys the client from within the panel's loop, and Enter then asks for a
    // launch that needs the module path set above.
    withScript({[&](HWND) { destroyUpdateClient(instance); }, key(VK_RETURN)},
               [&] { runUpdateCommandFromEditor(instance, nullptr); });
    EXPECT_EQ(instance.updateClient, nullptr);
    ASSERT_FALSE(gShellCalls.empty());
    // The updater beside the module was still found, so the path outlived the client.
    EXPECT_EQ(gShellCalls[0].file, updater);
}

}  // namespace

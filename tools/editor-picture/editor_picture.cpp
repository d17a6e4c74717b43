// editor-picture: opens the plug-in's editor in a host window (under Xvfb or on a real
// desktop), puts it into a given state and writes the composed frame as PNG. Options run
// in the order given, so one call can write several pictures:
//
//   editor-picture [--plugin DLL] [--scale S] STEP... 
//   --program N       effSetProgram N (as a host would)
//   --param I=V       setParameter I to V (normalised)
//   --hover X,Y       mouse move to a logical point
//   --click X,Y       left press and release at a logical point
//   --press X,Y       left press only (a knob stays grabbed)
//   --move X,Y        mouse move (drags a grabbed knob)
//   --release         left release
//   --type TEXT       WM_KEYDOWN for each of 0-9 + - . (r = Enter, e = Escape, b = Backspace)
//   --shield          mark the host shield as tripped
//   --update STATE[,VERSION]  the update client's verdict: none, uptodate, available
//                     (VERSION the latest version, default 3.0.1; "available," for none named)
//                     or failed
//   --audio SECONDS   drum-like audio through processReplacing while the editor's timer runs
//   --wait MS         run the message loop
//   --out FILE.png    write the frame
//
//   editor-picture [--plugin DLL] bench [--scale S] [--frames N] [--update STATE[,VERSION]]
//     times the first paint and later paints, and counts WM_PAINTs while idle; with
//     --update, under that verdict (available: with the update banner shown).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editor/editor_layout.h"
#include "plugin/plugin_instance.h"
#include "update/update_client.h"
#include "tools/editor-picture/editor_harness.h"

namespace {

PluginInstance* instanceOf(EditorHarness& h) {
    return static_cast<PluginInstance*>(h.plugin->effect->user);
}

// The window at an exact scale, whatever the monitor says: a picture for people, so the
// tool may reach into the instance it hosts.
// The logical height of the editor now: the update banner adds its band under the header.
float logicalHeightOf(EditorHarness& h) {
    const FenrowUpdate::FenrowUpdateClient* client = instanceOf(h)->updateClient;
    const bool banner = client && readState(*client) == FenrowUpdate::UpdateState::UpdateAvailable;
    return 740.f + contentOffsetFor(banner, instanceOf(h)->shieldTripped);
}

void forceScale(EditorHarness& h, float scale) {
    PluginInstance* instance = instanceOf(h);
    instance->editorScale = scale;
    const int width = static_cast<int>(760.f * scale + 0.5f);
    const int height = static_cast<int>(logicalHeightOf(h) * scale + 0.5f);
    instance->editorRect = Vst2Rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    SetWindowRgn(h.editor, nullptr, TRUE);
    SetWindowPos(h.editor, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    drainMessages();
}

// The verdict an update check would have left, set straight in the hosted instance's client.
bool setUpdateState(EditorHarness& h, const std::string& value) {
    using namespace FenrowUpdate;
    FenrowUpdateClient* client = instanceOf(h)->updateClient;
    if (!client) return false;
    const size_t comma = value.find(',');
    const std::string state = value.substr(0, comma);
    if (state == "none") client->state = UpdateState::NoVerdict;
    else if (state == "uptodate") client->state = UpdateState::UpToDate;
    else if (state == "failed") client->state = UpdateState::CheckFailed;
    else if (state == "available") client->state = UpdateState::UpdateAvailable;
    else return false;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        client->info.latestVersion = comma == std::string::npos ? (state == "available" ? "3.0.1" : "")
                                                                : value.substr(comma + 1);
    }
    // The editor's timer gives the banner its band (the window resizes itself).
    pumpMessages(60);
    InvalidateRect(h.editor, nullptr, FALSE);
    drainMessages();
    return true;
}

bool parsePoint(const char* text, float& x, float& y) { return std::sscanf(text, "%f,%f", &x, &y) == 2; }

std::wstring widePath(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// Decaying noise bursts over a low sine, every quarter second.
struct DrumSignal {
    uint32_t seed = 12345;
    long frame = 0;
    float next(float rate) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.f;
        const long period = static_cast<long>(rate * 0.25f);
        const float t = static_cast<float>(frame % period) / rate;
        const float s = 0.6f * std::exp(-t * 30.f) * noise +
                        0.3f * std::exp(-t * 8.f) * std::sin(2.f * 3.14159265f * 60.f * static_cast<float>(frame) / rate);
        ++frame;
        return s;
    }
};

void runAudio(EditorHarness& h, double seconds) {
    const float rate = 44100.f;
    const int32_t block = 441;  // 10 ms
    ChannelBuffers in(4, block), out(2, block);
    DrumSignal signal;
    const int blocks = static_cast<int>(seconds * 100.0);
    for (int b = 0; b < blocks; ++b) {
        for (int32_t i = 0; i < block; ++i) {
            const float s = signal.next(rate);
            in.channels[0][static_cast<size_t>(i)] = s;
            in.channels[1][static_cast<size_t>(i)] = s;
            in.channels[2][static_cast<size_t>(i)] = 0.f;
            in.channels[3][static_cast<size_t>(i)] = 0.f;
        }
        processReplacing(*h.plugin, in.data(), out.data(), block);
        pumpMessages(10);
    }
}

void sendTyped(HWND editor, const char* text) {
    for (const char* c = text; *c; ++c) {
        UINT vk = 0;
        if (*c >= '0' && *c <= '9') vk = static_cast<UINT>(*c);
        else if (*c == '-') vk = VK_SUBTRACT;
        else if (*c == '+') vk = VK_ADD;
        else if (*c == '.') vk = VK_DECIMAL;
        else if (*c == 'r') vk = VK_RETURN;
        else if (*c == 'e') vk = VK_ESCAPE;
        else if (*c == 'b') vk = VK_BACK;
        if (vk) sendKeyDown(editor, vk);
    }
}

double nowMs() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

// A memory DC of the editor's client size, made once, so that only the paint is timed.
struct PrintTarget {
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ previous = nullptr;
    explicit PrintTarget(HWND editor) {
        RECT client{};
        GetClientRect(editor, &client);
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        dib = CreateCompatibleBitmap(screen, client.right, client.bottom);
        ReleaseDC(nullptr, screen);
        previous = SelectObject(dc, dib);
    }
    ~PrintTarget() {
        SelectObject(dc, previous);
        DeleteObject(dib);
        DeleteDC(dc);
    }
};

// WM_PRINTCLIENT: the same paint pass as WM_PAINT, into a memory DC.
double paintOnce(HWND editor, const PrintTarget& target) {
    const double start = nowMs();
    SendMessageW(editor, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(target.dc), PRF_CLIENT);
    GdiFlush();
    return nowMs() - start;
}

// WM_PAINT through the window's own update region, copied to the screen.
double paintWindowOnce(HWND editor) {
    const double start = nowMs();
    InvalidateRect(editor, nullptr, FALSE);
    UpdateWindow(editor);
    GdiFlush();
    return nowMs() - start;
}

struct Stats {
    double median, mean, worst;
};
Stats statsOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    return {v[v.size() / 2], sum / static_cast<double>(v.size()), v.back()};
}

WNDPROC gEditorProc = nullptr;
int gPaints = 0, gTimers = 0;
LRESULT CALLBACK countingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_PAINT) ++gPaints;
    if (m == WM_TIMER) ++gTimers;
    return CallWindowProcW(gEditorProc, w, m, wp, lp);
}

void forceScaleNoPaint(EditorHarness& h, float scale) {
    PluginInstance* instance = instanceOf(h);
    instance->editorScale = scale;
    const int width = static_cast<int>(760.f * scale + 0.5f);
    const int height = static_cast<int>(logicalHeightOf(h) * scale + 0.5f);
    instance->editorRect = Vst2Rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    SetWindowRgn(h.editor, nullptr, FALSE);
    SetWindowPos(h.editor, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
}

int bench(EditorHarness& h, float scale, int frames) {
    std::vector<double> first, full, live;  // full: attack changed
    for (int round = 0; round < 10; ++round) {
        closeEditor(h);
        // Open without running the message loop, so that nothing paints before the measurement.
        dispatch(*h.plugin, kEffEditOpen, 0, 0, h.parent, 0.f);
        h.editor = findEditorWindow(h.parent);
        if (!h.editor) return 1;
        if (scale > 0) forceScaleNoPaint(h, scale);
        PrintTarget target(h.editor);
        first.push_back(paintOnce(h.editor, target));
        drainMessages();
    }
    std::vector<double> window, knobOnly, everything;
    {
        PrintTarget target(h.editor);
        for (int i = 0; i < frames; ++i) {
            // Attack changes: its knob and the envelope plot are drawn again.
            setParameter(*h.plugin, 2, (i & 1) ? 0.8f : 0.81f);
            full.push_back(paintOnce(h.editor, target));
            // Output gain changes: only its knob.
            setParameter(*h.plugin, 4, (i & 1) ? 0.7692f : 0.78f);
            knobOnly.push_back(paintOnce(h.editor, target));
            // Nothing but the meters and indicators: what a frame costs while audio plays.
            live.push_back(paintOnce(h.editor, target));
            window.push_back(paintWindowOnce(h.editor));
            // The shield banner comes and goes: the whole controls layer.
            instanceOf(h)->shieldTripped = !instanceOf(h)->shieldTripped;
            everything.push_back(paintOnce(h.editor, target));
        }
        instanceOf(h)->shieldTripped = false;
    }
    // A program change with values not drawn lately: every knob's arc and value text is
    // drawn anew (buttons and labels come from what was drawn before).
    std::vector<double> programs;
    {
        PrintTarget target(h.editor);
        for (int i = 0; i < frames; ++i) {
            dispatch(*h.plugin, kEffSetProgram, 0, (i * 7) % 30, nullptr, 0.f);
            programs.push_back(paintOnce(h.editor, target));
        }
        dispatch(*h.plugin, kEffSetProgram, 0, 0, nullptr, 0.f);
    }
    // New knob values, none drawn before (the five knobs' parameters).
    uint32_t seed = 2024;
    auto freshKnobValues = [&] {
        for (int param : {2, 3, 4, 5, 8}) {
            seed = seed * 1664525u + 1013904223u;
            setParameter(*h.plugin, param, static_cast<float>(seed >> 8) / 16777216.f);
        }
    };
    // A slot change: the slot's values were set while another slot was shown, so every
    // knob's arc and value text and the slot buttons are drawn anew.
    std::vector<double> slots;
    {
        PrintTarget target(h.editor);
        for (int i = 0; i < 4; ++i) {  // every slot gets values of its own
            sendClick(h.editor, 442.f + 82.f * static_cast<float>(i), 115.f);
            freshKnobValues();
        }
        paintOnce(h.editor, target);
        for (int i = 0; i < frames; ++i) {
            freshKnobValues();  // kept by the slot shown now, for its next turn
            sendClick(h.editor, 442.f + 82.f * static_cast<float>(i % 4), 115.f);
            slots.push_back(paintOnce(h.editor, target));
        }
        drainMessages();
    }
    // RECOVER puts a saved state back (as the host's effSetChunk does): states with new
    // values, saved beforehand, are put back one after another.
    std::vector<double> recovers;
    {
        std::vector<std::string> states;
        for (int i = 0; i < frames; ++i) {
            freshKnobValues();
            void* chunk = nullptr;
            const intptr_t size = dispatch(*h.plugin, kEffGetChunk, 0, 0, &chunk, 0.f);
            states.emplace_back(static_cast<const char*>(chunk), chunk ? static_cast<size_t>(size) : 0u);
        }
        PrintTarget target(h.editor);
        paintOnce(h.editor, target);
        for (std::string& state : states) {
            dispatch(*h.plugin, kEffSetChunk, 0, static_cast<intptr_t>(state.size()), &state[0], 0.f);
            recovers.push_back(paintOnce(h.editor, target));
        }
        drainMessages();
    }
    // The meters move, as while audio plays: each timer tick takes new readings (the SIG
    // light stays lit), so the meters are drawn again on every frame.
    std::vector<double> moving;
    {
        PluginInstance* instance = instanceOf(h);
        PrintTarget target(h.editor);
        instance->engine.signalPresent = true;
        for (int i = 0; i < frames; ++i) {
            instance->engine.attackMeter = (i & 1) ? 6.f : -3.f;
            instance->engine.sustainMeter = (i & 1) ? -9.f : 4.f;
            SendMessageW(h.editor, WM_TIMER, 1, 0);  // the editor's timer (kEditorTimerId)
            moving.push_back(paintOnce(h.editor, target));
        }
        instance->engine.attackMeter = 0.f;
        instance->engine.sustainMeter = 0.f;
        instance->engine.signalPresent = false;
        drainMessages();
    }
    RECT client{};
    GetClientRect(h.editor, &client);
    std::printf("editor %ldx%ld%s\n", client.right, client.bottom,
                logicalHeightOf(h) > 740.f ? ", update banner shown" : "");
    const struct {
        const char* what;
        const std::vector<double>& times;
    } rows[] = {
        {"first paint (buffers, static layer, knob bodies)", first},
        {"full paint, static layer reused (every control drawn again)", everything},
        {"program changed (every knob value new)", programs},
        {"slot changed (every knob value new)", slots},
        {"saved state put back, as RECOVER (every knob value new)", recovers},
        {"attack changed (its knob and the envelope plot drawn again)", full},
        {"output gain changed (its knob drawn again)", knobOnly},
        {"frame with unchanged controls (meters, indicators, update status)", live},
        {"frame with the meters moving (as while audio plays)", moving},
        {"the same frame as WM_PAINT to the window", window},
    };
    for (const auto& row : rows) {
        const Stats t = statsOf(row.times);
        std::printf("%s: median %.2f ms, mean %.2f ms, worst %.2f ms (%zu runs)\n", row.what, t.median, t.mean, t.worst,
                    row.times.size());
    }
    // Idle: after a mouse move the timer repaints 16 more ticks, then stops. The meters the
    // row above moved fall back first, which keeps the timer busy on its own.
    pumpMessages(1000);
    gEditorProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(h.editor, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(countingProc)));
    sendMouseMove(h.editor, 5, 700);
    gPaints = 0;
    pumpMessages(1000);
    const int settled = gPaints;
    gPaints = 0;
    pumpMessages(1000);
    std::printf("WM_PAINT after a mouse move: %d in the first second, %d in the next second\n", settled, gPaints);
    gPaints = 0;
    gTimers = 0;
    const double start = nowMs();
    runAudio(h, 1.0);
    std::printf("WM_PAINT during %.2f s of audio: %d (%d timer ticks)\n", (nowMs() - start) / 1000.0, gPaints, gTimers);
    SetWindowLongPtrW(h.editor, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gEditorProc));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pluginPath = executableFolder() + defaultPluginFileName();
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--plugin") == 0) {
        pluginPath = argv[i + 1];
        i += 2;
    }
    EditorHarness h;
    std::string error;
    if (!loadEditorPlugin(h, pluginPath, error)) {
        std::fprintf(stderr, "editor-picture: %s\n", error.c_str());
        return 2;
    }
    startPlugin(*h.plugin, 44100.f, 441);
    if (!createHostFrame(h, 1600, 1520, false) || !openEditor(h)) {
        std::fprintf(stderr, "editor-picture: the editor did not open\n");
        return 2;
    }
    if (i < argc && std::strcmp(argv[i], "bench") == 0) {
        float scale = 0.f;
        int frames = 200;
        for (++i; i < argc; ++i) {
            if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) scale = std::strtof(argv[++i], nullptr);
            else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) frames = std::atoi(argv[++i]);
            else if (std::strcmp(argv[i], "--update") == 0 && i + 1 < argc) {
                if (!setUpdateState(h, argv[++i])) {
                    std::fprintf(stderr, "editor-picture: unknown update state %s\n", argv[i]);
                    return 2;
                }
            }
        }
        const int rc = bench(h, scale, frames);
        closeEditor(h);
        destroyHostFrame(h);
        return rc;
    }
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        float x = 0, y = 0;
        if (option == "--scale") {
            forceScale(h, std::strtof(value, nullptr));
            ++i;
        } else if (option == "--program") {
            dispatch(*h.plugin, kEffSetProgram, 0, std::atoi(value));
            ++i;
        } else if (option == "--param") {
            int index = 0;
            float v = 0;
            if (std::sscanf(value, "%d=%f", &index, &v) == 2) setParameter(*h.plugin, index, v);
            ++i;
        } else if (option == "--hover" && parsePoint(value, x, y)) {
            sendMouseMove(h.editor, x, y);
            ++i;
        } else if (option == "--click" && parsePoint(value, x, y)) {
            sendClick(h.editor, x, y);
            ++i;
        } else if (option == "--press" && parsePoint(value, x, y)) {
            sendLeftDown(h.editor, x, y);
            ++i;
        } else if (option == "--move" && parsePoint(value, x, y)) {
            sendMouseMove(h.editor, x, y, MK_LBUTTON);
            ++i;
        } else if (option == "--release") {
            sendLeftUp(h.editor, 0, 0);
        } else if (option == "--type") {
            sendTyped(h.editor, value);
            ++i;
        } else if (option == "--shield") {
            instanceOf(h)->shieldTripped = true;
            pumpMessages(60);  // the editor's timer gives the banner its band
        } else if (option == "--update") {
            if (!setUpdateState(h, value)) {
                std::fprintf(stderr, "editor-picture: unknown update state %s\n", value);
                return 2;
            }
            ++i;
        } else if (option == "--audio") {
            runAudio(h, std::strtod(value, nullptr));
            ++i;
        } else if (option == "--wait") {
            pumpMessages(std::atoi(value));
            ++i;
        } else if (option == "--out") {
            drainMessages();
            const EditorFrame frame = captureEditorFrame(h.editor);
            if (!saveFramePng(frame, widePath(value))) {
                std::fprintf(stderr, "editor-picture: could not write %s\n", value);
                return 1;
            }
            std::printf("%s: %dx%d\n", value, frame.width, frame.height);
            ++i;
        } else {
            std::fprintf(stderr, "editor-picture: unknown or incomplete option %s\n", option.c_str());
            return 2;
        }
    }
    closeEditor(h);
    destroyHostFrame(h);
    return 0;
}

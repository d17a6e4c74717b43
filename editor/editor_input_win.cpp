// Mouse and keys on the editor window: knob gestures, buttons, the program menu and
// typed value entry. Host user-interface thread.
#include <windowsx.h>

#include <string>

#include "editor/editor_layout.h"
#include "editor/editor_service_hooks.h"
#include "editor/editor_window.h"
#include "plugin/plugin_instance.h"
#include "plugin/session_snapshot.h"  // recoverSession
#include "plugin/engine_reset.h"

namespace {

// The high bit of the key state means "down", which makes the returned SHORT negative.
bool shiftDown() { return GetKeyState(VK_SHIFT) < 0; }

// A window position in logical units, as on the window (the banner's band included).
LogicalPoint windowPointFromLParam(const PluginInstance& instance, LPARAM lParam) {
    // These macros keep the sign. A captured drag can go left of or above the client area, where
    // positions are negative.
    return logicalPosition(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), instance.editorScale);
}

// The same in the layout's canvas (knobs for the wheel and the double click).
LogicalPoint logicalFromClient(PluginInstance& instance, int x, int y) {
    return contentPoint(logicalPosition(x, y, instance.editorScale), editorState(instance).contentOffset);
}

LogicalPoint logicalFromLParam(PluginInstance& instance, LPARAM lParam) {
    return logicalFromClient(instance, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
}

// Hides the outermost window that belongs to the editor alone, as chooseHideTarget decides. The
// rectangles start at zero, and the root's size counts only when rootValid is true.
void hideEditorWindow(HWND window) {
    HWND root = GetAncestor(window, GA_ROOT);
    RECT rootRect{}, editorRect{};
    const bool rootValid = root && IsWindow(root) && GetWindowRect(root, &rootRect);
    GetWindowRect(window, &editorRect);
    HWND parent = GetParent(window);
    const bool parentValid = parent && IsWindow(parent);
    switch (chooseHideTarget(rootValid, rootRect.right - rootRect.left, rootRect.bottom - rootRect.top,
                             editorRect.right - editorRect.left, editorRect.bottom - editorRect.top, parentValid)) {
        case HideTarget::Root: ShowWindow(root, SW_HIDE); break;
        case HideTarget::Parent: ShowWindow(parent, SW_HIDE); break;
        case HideTarget::Editor: ShowWindow(window, SW_HIDE); break;
    }
}

// Runs the menu modally and loads the chosen program. Item ids are 1000 + program number, so a
// returned 1007 means program 7.
void showProgramMenu(PluginInstance& instance, HWND window) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    for (int32_t i = 0; i < kNumPrograms; ++i) {
        const std::string& name = instance.programNames[static_cast<size_t>(i)];
        std::wstring wide;
        // Goes through unsigned char because a plain char may be signed: a byte above 127 would
        // otherwise be sign-extended into an unrelated wide character.
        for (char c : name) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        const UINT flags = MF_STRING | (i == instance.currentProgram ? MF_CHECKED : MF_UNCHECKED);
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(kProgramMenuFirstId + i), wide.c_str());
    }
    // The menu opens at the left edge of the program name box, 2 units below its bottom (12 + 26 =
    // 38). TrackPopupMenu wants screen coordinates, hence the scaling and then ClientToScreen.
    POINT at{static_cast<LONG>(274.f * instance.editorScale), static_cast<LONG>(40.f * instance.editorScale)};
    ClientToScreen(window, &at);
    const int chosen = static_cast<int>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, window, nullptr));
    // The menu is attached to no window, so Windows would not free it for us.
    DestroyMenu(menu);
    const int program = chosen - kProgramMenuFirstId;
    // With TPM_RETURNCMD the call returns the item id itself, and 0 when the menu was dismissed
    // without a choice.
    if (chosen != 0 && isValidProgramNumber(program)) {
        loadProgramFromEditor(instance, program);
        repaintEditor(window);
    }
}

// Anything above 0.5 counts as on and becomes 0; exactly 0.5 counts as off and becomes 1. The
// index is used unchecked, so the -1 that switchParameter can return must not get here.
void flipParameter(PluginInstance& instance, int32_t index) {
    editParameter(instance, index, instance.params[static_cast<size_t>(index)] > 0.5f ? 0.f : 1.f);
}

// Stores the hover state; repaints only when it changed.
void setHover(EditorWindow& editor, HWND window, const HoverState& now) {
    if (now == editor.hover) return;
    editor.hover = now;
    repaintEditor(window);
}

}  // namespace

void onMouseMove(PluginInstance& instance, HWND window, WPARAM, LPARAM lParam) {
    EditorWindow& editor = editorState(instance);
    editor.animation.idleFrames = 0;
    // During a drag the hover state is left as it was; only the dragged parameter changes.
    if (editor.dragParam >= 0) {
        // Measured on the window, so that a drag across the banner's band does not jump.
        const LogicalPoint w = windowPointFromLParam(instance, lParam);
        changeEdit(instance, editor.dragParam, dragValue(editor.dragStartValue, editor.dragStartY, w.y, shiftDown()));
        repaintEditor(window);
        return;
    }
    const LogicalPoint p = windowPointFromLParam(instance, lParam);
    // Windows drops a leave request once it has delivered the leave message, so the flag is
    // cleared in onMouseLeave and the next move asks again. If the request fails, the flag stays
    // false and the next move retries.
    if (!editor.trackingMouseLeave) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
        editor.trackingMouseLeave = TrackMouseEvent(&track) != FALSE;
    }
    // The bands the window has now, which are the ones drawn.
    setHover(editor, window, hoverAt(p, editor.shieldBand, editor.updateBand));
}

void onMouseLeave(PluginInstance& instance, HWND window) {
    EditorWindow& editor = editorState(instance);
    editor.trackingMouseLeave = false;
    setHover(editor, window, HoverState{});
}

// Works in two stages. The first switch handles targets that return at once and, apart from a
// knob, leave the typed-entry target alone. The others fall out of it, clear that target and are
// handled by the second switch. A new PressTarget must be put in the stage that suits it.
void onLeftButtonDown(PluginInstance& instance, HWND window, WPARAM, LPARAM lParam) {
    EditorWindow& editor = editorState(instance);
    editor.animation.idleFrames = 0;
    const LogicalPoint p = windowPointFromLParam(instance, lParam);
    SetFocus(window);  // typed entry receives the keys
    // A press is judged by what is drawn: the bands the window has now.
    const PressHit hit = classifyPress(p, editor.shieldBand, editor.updateBand);
    switch (hit.target) {
        case PressTarget::ResetEngine:
            resetEngineAfterShieldTrip(instance);
            applyBannerBand(instance, window);  // the shield banner's band goes at once
            repaintEditor(window);
            return;
        case PressTarget::BypassDot:
            instance.circuitBypass.store(!instance.circuitBypass.load(std::memory_order_relaxed),
                                         std::memory_order_relaxed);  // only this thread writes it
            repaintEditor(window);
            return;
        case PressTarget::CompactDot:
            instance.compactSize = !instance.compactSize;
            applyCompactMode(instance, window);
            repaintEditor(window);
            return;
        case PressTarget::HideDot: hideEditorWindow(window); return;
        case PressTarget::PreviousProgram:
            loadProgramFromEditor(instance, previousProgram(instance.currentProgram));
            repaintEditor(window);
            return;
        case PressTarget::ProgramMenu: showProgramMenu(instance, window); return;
        case PressTarget::NextProgram:
            loadProgramFromEditor(instance, nextProgram(instance.currentProgram));
            repaintEditor(window);
            return;
        case PressTarget::Recover: recoverSession(&instance, window); return;  // repaints when applied
        case PressTarget::Feedback:
            runFeedbackFromEditor(instance, window, editor.frameBuffer.dib, editor.frameBuffer.dc);
            repaintEditor(window);
            return;
        case PressTarget::UpdateBadge:
        case PressTarget::UpdateBanner:
            runUpdateCommandFromEditor(instance, window);
            applyBannerBand(instance, window);  // a new verdict may bring or take the banner
            repaintEditor(window);
            return;
        case PressTarget::Knob:
            // With the capture, moves and the button release reach this window even when the mouse
            // is outside it.
            SetCapture(window);
            // Without this the earlier beginEdit would never get its endEdit, since dragParam is
            // about to be overwritten.
            if (editor.dragParam >= 0) endEdit(instance, editor.dragParam);  // a drag that lost its release
            editor.dragParam = hit.index;
            beginEdit(instance, hit.index);
            selectTypedEntryTarget(editor.typedEntry, hit.index);
            // The start is kept in window units, the same ones onMouseMove measures in. Both start
            // values stay fixed for the whole drag, because dragValue works from them and not from
            // the previous move.
            editor.dragStartY = p.y;
            editor.dragStartValue = instance.params[static_cast<size_t>(hit.index)];
            repaintEditor(window);
            return;
        default: break;
    }
    // A press on an empty spot gets here too, so clicking beside the controls also drops the
    // typed-entry target.
    selectTypedEntryTarget(editor.typedEntry, -1);
    switch (hit.target) {
        case PressTarget::Circuit: {
            // With the bypass on, a click clears it and sets the parameter to 1; with it off, the
            // click only flips the parameter.
            const CircuitClick click = circuitClick(instance.circuitBypass, instance.params[kParamActive]);
            if (click.clearBypass) instance.circuitBypass.store(false, std::memory_order_relaxed);
            editParameter(instance, kParamActive, click.newActive);
            break;
        }
        case PressTarget::Slot: selectSlot(instance, hit.index); break;  // saves its own snapshot
        case PressTarget::Link:
        case PressTarget::Limiter:
        case PressTarget::FocusFilter:
        case PressTarget::Solo:
        // Exactly the five targets for which switchParameter has an index; Circuit is kept apart
        // because it also deals with the bypass.
        case PressTarget::External: flipParameter(instance, switchParameter(hit.target)); break;
        default: break;
    }
    repaintEditor(window);
}

// Ends a knob drag. A release that follows a press on anything but a knob finds dragParam at -1
// and only gives up the capture.
void onLeftButtonUp(PluginInstance& instance, HWND window) {
    EditorWindow& editor = editorState(instance);
    ReleaseCapture();
    if (editor.dragParam < 0) return;
    const int32_t dragged = editor.dragParam;
    // Cleared before endEdit, so that code run from inside that call already finds no drag in
    // progress.
    editor.dragParam = -1;
    endEdit(instance, dragged);
    repaintEditor(window);
}

// Puts the knob under the mouse back to its table default, for example 0.7692 for OUTPUT GAIN.
// Windows sends the double-click message in place of the second press, so this click starts no
// drag.
void onLeftButtonDoubleClick(PluginInstance& instance, HWND window, LPARAM lParam) {
    const KnobSpec* knob = knobAt(logicalFromLParam(instance, lParam));
    if (!knob) return;
    editParameter(instance, knob->param, knob->defaultValue);
    repaintEditor(window);
}

void onMouseWheel(PluginInstance& instance, HWND window, WPARAM wParam, LPARAM lParam) {
    POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};  // screen coordinates
    // Unlike the other mouse messages, the wheel message carries screen coordinates, so without
    // this conversion the knob lookup would be off by the window's position on the screen.
    ScreenToClient(window, &at);
    const KnobSpec* knob = knobAt(logicalFromClient(instance, at.x, at.y));
    if (!knob) return;
    const float current = instance.params[static_cast<size_t>(knob->param)];
    editParameter(instance, knob->param, wheelValue(current, GET_WHEEL_DELTA_WPARAM(wParam), shiftDown()));
    repaintEditor(window);
}

// Passes the key to the typed entry and lets finishTypedEntryKey act on the resulting code. The
// result tells the caller whether the key was used.
bool onKeyDown(PluginInstance& instance, HWND window, WPARAM virtualKey) {
    EditorWindow& editor = editorState(instance);
    const int code = typedEntryWindowKey(editor.typedEntry, static_cast<uint32_t>(virtualKey), GetTickCount64());
    return finishTypedEntryKey(instance, window, code);
}

// Acts on a typed-entry result code. An unhandled key returns false and changes nothing; every
// other code restarts the idle count, repaints and returns true, even when the committed text was
// not a valid value.
bool finishTypedEntryKey(PluginInstance& instance, HWND window, int code) {
    if (code == kTypedKeyNotHandled) return false;
    EditorWindow& editor = editorState(instance);
    if (code == kTypedKeyCommit) {
        const TypedValue typed = takeTypedValue(editor.typedEntry);
        // The target is read after takeTypedValue, so that call must leave it in place.
        if (typed.valid) setParameterFromValue(instance, editor.typedEntry.target, typed.value);
    }
    editor.animation.idleFrames = 0;
    repaintEditor(window);
    return true;
}

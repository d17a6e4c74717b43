// The update control panel: a borderless pop-up drawn by the plug-in, with its own message
// loop until the user chooses. Editor UI thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "update/update_client.h"

namespace FenrowUpdate {

// Retry is the primary button (and Enter) after a failed check: check again, show the panel again.
enum class UpdateChoice { Launch, OpenPortal, Close, Retry };

constexpr const wchar_t* kUpdatePanelClass = L"FenrowUpdatePanelModalCls";
constexpr const wchar_t* kUpdatePanelTitle = L"Fenrow Audio Suite Update Control";

// Owned by showUpdatePanel, reachable from the window through GWLP_USERDATA.
struct UpdatePanelRecord {
    ReleaseInfo info;  // copy taken when the panel opens
    UpdateState state = UpdateState::NoVerdict;
    float scale = 1.f;
    int32_t hovered = -1;  // PanelElement
    UpdateChoice choice = UpdateChoice::Close;
    bool done = false;
};

// Shows the panel and returns true with the user's choice, or false when the window could
// not be created (the caller then falls back to a message box).
bool showUpdatePanel(HWND owner, const ReleaseInfo& info, UpdateState state, UpdateChoice& choice);

// One frame of the panel for a surface of width x height pixels, drawn at record.scale.
// Used by the window's paint and by picture tools.
void paintUpdatePanel(HDC target, int width, int height, const UpdatePanelRecord& record);

}  // namespace FenrowUpdate

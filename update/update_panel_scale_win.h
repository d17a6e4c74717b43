// Where the panel is centred when it has no owner window, and its scale.
#pragma once

#include <windows.h>

namespace FenrowUpdateShield {

// Work area of the monitor nearest the window, or under the cursor when it is not a window.
RECT updatePanelWorkArea(HWND window);

}  // namespace FenrowUpdateShield

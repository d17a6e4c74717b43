// The update badge and banner in the editor, and the editor hooks that reach the update
// command. Editor UI thread; drawing in logical editor units.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <string>

#include "editor/ui_draw_cache_win.h"
#include "update/update_client.h"

namespace FenrowUpdate {

constexpr LogicalRect kBadgeRect{616.f, 12.f, 68.f, 26.f};
constexpr LogicalRect kBannerRect{0.f, 51.f, 760.f, 26.f};

// A null client draws the badge as before any check. cache: where the GDI+ objects are
// kept (null: made for the call).
void drawUpdateBadge(Gdiplus::GpGraphics* graphics, LogicalRect badge, const FenrowUpdateClient* client,
                     bool badgeHovered, UiDrawCache* cache = nullptr);
void drawUpdateBanner(Gdiplus::GpGraphics* graphics, const std::string& latestVersion, bool badgeHovered,
                      UiDrawCache* cache = nullptr);

}  // namespace FenrowUpdate

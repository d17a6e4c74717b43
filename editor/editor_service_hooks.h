// What the editor asks of the update client and the feedback reporter. Declared here,
// implemented by update/ and feedback/, so that the layout code never changes for them.
// All of these run on the editor's user-interface thread.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// GDI+ through its flat interface (mingw-w64 headers).
#include <gdiplus.h>

#include <string>

struct PluginInstance;
struct UiDrawCache;

// True while the update client's state is UpdateAvailable (the banner is shown and clickable).
bool updateAvailable(const PluginInstance& instance);

// Draws the update badge (every paint) and, while an update is available, the banner.
// graphics draws in logical editor units. The banner lightens while the badge or the
// banner itself is hovered.
void paintUpdateStatus(const PluginInstance& instance, Gdiplus::GpGraphics* graphics,
                       bool badgeHovered, bool bannerHovered = false);

// The same one at a time, with the GDI+ objects kept in cache (the editor's): the badge,
// and the banner (nothing unless an update is available; hovered: the badge or the banner).
void paintUpdateBadge(const PluginInstance& instance, Gdiplus::GpGraphics* graphics, bool hovered,
                      UiDrawCache* cache);
void paintUpdateBanner(const PluginInstance& instance, Gdiplus::GpGraphics* graphics, bool hovered,
                       UiDrawCache* cache);

// What decides the update badge's pixels (its state, the installed version, hover) as a
// key, and the box it is drawn in (logical units), so that a badge drawn once can be
// reused until one of them changes. The same for the banner (window units, under the
// header); its look is empty while no banner is shown.
std::wstring updateBadgeLook(const PluginInstance& instance, bool hovered);
void updateBadgeBox(float& x, float& y, float& width, float& height);
std::wstring updateBannerLook(const PluginInstance& instance, bool hovered);
void updateBannerBox(float& x, float& y, float& width, float& height);

// A click on the badge or the banner: runs the update command with the editor as owner.
void runUpdateCommandFromEditor(PluginInstance& instance, HWND editorWindow);

// A click on FEEDBACK: state JSON, then the report, with the frame last painted
// (either handle may be null).
void runFeedbackFromEditor(PluginInstance& instance, HWND editorWindow, HBITMAP frameDib,
                           HDC frameDc);
#endif

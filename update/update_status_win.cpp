// Badge and banner drawing, and the editor's three update hooks. Editor UI thread: the
// client's state and texts are read without locks, as only this thread writes them.
#include "update/update_status_win.h"

#include <cmath>

#include "editor/editor_service_hooks.h"
#include "plugin/plugin_instance.h"
#include "plugin/product.h"
#include "update/update_command_win.h"
#include "update/update_drawing_win.h"

namespace FenrowUpdate {

// Paints the update badge and the banner, and gives the editor hooks to place them, compare their
// looks and run the update command. The hooks take a PluginInstance, read the state and texts of
// its update client and pass them to the two drawing functions. An instance without a client gets
// a badge in the NoVerdict look with the built-in version text, and no banner. updateAvailable
// decides whether the banner exists, for painting and for its look string alike. The look strings
// hold the inputs that change a picture, so they must be extended whenever drawing starts to
// depend on something new.
void drawUpdateBadge(Gdiplus::GpGraphics* g, LogicalRect r, const FenrowUpdateClient* client, bool hovered,
                     UiDrawCache* cache) {
    if (!g) return;
    const UpdateState state = client ? readState(*client) : UpdateState::NoVerdict;
    const std::string installedVersion = client ? client->info.installedVersion : kVersionText;
    const BadgeLook look = badgeLookFor(state, hovered);

    fillRect(g, look.fill, r, cache);
    drawLine(g, 0x18D2E6FFu, 1.f, r.x + 1.f, r.y + 1.f, r.x + r.w - 1.f, r.y + 1.f, cache);
    strokeRect(g, look.border, look.borderWidth, r, cache);
    bool withDot = false;
    const LogicalRect textBox = badgeTextBox(r, &withDot);
    if (withDot) fillEllipse(g, look.dot, {r.x + 7.f, r.y + (r.h - 5.f) / 2.f, 5.f, 5.f}, cache);
    // One line at every scale: the type shrinks until the measured text fits the box, with
    // room to spare for faces wider than the one measured here (Segoe UI under Wine's fallback).
    // Below 8 pixels the text is cut to its first word ("UPDATE") instead, and fitted again.
    std::u16string text = badgeText(state, installedVersion);
    const float fullSize = r.h >= 24.f ? 10.f : 9.2f;
    TextStyle font{L"Segoe UI", fullSize, true};
    const float room = textBox.w - 3.f;
    auto fit = [&] {
        font.pixels = fullSize;
        const float measured = measureTextWidth(g, text, font, cache);
        if (measured > room) font.pixels = fullSize * room / measured;
    };
    fit();
    const size_t space = text.find(u' ');
    if (font.pixels < 8.f && space != std::u16string::npos) {
        text.resize(space);
        fit();
    }
    font.pixels = std::fmax(font.pixels, 6.f);
    drawText(g, text, font, look.text, textBox, TextLayout::CentreOneLine, cache);
}

void drawUpdateBanner(Gdiplus::GpGraphics* g, const std::string& latestVersion, bool hovered, UiDrawCache* cache) {
    if (!g) return;
    const LogicalRect r = kBannerRect;
    fillRect(g, hovered ? 0xFF181D26u : 0xFF0E1219u, r, cache);
    // These lines use fixed coordinates and are not derived from kBannerRect, so moving the banner
    // means changing them too.
    drawLine(g, 0xFFEAB308u, 1.f, 0.f, 51.f, 760.f, 51.f, cache);
    drawLine(g, 0xFFEAB308u, 1.f, 0.f, 77.f, 760.f, 77.f, cache);
    drawText(g, bannerText(latestVersion), {L"Segoe UI", 10.5f, true}, 0xFFF5C444u, r, TextLayout::Centre, cache);
}

}  // namespace FenrowUpdate

bool updateAvailable(const PluginInstance& instance) {
    // The null test must come first. paintUpdateBanner and updateBannerLook rely on a true result
    // here to use updateClient without testing it again.
    return instance.updateClient &&
           FenrowUpdate::readState(*instance.updateClient) == FenrowUpdate::UpdateState::UpdateAvailable;
}

void paintUpdateStatus(const PluginInstance& instance, Gdiplus::GpGraphics* graphics, bool badgeHovered,
                       bool bannerHovered) {
    paintUpdateBadge(instance, graphics, badgeHovered, nullptr);
    // Hovering the badge lights the banner as well, while hovering the banner leaves the badge
    // unchanged.
    paintUpdateBanner(instance, graphics, badgeHovered || bannerHovered, nullptr);
}

void paintUpdateBadge(const PluginInstance& instance, Gdiplus::GpGraphics* graphics, bool hovered,
                      UiDrawCache* cache) {
    // The client may be null here; drawUpdateBadge supplies the substitute state and version.
    FenrowUpdate::drawUpdateBadge(graphics, FenrowUpdate::kBadgeRect, instance.updateClient, hovered, cache);
}

void paintUpdateBanner(const PluginInstance& instance, Gdiplus::GpGraphics* graphics, bool hovered,
                       UiDrawCache* cache) {
    if (updateAvailable(instance))
        FenrowUpdate::drawUpdateBanner(graphics, instance.updateClient->info.latestVersion, hovered, cache);
}

namespace {

void splitRect(const FenrowUpdate::LogicalRect& r, float& x, float& y, float& width, float& height) {
    x = r.x;
    y = r.y;
    width = r.w;
    height = r.h;
}

}  // namespace

std::wstring updateBannerLook(const PluginInstance& instance, bool hovered) {
    // Empty stands for no banner. A visible banner yields at least the separator and the hover
    // mark, even with an empty version, so the two cases stay distinct.
    if (!updateAvailable(instance)) return std::wstring();
    const std::string& latest = instance.updateClient->info.latestVersion;
    // Widens byte by byte without decoding UTF-8, which is enough for a string that is compared
    // and not drawn.
    std::wstring look(latest.begin(), latest.end());
    // The zero character separates the version from the hover mark. Compare the whole wstring,
    // because functions that work on c_str() stop here and miss the mark.
    look.push_back(L'\0');
    look.push_back(hovered ? L'h' : L'-');
    return look;
}

void updateBannerBox(float& x, float& y, float& width, float& height) {
    splitRect(FenrowUpdate::kBannerRect, x, y, width, height);
}

std::wstring updateBadgeLook(const PluginInstance& instance, bool hovered) {
    using namespace FenrowUpdate;
    const FenrowUpdateClient* client = instance.updateClient;
    // Uses the same substitutes for a missing client as drawUpdateBadge; the two must agree, or
    // the look would describe a different badge from the one painted.
    const UpdateState state = client ? readState(*client) : UpdateState::NoVerdict;
    const std::string installed = client ? client->info.installedVersion : kVersionText;
    std::wstring look(installed.begin(), installed.end());
    look.push_back(L'\0');
    // The state needs its own character because it changes colours and wording while the installed
    // version stays the same. Version 3.0.1 with an update available and the pointer over it gives
    // "3.0.1", a zero character, then "2h".
    look.push_back(static_cast<wchar_t>(L'0' + static_cast<int>(state)));
    look.push_back(hovered ? L'h' : L'-');
    return look;
}

void updateBadgeBox(float& x, float& y, float& width, float& height) {
    splitRect(FenrowUpdate::kBadgeRect, x, y, width, height);
}

void runUpdateCommandFromEditor(PluginInstance& instance, HWND editorWindow) {
    // Without an update client the command does nothing, and the editor is not told.
    if (instance.updateClient) FenrowUpdate::runUpdateCommand(instance.updateClient, editorWindow);
}

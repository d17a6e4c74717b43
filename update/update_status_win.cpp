// Badge and banner drawing, and the editor's three update hooks. Editor UI thread: the
// client's state and texts are read without locks, as only this thread writes them.
#include "update/update_status_win.h"

#include "editor/editor_service_hooks.h"
#include "plugin/plugin_instance.h"
#include "plugin/product.h"
#include "update/update_command_win.h"
#include "update/update_drawing_win.h"

namespace FenrowUpdateShield {

void drawUpdateBadge(Gdiplus::GpGraphics* g, LogicalRect r, const FenrowUpdateClient* client, bool hovered) {
    if (!g) return;
    const UpdateState state = client ? readState(*client) : UpdateState::NoVerdict;
    const std::string installedVersion = client ? client->info.installedVersion : kVersionText;
    const BadgeLook look = badgeLookFor(state, hovered);

    fillRect(g, look.fill, r);
    drawLine(g, 0x18D2E6FFu, 1.f, r.x + 1.f, r.y + 1.f, r.x + r.w - 1.f, r.y + 1.f);
    strokeRect(g, look.border, look.borderWidth, r);
    bool withDot = false;
    const LogicalRect textBox = badgeTextBox(r, &withDot);
    if (withDot) fillEllipse(g, look.dot, {r.x + 7.f, r.y + (r.h - 5.f) / 2.f, 5.f, 5.f});
    const TextStyle font{L"Segoe UI", r.h >= 24.f ? 10.f : 9.2f, true};
    drawText(g, badgeText(state, installedVersion), font, look.text, textBox, TextLayout::Centre);
}

void drawUpdateBanner(Gdiplus::GpGraphics* g, const std::string& latestVersion, bool hovered) {
    if (!g) return;
    const LogicalRect r = kBannerRect;
    fillRect(g, hovered ? 0xFF181D26u : 0xFF0E1219u, r);
    drawLine(g, 0xFFEAB308u, 1.f, 0.f, 51.f, 760.f, 51.f);
    drawLine(g, 0xFFEAB308u, 1.f, 0.f, 77.f, 760.f, 77.f);
    drawText(g, bannerText(latestVersion), {L"Segoe UI", 10.5f, true}, 0xFFF5C444u, r, TextLayout::Centre);
}

}  // namespace FenrowUpdateShield

bool updateAvailable(const PluginInstance& instance) {
    return instance.updateClient &&
           FenrowUpdateShield::readState(*instance.updateClient) == FenrowUpdateShield::UpdateState::UpdateAvailable;
}

void paintUpdateStatus(const PluginInstance& instance, Gdiplus::GpGraphics* graphics, bool badgeHovered) {
    using namespace FenrowUpdateShield;
    drawUpdateBadge(graphics, kBadgeRect, instance.updateClient, badgeHovered);
    if (updateAvailable(instance)) drawUpdateBanner(graphics, instance.updateClient->info.latestVersion, badgeHovered);
}

void runUpdateCommandFromEditor(PluginInstance& instance, HWND editorWindow) {
    if (instance.updateClient) FenrowUpdateShield::runUpdateCommand(instance.updateClient, editorWindow);
}

// Installed-build discovery, the manifest check and the client's life in the instance.
#include <windows.h>

#include <cstdio>
#include <ctime>

#include "plugin/plugin_instance.h"
#include "plugin/product.h"
#include "update/suite_settings.h"
#include "update/update_client_lifecycle.h"
#include "update/update_client_win.h"
#include "update/update_http_win.h"

namespace FenrowUpdate {

namespace {

constexpr const char* kDeveloperManifest = "d:\\WendlowScratch\\version_manifest.json";
constexpr const char* kFallbackVstFolder = "C:\\Program Files\\VstPlugins";

// The developer's local manifest, when developer mode is on and it exists with 1 to 99,999
// bytes. With developer mode off the scratch folder is not looked at at all.
bool readDeveloperManifest(std::string& text) {
    if (!SuiteSettings::developerModeEnabled()) return false;
    std::FILE* file = std::fopen(kDeveloperManifest, "r");
    if (!file) return false;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (length < 1 || length > kDeveloperManifestLimit) {
        std::fclose(file);
        return false;
    }
    text.assign(size_t(length), '\0');
    const size_t got = std::fread(&text[0], 1, size_t(length), file);  // text mode may shorten it
    text.resize(got);
    std::fclose(file);
    return true;
}

int64_t nowSeconds() { return int64_t(std::time(nullptr)); }

// A source counts only when it answered with something that can be a manifest: a network's
// sign-in page or an error page sent with status 200 is a failure of that source.
bool fetchManifest(const std::string& url, std::string& text) {
    return fetchText(url, text) && looksLikeManifest(text);
}

}  // namespace

void discoverInstalledBuild(FenrowUpdateClient& client) {
    std::lock_guard<std::mutex> lock(client.mutex);
    client.info.productName = kPluginName;
    client.info.installedVersion = kVersionText;
    client.info.installedBuild = kBuildNumber;

    // The DLL's path as UTF-8 from the wide call: a folder with letters outside the ANSI code
    // page (C:\Plug Ins\Музыка) must not turn into question marks.
    HMODULE module = nullptr;
    std::wstring name(32768, L'\0');
    DWORD n = 0;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&discoverInstalledBuild), &module)) {
        n = GetModuleFileNameW(module, &name[0], DWORD(name.size()));
        if (n >= name.size()) n = 0;
    }
    if (n > 0) {
        client.info.modulePath = SuiteSettings::utf8Of(name.substr(0, n));
        return;
    }
    std::string folder = SuiteSettings::readVstDir();
    if (folder.empty()) folder = kFallbackVstFolder;
    client.info.modulePath = folder + "\\" + client.info.productName + ".dll";
}

void checkForUpdate(FenrowUpdateClient* client, std::string productName, uint32_t installedBuild,
                    const std::string& defaultHost, const std::string& defaultManifestPath) {
    if (!client) return;
    // Our own reference: the client may be stopped while the request waits.
    const std::shared_ptr<LifeGuard> guard = client->lifeGuard;
    if (!guard) return;
    {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (!guard->alive) return;
    }

    std::string text;
    if (readDeveloperManifest(text)) {
        applyManifest(*client, text, productName, installedBuild);
        return;
    }

    const std::string base = SuiteSettings::resolveReleaseBaseUrl();
    if (!base.empty() && fetchManifest(mirrorManifestUrl(base, nowSeconds()), text)) {
        applyManifest(*client, text, productName, installedBuild);
        return;
    }

    if (fetchManifest(defaultManifestUrl(defaultHost, defaultManifestPath, nowSeconds()), text)) {
        applyManifest(*client, text, productName, installedBuild);
        return;
    }
    markCheckFailed(*client, guard);
}

}  // namespace FenrowUpdate

void createUpdateClient(PluginInstance& instance) {
    auto* client = new FenrowUpdate::FenrowUpdateClient();
    FenrowUpdate::discoverInstalledBuild(*client);
    instance.updateClient = client;
}

void destroyUpdateClient(PluginInstance& instance) {
    FenrowUpdate::FenrowUpdateClient* client = instance.updateClient;
    if (!client) return;
    FenrowUpdate::stopUpdateClient(*client);
    instance.updateClient = nullptr;
    delete client;
}

// Update command, updater search, download, signature check and start. Editor UI thread.
#include "update/update_command_win.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include "update/suite_settings.h"
#include "update/update_client_win.h"
#include "update/update_http_win.h"
#include "update/update_panel_win.h"

namespace FenrowUpdateShield {

namespace {

UpdateShellExecute gShellExecute = nullptr;

HINSTANCE shellExecute(HWND owner, const char* verb, const char* file, const char* parameters) {
    UpdateShellExecute shell = gShellExecute ? gShellExecute : &ShellExecuteA;
    return shell(owner, verb, file, parameters, nullptr, SW_SHOWNORMAL);
}

bool shellSucceeded(HINSTANCE result) { return reinterpret_cast<INT_PTR>(result) > 32; }

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Keeps the verified file from being replaced or renamed until it has been started.
struct FileLock {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool lock(const std::string& path) {
        handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    }
    void release() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    ~FileLock() { release(); }
};

// A candidate counts only when it is a regular file we could lock and it verifies.
bool lockAndVerify(const std::string& path, FileLock& lock) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (!lock.lock(path)) return false;
    if (verifyUpdaterSignature(path)) return true;
    lock.release();
    return false;
}

std::string hostExecutablePath() {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return path;
}

// Downloads the updater into the suite folder and verifies it; a copy that does not verify
// is deleted. True with the lock held on a verified copy.
bool downloadVerifiedUpdater(std::string& updaterPath, FileLock& lock) {
    const std::string folder = SuiteSettings::suiteFolder();
    if (folder.empty()) return false;
    CreateDirectoryA(folder.c_str(), nullptr);  // an existing folder is fine
    const std::string target = folder + "\\FenrowUpdater.exe";
    const std::string base = SuiteSettings::resolveReleaseBaseUrl();
    const std::string defaultUrl = defaultUpdaterUrl(SuiteSettings::updateAddress(kAddressRawHost));
    bool downloaded = downloadFile(base.empty() ? defaultUrl : mirrorUpdaterUrl(base), target);
    if (!downloaded && !base.empty()) downloaded = downloadFile(defaultUrl, target);
    // A copy left by an earlier (or a short) download still gets its chance.
    if (!downloaded && !exists(target)) return false;
    if (lockAndVerify(target, lock)) {
        updaterPath = target;
        return true;
    }
    DeleteFileA(target.c_str());
    return false;
}

}  // namespace

void setUpdateShellExecute(UpdateShellExecute shell) { gShellExecute = shell; }

bool verifyUpdaterSignatureOf(const std::string& path, const std::string& acceptedPublisher) {
    if (path.empty() || acceptedPublisher.empty()) return false;
    std::wstring widePath;
    for (unsigned char c : path) widePath.push_back(wchar_t(c));

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = widePath.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;  // never reach out to the network here
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG trust = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    bool accepted = false;
    if (trust == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        PCCERT_CONTEXT certificate =
            signer && signer->csCertChain > 0 && signer->pasCertChain ? signer->pasCertChain[0].pCert : nullptr;
        if (certificate) {
            char commonName[256] = {};
            CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                               commonName, sizeof commonName);
            // Some trust providers accept any well-formed signature: check the chain to a
            // trusted root ourselves, at the time the signature was made.
            HCERTSTORE extra = provider->chStores > 0 ? provider->pahStores[0] : nullptr;
            LPSTR codeSigning = const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING);
            CERT_CHAIN_PARA chainPara{};
            chainPara.cbSize = sizeof chainPara;
            chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
            chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
            chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = &codeSigning;
            PCCERT_CHAIN_CONTEXT chain = nullptr;
            if (acceptedPublisher == commonName &&
                CertGetCertificateChain(nullptr, certificate, &signer->sftVerifyAsOf, extra, &chainPara,
                                        CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain) &&
                chain) {
                CERT_CHAIN_POLICY_PARA policyPara{};
                policyPara.cbSize = sizeof policyPara;
                CERT_CHAIN_POLICY_STATUS policyStatus{};
                policyStatus.cbSize = sizeof policyStatus;
                accepted = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR &&
                           CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policyPara,
                                                            &policyStatus) &&
                           policyStatus.dwError == 0;
                CertFreeCertificateChain(chain);
            }
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return accepted;
}

bool verifyUpdaterSignature(const std::string& path) {
    return verifyUpdaterSignatureOf(path, kAcceptedUpdaterPublisher);
}

void launchUpdaterFor(const std::string& modulePath, HWND owner) {
    const std::string pluginFolder = pluginFolderOf(modulePath);
    std::string updaterPath;
    FileLock lock;
    // Every place is checked before anything runs elevated: a file planted in any of them
    // is skipped (and left alone), and the search goes on.
    for (const std::string& place : updaterSearchPlaces(pluginFolder)) {
        if (lockAndVerify(place, lock)) {
            updaterPath = place;
            break;
        }
    }
    if (updaterPath.empty()) downloadVerifiedUpdater(updaterPath, lock);

    if (updaterPath.empty()) {
        const std::string page = SuiteSettings::updateAddress(kAddressReleasePage);
        shellExecute(owner, "open", page.c_str(), nullptr);
        return;
    }
    const std::string parameters = updaterParameters(hostExecutablePath(), pluginFolder);
    const char* args = parameters.empty() ? nullptr : parameters.c_str();
    if (!shellSucceeded(shellExecute(owner, "runas", updaterPath.c_str(), args)))
        shellExecute(owner, "open", updaterPath.c_str(), args);  // elevation refused or unavailable
}

void launchUpdater(FenrowUpdateClient* client, HWND owner) {
    if (!client) return;
    launchUpdaterFor(copyReleaseInfo(*client).modulePath, owner);
}

namespace {

// A window of another process is no owner for our panel or box: it can close at any moment
// (a console that was just started, another program), and a window whose owner is gone is
// never created, so the command would silently do nothing.
HWND ownWindowOrNull(HWND window) {
    DWORD process = 0;
    if (!window || !GetWindowThreadProcessId(window, &process) || process != GetCurrentProcessId()) return nullptr;
    return window;
}

}  // namespace

void runUpdateCommand(FenrowUpdateClient* client, HWND owner) {
    if (!client) return;
    if (!owner) owner = GetActiveWindow();
    if (!owner) owner = ownWindowOrNull(GetForegroundWindow());

    const std::shared_ptr<LifeGuard> guard = client->lifeGuard;
    bool alive = false;
    if (guard) {
        std::lock_guard<std::mutex> lock(guard->mutex);
        alive = guard->alive;
    }
    if (alive) {
        std::string productName;
        uint32_t installedBuild = 0;
        {
            std::lock_guard<std::mutex> lock(client->mutex);
            productName = client->info.productName;
            installedBuild = client->info.installedBuild;
        }
        checkForUpdate(client, productName, installedBuild, SuiteSettings::updateAddress(kAddressRawHost),
                       kDefaultManifestPath);
    }

    // From here on only copies are used: the panel's loop dispatches host messages, and the
    // host may close the plug-in (and destroy the client) before the user chooses.
    const ReleaseInfo info = copyReleaseInfo(*client);
    const UpdateState state = readState(*client);
    // The owner may have closed while the check ran.
    if (owner && !IsWindow(owner)) owner = nullptr;
    UpdateChoice choice = UpdateChoice::Close;
    if (!showUpdatePanel(owner, info, state, choice)) {
        const std::string text = fallbackMessageText(info.productName, info.installedVersion);
        const UINT style = MB_YESNOCANCEL | MB_ICONINFORMATION | MB_TOPMOST;
        int answer = MessageBoxA(owner, text.c_str(), kFallbackMessageTitle, style);
        // No box at all (0) when the owner closed just now: ask again without one.
        if (answer == 0 && owner) answer = MessageBoxA(nullptr, text.c_str(), kFallbackMessageTitle, style);
        choice = answer == IDYES ? UpdateChoice::Launch : answer == IDNO ? UpdateChoice::OpenPortal
                                                                          : UpdateChoice::Close;
    }
    switch (choice) {
        case UpdateChoice::Launch:
            launchUpdaterFor(info.modulePath, owner);
            break;
        case UpdateChoice::OpenPortal: {
            const std::string portal = SuiteSettings::updateAddress(kAddressPortalPage);
            shellExecute(owner, "open", portal.c_str(), nullptr);
            break;
        }
        case UpdateChoice::Close:
            break;
    }
}

}  // namespace FenrowUpdateShield

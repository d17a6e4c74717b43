// Update command, updater search, download, signature check and start. Editor UI thread.
#include "update/update_command_win.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <vector>

#include "update/suite_settings.h"
#include "update/update_client_win.h"
#include "update/update_http_win.h"
#include "update/update_panel_win.h"

namespace FenrowUpdate {

namespace {

UpdateShellExecute gShellExecute = nullptr;

bool shellExecute(SHELLEXECUTEINFOW& info) {
    UpdateShellExecute shell = gShellExecute ? gShellExecute : &ShellExecuteExW;
    return shell(&info) != FALSE;
}

// Opens a web page (or folder) through the shell; nothing is waited for.
void openInShell(HWND owner, const std::string& target) {
    const std::wstring file = widePath(target);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = owner;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    shellExecute(info);
}

using SuiteSettings::utf8Of;

bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// The path of an open file with every junction and symbolic link of the way to it resolved,
// as a plain "C:\..." or "\\server\share\..." path; empty when it has no such form.
std::wstring linkFreePathOf(HANDLE file) {
    std::wstring path(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(file, &path[0], DWORD(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    const bool drive = path.size() > 7 && path.compare(0, 4, L"\\\\?\\") == 0 &&
                       ((path[4] >= L'A' && path[4] <= L'Z') || (path[4] >= L'a' && path[4] <= L'z')) &&
                       path[5] == L':' && path[6] == L'\\';
    return drive ? path.substr(4) : std::wstring();
}

// True when the handle, or the name it was opened by, is a reparse point (a junction, a
// symbolic link, a mount point). Windows tells by the handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT; Wine shows a Unix symbolic link only in the name's attributes.
bool isReparsePoint(HANDLE handle, const std::wstring& name) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || attributes == INVALID_FILE_ATTRIBUTES ||
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The verified updater and every folder of its path, each held open without FILE_SHARE_DELETE
// (the file without FILE_SHARE_WRITE either): while held, the file cannot be changed, deleted
// or renamed, and no folder of its path can be renamed or removed and replaced by another
// one. Each folder and the file are opened as themselves (FILE_FLAG_OPEN_REPARSE_POINT), and
// the pin is refused when one is a reparse point (junction, symbolic link, mount point): a
// held link could still be re-pointed (that needs only FILE_WRITE_ATTRIBUTES, which no share
// mode denies), while a held folder that is no link stays one, as a folder that is not empty
// cannot be made a reparse point. So only link-free paths (linkFreePathOf) can be pinned, and
// the path handed to the shell names exactly the file that was verified.
struct PinnedFile {
    std::vector<HANDLE> folders;
    HANDLE file = INVALID_HANDLE_VALUE;

    bool pin(const std::wstring& path) {
        release();
        // Folders from the first one below the root (a drive root or \\server\share) down.
        size_t start = 0;
        if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
            start = 3;
        } else if (path.compare(0, 2, L"\\\\") == 0) {
            const size_t server = path.find(L'\\', 2);
            const size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
            if (share == std::wstring::npos) return false;
            start = share + 1;
        } else {
            return false;  // only absolute paths are ever started
        }
        for (size_t cut = path.find(L'\\', start); cut != std::wstring::npos; cut = path.find(L'\\', cut + 1)) {
            const std::wstring folder = path.substr(0, cut);
            HANDLE h = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                release();
                return false;
            }
            folders.push_back(h);
            if (isReparsePoint(h, folder)) {
                release();
                return false;
            }
        }
        file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            release();
            return false;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            isReparsePoint(file, path)) {
            release();
            return false;
        }
        return true;
    }
    void release() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        for (HANDLE h : folders) CloseHandle(h);
        folders.clear();
    }
    ~PinnedFile() { release(); }
};

// A candidate counts only when it is a regular file, the file its link-free path names could
// be pinned and is the candidate itself, and it verifies through the pinned handle. startPath
// is then that link-free path: the one to hand to the shell.
bool pinAndVerify(const std::wstring& path, PinnedFile& pinned, std::wstring& startPath) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    HANDLE candidate = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (candidate == INVALID_HANDLE_VALUE) return false;
    const std::wstring linkFree = linkFreePathOf(candidate);
    // The same file (volume and file index): nothing was swapped in between the two opens.
    const bool held = !linkFree.empty() && pinned.pin(linkFree) && sameFile(candidate, pinned.file);
    CloseHandle(candidate);
    if (held && verifyUpdaterSignature(linkFree, pinned.file)) {
        startPath = linkFree;
        return true;
    }
    pinned.release();
    return false;
}

// After the start: when the started process's image can be read and is not the pinned file,
// it is ended at once. Only a process that provably runs another file is ended.
void endUnlessPinnedImage(HANDLE process, const PinnedFile& pinned) {
    if (!process) return;
    std::wstring image(32768, L'\0');
    DWORD size = DWORD(image.size());
    if (!QueryFullProcessImageNameW(process, 0, &image[0], &size)) return;
    image.resize(size);
    HANDLE started = CreateFileW(image.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (started == INVALID_HANDLE_VALUE) return;
    if (!sameFile(started, pinned.file)) TerminateProcess(process, 1);
    CloseHandle(started);
}

std::string hostExecutablePath() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
    if (n == 0 || n >= path.size()) return {};
    path.resize(n);
    return utf8Of(path);
}

bool wideExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Downloads the updater into the suite folder and verifies it; a copy that does not verify
// is deleted. True with the pin held on a verified copy.
bool downloadVerifiedUpdater(std::wstring& updaterPath, PinnedFile& pinned) {
    const std::wstring folder = SuiteSettings::suiteFolderWide();
    if (folder.empty()) return false;
    CreateDirectoryW(folder.c_str(), nullptr);  // an existing folder is fine
    const std::wstring target = folder + L"\\FenrowUpdater.exe";
    const std::string base = SuiteSettings::resolveReleaseBaseUrl();
    const std::string defaultUrl = defaultUpdaterUrl(SuiteSettings::updateAddress(kAddressRawHost));
    bool downloaded = downloadFile(base.empty() ? defaultUrl : mirrorUpdaterUrl(base), target);
    if (!downloaded && !base.empty()) downloaded = downloadFile(defaultUrl, target);
    // A copy left by an earlier (or a short) download still gets its chance.
    if (!downloaded && !wideExists(target)) return false;
    if (pinAndVerify(target, pinned, updaterPath)) return true;
    DeleteFileW(target.c_str());
    return false;
}

// Starts the pinned updater by its link-free path: elevated first, normally when elevation
// is refused or fails.
void startPinnedUpdater(HWND owner, const std::wstring& path, const std::wstring& parameters,
                        const PinnedFile& pinned) {
    for (const wchar_t* verb : {L"runas", L"open"}) {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.hwnd = owner;
        info.lpVerb = verb;
        info.lpFile = path.c_str();
        info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!shellExecute(info)) continue;
        endUnlessPinnedImage(info.hProcess, pinned);
        if (info.hProcess) CloseHandle(info.hProcess);
        return;
    }
}

}  // namespace

std::wstring widePath(const std::string& utf8) { return SuiteSettings::wideOf(utf8); }

void setUpdateShellExecute(UpdateShellExecute shell) { gShellExecute = shell; }

bool verifyUpdaterSignatureOf(const std::wstring& path, const std::string& acceptedPublisher, HANDLE handle) {
    if (path.empty() || acceptedPublisher.empty()) return false;
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    file.hFile = handle;  // the bytes of the pinned file, when there is one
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

bool verifyUpdaterSignature(const std::wstring& path, HANDLE file) {
    return verifyUpdaterSignatureOf(path, kAcceptedUpdaterPublisher, file);
}

void launchUpdaterFor(const std::string& modulePath, HWND owner) {
    const std::string pluginFolder = pluginFolderOf(modulePath);
    std::wstring updaterPath;
    PinnedFile pinned;
    // Every place is checked before anything runs elevated: a file planted in any of them
    // is skipped (and left alone), and the search goes on.
    for (const std::string& place : updaterSearchPlaces(pluginFolder, SuiteSettings::developerModeEnabled())) {
        if (pinAndVerify(widePath(place), pinned, updaterPath)) break;
    }
    if (updaterPath.empty()) downloadVerifiedUpdater(updaterPath, pinned);

    if (updaterPath.empty()) {
        openInShell(owner, SuiteSettings::updateAddress(kAddressReleasePage));
        return;
    }
    startPinnedUpdater(owner, updaterPath, widePath(updaterParameters(hostExecutablePath(), pluginFolder)), pinned);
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

    // Our own reference: the host may close the plug-in (and destroy the client) while the
    // panel's loop dispatches its messages; alive says whether the client still exists.
    const std::shared_ptr<LifeGuard> guard = client->lifeGuard;
    auto clientAlive = [&] {
        if (!guard) return false;
        std::lock_guard<std::mutex> lock(guard->mutex);
        return guard->alive;
    };
    ReleaseInfo info;
    UpdateChoice choice = UpdateChoice::Retry;
    for (bool first = true; choice == UpdateChoice::Retry; first = false) {
        // A stopped client is shown as it is, without a check; a retry needs a live one (the
        // host may have closed the plug-in while the panel was open).
        const bool alive = clientAlive();
        if (!alive && !first) return;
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

        // From here on only copies are used.
        info = copyReleaseInfo(*client);
        const UpdateState state = readState(*client);
        // The owner may have closed while the check ran.
        if (owner && !IsWindow(owner)) owner = nullptr;
        choice = UpdateChoice::Close;
        if (!showUpdatePanel(owner, info, state, choice)) {
            const std::u16string text16 =
                textForDisplay(fallbackMessageText(info.productName, info.installedVersion, state));
            const std::wstring text(text16.begin(), text16.end());
            const std::u16string title16 = widenBytes(kFallbackMessageTitle);
            const std::wstring title(title16.begin(), title16.end());
            const UINT style = MB_YESNOCANCEL | MB_ICONINFORMATION | MB_TOPMOST;
            int answer = MessageBoxW(owner, text.c_str(), title.c_str(), style);
            // No box at all (0) when the owner closed just now: ask again without one.
            if (answer == 0 && owner) answer = MessageBoxW(nullptr, text.c_str(), title.c_str(), style);
            const UpdateChoice yes = state == UpdateState::CheckFailed ? UpdateChoice::Retry : UpdateChoice::Launch;
            choice = answer == IDYES ? yes : answer == IDNO ? UpdateChoice::OpenPortal : UpdateChoice::Close;
        }
    }
    switch (choice) {
        case UpdateChoice::Launch:
            launchUpdaterFor(info.modulePath, owner);
            break;
        case UpdateChoice::OpenPortal:
            openInShell(owner, SuiteSettings::updateAddress(kAddressPortalPage));
            break;
        case UpdateChoice::Close:
        case UpdateChoice::Retry:
            break;
    }
}

}  // namespace FenrowUpdate

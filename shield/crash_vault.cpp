// The platform-free part of the crash vault: the folder and file names, the save, the read
// and the probe. File operations are behind crash_vault_platform.h.
#include "shield/crash_vault.h"

#include "shield/crash_vault_platform.h"
#include "shield/crash_vault_testing.h"

namespace {

constexpr const char* kSessionSuffix = "_session.chnk";
constexpr uint64_t kProbeMinimumBytes = 16;  // more than this counts as a snapshot
// A chunk is about 130 bytes; anything far larger is not ours and is not read whole.
constexpr uint64_t kMaxSessionBytes = 1u << 20;

VaultSaveHook gSaveHook = nullptr;

// A name that would reach outside the vault folder is refused.
bool isPlainFileName(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') return false;
    return name[0] != '.';
}

}  // namespace

void setVaultSaveHookForTests(VaultSaveHook hook) { gSaveHook = hook; }

bool vaultStepAllowed(VaultSaveStep step) { return !gSaveHook || gSaveHook(step); }

VaultPath vaultFolder() {
    const VaultPath base = vaultBaseFolder();
    if (base.empty()) return VaultPath();
    const VaultPath suite = vaultJoin(base, "FenrowAudio");
    vaultCreateFolder(suite);
    const VaultPath folder = vaultJoin(suite, "CrashVault");
    vaultCreateFolder(folder);
    return folder;
}

VaultPath sessionFilePath(const char* pluginName) {
    if (!isPlainFileName(pluginName)) return VaultPath();
    const VaultPath folder = vaultFolder();
    if (folder.empty()) return VaultPath();
    return vaultJoin(folder, (std::string(pluginName) + kSessionSuffix).c_str());
}

bool writeSessionFile(const char* pluginName, const std::string& chunk) {
    if (!pluginName || !*pluginName || chunk.empty()) return false;
    const VaultPath path = sessionFilePath(pluginName);
    if (path.empty()) return false;
    return vaultReplaceFile(path, chunk);
}

std::string readSessionFile(const char* pluginName) {
    const VaultPath path = sessionFilePath(pluginName);
    if (path.empty()) return std::string();
    return vaultReadFile(path, kMaxSessionBytes);
}

bool probeSessionFile(const char* pluginName) {
    const VaultPath path = sessionFilePath(pluginName);
    if (path.empty()) return false;
    uint64_t size = 0;
    if (!vaultFileSize(path, size)) return false;
    return size > kProbeMinimumBytes;
}

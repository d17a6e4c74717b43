// The platform-free part of the update client: verdicts and the stop protocol.
#include "update/update_client.h"

namespace FenrowUpdate {

bool applyManifest(FenrowUpdateClient& client, const std::string& text,
                   const std::string& productName, uint32_t installedBuild) {
    const ManifestEntry entry = parseManifestEntry(text, productName);
    const std::shared_ptr<LifeGuard> guard = client.lifeGuard;
    if (!guard) return true;
    std::lock_guard<std::mutex> lifeLock(guard->mutex);
    if (!guard->alive) return true;
    std::lock_guard<std::mutex> clientLock(client.mutex);
    UpdateState verdict = UpdateState::UpToDate;
    if (entry.found) {
        client.info.latestVersion = entry.version;
        client.info.latestBuild = entry.build;
        client.info.latestNotes = entry.notes;
        // The caller's copy of the installed build, the client's installed version.
        verdict = verdictFor(entry, client.info.installedVersion, installedBuild);
    }
    client.state.exchange(verdict);
    return true;
}

void stopUpdateClient(FenrowUpdateClient& client) {
    const std::shared_ptr<LifeGuard> guard = client.lifeGuard;
    if (!guard) return;
    {
        std::lock_guard<std::mutex> lock(guard->mutex);
        guard->alive = false;
    }
    // Operations still under way keep their own reference and see alive == false.
    client.lifeGuard.reset();
}

ReleaseInfo copyReleaseInfo(FenrowUpdateClient& client) {
    std::lock_guard<std::mutex> lock(client.mutex);
    return client.info;
}

void markCheckFailed(FenrowUpdateClient& client, const std::shared_ptr<LifeGuard>& guard) {
    if (!guard) return;
    std::lock_guard<std::mutex> lock(guard->mutex);
    if (guard->alive) client.state.exchange(UpdateState::CheckFailed);
}

}  // namespace FenrowUpdate

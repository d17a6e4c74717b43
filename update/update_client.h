// The update client that lives in each plug-in instance: which release is installed, and
// the verdict of the last manifest check. Shared between the editor's paint code, the update
// command and the instance's destruction; see the lock rules below.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "update/update_rules.h"

namespace FenrowUpdate {

// What the panel shows (latest* from the last manifest that named the product), and where
// the plug-in's own DLL file is (UTF-8).
struct ReleaseInfo : ReleaseFacts {
    std::string modulePath;
};

// Liveness token shared by the client and every operation that must not write into a
// stopped client. Lock order everywhere: LifeGuard::mutex, then FenrowUpdateClient::mutex.
struct LifeGuard {
    std::mutex mutex;
    bool alive = true;
};

class FenrowUpdateClient {
public:
    FenrowUpdateClient() : lifeGuard(std::make_shared<LifeGuard>()) {}

    std::atomic<UpdateState> state{UpdateState::NoVerdict};  // read without a lock (UI thread)
    ReleaseInfo info;                                         // guarded by mutex
    std::mutex mutex;                                         // the client mutex
    std::shared_ptr<LifeGuard> lifeGuard;                     // released by stopUpdateClient
};

// Applies a manifest text: parses it outside any lock, then, while the client is alive,
// stores the latest fields (when the product is named) and the verdict. Always "applied".
bool applyManifest(FenrowUpdateClient& client, const std::string& text,
                   const std::string& productName, uint32_t installedBuild);

// Marks the token dead and drops the client's reference to it. UI / destroying thread.
void stopUpdateClient(FenrowUpdateClient& client);

// The current verdict, no lock.
inline UpdateState readState(const FenrowUpdateClient& client) { return client.state.load(); }

// Copies under the client mutex.
ReleaseInfo copyReleaseInfo(FenrowUpdateClient& client);

// Sets CheckFailed unless the client was stopped meanwhile (LifeGuard mutex only).
void markCheckFailed(FenrowUpdateClient& client, const std::shared_ptr<LifeGuard>& guard);

}  // namespace FenrowUpdate

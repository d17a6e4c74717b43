// The Windows side of the update client: installed-build discovery and the manifest check.
// Both run on the thread that calls them (construction thread, editor UI thread).
#pragma once

#include <cstdint>
#include <string>

#include "update/update_client.h"

namespace FenrowUpdate {

// Under the client mutex: the product constants and the plug-in's own DLL path.
void discoverInstalledBuild(FenrowUpdateClient& client);

// Developer manifest, then the mirror, then the default source; the verdict is left in the
// client (nothing when it was stopped meanwhile). Blocks for at most the request bounds.
void checkForUpdate(FenrowUpdateClient* client, std::string productName, uint32_t installedBuild,
                    const std::string& defaultHost, const std::string& defaultManifestPath);

}  // namespace FenrowUpdate

// The update client's life inside a plug-in instance (Windows front).
#pragma once

struct PluginInstance;

// Constructs instance.updateClient and runs discoverInstalledBuild.
void createUpdateClient(PluginInstance& instance);
// stopUpdateClient, then destroys it.
void destroyUpdateClient(PluginInstance& instance);

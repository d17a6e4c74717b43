// Placeholder vault that stores nothing. Replaced by the real vault.
#include "shield/crash_vault.h"

bool probeSessionFile() { return false; }
void saveSessionSnapshot(PluginInstance*) {}
void recoverSession(PluginInstance*, void*) {}

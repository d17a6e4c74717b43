// RESET ENGINE after a shield trip.
#pragma once

struct PluginInstance;

// User-interface thread. Resets the engine, then clears shieldTripped, so the audio
// thread never runs the engine while it is being reset. Sample rate, parameters and
// the silence state are left alone.
void resetEngineAfterShieldTrip(PluginInstance& instance);

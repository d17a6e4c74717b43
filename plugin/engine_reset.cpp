#include "plugin/engine_reset.h"

#include <atomic>

#include "dsp/transient_engine.h"
#include "plugin/plugin_instance.h"

void resetEngineAfterShieldTrip(PluginInstance& instance) {
    resetEngine(instance.engine);
    // The engine's new state must be visible before the audio thread sees the flag clear.
    std::atomic_thread_fence(std::memory_order_release);
    instance.shieldTripped = false;
}

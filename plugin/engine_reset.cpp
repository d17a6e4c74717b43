#include "plugin/engine_reset.h"

#include <atomic>

#include "dsp/transient_engine.h"
#include "plugin/plugin_instance.h"

void resetEngineAfterShieldTrip(PluginInstance& instance) {
    resetEngine(instance.engine);
    // Release: the audio thread's acquire load that sees the flag clear also sees the reset.
    instance.shieldTripped.store(false, std::memory_order_release);
}

#include "plugin/vst_entry.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "dsp/block_driver.h"
#include "plugin/dispatcher.h"
#include "plugin/plugin_instance.h"
#include "plugin/plugin_services.h"
#include "plugin/product.h"
#include "shield/host_guard.h"

namespace {

constexpr int32_t kUniqueId = fourCharCode('F', 'D', 'e', 's');

PluginInstance* instanceOf(Vst2Effect* effect) {
    return effect ? static_cast<PluginInstance*>(effect->user) : nullptr;
}

// Hosts may still touch a closed record, so it stays valid until the module unloads.
void retireEffect(Vst2Effect* effect) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<Vst2Effect>> retired;
    std::lock_guard<std::mutex> lock(mutex);
    retired.emplace_back(effect);
}

intptr_t closeEffect(Vst2Effect* effect) {
    if (PluginInstance* instance = instanceOf(effect)) {
        if (instance->editorWindow) editorClose(*instance);
        destroyPluginInstance(instance);
    }
    const bool hadInstance = effect->user != nullptr;
    effect->user = nullptr;
    effect->object = nullptr;
    if (hadInstance) retireEffect(effect);
    return 1;
}

struct DispatchCall {
    Vst2Effect* effect;
    int32_t opcode, index;
    intptr_t value;
    void* ptr;
    float opt;
    intptr_t result;
};

intptr_t VST2_CALL dispatcherEntry(Vst2Effect* effect, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt) {
    DispatchCall call{effect, opcode, index, value, ptr, opt, 0};
    if (!effect) return 0;
    runGuarded(kGuardDispatcher, [](void* context) {
        auto& c = *static_cast<DispatchCall*>(context);
        if (c.opcode == kEffClose) {
            c.result = closeEffect(c.effect);
            return;
        }
        if (PluginInstance* instance = instanceOf(c.effect))
            c.result = dispatchOpcode(*instance, c.opcode, c.index, c.value, c.ptr, c.opt);
        else
            answerProductQuery(c.opcode, c.ptr, c.result);
    }, &call);
    return call.result;  // 0 after a fault
}

struct ParameterCall {
    Vst2Effect* effect;
    int32_t index;
    float value;
};

void VST2_CALL setParameterEntry(Vst2Effect* effect, int32_t index, float value) {
    ParameterCall call{effect, index, value};
    runGuarded(kGuardSetParameter, [](void* context) {
        auto& c = *static_cast<ParameterCall*>(context);
        if (PluginInstance* instance = instanceOf(c.effect))
            storeParameterFromHost(*instance, c.index, c.value);
    }, &call);
}

float VST2_CALL getParameterEntry(Vst2Effect* effect, int32_t index) {
    ParameterCall call{effect, index, 0.f};
    const bool completed = runGuarded(kGuardGetParameter, [](void* context) {
        auto& c = *static_cast<ParameterCall*>(context);
        if (PluginInstance* instance = instanceOf(c.effect))
            c.value = readParameterForHost(*instance, c.index);
    }, &call);
    return completed ? call.value : 0.f;
}

// Audio thread, inside the block guard.
void processGuardedBlock(void* context, float** inputs, float** outputs, int32_t frames) {
    PluginInstance& instance = *static_cast<PluginInstance*>(context);
    DriverInput& input = instance.driverInput;
    // Acquire on shieldTripped: after RESET ENGINE clears it, the engine's reset state is
    // visible here before the engine runs again.
    input.passThrough = instance.circuitBypass.load(std::memory_order_relaxed) ||
                        instance.shieldTripped.load(std::memory_order_acquire) ||
                        instance.hostBypass.load(std::memory_order_relaxed);
    driveFlushedBlock(input, inputs, outputs, frames);
}

struct BypassCall {
    float** inputs;
    float** outputs;
    int32_t numInputs, numOutputs, frames;
};

// Audio thread, after a fault in processing: the engine stays off until RESET ENGINE.
void passThroughAfterFault(void* context, float** inputs, float** outputs, int32_t frames) {
    PluginInstance& instance = *static_cast<PluginInstance*>(context);
    // Release: what the engine wrote before the fault happens before RESET ENGINE, which
    // the editor offers once it has seen the flag set.
    instance.shieldTripped.store(true, std::memory_order_release);
    // The host's buffers may be what faulted: the pass-through is guarded as well
    // (without a second log entry for the same fault).
    BypassCall call{inputs, outputs, instance.driverInput.numInputs, instance.driverInput.numOutputs, frames};
    runGuardedSilently([](void* context) {
        const auto& c = *static_cast<const BypassCall*>(context);
        bypassCopy(c.inputs, c.outputs, c.numInputs, c.numOutputs, c.frames);
    }, &call);
}

constexpr GuardedBlockSite kProcessSite{kGuardProcessReplacing, processGuardedBlock, passThroughAfterFault};

// Audio thread.
void VST2_CALL processReplacingEntry(Vst2Effect* effect, float** inputs, float** outputs,
                                     int32_t frames) {
    PluginInstance* instance = instanceOf(effect);
    if (!instance || frames <= 0) return;
    // The guard gives the block its own floating-point state (flush-to-zero and
    // denormals-are-zero on) and the host its own back afterwards, so the driver does not
    // touch the control register; after a fault it passes the block through itself.
    runGuardedBlock(kProcessSite, instance, inputs, outputs, frames);
}

}  // namespace

Vst2Effect* createEffect(Vst2HostCallback hostCallback) {
    PluginInstance* instance = createPluginInstance();
    instance->hostCallback = hostCallback;
    auto* effect = new (std::nothrow) Vst2Effect{};
    if (!effect) {
        destroyPluginInstance(instance);
        return nullptr;
    }
    effect->magic = kVst2Magic;
    effect->dispatcher = dispatcherEntry;
    effect->process = processReplacingEntry;
    effect->setParameter = setParameterEntry;
    effect->getParameter = getParameterEntry;
    effect->numPrograms = kNumPrograms;
    effect->numParams = kNumParameters;
    effect->numInputs = 4;
    effect->numOutputs = 2;
    instance->driverInput = DriverInput{&instance->engine, &instance->driver, instance->params.data(), false,
                                        effect->numInputs, effect->numOutputs};
    effect->flags = kVst2FlagCanReplacing | kVst2FlagProgramChunks |
                    (frontHasEditor() ? kVst2FlagHasEditor : 0);
    effect->user = instance;
    effect->uniqueID = kUniqueId;
    effect->version = kVstVersion;
    effect->processReplacing = processReplacingEntry;
    instance->effect = effect;
    return effect;
}

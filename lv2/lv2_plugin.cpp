// The LV2 glue: the descriptor's functions around the same core, driver and engine as
// the VST 2 builds. Every function the host calls runs inside a host-shield guard; run()
// uses the processing guard and its pass-through after a fault, as processReplacing does.
//
// Threads (LV2's classes): instantiate, activate, deactivate, cleanup and state restore
// on the host's instantiation thread, never together with run(); run() and connect_port
// on the audio thread; state save on any thread, also while run() is running (it reads
// the parameters, each one float read whole, as effGetChunk does).
#include <lv2/core/lv2.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "dsp/block_driver.h"
#include "lv2/lv2_ports.h"
#include "plugin/parameters.h"
#include "plugin/plugin_instance.h"
#include "plugin/state_chunk.h"
#include "shield/host_guard.h"

namespace {

constexpr uint32_t kFirstControl = kPortActive;
constexpr uint32_t kNumControls = kPortScExt - kPortActive + 1;
// Switching "Active" (the host's bypass) fades between the processed and the dry signal
// over 10 ms, in pieces of at most this many frames.
constexpr double kFadeSeconds = 0.010;
constexpr int32_t kFadePiece = 256;

struct DesignerLv2 {
    PluginInstance* instance = nullptr;
    float* audio[6] = {};  // in L, in R, sidechain L, sidechain R, out L, out R
    // Each control port's value at the last run(). A parameter follows its port only when
    // the port changes, so a restored chunk is not overwritten by ports the host did not
    // touch, and it keeps its exact value when the host sets the port to what it shows.
    float seen[kNumControls] = {};
    // A port the host has not connected (or disconnected) reads its own last value, so it
    // never changes and run() needs no test for it.
    const float* controls[kNumControls];
    float* meters[2] = {};
    float* latency = nullptr;
    LV2_URID chunkKey = 0;
    LV2_URID stringType = 0;
    LV2_URID chunkType = 0;
    // The bypass fade: 0 is dry, fadeFrames fully processed. Audio thread only, except
    // that activate() sets freshStart so that the first block after it jumps, not fades.
    int32_t fadeFrames = 1;
    int32_t fadePosition = 1;
    bool freshStart = true;
    float dryL[kFadePiece] = {};
    float dryR[kFadePiece] = {};

    DesignerLv2() {
        for (uint32_t c = 0; c < kNumControls; ++c) controls[c] = &seen[c];
    }
};

DesignerLv2* designerOf(LV2_Handle handle) { return static_cast<DesignerLv2*>(handle); }

const LV2_URID_Map* findUridMap(const LV2_Feature* const* features) {
    for (; features && *features; ++features)
        if (std::strcmp((*features)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*>((*features)->data);
    return nullptr;
}

// Audio thread: no allocation, no lock, no system call.
void followControlPorts(DesignerLv2& self) {
    ParameterSet& params = self.instance->params;
    for (uint32_t c = 0; c < kNumControls; ++c) {
        const float value = *self.controls[c];
        if (value == self.seen[c]) continue;
        self.seen[c] = value;
        const int parameter = kLv2Ports[kFirstControl + c].parameter;
        if (value == portValueFromNormalised(parameter, params[parameter])) continue;
        params[parameter] = normalisedFromPortValue(parameter, value);
    }
}

struct InstantiateCall {
    double rate;
    const LV2_URID_Map* map;
    DesignerLv2* result;
};

LV2_Handle instantiateEntry(const LV2_Descriptor*, double rate, const char*,
                            const LV2_Feature* const* features) {
    // The engine takes rates the VST 2 builds take from effSetSampleRate; for another
    // rate there is no instance, rather than one that runs at the wrong rate.
    const LV2_URID_Map* map = findUridMap(features);
    // NaN fails the comparisons; a finite rate beyond the float range would become infinite.
    if (!map || !(rate > 1000.0 && rate <= static_cast<double>(FLT_MAX))) return nullptr;
    InstantiateCall call{rate, map, nullptr};
    // The first guard also installs the shield's fault handlers, here rather than in run().
    runGuarded(kGuardDispatcher, [](void* context) {
        auto& c = *static_cast<InstantiateCall*>(context);
        std::unique_ptr<DesignerLv2> self(new DesignerLv2());  // freed if anything below throws
        self->instance = createPluginInstance();
        self->instance->sampleRate = static_cast<float>(c.rate);
        setEngineSampleRate(self->instance->engine, static_cast<float>(c.rate));
        self->fadeFrames = static_cast<int32_t>(c.rate * kFadeSeconds + 0.5);
        if (self->fadeFrames < 1) self->fadeFrames = 1;
        for (uint32_t i = 0; i < kNumControls; ++i) {
            const int parameter = kLv2Ports[kFirstControl + i].parameter;
            self->seen[i] = portValueFromNormalised(parameter, self->instance->params[parameter]);
        }
        self->chunkKey = c.map->map(c.map->handle, kLv2ChunkUri);
        self->stringType = c.map->map(c.map->handle, LV2_ATOM__String);
        self->chunkType = c.map->map(c.map->handle, LV2_ATOM__Chunk);
        c.result = self.release();
    }, &call);
    return call.result;
}

// Audio thread (or the instantiation thread before processing starts).
void connectPortEntry(LV2_Handle handle, uint32_t port, void* data) {
    DesignerLv2* self = designerOf(handle);
    if (!self) return;
    if (port <= kPortOutR) self->audio[port] = static_cast<float*>(data);
    else if (port < kFirstControl + kNumControls) {
        const uint32_t c = port - kFirstControl;
        self->controls[c] = data ? static_cast<const float*>(data) : &self->seen[c];
    }
    else if (port == kPortAttackMeter || port == kPortSustainMeter) self->meters[port - kPortAttackMeter] = static_cast<float*>(data);
    else if (port == kPortLatency) self->latency = static_cast<float*>(data);
}

// Instantiation thread: a fresh start, as after the VST 2 builds' sample-rate change.
void activateEntry(LV2_Handle handle) {
    DesignerLv2* self = designerOf(handle);
    if (!self) return;
    runGuarded(kGuardDispatcher, [](void* context) {
        DesignerLv2& self = *static_cast<DesignerLv2*>(context);
        PluginInstance& instance = *self.instance;
        setEngineSampleRate(instance.engine, instance.sampleRate);
        instance.driver = DriverState{};
        self.freshStart = true;
    }, self);
}

struct RunCall {
    DesignerLv2* self;
    int32_t frames;
};

// Audio thread. Frames [from, from + frames) of the host's buffers through the driver.
void driveFrames(DesignerLv2& self, const float* params, int32_t from, int32_t frames) {
    PluginInstance& inst = *self.instance;
    // From the start of the host's buffers (every block outside a fade) the ports are the
    // driver's channel arrays as they are: inputs first, then outputs.
    float* shifted[6];
    float** channels = self.audio;
    if (from != 0) {
        for (int c = 0; c < 6; ++c) shifted[c] = self.audio[c] ? self.audio[c] + from : nullptr;
        channels = shifted;
    }
    float** inputs = channels;
    float** outputs = channels + 4;
    // Acquire on shieldTripped, as in processReplacing.
    const bool passThrough = inst.circuitBypass.load(std::memory_order_relaxed) ||
                             inst.shieldTripped.load(std::memory_order_acquire) ||
                             inst.hostBypass.load(std::memory_order_relaxed);
    const DriverInput input{&inst.engine, &inst.driver, params, passThrough, 4, 2};
    driveFlushedBlock(input, inputs, outputs, frames);
}

// Audio thread. While the bypass fade runs, the engine processes (as if active) and each
// frame is a linear mix of its output and the dry input; outside a fade the block goes
// through the driver unchanged, exactly as in the VST 2 builds.
void processWithBypassFade(DesignerLv2& self, int32_t frames) {
    const ParameterSet& params = self.instance->params;
    const int32_t target = params[kParamActive] > 0.5f ? self.fadeFrames : 0;
    if (self.freshStart) {
        self.fadePosition = target;
        self.freshStart = false;
    }
    int32_t done = 0;
    while (done < frames && self.fadePosition != target) {
        const int32_t n = frames - done < kFadePiece ? frames - done : kFadePiece;
        const float* inL = self.audio[0] ? self.audio[0] + done : nullptr;
        const float* inR = self.audio[1] ? self.audio[1] + done : inL;
        for (int32_t i = 0; i < n; ++i) {
            self.dryL[i] = inL ? inL[i] : 0.f;
            self.dryR[i] = inR ? inR[i] : 0.f;
        }
        ParameterSet processing = params;
        processing[kParamActive] = 1.f;
        driveFrames(self, processing.data(), done, n);
        float* outL = self.audio[4] + done;
        float* outR = self.audio[5] ? self.audio[5] + done : nullptr;
        const float step = 1.f / static_cast<float>(self.fadeFrames);
        for (int32_t i = 0; i < n; ++i) {
            self.fadePosition += self.fadePosition < target ? 1 : (self.fadePosition > target ? -1 : 0);
            const float wet = self.fadePosition == self.fadeFrames ? 1.f : static_cast<float>(self.fadePosition) * step;
            outL[i] = self.dryL[i] + wet * (outL[i] - self.dryL[i]);
            if (outR && outR != outL) outR[i] = self.dryR[i] + wet * (outR[i] - self.dryR[i]);
        }
        done += n;
    }
    if (done < frames) driveFrames(self, params.data(), done, frames - done);
}

// Audio thread, inside the block guard: the ports are the buffers, so the guard's channel
// arguments stay empty.
void runGuardedBlockBody(void* context, float**, float**, int32_t frames) {
    DesignerLv2& self = *static_cast<DesignerLv2*>(context);
    PluginInstance& inst = *self.instance;
    followControlPorts(self);
    if (!self.audio[4]) return;
    processWithBypassFade(self, frames);
    if (self.meters[0]) *self.meters[0] = inst.engine.attackMeter;
    if (self.meters[1]) *self.meters[1] = inst.engine.sustainMeter;
    if (self.latency) *self.latency = 0.f;
}

// Audio thread, after a fault in the block.
void passThroughAfterFault(void* context, float**, float**, int32_t frames) {
    RunCall call{static_cast<DesignerLv2*>(context), frames};
    call.self->instance->shieldTripped.store(true, std::memory_order_release);
    // The host's buffers may be what faulted: the pass-through is guarded as well.
    runGuardedSilently([](void* c) {
        auto& k = *static_cast<RunCall*>(c);
        float* inputs[4] = {k.self->audio[0], k.self->audio[1], k.self->audio[2], k.self->audio[3]};
        float* outputs[2] = {k.self->audio[4], k.self->audio[5]};
        bypassCopy(inputs, outputs, 4, 2, k.frames);
    }, &call);
}

constexpr GuardedBlockSite kRunSite{kGuardProcessReplacing, runGuardedBlockBody, passThroughAfterFault};

// Audio thread. The block's own floating-point state (flush-to-zero and denormals-are-zero
// on) from the guard, for the whole call (fade included).
void runEntry(LV2_Handle handle, uint32_t sampleCount) {
    DesignerLv2* self = designerOf(handle);
    if (!self || sampleCount == 0) return;
    const int32_t frames = sampleCount > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(sampleCount);
    runGuardedBlock(kRunSite, self, nullptr, nullptr, frames);
}

void deactivateEntry(LV2_Handle) {}

// Instantiation thread.
void cleanupEntry(LV2_Handle handle) {
    DesignerLv2* self = designerOf(handle);
    if (!self) return;
    runGuarded(kGuardDispatcher, [](void* context) {
        auto* self = static_cast<DesignerLv2*>(context);
        destroyPluginInstance(self->instance);
        delete self;
    }, self);
}

struct SaveCall {
    DesignerLv2* self;
    LV2_State_Store_Function store;
    LV2_State_Handle handle;
    LV2_State_Status status;
};

// Any thread: the chunk text, as effGetChunk hands it to a VST 2 host (with a closing
// zero, as an atom:String carries it).
LV2_State_Status saveEntry(LV2_Handle instance, LV2_State_Store_Function store,
                           LV2_State_Handle handle, uint32_t, const LV2_Feature* const*) {
    DesignerLv2* self = designerOf(instance);
    if (!self || !store) return LV2_STATE_ERR_UNKNOWN;
    SaveCall call{self, store, handle, LV2_STATE_ERR_UNKNOWN};
    runGuarded(kGuardDispatcher, [](void* context) {
        auto& c = *static_cast<SaveCall*>(context);
        const std::string chunk = buildStateChunk(c.self->instance);
        c.status = c.store(c.handle, c.self->chunkKey, chunk.c_str(), chunk.size() + 1,
                           c.self->stringType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }, &call);
    return call.status;
}

struct RestoreCall {
    DesignerLv2* self;
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
    LV2_State_Status status;
};

// Instantiation thread. A state without our chunk changes nothing.
LV2_State_Status restoreEntry(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle handle, uint32_t, const LV2_Feature* const*) {
    DesignerLv2* self = designerOf(instance);
    if (!self || !retrieve) return LV2_STATE_ERR_UNKNOWN;
    RestoreCall call{self, retrieve, handle, LV2_STATE_ERR_UNKNOWN};
    runGuarded(kGuardDispatcher, [](void* context) {
        auto& c = *static_cast<RestoreCall*>(context);
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const void* data = c.retrieve(c.handle, c.self->chunkKey, &size, &type, &flags);
        if (!data) {
            c.status = LV2_STATE_SUCCESS;
            return;
        }
        if (type != c.self->stringType && type != c.self->chunkType) {
            c.status = LV2_STATE_ERR_BAD_TYPE;
            return;
        }
        c.status = applyStateChunk(c.self->instance, data, size) ? LV2_STATE_SUCCESS
                                                                 : LV2_STATE_ERR_UNKNOWN;
    }, &call);
    return call.status;
}

const LV2_State_Interface kStateInterface = {saveEntry, restoreEntry};

const void* extensionDataEntry(const char* uri) {
    if (uri && std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    kLv2PluginUri,   instantiateEntry, connectPortEntry, activateEntry, runEntry,
    deactivateEntry, cleanupEntry,     extensionDataEntry,
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}

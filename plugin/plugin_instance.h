// The one object behind each effect record. Plain data; operations are free functions.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "dsp/block_driver.h"
#include "dsp/transient_engine.h"
#include "plugin/factory_programs.h"
#include "plugin/parameters.h"
#include "plugin/vst2_abi.h"

struct EditorWindow;  // the rest of the editor's state; owned by the editor front (Windows only)
namespace FenrowUpdate {
class FenrowUpdateClient;
}

constexpr int kNumSlots = 4;

struct PluginInstance {
    ParameterSet params{};
    // Counts parameter changes from any source (host setParameter on any thread, the
    // editor, programs, slots); the editor timer compares it with the count it last drew.
    // Written and read without a lock: only "changed or not" matters.
    std::atomic<uint32_t> parameterVersion{0};
    int32_t currentProgram = 0;
    std::array<std::string, kNumPrograms> programNames;
    std::string chunkText;  // last chunk handed to the host; valid until the next effGetChunk
    TransientEngine engine;
    Vst2HostCallback hostCallback = nullptr;
    Vst2Effect* effect = nullptr;
    float sampleRate = 44100.f;
    std::array<ParameterSet, kNumSlots> slots{};
    int32_t activeSlot = 0;

    // Editor members the dispatcher and the audio thread see.
    void* editorWindow = nullptr;  // HWND while the editor is open
    // First header dot: written by the editor (user-interface thread), read by the audio
    // thread once per block. Relaxed: it guards no other data.
    std::atomic<bool> circuitBypass{false};
    bool compactSize = false;      // second header dot: 0.8x scale
    float editorScale = 1.f;
    Vst2Rect editorRect{0, 0, 740, 760};
    EditorWindow* editor = nullptr;  // created lazily by the editor front

    DriverState driver;          // silentBlocks / asleep; audio thread and sample-rate change
    // What the VST 2 block body hands the driver, set up once with the effect record; the
    // audio thread writes only passThrough (a record built on every call cost a one-frame
    // block more than its frame).
    DriverInput driverInput{};
    // Set by the processing guard (audio thread), cleared by RESET ENGINE (user-interface
    // thread) with a release store after the engine reset; the audio thread loads it with
    // acquire, so it only runs the engine again after seeing the whole reset.
    std::atomic<bool> shieldTripped{false};
    // effSetBypass, the host's own bypass button (dispatcher thread); relaxed like circuitBypass.
    std::atomic<bool> hostBypass{false};

    FenrowUpdate::FenrowUpdateClient* updateClient = nullptr;  // Windows front only
    bool snapshotAvailable = false;
};

// Construction: parameters zeroed, engine reset, services attached (update client and
// installed build), the crash vault probed, factory program 0 loaded with every program
// name, the slots filled from it. Destruction: services detached, then the instance freed.
PluginInstance* createPluginInstance();
void destroyPluginInstance(PluginInstance* instance);

// Parameter operations.
void storeParameterFromHost(PluginInstance& instance, int32_t index, float value);
float readParameterForHost(const PluginInstance& instance, int32_t index);
void setParameterAutomated(PluginInstance& instance, int32_t index, float value);
bool setParameterFromValue(PluginInstance& instance, int32_t index, float engineeringValue);
void fillSlotsFromParameters(PluginInstance& instance);

// Editor gestures (user-interface thread). Every change the editor makes goes through
// one begin / change(s) / end: the host hears audioMasterBeginEdit and audioMasterEndEdit
// around the automation of one parameter (touch automation), and the end saves the
// crash-vault snapshot, so no control can forget it. kWholeStateEdit names a gesture
// that sets many parameters at once (a program, a slot): the host is sent only the
// automation of each, the snapshot is still saved at the end.
constexpr int32_t kWholeStateEdit = -1;
void beginEdit(PluginInstance& instance, int32_t index);
void changeEdit(PluginInstance& instance, int32_t index, float value);  // setParameterAutomated
void endEdit(PluginInstance& instance, int32_t index);
// begin, one change, end: a click, a wheel step, a double click, a typed value.
void editParameter(PluginInstance& instance, int32_t index, float value);

// Programs and slots.
void loadProgram(PluginInstance& instance, int32_t program);
void loadProgramFromEditor(PluginInstance& instance, int32_t program);
void selectSlot(PluginInstance& instance, int32_t slot);

// Marks the parameters as changed for the editor (any thread).
inline void noteParametersChanged(PluginInstance& instance) {
    instance.parameterVersion.fetch_add(1, std::memory_order_relaxed);
}

// audioMasterAutomate, when the host callback and the effect record are both known.
void notifyHostAutomate(PluginInstance& instance, int32_t index, float value);

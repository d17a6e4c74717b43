/*
 * Creates and frees the object behind an effect record and carries out parameter, program and slot
 * changes on it. Changes that come from the host are only stored and counted, while changes made
 * in the editor are also reported back as automation, between beginEdit and endEdit. params holds
 * the live values; slots holds four stored sets, and activeSlot names the one that automated edits
 * keep in step with params.
 */
#include "plugin/plugin_instance.h"

#include "plugin/plugin_services.h"
#include "plugin/session_snapshot.h"

PluginInstance* createPluginInstance() {
    auto* instance = new PluginInstance();
    // Parameters, engine, host link, slots, editor state, silence and shield state start
    // at their member defaults. Then, in this order: zeroed parameters, engine reset,
    // services, the vault probe, program 0 and the names, the slots.
    instance->params.fill(0.f);
    resetEngine(instance->engine);
    attachServices(*instance);  // update client + installed build
    instance->snapshotAvailable = sessionSnapshotExists();
    instance->params = kFactoryPrograms[0].values;
    for (int i = 0; i < kNumPrograms; ++i) instance->programNames[i] = kFactoryPrograms[i].name;
    // Must follow the loading of program 0, because it copies params; earlier, the slots would
    // hold zeros.
    fillSlotsFromParameters(*instance);
    return instance;
}

void destroyPluginInstance(PluginInstance* instance) {
    if (!instance) return;
    // Detaching takes the instance by reference, so it has to come before the delete.
    detachServices(*instance);
    delete instance;
}

void notifyHostAutomate(PluginInstance& instance, int32_t index, float value) {
    if (instance.hostCallback && instance.effect)
        instance.hostCallback(instance.effect, kAudioMasterAutomate, index, 0, nullptr, value);
}

// Neither notifies the host, which sent the value, nor writes the active slot; selectSlot copies
// params into that slot before leaving it.
void storeParameterFromHost(PluginInstance& instance, int32_t index, float value) {
    if (!isValidParameterIndex(index)) return;
    instance.params[index] = clampNormalised(value);
    noteParametersChanged(instance);
}

float readParameterForHost(const PluginInstance& instance, int32_t index) {
    return isValidParameterIndex(index) ? instance.params[index] : 0.f;
}

void setParameterAutomated(PluginInstance& instance, int32_t index, float value) {
    if (!isValidParameterIndex(index)) return;
    const float stored = clampNormalised(value);
    instance.params[index] = stored;
    // Preset is left out because it tells which slot is chosen and is not one of the settings a
    // slot brings back.
    if (index != kParamPreset) instance.slots[instance.activeSlot][index] = stored;
    noteParametersChanged(instance);
    notifyHostAutomate(instance, index, stored);
}

namespace {

void notifyHostGesture(PluginInstance& instance, int32_t opcode, int32_t index) {
    // kWholeStateEdit is -1 and fails the index check, so a whole-state gesture sends no begin or
    // end to the host.
    if (!isValidParameterIndex(index) || !instance.hostCallback || !instance.effect) return;
    instance.hostCallback(instance.effect, opcode, index, 0, nullptr, 0.f);
}

}  // namespace

void beginEdit(PluginInstance& instance, int32_t index) {
    notifyHostGesture(instance, kAudioMasterBeginEdit, index);
}

void changeEdit(PluginInstance& instance, int32_t index, float value) {
    setParameterAutomated(instance, index, value);
}

void endEdit(PluginInstance& instance, int32_t index) {
    notifyHostGesture(instance, kAudioMasterEndEdit, index);
    saveSessionSnapshot(&instance);
}

void editParameter(PluginInstance& instance, int32_t index, float value) {
    if (!isValidParameterIndex(index)) return;
    beginEdit(instance, index);
    changeEdit(instance, index, value);
    endEdit(instance, index);
}

// Returns false, with nothing changed, for an invalid index or a parameter without typed entry,
// such as a switch.
bool setParameterFromValue(PluginInstance& instance, int32_t index, float engineeringValue) {
    if (!isValidParameterIndex(index) || !kParameterTable[index].typedEntry) return false;
    editParameter(instance, index, normalisedFromEngineering(index, engineeringValue));
    return true;
}

void fillSlotsFromParameters(PluginInstance& instance) {
    for (ParameterSet& slot : instance.slots) slot = instance.params;
}

void loadProgram(PluginInstance& instance, int32_t program) {
    if (!isValidProgramNumber(program)) return;
    instance.currentProgram = program;
    instance.params = kFactoryPrograms[program].values;
    instance.activeSlot = 0;
    fillSlotsFromParameters(instance);
    noteParametersChanged(instance);
}

void loadProgramFromEditor(PluginInstance& instance, int32_t program) {
    if (!isValidProgramNumber(program)) return;
    beginEdit(instance, kWholeStateEdit);
    instance.currentProgram = program;
    for (int i = 0; i < kNumParameters; ++i) changeEdit(instance, i, kFactoryPrograms[program].values[i]);
    instance.activeSlot = 0;
    // The changes above also wrote into the slot that was active before; this overwrites all four
    // slots with the program's values.
    fillSlotsFromParameters(instance);
    endEdit(instance, kWholeStateEdit);
}

void selectSlot(PluginInstance& instance, int32_t slot) {
    if (slot < 0 || slot >= kNumSlots) return;
    beginEdit(instance, kWholeStateEdit);
    // Saves the outgoing slot first, so values the host stored only in params are not lost.
    // Choosing the slot already active therefore reloads the same values.
    instance.slots[instance.activeSlot] = instance.params;
    instance.activeSlot = slot;
    // slotFromNormalised turns this back into the same number: slot 2 is stored as 0.667, and
    // 0.667 * 3 + 0.5 cuts to 2.
    instance.params[kParamPreset] = static_cast<float>(slot) / 3.f;
    notifyHostAutomate(instance, kParamPreset, instance.params[kParamPreset]);
    // Starts after Preset, since the slot's own copy of it can name another slot:
    // fillSlotsFromParameters gives all four the same one.
    for (int i = 1; i < kNumParameters; ++i) {
        instance.params[i] = clampNormalised(instance.slots[slot][i]);
        notifyHostAutomate(instance, i, instance.params[i]);
    }
    noteParametersChanged(instance);
    endEdit(instance, kWholeStateEdit);
}

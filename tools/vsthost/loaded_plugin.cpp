/*
 * Loads VST 2 plug-ins, plays the host towards them and wraps their function pointers in guarded
 * calls. loadPlugin opens the module and calls its entry point with recordingHostCallback, which
 * finds the matching LoadedPlugin through a shared registry, records the call and answers it. The
 * expected order is load, prepare, switch on, process, stop, close; destroying the LoadedPlugin
 * closes and unloads whatever is left. Two mutexes guard the registry and each plug-in's call
 * list, as callbacks may come from different threads.
 */
#include "tools/vsthost/loaded_plugin.h"

#include <algorithm>
#include <cstring>

namespace {

// Which LoadedPlugin a callback belongs to. During the entry-point call the record is not
// known yet, so the loading thread names its plug-in in `loading`.
std::mutex registryMutex;
// Non-owning pointers, guarded by registryMutex. loadPlugin adds an entry and unloadPlugin removes
// it before the object is gone.
std::vector<LoadedPlugin*> registry;
thread_local LoadedPlugin* loading = nullptr;

// While the entry point runs, the record's effect is still null, so even a callback that passes
// its effect ends at `loading`. Outside that call `loading` is null, and so is the result for an
// unknown effect.
LoadedPlugin* pluginOf(Vst2Effect* effect) {
    if (effect) {
        std::lock_guard<std::mutex> lock(registryMutex);
        for (LoadedPlugin* plugin : registry)
            if (plugin->effect == effect) return plugin;
    }
    return loading;
}

// strncpy fills up with zeros, so all 64 bytes at ptr are written even for a short text.
void copyHostText(void* ptr, const char* text) {
    if (!ptr) return;
    // The interface gives 64 bytes for vendor and product strings.
    std::strncpy(static_cast<char*>(ptr), text, 63);
    static_cast<char*>(ptr)[63] = '\0';
}

// Either thread. Answers like a plain VST 2.4 host without time info or MIDI.
intptr_t VST2_CALL recordingHostCallback(Vst2Effect* effect, int32_t opcode, int32_t index,
                                         intptr_t value, void* ptr, float opt) {
    LoadedPlugin* plugin = pluginOf(effect);
    HostCall call{opcode, index, value, opt, {}};
    // Copied at once, because the plug-in's string need not outlive the callback.
    if (opcode == kAudioMasterCanDo && ptr) call.text = static_cast<const char*>(ptr);
    // Calls that match no plug-in are answered but not recorded. The lock covers just the append.
    if (plugin) {
        std::lock_guard<std::mutex> lock(plugin->callsMutex);
        plugin->calls.push_back(call);
    }
    switch (opcode) {
        case kAudioMasterVersion: return 2400;
        // Reports the rate and block size preparePlugin stored; without a plug-in the answers are
        // 44100 and 512.
        case kAudioMasterGetSampleRate: return plugin ? static_cast<intptr_t>(plugin->sampleRate) : 44100;
        case kAudioMasterGetBlockSize: return plugin ? plugin->blockSize : 512;
        case kAudioMasterGetAutomationState: return 1;  // automation off
        case kAudioMasterGetVendorString: copyHostText(ptr, "Fenrow Audio"); return 1;
        case kAudioMasterGetProductString: copyHostText(ptr, "Fenrow VST 2 host"); return 1;
        case kAudioMasterGetVendorVersion: return 1;
        case kAudioMasterGetLanguage: return 1;  // English
        case kAudioMasterCanDo:
            return call.text == "sizeWindow" ? 1 : 0;
        // Agrees without resizing anything; the requested width and height remain in the recorded
        // index and value.
        case kAudioMasterSizeWindow: return 1;
        default: return 0;  // no time info, no idle requests, nothing else
    }
}

std::string readText(LoadedPlugin& plugin, int32_t opcode, int32_t index) {
    // Plug-ins are known to write past the interface's limits (8 bytes for parameter texts,
    // 24 for program names): give them room.
    char buffer[512] = {};
    // The buffer starts zeroed, so a plug-in that ignores the opcode, or has no dispatcher, yields
    // an empty string.
    dispatch(plugin, opcode, index, 0, buffer, 0.f);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

}  // namespace

// Also cleans up after each failed load, since loadPlugin simply lets its half-built object go.
LoadedPlugin::~LoadedPlugin() { unloadPlugin(*this); }

LoadedPluginPtr loadPlugin(const std::string& path, std::string& error, const PluginLoader& loader) {
    auto plugin = std::make_unique<LoadedPlugin>();
    plugin->path = path;
    // Only the address is kept, so the loader must outlive the plug-in.
    plugin->loader = &loader;
    plugin->module = loader.open(path, error);
    if (!plugin->module) return nullptr;
    // VSTPluginMain is the current export name; "main" is the older one and is tried second.
    plugin->entry = reinterpret_cast<Vst2PluginEntry>(loader.symbol(plugin->module, "VSTPluginMain"));
    if (!plugin->entry)
        plugin->entry = reinterpret_cast<Vst2PluginEntry>(loader.symbol(plugin->module, "main"));
    if (!plugin->entry) {
        error = "not a VST 2 plug-in: " + path + " exports neither VSTPluginMain nor main";
        return nullptr;  // the destructor releases the module
    }
    {
        // The lock is released before the entry point runs. The plug-in calls back from inside it,
        // and pluginOf takes the same mutex.
        std::lock_guard<std::mutex> lock(registryMutex);
        registry.push_back(plugin.get());
    }
    loading = plugin.get();
    Vst2Effect* effect = plugin->entry(recordingHostCallback);
    loading = nullptr;
    if (!effect) {
        error = "plug-in " + path + " returned no effect from its entry point";
        return nullptr;
    }
    if (effect->magic != kVst2Magic) {
        error = "plug-in " + path + " returned a record without the VST 2 magic";
        return nullptr;
    }
    // Set only after the magic matched. On the failures above it stays null, so the destructor
    // does not send effClose through a record that is not a VST 2 effect.
    plugin->effect = effect;
    return plugin;
}

// Returns 0 when there is no effect or dispatcher, which callers cannot tell from a plug-in's own
// 0.
intptr_t dispatch(LoadedPlugin& plugin, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                  float opt) {
    if (!plugin.effect || !plugin.effect->dispatcher) return 0;
    return plugin.effect->dispatcher(plugin.effect, opcode, index, value, ptr, opt);
}

void setParameter(LoadedPlugin& plugin, int32_t index, float value) {
    if (plugin.effect && plugin.effect->setParameter)
        plugin.effect->setParameter(plugin.effect, index, value);
}

float getParameter(LoadedPlugin& plugin, int32_t index) {
    if (!plugin.effect || !plugin.effect->getParameter) return 0.f;
    return plugin.effect->getParameter(plugin.effect, index);
}

// Without the function the outputs stay as they were, so callers clear them beforehand.
void processReplacing(LoadedPlugin& plugin, float** inputs, float** outputs, int32_t frames) {
    if (plugin.effect && plugin.effect->processReplacing)
        plugin.effect->processReplacing(plugin.effect, inputs, outputs, frames);
}

// Stores the rate and block size first, so the callback can already report them during effOpen. It
// sends effOpen on every call, so use it once per load, either directly or through startPlugin.
void preparePlugin(LoadedPlugin& plugin, float sampleRate, int32_t blockSize) {
    plugin.sampleRate = sampleRate;
    plugin.blockSize = blockSize;
    dispatch(plugin, kEffOpen);
    dispatch(plugin, kEffSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(plugin, kEffSetBlockSize, 0, blockSize);
}

void switchPluginOn(LoadedPlugin& plugin) {
    dispatch(plugin, kEffMainsChanged, 0, 1);
    dispatch(plugin, kEffStartProcess);
}

void startPlugin(LoadedPlugin& plugin, float sampleRate, int32_t blockSize) {
    preparePlugin(plugin, sampleRate, blockSize);
    switchPluginOn(plugin);
}

// Mirrors switchPluginOn in reverse: processing stops before the mains go off.
void stopPlugin(LoadedPlugin& plugin) {
    dispatch(plugin, kEffStopProcess);
    dispatch(plugin, kEffMainsChanged, 0, 0);
}

// The flag limits effClose to one, even when a caller closes and the destructor follows. The
// effect pointer stays set, so nothing here blocks later calls; make none.
void closePlugin(LoadedPlugin& plugin) {
    if (plugin.effect && !plugin.closed) {
        dispatch(plugin, kEffClose);
        plugin.closed = true;
    }
}

// The order matters: effClose runs plug-in code that may call back, so the registry entry and the
// module must still exist and registryMutex must be free. A second call finds both pointers null
// and does nothing more.
void unloadPlugin(LoadedPlugin& plugin) {
    closePlugin(plugin);
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        registry.erase(std::remove(registry.begin(), registry.end(), &plugin), registry.end());
    }
    plugin.effect = nullptr;
    if (plugin.module && plugin.loader) plugin.loader->close(plugin.module);
    plugin.module = nullptr;
}

// Returns a copy made under the lock, so the caller can go through it while the plug-in keeps
// calling.
std::vector<HostCall> recordedCalls(const LoadedPlugin& plugin) {
    std::lock_guard<std::mutex> lock(plugin.callsMutex);
    return plugin.calls;
}

void clearRecordedCalls(LoadedPlugin& plugin) {
    std::lock_guard<std::mutex> lock(plugin.callsMutex);
    plugin.calls.clear();
}

std::string parameterNameOf(LoadedPlugin& p, int32_t index) { return readText(p, kEffGetParamName, index); }
std::string parameterLabelOf(LoadedPlugin& p, int32_t index) { return readText(p, kEffGetParamLabel, index); }
std::string parameterDisplayOf(LoadedPlugin& p, int32_t index) { return readText(p, kEffGetParamDisplay, index); }
// Asks by index, so the current program need not be changed to read another's name.
std::string programNameOf(LoadedPlugin& p, int32_t program) {
    return readText(p, kEffGetProgramNameIndexed, program);
}
std::string currentProgramNameOf(LoadedPlugin& p) { return readText(p, kEffGetProgramName, 0); }
std::string effectNameOf(LoadedPlugin& p) { return readText(p, kEffGetEffectName, 0); }
std::string vendorOf(LoadedPlugin& p) { return readText(p, kEffGetVendorString, 0); }

// The cast only fits the dispatcher's void pointer; the text is meant to be read, not written.
intptr_t canDo(LoadedPlugin& plugin, const char* capability) {
    return dispatch(plugin, kEffCanDo, 0, 0, const_cast<char*>(capability));
}

// Index 1 asks for the current program, 0 for the whole bank. The memory belongs to the plug-in,
// so it is copied right away; a size of 0 or less, or no pointer, gives an empty string.
std::string getChunk(LoadedPlugin& plugin, bool program) {
    void* data = nullptr;
    const intptr_t size = dispatch(plugin, kEffGetChunk, program ? 1 : 0, 0, &data);
    if (size <= 0 || !data) return {};
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

intptr_t setChunk(LoadedPlugin& plugin, const std::string& bytes, bool program) {
    // Hosts hand over their own copy; the plug-in must not keep the pointer.
    std::vector<char> copy(bytes.begin(), bytes.end());
    // Empty bytes are sent as size 0 with a null pointer. The copy lives just until this call
    // returns.
    return dispatch(plugin, kEffSetChunk, program ? 1 : 0, static_cast<intptr_t>(copy.size()),
                    copy.empty() ? nullptr : copy.data());
}

// The pointers are collected once all channels exist, so no later growth of the outer vector can
// move them.
ChannelBuffers::ChannelBuffers(int count, int32_t frames)
    : channels(static_cast<std::size_t>(count), std::vector<float>(static_cast<std::size_t>(frames))) {
    for (auto& c : channels) pointers.push_back(c.data());
}

// Resizing may move a channel's samples, so each pointer is taken again. Channel pointers saved
// earlier by a caller are no longer valid.
void ChannelBuffers::resize(int32_t frames) {
    for (std::size_t i = 0; i < channels.size(); ++i) {
        channels[i].resize(static_cast<std::size_t>(frames));
        pointers[i] = channels[i].data();
    }
}

// A small VST 2 host: loads a plug-in module through a PluginLoader, creates one effect
// through its exported entry point with a recording host callback, and drives it.
// Shared by the offline renderer, the test host program and the DLL-level tests.
//
// Threads: loadPlugin, dispatch, closePlugin and unloadPlugin on one "user-interface"
// thread; processReplacing on one "audio" thread; the host callback may come on either
// and records under a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/vst2_abi.h"
#include "tools/vsthost/host_call.h"
#include "tools/vsthost/plugin_loader.h"

struct LoadedPlugin {
    std::string path;
    const PluginLoader* loader = nullptr;
    void* module = nullptr;
    Vst2PluginEntry entry = nullptr;
    Vst2Effect* effect = nullptr;
    bool closed = false;  // effClose sent; the record may still be probed until unload

    // What the host callback answers for audioMasterGetSampleRate/GetBlockSize.
    float sampleRate = 44100.f;
    int32_t blockSize = 512;

    mutable std::mutex callsMutex;
    std::vector<HostCall> calls;

    ~LoadedPlugin();
};

using LoadedPluginPtr = std::unique_ptr<LoadedPlugin>;

// Opens the module, finds "VSTPluginMain" (or the older "main"), calls it with the
// recording callback and checks the record's magic. nullptr and a one-line error on failure.
LoadedPluginPtr loadPlugin(const std::string& path, std::string& error,
                           const PluginLoader& loader = platformPluginLoader());

intptr_t dispatch(LoadedPlugin& plugin, int32_t opcode, int32_t index = 0, intptr_t value = 0,
                  void* ptr = nullptr, float opt = 0.f);
void setParameter(LoadedPlugin& plugin, int32_t index, float value);
float getParameter(LoadedPlugin& plugin, int32_t index);
void processReplacing(LoadedPlugin& plugin, float** inputs, float** outputs, int32_t frames);

// The start-up sequence of a typical host: effOpen, effSetSampleRate, effSetBlockSize,
// effMainsChanged(1), effStartProcess. And the matching stop: effStopProcess, effMainsChanged(0).
void startPlugin(LoadedPlugin& plugin, float sampleRate, int32_t blockSize);
// startPlugin in two steps, for hosts that configure the plug-in in between: effOpen,
// sample rate and block size; then mains on and start process.
void preparePlugin(LoadedPlugin& plugin, float sampleRate, int32_t blockSize);
void switchPluginOn(LoadedPlugin& plugin);
void stopPlugin(LoadedPlugin& plugin);

// effClose (once). The record stays readable until unloadPlugin.
void closePlugin(LoadedPlugin& plugin);
// effClose if still open, then releases the module.
void unloadPlugin(LoadedPlugin& plugin);

std::vector<HostCall> recordedCalls(const LoadedPlugin& plugin);
void clearRecordedCalls(LoadedPlugin& plugin);

// Texts through the dispatcher, read from a zero-filled buffer larger than any plug-in writes.
std::string parameterNameOf(LoadedPlugin& plugin, int32_t index);
std::string parameterLabelOf(LoadedPlugin& plugin, int32_t index);
std::string parameterDisplayOf(LoadedPlugin& plugin, int32_t index);
std::string programNameOf(LoadedPlugin& plugin, int32_t program);  // effGetProgramNameIndexed
std::string currentProgramNameOf(LoadedPlugin& plugin);
std::string effectNameOf(LoadedPlugin& plugin);
std::string vendorOf(LoadedPlugin& plugin);
intptr_t canDo(LoadedPlugin& plugin, const char* capability);

// effGetChunk copied out (empty when the plug-in answers 0); effSetChunk of bytes.
std::string getChunk(LoadedPlugin& plugin, bool program = false);
intptr_t setChunk(LoadedPlugin& plugin, const std::string& bytes, bool program = false);

// Planar float buffers and the pointer arrays processReplacing takes.
struct ChannelBuffers {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;

    ChannelBuffers(int count, int32_t frames);
    float** data() { return pointers.data(); }
    void resize(int32_t frames);  // keeps the values that fit; pointers follow
};

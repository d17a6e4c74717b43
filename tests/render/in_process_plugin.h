// FenrowDesigner linked into a render test and handed to LoadedPlugin through a loader
// that opens no file: loadPlugin("in-process", error, kInProcess). Main thread.
#pragma once

#include <cstring>
#include <string>

#include "plugin/vst_entry.h"
#include "tools/render/render_session.h"

inline Vst2Effect* VST2_CALL inProcessEntry(Vst2HostCallback callback) { return createEffect(callback); }
inline int moduleToken;
inline void* openInProcess(const std::string&, std::string&) { return &moduleToken; }
inline void* symbolInProcess(void*, const char* name) {
    return std::strcmp(name, "VSTPluginMain") == 0 ? reinterpret_cast<void*>(&inProcessEntry) : nullptr;
}
inline void closeInProcess(void*) {}
inline const PluginLoader kInProcess{openInProcess, symbolInProcess, closeInProcess};

// The loader seam: how a host program opens a plug-in module and finds a symbol in it.
// One implementation per platform (LoadLibrary/GetProcAddress, dlopen/dlsym); tests may
// pass their own loader to host a plug-in that is linked into the test itself.
#pragma once

#include <string>

struct PluginLoader {
    // Returns a module handle, or nullptr and a one-line reason in error.
    void* (*open)(const std::string& path, std::string& error);
    void* (*symbol)(void* module, const char* name);
    void (*close)(void* module);
};

// LoadLibrary on Windows, dlopen elsewhere.
const PluginLoader& platformPluginLoader();

// The folder of the running program, with a trailing separator ("" when unknown).
std::string executableFolder();

// File name of our plug-in on this platform: "FenrowDesigner.dll" or "FenrowDesigner.so".
const char* defaultPluginFileName();

// A path the platform's file functions accept. On Windows an absolute POSIX path (as the
// build writes into tests) becomes a Z: path, which is where Wine maps "/".
std::string nativePath(const std::string& path);

// POSIX loader: dlopen/dlsym. The module is opened with its own symbols kept local, so
// two plug-ins (or a plug-in and the host) never bind to each other's functions.
#include "tools/vsthost/plugin_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void* openModule(const std::string& path, std::string& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = "cannot load plug-in " + path + ": file not found";
        return nullptr;
    }
    // Without a slash dlopen searches the library path instead of the current folder.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(__SANITIZE_ADDRESS__)
    // A plug-in with its own static C++ runtime keeps that runtime's emergency exception
    // pool in module memory; once unmapped, LeakSanitizer reports it. Keep modules mapped.
    flags |= RTLD_NODELETE;
#endif
    void* module = dlopen(name.c_str(), flags);
    if (!module) {
        const char* reason = dlerror();
        error = "cannot load plug-in " + path + ": " + (reason ? reason : "dlopen failed");
    }
    return module;
}

void* findSymbol(void* module, const char* name) { return dlsym(module, name); }

void closeModule(void* module) {
    if (module) dlclose(module);
}

}  // namespace

const PluginLoader& platformPluginLoader() {
    static const PluginLoader loader{openModule, findSymbol, closeModule};
    return loader;
}

std::string executableFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    std::string folder(path, static_cast<std::size_t>(n));
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? "" : folder.substr(0, slash + 1);
}

const char* defaultPluginFileName() { return "FenrowDesigner.so"; }

std::string nativePath(const std::string& path) { return path; }

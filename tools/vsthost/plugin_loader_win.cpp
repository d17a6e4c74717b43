// Windows loader: LoadLibrary/GetProcAddress. Errors are reported with the system's text.
#include "tools/vsthost/plugin_loader.h"

#include <windows.h>

namespace {

std::string systemErrorText(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length && text ? std::string(text, length) : std::string();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    const std::size_t insert = message.find("%1");  // inserts were not expanded
    if (insert != std::string::npos) message.replace(insert, 2, "this file");
    if (message.empty()) message = "system error";
    return message + " (error " + std::to_string(code) + ")";
}

void* openModule(const std::string& path, std::string& error) {
    // A bare file name would make LoadLibrary search the system folders: resolve it here.
    char full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    const std::string resolved = (n > 0 && n < sizeof full) ? std::string(full, n) : path;
    if (GetFileAttributesA(resolved.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = "cannot load plug-in " + path + ": file not found";
        return nullptr;
    }
    // No "insert disk" or bad-image message boxes from the loader: this is a console tool.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Dependencies of the plug-in are looked for beside it first, as hosts do.
    HMODULE module = LoadLibraryExA(resolved.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = GetLastError();
    SetErrorMode(oldMode);
    if (!module) error = "cannot load plug-in " + path + ": " + systemErrorText(code);
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void closeModule(void* module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace

const PluginLoader& platformPluginLoader() {
    static const PluginLoader loader{openModule, findSymbol, closeModule};
    return loader;
}

std::string executableFolder() {
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return "";
    std::string folder(path, n);
    const std::size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? "" : folder.substr(0, slash + 1);
}

const char* defaultPluginFileName() { return "FenrowDesigner.dll"; }

std::string nativePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::string converted = "Z:" + path;
    for (char& c : converted)
        if (c == '/') c = '\\';
    return converted;
}

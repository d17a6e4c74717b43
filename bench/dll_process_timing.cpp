// Times the shipped DLL through its real entry point under Wine: LoadLibrary, VSTPluginMain,
// then processReplacing per stereo frame at 48 kHz for the cases of the native benchmark,
// against the plain transcription built with the same compiler and C runtime
// (bench/vst_process_timing.h; so_process_timing prints the same table for the .so).
// Fails only when the DLL cannot be loaded or driven, never on speed.
//
// usage: dll_process_timing <path of FenrowDesigner.dll> [repeats]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/vst_process_timing.h"

namespace {

using EntryPoint = Vst2PluginEntry;

// Wine maps the Unix root to drive Z:.
std::string windowsPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::string out = "Z:";
    for (char c : path) out += c == '/' ? '\\' : c;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dll_process_timing <FenrowDesigner.dll> [repeats]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string path = windowsPath(argv[1]);
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path.c_str(), GetLastError());
        return 1;
    }
    const auto entry = reinterpret_cast<EntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
    Vst2Effect* effect = entry ? entry(vst_timing::quietHost) : nullptr;
    if (!effect || effect->magic != kVst2Magic || !effect->processReplacing || effect->numInputs < 4) {
        std::fprintf(stderr, "VSTPluginMain gave no usable effect record\n");
        return 1;
    }
    const bool driven = vst_timing::timeEffect(effect, "FenrowDesigner.dll under Wine", repeats);
    FreeLibrary(module);
    return driven ? 0 : 1;
}

// The Linux twin of dll_process_timing: FenrowDesigner.so through VSTPluginMain, the same
// table (bench/vst_process_timing.h), so that the DLL under Wine and the .so compare like
// with like. Fails only when the .so cannot be loaded or driven, never on speed.
//
// usage: so_process_timing <path of FenrowDesigner.so> [repeats]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "bench/vst_process_timing.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: so_process_timing <FenrowDesigner.so> [repeats]\n");
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    using EntryPoint = Vst2PluginEntry;
    const auto entry = reinterpret_cast<EntryPoint>(dlsym(module, "VSTPluginMain"));
    Vst2Effect* effect = entry ? entry(vst_timing::quietHost) : nullptr;
    if (!effect || effect->magic != kVst2Magic || !effect->processReplacing || effect->numInputs < 4) {
        std::fprintf(stderr, "VSTPluginMain gave no usable effect record\n");
        return 1;
    }
    const bool driven = vst_timing::timeEffect(effect, "FenrowDesigner.so", repeats);
    dlclose(module);
    return driven ? 0 : 1;
}

// The exported entry point. On Windows the module definition file exports it a second
// time as "main", at the same address.
#include "plugin/vst_entry.h"

#if defined(_WIN32)
#define FENROW_EXPORT
#else
#define FENROW_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FENROW_EXPORT Vst2Effect* VSTPluginMain(Vst2HostCallback hostCallback) {
    return createEffect(hostCallback);
}

#if !defined(_WIN32)
// Older Linux hosts look the entry point up as "main"; same address, as in the DLL.
extern "C" FENROW_EXPORT Vst2Effect* vstMainAlias(Vst2HostCallback) __asm__("main")
    __attribute__((alias("VSTPluginMain")));
#endif

// The effect record's four functions and the exported entry point.
#pragma once

#include "plugin/vst2_abi.h"

// Creates an instance and its effect record; the host callback is stored, not called.
Vst2Effect* createEffect(Vst2HostCallback hostCallback);

extern "C" Vst2Effect* VSTPluginMain(Vst2HostCallback hostCallback);

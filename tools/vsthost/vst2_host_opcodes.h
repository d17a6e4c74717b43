// Host-side numbers of the VST 2 interface that our hosts use or answer, beside the
// plug-in-side declaration in plugin/vst2_abi.h.
#pragma once

#include <cstdint>

#include "plugin/vst2_abi.h"

// The exported entry point every VST 2 module has ("VSTPluginMain", older "main").
using Vst2PluginEntry = Vst2Effect*(VST2_CALL*)(Vst2HostCallback hostCallback);

enum Vst2HostSideOpcode : int32_t {
    kHostAutomate = 0,
    kHostVersion = 1,
    kHostCurrentId = 2,
    kHostIdle = 3,
    kHostGetTime = 7,
    kHostIoChanged = 13,
    kHostSizeWindow = 15,
    kHostGetSampleRate = 16,
    kHostGetBlockSize = 17,
    kHostGetCurrentProcessLevel = 23,
    kHostGetAutomationState = 24,
    kHostGetVendorString = 32,
    kHostGetProductString = 33,
    kHostGetVendorVersion = 34,
    kHostCanDo = 37,
    kHostGetLanguage = 38,
    kHostUpdateDisplay = 42,
    kHostBeginEdit = 43,
    kHostEndEdit = 44,
};

// Dispatcher opcodes hosts send that plugin/vst2_abi.h does not need to name.
enum Vst2HostSentOpcode : int32_t {
    kEffStartProcess = 71,
    kEffStopProcess = 72,
};

// Our own declaration of the VST 2 binary interface, written from its published
// 64-bit layout: the effect record, the host callback and the opcodes we use.
// Layout is pinned by a unit test (field offsets and the record's size).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define VST2_CALL __cdecl
#else
#define VST2_CALL
#endif

struct Vst2Effect;

using Vst2HostCallback = intptr_t(VST2_CALL*)(Vst2Effect* effect, int32_t opcode, int32_t index,
                                              intptr_t value, void* ptr, float opt);
using Vst2DispatcherProc = intptr_t(VST2_CALL*)(Vst2Effect* effect, int32_t opcode, int32_t index,
                                                intptr_t value, void* ptr, float opt);
using Vst2ProcessProc = void(VST2_CALL*)(Vst2Effect* effect, float** inputs, float** outputs,
                                         int32_t frames);
using Vst2ProcessDoubleProc = void(VST2_CALL*)(Vst2Effect* effect, double** inputs,
                                               double** outputs, int32_t frames);
using Vst2SetParameterProc = void(VST2_CALL*)(Vst2Effect* effect, int32_t index, float value);
using Vst2GetParameterProc = float(VST2_CALL*)(Vst2Effect* effect, int32_t index);

// The effect record ("AEffect" in the published interface). 192 bytes on 64-bit targets.
struct Vst2Effect {
    int32_t magic;
    Vst2DispatcherProc dispatcher;
    Vst2ProcessProc process;  // deprecated accumulating process; we point it at processReplacing
    Vst2SetParameterProc setParameter;
    Vst2GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    Vst2ProcessProc processReplacing;
    Vst2ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// Editor rectangle ("ERect"): top, left, bottom, right.
struct Vst2Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

constexpr int32_t fourCharCode(char a, char b, char c, char d) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

constexpr int32_t kVst2Magic = fourCharCode('V', 's', 't', 'P');  // 0x56737450

enum Vst2EffectFlags : int32_t {
    kVst2FlagHasEditor = 1 << 0,
    kVst2FlagCanReplacing = 1 << 4,
    kVst2FlagProgramChunks = 1 << 5,
};

// Dispatcher opcodes (plug-in side).
enum Vst2Opcode : int32_t {
    kEffOpen = 0,
    kEffClose = 1,
    kEffSetProgram = 2,
    kEffGetProgram = 3,
    kEffSetProgramName = 4,
    kEffGetProgramName = 5,
    kEffGetParamLabel = 6,
    kEffGetParamDisplay = 7,
    kEffGetParamName = 8,
    kEffSetSampleRate = 10,
    kEffSetBlockSize = 11,
    kEffMainsChanged = 12,
    kEffEditGetRect = 13,
    kEffEditOpen = 14,
    kEffEditClose = 15,
    kEffEditKey = 18,
    kEffEditIdle = 19,
    kEffGetChunk = 23,
    kEffSetChunk = 24,
    kEffCanBeAutomated = 26,
    kEffGetProgramNameIndexed = 29,
    kEffGetPlugCategory = 35,
    kEffSetSpeakerArrangement = 42,
    kEffSetBypass = 44,
    kEffGetEffectName = 45,
    kEffGetVendorString = 47,
    kEffGetProductString = 48,
    kEffGetVendorVersion = 49,
    kEffCanDo = 51,
    kEffGetTailSize = 52,
    kEffGetParameterProperties = 56,
    kEffGetVstVersion = 58,
    kEffEditKeyDown = 59,
    kEffEditKeyUp = 60,
    kEffStartProcess = 71,  // sent by our hosts; the plug-in does not need to answer
    kEffStopProcess = 72,
};

// Host callback opcodes: those the plug-in makes and those our hosts answer.
enum Vst2HostOpcode : int32_t {
    kAudioMasterAutomate = 0,
    kAudioMasterVersion = 1,
    kAudioMasterCurrentId = 2,
    kAudioMasterIdle = 3,
    kAudioMasterGetTime = 7,
    kAudioMasterIoChanged = 13,
    kAudioMasterSizeWindow = 15,
    kAudioMasterGetSampleRate = 16,
    kAudioMasterGetBlockSize = 17,
    kAudioMasterGetCurrentProcessLevel = 23,
    kAudioMasterGetAutomationState = 24,
    kAudioMasterGetVendorString = 32,
    kAudioMasterGetProductString = 33,
    kAudioMasterGetVendorVersion = 34,
    kAudioMasterCanDo = 37,
    kAudioMasterGetLanguage = 38,
    kAudioMasterUpdateDisplay = 42,
    kAudioMasterBeginEdit = 43,
    kAudioMasterEndEdit = 44,
};

// The exported entry point every VST 2 module has ("VSTPluginMain", older "main").
using Vst2PluginEntry = Vst2Effect*(VST2_CALL*)(Vst2HostCallback hostCallback);

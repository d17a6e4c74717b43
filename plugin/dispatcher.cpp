/*
 * Answers the numbered requests a VST 2 host sends to the plug-in. dispatchOpcode first offers a
 * request to answerProductQuery, which handles those that need no instance, then switches on the
 * rest and reads or changes the instance. Parameter and program numbers from the host are
 * range-checked before they index anything, and text copied to the host is cut to a fixed length.
 * A program change or a restored chunk also repaints the editor. Unknown opcodes answer 0.
 */
#include "plugin/dispatcher.h"

#include <cstring>
#include <limits>

#include "plugin/plugin_instance.h"
#include "plugin/plugin_services.h"
#include "plugin/product.h"
#include "plugin/state_chunk.h"

namespace {

// This is a character count and goes to copyCutText as it stands, while kNameBufferBytes is a
// buffer size and is reduced by one first, giving 31.
constexpr std::size_t kHostTextMaxChars = 7;
constexpr std::size_t kNameBufferBytes = 32;
// The 2.x interface: hosts then ask for program names by index (effGetProgramNameIndexed).
constexpr intptr_t kVst2InterfaceVersion = 2400;

bool unsignedBelow(long long value, int limit) {
    // One comparison covers both ends of the range: -1 turns into the largest unsigned value and
    // fails. The limit itself must not be negative.
    return static_cast<unsigned long long>(value) < static_cast<unsigned long long>(limit);
}

// The index is checked before the callback runs, so callbacks may use it as a subscript without a
// test of their own. They must capture nothing, because they are passed as plain function
// pointers.
intptr_t copyParameterText(int32_t index, void* ptr, std::string (*text)(int32_t, const PluginInstance&),
                           const PluginInstance& instance) {
    if (!ptr || !unsignedBelow(index, kNumParameters)) return 0;
    copyCutText(static_cast<char*>(ptr), text(index, instance), kHostTextMaxChars);
    return 1;
}

intptr_t copyProductText(void* ptr, const char* text) {
    if (ptr) copyCutText(static_cast<char*>(ptr), text, kNameBufferBytes - 1);
    // Answers 1 even when the pointer is null and nothing was copied.
    return 1;
}

intptr_t setChunkFromHost(PluginInstance& instance, const void* data, intptr_t size) {
    // A negative size has to be refused before the cast, which would turn it into a huge byte
    // count.
    if (!data || size < 1) return 0;
    const std::size_t bytes = static_cast<std::size_t>(size);
    // The raw float reader is tried only after the text chunk reader has refused the data. If both
    // refuse, the host gets 0 and the editor is not repainted.
    if (!applyStateChunk(&instance, data, bytes) && !applyRawFloatChunk(&instance, data, bytes))
        return 0;
    editorRepaint(instance);
    return 1;
}

}  // namespace

intptr_t canDoAnswer(const char* capability) {
    if (!capability) return 0;
    static const char* const kYes[] = {"receiveVstTimeInfo", "sendVstTimeInfo",
                                       "conformsToWindowRules", "bypass"};
    for (const char* yes : kYes)
        if (std::strcmp(capability, yes) == 0) return 1;
    return 0;
}

// The return value says whether the opcode was handled here, and the answer itself goes into
// result. They are separate because 0 is also a valid answer, for example to an unknown
// capability.
bool answerProductQuery(int32_t opcode, void* ptr, intptr_t& result) {
    switch (opcode) {
        case kEffEditKey:
        case kEffEditIdle: result = frontHasEditor() ? 1 : 0; return true;  // the editor animates on its own timer
        case kEffGetEffectName:
        case kEffGetProductString: result = copyProductText(ptr, kPluginName); return true;
        case kEffGetVendorString: result = copyProductText(ptr, kVendorName); return true;
        case kEffGetVendorVersion: result = kVstVersion; return true;
        case kEffGetVstVersion: result = kVst2InterfaceVersion; return true;
        case kEffCanDo: result = canDoAnswer(static_cast<const char*>(ptr)); return true;
        default: return false;
    }
}

intptr_t dispatchOpcode(PluginInstance& instance, int32_t opcode, int32_t index, intptr_t value,
                        void* ptr, float opt) {
    intptr_t answer = 0;
    if (answerProductQuery(opcode, ptr, answer)) return answer;
    switch (opcode) {
        case kEffSetProgram:
            // The check uses the full width of value, before it is narrowed to 32 bits. Otherwise
            // 4294967296 would be cut to 0 and select the first program. A number out of range
            // leaves the current program in place.
            if (unsignedBelow(value, kNumPrograms)) {
                loadProgram(instance, static_cast<int32_t>(value));
                editorRepaint(instance);
            }
            return 0;
        case kEffGetProgram: return instance.currentProgram;
        case kEffSetProgramName:
            if (ptr && isValidProgramNumber(instance.currentProgram)) {
                const char* text = static_cast<const char*>(ptr);
                // strnlen stops at the limit, so a longer name is cut and the host's text needs no
                // terminator within that length. The string is a copy, so the host may reuse its
                // buffer afterwards.
                instance.programNames[instance.currentProgram] =
                    std::string(text, strnlen(text, kProgramNameMaxChars));
            }
            return 0;
        case kEffGetProgramName:
            if (!ptr || !isValidProgramNumber(instance.currentProgram)) return 0;
            copyCutText(static_cast<char*>(ptr), instance.programNames[instance.currentProgram],
                        kProgramNameMaxChars);
            return 1;
        case kEffGetParamLabel:
            return copyParameterText(index, ptr, [](int32_t i, const PluginInstance&) { return parameterLabel(i); }, instance);
        case kEffGetParamDisplay:
            return copyParameterText(index, ptr, [](int32_t i, const PluginInstance& inst) { return displayText(i, inst.params[i]); }, instance);
        case kEffGetParamName:
            return copyParameterText(index, ptr, [](int32_t i, const PluginInstance&) { return parameterName(i); }, instance);
        // Hosts offer automation lanes only for parameters that answer 1: all twelve.
        case kEffCanBeAutomated: return unsignedBelow(index, kNumParameters) ? 1 : 0;
        case kEffSetSampleRate:
            // Only a finite rate above 1000 Hz is taken (NaN fails the comparison).
            if (opt > 1000.f && opt <= std::numeric_limits<float>::max()) {
                instance.sampleRate = opt;
                setEngineSampleRate(instance.engine, opt);
                // The silence count and the sleep flag are cleared too, so neither carries over
                // from the old rate.
                instance.driver.silentBlocks = 0;
                instance.driver.asleep = false;
            }
            return 0;
        case kEffEditGetRect: return editorGetRect(instance, ptr);
        case kEffEditOpen: return editorOpen(instance, ptr);
        case kEffEditClose: return editorClose(instance);
        case kEffGetChunk:
            if (!ptr) return 0;
            // The host receives a pointer into this string, so the text is kept in the instance; a
            // local string would be gone on return. The pointer holds only until chunkText is
            // changed, as the next request for a chunk does.
            instance.chunkText = buildStateChunk(&instance);
            *static_cast<void**>(ptr) = instance.chunkText.data();
            return static_cast<intptr_t>(instance.chunkText.size());
        // For this opcode ptr is the data and value its length in bytes.
        case kEffSetChunk: return setChunkFromHost(instance, ptr, value);
        case kEffGetProgramNameIndexed:
            // Reads the name of any program without changing the current one.
            if (!ptr || !unsignedBelow(index, kNumPrograms)) return 0;
            copyCutText(static_cast<char*>(ptr), instance.programNames[index], kProgramNameMaxChars);
            return 1;
        // Any nonzero value means bypassed. The relaxed store makes the flag itself atomic but
        // puts no other write to the instance in order, so it must not serve as a signal that
        // other data is ready.
        case kEffSetBypass:
            // The host's bypass button: a pass-through of its own, beside the editor's.
            instance.hostBypass.store(value != 0, std::memory_order_relaxed);
            return 1;
        case kEffEditKeyDown: return editorKeyDown(instance, index, value);
        default: return 0;
    }
}

// The dispatcher: every opcode the plug-in answers. Runs on whichever host thread calls it.
#pragma once

#include <cstdint>

struct PluginInstance;

intptr_t dispatchOpcode(PluginInstance& instance, int32_t opcode, int32_t index, intptr_t value,
                        void* ptr, float opt);

// What the product itself answers (names, vendor version, capabilities, the editor's key
// and idle calls): true with the result for those opcodes. They need no instance, so a
// record that is already closed answers them too.
bool answerProductQuery(int32_t opcode, void* ptr, intptr_t& result);

// canDo answers (exact, case-sensitive); an absent text answers 0.
intptr_t canDoAnswer(const char* capability);

// The dispatcher: every opcode the plug-in answers. Runs on whichever host thread calls it.
#pragma once

#include <cstdint>

struct PluginInstance;

intptr_t dispatchOpcode(PluginInstance& instance, int32_t opcode, int32_t index, intptr_t value,
                        void* ptr, float opt);

// canDo answers (exact, case-sensitive); an absent text answers 0.
intptr_t canDoAnswer(const char* capability);

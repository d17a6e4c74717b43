// The Windows guard's process-wide runtime (TLS slot, stack-overflow vectored handler).
#pragma once

// DLL_PROCESS_DETACH: removes the vectored handler; frees the TLS slot on FreeLibrary.
void shieldRuntimeDetach(bool processTerminating);

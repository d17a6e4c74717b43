// The DLL's entry notification. The shield's vectored handler must not outlive the
// module's code, so it is removed when the module detaches.
#include <windows.h>

#include "shield/shield_runtime_win.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) shieldRuntimeDetach(reserved != nullptr);
    return TRUE;
}

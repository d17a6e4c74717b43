// Fault guards around every entry point through which the host or the window system
// enters the plug-in. A fault is logged to the crash log and reported as false.
#pragma once

#include <cstddef>
#include <cstdint>

using GuardedBody = void (*)(void* context);

// Runs body(context). Returns true when it completed, false when a fault was caught.
bool runGuarded(const char* component, GuardedBody body, void* context);

// A block entry point's body: the host's audio arguments, passed on as they came.
using GuardedBlock = void (*)(void* context, float** inputs, float** outputs, int32_t frames);

// A block entry point as its guard runs it (a constant of the entry point's). The guard's
// assembly entries read it at the offsets pinned below.
struct GuardedBlockSite {
    const char* component;  // the crash log's component name
    GuardedBlock body;
    // What the entry point does instead after a fault or a C++ exception in body, with the
    // same arguments, once the fault is logged and the caller's MXCSR is back (may be null).
    GuardedBlock afterFault;
};
static_assert(offsetof(GuardedBlockSite, body) == 8 && offsetof(GuardedBlockSite, afterFault) == 16,
              "guard_entry_sysv64.S and guard_entry_win64.S read the site at these offsets");

// The guard of audio processing: runs site.body(context, inputs, outputs, frames) with an MXCSR
// of its own, flush-to-zero and denormals-are-zero on (bits 15 and 6), round to nearest,
// every exception masked, so that its output does not depend on the caller's state; the
// caller's MXCSR is back, exactly, when it returns, after a fault or a C++ exception as
// well. The body must leave the x87 control word alone: this guard does not save it (the
// store waits for the x87 unit), and keeps it after a fault as it was.
// It is one level between the host and the body, the arguments still in their registers,
// and the entry point can hand its whole call on to it (the fallback after a fault is the
// site's): at one frame a block's work is a few nanoseconds, and the guard's own is most of
// the call. Returns true when the body completed.
bool runGuardedBlock(const GuardedBlockSite& site, void* context, float** inputs, float** outputs,
                     int32_t frames);

// runGuarded without a log entry: for the fallback of an entry point whose fault is
// already logged (the pass-through after a processing fault), and for the log writer.
bool runGuardedSilently(GuardedBody body, void* context);

// Component names written to the crash log.
constexpr const char* kGuardDispatcher = "HostDispatcher";
constexpr const char* kGuardSetParameter = "HostSetParameter";
constexpr const char* kGuardGetParameter = "HostGetParameter";
constexpr const char* kGuardProcessReplacing = "HostProcessReplacing";
constexpr const char* kGuardWndProc = "DesignerWndProc";
constexpr const char* kGuardPaint = "PaintEditor";

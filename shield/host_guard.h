// Fault guards around every entry point through which the host or the window system
// enters the plug-in. A fault is logged to the crash log and reported as false.
#pragma once

using GuardedBody = void (*)(void* context);

// Runs body(context). Returns true when it completed, false when a fault was caught.
bool runGuarded(const char* component, GuardedBody body, void* context);

// The guard of audio processing: body runs with flush-to-zero and denormals-are-zero on
// (x86-64: MXCSR bits 15 and 6; AArch64: FPCR.FZ), and the caller's floating-point control
// is back when it returns, after a fault or a C++ exception as well. The guard reads the
// control register anyway, for the fault path: that one read also serves the denormal
// mode, where a second read would wait once more for all floating-point work in flight.
bool runGuardedFlushingDenormals(const char* component, GuardedBody body, void* context);

// The same guard without a log entry: for the fallback of an entry point whose fault is
// already logged (the pass-through after a processing fault), and for the log writer.
bool runGuardedSilently(GuardedBody body, void* context);

// Component names written to the crash log.
constexpr const char* kGuardDispatcher = "HostDispatcher";
constexpr const char* kGuardSetParameter = "HostSetParameter";
constexpr const char* kGuardGetParameter = "HostGetParameter";
constexpr const char* kGuardProcessReplacing = "HostProcessReplacing";
constexpr const char* kGuardWndProc = "DesignerWndProc";
constexpr const char* kGuardPaint = "PaintEditor";

// The per-call guard record shared by the assembly entry (guard_entry_win64.S) and the
// handlers in host_guard_win.cpp. Offsets used by the assembly are pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shield/host_guard.h"

struct WinGuardFrame {
    WinGuardFrame* previous;  // the enclosing guard on this thread (TLS chain)
    GuardedBody body;
    void* context;
    uintptr_t resumeRsp;  // the entry's stack pointer; non-zero only while the body runs
    const char* component;
    uint32_t code;     // the fault's code, once one was caught
    uint32_t flags;    // kFrame* bits
    const void* address;
};

constexpr uint32_t kFrameSilent = 1u;  // the log writer's own guard: write nothing
constexpr uint32_t kFrameLogged = 2u;  // the entry was written while the fault was dispatched
// An audio guard: the entry gives the body the block's own MXCSR (0x9FC0), loads the saved
// one again when the body returns, and does not save the x87 control word.
constexpr uint32_t kFrameFlushDenormals = 4u;

// fenrow_guard_enter's results.
constexpr int kGuardCompleted = 0;
constexpr int kGuardStructuredException = 1;
constexpr int kGuardCppException = 2;

// Where the entry keeps the frame pointer, relative to its established stack pointer
// (the establisher frame the system hands the frame handler).
constexpr size_t kEntryFrameSlot = 200;

static_assert(offsetof(WinGuardFrame, resumeRsp) == 24, "guard_entry_win64.S stores at 24");
static_assert(offsetof(WinGuardFrame, flags) == 44, "guard_entry_win64.S tests the flags at 44");

extern "C" {
// Saves rbx, rbp, rdi, rsi, r12-r15, xmm6-xmm15, MXCSR and (except for an audio guard,
// whose body leaves it alone) the x87 control word, arms frame->resumeRsp and calls
// fenrow_guard_body(frame); an audio guard's body runs with the block's own MXCSR (FTZ,
// DAZ, round to nearest, every exception masked). After a fault a handler redirects
// execution to fenrow_guard_resume, which restores all of them.
int fenrow_guard_enter(WinGuardFrame* frame);
int fenrow_guard_body(WinGuardFrame* frame);
extern char fenrow_guard_resume[];
}

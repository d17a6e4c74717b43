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
    const GuardedBlockSite* site;  // a block guard's site (body unused there)
};

constexpr uint32_t kFrameSilent = 1u;  // the log writer's own guard: write nothing
constexpr uint32_t kFrameLogged = 2u;  // the entry was written while the fault was dispatched
// A block guard's frame (fenrow_guard_block), resumed at fenrow_guard_block_resume.
constexpr uint32_t kFrameBlock = 8u;

// fenrow_guard_enter's results.
constexpr int kGuardCompleted = 0;
constexpr int kGuardStructuredException = 1;
constexpr int kGuardCppException = 2;

// Where both entries keep the frame pointer, relative to their established stack pointer
// (the establisher frame the system hands the frame handler).
constexpr size_t kEntryFrameSlot = 200;

static_assert(offsetof(WinGuardFrame, previous) == 0 && offsetof(WinGuardFrame, context) == 16 &&
                  offsetof(WinGuardFrame, resumeRsp) == 24 && offsetof(WinGuardFrame, component) == 32 &&
                  offsetof(WinGuardFrame, flags) == 44 && offsetof(WinGuardFrame, site) == 56 &&
                  sizeof(WinGuardFrame) <= 64,
              "guard_entry_win64.S fills the block guard's frame at these offsets");

extern "C" {
// Saves rbx, rbp, rdi, rsi, r12-r15, xmm6-xmm15, MXCSR and the x87 control word, arms
// frame->resumeRsp and calls fenrow_guard_body(frame). After a fault a handler redirects
// execution to fenrow_guard_resume, which restores all of them.
int fenrow_guard_enter(WinGuardFrame* frame);
int fenrow_guard_body(WinGuardFrame* frame);
extern char fenrow_guard_resume[];

// The block guard: fills its own frame, links it (through fenrow_guard_link_frame and
// fenrow_guard_unlink_frame when the slot is not one of the first 64), gives the body the
// block's own MXCSR and calls fenrow_guard_block_body(frame, inputs, outputs, frames);
// 1 when the body completed, else 0 after fenrow_guard_block_failed and the site's
// afterFault. Resumed after a fault
// at fenrow_guard_block_resume, which restores what fenrow_guard_enter's resume does but
// the x87 control word.
bool fenrow_guard_block(const GuardedBlockSite* site, void* context, float** inputs, float** outputs,
                        int32_t frames);
int fenrow_guard_block_body(WinGuardFrame* frame, float** inputs, float** outputs, int32_t frames);
void fenrow_guard_block_failed(WinGuardFrame* frame, int outcome);
void fenrow_guard_link_frame(WinGuardFrame* frame);
void fenrow_guard_unlink_frame(WinGuardFrame* frame);
extern char fenrow_guard_block_resume[];
// The TLS slot of the guard chain (TLS_OUT_OF_INDEXES until the runtime is up).
extern uint32_t fenrow_guard_tls_slot;
}

// The Windows guard. GCC has no __try/__except, so the guarded body runs below a small
// assembly entry whose unwind data names fenrow_guard_frame_handler: every structured
// exception that leaves the body reaches that handler, which writes the log entry while
// the fault is dispatched and resumes the entry with all callee-saved registers, MXCSR
// and the x87 control word restored (the block guard's as the fault left it). A stack
// overflow leaves too little stack for frame handlers (Wine raises it with about 7 KB
// left), so a vectored handler redirects that one code, and only when raised on a thread
// inside a guard; the entry then restores the guard page and writes the entry with the
// stack unwound. C++ exceptions are caught inside the entry with try/catch. No
// process-wide unhandled-exception filter is used.
#include <windows.h>
#include <malloc.h>  // _resetstkoflw

#include <atomic>

#include <intrin.h>  // __readgsqword, __writegsqword

#include "shield/guard_frame_win.h"
#include "shield/shield_guard_internal.h"
#include "shield/shield_log.h"
#include "shield/shield_runtime_win.h"

// The TLS slot that holds each thread's innermost WinGuardFrame; the block guard's entry
// reads it too.
extern "C" {
uint32_t fenrow_guard_tls_slot = TLS_OUT_OF_INDEXES;
}
static_assert(sizeof(DWORD) == sizeof(uint32_t), "a TLS slot index is 32 bits");

namespace {

PVOID gVectoredHandler = nullptr;
std::atomic<bool> gRuntimeReady{false};
INIT_ONCE gRuntimeOnce = INIT_ONCE_STATIC_INIT;

// The resume point of the entry that filled the frame.
PVOID resumePointOf(const WinGuardFrame& frame) {
    return (frame.flags & kFrameBlock) ? &fenrow_guard_block_resume[0] : &fenrow_guard_resume[0];
}

void redirectToResume(CONTEXT* context, const WinGuardFrame& frame, uintptr_t resumeRsp) {
    context->Rsp = resumeRsp;
    context->Rip = reinterpret_cast<DWORD64>(resumePointOf(frame));
    context->Rax = kGuardStructuredException;
}

// Runs with about 1 KB of stack left after an overflow: no calls beyond TlsGetValue,
// no logging. Every other exception, and an overflow outside our guards, is passed on.
LONG CALLBACK stackOverflowHandler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != STATUS_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
    const DWORD slot = fenrow_guard_tls_slot;
    if (slot == TLS_OUT_OF_INDEXES) return EXCEPTION_CONTINUE_SEARCH;
    auto* frame = static_cast<WinGuardFrame*>(TlsGetValue(slot));
    while (frame && frame->resumeRsp == 0) frame = frame->previous;  // pushed, not yet entered
    if (!frame) return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT* context = info->ContextRecord;
    if (context->Rsp >= frame->resumeRsp) return EXCEPTION_CONTINUE_SEARCH;  // not below the entry
    frame->code = record->ExceptionCode;
    frame->address = record->ExceptionAddress;
    redirectToResume(context, *frame, frame->resumeRsp);
    return EXCEPTION_CONTINUE_EXECUTION;
}

BOOL CALLBACK startRuntime(PINIT_ONCE, PVOID, PVOID*) {
    fenrow_guard_tls_slot = TlsAlloc();
    if (fenrow_guard_tls_slot != TLS_OUT_OF_INDEXES)
        gVectoredHandler = AddVectoredExceptionHandler(1, stackOverflowHandler);
    gRuntimeReady.store(true, std::memory_order_release);
    return TRUE;
}

void ensureRuntime() {
    if (!gRuntimeReady.load(std::memory_order_acquire))
        InitOnceExecuteOnce(&gRuntimeOnce, startRuntime, nullptr, nullptr);
}

// The thread's guard chain, read and written where TlsGetValue and TlsSetValue keep it: for
// the first 64 slots, the thread environment block's TlsSlots array (offset 0x1480 on x64).
// Two plain moves on every guarded call instead of three calls into the system library
// (which also reset the host's last-error value); other slots still go through the calls.
constexpr DWORD kTebSlots = 64;
constexpr unsigned kTebTlsSlotsOffset = 0x1480;

void* innermostFrame(DWORD slot) {
    if (slot < kTebSlots) return reinterpret_cast<void*>(__readgsqword(kTebTlsSlotsOffset + slot * 8));
    return TlsGetValue(slot);
}

void setInnermostFrame(DWORD slot, void* frame) {
    if (slot < kTebSlots)
        __writegsqword(kTebTlsSlotsOffset + slot * 8, reinterpret_cast<DWORD64>(frame));
    else
        TlsSetValue(slot, frame);
}

// After the entry returned a fault or a C++ exception, with the frame unlinked.
void finishFault(WinGuardFrame& frame, int outcome, const void* escapedFrom) {
    if (outcome == kGuardCppException) {
        // Caught by try/catch before it became a structured exception: its code is the one
        // GCC raises it with; the address is the guarded function it escaped from.
        frame.code = kShieldCodeGccCppException;
        frame.address = escapedFrom;
    }
    if (frame.code == STATUS_STACK_OVERFLOW) _resetstkoflw();
    if (!(frame.flags & (kFrameSilent | kFrameLogged))) {
        const ShieldFaultRecord record{frame.code, frame.address};
        writeShieldLog(frame.component, &record);
    }
}

bool runGuardedImpl(const char* component, GuardedBody body, void* context, uint32_t flags) {
    if (!body) return true;
    ensureRuntime();  // one acquire load once the runtime is up
    WinGuardFrame frame{};
    frame.body = body;
    frame.context = context;
    frame.component = component;
    frame.flags = flags;
    const DWORD slot = fenrow_guard_tls_slot;
    if (slot != TLS_OUT_OF_INDEXES) {
        frame.previous = static_cast<WinGuardFrame*>(innermostFrame(slot));
        setInnermostFrame(slot, &frame);
    }
    const int outcome = fenrow_guard_enter(&frame);
    if (slot != TLS_OUT_OF_INDEXES) setInnermostFrame(slot, frame.previous);
    if (outcome == kGuardCompleted) return true;
    finishFault(frame, outcome, reinterpret_cast<const void*>(body));
    return false;
}

}  // namespace

extern "C" int fenrow_guard_body(WinGuardFrame* frame) {
    try {
        frame->body(frame->context);
        return kGuardCompleted;
    } catch (...) {
        return kGuardCppException;
    }
}

extern "C" int fenrow_guard_block_body(WinGuardFrame* frame, float** inputs, float** outputs, int32_t frames) {
    try {
        frame->site->body(frame->context, inputs, outputs, frames);
        return kGuardCompleted;
    } catch (...) {
        return kGuardCppException;
    }
}

extern "C" void fenrow_guard_block_failed(WinGuardFrame* frame, int outcome) {
    finishFault(*frame, outcome, reinterpret_cast<const void*>(frame->site->body));
}

// The block guard's link and unlink for a slot beyond the thread block's first 64 (or
// none at all).
extern "C" void fenrow_guard_link_frame(WinGuardFrame* frame) {
    frame->previous = nullptr;
    const DWORD slot = fenrow_guard_tls_slot;
    if (slot == TLS_OUT_OF_INDEXES) return;
    frame->previous = static_cast<WinGuardFrame*>(innermostFrame(slot));
    setInnermostFrame(slot, frame);
}

extern "C" void fenrow_guard_unlink_frame(WinGuardFrame* frame) {
    const DWORD slot = fenrow_guard_tls_slot;
    if (slot != TLS_OUT_OF_INDEXES) setInnermostFrame(slot, frame->previous);
}

// Named in the entry's unwind data; called for exceptions leaving the body and for
// unwinds passing through the entry.
extern "C" EXCEPTION_DISPOSITION fenrow_guard_frame_handler(EXCEPTION_RECORD* record,
                                                           void* establisherFrame,
                                                           CONTEXT* context,
                                                           DISPATCHER_CONTEXT* dispatch) {
    auto* frame = *reinterpret_cast<WinGuardFrame**>(static_cast<char*>(establisherFrame) +
                                                     kEntryFrameSlot);
    if (IS_UNWINDING(record->ExceptionFlags)) {
        // Someone else unwinds past the entry (longjmp): this guard ends here.
        if (!IS_TARGET_UNWIND(record->ExceptionFlags) && fenrow_guard_tls_slot != TLS_OUT_OF_INDEXES &&
            TlsGetValue(fenrow_guard_tls_slot) == frame)
            TlsSetValue(fenrow_guard_tls_slot, frame->previous);
        return ExceptionContinueSearch;
    }
    frame->code = record->ExceptionCode;
    frame->address = record->ExceptionAddress;
    // The entry is written now, before the stack is unwound; after an overflow there is
    // no stack for it, and the entry writes it once the guard page is restored.
    if (!(frame->flags & kFrameSilent) && record->ExceptionCode != STATUS_STACK_OVERFLOW) {
        const ShieldFaultRecord fault{frame->code, frame->address};
        writeShieldLog(frame->component, &fault);
        frame->flags |= kFrameLogged;
    }
    if (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) {
        // Cannot be continued in place: unwind to the entry's resume point instead.
        RtlUnwindEx(establisherFrame, resumePointOf(*frame), record,
                    reinterpret_cast<PVOID>(static_cast<uintptr_t>(kGuardStructuredException)),
                    context, dispatch->HistoryTable);
    }
    redirectToResume(context, *frame, reinterpret_cast<uintptr_t>(establisherFrame));
    return ExceptionContinueExecution;
}

bool runGuarded(const char* component, GuardedBody body, void* context) {
    return runGuardedImpl(component, body, context, 0u);
}


bool runGuardedSilently(GuardedBody body, void* context) {
    return runGuardedImpl(nullptr, body, context, kFrameSilent);
}

bool runGuardedBlock(const GuardedBlockSite& site, void* context, float** inputs, float** outputs,
                     int32_t frames) {
    if (!site.body) return true;
    ensureRuntime();  // one acquire load once the runtime is up
    return fenrow_guard_block(&site, context, inputs, outputs, frames);
}

void shieldRuntimeDetach(bool processTerminating) {
    if (!gRuntimeReady.load(std::memory_order_acquire)) return;
    if (gVectoredHandler) RemoveVectoredExceptionHandler(gVectoredHandler);
    gVectoredHandler = nullptr;
    // At process exit other threads may still be inside a guard; the slot is freed only
    // when the module is unloaded while the process goes on.
    if (!processTerminating && fenrow_guard_tls_slot != TLS_OUT_OF_INDEXES) {
        TlsFree(fenrow_guard_tls_slot);
        fenrow_guard_tls_slot = TLS_OUT_OF_INDEXES;
    }
}

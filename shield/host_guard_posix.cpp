// The POSIX guard (Linux .so, native tests). C++ exceptions are caught with try/catch.
// Hardware faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) are caught by one handler per
// signal, installed on the first guarded call. It resumes a guard (in its assembly entry,
// guard_entry_sysv64.S) only for a fault the kernel raised on a thread that is inside one
// of our guards; every other signal goes on to whatever was installed before us (handler,
// ignore or default action) as the kernel would have delivered it. A stack overflow is
// caught only when the thread already has an alternate signal stack: we never change the
// host's.
#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shield/shield_guard_internal.h"
#include "shield/shield_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#if !defined(__x86_64__)
#error "the POSIX guard's entry is written for x86-64 (System V)"
#endif

// Shared with guard_entry_sysv64.S, which reads and writes it at fixed offsets (and the
// block guard's entry pushes it field by field).
struct PosixGuardFrame {
    PosixGuardFrame* previous;
    void* volatile armedStack;  // the entry's stack pointer while the body runs, else null
    GuardedBody body;
    void* context;
    uint32_t scratch;  // the block guard's resume keeps the x87 control word here
    volatile uint32_t code;
    const void* volatile address;
};
// Bit 0 of a block guard's armed stack pointer (which is 16-byte aligned): that frame is
// resumed at fenrow_guard_block_resume, with the pointer less the tag.
constexpr uintptr_t kArmedBlockTag = 1;
static_assert(offsetof(PosixGuardFrame, armedStack) == 8 && offsetof(PosixGuardFrame, body) == 16 &&
                  offsetof(PosixGuardFrame, context) == 24 && offsetof(PosixGuardFrame, scratch) == 32 &&
                  offsetof(PosixGuardFrame, code) == 36 && offsetof(PosixGuardFrame, address) == 40 &&
                  sizeof(PosixGuardFrame) == 48,
              "guard_entry_sysv64.S uses these offsets");

// What fenrow_guard_enter returns.
constexpr int kGuardCompleted = 0, kGuardEscaped = 1;  // 2: a fault

extern "C" {
// guard_entry_sysv64.S: runs frame->body(frame->context) through fenrow_guard_body.
int fenrow_guard_enter(PosixGuardFrame* frame);
// Where the fault handler resumes a faulting body, with the entry's stack pointer.
void fenrow_guard_resume();
// The block guard's entry and resume point.
bool fenrow_guard_block(const GuardedBlockSite* site, void* context, float** inputs, float** outputs,
                        int32_t frames);
void fenrow_guard_block_resume();

// The thread's innermost guard frame, which the block guard's entry links and unlinks
// itself. Initial-exec TLS: reading it in the signal handler never allocates.
__attribute__((visibility("hidden"))) __thread PosixGuardFrame* fenrow_guard_innermost
    __attribute__((tls_model("initial-exec"))) = nullptr;
// 0: not installed, 1: being installed, 2: installed. Read with acquire on every guarded
// call: after the first call that is one load and a compare, with no call into the C++
// runtime's once machinery (which also looks up thread-local data of its own).
__attribute__((visibility("hidden"))) std::atomic<int> fenrow_guard_handlers_state{0};
static_assert(sizeof(std::atomic<int>) == 4 && std::atomic<int>::is_always_lock_free,
              "guard_entry_sysv64.S compares it as a plain 32-bit value");

// Called by the entry. A C++ exception ends here: none may unwind through the entry.
__attribute__((visibility("hidden"))) int fenrow_guard_body(PosixGuardFrame* frame) noexcept {
    try {
        frame->body(frame->context);
        return kGuardCompleted;
    } catch (...) {
        return kGuardEscaped;
    }
}

// The block guard's body, called by its entry with the host's arguments in their registers.
__attribute__((visibility("hidden"))) int fenrow_guard_block_body(GuardedBlock body, void* context,
                                                                  float** inputs, float** outputs,
                                                                  int32_t frames) noexcept {
    try {
        body(context, inputs, outputs, frames);
        return kGuardCompleted;
    } catch (...) {
        return kGuardEscaped;
    }
}

// A block guard's fault or C++ exception, reported once the entry has unlinked its frame
// and given the caller its MXCSR back.
__attribute__((visibility("hidden"))) void fenrow_guard_block_report(const char* component, uint32_t code,
                                                                     const void* address) {
    const ShieldFaultRecord record{code, address};
    writeShieldLog(component, &record);
}

__attribute__((visibility("hidden"))) void fenrow_guard_install_handlers();
}

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction gPrevious[NSIG];  // what was installed before us, per signal

uint32_t codeForSignal(int sig, int code) {
    switch (sig) {
        case SIGSEGV: return 0xC0000005u;  // EXCEPTION_ACCESS_VIOLATION
        case SIGBUS: return code == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
        case SIGILL:
            return (code == ILL_PRVOPC || code == ILL_PRVREG) ? 0xC0000096u : 0xC000001Du;
        case SIGFPE:
            switch (code) {
                case FPE_INTDIV: return 0xC0000094u;
                case FPE_INTOVF: return 0xC0000095u;
                case FPE_FLTDIV: return 0xC000008Eu;
                case FPE_FLTOVF: return 0xC0000091u;
                case FPE_FLTUND: return 0xC0000093u;
                case FPE_FLTRES: return 0xC000008Fu;
                case FPE_FLTSUB: return 0xC000008Cu;
                default: return 0xC0000090u;  // FLT_INVALID_OPERATION
            }
        default: return 0;
    }
}

const void* faultingInstruction(const void* ucontext) {
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
}

// Delivers the signal to what was installed before us, as the kernel would have.
void forwardSignal(int sig, siginfo_t* info, void* ucontext) {
    struct sigaction& previous = gPrevious[sig];
    const bool raisedByFault = info && info->si_code > 0;
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        // The mask that handler asked for, on top of the mask the signal interrupted.
        sigset_t mask = static_cast<ucontext_t*>(ucontext)->uc_sigmask;
        for (int s = 1; s < NSIG; ++s)
            if (sigismember(&previous.sa_mask, s) == 1) sigaddset(&mask, s);
        if (!(previous.sa_flags & SA_NODEFER)) sigaddset(&mask, sig);
        const struct sigaction handler = previous;
        if (previous.sa_flags & SA_RESETHAND) {
            previous = {};
            previous.sa_handler = SIG_DFL;
        }
        sigset_t ours;
        pthread_sigmask(SIG_SETMASK, &mask, &ours);
        if (handler.sa_flags & SA_SIGINFO) handler.sa_sigaction(sig, info, ucontext);
        else handler.sa_handler(sig);
        pthread_sigmask(SIG_SETMASK, &ours, nullptr);
        return;
    }
    if (previous.sa_handler == SIG_IGN && !raisedByFault) return;
    // Default action (and an ignored fault, which the kernel does not ignore): put the
    // default back; a fault then recurs on return, a sent signal is raised again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    if (!raisedByFault) raise(sig);  // pending until this handler returns
}

void faultHandler(int sig, siginfo_t* info, void* ucontext) {
    const int savedErrno = errno;
    PosixGuardFrame* frame = fenrow_guard_innermost;
    if (frame && frame->armedStack && info && info->si_code > 0) {
        frame->code = codeForSignal(sig, info->si_code);
        frame->address = faultingInstruction(ucontext);
        fenrow_guard_innermost = frame->previous;
#if defined(__SANITIZE_ADDRESS__)
        // The frames between the guard and the fault are left behind: their redzones go,
        // as for a longjmp.
        __asan_handle_no_return();
#endif
        // Returning from the handler resumes the guard's entry with its own stack pointer;
        // sigreturn puts back the signal mask the guarded code ran with.
        auto& registers = static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs;
        const auto armed = reinterpret_cast<uintptr_t>(frame->armedStack);
        registers[REG_RSP] = static_cast<greg_t>(armed & ~kArmedBlockTag);
        registers[REG_RIP] = reinterpret_cast<greg_t>((armed & kArmedBlockTag) ? &fenrow_guard_block_resume
                                                                               : &fenrow_guard_resume);
        errno = savedErrno;
        return;
    }
    forwardSignal(sig, info, ucontext);
    errno = savedErrno;
}

void installFaultHandlers() {
    struct sigaction ours {};
    ours.sa_sigaction = faultHandler;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    for (int sig : kFaultSignals) {
        struct sigaction before {};
        if (sigaction(sig, nullptr, &before) != 0) continue;
        gPrevious[sig] = before;
        struct sigaction replaced {};
        if (sigaction(sig, &ours, &replaced) != 0) continue;
        gPrevious[sig] = replaced;  // in case it changed in between
    }
    // Our handler now stands in front of the host's: keep this module's code mapped
    // for the life of the process, even if the host unloads the plug-in.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&faultHandler), &self) && self.dli_fname)
        dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// The first guarded call of the process installs the handlers; a thread that comes while
// another one installs them waits until they are in place (only ever on the first calls).
__attribute__((noinline)) void installFaultHandlersOnce() {
    int expected = 0;
    if (fenrow_guard_handlers_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        installFaultHandlers();
        fenrow_guard_handlers_state.store(2, std::memory_order_release);
        return;
    }
    while (fenrow_guard_handlers_state.load(std::memory_order_acquire) != 2) sched_yield();
}

inline void ensureFaultHandlers() {
    if (fenrow_guard_handlers_state.load(std::memory_order_acquire) != 2) installFaultHandlersOnce();
}

bool runGuardedImpl(const char* component, GuardedBody body, void* context, bool silent) {
    if (!body) return true;
    ensureFaultHandlers();
    PosixGuardFrame frame;
    frame.previous = fenrow_guard_innermost;
    frame.armedStack = nullptr;
    frame.body = body;
    frame.context = context;
    fenrow_guard_innermost = &frame;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const int outcome = fenrow_guard_enter(&frame);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    fenrow_guard_innermost = frame.previous;  // after a fault the handler has done this already
    if (outcome == kGuardCompleted) return true;
    if (outcome == kGuardEscaped) {
        frame.code = kShieldCodeGccCppException;
        frame.address = reinterpret_cast<const void*>(body);
    }
    if (!silent) {
        const ShieldFaultRecord record{frame.code, frame.address};
        writeShieldLog(component, &record);
    }
    return false;
}

}  // namespace

extern "C" void fenrow_guard_install_handlers() { installFaultHandlersOnce(); }

bool runGuarded(const char* component, GuardedBody body, void* context) {
    return runGuardedImpl(component, body, context, false);
}

bool runGuardedSilently(GuardedBody body, void* context) {
    return runGuardedImpl(nullptr, body, context, true);
}

bool runGuardedBlock(const GuardedBlockSite& site, void* context, float** inputs, float** outputs,
                     int32_t frames) {
    if (!site.body) return true;
    return fenrow_guard_block(&site, context, inputs, outputs, frames);
}

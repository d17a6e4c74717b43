// The POSIX guard (Linux .so, native tests). C++ exceptions are caught with try/catch.
// Hardware faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) are caught by one handler per
// signal, installed on the first guarded call. It jumps back into a guard only for a
// fault the kernel raised on a thread that is inside one of our guards; every other
// signal goes on to whatever was installed before us (handler, ignore or default
// action) as the kernel would have delivered it. A stack overflow is caught only when
// the thread already has an alternate signal stack: we never change the host's.
#include <dlfcn.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "shield/shield_guard_internal.h"
#include "shield/shield_log.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

struct FpControl {
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;
    uint64_t fpcr = 0;
};

FpControl saveFpControl() {
    FpControl c;
#if defined(__x86_64__) || defined(__i386__)
    c.mxcsr = _mm_getcsr();
    __asm__ volatile("fnstcw %0" : "=m"(c.x87));
#elif defined(__aarch64__)
    __asm__ volatile("mrs %0, fpcr" : "=r"(c.fpcr));
#endif
    return c;
}

void restoreFpControl(const FpControl& c) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("fninit\n\tfldcw %0" ::"m"(c.x87));
    _mm_setcsr(c.mxcsr);
#elif defined(__aarch64__)
    __asm__ volatile("msr fpcr, %0" ::"r"(c.fpcr));
#endif
}

// Flush-to-zero and denormals-are-zero for the body of an audio guard. Written only when
// the caller's state lacks them: loading the register holds up the floating-point work
// around it, and many hosts run their audio threads with both already on.
void flushDenormals(const FpControl& c) {
#if defined(__x86_64__) || defined(__i386__)
    constexpr uint32_t kFtzDaz = 0x8040u;
    if ((c.mxcsr | kFtzDaz) != c.mxcsr) _mm_setcsr(c.mxcsr | kFtzDaz);
#elif defined(__aarch64__)
    constexpr uint64_t kFz = 1ull << 24;
    if ((c.fpcr | kFz) != c.fpcr) __asm__ volatile("msr fpcr, %0" ::"r"(c.fpcr | kFz));
#else
    (void)c;
#endif
}

// The caller's state back after the body: written without reading it first, since the
// body has almost always raised a sticky flag (inexact), so it nearly always differs.
void restoreDenormalMode(const FpControl& c) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(c.mxcsr);
#elif defined(__aarch64__)
    __asm__ volatile("msr fpcr, %0" ::"r"(c.fpcr));
#else
    (void)c;
#endif
}

struct PosixGuardFrame {
    PosixGuardFrame* previous;
    sigjmp_buf resume;
    volatile uint32_t code;
    const void* volatile address;
};

// Initial-exec TLS: reading it in the signal handler never allocates.
__thread PosixGuardFrame* tInnermost __attribute__((tls_model("initial-exec"))) = nullptr;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction gPrevious[NSIG];  // what was installed before us, per signal
// 0: not installed, 1: being installed, 2: installed. Read with acquire on every guarded
// call: after the first call that is one load and a compare, with no call into the C++
// runtime's once machinery (which also looks up thread-local data of its own).
std::atomic<int> gHandlersState{0};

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
#if defined(__x86_64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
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
    PosixGuardFrame* frame = tInnermost;
    if (frame && info && info->si_code > 0) {
        frame->code = codeForSignal(sig, info->si_code);
        frame->address = faultingInstruction(ucontext);
        tInnermost = frame->previous;
        // The jump skips sigreturn: put back the mask the guarded code ran with.
        pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(ucontext)->uc_sigmask, nullptr);
        siglongjmp(frame->resume, 1);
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
    if (gHandlersState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        installFaultHandlers();
        gHandlersState.store(2, std::memory_order_release);
        return;
    }
    while (gHandlersState.load(std::memory_order_acquire) != 2) sched_yield();
}

inline void ensureFaultHandlers() {
    if (gHandlersState.load(std::memory_order_acquire) != 2) installFaultHandlersOnce();
}

bool runGuardedImpl(const char* component, GuardedBody body, void* context, bool silent,
                    bool flushing) {
    if (!body) return true;
    ensureFaultHandlers();
    PosixGuardFrame frame;
    frame.previous = tInnermost;
    frame.code = 0;
    frame.address = nullptr;
    const FpControl fp = saveFpControl();
    if (flushing) flushDenormals(fp);
    if (sigsetjmp(frame.resume, 0) == 0) {
        tInnermost = &frame;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        bool escaped = false;
        try {
            body(context);
        } catch (...) {
            escaped = true;
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);
        tInnermost = frame.previous;
        if (flushing) restoreDenormalMode(fp);
        if (!escaped) return true;
        frame.code = kShieldCodeGccCppException;
        frame.address = reinterpret_cast<const void*>(body);
    } else {
        tInnermost = frame.previous;
        restoreFpControl(fp);
    }
    if (!silent) {
        const ShieldFaultRecord record{frame.code, frame.address};
        writeShieldLog(component, &record);
    }
    return false;
}

}  // namespace

bool runGuarded(const char* component, GuardedBody body, void* context) {
    return runGuardedImpl(component, body, context, false, false);
}

bool runGuardedFlushingDenormals(const char* component, GuardedBody body, void* context) {
    return runGuardedImpl(component, body, context, false, true);
}

bool runGuardedSilently(GuardedBody body, void* context) {
    return runGuardedImpl(nullptr, body, context, true, false);
}

// Watching a real-time thread, for the tests of the plug-in modules' audio paths: the
// allocations and locks this program's own malloc family and pthread_mutex_lock see (the
// module's calls bind to them: link the test with --export-dynamic), and the system calls a
// seccomp filter on the watched thread alone traps into a counting handler. Include it in
// one source file of a test program only: it defines the C library's allocation functions.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
int realMutexLock(pthread_mutex_t*);
}
__asm__(".symver realMutexLock,__pthread_mutex_lock@GLIBC_2.2.5");

namespace {
__thread bool tWatching __attribute__((tls_model("initial-exec"))) = false;
std::atomic<int> gAllocations{0}, gLocks{0}, gSystemCalls{0}, gLastSystemCall{-1};
void counted(std::atomic<int>& counter) {
    if (tWatching) counter.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(size_t n) { counted(gAllocations); return __libc_malloc(n); }
void* calloc(size_t n, size_t size) { counted(gAllocations); return __libc_calloc(n, size); }
void* realloc(void* p, size_t n) { counted(gAllocations); return __libc_realloc(p, n); }
void* memalign(size_t alignment, size_t n) { counted(gAllocations); return __libc_memalign(alignment, n); }
void* aligned_alloc(size_t alignment, size_t n) { counted(gAllocations); return __libc_memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
    counted(gAllocations);
    *out = __libc_memalign(alignment, n);
    return *out ? 0 : ENOMEM;
}
void free(void* p) { counted(gAllocations); __libc_free(p); }
int pthread_mutex_lock(pthread_mutex_t* m) { counted(gLocks); return realMutexLock(m); }
}

namespace {

void onSystemCall(int, siginfo_t* info, void* context) {
    if (tWatching) {
        gSystemCalls.fetch_add(1, std::memory_order_relaxed);
        gLastSystemCall.store(info->si_syscall, std::memory_order_relaxed);
    }
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// This thread from now on: every system call but the few needed to return from the
// handler and to end the thread traps into onSystemCall.
bool trapSystemCallsOnThisThread() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct Counts {
    int allocations, locks, systemCalls, lastSystemCall;
};

template <typename Body>
Counts watch(Body&& body) {
    gAllocations = gLocks = gSystemCalls = 0;
    gLastSystemCall = -1;
    tWatching = true;
    body();
    tWatching = false;
    return {gAllocations.load(), gLocks.load(), gSystemCalls.load(), gLastSystemCall.load()};
}

bool installSystemCallCounter() {
    struct sigaction action {};
    action.sa_sigaction = onSystemCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGSYS, &action, nullptr) == 0;
}

// What the counters see on this thread for one allocation and free, one lock and one
// system call: proof that they work before the module runs.
Counts calibrate() {
    return watch([] {
        void* volatile p = malloc(16);
        free(p);
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
        syscall(SYS_getpid);
    });
}

// Whether calibrate() saw what it did, so that the counters can be trusted.
::testing::AssertionResult calibrated(const Counts& c) {
    if (c.allocations == 2 && c.locks == 1 && c.systemCalls == 1 && c.lastSystemCall == SYS_getpid)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the counters saw " << c.allocations << " allocations, " << c.locks
                                         << " locks and " << c.systemCalls << " system calls (the last "
                                         << c.lastSystemCall << ") for 2, 1 and 1 (getpid)";
}

struct WatchedRun {
    bool filtered = false;  // the seccomp filter could be installed
    Counts calibration{}, body{};
};

// Runs body on a thread of its own, as a host's audio thread: the thread's malloc arena
// made first, then system calls trapped, the counters calibrated, and body watched.
template <typename Body>
WatchedRun watchOnAudioThread(Body&& body) {
    WatchedRun run;
    std::thread audio([&] {
        free(malloc(16));  // the thread's malloc arena, before anything is watched
        run.filtered = trapSystemCallsOnThisThread();
        if (!run.filtered) return;
        run.calibration = calibrate();
        run.body = watch(body);
    });
    audio.join();
    return run;
}

}  // namespace

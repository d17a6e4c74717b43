// Unloading the plug-in while a relay POST is still in flight: the host frees the module
// right after the FEEDBACK worker started, the worker's own reference keeps the code
// mapped until its request has ended, and the host goes on without a crash.
//   feedback_unload_host.exe PROBE_DLL
// Environment (feedback_wine_driver.py unload): FENROW_TEST_SLOW_URL/_DIR (a relay that
// answers after 2.5 s), FENROW_TEST_HANG_URL/_DIR (one that answers after 12 s, beyond the
// request's time-outs), FENROW_TEST_TRICKLE_URL (one that trickles its headers for ever).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::size_t requestCount(const std::string& folder) {
    std::size_t n = 0;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\*.req").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do ++n;
    while (FindNextFileA(find, &data));
    FindClose(find);
    return n;
}

bool waitFor(bool (*condition)(const void*), const void* arg, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!condition(arg)) {
        if (GetTickCount64() > end) return false;
        Sleep(10);
    }
    return true;
}

const wchar_t* gModuleName = nullptr;
bool moduleGone(const void*) { return GetModuleHandleW(gModuleName) == nullptr; }

struct CountArg {
    std::string folder;
    std::size_t count;
};
bool requestsArrived(const void* a) {
    const auto* c = static_cast<const CountArg*>(a);
    return requestCount(c->folder) >= c->count;
}

using SubmitFn = void (*)(const char*, int);

// Loads the probe, starts `workers` submissions to url, frees the probe at once.
bool loadSubmitFree(const std::wstring& dll, const std::string& url, int workers) {
    HMODULE module = LoadLibraryW(dll.c_str());
    if (!module) return false;
    auto submit = reinterpret_cast<SubmitFn>(reinterpret_cast<void*>(GetProcAddress(module, "fenrowProbeSubmit")));
    if (!submit) return false;
    for (int i = 0; i < workers; ++i) submit(url.c_str(), 0);
    FreeLibrary(module);  // the host's reference: gone
    return true;
}

void unloadCase(const char* name, const std::wstring& dll, const std::string& url, const std::string& folder,
                int workers, DWORD minMs, DWORD maxMs) {
    std::printf("-- %s: %d worker(s)\n", name, workers);
    const std::size_t before = requestCount(folder);
    const ULONGLONG start = GetTickCount64();
    check(loadSubmitFree(dll, url, workers), "probe loaded, submissions started, probe freed");
    check(GetModuleHandleW(gModuleName) != nullptr, "after FreeLibrary the worker keeps the module mapped");
    CountArg arrived{folder, before + static_cast<std::size_t>(workers)};
    check(waitFor(requestsArrived, &arrived, 10000), "the relay received the POST(s) after the host freed the module");
    check(GetModuleHandleW(gModuleName) != nullptr, "still mapped while the relay has not answered");
    const bool gone = waitFor(moduleGone, nullptr, 20000);
    const ULONGLONG elapsed = GetTickCount64() - start;
    std::printf("     module unmapped %llu ms after the submissions started\n", elapsed);
    check(gone, "the module is unmapped once the last worker ended");
    check(elapsed >= minMs && elapsed <= maxMs, "the workers ended when their request ended");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string dllNarrow = argv[1];
    const std::wstring dll(dllNarrow.begin(), dllNarrow.end());
    const std::wstring baseName = dll.substr(dll.find_last_of(L"\\/") + 1);
    gModuleName = baseName.c_str();
    check(GetModuleHandleW(gModuleName) == nullptr, "probe not loaded at start");

    // A slow relay (answers after 2.5 s): the worker lives until the answer.
    unloadCase("slow relay", dll, env("FENROW_TEST_SLOW_URL"), env("FENROW_TEST_SLOW_DIR"), 1, 2000, 9000);
    // Several workers at once, all pinning the same module.
    unloadCase("three workers", dll, env("FENROW_TEST_SLOW_URL"), env("FENROW_TEST_SLOW_DIR"), 3, 2000, 9000);
    // A relay that never answers in time: the request's time-outs end the worker.
    unloadCase("hanging relay", dll, env("FENROW_TEST_HANG_URL"), env("FENROW_TEST_HANG_DIR"), 1, 3000, 10000);

    // The host goes on: the module loads and works again after all that.
    HMODULE again = LoadLibraryW(dll.c_str());
    check(again != nullptr, "the probe loads again");
    if (again) {
        using RunningFn = int (*)();
        auto running = reinterpret_cast<RunningFn>(reinterpret_cast<void*>(GetProcAddress(again, "fenrowProbeRunningWorkers")));
        check(running && running() == 0, "a fresh load has no workers");
        FreeLibrary(again);
    }
    check(GetModuleHandleW(gModuleName) == nullptr, "unmapped at the end");

    // A relay that trickles its headers for ever: the worker gives up at its deadline and
    // ends, but the HTTP stack (Wine's, at least) still holds the request and may call back
    // into the module, so the module stays mapped for the rest of the process.
    const std::string trickle = env("FENROW_TEST_TRICKLE_URL");
    if (!trickle.empty()) {
        std::printf("-- trickling relay: 1 worker\n");
        const ULONGLONG start = GetTickCount64();
        check(loadSubmitFree(dll, trickle, 1), "probe loaded, submission started, probe freed");
        HMODULE pinned = GetModuleHandleW(gModuleName);  // no reference of ours
        using RunningFn = int (*)();
        auto running = pinned ? reinterpret_cast<RunningFn>(
                                    reinterpret_cast<void*>(GetProcAddress(pinned, "fenrowProbeRunningWorkers")))
                              : nullptr;
        check(running != nullptr, "the worker keeps the module mapped");
        while (running && running() > 0 && GetTickCount64() - start < 30000) Sleep(10);
        const ULONGLONG ended = GetTickCount64() - start;
        std::printf("     worker ended %llu ms after the submission started\n", ended);
        check(running && running() == 0 && ended <= 14000, "the worker ended within its ceiling");
        Sleep(3000);  // the trickle goes on; a callback into freed code would crash here
        check(GetModuleHandleW(gModuleName) != nullptr || ended < 10000,
              "a request WinHTTP still holds keeps the module mapped");
    }
    Sleep(300);
    std::printf("%s\n", failures ? "FAILED" : "PASSED");
    return failures ? 1 : 0;
}

// What the shield costs: the guard around every host call (processReplacing included),
// a caught fault, a log entry, and a crash-vault save. Reports numbers, never fails.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "plugin/plugin_instance.h"
#include "plugin/state_chunk.h"
#include "shield/crash_vault.h"
#include "shield/host_guard.h"
#include "shield/shield_log.h"
#include "tests/shield/shield_test_support.h"

namespace {

void increment(void* context) { benchmark::DoNotOptimize(++*static_cast<int*>(context)); }

__attribute__((noinline, no_sanitize("undefined"))) void faults(void*) {
    benchmark::DoNotOptimize(*static_cast<volatile int*>(nullptr));
}

void BM_DirectCall(benchmark::State& state) {
    int counter = 0;
    GuardedBody body = increment;
    benchmark::DoNotOptimize(body);
    for (auto _ : state) body(&counter);
}
BENCHMARK(BM_DirectCall);

void BM_RunGuarded(benchmark::State& state) {
    int counter = 0;
    for (auto _ : state) benchmark::DoNotOptimize(runGuarded(kGuardProcessReplacing, increment, &counter));
}
BENCHMARK(BM_RunGuarded);

void BM_RunGuardedNested(benchmark::State& state) {
    int counter = 0;
    for (auto _ : state)
        runGuarded(kGuardDispatcher, [](void* c) { runGuarded(kGuardPaint, increment, c); }, &counter);
}
BENCHMARK(BM_RunGuardedNested);

// Recovery alone: the writer flag is held, so no entry is written.
void BM_CaughtFaultWithoutLog(benchmark::State& state) {
    shieldLogWriterFlag().store(1);
    for (auto _ : state) benchmark::DoNotOptimize(runGuarded(kGuardDispatcher, faults, nullptr));
    shieldLogWriterFlag().store(0);
}
BENCHMARK(BM_CaughtFaultWithoutLog);

void BM_WriteShieldLog(benchmark::State& state) {
    shieldtest::useFreshConfigFolder("bench-log");
    const ShieldFaultRecord record{0xC0000005u, nullptr};
    for (auto _ : state) writeShieldLog(kGuardDispatcher, &record);
}
BENCHMARK(BM_WriteShieldLog)->Iterations(2000);

// One save: temporary file, write, fsync, rename, folder fsync.
void BM_VaultSave(benchmark::State& state) {
    shieldtest::useFreshConfigFolder("bench-vault");
    PluginInstance* instance = createPluginInstance();
    const std::string chunk = buildStateChunk(instance);
    for (auto _ : state) benchmark::DoNotOptimize(writeSessionFile("FenrowDesigner", chunk));
    destroyPluginInstance(instance);
}
BENCHMARK(BM_VaultSave)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();

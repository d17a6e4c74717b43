// processBlock per stereo frame at 48 kHz on synthetic drums, for three block sizes and two
// settings; each fast row also times the plain transcription on the same blocks and reports
// the ratio, so the yardstick is always measured in the same run on the same machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_cases.h"
#include "dsp/block_driver.h"
#include "dsp/block_parameters.h"
#include "dsp/engine_kernel.h"
#include "dsp/transient_engine.h"
#include "tests/dsp/reference_engine.h"
#include "tests/dsp/test_signals.h"

namespace {

// Registers and runs a grid of timings: each benchmark case at each block size, through the fast
// engine under three instruction set choices and through the plain engine. Both timing functions
// convert the case's parameters and fetch the shared drum and kick signals before their loops, so
// neither cost is counted. Inside the loop a cursor supplies the offset of the next block, with
// the kicks feeding the sidechain inputs. Engine state carries over from block to block, but each
// call of a timing function starts with a new engine.
constexpr double kSignalSeconds = 4.0;

struct Material {
    StereoSignal drums = drumLoop(kBenchRate, kSignalSeconds);
    StereoSignal kicks = kickTrack(kBenchRate, kSignalSeconds);
};

// The signals are synthesised on the first call and then shared read-only, so call this before
// starting a clock.
const Material& material() {
    static const Material m;
    return m;
}

// Walks through the material block by block, wrapping at the end.
struct BlockCursor {
    int frames;
    int position = 0;
    int next() {
        const int at = position;
        position += frames;
        // Wraps as soon as another whole block would not fit, so a shorter tail is left unused and
        // no read passes the end. With 192000 frames and blocks of 4096, 46 blocks end at 188416;
        // a 47th would end at 192512, so the cursor returns to 0.
        if (position + frames > material().drums.frames()) position = 0;
        return at;
    }
};

// Runs batches of 16 blocks until minSeconds has passed, reading the clock once per batch to
// spread its cost. At least one batch runs, and the divisor is the frames actually processed, so
// overshooting the limit does not skew the result.
template <typename Engine, typename Process>
double nanosecondsPerFrame(Engine& engine, int frames, Process process, double minSeconds) {
    BlockCursor cursor{frames};
    long long processed = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    do {
        for (int i = 0; i < 16; ++i) {
            process(engine, cursor.next());
            processed += frames;
        }
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < minSeconds);
    return elapsed * 1e9 / static_cast<double>(processed);
}

void timeFast(benchmark::State& state, BenchCase c, EngineIsa isa) {
    const int frames = static_cast<int>(state.range(0));
    const BlockParameters p = buildBlockParameters(c.params.data());
    const Material& m = material();
    std::vector<float> outL(frames), outR(frames);
    // Checked before forceEngineIsa, so this early return leaves no forced choice behind for later
    // benchmarks.
    if (!engineIsaSupported(isa)) {
        state.SkipWithError("instruction set not supported on this CPU");
        return;
    }
    forceEngineIsa(isa);
    ScopedDenormalMode denormals;  // as the block driver runs the engine

    TransientEngine engine;
    setEngineSampleRate(engine, kBenchRate);
    BlockCursor cursor{frames};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int at = cursor.next();
        processBlock(engine, m.drums.left.data() + at, m.drums.right.data() + at,
                     m.kicks.left.data() + at, m.kicks.right.data() + at, outL.data(),
                     outR.data(), frames, p);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    // Measured with its own clock because the plain timing below needs a fast figure from this
    // same call to form the ratio.
    const double fastNs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e9 /
        (static_cast<double>(state.iterations()) * frames);
    // The forced choice outlives this call, so it is reset here. The denormal mode stays in scope,
    // so the plain engine below runs under it too.
    forceEngineIsa(EngineIsa::Auto);

    PlainEngine plain;
    plain.sampleRate = kBenchRate;
    const double plainNs = nanosecondsPerFrame(plain, frames, [&](PlainEngine& e, int at) {
        referenceProcessBlock<float>(e, m.drums.left.data() + at, m.drums.right.data() + at,
                                     m.kicks.left.data() + at, m.kicks.right.data() + at,
                                     outL.data(), outR.data(), frames, p);
        benchmark::DoNotOptimize(outL.data());
    }, 0.02);

    state.counters["ns_per_frame"] = fastNs;
    state.counters["plain_ns_per_frame"] = plainNs;
    state.counters["speedup"] = plainNs / fastNs;
    state.SetItemsProcessed(state.iterations() * frames);
}

void timePlain(benchmark::State& state, BenchCase c) {
    const int frames = static_cast<int>(state.range(0));
    const BlockParameters p = buildBlockParameters(c.params.data());
    const Material& m = material();
    std::vector<float> outL(frames), outR(frames);
    PlainEngine plain;
    plain.sampleRate = kBenchRate;
    BlockCursor cursor{frames};
    ScopedDenormalMode denormals;
    for (auto _ : state) {
        const int at = cursor.next();
        referenceProcessBlock<float>(plain, m.drums.left.data() + at, m.drums.right.data() + at,
                                     m.kicks.left.data() + at, m.kicks.right.data() + at,
                                     outL.data(), outR.data(), frames, p);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    // Rate plus invert turns the frame count into seconds per frame: 4096000 frames in 0.02 s give
    // about 4.9e-9, which the console shows with an n suffix.
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * frames);
}

void registerAll() {
    for (const BenchCase& c : benchCases()) {
        for (int frames : kBenchBlockSizes) {
            const std::string suffix = std::string(c.name) + "/" + std::to_string(frames);
            // The case is handed over by value, since the array being looped over is gone by the
            // time the benchmarks run.
            benchmark::RegisterBenchmark(("fast/" + suffix).c_str(), timeFast, c, EngineIsa::Auto)
                ->Arg(frames);
            benchmark::RegisterBenchmark(("fast_avx2/" + suffix).c_str(), timeFast, c, EngineIsa::Avx2Fma)
                ->Arg(frames);
            benchmark::RegisterBenchmark(("fast_sse2/" + suffix).c_str(), timeFast, c, EngineIsa::Sse2)
                ->Arg(frames);
            benchmark::RegisterBenchmark(("plain/" + suffix).c_str(), timePlain, c)->Arg(frames);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Must come before RunSpecifiedBenchmarks, which runs only what is already registered.
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

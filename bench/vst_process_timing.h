// The timing both front ends share: an opened VST 2 effect record driven through its
// processReplacing at 48 kHz, per stereo frame, for the benchmark cases and block sizes,
// beside the plain transcription of the engine built into the same program (same compiler,
// same C runtime). The Windows program loads the DLL under Wine, the Linux one the .so, so
// their tables compare like with like. Prints a table; returns false when the plug-in gave
// non-finite or silent output, never on speed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_cases.h"
#include "dsp/block_parameters.h"
#include "plugin/vst2_abi.h"
#include "tests/dsp/reference_engine.h"
#include "tests/dsp/test_signals.h"

namespace vst_timing {

inline intptr_t VST2_CALL quietHost(Vst2Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == kAudioMasterVersion ? 2400 : 0;  // nothing else is answered
}

struct Material {
    StereoSignal drums = drumLoop(kBenchRate, 4.0);
    StereoSignal kicks = kickTrack(kBenchRate, 4.0);
};

// Runs `process(position)` block after block for at least minSeconds; ns per frame. The
// clock is read once per 4096 frames (at least every 32 blocks): under Wine a read costs
// about 125 ns against 30 ns natively, which, read every 32 one-frame blocks, added 3 ns to
// every call of the DLL's and 1 ns to every call of the .so's.
template <typename Process>
double timeBlocks(int frames, const Material& m, double minSeconds, Process process) {
    using Clock = std::chrono::steady_clock;
    const int blocksPerRead = std::max(32, 4096 / frames);
    int position = 0;
    long long processed = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < blocksPerRead; ++i) {
            process(position);
            processed += frames;
            position += frames;
            if (position + frames > m.drums.frames()) position = 0;
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < minSeconds);
    return elapsed * 1e9 / static_cast<double>(processed);
}

// The median of `repeats` timings.
template <typename Process>
double medianOf(int repeats, int frames, const Material& m, double minSeconds, Process process) {
    std::vector<double> t;
    for (int r = 0; r < repeats; ++r) t.push_back(timeBlocks(frames, m, minSeconds, process));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// `effect` was opened by the caller (VSTPluginMain). Sets it up, times it, closes it.
inline bool timeEffect(Vst2Effect* effect, const char* label, int repeats) {
    effect->dispatcher(effect, kEffOpen, 0, 0, nullptr, 0.f);
    effect->dispatcher(effect, kEffSetSampleRate, 0, 0, nullptr, kBenchRate);
    effect->dispatcher(effect, kEffSetBlockSize, 0, 4096, nullptr, 0.f);
    effect->dispatcher(effect, kEffMainsChanged, 0, 1, nullptr, 0.f);

    const Material m;
    std::vector<float> outL(4096), outR(4096);
    bool driven = true;
    std::printf("%-20s %7s %14s %16s %9s   (%s, median of %d)\n", "case", "frames", "ns/frame", "plain ns/frame",
                "speedup", label, repeats);
    for (const BenchCase& c : benchCases()) {
        for (int i = 0; i < kNumParameters; ++i) effect->setParameter(effect, i, c.params[i]);
        const BlockParameters p = buildBlockParameters(c.params.data());
        for (int frames : kBenchBlockSizes) {
            const auto viaEntry = [&](int at) {
                float* inputs[4] = {const_cast<float*>(m.drums.left.data()) + at,
                                    const_cast<float*>(m.drums.right.data()) + at,
                                    const_cast<float*>(m.kicks.left.data()) + at,
                                    const_cast<float*>(m.kicks.right.data()) + at};
                float* outputs[2] = {outL.data(), outR.data()};
                effect->processReplacing(effect, inputs, outputs, frames);
            };
            timeBlocks(frames, m, 0.05, viaEntry);  // warm up
            const double entryNs = medianOf(repeats, frames, m, 0.1, viaEntry);
            // the plug-in must have produced sound: finite, and not all silent
            double energy = 0.0;
            for (int i = 0; i < frames; ++i) {
                if (!std::isfinite(outL[i]) || !std::isfinite(outR[i])) driven = false;
                energy += std::fabs(outL[i]) + std::fabs(outR[i]);
            }
            if (energy == 0.0) {
                viaEntry(4800);  // a block from the middle of a bar is never silent
                for (int i = 0; i < frames; ++i) energy += std::fabs(outL[i]);
                if (energy == 0.0) driven = false;
            }

            PlainEngine plain;
            plain.sampleRate = kBenchRate;
            const double plainNs = medianOf(repeats, frames, m, 0.1, [&](int at) {
                referenceProcessBlock<float>(plain, m.drums.left.data() + at, m.drums.right.data() + at,
                                             m.kicks.left.data() + at, m.kicks.right.data() + at,
                                             outL.data(), outR.data(), frames, p);
            });
            std::printf("%-20s %7d %14.2f %16.2f %8.1fx\n", c.name, frames, entryNs, plainNs, plainNs / entryNs);
            std::fflush(stdout);
        }
    }
    effect->dispatcher(effect, kEffMainsChanged, 0, 0, nullptr, 0.f);
    effect->dispatcher(effect, kEffClose, 0, 0, nullptr, 0.f);
    if (!driven) std::fprintf(stderr, "the plug-in gave non-finite or silent output\n");
    return driven;
}

}  // namespace vst_timing

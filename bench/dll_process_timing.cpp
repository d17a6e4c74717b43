// Times the shipped DLL through its real entry point: LoadLibrary, VSTPluginMain, then
// processReplacing per stereo frame at 48 kHz (QueryPerformanceCounter), for the cases of the
// native benchmark. The plain single-precision transcription of the engine, built into this
// program with the same compiler and C runtime, is timed on the same blocks as the yardstick.
// Prints a table; fails only when the DLL cannot be loaded or driven, never on speed.
//
// usage: dll_process_timing <path of FenrowDesigner.dll>
#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_cases.h"
#include "dsp/block_parameters.h"
#include "plugin/vst2_abi.h"
#include "tests/dsp/reference_engine.h"
#include "tests/dsp/test_signals.h"

namespace {

using EntryPoint = Vst2PluginEntry;

intptr_t VST2_CALL quietHost(Vst2Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == kAudioMasterVersion ? 2400 : 0;  // nothing else is answered
}

// Wine maps the Unix root to drive Z:.
std::string windowsPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::string out = "Z:";
    for (char c : path) out += c == '/' ? '\\' : c;
    return out;
}

double seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

struct Material {
    StereoSignal drums = drumLoop(kBenchRate, 4.0);
    StereoSignal kicks = kickTrack(kBenchRate, 4.0);
};

// Runs `process(position)` block after block for at least minSeconds; ns per frame.
template <typename Process>
double timeBlocks(int frames, const Material& m, double minSeconds, Process process) {
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    int position = 0;
    long long processed = 0;
    QueryPerformanceCounter(&start);
    do {
        for (int i = 0; i < 32; ++i) {
            process(position);
            processed += frames;
            position += frames;
            if (position + frames > m.drums.frames()) position = 0;
        }
        QueryPerformanceCounter(&now);
    } while (seconds(start, now, frequency) < minSeconds);
    return seconds(start, now, frequency) * 1e9 / static_cast<double>(processed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dll_process_timing <FenrowDesigner.dll>\n");
        return 2;
    }
    const std::string path = windowsPath(argv[1]);
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", path.c_str(), GetLastError());
        return 1;
    }
    const auto entry = reinterpret_cast<EntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
    Vst2Effect* effect = entry ? entry(quietHost) : nullptr;
    if (!effect || effect->magic != kVst2Magic || !effect->processReplacing || effect->numInputs < 4) {
        std::fprintf(stderr, "VSTPluginMain gave no usable effect record\n");
        return 1;
    }
    effect->dispatcher(effect, kEffOpen, 0, 0, nullptr, 0.f);
    effect->dispatcher(effect, kEffSetSampleRate, 0, 0, nullptr, kBenchRate);
    effect->dispatcher(effect, kEffSetBlockSize, 0, 4096, nullptr, 0.f);
    effect->dispatcher(effect, kEffMainsChanged, 0, 1, nullptr, 0.f);

    const Material m;
    std::vector<float> outL(4096), outR(4096);
    bool driven = true;
    std::printf("%-20s %7s %14s %16s %9s\n", "case", "frames", "dll ns/frame", "plain ns/frame", "speedup");
    for (const BenchCase& c : benchCases()) {
        for (int i = 0; i < kNumParameters; ++i) effect->setParameter(effect, i, c.params[i]);
        const BlockParameters p = buildBlockParameters(c.params.data());
        for (int frames : kBenchBlockSizes) {
            const auto viaDll = [&](int at) {
                float* inputs[4] = {const_cast<float*>(m.drums.left.data()) + at,
                                    const_cast<float*>(m.drums.right.data()) + at,
                                    const_cast<float*>(m.kicks.left.data()) + at,
                                    const_cast<float*>(m.kicks.right.data()) + at};
                float* outputs[2] = {outL.data(), outR.data()};
                effect->processReplacing(effect, inputs, outputs, frames);
            };
            timeBlocks(frames, m, 0.05, viaDll);  // warm up
            const double dllNs = timeBlocks(frames, m, 0.3, viaDll);
            // the DLL must have produced sound: finite, and not all silent
            double energy = 0.0;
            for (int i = 0; i < frames; ++i) {
                if (!std::isfinite(outL[i]) || !std::isfinite(outR[i])) driven = false;
                energy += std::fabs(outL[i]) + std::fabs(outR[i]);
            }
            if (energy == 0.0) {
                viaDll(4800);  // a block from the middle of a bar is never silent
                for (int i = 0; i < frames; ++i) energy += std::fabs(outL[i]);
                if (energy == 0.0) driven = false;
            }

            PlainEngine plain;
            plain.sampleRate = kBenchRate;
            const double plainNs = timeBlocks(frames, m, 0.3, [&](int at) {
                referenceProcessBlock<float>(plain, m.drums.left.data() + at, m.drums.right.data() + at,
                                             m.kicks.left.data() + at, m.kicks.right.data() + at,
                                             outL.data(), outR.data(), frames, p);
            });
            std::printf("%-20s %7d %14.2f %16.2f %8.1fx\n", c.name, frames, dllNs, plainNs, plainNs / dllNs);
            std::fflush(stdout);
        }
    }
    effect->dispatcher(effect, kEffMainsChanged, 0, 0, nullptr, 0.f);
    effect->dispatcher(effect, kEffClose, 0, 0, nullptr, 0.f);
    FreeLibrary(module);
    if (!driven) {
        std::fprintf(stderr, "the DLL gave non-finite or silent output\n");
        return 1;
    }
    return 0;
}

// processReplacing of FenrowDesigner.so on a real-time thread: no allocation, no lock, no
// system call, with the host's automation (setParameter) on the same thread, over blocks of
// every size the driver treats apart (one frame, a few frames, whole chunks, more than a
// chunk), the sidechain, the silence that puts the driver to sleep and the hit that wakes
// it. The counters are shown to work on the same thread before the plug-in runs.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "dsp/parameter_table.h"
#include "plugin/vst2_abi.h"
#include "tests/linux/realtime_watch.h"

namespace {

intptr_t VST2_CALL quietHost(Vst2Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == kAudioMasterVersion ? 2400 : 0;
}

TEST(SoRealtime, ProcessReplacingAllocatesNothingLocksNothingAndMakesNoSystemCall) {
    ASSERT_TRUE(installSystemCallCounter());
    void* module = dlopen(FENROW_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<Vst2PluginEntry>(dlsym(module, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    Vst2Effect* effect = entry(quietHost);
    ASSERT_NE(effect, nullptr);
    auto dispatch = [effect](int32_t opcode, intptr_t value = 0, float opt = 0.f) {
        return effect->dispatcher(effect, opcode, 0, value, nullptr, opt);
    };
    constexpr int kLongestBlock = 600;
    dispatch(kEffOpen);
    dispatch(kEffSetSampleRate, 0, 48000.f);
    dispatch(kEffSetBlockSize, kLongestBlock);
    dispatch(kEffMainsChanged, 1);
    dispatch(kEffStartProcess);

    std::vector<float> inL(kLongestBlock), inR(kLongestBlock), scL(kLongestBlock), scR(kLongestBlock);
    std::vector<float> outL(kLongestBlock), outR(kLongestBlock);
    float* inputs[] = {inL.data(), inR.data(), scL.data(), scR.data()};
    float* outputs[] = {outL.data(), outR.data()};
    const int blockSizes[] = {1, 3, 7, 64, 512, 600};

    const WatchedRun run = watchOnAudioThread([&] {
        long frame = 0;
        for (int block = 0; block < 1200; ++block) {
            const int n = blockSizes[block % 6];
            const bool silent = block >= 400 && block < 800;  // the driver falls asleep
            for (int i = 0; i < n; ++i, ++frame) {
                const float t = static_cast<float>(frame);
                const float x = silent ? 0.f : 0.5f * std::sin(t * 0.05f) * std::exp(-std::fmod(t, 3000.f) / 400.f);
                inL[i] = x;
                inR[i] = 0.8f * x;
                scL[i] = scR[i] = silent ? 0.f : (std::fmod(t, 6000.f) < 300.f ? 0.7f : 0.f);
            }
            // The host's automation, as it arrives between process calls.
            effect->setParameter(effect, kParamAttack, static_cast<float>(block % 100) / 100.f);
            effect->setParameter(effect, kParamScFreq, static_cast<float>(block % 37) / 37.f);
            effect->setParameter(effect, kParamLink, static_cast<float>((block / 40) % 2));
            effect->setParameter(effect, kParamScOn, static_cast<float>((block / 25) % 2));
            effect->setParameter(effect, kParamScExt, static_cast<float>((block / 60) % 2));
            effect->setParameter(effect, kParamMix, block % 7 == 0 ? 0.5f : 1.f);
            effect->setParameter(effect, kParamActive, block >= 900 && block < 910 ? 0.f : 1.f);
            effect->processReplacing(effect, inputs, outputs, n);
        }
    });
    ASSERT_TRUE(run.filtered) << "could not install the seccomp filter";
    ASSERT_TRUE(calibrated(run.calibration));

    EXPECT_EQ(run.body.allocations, 0) << "allocations (malloc/free) in processReplacing or setParameter";
    EXPECT_EQ(run.body.locks, 0) << "mutex locks in processReplacing or setParameter";
    EXPECT_EQ(run.body.systemCalls, 0)
        << "system calls in processReplacing or setParameter, the last one number " << run.body.lastSystemCall;
    EXPECT_TRUE(std::isfinite(outL[0]) && std::isfinite(outR[0]));

    dispatch(kEffStopProcess);
    dispatch(kEffMainsChanged, 0);
    dispatch(kEffClose);
    dlclose(module);
}

}  // namespace

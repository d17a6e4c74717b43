// run() of FenrowDesigner.lv2 on a real-time thread: no allocation, no lock, no system
// call, over blocks that take every path (port changes of every kind, the sidechain,
// the silence that puts the driver to sleep and the hit that wakes it). The counters are
// shown to work on the same thread before the plug-in runs.
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux/realtime_watch.h"
#include "tests/lv2/lv2_urid_table.h"

namespace {

TEST(Lv2Realtime, RunAllocatesNothingLocksNothingAndMakesNoSystemCall) {
    ASSERT_TRUE(installSystemCallCounter());

    UridTable urids;
    LilvWorld* world = lilv_world_new();
    lilv_world_load_specifications(world);
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, FENROW_LV2_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, "urn:fenrow-audio:FenrowDesigner");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);
    LilvInstance* instance = lilv_plugin_instantiate(plugin, 48000, urids.mapOnly);
    ASSERT_NE(instance, nullptr);

    constexpr uint32_t kFrames = 64;
    std::vector<float> controls(20);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, controls.data());
    std::vector<float> in(kFrames), sc(kFrames), outL(kFrames), outR(kFrames);
    for (uint32_t i = 6; i < 20; ++i) lilv_instance_connect_port(instance, i, &controls[i]);
    lilv_instance_connect_port(instance, 0, in.data());
    lilv_instance_connect_port(instance, 1, in.data());
    lilv_instance_connect_port(instance, 2, sc.data());
    lilv_instance_connect_port(instance, 3, sc.data());
    lilv_instance_connect_port(instance, 4, outL.data());
    lilv_instance_connect_port(instance, 5, outR.data());
    lilv_instance_activate(instance);

    const WatchedRun run = watchOnAudioThread([&] {
        for (int block = 0; block < 400; ++block) {
            const bool silent = block >= 150 && block < 260;  // the driver falls asleep
            for (uint32_t i = 0; i < kFrames; ++i) {
                const float t = static_cast<float>(block * kFrames + i);
                in[i] = silent ? 0.f : 0.5f * std::sin(t * 0.05f) * std::exp(-std::fmod(t, 3000.f) / 400.f);
                sc[i] = silent ? 0.f : (std::fmod(t, 6000.f) < 300.f ? 0.7f : 0.f);
            }
            controls[7] = -15.f + 0.075f * static_cast<float>(block);      // attack ramp
            controls[13] = 20.f * std::pow(1000.f, static_cast<float>(block % 100) / 100.f);
            controls[12] = static_cast<float>((block / 40) % 2);          // link
            controls[15] = static_cast<float>((block / 25) % 2);          // focus filter
            controls[16] = static_cast<float>((block / 60) % 2);          // external sidechain
            controls[10] = block % 7 == 0 ? 50.f : 100.f;                  // mix
            controls[6] = block >= 330 && block < 340 ? 0.f : 1.f;         // bypass
            lilv_instance_run(instance, kFrames);
        }
    });
    ASSERT_TRUE(run.filtered) << "could not install the seccomp filter";
    ASSERT_TRUE(calibrated(run.calibration));

    EXPECT_EQ(run.body.allocations, 0) << "allocations (malloc/free) in run()";
    EXPECT_EQ(run.body.locks, 0) << "mutex locks in run()";
    EXPECT_EQ(run.body.systemCalls, 0) << "system calls in run(), the last one number " << run.body.lastSystemCall;
    EXPECT_TRUE(std::isfinite(outL[0]) && std::isfinite(controls[17]) && std::isfinite(controls[18]));

    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}

}  // namespace

// A recording host callback for core tests: every audioMaster call is kept.
#pragma once

#include <vector>

#include "plugin/plugin_instance.h"
#include "plugin/vst_entry.h"
#include "tools/vsthost/host_call.h"

inline std::vector<HostCall>& recordedHostCalls() {
    static std::vector<HostCall> calls;
    return calls;
}

inline intptr_t VST2_CALL recordingHost(Vst2Effect*, int32_t opcode, int32_t index, intptr_t value,
                                        void*, float opt) {
    recordedHostCalls().push_back({opcode, index, value, opt, {}});
    return 0;
}

// One effect with a recording host, closed at the end of the test.
struct EffectFixture {
    Vst2Effect* effect = createEffect(recordingHost);
    PluginInstance& instance = *static_cast<PluginInstance*>(effect->user);
    EffectFixture() { recordedHostCalls().clear(); }
    ~EffectFixture() { dispatch(kEffClose); }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
};

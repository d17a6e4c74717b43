// The cases timed by both benchmarks (natively and through the DLL under Wine).
#pragma once

#include <array>

#include "plugin/factory_programs.h"

struct BenchCase {
    const char* name;
    ParameterSet params;  // normalised, as the host would set them
};

// The default program, and the same with the focus filter, the external sidechain and
// dual-mono detection switched on.
inline std::array<BenchCase, 2> benchCases() {
    ParameterSet focusExternal = kFactoryPrograms[0].values;
    focusExternal[kParamScOn] = 1.f;
    focusExternal[kParamScExt] = 1.f;
    focusExternal[kParamLink] = 0.f;
    return {{{"default", kFactoryPrograms[0].values}, {"focus_ext_dualmono", focusExternal}}};
}

constexpr int kBenchBlockSizes[] = {1, 32, 512, 4096};
constexpr float kBenchRate = 48000.f;

// Runs a test once per instruction set the CPU supports (the baseline always).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/engine_kernel.h"

// The baseline needs no check, so the list has at least one entry even on the oldest CPU.
inline std::vector<EngineIsa> supportedIsas() {
    std::vector<EngineIsa> isas = {EngineIsa::Sse2};
    if (engineIsaSupported(EngineIsa::Avx2Fma)) isas.push_back(EngineIsa::Avx2Fma);
    if (engineIsaSupported(EngineIsa::Avx512)) isas.push_back(EngineIsa::Avx512);
    return isas;
}

// GoogleTest appends this text to the test name, so it must be unique per instance and hold
// nothing but letters, digits and underscores.
inline std::string isaName(EngineIsa isa) {
    switch (isa) {
        case EngineIsa::Avx2Fma: return "Avx2Fma";
        case EngineIsa::Avx512: return "Avx512";
        default: return "Sse2";
    }
}

// Forces one instruction set for the lifetime of the test.
class PerIsa : public ::testing::TestWithParam<EngineIsa> {
protected:
    // Set before the test body runs and put back to Auto after it, because the choice outlives the
    // fixture and would leak into later tests.
    void SetUp() override { forceEngineIsa(GetParam()); }
    void TearDown() override { forceEngineIsa(EngineIsa::Auto); }
};

// Use once per suite derived from PerIsa.
#define FENROW_INSTANTIATE_PER_ISA(suite)                                              \
    INSTANTIATE_TEST_SUITE_P(Isa, suite, ::testing::ValuesIn(supportedIsas()),       \
                             [](const ::testing::TestParamInfo<EngineIsa>& info) {   \
                                 return isaName(info.param);                           \
                             })

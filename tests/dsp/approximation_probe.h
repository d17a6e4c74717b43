// Test support: the kernels' vector approximations, evaluated over arrays, once per
// instruction set. The probe for the wider set is compiled like its kernels and may only
// be called when the CPU supports it.
#pragma once

#include "dsp/engine_kernel.h"

struct ApproximationProbe {
    // depth * tanh(1.8 r) per lane of [A_L, A_R, S_L, S_R] frames; n a multiple of 16
    void (*tanhGains)(const KernelConstants& k, const float* ratios, float* out, int n);
    // G * 2^y; n a multiple of 16
    void (*exp2Gain)(const KernelConstants& k, const float* y, float* out, int n);
    // the limiter's curve; n a multiple of 16
    void (*softClip)(const float* x, float* out, int n);
};

ApproximationProbe approximationProbeSse2();
ApproximationProbe approximationProbeAvx2();
ApproximationProbe approximationProbeAvx512();

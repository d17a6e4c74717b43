// Test and benchmark support, never part of a shipped binary: the transient engine written
// out plainly, one sample at a time, with the library's tanh, pow and exp. In single
// precision it is the yardstick for speed (and for how much rounding alone moves the
// output); in double precision it is the yardstick for accuracy.
#pragma once

#include "dsp/block_parameters.h"

template <typename T>
struct ReferenceBiquad {
    T b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    T z1 = 0, z2 = 0;
};

template <typename T>
struct ReferenceEngine {
    T sampleRate = 44100;
    T peakL = 0, peakR = 0, averageL = 0, averageR = 0;
    T shortL = 0, shortR = 0, longL = 0, longR = 0;
    ReferenceBiquad<T> focusL, focusR;
    T attackMeter = 0, sustainMeter = 0;
    bool signalPresent = false;
    bool clipping = false;
};

// Same arguments and behaviour as processBlock; outputs in the engine's own precision.
template <typename T>
void referenceProcessBlock(ReferenceEngine<T>& engine, const float* inL, const float* inR,
                           const float* scL, const float* scR, T* outL, T* outR, int frames,
                           const BlockParameters& params);

template <typename T>
T referenceSoftClip(T x);

template <typename T>
void referenceDesignFocusFilter(ReferenceBiquad<T>& filter, T frequency, T q, T sampleRate);

extern template void referenceProcessBlock<float>(ReferenceEngine<float>&, const float*,
                                                  const float*, const float*, const float*,
                                                  float*, float*, int, const BlockParameters&);
extern template void referenceProcessBlock<double>(ReferenceEngine<double>&, const float*,
                                                   const float*, const float*, const float*,
                                                   double*, double*, int, const BlockParameters&);

using PlainEngine = ReferenceEngine<float>;
using DoubleEngine = ReferenceEngine<double>;

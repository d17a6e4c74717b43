// Helpers shared by the DSP tests: run an engine over a whole signal in blocks.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/block_parameters.h"
#include "dsp/transient_engine.h"
#include "plugin/factory_programs.h"
#include "tests/dsp/reference_engine.h"
#include "tests/dsp/test_signals.h"

// Runs the shipped engine or the reference engine over a whole signal in blocks and measures how
// far two results lie apart. Both runners cut the signal in the same way and leave the running
// state in the caller's engine, so a second call continues where the first stopped. Results are
// widened to double, which lets a run in either precision be compared through one type.
struct StereoOut {
    std::vector<double> left, right;
};

inline BlockParameters programParameters(int program) {
    return buildBlockParameters(kFactoryPrograms[program].values.data());
}

// The shipped engine over `in` (and `sc` for the sidechain), block by block.
inline StereoOut runFast(TransientEngine& e, const StereoSignal& in, const StereoSignal* sc,
                         const BlockParameters& p, int blockFrames) {
    const int frames = in.frames();
    std::vector<float> l(frames), r(frames);
    for (int i = 0; i < frames; i += blockFrames) {
        // The last block takes the remainder: 1000 frames in blocks of 300 run as 300, 300, 300
        // and 100. blockFrames must be positive or the loop would not advance.
        const int n = std::min(blockFrames, frames - i);
        processBlock(e, in.left.data() + i, in.right.data() + i,
                     sc ? sc->left.data() + i : nullptr, sc ? sc->right.data() + i : nullptr,
                     l.data() + i, r.data() + i, n, p);
    }
    return {std::vector<double>(l.begin(), l.end()), std::vector<double>(r.begin(), r.end())};
}

// T is the sample type of the output buffers; the inputs stay float.
template <typename T>
StereoOut runReference(ReferenceEngine<T>& e, const StereoSignal& in, const StereoSignal* sc,
                       const BlockParameters& p, int blockFrames) {
    const int frames = in.frames();
    std::vector<T> l(frames), r(frames);
    for (int i = 0; i < frames; i += blockFrames) {
        const int n = std::min(blockFrames, frames - i);
        referenceProcessBlock<T>(e, in.left.data() + i, in.right.data() + i,
                                 sc ? sc->left.data() + i : nullptr,
                                 sc ? sc->right.data() + i : nullptr, l.data() + i, r.data() + i,
                                 n, p);
    }
    return {std::vector<double>(l.begin(), l.end()), std::vector<double>(r.begin(), r.end())};
}

// The length of a.left governs the loop, so the other three channels must be at least as long.
inline double maxDifference(const StereoOut& a, const StereoOut& b) {
    double worst = 0.0;
    for (size_t i = 0; i < a.left.size(); ++i) {
        worst = std::max(worst, std::fabs(a.left[i] - b.left[i]));
        worst = std::max(worst, std::fabs(a.right[i] - b.right[i]));
    }
    return worst;
}

/*
 * Turns a block's normalised parameters into switches, decibel values and a focus frequency. Both
 * public overloads fill the record through one helper and differ only in where the frequency comes
 * from. One computes it on each call, the other reuses the caller's kept value while the
 * parameter's bits stay the same.
 */
#include "dsp/block_parameters.h"

#include <cstring>

#include "dsp/block_math.h"
#include "dsp/parameter_table.h"

namespace {

float focusFrequencyOf(float p) {
    // low * (high / low)^p through the engine's exp, not the C runtime's pow
    const ParameterRange& focus = parameterRange(kParamScFreq);
    // At p = 0 the exponential is exactly 1, which leaves focus.low itself.
    return focus.low * static_cast<float>(blockExp(focus.lnSpan * p));
}

BlockParameters buildAllBut(const float* params, float focusHz) {
    BlockParameters block;
    block.active = switchFromNormalised(params[kParamActive]);
    block.attackDb = linearFromNormalised(kParamAttack, params[kParamAttack]);
    block.sustainDb = linearFromNormalised(kParamSustain, params[kParamSustain]);
    block.outputDb = linearFromNormalised(kParamOutput, params[kParamOutput]);
    block.mix = params[kParamMix];  // the fraction of the Percent range
    block.limit = switchFromNormalised(params[kParamLimit]);
    block.link = switchFromNormalised(params[kParamLink]);
    block.focusHz = focusHz;
    block.solo = switchFromNormalised(params[kParamScSolo]);
    block.focus = switchFromNormalised(params[kParamScOn]);
    block.external = switchFromNormalised(params[kParamScExt]);
    return block;
}

}  // namespace

BlockParameters buildBlockParameters(const float* params) {
    return buildAllBut(params, focusFrequencyOf(params[kParamScFreq]));
}

BlockParameters buildBlockParameters(const float* params, KeptFocusFrequency& kept) {
    const float p = params[kParamScFreq];
    uint32_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    // Without the valid flag, a first p of 0.0f would match the initial zero bits and return 0 Hz.
    // Comparing bits also lets an unchanged NaN match itself.
    if (!kept.valid || kept.parameterBits != bits) {
        kept.hz = focusFrequencyOf(p);
        kept.parameterBits = bits;
        kept.valid = true;
    }
    return buildAllBut(params, kept.hz);
}

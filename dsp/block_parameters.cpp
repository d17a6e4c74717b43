#include "dsp/block_parameters.h"

#include "dsp/block_math.h"
#include "dsp/parameter_table.h"

BlockParameters buildBlockParameters(const float* params) {
    BlockParameters block;
    block.active = switchFromNormalised(params[kParamActive]);
    block.attackDb = linearFromNormalised(kParamAttack, params[kParamAttack]);
    block.sustainDb = linearFromNormalised(kParamSustain, params[kParamSustain]);
    block.outputDb = linearFromNormalised(kParamOutput, params[kParamOutput]);
    block.mix = params[kParamMix];  // the fraction of the Percent range
    block.limit = switchFromNormalised(params[kParamLimit]);
    block.link = switchFromNormalised(params[kParamLink]);
    // low * (high / low)^p through the engine's exp, not the C runtime's pow
    const ParameterRange& focus = parameterRange(kParamScFreq);
    block.focusHz = focus.low * static_cast<float>(blockExp(focus.lnSpan * params[kParamScFreq]));
    block.solo = switchFromNormalised(params[kParamScSolo]);
    block.focus = switchFromNormalised(params[kParamScOn]);
    block.external = switchFromNormalised(params[kParamScExt]);
    return block;
}

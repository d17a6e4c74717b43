#include "dsp/block_parameters.h"

#include "dsp/block_math.h"

BlockParameters buildBlockParameters(const float* params) {
    BlockParameters block;
    block.active = params[1] > 0.5f;
    block.attackDb = params[2] * 30.f - 15.f;
    block.sustainDb = params[3] * 48.f - 24.f;
    block.outputDb = params[4] * 26.f - 20.f;
    block.mix = params[5];
    block.limit = params[6] > 0.5f;
    block.link = params[7] > 0.5f;
    block.focusHz = 20.f * static_cast<float>(blockExp(kLn1000 * params[8]));  // 20 * 1000^p
    block.solo = params[9] > 0.5f;
    block.focus = params[10] > 0.5f;
    block.external = params[11] > 0.5f;
    return block;
}

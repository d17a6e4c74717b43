// Engineering values for one block, built once per block from the normalised parameters.
#pragma once

struct BlockParameters {
    bool active = true;
    float attackDb = 0.f;
    float sustainDb = 0.f;
    float outputDb = 0.f;
    float mix = 1.f;
    bool limit = false;
    bool link = true;
    float focusHz = 632.455f;
    bool solo = false;
    bool focus = false;
    bool external = false;
};

// params: kNumParameters normalised values in parameter order (dsp/parameter_table.h).
BlockParameters buildBlockParameters(const float* params);

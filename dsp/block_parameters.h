// Engineering values for one block, built once per block from the normalised parameters.
#pragma once

#include <cstdint>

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

// The focus frequency of the last build and the normalised value it came from (bit
// pattern): the one exponential of the build is paid only when that value changes. The
// kept frequency is the very number a fresh build gives. Audio thread only.
struct KeptFocusFrequency {
    bool valid = false;
    uint32_t parameterBits = 0;
    float hz = 0.f;
};

// params: kNumParameters normalised values in parameter order (dsp/parameter_table.h).
BlockParameters buildBlockParameters(const float* params);
BlockParameters buildBlockParameters(const float* params, KeptFocusFrequency& kept);

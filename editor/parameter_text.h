// The value line under each knob, in the editor's own longer words. Platform-free.
#pragma once

#include <cstdint>
#include <string>

// At most 63 characters; empty for parameters without a knob.
std::string formatParameterText(int32_t index, float value);

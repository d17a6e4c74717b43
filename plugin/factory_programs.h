// The thirty factory programs, one constant table.
#pragma once

#include "plugin/parameters.h"

constexpr int kNumPrograms = 30;
constexpr int kProgramNameMaxChars = 23;

struct FactoryProgram {
    const char* name;
    ParameterSet values;  // normalised, in parameter order
};

extern const std::array<FactoryProgram, kNumPrograms> kFactoryPrograms;

inline bool isValidProgramNumber(long long number) { return number >= 0 && number < kNumPrograms; }

// One audioMaster call as a plug-in made it: recorded by our hosts and the core tests' host.
#pragma once

#include <cstdint>
#include <string>

struct HostCall {
    int32_t opcode;
    int32_t index;
    intptr_t value;
    float opt;
    std::string text;  // the capability of a canDo; empty otherwise
};

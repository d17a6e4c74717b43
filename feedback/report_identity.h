// The identity written into diagnostic reports; fixed for an instance's life.
#pragma once

#include <string>

struct ReportIdentity {
    std::string pluginName = "FenrowDesigner";
    std::string version = "3.0.0";
};

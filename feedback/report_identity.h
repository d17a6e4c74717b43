// The identity written into diagnostic reports: the product's own name and version.
#pragma once

#include <string>

#include "plugin/product.h"

struct ReportIdentity {
    std::string pluginName = kPluginName;
    std::string version = kVersionText;
};

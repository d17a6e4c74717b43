// Platform-free part of the suite settings: the URL files' first-line rule.
#include "update/suite_settings.h"

#include <cstdio>

#include "update/update_rules.h"

namespace SuiteSettings {

std::string readFirstLine(const std::string& path) {
    if (path.empty()) return {};
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return {};
    char line[512];
    std::string text;
    if (std::fgets(line, sizeof line, file)) text = line;  // at most 511 bytes
    std::fclose(file);
    return FenrowUpdateShield::trimLineEnd(text);
}

}  // namespace SuiteSettings

// Platform-free part of the suite settings: the URL files' first-line rule.
#include "update/suite_settings.h"

#include <cctype>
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
    return FenrowUpdate::trimLineEnd(text);
}

bool settingSwitchIsOn(const std::string& value) {
    size_t begin = 0, end = value.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(value[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(value[end - 1]))) --end;
    std::string word;
    for (size_t i = begin; i < end; ++i)
        word += char(std::tolower(static_cast<unsigned char>(value[i])));
    return word == "1" || word == "true" || word == "yes" || word == "on";
}

}  // namespace SuiteSettings

// Platform-free part of the suite settings: the URL files' first-line rule, the switch
// words and the cut of long values.
#include "update/suite_settings.h"

#include <cctype>
#include <cstdio>

#include "update/update_rules.h"

namespace SuiteSettings {

std::string readFirstLine(const std::string& path) {
    if (path.empty()) return {};
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return {};
    const std::string line = readFirstLineOf(file);
    std::fclose(file);
    return line;
}

std::string readFirstLineOf(std::FILE* file) {
    if (!file) return {};
    char line[512];
    std::string text;
    if (std::fgets(line, sizeof line, file)) text = line;  // at most 511 bytes
    return FenrowUpdate::trimLineEnd(text);
}

std::string cutBetweenLetters(const std::string& utf8, size_t longestBytes) {
    if (utf8.size() <= longestBytes) return utf8;
    size_t cut = longestBytes;
    // Back over the continuation bytes (10xxxxxx) of the letter the cut falls into; a letter
    // has at most three, so text that is not UTF-8 loses no more than that.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0u) == 0x80u; ++i) --cut;
    return utf8.substr(0, cut);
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

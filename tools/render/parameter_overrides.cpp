/*
 * Turns command-line texts into a parameter index with a normalised value, or into a program
 * index. An override is first split at its '=', then its name is looked up in a list of names, and
 * the position found there serves as the parameter index. The value is then read either in the
 * units of the built-in parameter table or as a plain number from 0 to 1. Number reading goes
 * through one strict parser, which automation times use too. Failures come back as false or -1,
 * and the resolvers word the error for the user.
 */
#include "tools/render/parameter_overrides.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "plugin/parameters.h"

namespace {

std::string trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 become where char is signed.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The form names are compared in: lower case without spaces, '-' and '_'.
std::string nameKey(const std::string& text) {
    // Both sides of a comparison must pass through here: "sc-freq" and "SC Freq" both become
    // "scfreq".
    std::string key;
    for (char c : text)
        if (c != ' ' && c != '-' && c != '_' && c != '\t')
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Removes a unit suffix (compared in lower case) and the spaces before it.
std::string stripSuffix(const std::string& text, const std::string& suffix) {
    // Only the text is lowered for the test, so the suffix must be passed in lower case. The text
    // comes back in its own case, and unchanged when the suffix is absent, which makes units
    // optional.
    if (!endsWith(lower(text), suffix)) return text;
    return trim(text.substr(0, text.size() - suffix.size()));
}

std::string joinedNames(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return list;
}

// Keeps the table's order, because the position found in this list is used directly as the index
// into kParameterTable.
std::vector<std::string> designerNames() {
    std::vector<std::string> names;
    for (const ParameterInfo& info : kParameterTable) names.push_back(info.name);
    return names;
}

std::string rangeText(const ParameterRange& range) {
    switch (range.kind) {
        case ParameterKind::Decibels:
            return formatFixed(range.low, 0, true) + " to " + formatFixed(range.high, 0, true) + " dB";
        case ParameterKind::Percent: return formatFixed(range.low, 0) + " to " + formatFixed(range.high, 0) + "%";
        case ParameterKind::Frequency:
            return formatFixed(range.low, 0) + " Hz to " + formatFixed(range.high / 1000.f, 0) + " kHz";
        // Switches and slot selectors are settled before any range check, so they need no range
        // text.
        default: return "";
    }
}

// Accepts the general words as well as the parameter's own two texts, without regard to case. The
// "on" group is tested first, and normalised is left alone when nothing matches.
bool switchValue(const ParameterInfo& info, const std::string& value, float& normalised) {
    const std::string v = lower(value);
    if (v == "on" || v == "1" || v == "true" || v == "yes" || v == lower(info.onText)) {
        normalised = 1.f;
        return true;
    }
    if (v == "off" || v == "0" || v == "false" || v == "no" || v == lower(info.offText)) {
        normalised = 0.f;
        return true;
    }
    return false;
}

}  // namespace

// Behaves the same whatever the locale, since from_chars ignores it. The value may be overwritten
// even when the result is false, as "12x" stores 12 before the leftover "x" is noticed, so use it
// only after true.
bool parseNumber(const std::string& text, double& value) {
    std::string t = trim(text);
    if (!t.empty() && t[0] == '+') {
        t.erase(0, 1);  // from_chars takes '-' only
        // Without this, "+-5" would lose its plus and be read as -5.
        if (!t.empty() && t[0] == '-') return false;
    }
    if (t.empty() || t[0] == '+') return false;
    // Looks past a minus sign, so that "-.5" passes and "-inf" is stopped by its 'i'. A lone "-"
    // is tested as itself and refused.
    const char first = t[0] == '-' && t.size() > 1 ? t[1] : t[0];
    if (!std::isdigit(static_cast<unsigned char>(first)) && first != '.') return false;  // no nan/inf
    const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    // Three conditions: the number fits a double, no characters are left over, and the result is
    // finite.
    return result.ec == std::errc() && result.ptr == t.data() + t.size() && std::isfinite(value);
}

bool splitOverride(const std::string& text, std::string& name, std::string& value, std::string& error) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
        error = "--set needs NAME=VALUE, got \"" + text + "\"";
        return false;
    }
    name = trim(text.substr(0, eq));
    value = trim(text.substr(eq + 1));
    if (name.empty() || value.empty()) {
        error = "--set needs NAME=VALUE, got \"" + text + "\"";
        return false;
    }
    return true;
}

// Names are tried before positions, so a parameter whose name is itself a number is found by that
// name. If two names reduce to the same key, the first one wins.
int findParameter(const std::string& name, const std::vector<std::string>& names) {
    const std::string key = nameKey(name);
    if (key.empty()) return -1;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (nameKey(names[i]) == key) return static_cast<int>(i);
    double number = 0;
    // Only whole numbers within the list count: with 10 names, "3" gives index 2, while "0", "2.5"
    // and "11" give -1.
    if (parseNumber(name, number) && number == std::floor(number) && number >= 1 &&
        number <= static_cast<double>(names.size()))
        return static_cast<int>(number) - 1;
    return -1;
}

bool resolveDesignerOverride(const std::string& text, ResolvedOverride& result, std::string& error) {
    std::string name, value;
    if (!splitOverride(text, name, value, error)) return false;
    const int index = findParameter(name, designerNames());
    if (index < 0) {
        error = "unknown parameter \"" + name + "\" (FenrowDesigner has " + joinedNames(designerNames()) + ")";
        return false;
    }
    const ParameterInfo& info = kParameterTable[static_cast<std::size_t>(index)];
    const ParameterRange& range = parameterRange(index);
    const std::string shownName = info.name;
    // Set before the value has been checked, so after a failure result may hold the new index
    // beside an old value. It is meaningful only when true is returned.
    result.index = index;
    switch (range.kind) {
        case ParameterKind::Switch:
            if (switchValue(info, value, result.normalised)) return true;
            error = shownName + " takes on or off (or " + info.onText + "/" + info.offText + "), got \"" + value + "\"";
            return false;
        case ParameterKind::SlotSelector: {
            const std::string v = lower(value);
            if (v.size() == 1 && v[0] >= 'a' && v[0] <= 'd') {
                // Spreads the four slots evenly over 0 to 1: A is 0, B is 1/3, C is 2/3 and D is
                // 1.
                result.normalised = static_cast<float>(v[0] - 'a') / 3.f;
                return true;
            }
            error = shownName + " takes a slot letter A to D, got \"" + value + "\"";
            return false;
        }
        case ParameterKind::Decibels:
        case ParameterKind::Percent:
        case ParameterKind::Frequency: break;
    }
    double number = 0;
    double scale = 1;
    std::string digits = value;
    if (range.kind == ParameterKind::Decibels) digits = stripSuffix(value, "db");
    if (range.kind == ParameterKind::Percent) digits = stripSuffix(value, "%");
    if (range.kind == ParameterKind::Frequency) {
        // The unit goes first and the multiplier second, so "2 kHz" becomes "2 k", then "2" with a
        // scale of 1000, and ends as 2000. "2k" and "632Hz" each need just one of the two steps.
        digits = stripSuffix(value, "hz");
        if (endsWith(lower(digits), "k")) {
            digits = trim(digits.substr(0, digits.size() - 1));
            scale = 1000;
        }
    }
    if (!parseNumber(digits, number)) {
        const char* example = range.kind == ParameterKind::Decibels ? "+6 or -3.5dB"
                              : range.kind == ParameterKind::Percent ? "50%"
                                                                    : "2k or 632Hz";
        error = shownName + " needs a number such as " + std::string(example) + ", got \"" + value + "\"";
        return false;
    }
    // Scaling has to come before the range check, because the range is held in unscaled units.
    number *= scale;
    // A little slack for values typed from a display ("20.0k" is 20000.0 exactly, but
    // "-0.0" of Output-style texts should not trip on rounding).
    const double slack = 1e-9 * std::max(1.0, std::fabs(static_cast<double>(range.high)));
    // The slack grows with the upper limit: for a limit of 20000 it is 0.00002, far below anything
    // a user would type on purpose.
    if (number < range.low - slack || number > range.high + slack) {
        error = shownName + " " + value + " is out of range (" + rangeText(range) + ")";
        return false;
    }
    result.normalised = normalisedFromEngineering(index, static_cast<float>(number));
    return true;
}

bool resolveGenericOverride(const std::string& text, const std::vector<std::string>& names,
                            ResolvedOverride& result, std::string& error) {
    std::string name, value;
    if (!splitOverride(text, name, value, error)) return false;
    const int index = findParameter(name, names);
    if (index < 0) {
        error = "unknown parameter \"" + name + "\" (the plug-in has " +
                (names.empty() ? std::string("no parameters") : joinedNames(names)) + ")";
        return false;
    }
    double number = 0;
    // The whole text must be a number here, so a unit is refused: "50%" fails where "0.5" passes.
    if (!parseNumber(value, number)) {
        error = names[static_cast<std::size_t>(index)] + " needs a normalised value 0 to 1, got \"" + value + "\"";
        return false;
    }
    if (number < 0 || number > 1) {
        error = names[static_cast<std::size_t>(index)] + " " + value + " is out of range (normalised 0 to 1)";
        return false;
    }
    // Written only after all checks, so a refused override leaves result as it was.
    result.index = index;
    result.normalised = static_cast<float>(number);
    return true;
}

// Tries the readings from strictest to loosest: a number, then a full name, then a part of a name.
// A full match therefore wins even if the same text also occurs inside other names.
int resolveProgram(const std::string& text, const std::vector<std::string>& names, std::string& error) {
    const std::string wanted = trim(text);
    double number = 0;
    if (parseNumber(wanted, number)) {
        // Text that reads as a number is settled here and never tried as a name, so "0" or "1.5"
        // is an error even if some name contains it.
        if (number == std::floor(number) && number >= 1 && number <= static_cast<double>(names.size()))
            return static_cast<int>(number) - 1;
        error = "program " + wanted + " does not exist (programs are numbered 1 to " +
                std::to_string(names.size()) + ")";
        return -1;
    }
    const std::string key = lower(wanted);
    if (key.empty()) {
        error = "--program needs a number or a name";
        return -1;
    }
    // Whole name, or the name without its leading "13 ".
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string n = lower(trim(names[i]));
        const std::size_t space = n.find(' ');
        // The part after the first space is compared as a whole: "13 SC Kick Ducking" also answers
        // to "sc kick ducking". The first such program in the list wins.
        if (n == key || (space != std::string::npos && trim(n.substr(space)) == key)) return static_cast<int>(i);
    }
    std::vector<std::size_t> matches;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]).find(key) != std::string::npos) matches.push_back(i);
    // A part of a name is accepted only when it is unambiguous; otherwise the error lists the
    // candidates so the user can type more.
    if (matches.size() == 1) return static_cast<int>(matches[0]);
    if (matches.empty()) {
        error = "no program is called \"" + wanted + "\" (see --list)";
    } else {
        std::string list;
        for (std::size_t i : matches) list += (list.empty() ? "" : ", ") + ("\"" + names[i] + "\"");
        error = "\"" + wanted + "\" matches several programs: " + list;
    }
    return -1;
}

// "--set NAME=VALUE" and "--program" for the renderer, platform-free.
// For FenrowDesigner values are taken in the units users think in (dB, %, Hz, on/off),
// converted with the plug-in's own parameter table; for any other plug-in values are
// normalised 0..1 and names are the ones the plug-in reports.
#pragma once

#include <string>
#include <vector>

struct ResolvedOverride {
    int index = -1;
    float normalised = 0.f;
};

// Splits "NAME=VALUE" at the first '='; both sides trimmed, both must be non-empty.
bool splitOverride(const std::string& text, std::string& name, std::string& value, std::string& error);

// Finds a parameter by name: case-insensitive, spaces, '-' and '_' ignored ("sc-freq" is
// "SC Freq"); a number 1..count is the parameter's 1-based position.
int findParameter(const std::string& name, const std::vector<std::string>& names);

// FenrowDesigner: "Attack=+6", "Sustain=-3dB", "Output=-1.5 dB", "Mix=50%", "SC Freq=2k",
// "SC Freq=632Hz", "Limit=off", "Link=DualM", "SC Ext=ext", "Preset=B".
// Values outside a parameter's range are refused, not clamped.
bool resolveDesignerOverride(const std::string& text, ResolvedOverride& result, std::string& error);

// Any plug-in: NAME from names (or a 1-based number), VALUE a normalised number 0..1.
bool resolveGenericOverride(const std::string& text, const std::vector<std::string>& names,
                            ResolvedOverride& result, std::string& error);

// "--program": a number 1..names.size() as in the program names ("13" is "13 SC Kick
// Ducking", program index 12), or a name: the whole name, the name without its leading
// number, or a part of it that only one program contains (all case-insensitive).
// Returns the 0-based program index, or -1 with an error.
int resolveProgram(const std::string& text, const std::vector<std::string>& names, std::string& error);

// Locale-independent number parsing: optional sign, digits, point, exponent; the whole
// text must be used. Returns false for anything else (including "nan" and "inf").
bool parseNumber(const std::string& text, double& value);

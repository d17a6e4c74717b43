/*
 * Holds the fixed table of ports and converts control values between the units a host shows and
 * the normalised values from 0 to 1. The forward conversion takes decibel and frequency values
 * from the engine's own block parameters. The inverse tests its candidates by calling the forward
 * one, so the two have to change together. Rows of the table are found by position, so their order
 * must match Lv2PortIndex. No function here keeps state between calls.
 */
#include "lv2/lv2_ports.h"

#include <cmath>

#include "dsp/block_parameters.h"
#include "dsp/parameter_table.h"
#include "plugin/parameters.h"

// clang-format off
const Lv2Port kLv2Ports[kLv2PortCount] = {
    // symbol          name              role                       parameter       style
    {"in_l",          "Left in",         Lv2PortRole::AudioIn,     -1,              Lv2ControlStyle::None},
    {"in_r",          "Right in",        Lv2PortRole::AudioIn,     -1,              Lv2ControlStyle::None},
    {"sc_l",          "Sidechain left",  Lv2PortRole::SidechainIn, -1,              Lv2ControlStyle::None},
    {"sc_r",          "Sidechain right", Lv2PortRole::SidechainIn, -1,              Lv2ControlStyle::None},
    {"out_l",         "Left out",        Lv2PortRole::AudioOut,    -1,              Lv2ControlStyle::None},
    {"out_r",         "Right out",       Lv2PortRole::AudioOut,    -1,              Lv2ControlStyle::None},
    {"active",        nullptr,           Lv2PortRole::Control,     kParamActive,    Lv2ControlStyle::Toggle},
    {"attack",        nullptr,           Lv2PortRole::Control,     kParamAttack,    Lv2ControlStyle::Linear},
    {"sustain",       nullptr,           Lv2PortRole::Control,     kParamSustain,   Lv2ControlStyle::Linear},
    {"output",        nullptr,           Lv2PortRole::Control,     kParamOutput,    Lv2ControlStyle::Linear},
    {"mix",           nullptr,           Lv2PortRole::Control,     kParamMix,       Lv2ControlStyle::Linear},
    {"limit",         nullptr,           Lv2PortRole::Control,     kParamLimit,     Lv2ControlStyle::Toggle},
    {"link",          nullptr,           Lv2PortRole::Control,     kParamLink,      Lv2ControlStyle::Enumeration},
    {"sc_freq",       nullptr,           Lv2PortRole::Control,     kParamScFreq,    Lv2ControlStyle::Logarithmic},
    {"sc_solo",       nullptr,           Lv2PortRole::Control,     kParamScSolo,    Lv2ControlStyle::Toggle},
    {"sc_on",         nullptr,           Lv2PortRole::Control,     kParamScOn,      Lv2ControlStyle::Toggle},
    {"sc_ext",        nullptr,           Lv2PortRole::Control,     kParamScExt,     Lv2ControlStyle::Toggle},
    {"attack_meter",  "Attack gain",     Lv2PortRole::Meter,       -1,              Lv2ControlStyle::None},
    {"sustain_meter", "Sustain gain",    Lv2PortRole::Meter,       -1,              Lv2ControlStyle::None},
    {"latency",       "Latency",         Lv2PortRole::Latency,     -1,              Lv2ControlStyle::None},
};
// clang-format on

namespace {


// The engine's value of one parameter, from the engine's own conversion.
float engineValue(int parameter, float p) {
    // The other parameters stay at zero, since only the field that belongs to this parameter is
    // read back. The index is cast to unsigned without a check, so callers must have validated it:
    // -1 would land far outside the set.
    ParameterSet params{};
    params[static_cast<unsigned>(parameter)] = p;
    const BlockParameters block = buildBlockParameters(params.data());
    switch (parameter) {
        case kParamAttack: return block.attackDb;
        case kParamSustain: return block.sustainDb;
        case kParamOutput: return block.outputDb;
        case kParamScFreq: return block.focusHz;
        default: return p;
    }
}

bool isSwitch(int parameter) { return parameterRange(parameter).kind == ParameterKind::Switch; }

}  // namespace

float portValueFromNormalised(int parameter, float p) {
    // The index test comes before any table lookup, because ports without a parameter carry -1.
    if (!isValidParameterIndex(parameter)) return 0.f;
    p = clampNormalised(p);
    // Exactly 0.5 counts as off; only values above it give 1.
    if (isSwitch(parameter)) return p > 0.5f ? 1.f : 0.f;
    // Percent values come from the table's linear formula, not from the engine, so engineValue has
    // no case for them.
    if (parameterRange(parameter).kind == ParameterKind::Percent) return linearFromNormalised(parameter, p);
    return engineValue(parameter, p);
}

// Switches snap to 0 or 1. Other values are clamped, inverted by formula and then checked by
// converting back, because float rounding can make the formula miss v by a tiny amount.
float normalisedFromPortValue(int parameter, float v) {
    if (!isValidParameterIndex(parameter)) return 0.f;
    if (isSwitch(parameter)) {
        // A toggle is on above 0; the enumeration's values are 0 and 1.
        const bool on = parameter == kParamLink ? v > 0.5f : v > 0.f;
        // An input of 0.3 turns a toggle on but leaves link at 0. NaN fails both comparisons and
        // gives 0.
        return on ? 1.f : 0.f;
    }
    const float low = portMinimum(parameter), high = portMaximum(parameter);
    if (!(v >= low)) v = low;  // NaN goes to the bottom of the range
    if (v > high) v = high;
    const float plain = normalisedFromEngineering(parameter, v);
    // The exact float comparison is intended: a tolerance would accept a value that the engine
    // turns into something slightly different from v.
    if (portValueFromNormalised(parameter, plain) == v) return plain;
    // Look a few steps either side of the plain inverse for a value that maps to v itself.
    float below = plain, above = plain;
    // Each step moves one representable float outwards, so up to 32 neighbours are tried, nearest
    // first. At equal distance the upper one wins. Stepping towards 0 and 1 keeps the candidates
    // from leaving that range.
    for (int step = 0; step < 16; ++step) {
        below = std::nextafter(below, 0.f);
        above = std::nextafter(above, 1.f);
        if (portValueFromNormalised(parameter, above) == v) return above;
        if (portValueFromNormalised(parameter, below) == v) return below;
    }
    // No candidate gave v exactly, so the plain inverse stands as the closest answer on offer.
    return plain;
}

float portMinimum(int parameter) {
    if (!isValidParameterIndex(parameter) || isSwitch(parameter)) return 0.f;
    return parameterRange(parameter).low;
}

float portMaximum(int parameter) {
    if (!isValidParameterIndex(parameter) || isSwitch(parameter)) return 1.f;
    return parameterRange(parameter).high;
}

// Takes a port index, not a parameter index, because meter ports have -1 as their parameter. A
// port other than the attack meter gets the sustain range, so call it for the two meters only.
float meterMinimum(uint32_t port) {
    return port == kPortAttackMeter ? parameterRange(kParamAttack).low : parameterRange(kParamSustain).low;
}

float meterMaximum(uint32_t port) {
    return port == kPortAttackMeter ? parameterRange(kParamAttack).high : parameterRange(kParamSustain).high;
}

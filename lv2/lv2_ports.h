// The LV2 face of the plug-in: its identity, its ports in index order, and how a control
// port's value in the units users read maps to the normalised value the core keeps.
// Platform-free; the plug-in and the Turtle generator both read it, so the bundle's
// description can never disagree with the binary.
#pragma once

#include <cstdint>

constexpr const char* kLv2PluginUri = "urn:fenrow-audio:FenrowDesigner";
// The state property that holds the same text chunk as the VST 2 builds.
constexpr const char* kLv2ChunkUri = "urn:fenrow-audio:FenrowDesigner:chunk";
constexpr const char* kLv2PresetUriPrefix = "urn:fenrow-audio:FenrowDesigner:preset:";
constexpr const char* kLv2BinaryName = "FenrowDesigner_lv2.so";

enum class Lv2PortRole { AudioIn, SidechainIn, AudioOut, Control, Meter, Latency };

// How a host presents a control port.
enum class Lv2ControlStyle {
    None,         // audio, meter and latency ports
    Linear,
    Logarithmic,
    Toggle,       // off at 0, on above 0
    Enumeration,  // integer values with a label each
};

struct Lv2Port {
    const char* symbol;
    const char* name;
    Lv2PortRole role;
    int parameter;  // index in the parameter table for control ports, otherwise -1
    Lv2ControlStyle style;
};

enum Lv2PortIndex : uint32_t {
    kPortInL = 0,
    kPortInR,
    kPortScL,
    kPortScR,
    kPortOutL,
    kPortOutR,
    kPortActive,  // the first control port
    kPortAttack,
    kPortSustain,
    kPortOutput,
    kPortMix,
    kPortLimit,
    kPortLink,
    kPortScFreq,
    kPortScSolo,
    kPortScOn,
    kPortScExt,
    kPortAttackMeter,
    kPortSustainMeter,
    kPortLatency,
    kLv2PortCount
};

extern const Lv2Port kLv2Ports[kLv2PortCount];

// Link's two values, as the enumeration shows them.
struct Lv2ScalePoint {
    float value;
    const char* label;
};
constexpr Lv2ScalePoint kLinkScalePoints[] = {{0.f, "Dual mono"}, {1.f, "Stereo"}};

// The value a control port shows for normalised p of its parameter. For the decibel and
// frequency ports it is exactly the engine's own value for p (the same float).
float portValueFromNormalised(int parameter, float p);

// The normalised value for a port value (clamped to the port's range). Among the
// normalised values whose port value is exactly v it takes the one nearest to the plain
// inverse, so the engine sees the very value the port shows.
float normalisedFromPortValue(int parameter, float v);

// Range of a control port in its own units (0..1 for toggles and the enumeration).
float portMinimum(int parameter);
float portMaximum(int parameter);

// Meter ranges (dB): the attack and sustain depths.
float meterMinimum(uint32_t port);
float meterMaximum(uint32_t port);

/*
 * Builds the three Turtle texts of an LV2 bundle as strings: a manifest that names the plug-in and
 * its presets, a full description with the ports, and the presets with their port values and saved
 * state. Each starts from the same prefixes and can be built alone, in any order. Port data comes
 * from kLv2Ports, and defaults and preset values go through the same conversion as the live ports,
 * so they share one scale. The callers get the strings; nothing is written to disk here.
 */
#include "lv2/lv2_turtle.h"

#include <charconv>

#include "dsp/parameter_table.h"
#include "lv2/lv2_ports.h"
#include "plugin/factory_programs.h"
#include "plugin/parameters.h"
#include "plugin/plugin_instance.h"
#include "plugin/product.h"
#include "plugin/state_chunk.h"

namespace {

// A prefix used in a text must be declared in that text. The blank line at the end separates the
// declarations from the first statement, and pluginTurtle adds one more prefix after it.
constexpr const char* kPrefixes =
    "@prefix atom:   <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:   <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:   <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state:  <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n\n";

std::string iri(const std::string& uri) { return "<" + uri + ">"; }

// Names and labels are plain ASCII in our tables; quote and backslash are escaped anyway.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The backslash goes in ahead of the character, so a"b becomes "a\"b". Line breaks are not
        // escaped, and a Turtle string in single double quotes cannot hold them, so the text must
        // be one line.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* unitOf(int parameter) {
    switch (parameterRange(parameter).kind) {
        case ParameterKind::Decibels: return "units:db";
        case ParameterKind::Percent: return "units:pc";
        case ParameterKind::Frequency: return "units:hz";
        // Switches have no unit, and describePort leaves the units:unit property out when it gets
        // null.
        default: return nullptr;
    }
}

std::string portName(const Lv2Port& port) {
    // Control rows have a null name and take the parameter table's name. The other rows have -1 as
    // parameter but carry their own name, so the lookup never sees -1.
    return port.name ? port.name : parameterName(port.parameter);
}

// Returns the inside of one port's brackets without the closing bracket. Each optional property
// begins with its own " ;" instead of ending with one, so any combination of them can follow the
// name and the text still ends without a loose separator.
std::string describePort(uint32_t index) {
    const Lv2Port& port = kLv2Ports[index];
    std::string t = "\t\ta lv2:";
    switch (port.role) {
        case Lv2PortRole::AudioIn:
        case Lv2PortRole::SidechainIn: t += "AudioPort , lv2:InputPort"; break;
        case Lv2PortRole::AudioOut: t += "AudioPort , lv2:OutputPort"; break;
        case Lv2PortRole::Control: t += "ControlPort , lv2:InputPort"; break;
        case Lv2PortRole::Meter:
        case Lv2PortRole::Latency: t += "ControlPort , lv2:OutputPort"; break;
    }
    t += " ;\n\t\tlv2:index " + std::to_string(index) + " ;\n";
    t += "\t\tlv2:symbol " + quoted(port.symbol) + " ;\n";
    t += "\t\tlv2:name " + quoted(portName(port));
    if (port.role == Lv2PortRole::SidechainIn) t += " ;\n\t\tlv2:portProperty lv2:isSideChain";
    if (port.role == Lv2PortRole::Meter) {
        // Meters are asked for by port index, whereas the control ranges further down are asked
        // for by parameter.
        t += " ;\n\t\tlv2:minimum " + turtleNumber(meterMinimum(index));
        t += " ;\n\t\tlv2:maximum " + turtleNumber(meterMaximum(index));
        t += " ;\n\t\tlv2:default 0.0 ;\n\t\tunits:unit units:db";
    }
    if (port.role == Lv2PortRole::Latency) {
        t += " ;\n\t\tlv2:designation lv2:latency ;\n\t\tlv2:portProperty lv2:integer , pprops:notOnGUI";
        t += " ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 0 ;\n\t\tlv2:default 0 ;\n\t\tunits:unit units:frame";
    }
    if (port.role == Lv2PortRole::Control) {
        const int p = port.parameter;
        // The parameter table keeps defaults normalised, so the default is converted to the port's
        // units to match the minimum and maximum written next to it. The subscript relies on
        // control rows having a real parameter index.
        const float defaultValue = portValueFromNormalised(p, kParameterTable[static_cast<unsigned>(p)].defaultValue);
        t += " ;\n\t\tlv2:default " + turtleNumber(defaultValue);
        t += " ;\n\t\tlv2:minimum " + turtleNumber(portMinimum(p));
        t += " ;\n\t\tlv2:maximum " + turtleNumber(portMaximum(p));
        if (const char* unit = unitOf(p)) t += std::string(" ;\n\t\tunits:unit ") + unit;
        switch (port.style) {
            case Lv2ControlStyle::Toggle:
                t += " ;\n\t\tlv2:portProperty lv2:toggled , lv2:integer";
                // The lv2:enabled designation tells the host that this port switches processing on
                // and off, so the host can tie its own bypass control to it.
                if (p == kParamActive) t += " ;\n\t\tlv2:designation lv2:enabled";
                break;
            case Lv2ControlStyle::Enumeration:
                t += " ;\n\t\tlv2:portProperty lv2:enumeration , lv2:integer";
                // The labels are those of link, whichever port has this style. A second
                // enumeration port would need its own list of scale points.
                for (const Lv2ScalePoint& point : kLinkScalePoints)
                    t += " ;\n\t\tlv2:scalePoint [ rdfs:label " + quoted(point.label) +
                         " ; rdf:value " + turtleNumber(point.value) + " ]";
                break;
            case Lv2ControlStyle::Logarithmic: t += " ;\n\t\tlv2:portProperty pprops:logarithmic"; break;
            default: break;
        }
    }
    return t;
}

}  // namespace

std::string turtleNumber(float value) {
    char buffer[48];
    // Called without a format or precision, to_chars gives the shortest text that reads back as
    // the same float. It writes no terminator, so the string's length has to come from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // A bare 1 would be an integer literal in Turtle, so it becomes 1.0. Texts such as 0.5 or
    // 1e+10 already have a point or an exponent and stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string presetUri(int program) {
    // Numbers in the URI start at 1 and have at least two digits: program 0 gives 01 and program
    // 29 gives 30. The manifest and the presets text both call this, which keeps their subjects
    // identical.
    std::string number = std::to_string(program + 1);
    if (number.size() < 2) number.insert(number.begin(), '0');
    return kLv2PresetUriPrefix + number;
}

std::string manifestTurtle() {
    std::string t = kPrefixes;
    // The binary and the seeAlso targets are relative IRIs, resolved against the manifest's own
    // location, so those files must sit beside it under exactly these names.
    t += iri(kLv2PluginUri) + "\n\ta lv2:Plugin ;\n\tlv2:binary " + iri(kLv2BinaryName) +
         " ;\n\trdfs:seeAlso <FenrowDesigner.ttl> .\n";
    // The manifest gives only what a host needs to list a preset; the values are in the text that
    // seeAlso points to.
    for (int program = 0; program < kNumPrograms; ++program) {
        t += "\n" + iri(presetUri(program)) + "\n\ta pset:Preset ;\n\tlv2:appliesTo " +
             iri(kLv2PluginUri) + " ;\n\trdfs:label " + quoted(kFactoryPrograms[program].name) +
             " ;\n\trdfs:seeAlso <presets.ttl> .\n";
    }
    return t;
}

std::string pluginTurtle() {
    std::string t = kPrefixes;
    // The rdf prefix is needed for rdf:value in the scale points and for rdf:Property at the end.
    t += "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n\n";
    t += iri(kLv2PluginUri) + "\n\ta lv2:Plugin , lv2:DynamicsPlugin , doap:Project ;\n";
    t += "\tdoap:name " + quoted(kPluginName) + " ;\n";
    t += "\tdoap:maintainer [ foaf:name " + quoted(kVendorName) + " ] ;\n";
    t += "\trdfs:comment \"Stereo transient designer: attack and sustain shaped independently "
         "of level, with a focus filter and an external sidechain for the detector.\" ;\n";
    t += "\tlv2:minorVersion 0 ;\n\tlv2:microVersion 0 ;\n";
    // A host that cannot supply urid:map must not load the plug-in, while an optional feature may
    // be ignored.
    t += "\tlv2:requiredFeature urid:map ;\n\tlv2:optionalFeature lv2:hardRTCapable ;\n";
    t += "\tlv2:extensionData state:interface ;\n";
    t += "\tlv2:port [\n";
    for (uint32_t i = 0; i < kLv2PortCount; ++i) {
        t += describePort(i);
        // A comma continues the list of ports. The full stop after the last one ends the whole
        // plug-in statement, so further plug-in properties must be added before the port list.
        t += i + 1 < kLv2PortCount ? "\n\t] , [\n" : "\n\t] .\n";
    }
    t += "\n" + iri(kLv2ChunkUri) + "\n\ta rdf:Property ;\n\trdfs:label \"state chunk\" ;\n"
         "\trdfs:comment \"The plug-in's whole state as the same short text the VST 2 builds hand "
         "their hosts: the program number and the twelve normalised parameters.\" .\n";
    return t;
}

std::string presetsTurtle() {
    std::string t = kPrefixes;
    for (int program = 0; program < kNumPrograms; ++program) {
        // The same state as the VST 2 builds after the host selects this program.
        PluginInstance instance;
        // A fresh instance for each program keeps anything from the previous one out of the chunk.
        loadProgram(instance, program);
        // The port values come straight from the factory table and the chunk below comes from the
        // loaded instance, so a preset describes its settings twice.
        const ParameterSet& values = kFactoryPrograms[program].values;
        t += iri(presetUri(program)) + "\n\ta pset:Preset ;\n\tlv2:appliesTo " +
             iri(kLv2PluginUri) + " ;\n\trdfs:label " + quoted(kFactoryPrograms[program].name) +
             " ;\n\tlv2:port ";
        bool first = true;
        for (const Lv2Port& port : kLv2Ports) {
            if (port.role != Lv2PortRole::Control) continue;
            // The comma goes before each block but the first, so skipped ports leave no stray
            // separators.
            t += first ? "[\n" : " , [\n";
            first = false;
            t += "\t\tlv2:symbol " + quoted(port.symbol) + " ;\n\t\tpset:value " +
                 turtleNumber(portValueFromNormalised(port.parameter, values[static_cast<unsigned>(port.parameter)])) +
                 "\n\t]";
        }
        t += " ;\n\tstate:state [\n\t\t" + iri(kLv2ChunkUri) + " " + quoted(buildStateChunk(&instance)) +
             "\n\t] .\n\n";
    }
    return t;
}

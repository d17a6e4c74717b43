// FenrowDesigner.lv2 as an LV2 host sees it, through lilv: the bundle loaded by its URI,
// its ports and presets, presets and port settings processed against FenrowDesigner.so
// (loaded through its VST 2 entry point) on the demo drum loop, and the state through
// lilv's state API, including a chunk the VST 2 build saved.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "plugin/factory_programs.h"
#include "plugin/vst2_abi.h"
#include "tests/lv2/lv2_urid_table.h"
#include "tools/vsthost/loaded_plugin.h"

namespace {

// Loads the LV2 bundle through lilv and holds it against the VST 2 library, which is driven
// through its own entry point with the same audio in the same blocks. The suite loads one lilv
// world and the demo audio once, and every test shares them through gFixture. Lv2Run and SoRun
// each wrap one plug-in instance; a test sets ports, presets or parameters on them, runs audio and
// compares the sound sample by sample and the parameters as chunk text. Port values sit in the
// host's buffers until the next run, so tests that change a port process a block before reading
// its effect.
constexpr const char* kUri = "urn:fenrow-audio:FenrowDesigner";
// The state property that holds the parameters as text. Lv2Run::chunk() looks for this key, and
// stateWithChunk() writes it, so both have to use the same URI.
constexpr const char* kChunkKey = "urn:fenrow-audio:FenrowDesigner:chunk";
constexpr int kRate = 48000;
// Sizes both the control buffers of Lv2Run and the table of expected ports. The port test asserts
// the plug-in's count against it, and the port indexes written as numbers below rely on the same
// layout.
constexpr uint32_t kNumPorts = 20;

// Both vectors are kept at the same length; frames() looks at the left one alone. An Audio without
// frames stands for a file that could not be read.
struct Audio {
    std::vector<float> left, right;
    size_t frames() const { return left.size(); }
};

// Returns an empty Audio when the file does not open, without reporting it; SetUp() catches that
// by its checks on the frame counts.
Audio readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    // sf_readf_float counts in frames, not samples, so the buffer needs one float per channel for
    // each frame.
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    Audio audio;
    for (sf_count_t i = 0; i < info.frames; ++i) {
        audio.left.push_back(interleaved[i * info.channels]);
        // A mono file feeds both sides with the same sample; with more than two channels, those
        // after the second are dropped.
        audio.right.push_back(interleaved[i * info.channels + (info.channels > 1 ? 1 : 0)]);
    }
    return audio;
}

// The key for a run over `in`: the sidechain cut or padded with silence to its length.
Audio keyFor(const Audio& in, const Audio& sidechain) {
    // Filled to the full length of `in` first, so that process() can point at any block offset
    // even when the sidechain is shorter. With 1000 input frames and 300 sidechain frames, frames
    // 300 to 999 stay silent.
    Audio key;
    key.left.assign(in.frames(), 0.f);
    key.right.assign(in.frames(), 0.f);
    for (size_t i = 0; i < std::min(in.frames(), sidechain.frames()); ++i) {
        key.left[i] = sidechain.left[i];
        key.right[i] = sidechain.right[i];
    }
    return key;
}

// What the whole suite shares. The plugin pointer belongs to the world and is not freed
// separately, so it is valid only as long as the world is.
struct Fixture {
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridTable urids;
    Audio loop, kick;
};
// Null outside the suite's set-up and tear-down. The helpers and Lv2Run use it without a check, so
// they must not run before SetUpTestSuite() or after TearDownTestSuite().
Fixture* gFixture = nullptr;

// One instance with the host's control buffers. Ports are addressed by symbol.
struct Lv2Run {
    // Null when the plug-in refuses to instantiate. The constructor and destructor allow for that,
    // but the other methods do not, so a test that expects trouble asserts on it first.
    LilvInstance* instance = nullptr;
    // The plug-in is given the addresses of these elements, so an Lv2Run must stay where it was
    // built: a copy or a move would leave the instance connected to the old object's buffers.
    float controls[kNumPorts] = {};
    std::map<std::string, uint32_t> index;

    // Builds an instance that is ready to process apart from its audio ports, which process()
    // connects block by block.
    Lv2Run() {
        Fixture& f = *gFixture;
        instance = lilv_plugin_instantiate(f.plugin, kRate, f.urids.features);
        const uint32_t n = lilv_plugin_get_num_ports(f.plugin);
        std::vector<float> defaults(n);
        // lilv writes one float for each port the plug-in really has, so the vector is sized by n
        // and not by kNumPorts.
        lilv_plugin_get_port_ranges_float(f.plugin, nullptr, nullptr, defaults.data());
        for (uint32_t i = 0; i < n && i < kNumPorts; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(f.plugin, i);
            index[lilv_node_as_string(lilv_port_get_symbol(f.plugin, port))] = i;
            // lilv reports NaN for a port with no default, as for the audio ports; zero keeps NaN
            // out of the buffers.
            controls[i] = std::isnan(defaults[i]) ? 0.f : defaults[i];
            // Ports 0 to 5 are audio and have no fixed buffer. From 6 on, control inputs and
            // outputs alike are connected here, so the meters and the latency are written into the
            // same array.
            if (i >= 6 && instance) lilv_instance_connect_port(instance, i, &controls[i]);
        }
        if (instance) lilv_instance_activate(instance);
    }
    // Deactivation comes before freeing, to pair with the activation in the constructor.
    ~Lv2Run() {
        if (!instance) return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    // at() throws on an unknown symbol, so a misspelt one stops the test instead of adding an
    // entry for port 0. Writing through the reference changes only the host's buffer; the plug-in
    // can see it at the next run.
    float& control(const std::string& symbol) { return controls[index.at(symbol)]; }

    // lilv calls this for each port value in a state being restored. A value that is not an atom
    // Float of four bytes is ignored, and the port keeps what it had.
    static void setValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
        auto& run = *static_cast<Lv2Run*>(user);
        const LV2_URID floatType = gFixture->urids.map.map(gFixture->urids.map.handle, LV2_ATOM__Float);
        if (type == floatType && size == sizeof(float)) run.control(symbol) = *static_cast<const float*>(value);
    }
    // lilv calls this for the port values while saving. The pointer leads into controls, so it
    // stays valid after the return.
    static const void* getValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
        auto& run = *static_cast<Lv2Run*>(user);
        *size = sizeof(float);
        *type = gFixture->urids.map.map(gFixture->urids.map.handle, LV2_ATOM__Float);
        return &run.control(symbol);
    }

    // Restores a state (a preset or a saved one) as hosts do: properties, then ports.
    void restore(const LilvState* state) {
        // The port values end up in controls through setValue and wait there for the next run,
        // while the chunk property goes to the instance itself.
        lilv_state_restore(state, instance, setValue, this, 0, gFixture->urids.features);
    }
    // The caller owns the returned state and frees it with lilv_state_free.
    LilvState* save() {
        return lilv_state_new_from_instance(gFixture->plugin, instance, &gFixture->urids.map, nullptr,
                                            nullptr, nullptr, nullptr, getValue, this, 0,
                                            gFixture->urids.features);
    }

    // The chunk property exactly as the plug-in stores it, through its state interface.
    std::string chunk() {
        // Goes around lilv's own state object, so the tests see the text the plug-in hands out and
        // not what lilv made of it. Calling save() does not run any audio, so a port changed since
        // the last run is not taken up by this call.
        const auto* iface = static_cast<const LV2_State_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_STATE__interface));
        std::string text;
        // The store callback is a plain C function pointer, so the lambda cannot capture anything;
        // the target string and the expected key and type travel through the handle instead.
        struct Sink {
            std::string* text;
            LV2_URID key, type;
        } sink{&text, gFixture->urids.map.map(gFixture->urids.map.handle, kChunkKey),
               gFixture->urids.map.map(gFixture->urids.map.handle, LV2_ATOM__String)};
        iface->save(lilv_instance_get_handle(instance),
                    [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                       uint32_t) -> LV2_State_Status {
                        auto& s = *static_cast<Sink*>(h);
                        // The stored size counts the terminating zero of the string, hence size -
                        // 1 below; the test for size > 0 keeps that subtraction from wrapping
                        // around.
                        if (key == s.key && type == s.type && size > 0)
                            s.text->assign(static_cast<const char*>(value), size - 1);
                        // Properties under other keys are accepted as well, so that the plug-in's
                        // save is not cut short by an error.
                        return LV2_STATE_SUCCESS;
                    },
                    &sink, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, gFixture->urids.features);
        return text;
    }

    // Runs the whole input in blocks, the last one shorter when the length is not a multiple. 1000
    // frames in blocks of 333 give 333, 333, 333 and then 1. Control ports are left as they are,
    // so a port a test has disconnected stays disconnected.
    Audio process(const Audio& in, const Audio& sidechain, int block) {
        Audio out;
        out.left.resize(in.frames());
        out.right.resize(in.frames());
        Audio key = keyFor(in, sidechain);
        for (size_t at = 0; at < in.frames(); at += block) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, in.frames() - at));
            // The audio ports are connected again for every block because the buffer address moves
            // on. lilv takes a non-const pointer for inputs too, hence the casts. After the
            // return, the sidechain ports still point into the local key, so a later run has to
            // connect them first, as this loop does.
            lilv_instance_connect_port(instance, 0, const_cast<float*>(&in.left[at]));
            lilv_instance_connect_port(instance, 1, const_cast<float*>(&in.right[at]));
            lilv_instance_connect_port(instance, 2, &key.left[at]);
            lilv_instance_connect_port(instance, 3, &key.right[at]);
            lilv_instance_connect_port(instance, 4, &out.left[at]);
            lilv_instance_connect_port(instance, 5, &out.right[at]);
            lilv_instance_run(instance, n);
        }
        return out;
    }
};

// The VST 2 .so through its entry point, as fenrow-render drives it.
struct SoRun {
    // Null when loading fails, in which case the constructor starts nothing; tests assert on it
    // before they process.
    LoadedPluginPtr plugin;
    SoRun() {
        std::string error;
        plugin = loadPlugin(FENROW_SO_PATH, error);
        if (plugin) startPlugin(*plugin, kRate, 512);
    }
    // The plug-in returns a length and a pointer to its own buffer, so the text is copied out at
    // once. A length of zero or less gives an empty string.
    std::string chunk() {
        void* data = nullptr;
        const intptr_t size = dispatch(*plugin, kEffGetChunk, 0, 0, &data);
        return size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
    }
    // Cuts the input and builds the key exactly as Lv2Run::process does, so that a difference in
    // the output comes from the plug-ins and not from how they were fed.
    Audio process(const Audio& in, const Audio& sidechain, int block) {
        Audio out;
        out.left.resize(in.frames());
        out.right.resize(in.frames());
        Audio key = keyFor(in, sidechain);
        for (size_t at = 0; at < in.frames(); at += block) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(block, in.frames() - at));
            // The same order as LV2 ports 0 to 3; the outputs, ports 4 and 5 there, form an array
            // of their own here.
            float* inputs[4] = {const_cast<float*>(&in.left[at]), const_cast<float*>(&in.right[at]), &key.left[at], &key.right[at]};
            float* outputs[2] = {&out.left[at], &out.right[at]};
            processReplacing(*plugin, inputs, outputs, n);
        }
        return out;
    }
};

// The largest difference on either side. Unequal lengths give infinity, which fails any upper
// limit. The samples are widened to double before the subtraction, so even a difference in the
// last bit of a float shows, and 0.0 means that the finite samples are equal.
double maxDifference(const Audio& a, const Audio& b) {
    if (a.frames() != b.frames()) return INFINITY;
    double worst = 0;
    for (size_t i = 0; i < a.frames(); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(a.left[i]) - b.left[i]));
        worst = std::max(worst, std::fabs(static_cast<double>(a.right[i]) - b.right[i]));
    }
    return worst;
}

// The caller frees the node with lilv_node_free.
LilvNode* uri(const char* text) { return lilv_new_uri(gFixture->world, text); }

// Sorted, because the order in which lilv returns related resources is not a program order. The
// tests use a position in this list as the program number, so the preset URIs have to sort in the
// order of the factory programs.
std::vector<std::string> presetUris() {
    LilvNode* presetClass = uri(LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(gFixture->plugin, presetClass);
    std::vector<std::string> out;
    // The strings are copied into the vector, since lilv's go away with the nodes freed below.
    LILV_FOREACH(nodes, i, presets) out.emplace_back(lilv_node_as_uri(lilv_nodes_get(presets, i)));
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
    std::sort(out.begin(), out.end());
    return out;
}

// An index outside the list throws through at(). The caller frees the returned state.
LilvState* presetState(int program) {
    const std::string preset = presetUris().at(static_cast<size_t>(program));
    LilvNode* node = uri(preset.c_str());
    // The world may know a preset only by name until its own file is loaded; without this step
    // there could be no values to build the state from.
    lilv_world_load_resource(gFixture->world, node);
    LilvState* state = lilv_state_new_from_world(gFixture->world, &gFixture->urids.map, node);
    lilv_node_free(node);
    return state;
}

class Lv2Bundle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gFixture = new Fixture();
        Fixture& f = *gFixture;
        f.world = lilv_world_new();
        lilv_world_load_specifications(f.world);
        lilv_world_load_plugin_classes(f.world);
        // lilv wants the URI of a bundle directory to end in a slash, hence the one added here.
        // Loading this one bundle, instead of everything installed, makes sure the plug-in found
        // is the one just built.
        LilvNode* bundle = lilv_new_file_uri(f.world, nullptr, FENROW_LV2_BUNDLE "/");
        lilv_world_load_bundle(f.world, bundle);
        lilv_node_free(bundle);
        LilvNode* pluginUri = uri(kUri);
        // Null when the bundle does not hold the plug-in. That is left for SetUp() to report, so
        // each test fails with a message.
        f.plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(f.world), pluginUri);
        lilv_node_free(pluginUri);
        f.loop = readWav(FENROW_DEMO_LOOP);
        f.kick = readWav(FENROW_DEMO_KICK);
    }
    static void TearDownTestSuite() {
        // Frees the plug-in description along with the world, so no instance or state may still be
        // in use here.
        lilv_world_free(gFixture->world);
        delete gFixture;
        gFixture = nullptr;
    }
    // A failed ASSERT here keeps the test body from running, so the tests can use the plug-in
    // pointer and index into the loop freely. 96000 frames are two seconds at kRate, more than the
    // 51200 the fade test indexes directly.
    void SetUp() override {
        ASSERT_NE(gFixture->plugin, nullptr) << "lilv does not find " << kUri << " in " FENROW_LV2_BUNDLE;
        ASSERT_GT(gFixture->loop.frames(), 96000u) << "no demo loop at " FENROW_DEMO_LOOP;
        ASSERT_GT(gFixture->kick.frames(), 0u);
    }
};

TEST_F(Lv2Bundle, PortsCarryTheParametersInTheirOwnUnits) {
    enum Kind { AudioIn, AudioOut, ControlIn, ControlOut };
    struct Row {
        const char* symbol;
        const char* name;
        Kind kind;
        // NAN in the audio rows is a filler: ranges are compared for control ports only.
        float minimum, defaultValue, maximum;
        const char* unit;        // units:unit, or nullptr
        const char* properties;  // lv2:portProperty values, space-separated
        const char* designation;
    };
    const char* db = LV2_UNITS__db;
    // clang-format off
    const Row rows[kNumPorts] = {
        {"in_l", "Left in", AudioIn, NAN, NAN, NAN, nullptr, "", nullptr},
        {"in_r", "Right in", AudioIn, NAN, NAN, NAN, nullptr, "", nullptr},
        {"sc_l", "Sidechain left", AudioIn, NAN, NAN, NAN, nullptr, LV2_CORE_PREFIX "isSideChain", nullptr},
        {"sc_r", "Sidechain right", AudioIn, NAN, NAN, NAN, nullptr, LV2_CORE_PREFIX "isSideChain", nullptr},
        {"out_l", "Left out", AudioOut, NAN, NAN, NAN, nullptr, "", nullptr},
        {"out_r", "Right out", AudioOut, NAN, NAN, NAN, nullptr, "", nullptr},
        {"active", "Active", ControlIn, 0, 1, 1, nullptr, LV2_CORE__toggled, LV2_CORE__enabled},
        {"attack", "Attack", ControlIn, -15, 9, 15, db, "", nullptr},
        {"sustain", "Sustain", ControlIn, -24, -4.8f, 24, db, "", nullptr},
        {"output", "Output", ControlIn, -20, 0, 6, db, "", nullptr},
        {"mix", "Mix", ControlIn, 0, 100, 100, LV2_UNITS__pc, "", nullptr},
        {"limit", "Limit", ControlIn, 0, 1, 1, nullptr, LV2_CORE__toggled, nullptr},
        {"link", "Link", ControlIn, 0, 1, 1, nullptr, LV2_CORE__enumeration, nullptr},
        {"sc_freq", "SC Freq", ControlIn, 20, 632.456f, 20000, LV2_UNITS__hz,
         "http://lv2plug.in/ns/ext/port-props#logarithmic", nullptr},
        {"sc_solo", "SC Solo", ControlIn, 0, 0, 1, nullptr, LV2_CORE__toggled, nullptr},
        {"sc_on", "SC On", ControlIn, 0, 0, 1, nullptr, LV2_CORE__toggled, nullptr},
        {"sc_ext", "SC Ext", ControlIn, 0, 0, 1, nullptr, LV2_CORE__toggled, nullptr},
        {"attack_meter", "Attack gain", ControlOut, -15, 0, 15, db, "", nullptr},
        {"sustain_meter", "Sustain gain", ControlOut, -24, 0, 24, db, "", nullptr},
        {"latency", "Latency", ControlOut, 0, 0, 0, LV2_UNITS__frame, LV2_CORE__integer, LV2_CORE__latency},
    };
    // clang-format on
    const LilvPlugin* plugin = gFixture->plugin;
    // Has to stop the test on a mismatch, because the loop below uses one index for both the table
    // and the ports.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kNumPorts);
    LilvNode* audio = uri(LV2_CORE__AudioPort);
    LilvNode* control = uri(LV2_CORE__ControlPort);
    LilvNode* input = uri(LV2_CORE__InputPort);
    LilvNode* output = uri(LV2_CORE__OutputPort);
    LilvNode* unitPredicate = uri(LV2_UNITS__unit);
    LilvNode* designationPredicate = uri(LV2_CORE__designation);
    for (uint32_t i = 0; i < kNumPorts; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), row.symbol);
        LilvNode* name = lilv_port_get_name(plugin, port);
        EXPECT_STREQ(lilv_node_as_string(name), row.name);
        lilv_node_free(name);
        const bool isAudio = row.kind == AudioIn || row.kind == AudioOut;
        EXPECT_TRUE(lilv_port_is_a(plugin, port, isAudio ? audio : control));
        EXPECT_TRUE(lilv_port_is_a(plugin, port, (row.kind == AudioIn || row.kind == ControlIn) ? input : output));
        if (!isAudio) {
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            // lilv leaves a pointer null when the port does not state that value, so all three are
            // checked before they are read.
            ASSERT_TRUE(def && min && max);
            EXPECT_FLOAT_EQ(lilv_node_as_float(min), row.minimum);
            // The table holds rounded decimals, hence the tolerance. The SC Freq default is the
            // middle of a logarithmic range, 20 * 1000^0.5 = 632.4555, and the row says 632.456,
            // less than 0.001 away.
            EXPECT_NEAR(lilv_node_as_float(def), row.defaultValue, 1e-3);
            EXPECT_FLOAT_EQ(lilv_node_as_float(max), row.maximum);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
        }
        LilvNodes* units = lilv_port_get_value(plugin, port, unitPredicate);
        // No unit is compared as an empty string, so a row with nullptr also requires that the
        // port declares none. The designation below works the same way.
        EXPECT_EQ(units ? std::string(lilv_node_as_uri(lilv_nodes_get_first(units))) : "",
                  row.unit ? row.unit : "");
        lilv_nodes_free(units);
        // The whole string becomes one URI, so a row names at most one property; an empty one
        // skips the check and does not forbid properties.
        if (*row.properties) {
            LilvNode* property = uri(row.properties);
            EXPECT_TRUE(lilv_port_has_property(plugin, port, property)) << row.properties;
            lilv_node_free(property);
        }
        LilvNodes* designation = lilv_port_get_value(plugin, port, designationPredicate);
        EXPECT_EQ(designation ? std::string(lilv_node_as_uri(lilv_nodes_get_first(designation))) : "",
                  row.designation ? row.designation : "");
        lilv_nodes_free(designation);
    }
    // Link's enumeration.
    LilvScalePoints* points = lilv_port_get_scale_points(plugin, lilv_plugin_get_port_by_index(plugin, 12));
    // Keyed by value, so the order in which lilv lists the points does not matter, and comparing
    // whole maps also catches an extra label.
    std::map<float, std::string> labels;
    LILV_FOREACH(scale_points, it, points) {
        const LilvScalePoint* point = lilv_scale_points_get(points, it);
        labels[lilv_node_as_float(lilv_scale_point_get_value(point))] = lilv_node_as_string(lilv_scale_point_get_label(point));
    }
    lilv_scale_points_free(points);
    EXPECT_EQ(labels, (std::map<float, std::string>{{0.f, "Dual mono"}, {1.f, "Stereo"}}));

    LilvNode* hardRt = uri(LV2_CORE__hardRTCapable);
    LilvNodes* optional = lilv_plugin_get_optional_features(plugin);
    EXPECT_TRUE(lilv_nodes_contains(optional, hardRt));
    lilv_nodes_free(optional);
    EXPECT_TRUE(lilv_plugin_has_latency(plugin));
    // The last row of the table above.
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), 19u);
    for (LilvNode* node : {audio, control, input, output, unitPredicate, designationPredicate, hardRt}) lilv_node_free(node);
}

// The limits from both sides: 1000 itself is refused and 1000.5 accepted. At the top, FLT_MAX is
// accepted while 1e300, finite as a double but too large for a float, is refused like infinity.
TEST_F(Lv2Bundle, OnlyAFiniteRateAboveOneThousandMakesAnInstance) {
    const struct {
        double rate;
        bool made;
    } cases[] = {{48000.0, true}, {1000.5, true}, {static_cast<double>(FLT_MAX), true},
                 {1000.0, false}, {0.0, false}, {-48000.0, false}, {NAN, false}, {INFINITY, false},
                 {1e300, false}};
    for (const auto& c : cases) {
        LilvInstance* instance = lilv_plugin_instantiate(gFixture->plugin, c.rate, gFixture->urids.features);
        EXPECT_EQ(instance != nullptr, c.made) << "rate " << c.rate;
        if (instance) lilv_instance_free(instance);
    }
}

// Besides the names, this pins the order: position N in the sorted URIs must be factory program N,
// which presetState() relies on.
TEST_F(Lv2Bundle, ThePresetsAreTheThirtyFactoryPrograms) {
    const std::vector<std::string> presets = presetUris();
    ASSERT_EQ(presets.size(), 30u);
    LilvNode* label = uri(LILV_NS_RDFS "label");
    // presets is indexed up to kNumPrograms, so that constant must not exceed the 30 asserted
    // above.
    for (int program = 0; program < kNumPrograms; ++program) {
        LilvNode* preset = uri(presets[program].c_str());
        lilv_world_load_resource(gFixture->world, preset);
        LilvNode* name = lilv_world_get(gFixture->world, preset, label, nullptr);
        ASSERT_NE(name, nullptr) << presets[program];
        EXPECT_STREQ(lilv_node_as_string(name), kFactoryPrograms[program].name);
        lilv_node_free(name);
        lilv_node_free(preset);
    }
    lilv_node_free(label);
}

// Every preset, applied as hosts apply them, sounds like the .so after effSetProgram and
// leaves the same chunk; the odd block size checks that nothing depends on 512.
TEST_F(Lv2Bundle, EveryPresetSoundsLikeTheSoProgram) {
    double worst = 0;
    for (int program = 0; program < kNumPrograms; ++program) {
        SCOPED_TRACE(kFactoryPrograms[program].name);
        const int block = program % 2 ? 333 : 512;
        // A new pair of instances for every program, so that no envelope or parameter is carried
        // over from the one before.
        Lv2Run lv2;
        ASSERT_NE(lv2.instance, nullptr);
        LilvState* state = presetState(program);
        ASSERT_NE(state, nullptr);
        lv2.restore(state);
        lilv_state_free(state);
        SoRun so;
        ASSERT_TRUE(so.plugin);
        dispatch(*so.plugin, kEffSetProgram, 0, program);
        // No audio has run yet, so the port values of the preset are still waiting in the host's
        // buffers: the match has to come from the chunk property alone.
        EXPECT_EQ(lv2.chunk(), so.chunk());
        const Audio a = lv2.process(gFixture->loop, gFixture->kick, block);
        const Audio b = so.process(gFixture->loop, gFixture->kick, block);
        const double difference = maxDifference(a, b);
        EXPECT_LE(difference, 1e-6);
        // Without this, two plug-ins that both passed the input through would agree perfectly and
        // the test would prove nothing.
        EXPECT_GT(maxDifference(a, gFixture->loop), 1e-3) << "the preset changed nothing";
        worst = std::max(worst, difference);
        // By now the plug-in has also read the port values of the preset, so this shows that they
        // agree with its chunk.
        EXPECT_EQ(lv2.chunk(), so.chunk()) << "processing changed the parameters";
    }
    std::printf("largest difference over the 30 presets: %g\n", worst);
}

// Settings made on the ports, in the units users read, against the same settings made
// on the .so with normalised values.
TEST_F(Lv2Bundle, PortSettingsSoundLikeTheSameSettingsOnTheSo) {
    struct Setting {
        const char* symbol;
        float portValue;
        int parameter;
        float normalised;
    };
    // Each row gives one setting twice, by its place in the port's range. Attack -6 dB in -15 to
    // 15 is 9/30 = 0.3, sustain 12 dB in -24 to 24 is 36/48 = 0.75, and output 3 dB in -20 to 6 is
    // 23/26. Frequency is logarithmic over three decades from 20 Hz: 2000 Hz gives log10(100)/3 =
    // 2/3.
    const std::vector<std::vector<Setting>> cases = {
        {{"attack", -6.f, 2, 0.3f}, {"sustain", 12.f, 3, 0.75f}, {"mix", 50.f, 5, 0.5f}},
        {{"output", 3.f, 4, 23.f / 26.f}, {"limit", 0.f, 6, 0.f}, {"link", 0.f, 7, 0.f}},
        {{"sc_on", 1.f, 10, 1.f}, {"sc_freq", 2000.f, 8, 2.f / 3.f}, {"attack", 15.f, 2, 1.f}},
        {{"sc_on", 1.f, 10, 1.f}, {"sc_solo", 1.f, 9, 1.f}, {"sc_freq", 150.f, 8, std::log10(7.5f) / 3.f}},
        {{"sc_ext", 1.f, 11, 1.f}, {"sustain", -24.f, 3, 0.f}},
        {{"active", 0.f, 1, 0.f}},
    };
    double worst = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        Lv2Run lv2;
        SoRun so;
        ASSERT_TRUE(lv2.instance && so.plugin);
        for (const Setting& s : cases[c]) {
            lv2.control(s.symbol) = s.portValue;
            setParameter(*so.plugin, s.parameter, s.normalised);
        }
        const Audio a = lv2.process(gFixture->loop, gFixture->kick, 256);
        const Audio b = so.process(gFixture->loop, gFixture->kick, 256);
        // A frequency typed in Hz maps to the nearest normalised value, not to the rounded
        // one the .so was given: compare those cases by sound only, with the same 1e-6.
        const double difference = maxDifference(a, b);
        EXPECT_LE(difference, 1e-6);
        worst = std::max(worst, difference);
        if (std::string(cases[c][0].symbol) == "active") {
            // Active is off before the first run, so the output is expected to be dry from frame
            // 0, with no fade, and exactly so.
            EXPECT_EQ(maxDifference(a, gFixture->loop), 0.0);
        }
    }
    std::printf("largest difference over the port settings: %g\n", worst);
}

// A saved state (written as Turtle, as a host's session keeps it) restores the same chunk
// and the same sound in a new instance.
TEST_F(Lv2Bundle, SavedStateRestoresExactlyInANewInstance) {
    Lv2Run first;
    LilvState* preset = presetState(12);  // "13 SC Kick Ducking"
    first.restore(preset);
    lilv_state_free(preset);
    // Moves the settings away from the preset, so that a restore which only brought back the
    // preset would be noticed. Attack 4.5 dB is 19.5/30 = 0.65, the third value in the text
    // checked below.
    first.control("attack") = 4.5f;
    first.control("link") = 0.f;
    // Has to come before save(): the run is what carries the two port changes into the plug-in's
    // parameters and so into its chunk.
    const Audio before = first.process(gFixture->loop, gFixture->kick, 512);
    LilvState* saved = first.save();
    ASSERT_NE(saved, nullptr);
    // The chunk is the one property; port values are kept apart from the properties in a lilv
    // state.
    EXPECT_EQ(lilv_state_get_num_properties(saved), 1u);
    char* text = lilv_state_to_string(gFixture->world, &gFixture->urids.map, &gFixture->urids.unmap, saved,
                                      "urn:test:saved", nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find(first.chunk()), std::string::npos) << text;
    LilvState* reread = lilv_state_new_from_string(gFixture->world, &gFixture->urids.map, text);
    lilv_free(text);
    ASSERT_NE(reread, nullptr);
    EXPECT_TRUE(lilv_state_equals(saved, reread));

    Lv2Run second;
    second.restore(reread);
    EXPECT_EQ(second.chunk(), first.chunk());
    // rfind with position 0 tests for a prefix. After the tag comes the program index 12, then the
    // values in parameter order: 1 is Active, 2 is Attack at 0.65 and 3 is Sustain at 0.7.
    EXPECT_EQ(second.chunk().rfind("FENROWDESIGNER_V1:12:0.000000,1.000000,0.650000,0.700000,", 0), 0u)
        << second.chunk();
    Lv2Run fresh;
    fresh.restore(reread);
    const Audio again = fresh.process(gFixture->loop, gFixture->kick, 512);
    // Exact equality can be asked for because both instances were new and ran the same input in
    // the same blocks.
    EXPECT_EQ(maxDifference(before, again), 0.0);
    lilv_state_free(reread);
    lilv_state_free(saved);
}

// Builds a preset with the chunk property and no port values. The chunk goes into a quoted Turtle
// string as it is, so it must not contain a quote, a backslash or a line break. The caller frees
// the result.
LilvState* stateWithChunk(const std::string& chunk) {
    const std::string turtle =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
        "<urn:test:from-vst> a pset:Preset ;\n"
        "\tlv2:appliesTo <" + std::string(kUri) + "> ;\n"
        "\tstate:state [ <" + kChunkKey + "> \"" + chunk + "\" ] .\n";
    return lilv_state_new_from_string(gFixture->world, &gFixture->urids.map, turtle.c_str());
}

// A chunk the VST 2 build saved (effGetChunk of the .so; the DLL writes the same text)
// gives the LV2 plug-in the same parameters, program and sound.
TEST_F(Lv2Bundle, ChunkSavedByTheVstBuildRestoresTheSameParameters) {
    SoRun so;
    ASSERT_TRUE(so.plugin);
    dispatch(*so.plugin, kEffSetProgram, 0, 21);  // "22 Trap Hi-Hat Crisp"
    // At most six decimals, as many as the chunk writes, so the text holds these values without
    // further rounding.
    const float values[12] = {0.f, 1.f, 0.123457f, 0.654321f, 0.7f, 0.85f, 0.f, 0.f, 0.41f, 0.f, 1.f, 0.f};
    for (int i = 0; i < 12; ++i) setParameter(*so.plugin, i, values[i]);
    const std::string vstChunk = so.chunk();
    ASSERT_EQ(vstChunk, "FENROWDESIGNER_V1:21:0.000000,1.000000,0.123457,0.654321,0.700000,0.850000,"
                        "0.000000,0.000000,0.410000,0.000000,1.000000,0.000000,");
    LilvState* state = stateWithChunk(vstChunk);
    ASSERT_NE(state, nullptr);
    Lv2Run lv2;
    lv2.restore(state);  // no port values: the parameters come from the chunk alone
    lilv_state_free(state);
    EXPECT_EQ(lv2.chunk(), vstChunk);
    SoRun fresh;  // the chunk applied to a new .so instance, as a VST 2 host reloads it
    // The length is passed without the terminating zero.
    dispatch(*fresh.plugin, kEffSetChunk, 0, static_cast<intptr_t>(vstChunk.size()),
             const_cast<char*>(vstChunk.data()));
    const Audio a = lv2.process(gFixture->loop, gFixture->kick, 512);
    const Audio b = fresh.process(gFixture->loop, gFixture->kick, 512);
    EXPECT_LE(maxDifference(a, b), 1e-6);
    // The ports still hold their defaults, such as Attack at 9 dB, which is 24/30 = 0.8, against
    // 0.123457 in the chunk. A plug-in that copied every port at each run would have overwritten
    // the chunk by now.
    EXPECT_EQ(lv2.chunk(), vstChunk) << "the untouched ports overrode the restored chunk";

    // A later change on a port wins, as on any LV2 plug-in.
    lv2.control("attack") = 0.f;
    lv2.process(gFixture->loop, gFixture->kick, 512);
    // 0 dB is 15/30 = 0.5. Sustain right after it is still 0.654321, so only the port that moved
    // has taken over.
    EXPECT_NE(lv2.chunk().find(",0.500000,0.654321,"), std::string::npos) << lv2.chunk();
}

TEST_F(Lv2Bundle, AChunkOfAnotherProductChangesNothing) {
    Lv2Run lv2;
    const std::string before = lv2.chunk();
    // One instance takes all three in turn, so a change made by one would still show in the checks
    // after it.
    for (const char* chunk : {"FENROWDESIGNER_V2:3:0.5,0.5,", "OTHER", ""}) {
        LilvState* state = stateWithChunk(chunk);
        ASSERT_NE(state, nullptr);
        lv2.restore(state);
        lilv_state_free(state);
        EXPECT_EQ(lv2.chunk(), before) << chunk;
    }
}

// The whole log as text, or an empty string when there is no file yet, so a test can compare a
// copy from before with one from after.
std::string crashLog() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::ifstream file(std::string(config ? config : "") + "/FenrowAudio/CrashReports/host_shield_log.txt");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A control port the host disconnects (connect_port with no buffer) leaves its parameter as
// it is, and no run faults on it; connected again, the parameter follows it only once its
// value differs from the last one seen. Ports from the first control to the last.
TEST_F(Lv2Bundle, ADisconnectedControlPortLeavesItsParameterAlone) {
    const std::string logBefore = crashLog();
    // 64 frames are enough, since this test compares parameters and not sound.
    Audio shortIn;
    shortIn.left.assign(gFixture->loop.left.begin(), gFixture->loop.left.begin() + 64);
    shortIn.right.assign(gFixture->loop.right.begin(), gFixture->loop.right.begin() + 64);
    // For Attack, the parameter goes to 0.3 with -6 dB, stays there while 12 lies in the unread
    // buffer and when -6 is connected again, and moves to 0.8 only with 9.
    struct Case {
        const char* symbol;
        float first, meanwhile, second;
    };
    for (const Case c : {Case{"active", 0.f, 1.f, 1.f}, Case{"attack", -6.f, 12.f, 9.f},
                         Case{"sc_freq", 2000.f, 150.f, 300.f}, Case{"sc_ext", 1.f, 0.f, 0.f}}) {
        SCOPED_TRACE(c.symbol);
        // Two reference instances that stay connected supply the expected chunks, so the test
        // needs no conversion to normalised values of its own.
        Lv2Run lv2, expectFirst, expectSecond;
        ASSERT_TRUE(lv2.instance && expectFirst.instance && expectSecond.instance);
        expectFirst.control(c.symbol) = c.first;
        expectSecond.control(c.symbol) = c.second;
        expectFirst.process(shortIn, shortIn, 64);
        expectSecond.process(shortIn, shortIn, 64);
        // If both values gave the same chunk, the checks below could not tell a parameter that
        // follows from one that stays.
        ASSERT_NE(expectFirst.chunk(), expectSecond.chunk());

        lv2.control(c.symbol) = c.first;
        lv2.process(shortIn, shortIn, 64);
        EXPECT_EQ(lv2.chunk(), expectFirst.chunk()) << "the connected port is followed";
        const uint32_t port = lv2.index.at(c.symbol);
        lilv_instance_connect_port(lv2.instance, port, nullptr);
        lv2.control(c.symbol) = c.meanwhile;  // a buffer the plug-in no longer reads
        lv2.process(shortIn, shortIn, 64);
        EXPECT_EQ(lv2.chunk(), expectFirst.chunk()) << "disconnected, the parameter stays";
        // Starts at the value the plug-in saw last, so the reconnection alone must change nothing.
        float again = c.first;
        lilv_instance_connect_port(lv2.instance, port, &again);
        lv2.process(shortIn, shortIn, 64);
        EXPECT_EQ(lv2.chunk(), expectFirst.chunk());
        again = c.second;
        lv2.process(shortIn, shortIn, 64);
        EXPECT_EQ(lv2.chunk(), expectSecond.chunk()) << "connected again, a new value is followed";
    }
    EXPECT_EQ(crashLog(), logBefore) << "no run faulted on the missing buffer";
}

// The host hands run() an output buffer it cannot write: the shield logs
// "HostProcessReplacing" once, the pass-through of that block is guarded too, and from
// then on the audio passes through unchanged, as in the .so.
TEST_F(Lv2Bundle, AFaultInRunPassesTheAudioThroughFromThenOn) {
    // Earlier tests or runs may have left entries, so only what is added after this point counts.
    const std::string logBefore = crashLog();
    Lv2Run lv2;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // A private page without write permission: reading it works, and the first sample written to
    // it faults.
    float* readOnly = static_cast<float*>(mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(readOnly, MAP_FAILED);
    const uint32_t frames = 256;
    // The whole block has to lie inside the mapping, so that the fault comes from the page's
    // protection and not from running past its end.
    ASSERT_GE(page, frames * sizeof(float));
    std::vector<float> inL(gFixture->loop.left.begin(), gFixture->loop.left.begin() + frames);
    std::vector<float> inR(gFixture->loop.right.begin(), gFixture->loop.right.begin() + frames);
    std::vector<float> silence(frames, 0.f), outL(frames), outR(frames);
    bool processedBefore = false, passedThroughAfter = true;
    // The thread shares the buffers and both flags by reference; they are read again only after
    // join(), so no lock is needed.
    std::thread audio([&] {
        lilv_instance_connect_port(lv2.instance, 0, inL.data());
        lilv_instance_connect_port(lv2.instance, 1, inR.data());
        lilv_instance_connect_port(lv2.instance, 2, silence.data());
        lilv_instance_connect_port(lv2.instance, 3, silence.data());
        lilv_instance_connect_port(lv2.instance, 4, outL.data());
        lilv_instance_connect_port(lv2.instance, 5, outR.data());
        lilv_instance_run(lv2.instance, frames);
        // Shows that the plug-in was changing the audio before the fault, so the pass-through
        // later is a real change.
        processedBefore = outL != inL;
        // Only the left output is made unwritable; the right one stays connected to its normal
        // buffer.
        lilv_instance_connect_port(lv2.instance, 4, readOnly);
        lilv_instance_run(lv2.instance, frames);
        lilv_instance_connect_port(lv2.instance, 4, outL.data());
        for (int block = 0; block < 4; ++block) {
            // Clears the last block's result, so that a run that writes nothing cannot pass on old
            // samples.
            std::fill(outL.begin(), outL.end(), 0.f);
            lilv_instance_run(lv2.instance, frames);
            passedThroughAfter = passedThroughAfter && outL == inL && outR == inR;
        }
    });
    audio.join();
    munmap(readOnly, page);
    EXPECT_TRUE(processedBefore);
    EXPECT_TRUE(passedThroughAfter);
    // Cuts off the old content by length, which holds as long as the log is only appended to.
    const std::string entry = crashLog().substr(logBefore.size());
    EXPECT_NE(entry.find("  Component: HostProcessReplacing\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("  Exception: 0xC0000005 (EXCEPTION_ACCESS_VIOLATION)\n"), std::string::npos) << entry;
    // The first and the last place of the heading are the same only if it does not occur twice.
    EXPECT_EQ(entry.find("[FENROW HOST SHIELD ACTIVE]"), entry.rfind("[FENROW HOST SHIELD ACTIVE]")) << "one entry";
}

// "Active" is the host's bypass (lv2:enabled): switching it fades between the processed
// and the dry signal over 10 ms (480 frames at 48 kHz) instead of jumping.
TEST_F(Lv2Bundle, SwitchingActiveFadesBetweenProcessedAndDryIn10Ms) {
    const Audio& dry = gFixture->loop;
    constexpr int kBlock = 256, kOffAt = 40, kOnAt = 120, kFade = 480;
    SoRun so;  // always active: what the processed signal is
    // The reference runs without interruption in the same block size, so its detectors see the
    // same signal as those of the LV2 instance.
    const Audio wet = so.process(dry, gFixture->kick, kBlock);
    Lv2Run lv2;
    Audio out;
    out.left.resize(dry.frames());
    out.right.resize(dry.frames());
    Audio key = keyFor(dry, gFixture->kick);
    // Stops after 200 blocks, or 51200 frames. SetUp() guarantees a loop longer than that, so
    // every block here is a full one.
    for (int block = 0; block * kBlock < static_cast<int>(dry.frames()) && block < 200; ++block) {
        const size_t at = static_cast<size_t>(block) * kBlock;
        // The port changes between runs, so a switch falls on the first frame of a block: off at
        // 40 * 256 = 10240 and on again at 120 * 256 = 30720.
        lv2.control("active") = block >= kOffAt && block < kOnAt ? 0.f : 1.f;
        lilv_instance_connect_port(lv2.instance, 0, const_cast<float*>(&dry.left[at]));
        lilv_instance_connect_port(lv2.instance, 1, const_cast<float*>(&dry.right[at]));
        lilv_instance_connect_port(lv2.instance, 2, &key.left[at]);
        lilv_instance_connect_port(lv2.instance, 3, &key.right[at]);
        lilv_instance_connect_port(lv2.instance, 4, &out.left[at]);
        lilv_instance_connect_port(lv2.instance, 5, &out.right[at]);
        lilv_instance_run(lv2.instance, kBlock);
    }
    const size_t off = kOffAt * kBlock, on = kOnAt * kBlock;
    double beforeOff = 0, fadeError = 0, afterFade = 0;
    for (size_t i = 0; i < off; ++i) beforeOff = std::max(beforeOff, std::fabs(double(out.left[i]) - wet.left[i]));
    for (size_t i = 0; i < kFade; ++i) {
        // The share of the processed signal, already 479/480 on the first frame and 0 on the last.
        // At i = 239 it is 240/480 = 0.5, so dry 0.2 and wet 0.5 should give 0.35.
        const double g = double(kFade - 1 - i) / kFade;
        const size_t f = off + i;
        const double expected = dry.left[f] + g * (double(wet.left[f]) - dry.left[f]);
        fadeError = std::max(fadeError, std::fabs(out.left[f] - expected));
    }
    // From frame 10720, where the fade has ended, up to the frame where Active comes on again.
    for (size_t i = off + kFade; i < on; ++i) afterFade = std::max(afterFade, std::fabs(double(out.left[i]) - dry.left[i]));
    EXPECT_EQ(beforeOff, 0.0);
    EXPECT_LE(fadeError, 1e-6);
    EXPECT_EQ(afterFade, 0.0) << "bypassed: the dry input, bit for bit";
    // Switched on again: the first frame is one 480th of the way from the dry signal.
    EXPECT_LE(std::fabs(double(out.left[on]) - dry.left[on]), 2.0 / kFade);
    EXPECT_GT(maxDifference(out, dry), 1e-3);
}

}  // namespace

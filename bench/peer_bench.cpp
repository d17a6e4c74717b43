// Our Linux VST 2 module beside LV2 transient designers of other makers, in one run on the
// same material: 10 s of synthetic drums at 48 kHz, fed block by block at 512, 32 and 1
// frames, the plain transcription of our engine as the yardstick. The LV2 plug-ins are
// loaded through lilv and driven as a host would (run() per block, every control port at
// its default); they are black boxes. A mono plug-in runs as two instances, one per channel.
// Prints ns per stereo frame (median of the passes, the subjects taking turns within each
// pass) and never fails on speed; it fails only when our module cannot be loaded or
// driven. A peer that is not installed is skipped.
//
// usage: fenrow_peer_bench <FenrowDesigner.so> [--passes N] [--seconds S] [--host-ftz]
//                          [--lv2-path DIR[:DIR...]]
// --lv2-path searches these folders before LV2_PATH (or lilv's default folders).
// --host-ftz runs every subject with flush-to-zero and denormals-are-zero already set, as
// many hosts run their audio threads.
// LV2_PATH, when set, names the LV2 folders to search (lilv's own rule).
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/block_parameters.h"
#include "plugin/factory_programs.h"
#include "plugin/vst2_abi.h"
#include "tests/dsp/reference_engine.h"
#include "tests/dsp/test_signals.h"

namespace {

// The LV2 plug-ins timed beside ours: label and URI. One line per plug-in (an LV2 build of our
// own goes here too, its bundle's folder named with --lv2-path); a URI that is not installed
// is reported and skipped.
struct Lv2Subject {
    const char* label;
    const char* uri;
};
const Lv2Subject kLv2Subjects[] = {
    {"FenrowDesigner.lv2 (LV2)", "urn:fenrow-audio:FenrowDesigner"},
    {"MDA Transient (LV2)", "http://drobilla.net/plugins/mda/Transient"},
    {"SWH Transient mangler (LV2)", "http://plugin.org.uk/swh-plugins/transient"},
    {"Calf Transient Designer (LV2)", "http://calf.sourceforge.net/plugins/TransientDesigner"},
};

constexpr double kRate = 48000.0;
constexpr int kBlockSizes[] = {512, 32, 1};
constexpr int kMaxBlock = 512;

// One thing that processes stereo blocks.
struct Subject {
    std::string label;
    std::function<void(const float* inL, const float* inR, float* outL, float* outR, int frames)> process;
    std::function<void(int blockSize)> prepare;  // before each pass
};

// ---------------------------------------------------------------------------------------
// LV2 through lilv

// The URID map the peers ask for: a plain table, filled while they instantiate.
struct UridTable {
    std::vector<std::string> uris;
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri) {
        auto* self = static_cast<UridTable*>(handle);
        for (size_t i = 0; i < self->uris.size(); ++i)
            if (self->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        self->uris.emplace_back(uri);
        return static_cast<LV2_URID>(self->uris.size());
    }
    static const char* unmap(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
        auto* self = static_cast<UridTable*>(handle);
        return urid >= 1 && urid <= self->uris.size() ? self->uris[urid - 1].c_str() : nullptr;
    }
};

struct Lv2Host {
    LilvWorld* world = lilv_world_new();
    UridTable urids;
    LV2_URID_Map map{&urids, &UridTable::map};
    LV2_URID_Unmap unmap{&urids, &UridTable::unmap};
    int32_t minBlock = 1, maxBlock = kMaxBlock;
    LV2_Options_Option options[3];
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* features[5] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    Lv2Host() {
        lilv_world_load_all(world);
        const LV2_URID intType = map.map(map.handle, LV2_ATOM__Int);
        options[0] = {LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, LV2_BUF_SIZE__minBlockLength),
                      sizeof(int32_t), intType, &minBlock};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, LV2_BUF_SIZE__maxBlockLength),
                      sizeof(int32_t), intType, &maxBlock};
        options[2] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    }
    ~Lv2Host() { lilv_world_free(world); }
};

// One instance with every port connected: audio to the caller's buffers (set per block),
// controls to their defaults, atom ports to empty sequences, anything else to scratch.
struct Lv2Instance {
    LilvInstance* instance = nullptr;
    std::vector<uint32_t> audioIn, audioOut, atomOut;
    std::vector<float> controls;
    std::vector<std::vector<float>> scratch;
    std::vector<std::vector<uint64_t>> atoms;  // 8-byte aligned atom buffers
    ~Lv2Instance() {
        if (instance) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }
};

std::unique_ptr<Lv2Instance> instantiate(Lv2Host& host, const LilvPlugin* plugin) {
    auto inst = std::make_unique<Lv2Instance>();
    inst->instance = lilv_plugin_instantiate(plugin, kRate, host.features);
    if (!inst->instance) return nullptr;
    LilvWorld* w = host.world;
    LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> mins(ports), maxs(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
    inst->controls.assign(ports, 0.f);
    inst->scratch.reserve(ports);
    inst->atoms.reserve(ports);
    const LV2_URID sequenceType = host.map.map(host.map.handle, LV2_ATOM__Sequence);
    const LV2_URID chunkType = host.map.map(host.map.handle, LV2_ATOM__Chunk);
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool isInput = lilv_port_is_a(plugin, port, input);
        if (lilv_port_is_a(plugin, port, audio)) {
            (isInput ? inst->audioIn : inst->audioOut).push_back(i);
        } else if (lilv_port_is_a(plugin, port, control)) {
            float value = std::isnan(defaults[i]) ? (std::isnan(mins[i]) ? 0.f : mins[i]) : defaults[i];
            inst->controls[i] = value;
            lilv_instance_connect_port(inst->instance, i, &inst->controls[i]);
        } else if (lilv_port_is_a(plugin, port, atom)) {
            inst->atoms.emplace_back(1024, 0);
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(inst->atoms.back().data());
            if (isInput) {
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->atom.type = sequenceType;
            } else {
                seq->atom.size = 1024 * 8 - sizeof(LV2_Atom);
                seq->atom.type = chunkType;
                inst->atomOut.push_back(i);
            }
            lilv_instance_connect_port(inst->instance, i, seq);
        } else {  // CV and anything else: a block of zeros
            inst->scratch.emplace_back(kMaxBlock, 0.f);
            lilv_instance_connect_port(inst->instance, i, inst->scratch.back().data());
        }
    }
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(input);
    lilv_node_free(atom);
    lilv_instance_activate(inst->instance);
    return inst;
}

// A stereo subject from an LV2 plug-in; nullptr (with the reason printed) when unavailable.
std::unique_ptr<Subject> lv2Subject(Lv2Host& host, const Lv2Subject& s,
                                    std::vector<std::unique_ptr<Lv2Instance>>& keep,
                                    const std::vector<float>& silence, std::vector<float>& sink) {
    LilvNode* uri = lilv_new_uri(host.world, s.uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(host.world), uri);
    lilv_node_free(uri);
    if (!plugin) {
        std::printf("skipped: %s (%s is not installed)\n", s.label, s.uri);
        return nullptr;
    }
    auto first = instantiate(host, plugin);
    if (!first || first->audioIn.empty() || first->audioOut.empty()) {
        std::printf("skipped: %s (cannot be instantiated with audio in and out)\n", s.label);
        return nullptr;
    }
    auto subject = std::make_unique<Subject>();
    const size_t firstKept = keep.size();
    const float* zero = silence.data();
    float* scratchOut = sink.data();
    if (first->audioIn.size() == 1) {  // mono: one instance per channel
        auto second = instantiate(host, plugin);
        if (!second) return nullptr;
        Lv2Instance* a = first.get();
        Lv2Instance* b = second.get();
        subject->label = std::string(s.label) + " x2";
        subject->process = [a, b, scratchOut](const float* inL, const float* inR, float* outL,
                                              float* outR, int frames) {
            lilv_instance_connect_port(a->instance, a->audioIn[0], const_cast<float*>(inL));
            lilv_instance_connect_port(a->instance, a->audioOut[0], outL);
            for (size_t o = 1; o < a->audioOut.size(); ++o)
                lilv_instance_connect_port(a->instance, a->audioOut[o], scratchOut);
            lilv_instance_run(a->instance, static_cast<uint32_t>(frames));
            lilv_instance_connect_port(b->instance, b->audioIn[0], const_cast<float*>(inR));
            lilv_instance_connect_port(b->instance, b->audioOut[0], outR);
            for (size_t o = 1; o < b->audioOut.size(); ++o)
                lilv_instance_connect_port(b->instance, b->audioOut[o], scratchOut);
            lilv_instance_run(b->instance, static_cast<uint32_t>(frames));
        };
        keep.push_back(std::move(first));
        keep.push_back(std::move(second));
    } else {
        Lv2Instance* a = first.get();
        subject->label = s.label;
        subject->process = [a, zero, scratchOut](const float* inL, const float* inR, float* outL,
                                                 float* outR, int frames) {
            const float* ins[2] = {inL, inR};
            for (size_t i = 0; i < a->audioIn.size(); ++i)  // a sidechain hears silence
                lilv_instance_connect_port(a->instance, a->audioIn[i], const_cast<float*>(i < 2 ? ins[i] : zero));
            float* outs[2] = {outL, outR};
            for (size_t o = 0; o < a->audioOut.size(); ++o)
                lilv_instance_connect_port(a->instance, a->audioOut[o], o < 2 ? outs[o] : scratchOut);
            lilv_instance_run(a->instance, static_cast<uint32_t>(frames));
        };
        keep.push_back(std::move(first));
    }
    // Output sequences get their capacity back before every pass (a plug-in writes its size
    // into them); input sequences stay empty.
    std::vector<Lv2Instance*> mine;
    for (size_t i = firstKept; i < keep.size(); ++i)
        mine.push_back(keep[i].get());
    subject->prepare = [mine](int) {
        for (Lv2Instance* inst : mine)
            for (auto& buffer : inst->atoms) {
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
                if (seq->atom.size != sizeof(LV2_Atom_Sequence_Body))
                    seq->atom.size = static_cast<uint32_t>(buffer.size() * 8 - sizeof(LV2_Atom));
            }
    };
    return subject;
}

// ---------------------------------------------------------------------------------------
// Our module through its VST 2 entry point

intptr_t VST2_CALL quietHost(Vst2Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == kAudioMasterVersion ? 2400 : 0;  // nothing else is answered
}

struct VstModule {
    void* handle = nullptr;
    Vst2Effect* effect = nullptr;
    ~VstModule() {
        if (effect) {
            effect->dispatcher(effect, kEffMainsChanged, 0, 0, nullptr, 0.f);
            effect->dispatcher(effect, kEffClose, 0, 0, nullptr, 0.f);
        }
        if (handle) dlclose(handle);
    }
};

bool openVst(VstModule& m, const char* path) {
    m.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return false;
    }
    using Entry = Vst2PluginEntry;
    const auto entry = reinterpret_cast<Entry>(dlsym(m.handle, "VSTPluginMain"));
    m.effect = entry ? entry(quietHost) : nullptr;
    if (!m.effect || m.effect->magic != kVst2Magic || !m.effect->processReplacing || m.effect->numInputs < 2) {
        std::fprintf(stderr, "VSTPluginMain gave no usable effect record\n");
        m.effect = nullptr;
        return false;
    }
    Vst2Effect* e = m.effect;
    e->dispatcher(e, kEffOpen, 0, 0, nullptr, 0.f);
    e->dispatcher(e, kEffSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    e->dispatcher(e, kEffSetBlockSize, 0, kMaxBlock, nullptr, 0.f);
    e->dispatcher(e, kEffSetProgram, 0, 0, nullptr, 0.f);  // "01 Snare Punch Slam"
    e->dispatcher(e, kEffMainsChanged, 0, 1, nullptr, 0.f);
    return true;
}

// ---------------------------------------------------------------------------------------

struct Timing {
    double median = 0, best = 0;
};

// One pass of a subject over the whole material, ns per frame.
double timePass(Subject& s, const StereoSignal& drums, int block, std::vector<float>& outL,
                std::vector<float>& outR) {
    const int frames = drums.frames();
    if (s.prepare) s.prepare(block);
    const auto start = std::chrono::steady_clock::now();
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        s.process(drums.left.data() + at, drums.right.data() + at, outL.data() + at, outR.data() + at, n);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return ns / frames;
}

Timing summary(std::vector<double> perFrame) {
    std::sort(perFrame.begin(), perFrame.end());
    return {perFrame[perFrame.size() / 2], perFrame.front()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fenrow_peer_bench <FenrowDesigner.so> [--passes N] [--seconds S] [--host-ftz] [--lv2-path DIRS]\n");
        return 2;
    }
    int passes = 5;
    double seconds = 10.0;
    bool hostFtz = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--host-ftz") == 0) hostFtz = true;
        else if (i + 1 < argc && std::strcmp(argv[i], "--passes") == 0) passes = std::max(1, std::atoi(argv[++i]));
        else if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(0.1, std::atof(argv[++i]));
        else if (i + 1 < argc && std::strcmp(argv[i], "--lv2-path") == 0) {
            const char* home = std::getenv("HOME");
            const char* current = std::getenv("LV2_PATH");
            const std::string fallback = std::string(home ? home : "") + "/.lv2:/usr/local/lib/lv2:/usr/lib/lv2";
            // Each folder made absolute: lilv takes a relative one for a malformed URI and
            // crashes in lilv_world_load_all (lilv 0.24).
            std::string folders;
            std::stringstream given(argv[++i]);
            for (std::string folder; std::getline(given, folder, ':');)
                if (!folder.empty()) folders += std::filesystem::absolute(folder).lexically_normal().string() + ":";
            const std::string path = folders + (current && *current ? current : fallback.c_str());
            setenv("LV2_PATH", path.c_str(), 1);  // read by lilv_world_load_all
        }
    }
    if (hostFtz) _mm_setcsr(_mm_getcsr() | 0x8040u);
    const StereoSignal drums = drumLoop(kRate, seconds);
    const int frames = drums.frames();
    std::vector<float> silence(kMaxBlock, 0.f), sink(kMaxBlock, 0.f);
    std::vector<float> silentSide(frames, 0.f);

    std::vector<std::unique_ptr<Subject>> subjects;

    // The plain transcription: the yardstick, default program, in the host thread's denormal
    // mode like every subject (flush-to-zero and denormals-are-zero only with --host-ftz).
    const BlockParameters plainParams = buildBlockParameters(kFactoryPrograms[0].values.data());
    PlainEngine plain;
    plain.sampleRate = static_cast<float>(kRate);
    auto plainSubject = std::make_unique<Subject>();
    plainSubject->label = "plain transcription";
    const float* zeroSide = silentSide.data();
    plainSubject->process = [&plain, &plainParams, zeroSide](const float* inL, const float* inR, float* oL,
                                                             float* oR, int n) {
        referenceProcessBlock<float>(plain, inL, inR, zeroSide, zeroSide, oL, oR, n, plainParams);
    };
    subjects.push_back(std::move(plainSubject));

    VstModule ours;
    if (!openVst(ours, argv[1])) return 1;
    Vst2Effect* effect = ours.effect;
    auto oursSubject = std::make_unique<Subject>();
    oursSubject->label = "FenrowDesigner.so (VST 2)";
    const float* side = silence.data();
    oursSubject->process = [effect, side](const float* inL, const float* inR, float* oL, float* oR, int n) {
        float* inputs[4] = {const_cast<float*>(inL), const_cast<float*>(inR), const_cast<float*>(side),
                            const_cast<float*>(side)};
        float* outputs[2] = {oL, oR};
        effect->processReplacing(effect, inputs, outputs, n);
    };
    oursSubject->prepare = [effect](int block) {
        effect->dispatcher(effect, kEffMainsChanged, 0, 0, nullptr, 0.f);
        effect->dispatcher(effect, kEffSetBlockSize, 0, block, nullptr, 0.f);
        effect->dispatcher(effect, kEffMainsChanged, 0, 1, nullptr, 0.f);
    };
    const size_t oursIndex = subjects.size();
    subjects.push_back(std::move(oursSubject));

    Lv2Host host;
    std::vector<std::unique_ptr<Lv2Instance>> instances;
    for (const Lv2Subject& s : kLv2Subjects)
        if (auto subject = lv2Subject(host, s, instances, silence, sink)) subjects.push_back(std::move(subject));

    std::printf("%.0f s of drums at %.0f kHz, %d passes, ns per stereo frame (median; best in brackets)%s\n",
                seconds, kRate / 1000, passes, hostFtz ? ", host thread with FTZ and DAZ" : "");
    std::printf("%-36s", "");
    for (int block : kBlockSizes) std::printf(" %10d frames     ", block);
    std::printf("\n");
    // The subjects take turns within every pass, so that a minute in which other machines
    // load the host falls on all of them alike, not on whichever subject ran then; ratios
    // are of the medians. Pass 0 warms up. All write the same output buffers, as when each
    // ran its passes in a row: buffers of their own would make the data the passes stream
    // through six times as large as one subject's.
    std::vector<float> outL(frames), outR(frames);
    const auto oursMadeSound = [&] {
        double energy = 0;
        bool finite = true;
        for (int f = 0; f < frames; ++f) {
            finite = finite && std::isfinite(outL[f]) && std::isfinite(outR[f]);
            energy += std::fabs(outL[f]) + std::fabs(outR[f]);
        }
        return finite && energy != 0;
    };
    std::vector<std::vector<Timing>> table(subjects.size());
    for (int block : kBlockSizes) {
        std::vector<std::vector<double>> perFrame(subjects.size());
        for (int pass = 0; pass <= passes; ++pass)
            for (size_t i = 0; i < subjects.size(); ++i) {
                const double ns = timePass(*subjects[i], drums, block, outL, outR);
                if (pass > 0) perFrame[i].push_back(ns);
                if (i == oursIndex && pass == passes && !oursMadeSound()) {
                    std::fprintf(stderr, "our module gave non-finite or silent output\n");
                    return 1;
                }
            }
        for (size_t i = 0; i < subjects.size(); ++i) table[i].push_back(summary(perFrame[i]));
    }
    for (size_t i = 0; i < subjects.size(); ++i) {
        std::printf("%-36s", subjects[i]->label.c_str());
        for (const Timing& t : table[i]) std::printf(" %9.2f (%7.2f)   ", t.median, t.best);
        std::printf("\n");
    }
    std::printf("\nplain transcription / each (higher is faster):\n");
    for (size_t i = 1; i < subjects.size(); ++i) {
        std::printf("%-36s", subjects[i]->label.c_str());
        for (size_t b = 0; b < table[i].size(); ++b) std::printf(" %9.1fx           ", table[0][b].median / table[i][b].median);
        std::printf("\n");
    }
    for (size_t i = 2; i < subjects.size(); ++i) {
        std::printf("%s / ours:", subjects[i]->label.c_str());
        for (size_t b = 0; b < table[i].size(); ++b) std::printf("  %d: %.2fx", kBlockSizes[b], table[i][b].median / table[1][b].median);
        std::printf("\n");
    }
    const Timing& one = table[1][2];
    const Timing& big = table[1][0];
    std::printf("ours, per-call cost at 1 frame beyond the per-frame work: %.1f ns\n", one.median - big.median);
    return 0;
}

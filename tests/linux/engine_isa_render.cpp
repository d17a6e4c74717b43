// fenrow-isa-render: renders a WAV through the plug-in core linked in (not loaded), with
// the engine's instruction set chosen on the command line. The plug-in itself always
// takes the widest set the CPU has; this lets the cross-front test compare the SSE2
// kernels of the DLL's and the .so's toolchains on a machine that has AVX2 as well.
// Built in both trees; the Windows build runs under Wine.
//
//   fenrow-isa-render --isa sse2|auto --program N --block B IN.wav SIDECHAIN.wav OUT.wav
//   (N as in the program names, 1-30; both files stereo at the same rate)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/engine_kernel.h"
#include "plugin/vst_entry.h"
#include "tools/render/wav_file.h"
#include "tools/vsthost/plugin_loader.h"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "fenrow-isa-render: %s\n", message.c_str());
    return 2;
}

bool readStereo(const std::string& path, AudioSignal& audio, std::string& error) {
    std::ifstream in(nativePath(path), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavReadResult result;
    if (bytes.empty() || !parseWav(bytes.data(), bytes.size(), result, error)) {
        if (error.empty()) error = "cannot read " + path;
        return false;
    }
    if (result.audio.channelCount() != 2) {
        error = path + " is not stereo";
        return false;
    }
    audio = result.audio;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string isa = "auto";
    int program = 1, block = 512;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--isa" && i + 1 < argc) isa = argv[++i];
        else if (arg == "--program" && i + 1 < argc) program = std::atoi(argv[++i]);
        else if (arg == "--block" && i + 1 < argc) block = std::atoi(argv[++i]);
        else files.push_back(arg);
    }
    if (files.size() != 3 || program < 1 || program > 30 || block < 1 || block > 65536 ||
        (isa != "sse2" && isa != "auto"))
        return fail("usage: --isa sse2|auto --program 1-30 --block N IN.wav SIDECHAIN.wav OUT.wav");
    forceEngineIsa(isa == "sse2" ? EngineIsa::Sse2 : EngineIsa::Auto);

    AudioSignal input, sidechain;
    std::string error;
    if (!readStereo(files[0], input, error) || !readStereo(files[1], sidechain, error)) return fail(error);
    if (sidechain.sampleRate != input.sampleRate) return fail("the sidechain has another sample rate");
    sidechain.channels[0].resize(input.frames(), 0.f);
    sidechain.channels[1].resize(input.frames(), 0.f);

    Vst2Effect* effect = createEffect(nullptr);
    auto dispatch = [effect](int32_t opcode, int32_t index, intptr_t value, float opt) {
        return effect->dispatcher(effect, opcode, index, value, nullptr, opt);
    };
    dispatch(kEffOpen, 0, 0, 0.f);
    dispatch(kEffSetSampleRate, 0, 0, static_cast<float>(input.sampleRate));
    dispatch(kEffSetBlockSize, 0, block, 0.f);
    dispatch(kEffSetProgram, 0, program - 1, 0.f);
    dispatch(kEffMainsChanged, 0, 1, 0.f);

    AudioSignal output;
    output.sampleRate = input.sampleRate;
    output.channels.assign(2, std::vector<float>(input.frames()));
    for (size_t done = 0; done < input.frames(); done += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), input.frames() - done));
        float* inputs[4] = {input.channels[0].data() + done, input.channels[1].data() + done,
                            sidechain.channels[0].data() + done, sidechain.channels[1].data() + done};
        float* outputs[2] = {output.channels[0].data() + done, output.channels[1].data() + done};
        effect->processReplacing(effect, inputs, outputs, n);
    }
    dispatch(kEffClose, 0, 0, 0.f);

    std::ofstream out(nativePath(files[2]), std::ios::binary);
    WavWriteReport report;
    if (!writeWav(out, output, SampleEncoding::Float32, report, error)) return fail(error);
    out.close();
    return out ? 0 : fail("cannot write " + files[2]);
}

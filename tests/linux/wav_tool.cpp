// fenrow-wav-tool: the test signal and the sample-by-sample comparison used by the
// cross-front and the Ardour tests. Native only; runs in the build tree.
//
//   fenrow-wav-tool drums OUT.wav --rate R --seconds S [--lead-ms M] [--tail-ms M]
//                         [--seed N] [--shift-ms M]
//       a deterministic stereo drum pattern (kick, snare, hats), float WAV; another seed
//       and a shift make a sidechain that is not the input
//   fenrow-wav-tool fit IN.wav OUT.wav --frames N
//       IN cut or padded with zeros to N frames
//   fenrow-wav-tool split IN.wav LEFT.wav RIGHT.wav
//       one mono file per channel (Ardour keeps a track's take as mono files)
//   fenrow-wav-tool info IN.wav
//       "frames=N channels=C rate=R peak=P"
//   fenrow-wav-tool compare A.wav B.wav [--skip-ms M] [--max-abs D] [--min-frames N]
//                           [--differs-from IN.wav --min-change D]
//       max |A-B| over all channels after the first M ms; fails above D. With
//       --differs-from, also fails unless A differs from IN by at least --min-change
//       somewhere (so a bypassed plug-in cannot pass).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Audio {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Reads PCM 16/24/32-bit and 32-bit float WAV, plain or extensible, skipping other chunks
// (Ardour's broadcast-wave export carries a bext chunk).
bool readWav(const std::string& path, Audio& audio, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4)) {
        error = path + " is not a RIFF/WAVE file";
        return false;
    }
    int format = 0, bits = 0;
    size_t pos = 12;
    const unsigned char* data = nullptr;
    size_t dataSize = 0;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const size_t size = le32(chunk + 4);
        const size_t body = pos + 8;
        const size_t available = bytes.size() - body;
        if (!std::memcmp(chunk, "fmt ", 4) && size >= 16 && available >= 16) {
            format = le16(chunk + 8);
            audio.channels = le16(chunk + 10);
            audio.rate = static_cast<int>(le32(chunk + 12));
            bits = le16(chunk + 22);
            if (format == 0xFFFE && size >= 40 && available >= 40) format = le16(chunk + 32);
        } else if (!std::memcmp(chunk, "data", 4)) {
            data = chunk + 8;
            dataSize = size < available ? size : available;
        }
        pos = body + size + (size & 1);
    }
    if (!data || audio.channels <= 0) {
        error = path + ": no fmt or data chunk";
        return false;
    }
    const int bytesPerSample = bits / 8;
    if (!((format == 1 && (bits == 16 || bits == 24 || bits == 32)) || (format == 3 && bits == 32))) {
        error = path + ": unsupported sample format " + std::to_string(format) + "/" + std::to_string(bits);
        return false;
    }
    const size_t count = dataSize / bytesPerSample / audio.channels * audio.channels;
    audio.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = data + i * bytesPerSample;
        float v;
        if (format == 3) {
            const uint32_t u = le32(p);
            std::memcpy(&v, &u, 4);
        } else if (bits == 16) {
            v = static_cast<int16_t>(le16(p)) / 32768.f;
        } else if (bits == 24) {
            const int32_t s = static_cast<int32_t>(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            v = static_cast<float>(s / 8388608.0);
        } else {
            v = static_cast<float>(static_cast<int32_t>(le32(p)) / 2147483648.0);
        }
        audio.samples[i] = v;
    }
    return true;
}

void put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put16(std::vector<unsigned char>& out, uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

bool writeWav(const std::string& path, const Audio& audio) {
    std::vector<unsigned char> out;
    const uint32_t dataBytes = static_cast<uint32_t>(audio.samples.size() * 4);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 3);  // IEEE float
    put16(out, static_cast<uint16_t>(audio.channels));
    put32(out, static_cast<uint32_t>(audio.rate));
    put32(out, static_cast<uint32_t>(audio.rate * audio.channels * 4));
    put16(out, static_cast<uint16_t>(audio.channels * 4));
    put16(out, 32);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    for (float v : audio.samples) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        put32(out, u);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

// Deterministic noise, the same on every machine.
struct Lcg {
    uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1 << 23) - 1.0;
    }
};

// Kick on the beats, snare on the off-beats, hats every eighth at 120 bpm, with some
// stereo difference so that linked and dual-mono detection differ. The gaps are short
// enough that no host block size sends the plug-in to sleep in the middle.
Audio drums(int rate, double seconds, double leadMs, double tailMs, uint32_t seed, double shiftMs) {
    Audio a;
    a.channels = 2;
    a.rate = rate;
    const size_t lead = static_cast<size_t>(leadMs * 0.001 * rate);
    const size_t body = static_cast<size_t>(seconds * rate);
    const size_t tail = static_cast<size_t>(tailMs * 0.001 * rate);
    a.samples.assign((lead + body + tail) * 2, 0.f);
    Lcg noise{seed};
    const double beat = 0.5;
    const double shift = shiftMs * 0.001;
    for (size_t i = 0; i < body; ++i) {
        const double t = double(i) / rate + shift;
        const double inBeat = std::fmod(t, beat);
        const double inEighth = std::fmod(t, beat / 2);
        const int beatNo = static_cast<int>(t / beat);
        const double n = noise.next();
        double l = 0, r = 0;
        if (beatNo % 2 == 0) {  // kick: falling sine with a click
            const double f = 45.0 + 80.0 * std::exp(-inBeat / 0.03);
            const double k = 0.8 * std::exp(-inBeat / 0.15) * std::sin(2 * M_PI * f * inBeat);
            l += k;
            r += k * 0.9;
        } else {  // snare: noise burst and body tone, a little right of centre
            const double s = 0.5 * std::exp(-inBeat / 0.07) * n + 0.3 * std::exp(-inBeat / 0.05) * std::sin(2 * M_PI * 185 * inBeat);
            l += s * 0.8;
            r += s;
        }
        const double hat = 0.15 * std::exp(-inEighth / 0.012) * n;
        l += hat;
        r += hat * 0.7;
        l += 0.02 * std::sin(2 * M_PI * 110 * t);  // a quiet bass line keeps the followers busy
        r += 0.02 * std::sin(2 * M_PI * 110 * t + 0.5);
        a.samples[(lead + i) * 2] = static_cast<float>(l);
        a.samples[(lead + i) * 2 + 1] = static_cast<float>(r);
    }
    return a;
}

const char* option(int argc, char** argv, const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], name)) return argv[i + 1];
    return fallback;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "fenrow-wav-tool: %s\n", message.c_str());
    return 2;
}

float peakOf(const Audio& a) {
    float p = 0;
    for (float v : a.samples) p = std::fmax(p, std::fabs(v));
    return p;
}

int compare(int argc, char** argv) {
    Audio a, b;
    std::string error;
    if (!readWav(argv[2], a, error) || !readWav(argv[3], b, error)) return fail(error);
    if (a.channels != b.channels) return fail("channel counts differ");
    if (a.rate != b.rate) return fail("sample rates differ");
    const double skipMs = std::atof(option(argc, argv, "--skip-ms", "0"));
    const double maxAbs = std::atof(option(argc, argv, "--max-abs", "0"));
    const size_t minFrames = std::strtoul(option(argc, argv, "--min-frames", "1"), nullptr, 10);
    const size_t skip = static_cast<size_t>(skipMs * 0.001 * a.rate);
    const size_t frames = a.frames() < b.frames() ? a.frames() : b.frames();
    std::printf("frames a=%zu b=%zu compared=%zu skip=%zu (%.1f ms)\n", a.frames(), b.frames(),
                frames > skip ? frames - skip : 0, skip, skipMs);
    if (frames < skip + minFrames) return fail("too few frames to compare");
    double worst = 0, sumSq = 0;
    size_t worstFrame = 0, exact = 0;
    for (size_t i = skip; i < frames; ++i) {
        for (int c = 0; c < a.channels; ++c) {
            const double d = std::fabs(double(a.samples[i * a.channels + c]) - b.samples[i * b.channels + c]);
            if (d > worst) {
                worst = d;
                worstFrame = i;
            }
            if (d == 0) ++exact;
            sumSq += d * d;
        }
    }
    const size_t n = (frames - skip) * a.channels;
    std::printf("peak a=%.6f b=%.6f\n", peakOf(a), peakOf(b));
    if (worst == 0)
        std::printf("max_abs_diff=0 (bit-exact), identical samples %zu of %zu\n", exact, n);
    else
        std::printf("max_abs_diff=%.3g at frame %zu (%.3f s), rms_diff=%.3g, identical samples %zu of %zu\n",
                    worst, worstFrame, double(worstFrame) / a.rate, std::sqrt(sumSq / n), exact, n);
    int status = 0;
    if (worst > maxAbs) {
        std::printf("FAIL: difference %.3g exceeds %.3g\n", worst, maxAbs);
        status = 1;
    }
    if (const char* inputPath = option(argc, argv, "--differs-from", nullptr)) {
        Audio in;
        if (!readWav(inputPath, in, error)) return fail(error);
        const double minChange = std::atof(option(argc, argv, "--min-change", "0.01"));
        double change = 0;
        const size_t m = frames < in.frames() ? frames : in.frames();
        for (size_t i = skip; i < m; ++i)
            for (int c = 0; c < a.channels && c < in.channels; ++c)
                change = std::fmax(change, std::fabs(double(a.samples[i * a.channels + c]) - in.samples[i * in.channels + c]));
        std::printf("max change from input=%.3g\n", change);
        if (change < minChange) {
            std::printf("FAIL: the output is (nearly) the input: the plug-in did not process\n");
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: drums|fit|split|info|compare ...");
    const std::string command = argv[1];
    std::string error;
    if (command == "drums") {
        const int rate = std::atoi(option(argc, argv, "--rate", "48000"));
        const double seconds = std::atof(option(argc, argv, "--seconds", "2"));
        const Audio a = drums(rate, seconds, std::atof(option(argc, argv, "--lead-ms", "0")),
                              std::atof(option(argc, argv, "--tail-ms", "0")),
                              static_cast<uint32_t>(std::strtoul(option(argc, argv, "--seed", "12345"), nullptr, 10)),
                              std::atof(option(argc, argv, "--shift-ms", "0")));
        return writeWav(argv[2], a) ? 0 : fail("cannot write " + std::string(argv[2]));
    }
    if (command == "fit" && argc >= 4) {
        Audio a;
        if (!readWav(argv[2], a, error)) return fail(error);
        const size_t frames = std::strtoul(option(argc, argv, "--frames", "0"), nullptr, 10);
        a.samples.resize(frames * a.channels, 0.f);
        return writeWav(argv[3], a) ? 0 : fail("cannot write " + std::string(argv[3]));
    }
    if (command == "split" && argc >= 5) {
        Audio a;
        if (!readWav(argv[2], a, error)) return fail(error);
        if (a.channels != 2) return fail("split wants a stereo file");
        for (int c = 0; c < 2; ++c) {
            Audio mono;
            mono.channels = 1;
            mono.rate = a.rate;
            for (size_t i = 0; i < a.frames(); ++i) mono.samples.push_back(a.samples[i * 2 + c]);
            if (!writeWav(argv[3 + c], mono)) return fail("cannot write " + std::string(argv[3 + c]));
        }
        return 0;
    }
    if (command == "info") {
        Audio a;
        if (!readWav(argv[2], a, error)) return fail(error);
        std::printf("frames=%zu channels=%d rate=%d peak=%.6f\n", a.frames(), a.channels, a.rate, peakOf(a));
        return 0;
    }
    if (command == "compare" && argc >= 4) return compare(argc, argv);
    return fail("unknown command " + command);
}

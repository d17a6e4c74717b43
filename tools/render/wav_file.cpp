/*
 * Converts between WAV bytes and AudioSignal, whose samples are floats with full scale at 1.0.
 * Reading goes through parseWav, which walks the chunks, has decodeFormat check the format and
 * then splits the interleaved frames into channels with decodeSample. Writing goes through the
 * sink form of writeWav, which works out every size beforehand, sends the header and then sends
 * interleaved pieces; the stream form only wraps it. Both directions assemble bytes by shifting,
 * so the result does not depend on the machine's byte order.
 */
#include "tools/render/wav_file.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The format tags decodeFormat accepts. The extensible tag is only a wrapper: the real tag then
// sits in the first two bytes of the sub-format GUID.
constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;

// The GUID tail that every KSDATAFORMAT_SUBTYPE_* built from a format tag shares:
// {0000xxxx-0000-0010-8000-00AA00389B71}, stored little-endian from byte 2 on.
constexpr uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Replaces unprintable bytes with '?', so a damaged chunk name cannot put control characters into
// an error message.
std::string fourCcText(const uint8_t* p) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += (p[i] >= 32 && p[i] < 127) ? static_cast<char>(p[i]) : '?';
    return text;
}

// Fixed at four digits, highest first: 0x0055 yields 0, 0, 5, 5 and so "0x0055".
std::string hex16(uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
    return text;
}

// Checks the chunk from the outside in: its length, the tag, channels, rate, sample width and
// finally the block align. The caller must have made sure that size bytes are present at fmt. On
// failure format may already be partly filled in.
bool decodeFormat(const uint8_t* fmt, uint32_t size, WavFormat& format, int& blockAlign,
                  std::string& error) {
    if (size < 16) {
        error = "malformed fmt chunk (" + std::to_string(size) + " bytes, at least 16 expected)";
        return false;
    }
    uint16_t tag = le16(fmt);
    const int channels = le16(fmt + 2);
    const uint32_t rate = le32(fmt + 4);
    blockAlign = le16(fmt + 12);
    const int bits = le16(fmt + 14);
    format.extensible = tag == kTagExtensible;
    if (tag == kTagExtensible) {
        // The 16 basic bytes, the 2-byte extension size and its 22 bytes make 40. Both the chunk
        // length and the extension's own size have to agree before the GUID at offset 24 is read.
        if (size < 40 || le16(fmt + 16) < 22) {
            error = "malformed WAVE_FORMAT_EXTENSIBLE fmt chunk (" + std::to_string(size) + " bytes)";
            return false;
        }
        // Bytes 2 to 15 of the GUID must equal the shared tail. Otherwise its first two bytes are
        // not a format tag and must not be taken for one.
        if (std::memcmp(fmt + 24 + 2, kSubtypeTail, sizeof kSubtypeTail) != 0) {
            error = "unsupported WAVE_FORMAT_EXTENSIBLE sub-format (not PCM or float)";
            return false;
        }
        // From here an extensible file is handled like a plain one. The bit depth stays the
        // container width from offset 14, so 24 valid bits in a 32-bit container are read as
        // 32-bit PCM.
        tag = le16(fmt + 24);
    }
    if (tag != kTagPcm && tag != kTagFloat) {
        error = "unsupported encoding (format tag " + hex16(tag) +
                "); use 16-, 24- or 32-bit PCM or 32-bit float";
        return false;
    }
    if (channels == 0) {
        error = "malformed fmt chunk (0 channels)";
        return false;
    }
    if (channels > 2) {
        error = std::to_string(channels) + " channels are not supported (mono or stereo only)";
        return false;
    }
    if (rate < 8000 || rate > 768000) {
        error = "unsupported sample rate " + std::to_string(rate) + " Hz (8000 to 768000 Hz)";
        return false;
    }
    // Tag and width are matched together, because 32 bits can mean integer or float.
    if (tag == kTagPcm && bits == 16) format.encoding = SampleEncoding::Pcm16;
    else if (tag == kTagPcm && bits == 24) format.encoding = SampleEncoding::Pcm24;
    else if (tag == kTagPcm && bits == 32) format.encoding = SampleEncoding::Pcm32;
    else if (tag == kTagFloat && bits == 32) format.encoding = SampleEncoding::Float32;
    else if (tag == kTagFloat && bits == 64) format.encoding = SampleEncoding::Float64;
    else {
        error = std::string("unsupported ") + std::to_string(bits) + "-bit " +
                (tag == kTagFloat ? "float" : "PCM") + " samples; use 16-, 24- or 32-bit PCM or 32-bit float";
        return false;
    }
    // Stereo 24-bit needs 2 * 3 = 6. Since channels and width are nonzero by now, passing this
    // test also means parseWav can divide by blockAlign.
    if (blockAlign != channels * bytesPerSample(format.encoding)) {
        error = "malformed fmt chunk (block align " + std::to_string(blockAlign) + " does not match " +
                std::to_string(channels) + " channels of " + std::to_string(bits) + " bits)";
        return false;
    }
    format.channels = channels;
    format.sampleRate = rate;
    return true;
}

// Needs bytesPerSample(encoding) readable bytes at p, with no alignment. Integers are divided by
// the magnitude of their lowest value, so they land in -1.0 to 1.0; 32-bit floats pass through
// unchanged, NaN and infinity included.
float decodeSample(const uint8_t* p, SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::Pcm16: return static_cast<float>(static_cast<int16_t>(le16(p))) / 32768.f;
        case SampleEncoding::Pcm24: {
            int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
            // Sign extension from bit 23: 0xFFFFFF is 16777215, minus 16777216 gives -1, and
            // 0x800000 becomes -8388608, which is exactly -1.0.
            if (v & 0x800000) v -= 0x1000000;
            return static_cast<float>(v) / 8388608.f;
        }
        case SampleEncoding::Pcm32:
            // Divides in double and rounds once, on the way to float. The largest positive value
            // therefore comes out as 1.0.
            return static_cast<float>(static_cast<double>(static_cast<int32_t>(le32(p))) / 2147483648.0);
        case SampleEncoding::Float32: {
            const uint32_t bits = le32(p);
            float v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        case SampleEncoding::Float64: {
            const uint64_t bits = le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return static_cast<float>(v);
        }
    }
    return 0.f;
}

}  // namespace

// Width of one sample of one channel, which both the reader's offsets and the writer's sizes
// depend on. A new encoding needs a case here, in encodingName, decodeFormat, decodeSample,
// quantiseSample and the switch in writeWav.
int bytesPerSample(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::Pcm16: return 2;
        case SampleEncoding::Pcm24: return 3;
        case SampleEncoding::Pcm32: return 4;
        case SampleEncoding::Float32: return 4;
        case SampleEncoding::Float64: return 8;
    }
    return 4;
}

const char* encodingName(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::Pcm16: return "16-bit PCM";
        case SampleEncoding::Pcm24: return "24-bit PCM";
        case SampleEncoding::Pcm32: return "32-bit PCM";
        case SampleEncoding::Float32: return "32-bit float";
        case SampleEncoding::Float64: return "64-bit float";
    }
    return "?";
}

// Only notes where the format and sample chunks lie while walking and decodes afterwards, so their
// order in the file does not matter. A cut-off or uneven data chunk is read as far as it goes with
// a warning; other structural defects end in an error unless both chunks are already found.
bool parseWav(const uint8_t* data, std::size_t size, WavReadResult& result, std::string& error) {
    // Clears what an earlier parse left in a reused result, the warning in particular.
    result = WavReadResult{};
    if (size < 12) {
        error = "not a WAV file (too short for a RIFF header)";
        return false;
    }
    // RIFX and RF64 are tested before RIFF merely to give a more exact reason than "no RIFF
    // header".
    if (std::memcmp(data, "RIFX", 4) == 0) {
        error = "big-endian RIFX files are not supported";
        return false;
    }
    if (std::memcmp(data, "RF64", 4) == 0) {
        error = "RF64 files are not supported";
        return false;
    }
    if (std::memcmp(data, "RIFF", 4) != 0) {
        error = "not a WAV file (no RIFF header)";
        return false;
    }
    if (std::memcmp(data + 8, "WAVE", 4) != 0) {
        error = "not a WAV file (RIFF type is " + fourCcText(data + 8) + ", not WAVE)";
        return false;
    }
    // The RIFF size is often wrong in files from crashed or streaming writers: the chunks
    // themselves are walked up to the real end of the file.
    const uint8_t* fmt = nullptr;
    uint32_t fmtSize = 0;
    const uint8_t* samples = nullptr;
    std::size_t sampleBytes = 0;
    // The declared size is kept beside the usable one, so the two can be compared for the warning
    // after the walk.
    std::size_t declaredSampleBytes = 0;
    std::size_t pos = 12;
    // Runs only while a full 8-byte chunk header fits, so a few stray bytes at the end are
    // ignored.
    while (pos + 8 <= size) {
        const uint8_t* header = data + pos;
        const uint32_t chunkSize = le32(header + 4);
        const std::size_t available = size - (pos + 8);
        if (std::memcmp(header, "data", 4) == 0) {
            // The first data chunk wins. If it claims more than the file holds, as with a size of
            // 0xFFFFFFFF left by a streaming writer, it is cut to what is available.
            if (!samples) {
                samples = header + 8;
                declaredSampleBytes = chunkSize;
                sampleBytes = chunkSize <= available ? chunkSize : available;
            }
        } else if (chunkSize > available) {
            if (fmt && samples) break;  // trailing damage after everything we need
            error = "truncated file (chunk '" + fourCcText(header) + "' of " +
                    std::to_string(chunkSize) + " bytes runs past the end)";
            return false;
        } else if (std::memcmp(header, "fmt ", 4) == 0 && !fmt) {
            fmt = header + 8;
            fmtSize = chunkSize;
        }
        // Reached with an oversized chunk only in the data case. Nothing can follow it, so the
        // walk ends here instead of stepping past the end.
        if (chunkSize > available) break;
        // A chunk of 5 bytes advances by 8 + 5 + 1 = 14. Without the pad byte the next header
        // would be read one byte off.
        pos += 8 + static_cast<std::size_t>(chunkSize) + (chunkSize & 1u);  // odd chunks are padded
    }
    if (!fmt) {
        error = "malformed WAV file (no fmt chunk)";
        return false;
    }
    int blockAlign = 0;
    // The format is decoded before the missing data chunk is reported, so a file with both
    // problems names the format.
    if (!decodeFormat(fmt, fmtSize, result.format, blockAlign, error)) return false;
    if (!samples) {
        error = "malformed WAV file (no data chunk)";
        return false;
    }
    // Only one warning is kept, and truncation takes precedence over the partial frame it often
    // causes.
    if (sampleBytes < declaredSampleBytes)
        result.warning = "data chunk is truncated (" + std::to_string(sampleBytes) + " of " +
                         std::to_string(declaredSampleBytes) + " bytes present); reading what is there";
    else if (sampleBytes % static_cast<std::size_t>(blockAlign) != 0)
        result.warning = "data chunk ends in a partial frame; the partial frame is ignored";

    // Rounds down: 10 bytes at a block align of 4 give 2 frames, and the last 2 bytes are left
    // out. An empty data chunk gives channels of length 0 and still succeeds.
    const std::size_t frames = sampleBytes / static_cast<std::size_t>(blockAlign);
    const int width = bytesPerSample(result.format.encoding);
    result.audio.sampleRate = result.format.sampleRate;
    result.audio.channels.assign(static_cast<std::size_t>(result.format.channels),
                                 std::vector<float>(frames));
    for (std::size_t f = 0; f < frames; ++f) {
        const uint8_t* frame = samples + f * static_cast<std::size_t>(blockAlign);
        for (int c = 0; c < result.format.channels; ++c)
            result.audio.channels[static_cast<std::size_t>(c)][f] =
                decodeSample(frame + c * width, result.format.encoding);
    }
    return true;
}

namespace {

// Keeps the low 16 bits. Negative samples arrive converted to unsigned, which preserves their
// two's complement form: -2 is 0xFFFFFFFE and is stored as FE FF.
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putTag(std::vector<uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// Rounds to nearest and clips to the integer range; counts clipped samples.
int32_t quantise(float x, double scale, int32_t low, int32_t high, std::size_t& clipped) {
    // Clipping is judged after rounding. At 16 bits 1.0 becomes 32768, which is counted and stored
    // as 32767, while -1.0 becomes -32768 and fits. In the default rounding mode halves go to the
    // even neighbour, so 0.5 gives 0 and 1.5 gives 2.
    double v = std::nearbyint(static_cast<double>(x) * scale);
    // NaN would pass both comparisons below and then reach an integer conversion that is undefined
    // for it. It is not counted as clipped, whereas an infinity is.
    if (std::isnan(v)) v = 0.0;
    if (v > high) {
        ++clipped;
        return high;
    }
    if (v < low) {
        ++clipped;
        return low;
    }
    return static_cast<int32_t>(v);
}

}  // namespace

// Adds to clipped without resetting it, so one counter can run over a whole signal. The default
// case also takes the float encodings and gives them 32-bit integers.
int32_t quantiseSample(float x, SampleEncoding encoding, std::size_t& clipped) {
    switch (encoding) {
        case SampleEncoding::Pcm16: return quantise(x, 32768.0, -32768, 32767, clipped);
        case SampleEncoding::Pcm24: return quantise(x, 8388608.0, -8388608, 8388607, clipped);
        default:
            return quantise(x, 2147483648.0, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max(), clipped);
    }
}

bool writeWav(std::ostream& out, const AudioSignal& audio, SampleEncoding encoding,
              WavWriteReport& report, std::string& error) {
    // The stream's state after each write becomes the sink's answer, so a failed stream stops the
    // writer at the next check.
    const ByteSink sink = [&out](const void* bytes, std::size_t size) {
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        return static_cast<bool>(out);
    };
    return writeWav(sink, audio, encoding, report, error);
}

// Every channel must hold at least audio.frames() samples. The sizes go into the header before any
// sample is sent, so the sink need not seek; if it fails midway it has already received part of a
// file.
bool writeWav(const ByteSink& sink, const AudioSignal& audio, SampleEncoding encoding,
              WavWriteReport& report, std::string& error) {
    report = WavWriteReport{};
    const uint32_t channels = static_cast<uint32_t>(audio.channelCount());
    const uint32_t width = static_cast<uint32_t>(bytesPerSample(encoding));
    const bool isFloat = encoding == SampleEncoding::Float32 || encoding == SampleEncoding::Float64;
    const uint64_t frames = audio.frames();
    // Computed in 64 bits, so the size test below sees the true total and not a wrapped one.
    const uint64_t dataBytes = frames * channels * width;
    const uint32_t fmtSize = isFloat ? 18 : 16;  // float carries cbSize and a fact chunk
    // RIFF header 12, fmt header 8 plus body, fact chunk 12 for float, data header 8: 44 bytes for
    // PCM and 58 for float.
    const uint64_t headerBytes = 12 + 8 + fmtSize + (isFloat ? 12 : 0) + 8;
    if (channels == 0) {
        error = "no channels to write";
        return false;
    }
    // Tests the value the RIFF field will hold, which leaves out its own first 8 bytes but
    // includes the pad byte. It comes before the first sink call, so a refused signal writes
    // nothing.
    if (headerBytes + dataBytes + (dataBytes & 1) - 8 > std::numeric_limits<uint32_t>::max()) {
        error = "output is too large for a WAV file (4 GiB at most)";
        return false;
    }
    std::vector<uint8_t> header;
    putTag(header, "RIFF");
    // One mono 24-bit frame has 3 data bytes and a pad byte: 44 + 3 + 1 - 8 = 40. The data chunk
    // itself still declares 3.
    put32(header, static_cast<uint32_t>(headerBytes + dataBytes + (dataBytes & 1) - 8));
    putTag(header, "WAVE");
    putTag(header, "fmt ");
    put32(header, fmtSize);
    put16(header, isFloat ? kTagFloat : kTagPcm);
    put16(header, channels);
    put32(header, audio.sampleRate);
    // Bytes per second, then bytes per frame: stereo 24-bit at 48000 Hz gives 288000 and 6.
    put32(header, audio.sampleRate * channels * width);
    put16(header, channels * width);
    put16(header, width * 8);
    if (isFloat) {
        // An extension size of 0, then the fact chunk with the frame count, which is per channel
        // and not multiplied by the channels.
        put16(header, 0);
        putTag(header, "fact");
        put32(header, 4);
        put32(header, static_cast<uint32_t>(frames));
    }
    putTag(header, "data");
    put32(header, static_cast<uint32_t>(dataBytes));
    bool ok = sink(header.data(), header.size());

    // Interleave in pieces so a long file never needs a second full-size copy.
    constexpr std::size_t kFramesPerPiece = 4096;
    std::vector<uint8_t> piece;
    // Testing ok here ends the loop after the first refused piece. With no frames it does not run
    // and the file is just its header.
    for (std::size_t start = 0; start < frames && ok; start += kFramesPerPiece) {
        const std::size_t end = std::min<std::size_t>(frames, start + kFramesPerPiece);
        // Keeps the allocated memory, so later pieces reuse it. Stereo 24-bit needs at most 4096 *
        // 2 * 3 = 24576 bytes.
        piece.clear();
        for (std::size_t f = start; f < end; ++f) {
            for (uint32_t c = 0; c < channels; ++c) {
                const float x = audio.channels[c][f];
                // Each case must append exactly bytesPerSample(encoding) bytes, or the data would
                // no longer match the sizes already sent.
                switch (encoding) {
                    case SampleEncoding::Pcm16:
                        put16(piece, static_cast<uint32_t>(quantise(x, 32768.0, -32768, 32767, report.clippedSamples)));
                        break;
                    case SampleEncoding::Pcm24: {
                        const uint32_t v = static_cast<uint32_t>(
                            quantise(x, 8388608.0, -8388608, 8388607, report.clippedSamples));
                        piece.push_back(static_cast<uint8_t>(v));
                        piece.push_back(static_cast<uint8_t>(v >> 8));
                        piece.push_back(static_cast<uint8_t>(v >> 16));
                        break;
                    }
                    case SampleEncoding::Pcm32:
                        put32(piece, static_cast<uint32_t>(quantise(
                                         x, 2147483648.0, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max(), report.clippedSamples)));
                        break;
                    // Float samples are stored bit for bit, beyond full scale too, and leave the
                    // clip count alone.
                    case SampleEncoding::Float32: {
                        uint32_t bits;
                        std::memcpy(&bits, &x, sizeof bits);
                        put32(piece, bits);
                        break;
                    }
                    case SampleEncoding::Float64: {
                        const double d = x;
                        uint64_t bits;
                        std::memcpy(&bits, &d, sizeof bits);
                        put32(piece, static_cast<uint32_t>(bits));
                        put32(piece, static_cast<uint32_t>(bits >> 32));
                        break;
                    }
                }
            }
        }
        ok = sink(piece.data(), piece.size());
    }
    // The pad byte announced in the RIFF size. Only an odd data size needs it, such as an odd
    // number of mono 24-bit frames.
    if (ok && (dataBytes & 1)) {
        const uint8_t pad = 0;
        ok = sink(&pad, 1);
    }
    if (!ok) {
        error = "write failed";
        return false;
    }
    return true;
}

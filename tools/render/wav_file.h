// WAV reading and writing, platform-free. Reads 16-, 24- and 32-bit PCM and 32- and 64-bit
// float, mono or stereo, plain or WAVE_FORMAT_EXTENSIBLE; writes plain PCM or float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "tools/render/audio_signal.h"

enum class SampleEncoding { Pcm16, Pcm24, Pcm32, Float32, Float64 };

struct WavFormat {
    SampleEncoding encoding = SampleEncoding::Float32;
    int channels = 0;
    uint32_t sampleRate = 0;
    bool extensible = false;
};

struct WavReadResult {
    WavFormat format;
    AudioSignal audio;
    std::string warning;  // set when the file was read with a tolerable defect (truncated data)
};

// Parses a whole file held in memory. Never reads outside [data, data + size).
// On failure returns false and a one-line reason (without the file name).
bool parseWav(const uint8_t* data, std::size_t size, WavReadResult& result, std::string& error);

struct WavWriteReport {
    std::size_t clippedSamples = 0;  // integer output only: samples beyond full scale
};

// Writes a complete file. Integer encodings round to nearest and clip at full scale.
// Fails (false, reason) when the result would not fit in a 4 GiB RIFF file or the stream fails.
bool writeWav(std::ostream& out, const AudioSignal& audio, SampleEncoding encoding,
              WavWriteReport& report, std::string& error);

// The same bytes handed to a sink in pieces; a sink that returns false stops the write
// (error "write failed"; the sink keeps its own reason).
using ByteSink = std::function<bool(const void* bytes, std::size_t size)>;
bool writeWav(const ByteSink& sink, const AudioSignal& audio, SampleEncoding encoding,
              WavWriteReport& report, std::string& error);

// One sample as an integer of the encoding (16, 24 or 32 bits): rounded to nearest,
// clipped at full scale (counted), NaN as 0. Also used for the other file types.
int32_t quantiseSample(float x, SampleEncoding encoding, std::size_t& clipped);

const char* encodingName(SampleEncoding encoding);  // "16-bit PCM", "32-bit float", ...
int bytesPerSample(SampleEncoding encoding);

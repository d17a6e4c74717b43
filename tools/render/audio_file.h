// Audio files of every type the renderer handles. WAV is read and written by our own code
// (wav_file.h) everywhere; the Linux renderer reads and writes FLAC, AIFF, W64, RF64 and
// CAF (and RF64 input) through libsndfile (audio_file_sndfile.cpp); the Windows renderer
// handles WAV only (audio_file_win.cpp). Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "tools/render/render_files.h"
#include "tools/render/render_options.h"
#include "tools/render/wav_file.h"

// The most samples (frames times channels) a signal may have in memory: 8 GiB of floats.
constexpr uint64_t kMaxSamplesInMemory = uint64_t{1} << 31;
// A RIFF file's sizes are 32-bit: anything beyond this is not a WAV file we can read.
constexpr uint64_t kMaxWavFileBytes = (uint64_t{1} << 32) + (uint64_t{1} << 20);

// Reads a whole file of any type this build knows. Errors are one line naming the file.
bool readAudioFile(const std::string& path, WavReadResult& result, std::string& error);

// Whether this build writes the type (the Windows renderer: WAV only).
bool canWriteFileType(AudioFileType type);

// The output's sample type for the command line's choice; FLAC cannot hold float or
// 32-bit samples, so without --format it gets 24-bit and with one that does not fit
// the result is false and a one-line error.
bool outputEncodingFor(const RenderOptions& options, SampleEncoding input, SampleEncoding& encoding,
                       std::string& error);

// Writes the whole signal into the open output file.
bool writeAudioFile(OutputFile& file, AudioFileType type, const AudioSignal& audio, SampleEncoding encoding,
                    WavWriteReport& report, std::string& error);

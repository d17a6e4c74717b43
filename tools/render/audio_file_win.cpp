// Audio files for the Windows renderer: WAV only, through our own reader and writer (no
// build of libsndfile for Windows is at hand).
#include "tools/render/audio_file.h"

bool readAudioFile(const std::string& path, WavReadResult& result, std::string& error) {
    InputFile file;
    if (!openInputFile(path, file, error)) return false;
    std::vector<uint8_t> bytes;
    const bool read = readInputBytes(file, kMaxWavFileBytes, bytes, error);
    closeInputFile(file);
    if (!read) return false;
    if (!parseWav(bytes.data(), bytes.size(), result, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool canWriteFileType(AudioFileType type) { return type == AudioFileType::Wav; }

bool writeAudioFile(OutputFile& file, AudioFileType, const AudioSignal& audio, SampleEncoding encoding,
                    WavWriteReport& report, std::string& error) {
    const ByteSink sink = [&file](const void* bytes, std::size_t size) { return writeOutputBytes(file, bytes, size); };
    if (writeWav(sink, audio, encoding, report, error)) return true;
    if (!file.error.empty()) error = file.error;
    error = "cannot write " + file.path + ": " + error;
    return false;
}

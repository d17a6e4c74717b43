// Audio files for the Linux renderer: RIFF WAV through our own reader and writer (so that
// WAV output stays what it always was), every other type through libsndfile on the file
// descriptor that openInputFile / createOutputFile checked.
#include "tools/render/audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Audio passes through libsndfile in pieces of this many frames, so the interleaved scratch
// buffers stay small: 8192 values for stereo.
constexpr sf_count_t kFramesPerPiece = 4096;

// libsndfile's reason in our style: "File too large", not "System error : File too large.".
std::string reasonOf(SNDFILE* sound) {
    // With nullptr, sf_strerror tells why the last open failed, which is the only source when
    // there is no handle.
    std::string text = sf_strerror(sound);
    const std::string prefix = "System error : ";
    // rfind with position 0 matches only at the very start, so the same words further inside a
    // message stay.
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    while (!text.empty() && (text.back() == '.' || text.back() == '\n')) text.pop_back();
    return text;
}

bool isRiffWave(InputFile& file) {
    unsigned char head[12] = {};
    // pread leaves the descriptor's offset alone, so the reader chosen afterwards is not affected.
    // A file shorter than 12 bytes gives a short count and is no RIFF WAVE; neither is RF64, whose
    // first four bytes differ.
    return pread(static_cast<int>(file.handle), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

bool readWav(InputFile& file, WavReadResult& result, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readInputBytes(file, kMaxWavFileBytes, bytes, error)) return false;
    if (!parseWav(bytes.data(), bytes.size(), result, error)) {
        // parseWav gets only bytes and cannot name the file, so the path is added here; the error
        // of readInputBytes is passed on as it is.
        error = file.path + ": " + error;
        return false;
    }
    return true;
}

// ALAC counts as PCM of the same depth, since its samples decode to exactly that. On false,
// encoding is left unset and must not be read.
bool encodingOfSubtype(int subtype, SampleEncoding& encoding) {
    switch (subtype) {
        case SF_FORMAT_PCM_16: case SF_FORMAT_ALAC_16: encoding = SampleEncoding::Pcm16; return true;
        case SF_FORMAT_PCM_24: case SF_FORMAT_ALAC_24: encoding = SampleEncoding::Pcm24; return true;
        case SF_FORMAT_PCM_32: case SF_FORMAT_ALAC_32: encoding = SampleEncoding::Pcm32; return true;
        case SF_FORMAT_FLOAT: encoding = SampleEncoding::Float32; return true;
        case SF_FORMAT_DOUBLE: encoding = SampleEncoding::Float64; return true;
        default: return false;
    }
}

// Not a full inverse of encodingOfSubtype: ALAC_16 comes in as Pcm16 and goes out as plain PCM_16.
int subtypeOf(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::Pcm16: return SF_FORMAT_PCM_16;
        case SampleEncoding::Pcm24: return SF_FORMAT_PCM_24;
        case SampleEncoding::Pcm32: return SF_FORMAT_PCM_32;
        case SampleEncoding::Float32: return SF_FORMAT_FLOAT;
        case SampleEncoding::Float64: return SF_FORMAT_DOUBLE;
    }
    return SF_FORMAT_FLOAT;
}

// The container part of a libsndfile format; it uses other bits than the subtype, so the two can
// be joined with |.
int majorOf(AudioFileType type) {
    switch (type) {
        case AudioFileType::Wav: return SF_FORMAT_WAV;
        case AudioFileType::Flac: return SF_FORMAT_FLAC;
        case AudioFileType::Aiff: return SF_FORMAT_AIFF;
        case AudioFileType::W64: return SF_FORMAT_W64;
        case AudioFileType::Rf64: return SF_FORMAT_RF64;
        case AudioFileType::Caf: return SF_FORMAT_CAF;
    }
    return SF_FORMAT_WAV;
}

bool readWithSndfile(InputFile& file, WavReadResult& result, std::string& error) {
    SF_INFO info{};
    // libsndfile gets a descriptor of its own: it closes the one it is given even when
    // it fails, and ours must stay open for the WAV reader's explanation.
    const int fd = dup(static_cast<int>(file.handle));
    // SF_TRUE hands the duplicate over to libsndfile, so sf_close closes it as well and nothing
    // here calls close on it.
    SNDFILE* sound = fd < 0 ? nullptr : sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!sound) {
        error = file.path + ": not an audio file of a known type (" + reasonOf(nullptr) + ")";
        return false;
    }
    // Closes the handle on every return below, the refusals included.
    struct Closer {
        SNDFILE* s;
        ~Closer() { sf_close(s); }
    } closer{sound};
    SampleEncoding encoding;
    // The mask drops the container and byte order bits, leaving the sample type alone.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8) {
        error = file.path + ": unsupported 8-bit PCM samples; use 16-, 24- or 32-bit PCM or 32-bit float";
        return false;
    }
    if (!encodingOfSubtype(subtype, encoding)) {
        error = file.path + ": unsupported sample type; use 16-, 24- or 32-bit PCM or 32- or 64-bit float";
        return false;
    }
    // This has to come before the frame check, which divides by the channel count.
    if (info.channels < 1 || info.channels > 2) {
        error = file.path + ": " + std::to_string(info.channels) + " channels are not supported (mono or stereo only)";
        return false;
    }
    if (info.samplerate < 8000 || info.samplerate > 768000) {
        error = file.path + ": unsupported sample rate " + std::to_string(info.samplerate) + " Hz (8000 to 768000 Hz)";
        return false;
    }
    // The negative test comes first because the cast would turn -1 into a huge count. The limit is
    // 2^31 samples over all channels, so 2^31 frames in mono and 2^30 in stereo.
    if (info.frames < 0 || static_cast<uint64_t>(info.frames) > kMaxSamplesInMemory / static_cast<uint64_t>(info.channels)) {
        error = file.path + ": " + std::to_string(info.frames) + " frames are more than the renderer can hold";
        return false;
    }
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    const std::size_t frames = static_cast<std::size_t>(info.frames);
    result = WavReadResult{};
    result.format.encoding = encoding;
    result.format.channels = info.channels;
    result.format.sampleRate = static_cast<uint32_t>(info.samplerate);
    result.audio.sampleRate = result.format.sampleRate;
    // The buffers grow with what is really read: a header may promise more than the file
    // holds, and no sample takes less than a byte on disk unless it is compressed.
    try {
        result.audio.channels.assign(channels, std::vector<float>());
        // A header that promises 1000000 frames in a file of 5000 bytes reserves room for 5000
        // floats per channel, not for a million.
        for (auto& channel : result.audio.channels)
            channel.reserve(std::min<std::size_t>(frames, static_cast<std::size_t>(file.size)));
    } catch (const std::bad_alloc&) {
        error = "cannot read " + file.path + ": not enough memory for " + std::to_string(frames) + " frames";
        return false;
    }
    std::vector<float> piece(static_cast<std::size_t>(kFramesPerPiece) * channels);
    std::size_t done = 0;
    while (done < frames) {
        // The last request is cut to what the header still promises: 10000 frames are read as
        // 4096, 4096 and 1808.
        const sf_count_t want = std::min<sf_count_t>(kFramesPerPiece, static_cast<sf_count_t>(frames - done));
        const sf_count_t got = sf_readf_float(sound, piece.data(), want);
        // Without this the loop would never end on a file shorter than its header says, as done
        // would stop growing.
        if (got <= 0) break;
        // Splits interleaved frames into one vector per channel: in stereo, frame 2 of channel 1
        // is piece[5].
        for (std::size_t c = 0; c < channels; ++c)
            for (sf_count_t f = 0; f < got; ++f)
                result.audio.channels[c].push_back(piece[static_cast<std::size_t>(f) * channels + c]);
        done += static_cast<std::size_t>(got);
    }
    // A short file still counts as read: the caller gets true, the frames that were there and a
    // warning.
    if (done < frames)
        result.warning = "the file ends after " + std::to_string(done) + " of " + std::to_string(frames) +
                         " frames; reading what is there";
    return true;
}

// Checks the format, opens a duplicate of the output descriptor, converts and writes piece by
// piece, then closes. Errors already carry the path, so writeAudioFile returns them unchanged.
bool writeWithSndfile(OutputFile& file, AudioFileType type, const AudioSignal& audio, SampleEncoding encoding,
                      WavWriteReport& report, std::string& error) {
    report = WavWriteReport{};
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.sampleRate);
    info.channels = audio.channelCount();
    info.format = majorOf(type) | subtypeOf(encoding);
    // Asking before the open gives an error that names the file type and the encoding, for
    // instance for FLAC with Float32.
    if (!sf_format_check(&info)) {
        error = "cannot write " + file.path + ": " + fileTypeName(type) + " files cannot hold " + encodingName(encoding) +
                " samples";
        return false;
    }
    const int fd = dup(static_cast<int>(file.handle));  // libsndfile closes what it is given
    SNDFILE* sound = fd < 0 ? nullptr : sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!sound) {
        error = "cannot write " + file.path + ": " + reasonOf(nullptr);
        return false;
    }
    // This has to precede the first write. The PEAK chunk of float files carries a time stamp,
    // which would differ from run to run.
    sf_command(sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);  // the same bytes for the same audio
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    const std::size_t frames = audio.frames();
    const bool isFloat = encoding == SampleEncoding::Float32 || encoding == SampleEncoding::Float64;
    // Only one of the two buffers gets any size; isFloat decides which, here and in the loop.
    std::vector<float> floats(isFloat ? static_cast<std::size_t>(kFramesPerPiece) * channels : 0);
    std::vector<int> ints(isFloat ? 0 : static_cast<std::size_t>(kFramesPerPiece) * channels);
    // Integers go in left-justified, so libsndfile only shifts them: the rounding and the
    // clipping are ours, exactly as in WAV output.
    const int shift = encoding == SampleEncoding::Pcm16 ? 16 : encoding == SampleEncoding::Pcm24 ? 8 : 0;
    bool ok = true;
    for (std::size_t start = 0; start < frames && ok; start += static_cast<std::size_t>(kFramesPerPiece)) {
        const std::size_t n = std::min<std::size_t>(frames - start, static_cast<std::size_t>(kFramesPerPiece));
        for (std::size_t f = 0; f < n; ++f)
            for (std::size_t c = 0; c < channels; ++c) {
                const float x = audio.channels[c][start + f];
                // Float samples go out unclipped and uncounted. The integer shift is done on
                // unsigned bits, as shifting a negative int left was undefined before C++20: in
                // 16-bit, -2 becomes 0xFFFE0000, which is -131072 or -2 * 65536.
                if (isFloat) floats[f * channels + c] = x;
                else
                    ints[f * channels + c] = static_cast<int>(
                        static_cast<uint32_t>(quantiseSample(x, encoding, report.clippedSamples)) << shift);
            }
        // Both calls count frames, not single samples, so the result is compared with n.
        const sf_count_t written = isFloat ? sf_writef_float(sound, floats.data(), static_cast<sf_count_t>(n))
                                           : sf_writef_int(sound, ints.data(), static_cast<sf_count_t>(n));
        ok = written == static_cast<sf_count_t>(n);
    }
    // The reason has to be fetched before sf_close, which ends the handle's life.
    if (!ok) error = "cannot write " + file.path + ": " + reasonOf(sound);
    // Closing can still fail while libsndfile finishes the file, so its result counts too. It runs
    // after a failed write as well, but then the first error is kept.
    if (sf_close(sound) != 0 && ok) {
        ok = false;
        error = "cannot write " + file.path + ": " + reasonOf(nullptr);
    }
    return ok;
}

}  // namespace

bool readAudioFile(const std::string& path, WavReadResult& result, std::string& error) {
    InputFile file;
    if (!openInputFile(path, file, error)) return false;
    bool ok;
    // The content picks the reader, not the name: a RIFF WAVE file called x.flac still goes to the
    // WAV reader.
    if (isRiffWave(file)) {
        ok = readWav(file, result, error);
    } else {
        ok = readWithSndfile(file, result, error);
        // A name that says WAV gets the WAV reader's own explanation.
        if (!ok && fileTypeOfPath(path) == AudioFileType::Wav) ok = readWav(file, result, error);
    }
    closeInputFile(file);
    return ok;
}

// True for the type alone; writeWithSndfile can still refuse a type together with an encoding.
bool canWriteFileType(AudioFileType) { return true; }

bool writeAudioFile(OutputFile& file, AudioFileType type, const AudioSignal& audio, SampleEncoding encoding,
                    WavWriteReport& report, std::string& error) {
    if (type != AudioFileType::Wav) return writeWithSndfile(file, type, audio, encoding, report, error);
    // The sink holds file by reference, which is fine as it is used only during this call.
    const ByteSink sink = [&file](const void* bytes, std::size_t size) { return writeOutputBytes(file, bytes, size); };
    if (writeWav(sink, audio, encoding, report, error)) return true;
    // An error recorded by the output file says more than the writer's, so it replaces that before
    // the path is put in front.
    if (!file.error.empty()) error = file.error;
    error = "cannot write " + file.path + ": " + error;
    return false;
}

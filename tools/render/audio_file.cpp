/*
 * Settles the sample encoding to write from the command line's choice and the input's own, then
 * checks it against FLAC, the only type restricted here.
 */
#include "tools/render/audio_file.h"

bool outputEncodingFor(const RenderOptions& options, SampleEncoding input, SampleEncoding& encoding,
                       std::string& error) {
    switch (options.encoding) {
        case OutputEncoding::Float32: encoding = SampleEncoding::Float32; break;
        case OutputEncoding::SameAsInput: encoding = input; break;
        case OutputEncoding::Pcm16: encoding = SampleEncoding::Pcm16; break;
        case OutputEncoding::Pcm24: encoding = SampleEncoding::Pcm24; break;
    }
    if (options.fileType != AudioFileType::Flac) return true;
    if (encoding == SampleEncoding::Pcm16 || encoding == SampleEncoding::Pcm24) return true;
    if (!options.encodingGiven) {
        encoding = SampleEncoding::Pcm24;
        return true;
    }
    // encoding already holds the refused value at this point, so a caller must not use it after
    // false.
    error = std::string("FLAC holds 16- or 24-bit PCM, not ") + encodingName(encoding) +
            " (use --format 16 or 24, or another file type)";
    return false;
}

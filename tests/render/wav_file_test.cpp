/*
 * Tests the WAV reader and writer from both sides. For reading, files are assembled in memory
 * chunk by chunk and passed to parseWav, which has to return the right samples, a warning for
 * damage it can work around, or a one-line reason for refusal. For writing, writeWav fills a
 * string stream whose bytes are parsed again or inspected directly, so the round trip relies on
 * the reader that the hand-built files check. Samples are floats with full scale at 1, one vector
 * per channel.
 */
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/render/wav_file.h"

namespace {

// Builds WAV files byte by byte, so each case shows the defect it carries.
struct Bytes {
    std::vector<uint8_t> b;
    // Copies exactly four characters and no terminator, so shorter chunk names must be filled up
    // with a space, as in "fmt ". Like the other builders it returns the object, so that calls can
    // be chained in file order.
    Bytes& tag(const char* t) {
        b.insert(b.end(), t, t + 4);
        return *this;
    }
    // Writes the low 16 bits with the low byte first, as RIFF requires; higher bits are dropped.
    Bytes& u16(uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Takes ints so that values above 127 can be listed without casts; each one is reduced to a
    // byte.
    Bytes& raw(std::initializer_list<int> values) {
        for (int v : values) b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

// fmt chunk for a plain tag (1 PCM, 3 float).
Bytes& fmtChunk(Bytes& w, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    // Integer division lets the odd sizes through: 20 bits in mono give an align of 2, and 4 bits
    // give 0. The refusal tests use both.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return w.tag("fmt ").u32(16).u16(tag).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
}

// The chunk is 40 bytes: the 16 of the plain form, a 2-byte extension size and the 22 bytes it
// announces, namely valid bits, speaker mask and a 16-byte sub-format. The sub-format begins with
// the ordinary format tag; with goodGuid false the remaining 14 bytes are zeroed, so the tag alone
// must not be enough for the reader.
Bytes& extensibleFmt(Bytes& w, uint16_t subtype, uint16_t channels, uint32_t rate, uint16_t bits, bool goodGuid = true) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    w.tag("fmt ").u32(40).u16(0xFFFE).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
    w.u16(22).u16(bits).u32(channels == 2 ? 3 : 4).u16(subtype);
    if (goodGuid) w.raw({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    else w.zeros(14);
    return w;
}

// RIFF header with a size the cases may leave wrong on purpose.
Bytes riff(uint32_t size = 0) {
    // The size defaults to 0, which is wrong for a file with chunks, and the decoding tests expect
    // no warning about it. The reader therefore has to go by the bytes it is given.
    Bytes w;
    w.tag("RIFF").u32(size).tag("WAVE");
    return w;
}

// The check is non-fatal, so after a failure the caller gets whatever the result held and goes on
// to its own checks.
WavReadResult parseOk(const Bytes& w) {
    WavReadResult result;
    std::string error;
    EXPECT_TRUE(parseWav(w.b.data(), w.b.size(), result, error)) << error;
    return result;
}

std::string parseError(const Bytes& w) {
    WavReadResult result;
    std::string error;
    EXPECT_FALSE(parseWav(w.b.data(), w.b.size(), result, error));
    return error;
}

TEST(WavRead, DecodesEverySupportedEncoding) {
    struct Case {
        const char* what;
        Bytes file;
        SampleEncoding encoding;
        std::vector<float> left, right;
    };
    std::vector<Case> cases;
    {
        // Samples are interleaved, left first, and divided by 32768. 0x4000 is 16384 and gives
        // 0.5, while 0xFFFF is -1 and gives -1/32768.
        Bytes w = riff();
        fmtChunk(w, 1, 2, 48000, 16).tag("data").u32(8).u16(0x7FFF).u16(0x8000).u16(0x4000).u16(0xFFFF);
        cases.push_back({"16-bit stereo", w, SampleEncoding::Pcm16, {32767.f / 32768.f, 0.5f}, {-1.f, -1.f / 32768.f}});
    }
    {
        Bytes w = riff();
        // Three bytes per sample, lowest first: the last one, 0xC00000, is negative and has to be
        // sign-extended from 24 bits to -4194304, which is -0.5.
        fmtChunk(w, 1, 1, 44100, 24).tag("data").u32(9).raw({0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0xC0});
        w.raw({0});  // pad byte of the odd data chunk
        cases.push_back({"24-bit mono", w, SampleEncoding::Pcm24, {8388607.f / 8388608.f, -1.f, -0.5f}, {}});
    }
    {
        Bytes w = riff();
        fmtChunk(w, 1, 1, 48000, 32).tag("data").u32(4).u32(0xC0000000u);
        cases.push_back({"32-bit PCM", w, SampleEncoding::Pcm32, {-0.5f}, {}});
    }
    {
        // The bit pattern is copied with memcpy, which avoids the undefined behaviour of reading a
        // float through an integer pointer. The value -1.5 lies beyond full scale and must come
        // back unclipped.
        float values[2] = {0.25f, -1.5f};
        uint32_t bits[2];
        std::memcpy(bits, values, sizeof bits);
        Bytes w = riff();
        fmtChunk(w, 3, 2, 96000, 32).tag("data").u32(8).u32(bits[0]).u32(bits[1]);
        cases.push_back({"32-bit float (overs kept)", w, SampleEncoding::Float32, {0.25f}, {-1.5f}});
    }
    {
        const double value = -0.125;
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Bytes w = riff();
        // The 64-bit pattern goes out as two words, low word first, to keep the whole value
        // little-endian.
        fmtChunk(w, 3, 1, 48000, 64).tag("data").u32(8).u32(static_cast<uint32_t>(bits)).u32(static_cast<uint32_t>(bits >> 32));
        cases.push_back({"64-bit float", w, SampleEncoding::Float64, {-0.125f}, {}});
    }
    {
        Bytes w = riff();
        extensibleFmt(w, 1, 2, 48000, 24).tag("data").u32(6).raw({0, 0, 0x40, 0, 0, 0xC0});
        cases.push_back({"extensible 24-bit PCM", w, SampleEncoding::Pcm24, {0.5f}, {-0.5f}});
    }
    {
        float value = 0.75f;
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Bytes w = riff();
        extensibleFmt(w, 3, 1, 48000, 32).tag("data").u32(4).u32(bits);
        cases.push_back({"extensible float", w, SampleEncoding::Float32, {0.75f}, {}});
    }
    {
        // Odd-sized chunks before fmt and data, each followed by its pad byte.
        Bytes w = riff();
        // The pad byte is present in the file but not counted in the chunk size. A reader that
        // steps by the size alone would look for the next chunk name one byte too early and miss
        // fmt or data.
        w.tag("LIST").u32(3).raw({'a', 'b', 'c', 0});
        w.tag("junk").u32(1).raw({7, 0});
        fmtChunk(w, 1, 1, 48000, 16);
        w.tag("bext").u32(5).zeros(6);
        w.tag("data").u32(2).u16(0x2000);
        w.tag("id3 ").u32(3).raw({1, 2, 3});  // trailing chunk without its pad byte
        cases.push_back({"odd chunks around", w, SampleEncoding::Pcm16, {0.25f}, {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WavReadResult r = parseOk(c.file);
        EXPECT_EQ(r.format.encoding, c.encoding);
        // An empty right column marks a mono case.
        EXPECT_EQ(r.audio.channelCount(), c.right.empty() ? 1 : 2);
        EXPECT_TRUE(r.warning.empty()) << r.warning;
        // This one is fatal because the loops below index the decoded channels by the expected
        // length.
        ASSERT_EQ(r.audio.frames(), c.left.size());
        for (std::size_t i = 0; i < c.left.size(); ++i) EXPECT_FLOAT_EQ(r.audio.channels[0][i], c.left[i]) << i;
        for (std::size_t i = 0; i < c.right.size(); ++i) EXPECT_FLOAT_EQ(r.audio.channels[1][i], c.right[i]) << i;
    }
}

// Damage in the data chunk is not a reason to refuse the file: the whole frames present are kept
// and a warning tells what was lost. Here 6 of the promised 4000 bytes exist, and at 4 bytes per
// frame that makes one frame and a dropped half.
TEST(WavRead, ReadsWhatIsThereOfATruncatedDataChunkAndSaysSo) {
    Bytes w = riff(1000);
    fmtChunk(w, 1, 2, 48000, 16).tag("data").u32(4000).u16(0x4000).u16(0xC000).u16(0x1000);  // 1.5 frames
    const WavReadResult r = parseOk(w);
    EXPECT_EQ(r.audio.frames(), 1u);
    EXPECT_FLOAT_EQ(r.audio.channels[0][0], 0.5f);
    EXPECT_FLOAT_EQ(r.audio.channels[1][0], -0.5f);
    EXPECT_NE(r.warning.find("truncated"), std::string::npos) << r.warning;

    // In this file the size is honest but 6 is not a multiple of the 4-byte frame, so the warning
    // differs from that for a truncated file.
    Bytes partial = riff();
    fmtChunk(partial, 1, 2, 48000, 16).tag("data").u32(6).u16(1).u16(2).u16(3);
    const WavReadResult p = parseOk(partial);
    EXPECT_EQ(p.audio.frames(), 1u);
    EXPECT_NE(p.warning.find("partial frame"), std::string::npos) << p.warning;

    // Streaming writers leave the data size at 0xFFFFFFFF.
    Bytes streaming = riff(0xFFFFFFFFu);
    fmtChunk(streaming, 1, 1, 48000, 16).tag("data").u32(0xFFFFFFFFu).u16(0x4000).u16(0x4000);
    EXPECT_EQ(parseOk(streaming).audio.frames(), 2u);
}

// Each file has one main defect, and the message has to name that defect instead of failing with
// something general. The order of the reader's checks matters, because some files would fail a
// later check too.
TEST(WavRead, RefusesMalformedAndUnsupportedFilesWithAReason) {
    struct Case {
        const char* what;
        Bytes file;
        const char* reason;  // part of the message
    };
    std::vector<Case> cases;
    cases.push_back({"empty", Bytes{}, "too short"});
    // At 13 bytes the text is longer than the 12-byte RIFF header, so it gets past the length
    // check and fails on the missing tag.
    cases.push_back({"text", Bytes{{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'}}, "no RIFF header"});
    {
        Bytes w;
        w.tag("RIFX").u32(0).tag("WAVE");
        cases.push_back({"big-endian", w, "RIFX"});
    }
    {
        Bytes w;
        w.tag("RF64").u32(0xFFFFFFFFu).tag("WAVE");
        cases.push_back({"RF64", w, "RF64"});
    }
    {
        Bytes w;
        w.tag("RIFF").u32(4).tag("AVI ");
        cases.push_back({"not WAVE", w, "AVI"});
    }
    cases.push_back({"header only", riff(4), "no fmt chunk"});
    {
        Bytes w = riff();
        w.tag("data").u32(2).u16(0);
        cases.push_back({"no fmt", w, "no fmt chunk"});
    }
    {
        Bytes w = riff();
        fmtChunk(w, 1, 1, 48000, 16);
        cases.push_back({"no data", w, "no data chunk"});
    }
    {
        Bytes w = riff();
        w.tag("fmt ").u32(14).u16(1).u16(1).u32(48000).u32(96000).u16(2);
        w.tag("data").u32(2).u16(0);
        cases.push_back({"short fmt", w, "malformed fmt chunk (14 bytes"});
    }
    {
        Bytes w = riff();
        // The chunk claims 16 bytes and holds 4. Unlike a short data chunk, this cannot be worked
        // around, since the format stays unknown.
        w.tag("fmt ").u32(16).u16(1).u16(1);  // cut in the middle of the fmt chunk
        cases.push_back({"truncated fmt", w, "truncated file"});
    }
    {
        Bytes w = riff();
        w.tag("LIST").u32(100).zeros(10);  // runs past the end before fmt and data
        cases.push_back({"truncated chunk", w, "chunk 'LIST'"});
    }
    {
        Bytes w = riff();
        fmtChunk(w, 1, 1, 48000, 8).tag("data").u32(1).raw({0x80, 0});
        cases.push_back({"8-bit", w, "unsupported 8-bit PCM"});
    }
    {
        Bytes w = riff();
        fmtChunk(w, 1, 1, 48000, 20).tag("data").u32(0);
        cases.push_back({"20-bit", w, "unsupported 20-bit"});
    }
    {
        Bytes w = riff();
        // The align works out as 1 * 4 / 8 = 0, which is wrong for PCM too, yet the user should
        // read about the format tag.
        fmtChunk(w, 2, 1, 48000, 4).tag("data").u32(0);
        cases.push_back({"ADPCM", w, "format tag 0x0002"});
    }
    {
        Bytes w = riff();
        fmtChunk(w, 1, 6, 48000, 16).tag("data").u32(0);
        cases.push_back({"5.1", w, "6 channels are not supported"});
    }
    {
        Bytes w = riff();
        fmtChunk(w, 1, 0, 48000, 16).tag("data").u32(0);
        cases.push_back({"no channels", w, "0 channels"});
    }
    {
        Bytes w = riff();
        fmtChunk(w, 1, 1, 0, 16).tag("data").u32(0);
        cases.push_back({"rate 0", w, "sample rate 0 Hz"});
    }
    {
        Bytes w = riff();
        // Two channels of 16 bits need 4 bytes per frame, so an align of 2 contradicts the rest of
        // the header.
        w.tag("fmt ").u32(16).u16(1).u16(2).u32(48000).u32(192000).u16(2).u16(16);  // align says mono
        w.tag("data").u32(4).u32(0);
        cases.push_back({"wrong block align", w, "block align 2"});
    }
    {
        Bytes w = riff();
        extensibleFmt(w, 1, 2, 48000, 16, false).tag("data").u32(0);
        cases.push_back({"unknown sub-format", w, "sub-format"});
    }
    {
        Bytes w = riff();
        // The extensible tag is used with an extension size of 0, so there is no sub-format to
        // read.
        w.tag("fmt ").u32(18).u16(0xFFFE).u16(1).u32(48000).u32(96000).u16(2).u16(16).u16(0);
        w.tag("data").u32(0);
        cases.push_back({"extensible without extension", w, "WAVE_FORMAT_EXTENSIBLE"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = parseError(c.file);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Messages are meant to fit on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// Writes the same two channels in each encoding and reads them back. The float types must return
// the values unchanged, overs included. The integer types clip three samples, 1.5, 1.0 and -2.0:
// the largest 16-bit code is 32767, so 1.0 comes back as 32767/32768, which is why the tolerance
// is one full step.
TEST(WavWrite, EveryEncodingReadsBackAsWritten) {
    AudioSignal audio;
    audio.sampleRate = 44100;
    audio.channels = {{0.f, 0.5f, -0.5f, 0.999f, -1.f, 0.123f, 1.5f}, {-0.25f, 0.25f, 0.75f, -0.75f, 0.f, 1.f, -2.f}};
    struct Case {
        SampleEncoding encoding;
        float tolerance;
        std::size_t clipped;
    };
    for (const Case c : {Case{SampleEncoding::Float32, 0.f, 0}, Case{SampleEncoding::Float64, 0.f, 0},
                         Case{SampleEncoding::Pcm16, 1.f / 32768.f, 3}, Case{SampleEncoding::Pcm24, 1.f / 8388608.f, 3},
                         Case{SampleEncoding::Pcm32, 1e-7f, 3}}) {
        SCOPED_TRACE(encodingName(c.encoding));
        std::ostringstream out;
        WavWriteReport report;
        std::string error;
        ASSERT_TRUE(writeWav(out, audio, c.encoding, report, error)) << error;
        EXPECT_EQ(report.clippedSamples, c.clipped);  // 1.0 and above, and -2.0, clip in integers
        const std::string bytes = out.str();
        EXPECT_EQ(bytes.size() % 2, 0u);
        // The size is put together from bytes 4 to 7, low byte first. The casts to uint8_t stop a
        // negative char from spreading its sign into the higher bits, and the top byte is widened
        // to unsigned before the shift by 24.
        const uint32_t riffSize = static_cast<uint8_t>(bytes[4]) | (static_cast<uint8_t>(bytes[5]) << 8) |
                                  (static_cast<uint8_t>(bytes[6]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[7])) << 24);
        // The RIFF size does not count its own 8 bytes of tag and size field.
        EXPECT_EQ(riffSize, bytes.size() - 8);
        WavReadResult back;
        ASSERT_TRUE(parseWav(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), back, error)) << error;
        EXPECT_EQ(back.format.encoding, c.encoding);
        EXPECT_EQ(back.audio.sampleRate, 44100u);
        EXPECT_TRUE(back.warning.empty()) << back.warning;
        ASSERT_EQ(back.audio.frames(), audio.frames());
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < audio.frames(); ++i) {
                float expected = audio.channels[ch][i];
                // Only the integer encodings clip, so a non-zero clip count also decides whether
                // the expected value is limited.
                if (c.clipped) expected = std::fmax(-1.f, std::fmin(expected, 1.f));
                EXPECT_NEAR(back.audio.channels[ch][i], expected, c.tolerance + 1e-7f) << ch << "/" << i;
            }
    }
}

TEST(WavWrite, SixteenBitRoundsToNearest) {
    AudioSignal audio;
    audio.sampleRate = 48000;
    // The inputs lie between two 16-bit codes. Rounding gives 1, 2 and -2, whereas cutting off the
    // fraction would give 1, 1 and -1.
    audio.channels = {{1.4f / 32768.f, 1.6f / 32768.f, -1.6f / 32768.f}};
    std::ostringstream out;
    WavWriteReport report;
    std::string error;
    ASSERT_TRUE(writeWav(out, audio, SampleEncoding::Pcm16, report, error));
    const std::string bytes = out.str();
    // The three samples take 6 bytes and are read from the end of the file, which holds as long as
    // the data chunk is written last.
    const std::size_t data = bytes.size() - 6;
    auto sample = [&](std::size_t i) {
        return static_cast<int16_t>(static_cast<uint8_t>(bytes[data + 2 * i]) | (static_cast<uint8_t>(bytes[data + 2 * i + 1]) << 8));
    };
    EXPECT_EQ(sample(0), 1);
    EXPECT_EQ(sample(1), 2);
    EXPECT_EQ(sample(2), -2);
}

}  // namespace

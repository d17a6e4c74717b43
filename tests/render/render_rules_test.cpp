// Parameter texts, program choice, command line and level statistics of fenrow-render.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/render/audio_file.h"
#include "tools/render/audio_stats.h"
#include "tools/render/plot_data.h"
#include "tools/render/parameter_overrides.h"
#include "tools/render/render_options.h"
#include "tools/render/render_report.h"

namespace {

// Each text becomes a parameter index and a value from 0 to 1. The decibel and percent rows follow
// a straight line over the parameter's range: Attack runs from -15 to +15 dB, so +6 gives (6 + 15)
// / 30 = 0.7, and Sustain at -3 dB gives (-3 + 24) / 48 = 0.4375. SC Freq is logarithmic from 20
// Hz to 20 kHz, so 2k gives log(100) / log(1000) = 2/3.
TEST(DesignerOverrides, TakeTheUnitsUsersThinkIn) {
    struct Case {
        const char* text;
        int index;
        float normalised;
    };
    // Names match whatever their case, spaces, hyphens or underscores, so sc-freq, scfreq and
    // SC_Freq reach the same index 8. A number in place of the name counts from one, so 3 means
    // index 2. Preset letters are spaced evenly: B gives 1/3 and D gives 1.
    const Case cases[] = {
        {"Attack=+6", 2, 0.7f},           {"Attack=-15", 2, 0.f},          {"attack = 15 dB", 2, 1.f},
        {"Sustain=-3dB", 3, 0.4375f},     {"Sustain=+24", 3, 1.f},         {"Output=-20", 4, 0.f},
        {"Output=+6dB", 4, 1.f},          {"Output=0", 4, 20.f / 26.f},    {"Mix=50%", 5, 0.5f},
        {"Mix=100", 5, 1.f},              {"mix=0 %", 5, 0.f},             {"SC Freq=2k", 8, 2.f / 3.f},
        {"SC Freq=20kHz", 8, 1.f},        {"sc-freq=20", 8, 0.f},          {"scfreq=632Hz", 8, 0.4999f},
        {"SC_Freq=200 Hz", 8, 1.f / 3.f}, {"Limit=off", 6, 0.f},           {"Limit=LIMIT", 6, 1.f},
        {"Link=DualM", 7, 0.f},           {"Link=stereo", 7, 1.f},         {"Active=BYP", 1, 0.f},
        {"Active=on", 1, 1.f},            {"SC Ext=ext", 11, 1.f},         {"SC Ext=INT", 11, 0.f},
        {"SC On=yes", 10, 1.f},           {"SC Solo=0", 9, 0.f},           {"Preset=B", 0, 1.f / 3.f},
        {"Preset=d", 0, 1.f},             {"3=+6", 2, 0.7f},               {"Attack=1e1", 2, 25.f / 30.f},
    };
    for (const Case& c : cases) {
        ResolvedOverride r;
        std::string error;
        // A failed conversion ends the test here, because r would then hold nothing worth
        // comparing.
        ASSERT_TRUE(resolveDesignerOverride(c.text, r, error)) << c.text << ": " << error;
        EXPECT_EQ(r.index, c.index) << c.text;
        // The tolerance leaves room for the rounded literal in the 632 Hz row: log(31.6) /
        // log(1000) is about 0.499896, while the table says 0.4999.
        EXPECT_NEAR(r.normalised, c.normalised, 2e-5f) << c.text;
    }
}

// A refusal has to say what was wrong, so each row pairs a bad text with a fragment of the
// message. Matching a fragment leaves the rest of the wording free to change, but the ranges and
// their units are pinned where a row spells them out.
TEST(DesignerOverrides, RefuseWhatTheyCannotTake) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // The rows fail at different stages: splitting at the equals sign, finding the name, reading
    // the number, checking the range. 13 is one past the twelve parameters. nan and inf count as
    // non-numbers, although the C library's own parsing accepts both. Leftover characters after a
    // valid number and unit, as in 50%% or 2kk, are refused instead of being dropped.
    const Case cases[] = {
        {"Attack", "NAME=VALUE"},
        {"Attack=", "NAME=VALUE"},
        {"=5", "NAME=VALUE"},
        {"Punch=3", "unknown parameter \"Punch\""},
        {"13=1", "unknown parameter"},
        {"Attack=+16", "out of range (-15 to +15 dB)"},
        {"Sustain=-24.5dB", "out of range (-24 to +24 dB)"},
        {"Output=+7", "out of range (-20 to +6 dB)"},
        {"Mix=150%", "out of range (0 to 100%)"},
        {"Mix=-1", "out of range"},
        {"SC Freq=19", "out of range (20 Hz to 20 kHz)"},
        {"SC Freq=21k", "out of range"},
        {"Attack=loud", "needs a number"},
        {"Attack=nan", "needs a number"},
        {"Attack=inf", "needs a number"},
        {"Attack=+-3", "needs a number"},
        {"Attack=3,5", "needs a number"},
        {"Mix=50%%", "needs a number"},
        {"SC Freq=2kk", "needs a number"},
        {"Limit=maybe", "takes on or off"},
        {"Preset=E", "slot letter"},
    };
    for (const Case& c : cases) {
        ResolvedOverride r;
        std::string error;
        EXPECT_FALSE(resolveDesignerOverride(c.text, r, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    }
}

// For a plug-in known only by its parameter names, values are the raw normalised ones: 0 to 1,
// with no units, so both 1.2 and 50% are refused. Names come from the list passed in, which is why
// Mix is unknown here although the designer rules accept it. Numbers again count from one, so 3 is
// Tone and 4 runs past the end.
TEST(GenericOverrides, UseThePluginsNamesAndNormalisedValues) {
    const std::vector<std::string> names = {"Gain", "Drive Amt", "Tone"};
    struct Case {
        const char* text;
        bool ok;
        int index;
        float value;
    };
    for (const Case c : {Case{"Gain=0.5", true, 0, 0.5f}, Case{"drive-amt=1", true, 1, 1.f}, Case{"3=0", true, 2, 0.f},
                         Case{"Tone=0.25", true, 2, 0.25f}, Case{"Gain=1.2", false, 0, 0}, Case{"Gain=50%", false, 0, 0},
                         Case{"Mix=0.5", false, 0, 0}, Case{"4=0.5", false, 0, 0}}) {
        ResolvedOverride r;
        std::string error;
        EXPECT_EQ(resolveGenericOverride(c.text, names, r, error), c.ok) << c.text << ": " << error;
        // Refused rows carry zeros as fillers for index and value; they are not compared, and a
        // non-empty error is required instead.
        if (c.ok) {
            EXPECT_EQ(r.index, c.index) << c.text;
            EXPECT_FLOAT_EQ(r.normalised, c.value) << c.text;
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// A choice can be a number, a full name or part of a name in any case, and the result is a
// zero-based index. In this shortened list the position and the printed prefix part ways from the
// third entry on: 4 picks index 3, whose name begins with 13, so the number is a position counted
// from one.
TEST(ProgramChoice, NumbersAreTheOnesInTheNames) {
    const std::vector<std::string> names = {"01 Snare Punch Slam", "02 Kick Transient Snap", "12 Dual-Mono Overhead",
                                            "13 SC Kick Ducking", "25 Kick Chest Punch"};
    struct Case {
        const char* text;
        int program;
        const char* reason;
    };
    // A part of a name has to fit exactly one program. Ducking occurs once and is accepted; Kick
    // occurs in three names and is refused instead of taking the first. 1.5 must not be cut down
    // to program 1.
    for (const Case c : {Case{"1", 0, ""}, Case{"4", 3, ""}, Case{"13 SC Kick Ducking", 3, ""},
                         Case{"sc kick ducking", 3, ""}, Case{"Ducking", 3, ""}, Case{"dual-mono", 2, ""},
                         Case{"0", -1, "numbered 1 to 5"}, Case{"6", -1, "does not exist"}, Case{"1.5", -1, "does not exist"},
                         Case{"Kick", -1, "matches several programs"}, Case{"Polka", -1, "no program is called"}}) {
        std::string error;
        EXPECT_EQ(resolveProgram(c.text, names, error), c.program) << c.text;
        // A result of -1 marks failure, and only then is the message looked at.
        if (c.program < 0) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
        }
    }
}

// Options may stand before, between and after the two file names, and a value may follow its
// option as the next argument or after an equals sign. Repeated --set options collect in the order
// given, which matters when two of them touch the same parameter.
TEST(Options, ParseLikeTheUsageSays) {
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(parseRenderOptions({"in.wav", "--program", "13", "--set", "Attack=+6", "--set=Mix=50%", "out.wav",
                                    "--block", "64", "--format", "same", "--sidechain", "kick.wav", "-q"},
                                   o, error))
        << error;
    EXPECT_EQ(o.input, "in.wav");
    EXPECT_EQ(o.output, "out.wav");
    EXPECT_EQ(o.program, "13");
    EXPECT_EQ(o.sets, (std::vector<std::string>{"Attack=+6", "Mix=50%"}));
    EXPECT_EQ(o.blockSize, 64);
    EXPECT_EQ(o.encoding, OutputEncoding::SameAsInput);
    EXPECT_EQ(o.sidechain, "kick.wav");
    EXPECT_TRUE(o.quiet);

    // The same options object is parsed into again. Its block size was 64 and its encoding
    // SameAsInput, so finding 512 and Float32 below shows that a parse starts from the defaults
    // and keeps nothing of the previous one.
    ASSERT_TRUE(parseRenderOptions({"a.wav", "b.wav"}, o, error));
    EXPECT_EQ(o.blockSize, 512);
    EXPECT_EQ(o.encoding, OutputEncoding::Float32);
    EXPECT_TRUE(o.plugin.empty());
    // A bare double dash ends the options, which is how a file name starting with a dash can be
    // given.
    ASSERT_TRUE(parseRenderOptions({"--", "-odd.wav", "b.wav"}, o, error));
    EXPECT_EQ(o.input, "-odd.wav");
    // Listing and help work without an input and output, so the two-file rule must not be applied
    // to them.
    ASSERT_TRUE(parseRenderOptions({"--list", "--plugin", "x.dll"}, o, error));
    EXPECT_TRUE(o.list);
    ASSERT_TRUE(parseRenderOptions({"--help"}, o, error));

    struct Bad {
        std::vector<std::string> args;
        const char* reason;
    };
    // For --block, 65537 is one above the limit and 9999999999999999999 does not fit a signed
    // 64-bit integer; both must end in the same message. A range of -1:2 is still taken as the
    // value of --plot-range despite its leading dash, so the complaint is about its form and not
    // about a missing value.
    for (const Bad& b : std::vector<Bad>{{{}, "need an input and an output"},
                                         {{"a.wav"}, "need an input and an output"},
                                         {{"a.wav", "b.wav", "c.wav"}, "too many"},
                                         {{"a.wav", "b.wav", "--block", "0"}, "--block takes"},
                                         {{"a.wav", "b.wav", "--block", "65537"}, "--block takes"},
                                         {{"a.wav", "b.wav", "--block", "12.5"}, "--block takes"},
                                         {{"a.wav", "b.wav", "--block", "9999999999999999999"}, "--block takes"},
                                         {{"a.wav", "b.wav", "--block", "1e3"}, "--block takes"},
                                         {{"a.wav", "b.wav", "--format-type", "mp3"}, "--format-type takes"},
                                         {{"a.wav", "b.wav", "--plot-range", "1:2"}, "--plot-range needs --plot"},
                                         {{"a.wav", "b.wav", "--plot", "p.png", "--plot-range", "2"}, "START:END"},
                                         {{"a.wav", "b.wav", "--plot", "p.png", "--plot-range", "-1:2"}, "START:END"},
                                         {{"a.wav", "b.wav", "--block"}, "--block needs a value"},
                                         {{"a.wav", "b.wav", "--format", "mp3"}, "--format takes"},
                                         {{"a.wav", "b.wav", "--loud"}, "unknown option --loud"},
                                         {{"a.wav", "b.wav", "--quiet=yes"}, "takes no value"},
                                         {{"--list", "a.wav"}, "--list takes no files"}}) {
        EXPECT_FALSE(parseRenderOptions(b.args, o, error));
        // The error string is shared with the earlier cases, so each refusal has to replace the
        // old text with its own reason.
        EXPECT_NE(error.find(b.reason), std::string::npos) << error;
    }
}

// The accepted range here is 1 to 65536, with an optional plus sign and leading zeros. Spaces, a
// lone sign, a decimal point and hexadecimal are refused. The pair around 9223372036854775807
// straddles the largest signed 64-bit value: the first fits the type but not the range, the second
// would overflow, and both have to fail in the same way.
TEST(Options, WholeNumbersWithoutFloatingPoint) {
    struct Case {
        const char* text;
        bool ok;
        long long value;
    } cases[] = {{"1", true, 1},          {"+512", true, 512},       {"65536", true, 65536},
                 {"65537", false, 0},     {"0", false, 0},           {"-1", false, 0},
                 {"", false, 0},          {"+", false, 0},           {"12.0", false, 0},
                 {" 5", false, 0},        {"5 ", false, 0},          {"0x10", false, 0},
                 {"9223372036854775807", false, 0}, {"9223372036854775808", false, 0},
                 {"99999999999999999999999999", false, 0}, {"000512", true, 512}};
    for (const Case& c : cases) {
        // The start value of -7 matches no expected result, so a call that reports success without
        // storing a number is noticed.
        long long v = -7;
        EXPECT_EQ(parseWholeNumber(c.text, 1, 65536, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// The file type comes from the extension of the output name, in any case, and --format-type takes
// precedence over it. An unknown or absent extension falls back to WAV. Only the file name itself
// counts: the dot in flac.d/b belongs to the directory, so that output is WAV too.
TEST(Options, OutputTypeFromTheExtensionOrTheOption) {
    struct Case {
        std::vector<std::string> args;
        AudioFileType type;
    } cases[] = {{{"a.wav", "b.wav"}, AudioFileType::Wav},       {{"a.wav", "b.FLAC"}, AudioFileType::Flac},
                 {{"a.wav", "b.aif"}, AudioFileType::Aiff},      {{"a.wav", "d.x/b.aiff"}, AudioFileType::Aiff},
                 {{"a.wav", "b.w64"}, AudioFileType::W64},       {{"a.wav", "b.rf64"}, AudioFileType::Rf64},
                 {{"a.wav", "b.caf"}, AudioFileType::Caf},       {{"a.wav", "b.out"}, AudioFileType::Wav},
                 {{"a.wav", "flac.d/b"}, AudioFileType::Wav},    {{"a.wav", "b.flac", "--format-type", "w64"}, AudioFileType::W64},
                 {{"a.wav", "b", "--format-type=CAF"}, AudioFileType::Caf}};
    for (const Case& c : cases) {
        RenderOptions o;
        std::string error;
        ASSERT_TRUE(parseRenderOptions(c.args, o, error)) << error;
        EXPECT_EQ(o.fileType, c.type) << c.args[1];
    }
}

// The sample type is settled in a second step after parsing, because "same" depends on the
// encoding of the input. With no --format, a FLAC output gets 24-bit PCM even from float input,
// whereas asking for float is an error and not a silent change. Keeping a 32-bit PCM input as it
// is fails for FLAC as well, while WAV and CAF take the float types.
TEST(Options, FlacGetsAnIntegerSampleType) {
    struct Case {
        std::vector<std::string> args;
        SampleEncoding input;
        bool ok;
        SampleEncoding output;
    } cases[] = {
        {{"a", "b.flac"}, SampleEncoding::Float32, true, SampleEncoding::Pcm24},
        {{"a", "b.flac", "--format", "16"}, SampleEncoding::Float32, true, SampleEncoding::Pcm16},
        {{"a", "b.flac", "--format", "same"}, SampleEncoding::Pcm16, true, SampleEncoding::Pcm16},
        {{"a", "b.flac", "--format", "same"}, SampleEncoding::Pcm32, false, SampleEncoding::Pcm32},
        {{"a", "b.flac", "--format", "float"}, SampleEncoding::Pcm24, false, SampleEncoding::Float32},
        {{"a", "b.wav"}, SampleEncoding::Pcm16, true, SampleEncoding::Float32},
        {{"a", "b.caf", "--format", "same"}, SampleEncoding::Float64, true, SampleEncoding::Float64},
    };
    for (const Case& c : cases) {
        RenderOptions o;
        std::string error;
        // Parsing succeeds even for the rows that are refused; the conflict surfaces in
        // outputEncodingFor.
        ASSERT_TRUE(parseRenderOptions(c.args, o, error)) << error;
        SampleEncoding e = SampleEncoding::Pcm16;
        EXPECT_EQ(outputEncodingFor(o, c.input, e, error), c.ok) << c.args.back();
        if (c.ok) {
            EXPECT_EQ(e, c.output) << c.args.back();
        } else {
            EXPECT_NE(error.find("FLAC holds 16- or 24-bit PCM"), std::string::npos) << error;
        }
    }
}

TEST(PlotData, EnvelopesPerColumnAndTheGainInDecibels) {
    AudioSignal in, out;
    in.sampleRate = out.sampleRate = 48000;
    const std::size_t n = 48000;
    in.channels.assign(2, std::vector<float>(n, 0.f));
    out.channels.assign(2, std::vector<float>(n, 0.f));
    for (std::size_t i = 0; i < n / 2; ++i) {  // first half: a tone, doubled on the left, halved on the right
        const float x = 0.25f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 1000.0 * i / 48000.0));
        in.channels[0][i] = in.channels[1][i] = x;
        out.channels[0][i] = 2.f * x;
        out.channels[1][i] = 0.5f * x;
    }
    const auto cols = plotColumns(in, out, 0, n, 100);  // 480 frames a column
    ASSERT_EQ(cols.size(), 2u);
    ASSERT_EQ(cols[0].size(), 100u);
    for (int c : {10, 30, 45}) {
        EXPECT_FALSE(cols[0][c].gated);
        EXPECT_NEAR(cols[0][c].gainDb, 6.0206, 1e-3);
        EXPECT_NEAR(cols[1][c].gainDb, -6.0206, 1e-3);
        EXPECT_NEAR(cols[0][c].inHigh, 0.25f, 1e-3f);
        EXPECT_NEAR(cols[0][c].inLow, -0.25f, 1e-3f);
        EXPECT_NEAR(cols[0][c].outHigh, 0.5f, 1e-3f);
        EXPECT_NEAR(cols[1][c].outLow, -0.125f, 1e-3f);
    }
    for (int c : {60, 99}) {  // silence: no gain to speak of
        EXPECT_TRUE(cols[0][c].gated);
        EXPECT_EQ(cols[0][c].inHigh, 0.f);
    }

    // The range is half open, from first up to but excluding last. With the flag false the times
    // are ignored and the whole signal is taken; with it true they are seconds, so 0.25 to 0.5
    // becomes frames 12000 to 24000.
    std::size_t first = 0, last = 0;
    EXPECT_TRUE(plotFrames(in, false, 0, 0, first, last));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, n);
    EXPECT_TRUE(plotFrames(in, true, 0.25, 0.5, first, last));
    EXPECT_EQ(first, 12000u);
    EXPECT_EQ(last, 24000u);
    EXPECT_TRUE(plotFrames(in, true, 0.5, 9.0, first, last));
    EXPECT_EQ(last, n);  // clipped to the signal
    // A start of 1.0 s is exactly the end of the signal, which leaves no frames to draw, so this
    // fails instead of being clipped.
    EXPECT_FALSE(plotFrames(in, true, 1.0, 2.0, first, last));
    // More columns than frames: every column still shows a sample.
    const auto wide = plotColumns(in, out, 100, 110, 40);
    EXPECT_EQ(wide[0].size(), 40u);
}

// The expected levels can be worked out by hand. A full-scale sine has an RMS of 1/sqrt(2), or
// -3.0103 dB, and crest is peak minus RMS. For a single click of 0.5 in 48000 samples the mean
// square is 0.25 / 48000, so the RMS lies 10 * log10(48000), about 46.81 dB, below the peak.
TEST(LevelStatistics, AgainstClosedForms) {
    const std::size_t n = 48000;
    std::vector<float> sine(n), square(n), silence(n, 0.f), half(n, 0.5f), click(n, 0.f);
    for (std::size_t i = 0; i < n; ++i) {
        sine[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * 1000.0 * static_cast<double>(i) / 48000.0));
        square[i] = (i / 24) % 2 ? 1.f : -1.f;
    }
    // The click is negative so that the peak has to be taken from the magnitude.
    click[100] = -0.5f;
    struct Case {
        const char* what;
        const std::vector<float>* signal;
        double peak, rms, crest;
    };
    for (const Case& c : {Case{"full-scale sine", &sine, 0.0, -3.0103, 3.0103}, Case{"square", &square, 0.0, 0.0, 0.0},
                          Case{"DC 0.5", &half, -6.0206, -6.0206, 0.0},
                          Case{"one click", &click, -6.0206, -6.0206 - 10.0 * std::log10(48000.0), 10.0 * std::log10(48000.0)}}) {
        const ChannelStats s = measureChannel(c.signal->data(), c.signal->size());
        EXPECT_NEAR(peakDb(s), c.peak, 1e-3) << c.what;
        EXPECT_NEAR(rmsDb(s), c.rms, 1e-3) << c.what;
        EXPECT_NEAR(crestDb(s), c.crest, 1e-3) << c.what;
    }
    // Silence has a peak of minus infinity and no defined crest, since that would be one infinity
    // minus another. The text form keeps the two apart: "-inf" for a level, "-" for a value that
    // does not exist.
    const ChannelStats quiet = measureChannel(silence.data(), silence.size());
    EXPECT_TRUE(std::isinf(peakDb(quiet)) && peakDb(quiet) < 0);
    EXPECT_TRUE(std::isnan(crestDb(quiet)));
    EXPECT_EQ(formatDb(peakDb(quiet)), "-inf");
    EXPECT_EQ(formatDb(crestDb(quiet)), "-");
    // A tiny negative value that rounds to zero must lose its minus sign. The second argument in
    // the next check asks for a plus sign on positive values.
    EXPECT_EQ(formatDb(-0.001), "0.00");
    EXPECT_EQ(formatDb(1.234, true), "+1.23");
    EXPECT_EQ(formatDb(-3.0103), "-3.01");
}

// The columns pair input with output for peak, RMS and crest, and end with the change in crest. On
// the left the output is one sample of 1 and 99 of 0.25, so its mean square is (1 + 99 * 0.0625) /
// 100 = 0.071875, or -11.43 dB. With a peak of 0 dB the crest is 11.43, up from 0 for the constant
// input.
TEST(LevelTable, ShowsEveryChannelAndTheCrestChange) {
    AudioSignal in, out;
    in.sampleRate = out.sampleRate = 48000;
    in.channels = {std::vector<float>(100, 0.5f), std::vector<float>(100, 0.f)};
    // The output has one channel fewer than the input, so the right row must still appear, with
    // dashes where there is nothing to measure.
    out.channels = {std::vector<float>(100, 0.25f)};
    out.channels[0][0] = 1.f;
    const std::string table = levelTable(in, out);
    EXPECT_NE(table.find("peak dBFS"), std::string::npos) << table;
    EXPECT_NE(table.find("L           -6.02     0.00    -6.02   -11.43     0.00    11.43    +11.43\n"), std::string::npos) << table;
    EXPECT_NE(table.find("R            -inf        -     -inf        -        -        -         -\n"), std::string::npos) << table;
    EXPECT_EQ(durationText(in), "0.002 s");
}

}  // namespace

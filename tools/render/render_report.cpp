/*
 * Formats the text report's level table and a duration. levelTable measures each channel of both
 * signals and lays the results out in fixed-width cells, so header and rows line up only while
 * their widths agree.
 */
#include "tools/render/render_report.h"

#include <cmath>
#include <vector>

#include "plugin/parameters.h"
#include "tools/render/audio_stats.h"

namespace {

// Text that is already too wide is returned whole, so a long value shifts its row rather than
// losing digits.
std::string padLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padRight(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string levelTable(const AudioSignal& input, const AudioSignal& output) {
    std::string table;
    table += padRight("", 8) + padLeft("peak dBFS", 17) + padLeft("RMS dBFS", 18) + padLeft("crest dB", 18) + "\n";
    table += padRight("channel", 8);
    for (int group = 0; group < 3; ++group) table += padLeft("in", 9) + padLeft("out", 9);
    table += padLeft("change", 10) + "\n";
    // Rows follow the input: an input channel with no output counterpart shows "-" in the output
    // cells, and extra output channels are not listed.
    const int rows = input.channelCount();
    for (int c = 0; c < rows; ++c) {
        const std::string name = rows == 1 ? "M" : (c == 0 ? "L" : c == 1 ? "R" : std::to_string(c + 1));
        const ChannelStats in = measureChannel(input.channels[static_cast<std::size_t>(c)].data(), input.frames());
        const bool hasOut = c < output.channelCount();
        const ChannelStats out =
            hasOut ? measureChannel(output.channels[static_cast<std::size_t>(c)].data(), output.frames())
                   : ChannelStats{};
        auto outCell = [&](double v) { return padLeft(hasOut ? formatDb(v) : "-", 9); };
        table += padRight(name, 8);
        table += padLeft(formatDb(peakDb(in)), 9) + outCell(peakDb(out));
        table += padLeft(formatDb(rmsDb(in)), 9) + outCell(rmsDb(out));
        table += padLeft(formatDb(crestDb(in)), 9) + outCell(crestDb(out));
        // Output crest minus input crest, so 12 dB in and 9 dB out gives -3. NaN stands for "no
        // output to compare".
        const double change = hasOut ? crestDb(out) - crestDb(in) : std::nan("");
        table += padLeft(formatDb(change, true), 10) + "\n";
    }
    return table;
}

std::string durationText(const AudioSignal& audio) {
    // Without a sample rate there is nothing to divide by. Otherwise 66150 frames at 44100 Hz give
    // "1.500 s".
    if (audio.sampleRate == 0) return "0.000 s";
    return formatFixed(static_cast<double>(audio.frames()) / audio.sampleRate, 3) + " s";
}

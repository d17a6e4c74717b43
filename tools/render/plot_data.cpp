/*
 * Reduces an input and output signal to what a plot needs for each pixel column: the lowest and
 * highest samples, and the gain between the two signals. The visible frame range is worked out
 * separately from a time range, and its result is meant to be passed on as first and last.
 * Envelopes cover just a column's own frames, while the gain is taken over a wider window around
 * the column's centre, so it does not jump with single samples.
 */
#include "tools/render/plot_data.h"

#include <algorithm>
#include <cmath>

std::vector<std::vector<PlotColumn>> plotColumns(const AudioSignal& input, const AudioSignal& output,
                                                 std::size_t first, std::size_t last, int columns) {
    const std::size_t channels = static_cast<std::size_t>(std::min(input.channelCount(), output.channelCount()));
    std::vector<std::vector<PlotColumn>> result(channels, std::vector<PlotColumn>(static_cast<std::size_t>(columns)));
    const std::size_t frames = std::min(input.frames(), output.frames());
    last = std::min(last, frames);
    // With nothing to show, the columns keep their defaults and so stay gated.
    if (columns <= 0 || first >= last) return result;
    const double span = static_cast<double>(last - first) / columns;
    const double windowFrames = std::max(kGainWindowSeconds * input.sampleRate, 2.0 * span);
    const double gate = std::pow(10.0, kGainGateDb / 10.0);  // on the mean square
    for (std::size_t c = 0; c < channels; ++c) {
        const std::vector<float>& in = input.channels[c];
        const std::vector<float>& out = output.channels[c];
        for (int col = 0; col < columns; ++col) {
            PlotColumn& p = result[c][static_cast<std::size_t>(col)];
            const std::size_t a = first + static_cast<std::size_t>(std::floor(col * span));
            // At least one frame per column, even when there are more columns than frames. 1000
            // frames in 400 columns give a span of 2.5, so column 1 covers frames 2 to 4; 100
            // frames give 0.25, and columns 0 to 3 all show frame 0.
            const std::size_t b = std::max(a + 1, std::min(last, first + static_cast<std::size_t>(std::floor((col + 1) * span))));
            p.inLow = p.inHigh = in[a];
            p.outLow = p.outHigh = out[a];
            for (std::size_t i = a; i < b; ++i) {
                p.inLow = std::min(p.inLow, in[i]);
                p.inHigh = std::max(p.inHigh, in[i]);
                p.outLow = std::min(p.outLow, out[i]);
                p.outHigh = std::max(p.outHigh, out[i]);
            }
            const double centre = first + (col + 0.5) * span;
            const std::size_t wa = static_cast<std::size_t>(std::max(0.0, centre - windowFrames / 2));
            // Clipped to the signal and not to the visible range, so the gain at the plot's edges
            // still counts frames just outside it.
            const std::size_t wb = std::min(frames, static_cast<std::size_t>(centre + windowFrames / 2) + 1);
            double sumIn = 0, sumOut = 0;
            for (std::size_t i = wa; i < wb; ++i) {
                sumIn += static_cast<double>(in[i]) * in[i];
                sumOut += static_cast<double>(out[i]) * out[i];
            }
            const double n = static_cast<double>(wb > wa ? wb - wa : 1);
            // The gate keeps sumIn above zero and the second test keeps the logarithm finite, so a
            // silent output stays gated.
            if (sumIn / n >= gate && sumOut > 0) {
                p.gated = false;
                // Both sums cover the same frames, so their count cancels out. The factor is 10
                // because these are squares: a ratio of 4 is about 6.02 dB.
                p.gainDb = 10.0 * std::log10(sumOut / sumIn);
            }
        }
    }
    return result;
}

bool plotFrames(const AudioSignal& signal, bool rangeGiven, double start, double end, std::size_t& first,
                std::size_t& last) {
    const std::size_t frames = signal.frames();
    first = 0;
    last = frames;
    if (!rangeGiven) return frames > 0;
    const double rate = signal.sampleRate;
    if (!(start * rate < static_cast<double>(frames))) return false;
    first = static_cast<std::size_t>(start * rate);
    // The start rounds down and the end rounds up, so partly covered frames are included. For one
    // second at 48000, a range of 0.5 to 2 gives frames 24000 to 48000.
    last = std::min(frames, static_cast<std::size_t>(std::ceil(end * rate)));
    return last > first;
}

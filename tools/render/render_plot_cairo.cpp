// --plot drawn with cairo onto an image surface and encoded as PNG into the output file.
#include "tools/render/render_plot.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plugin/parameters.h"
#include "tools/render/audio_stats.h"
#include "tools/render/plot_data.h"

namespace {

// Layout in pixels. The plot area is 1600 - 78 - 24 = 1498 wide, and that is also the number of
// columns requested from plotColumns. The left margin holds the scale labels, which are
// right-aligned 8 pixels before the panels.
constexpr int kWidth = 1600;
constexpr int kLeft = 78, kRight = 24;
constexpr int kHeaderHeight = 140;
constexpr int kWavePanel = 230;
constexpr int kGainPanel = 250;
constexpr int kGap = 34;
constexpr int kAxis = 40;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kBackground{0.105, 0.110, 0.125};
constexpr Rgb kPanel{0.140, 0.146, 0.165};
constexpr Rgb kGrid{0.26, 0.27, 0.30};
constexpr Rgb kText{0.86, 0.87, 0.89};
constexpr Rgb kDim{0.58, 0.60, 0.64};
constexpr Rgb kInput{0.92, 0.93, 0.96};
constexpr Rgb kOutput{1.00, 0.66, 0.20};
// Only two channel colours exist, so code that indexes this by channel has to test c < 2 first and
// fall back to kText.
constexpr Rgb kChannel[2] = {{0.25, 0.80, 0.88}, {0.95, 0.42, 0.62}};

void colour(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

// y is the baseline, not the top of the letters. alignRight is the share of the text's width to
// shift left: 0 starts the text at x, 1 ends it there.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, Rgb c, bool bold = false,
          double alignRight = 0.0) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    colour(cr, c);
    cairo_move_to(cr, x - alignRight * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

std::string fixed(double v, int digits, bool sign = false) { return formatFixed(v, digits, sign); }

// Seconds per time grid line: about ten lines over the view.
double timeStep(double seconds) {
    // Must stay in ascending order, since the first step that gives at most 12 intervals wins. A
    // 10 s view rejects 0.5 (20 intervals) and takes 1 (10 intervals); views longer than 7200 s
    // fall through to 1200.
    const double steps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600};
    for (double s : steps)
        if (seconds / s <= 12) return s;
    return 1200;
}

void timeGrid(cairo_t* cr, double x0, double y0, double w, double h, double t0, double t1, bool labels) {
    const double step = timeStep(t1 - t0);
    const int digits = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    cairo_set_line_width(cr, 1);
    // Begins at the first multiple of step inside the view: t0 = 2.3 with step 0.5 gives ceil(4.6)
    // = 5, so 2.5 s. The small tolerances keep a line that sits on either edge of the view from
    // being lost to rounding.
    for (double t = std::ceil(t0 / step - 1e-9) * step; t <= t1 + 1e-9; t += step) {
        // Whole coordinates are pixel edges in cairo, so the extra half puts a one-pixel line on a
        // single pixel column instead of blurring it over two. The division needs t1 > t0.
        const double x = std::round(x0 + (t - t0) / (t1 - t0) * w) + 0.5;
        colour(cr, kGrid, 0.6);
        cairo_move_to(cr, x, y0);
        cairo_line_to(cr, x, y0 + h);
        cairo_stroke(cr);
        if (labels) {
            cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, 12);
            cairo_text_extents_t e;
            // For t0 = 0 the ceil above yields negative zero; replacing it with plain 0.0 keeps a
            // minus sign out of the first label.
            const std::string s = fixed(std::fabs(t) < 1e-9 ? 0.0 : t, digits) + " s";
            cairo_text_extents(cr, s.c_str(), &e);
            colour(cr, kDim);
            cairo_move_to(cr, x - e.x_advance / 2, y0 + h + 17);
            cairo_show_text(cr, s.c_str());
        }
    }
}

void panel(cairo_t* cr, double x, double y, double w, double h) {
    colour(cr, kPanel);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Filled peak envelope, one column per pixel.
void envelope(cairo_t* cr, const std::vector<PlotColumn>& cols, bool output, double x0, double mid, double scale,
              Rgb c, double alpha) {
    colour(cr, c, alpha);
    cairo_set_line_width(cr, 1);
    // All columns go into one path that is stroked once, so the alpha is applied evenly. y grows
    // downwards, hence the high value gives the top.
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const double lo = output ? cols[i].outLow : cols[i].inLow;
        const double hi = output ? cols[i].outHigh : cols[i].inHigh;
        const double x = x0 + static_cast<double>(i) + 0.5;
        double top = mid - hi * scale, bottom = mid - lo * scale;
        // Silence or a constant value has no height and would draw nothing, so each column is
        // widened to one pixel around its middle.
        if (bottom - top < 1) {
            const double m = (top + bottom) / 2;
            top = m - 0.5;
            bottom = m + 0.5;
        }
        cairo_move_to(cr, x, top);
        cairo_line_to(cr, x, bottom);
    }
    cairo_stroke(cr);
}

// The input's peak envelope as two lines (its highs and its lows), drawn over the output
// so that both stay visible where one hides the other.
void outline(cairo_t* cr, const std::vector<PlotColumn>& cols, double x0, double mid, double scale, Rgb c) {
    colour(cr, c, 0.9);
    cairo_set_line_width(cr, 1.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Highs and lows are stroked as separate lines. cairo_stroke clears the path, and the move at
    // column 0 starts the next one without a line back across the panel.
    for (int side = 0; side < 2; ++side) {
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const double v = side == 0 ? cols[i].inHigh : cols[i].inLow;
            const double x = x0 + static_cast<double>(i) + 0.5;
            if (i == 0) cairo_move_to(cr, x, mid - v * scale);
            else cairo_line_to(cr, x, mid - v * scale);
        }
        cairo_stroke(cr);
    }
}

// Callback through which cairo hands over the encoded PNG piece by piece; closure is the
// OutputFile given to cairo_surface_write_to_png_stream. A failed write becomes a cairo error,
// which stops the encoding and comes back as its status.
cairo_status_t toOutput(void* closure, const unsigned char* data, unsigned int length) {
    return writeOutputBytes(*static_cast<OutputFile*>(closure), data, length) ? CAIRO_STATUS_SUCCESS
                                                                             : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

bool plotAvailable() { return true; }

// Reduces both signals to one column per pixel, then draws downwards: header, one waveform panel
// per channel, gain panel. Waveforms and gain curves read the same columns, so they line up in
// time. Both signal pointers must be set and the input's sample rate must not be zero, as it is
// the divisor for every time shown. The PNG is encoded only after the whole picture is drawn.
bool writePlot(const PlotRequest& request, OutputFile& file, std::string& error) {
    const AudioSignal& in = *request.input;
    const AudioSignal& out = *request.output;
    // Taking the smaller count keeps the channel index valid in both signals; extra channels on
    // either side are not drawn.
    const int channels = std::min(in.channelCount(), out.channelCount());
    const int plotWidth = kWidth - kLeft - kRight;
    const auto columns = plotColumns(in, out, request.first, request.last, plotWidth);
    // Grows with the channels: mono gives 140 + 264 + 250 + 40 + 30 = 724 pixels, stereo 988.
    const int height = kHeaderHeight + channels * (kWavePanel + kGap) + kGainPanel + kAxis + 30;

    // Neither call returns null on failure. Cairo hands back an object in an error state, drawing
    // on it does nothing, and the error shows up in the status of the PNG write below.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, height);
    cairo_t* cr = cairo_create(surface);
    colour(cr, kBackground);
    cairo_paint(cr);

    // Header: what was rendered, how, and the levels the text report prints.
    const double t0 = static_cast<double>(request.first) / in.sampleRate;
    const double t1 = static_cast<double>(request.last) / in.sampleRate;
    const double total = static_cast<double>(in.frames()) / in.sampleRate;
    text(cr, kLeft, 30, request.title, 20, kText, true);
    std::string where = request.inputName + "   " + fixed(t0, 3) + " to " + fixed(t1, 3) + " s of " + fixed(total, 3) +
                        " s   " + std::to_string(in.sampleRate) + " Hz";
    text(cr, kWidth - kRight, 30, where, 13, kDim, false, 1.0);
    std::string settings;
    for (std::size_t i = 0; i < request.settings.size(); ++i) settings += (i ? ",  " : "") + request.settings[i];
    text(cr, kLeft, 54, settings, 13, kDim);
    for (int c = 0; c < channels; ++c) {
        const auto& a = in.channels[static_cast<std::size_t>(c)];
        const auto& b = out.channels[static_cast<std::size_t>(c)];
        // Measured over the whole signals, not just the frames in view, so these numbers do not
        // change with the plotted range.
        const ChannelStats si = measureChannel(a.data(), a.size()), so = measureChannel(b.data(), b.size());
        const std::string name = channels == 1 ? "M" : c == 0 ? "L" : "R";
        const std::string line = name + "   peak " + formatDb(peakDb(si)) + " \xe2\x86\x92 " + formatDb(peakDb(so)) +
                                 " dBFS     RMS " + formatDb(rmsDb(si)) + " \xe2\x86\x92 " + formatDb(rmsDb(so)) +
                                 " dBFS     crest " + formatDb(crestDb(si)) + " \xe2\x86\x92 " + formatDb(crestDb(so)) +
                                 " dB  (" + formatDb(crestDb(so) - crestDb(si), true) + " dB)";
        text(cr, kLeft, 80 + 20 * c, line, 14, c < 2 ? kChannel[c] : kText, true);
    }

    // Waveforms: the output filled, the input's envelope drawn over it, on one linear scale
    // that the loudest sample in view fills (0 dBFS shown when it is in view).
    float peak = 1e-6f;
    for (const auto& ch : columns)
        for (const PlotColumn& p : ch)
            peak = std::max({peak, std::fabs(p.inLow), std::fabs(p.inHigh), std::fabs(p.outLow), std::fabs(p.outHigh)});
    double y = kHeaderHeight;
    for (int c = 0; c < channels; ++c) {
        panel(cr, kLeft, y, plotWidth, kWavePanel);
        timeGrid(cr, kLeft, y, plotWidth, kWavePanel, t0, t1, false);
        const double mid = y + kWavePanel / 2.0;
        // Pixels per unit of amplitude. Half a panel less an 8 pixel margin is 107, so a peak of
        // 1.0 gives about 101.9 and the loudest sample stays clear of the edge.
        const double scale = (kWavePanel / 2.0 - 8) / (peak * 1.05);
        cairo_set_line_width(cr, 1);
        colour(cr, kGrid, 0.8);
        cairo_move_to(cr, kLeft, std::round(mid) + 0.5);
        cairo_line_to(cr, kLeft + plotWidth, std::round(mid) + 0.5);
        cairo_stroke(cr);
        // dBFS lines every 6 dB from full scale down, as many as fit apart.
        double lastY = 1e9;
        // With a peak of 1.0, 0 dB lies 101.9 pixels from the middle and -6 dB 51.1. -12 dB at
        // 25.6 is skipped for being under 26 pixels from the line before, and -18 dB at 12.8 ends
        // the loop as too close to the middle. With a peak of 0.5, the 0 dB line lies outside the
        // view and -6 dB is the first one drawn.
        for (int db = 0; db >= -60; db -= 6) {
            const double amplitude = std::pow(10.0, db / 20.0);
            if (amplitude > peak * 1.05) continue;
            const double offset = amplitude * scale;
            if (offset < 22) break;
            if (lastY - offset < 26) continue;
            lastY = offset;
            // Each level is drawn twice, mirrored around the middle, for the positive and the
            // negative half of the wave.
            for (int sign : {1, -1}) {
                const double ly = std::round(mid - sign * offset) + 0.5;
                colour(cr, kGrid, db == 0 ? 1.0 : 0.6);
                cairo_move_to(cr, kLeft, ly);
                cairo_line_to(cr, kLeft + plotWidth, ly);
                cairo_stroke(cr);
                text(cr, kLeft - 8, ly + 4, std::to_string(db), 11, kDim, false, 1.0);
            }
        }
        envelope(cr, columns[static_cast<std::size_t>(c)], true, kLeft, mid, scale, kOutput, 0.75);
        outline(cr, columns[static_cast<std::size_t>(c)], kLeft, mid, scale, kInput);
        const std::string name = channels == 1 ? "mono" : c == 0 ? "left" : "right";
        text(cr, kLeft, y - 8, name, 13, c < 2 ? kChannel[c] : kText, true);
        text(cr, kLeft + 60, y - 8, "output (filled) over the input (outline), peak per pixel", 12, kDim);
        text(cr, kLeft + plotWidth, y - 8, "output", 12, kOutput, true, 1.0);
        text(cr, kLeft + plotWidth - 60, y - 8, "input", 12, kInput, true, 1.0);
        text(cr, 14, y + 14, "dBFS", 11, kDim);
        // y is the running top edge; after the last channel it is where the gain panel starts.
        y += kWavePanel + kGap;
    }

    // Gain: output RMS over input RMS in a short window, per channel.
    // The scale spans what was applied (at least +-3 dB), 0 dB always in view.
    double top = 3, bottom = -3;
    // Gated columns carry no usable gain and must not stretch the scale.
    for (const auto& ch : columns)
        for (const PlotColumn& p : ch)
            if (!p.gated) {
                top = std::max(top, p.gainDb);
                bottom = std::min(bottom, p.gainDb);
            }
    // Adds half a dB of room and rounds outwards to a multiple of 3: a largest gain of 4.2 gives
    // 6, and so does the starting value of 3. The limit of 36 dB each way stops extreme gains from
    // flattening the rest of the curve.
    top = std::min(36.0, std::ceil((top + 0.5) / 3.0) * 3.0);  // the curve never runs along the edge
    bottom = std::max(-36.0, std::floor((bottom - 0.5) / 3.0) * 3.0);
    const double range = top - bottom;
    panel(cr, kLeft, y, plotWidth, kGainPanel);
    timeGrid(cr, kLeft, y, plotWidth, kGainPanel, t0, t1, true);
    const double gscale = (kGainPanel - 16) / range;
    // For a range of -6 to 6 the scale is 234 / 12 = 19.5 pixels per dB, which puts 0 dB at y + 8
    // + 117, the middle of the panel.
    const double gmid = y + 8 + top * gscale;  // where 0 dB is
    const double gstep = range <= 18 ? 3 : range <= 36 ? 6 : 12;
    // Starts on a multiple of gstep so that 0 dB is one of the lines. These are small whole
    // numbers that a double holds exactly, which is why comparing g with 0 works.
    for (double g = std::ceil(bottom / gstep) * gstep; g <= top + 1e-9; g += gstep) {
        const double ly = std::round(gmid - g * gscale) + 0.5;
        colour(cr, kGrid, g == 0 ? 1.0 : 0.55);
        cairo_set_line_width(cr, g == 0 ? 1.5 : 1);
        cairo_move_to(cr, kLeft, ly);
        cairo_line_to(cr, kLeft + plotWidth, ly);
        cairo_stroke(cr);
        text(cr, kLeft - 8, ly + 4, fixed(g, 0, g > 0), 11, kDim, false, 1.0);
    }
    cairo_set_line_width(cr, 1.6);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (int c = 0; c < channels; ++c) {
        colour(cr, c < 2 ? kChannel[c] : kText, 0.95);
        bool drawing = false;
        const auto& ch = columns[static_cast<std::size_t>(c)];
        for (std::size_t i = 0; i < ch.size(); ++i) {
            // Lifts the pen: the next column that is not gated starts a new stretch with a move,
            // so the curve shows a gap instead of a straight line across the quiet part.
            if (ch[i].gated) {
                drawing = false;
                continue;
            }
            const double x = kLeft + static_cast<double>(i) + 0.5;
            // Holds gains beyond the 36 dB limit at the panel's edge instead of drawing over its
            // neighbours.
            const double gy = gmid - std::max(bottom, std::min(top, ch[i].gainDb)) * gscale;
            if (drawing) cairo_line_to(cr, x, gy);
            else cairo_move_to(cr, x, gy);
            drawing = true;
        }
        cairo_stroke(cr);
    }
    text(cr, kLeft, y - 8, "gain applied", 13, kText, true);
    text(cr, kLeft + 100, y - 8,
         "output RMS / input RMS over " + fixed(kGainWindowSeconds * 1000, 0) + " ms; not shown where the input is below " +
             fixed(kGainGateDb, 0) + " dBFS",
         12, kDim);
    // The legend names the two channel colours, so mono goes without it.
    if (channels == 2) {
        text(cr, kLeft + plotWidth, y - 8, "right", 12, kChannel[1], true, 1.0);
        text(cr, kLeft + plotWidth - 50, y - 8, "left", 12, kChannel[0], true, 1.0);
    }
    text(cr, 14, y + 14, "dB", 11, kDim);

    // The context holds a reference to the surface and goes first; the surface must live until the
    // PNG has been written. The status is kept and examined only after the cleanup, so success and
    // failure release the same things.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, toOutput, &file);
    cairo_surface_destroy(surface);
    // One picture per run: give the font caches back, so that leak checkers see none.
    cairo_debug_reset_static_data();
    // Comes after cairo's own reset, since cairo's font caches hold fontconfig objects. Both calls
    // require that no other cairo object is still in use in the process.
    FcFini();
    if (status != CAIRO_STATUS_SUCCESS) {
        // Prefers the file's own message, which tells why a write failed; cairo's text covers
        // errors that did not come from the file.
        error = "cannot write " + file.path + ": " + (file.error.empty() ? cairo_status_to_string(status) : file.error);
        return false;
    }
    return true;
}

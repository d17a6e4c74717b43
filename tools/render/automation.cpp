/*
 * Turns the text of an automation option into a lane of timed, normalised points and reads that
 * lane back by frame. Parsing leaves the meaning of each value to the caller's resolver and keeps
 * the points in time order, which the value lookup depends on. Lookup and block splitting turn
 * times into frames with the same rounding, so a split falls exactly where a ramp changes.
 */
#include "tools/render/automation.h"

#include <cmath>

#include "tools/render/parameter_overrides.h"

namespace {

std::string trimmed(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const std::size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

}  // namespace

bool parseAutomation(const std::string& text, const AutomationValueResolver& resolve, AutomationLane& lane,
                     std::string& error) {
    lane = AutomationLane{};
    const std::string usage = "--automate needs NAME=SECONDS:VALUE,SECONDS:VALUE,..., got \"" + text + "\"";
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
        error = usage;
        return false;
    }
    const std::string name = trimmed(text.substr(0, eq));
    const std::string list = text.substr(eq + 1);
    if (name.empty() || trimmed(list).empty()) {
        error = usage;
        return false;
    }
    std::size_t start = 0;
    // With <= the empty piece after a trailing comma is still examined and refused: for "0:1,"
    // start reaches 4, the list's size, and the empty point has no colon. After a last point
    // without a comma, start becomes size + 1 and the loop ends.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string point = list.substr(start, comma - start);
        const std::size_t colon = point.find(':');
        double seconds = 0.0;
        if (colon == std::string::npos || !parseNumber(point.substr(0, colon), seconds) || seconds < 0.0) {
            error = "--automate " + name + ": \"" + trimmed(point) +
                    "\" is not SECONDS:VALUE with a time of 0 or more seconds";
            return false;
        }
        if (!lane.points.empty() && seconds < lane.points.back().seconds) {
            error = "--automate " + name + ": the times must not go backwards (" + trimmed(point) + ")";
            return false;
        }
        AutomationPoint p;
        p.seconds = seconds;
        int index = -1;
        if (!resolve(name, trimmed(point.substr(colon + 1)), p.normalised, index, error)) return false;
        lane.index = index;
        lane.points.push_back(p);
        start = comma + 1;
    }
    return true;
}

std::size_t automationPointFrame(const AutomationPoint& point, double sampleRate) {
    return static_cast<std::size_t>(std::llround(point.seconds * sampleRate));
}

float automationValueAt(const AutomationLane& lane, std::size_t frame, double sampleRate) {
    const std::vector<AutomationPoint>& p = lane.points;
    if (p.empty()) return 0.f;
    if (frame < automationPointFrame(p.front(), sampleRate)) return p.front().normalised;
    // The last point at or before the frame; the line runs from it to the next one.
    std::size_t i = 0;
    while (i + 1 < p.size() && automationPointFrame(p[i + 1], sampleRate) <= frame) ++i;
    // The loop has passed all points that share a frame, so the last of them sets the value there,
    // which makes the step.
    if (i + 1 == p.size()) return p.back().normalised;
    const double x0 = static_cast<double>(automationPointFrame(p[i], sampleRate));
    const double x1 = static_cast<double>(automationPointFrame(p[i + 1], sampleRate));
    const double y0 = p[i].normalised, y1 = p[i + 1].normalised;
    // The next point lies after this frame and point i does not, so the divisor is at least 1.
    // Between 0 at frame 0 and 1 at frame 48000, frame 12000 gives 0.25.
    return static_cast<float>(y0 + (y1 - y0) * (static_cast<double>(frame) - x0) / (x1 - x0));
}

std::size_t nextAutomationSplit(const std::vector<AutomationLane>& lanes, std::size_t frame, std::size_t limit,
                                double sampleRate) {
    std::size_t next = limit;
    for (const AutomationLane& lane : lanes)
        for (const AutomationPoint& point : lane.points) {
            const std::size_t at = automationPointFrame(point, sampleRate);
            // Strictly after, so a caller standing on a point moves on: with points at 0 and 4800,
            // frame 4608 and limit 5120 give 4800.
            if (at > frame && at < next) next = at;
        }
    return next;
}

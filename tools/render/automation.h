// "--automate NAME=T1:V1,T2:V2,..." for the renderer, platform-free: a parameter that moves
// during the render, as a host's automation lane moves it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct AutomationPoint {
    double seconds = 0.0;
    float normalised = 0.f;
};

struct AutomationLane {
    int index = -1;
    std::vector<AutomationPoint> points;  // times non-decreasing; at least one point
};

// Turns one value text of the lane's parameter ("+6", "2k", "on") into its normalised value,
// as --set would; false with an error.
using AutomationValueResolver =
    std::function<bool(const std::string& name, const std::string& value, float& normalised, int& index,
                       std::string& error)>;

// Splits "NAME=T1:V1,T2:V2,..." and resolves every value. Times are seconds from the start
// of the file (>= 0, non-decreasing; an equal time makes a step).
bool parseAutomation(const std::string& text, const AutomationValueResolver& resolve, AutomationLane& lane,
                     std::string& error);

// The lane's first frame of each point (seconds times the rate, rounded to the nearest frame).
std::size_t automationPointFrame(const AutomationPoint& point, double sampleRate);

// The lane's value at a frame: held before the first point and after the last, a straight
// line in the normalised value between neighbouring points, as a host's automation lane.
float automationValueAt(const AutomationLane& lane, std::size_t frame, double sampleRate);

// The first point frame after `frame` on any lane, or `limit` when none comes before it:
// where a host splits its block so that a ramp starts and ends on time.
std::size_t nextAutomationSplit(const std::vector<AutomationLane>& lanes, std::size_t frame, std::size_t limit,
                                double sampleRate);

/*
 * Eases the shown meter values toward the published ones on each timer tick and decides whether
 * the editor must repaint, with EditorAnimation carrying the state from one tick to the next.
 */
#include "editor/editor_animation.h"

#include <cmath>

namespace {

float smoothTowards(float shown, float published) {
    if (!std::isfinite(published)) published = 0.f;  // a torn value must not stick
    if (!std::isfinite(shown)) shown = 0.f;
    shown += (published - shown) * kMeterSmoothing;
    return std::fabs(shown) < kMeterSnapToZero ? 0.f : shown;
}

}  // namespace

bool editorTimerTick(EditorAnimation& s, const MeterReading& r, bool busy) {
    const bool moved = std::fabs(r.attackMeter - s.attackMeterShown) > kMeterMovedThreshold ||
                       std::fabs(r.sustainMeter - s.sustainMeterShown) > kMeterMovedThreshold;
    s.attackMeterShown = smoothTowards(s.attackMeterShown, r.attackMeter);
    s.sustainMeterShown = smoothTowards(s.sustainMeterShown, r.sustainMeter);
    const bool flagsChanged =
        r.signalPresent != s.lastSignalPresent || r.clipping != s.lastClipping;
    s.lastSignalPresent = r.signalPresent;
    s.lastClipping = r.clipping;
    if (flagsChanged || moved || r.signalPresent || r.clipping || busy) {
        s.idleFrames = 0;
        return true;
    }
    // After the last change 16 quiet ticks still repaint, about 320 ms, which gives the smoothed
    // meters time to settle; the count then stays at 16.
    if (s.idleFrames >= kIdleFramesBeforeRest) return false;
    ++s.idleFrames;
    return true;
}

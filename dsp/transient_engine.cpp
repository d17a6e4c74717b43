#include "dsp/transient_engine.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

bool isFiniteBits(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

float smoothing(float rate, float seconds) { return std::exp(-1.f / (rate * seconds)); }

inline float follow(float y, float x, float attack, float release) {
    const float c = x > y ? attack : release;
    return (1.f - c) * x + c * y;
}

inline float runBiquad(Biquad& f, float x) {
    const float y = f.b0 * x + f.z1;
    f.z1 = f.b1 * x - f.a1 * y + f.z2;
    f.z2 = f.b2 * x - f.a2 * y;
    return y;
}

// One non-finite sample from upstream would otherwise poison the recursive state for good.
void clearNonFiniteState(TransientEngine& e) {
    if (!isFiniteBits(e.peakL) || !isFiniteBits(e.averageL) || !isFiniteBits(e.shortL) ||
        !isFiniteBits(e.longL)) {
        e.peakL = e.averageL = e.shortL = e.longL = 0.f;
    }
    if (!isFiniteBits(e.peakR) || !isFiniteBits(e.averageR) || !isFiniteBits(e.shortR) ||
        !isFiniteBits(e.longR)) {
        e.peakR = e.averageR = e.shortR = e.longR = 0.f;
    }
    for (Biquad* f : {&e.focusL, &e.focusR}) {
        if (!isFiniteBits(f->z1) || !isFiniteBits(f->z2)) f->z1 = f->z2 = 0.f;
    }
    if (!isFiniteBits(e.attackMeter)) e.attackMeter = 0.f;
    if (!isFiniteBits(e.sustainMeter)) e.sustainMeter = 0.f;
}

}  // namespace

float softClip(float x) {
    const float ax = std::fabs(x);
    if (ax <= 0.85f) return x;
    const float k = 1.f - 0.85f;
    float y = 0.85f + k * std::tanh((ax - 0.85f) / k);
    if (y > 0.9885f) y = 0.9885f;
    return x > 0.f ? y : -y;
}

void designFocusFilter(Biquad& filter, float frequency, float q, float sampleRate) {
    float f = frequency < 0.48f * sampleRate ? frequency : 0.48f * sampleRate;
    if (f < 20.f) f = 20.f;
    float qq = q < 10.f ? q : 10.f;
    if (qq < 0.2f) qq = 0.2f;
    const float w0 = 6.2831855f * f / sampleRate;
    const float s = std::sin(w0);
    const float alpha = s / (2.f * qq);
    const float a0 = 1.f + alpha;
    filter.b0 = (s / 2.f) / a0;
    filter.b1 = 0.f;
    filter.b2 = -(s / 2.f) / a0;
    filter.a1 = -2.f * std::cos(w0) / a0;
    filter.a2 = (1.f - alpha) / a0;
}

void resetEngine(TransientEngine& e) {
    e.peakL = e.peakR = e.averageL = e.averageR = 0.f;
    e.shortL = e.shortR = e.longL = e.longR = 0.f;
    e.focusL = Biquad{};
    e.focusR = Biquad{};
    e.attackMeter = e.sustainMeter = 0.f;
    e.signalPresent = false;
    e.clipping = false;
}

void setEngineSampleRate(TransientEngine& e, float rate) {
    e.sampleRate = rate;
    resetEngine(e);
}

void processBlock(TransientEngine& e, const float* inL, const float* inR, const float* scL,
                  const float* scR, float* outL, float* outR, int frames,
                  const BlockParameters& p) {
    if (!p.active) {
        if (inL && outL && inL != outL) std::memmove(outL, inL, sizeof(float) * frames);
        if (inR && outR && inR != outR) std::memmove(outR, inR, sizeof(float) * frames);
        e.signalPresent = false;
        e.clipping = false;
        return;
    }
    const float rate = e.sampleRate > 1000.f ? e.sampleRate : 44100.f;
    const float c015 = smoothing(rate, 0.00015f), c5 = smoothing(rate, 0.005f);
    const float c10 = smoothing(rate, 0.010f), c15 = smoothing(rate, 0.015f);
    const float c25 = smoothing(rate, 0.025f), c650 = smoothing(rate, 0.65f);
    if (p.focus) {
        designFocusFilter(e.focusL, p.focusHz, 1.4f, rate);
        designFocusFilter(e.focusR, p.focusHz, 1.4f, rate);
    }
    const float gain = std::pow(10.f, p.outputDb * 0.05f);
    const bool useSidechain = p.external && scL && scR;

    float inPeak = 0.f, outPeak = 0.f, attackValue = 0.f, sustainValue = 0.f;
    for (int i = 0; i < frames; ++i) {
        const float L = inL ? inL[i] : 0.f;
        const float R = inR ? inR[i] : 0.f;
        inPeak = std::fmax(inPeak, std::fmax(std::fabs(L), std::fabs(R)));
        float dL = useSidechain ? scL[i] : L;
        float dR = useSidechain ? scR[i] : R;
        if (p.focus) {
            dL = runBiquad(e.focusL, dL);
            dR = runBiquad(e.focusR, dR);
        }
        if (p.solo) {
            float oL = dL * gain, oR = dR * gain;
            if (p.limit) {
                oL = softClip(oL);
                oR = softClip(oR);
            }
            outL[i] = oL;
            outR[i] = oR;
            continue;
        }
        const float xL = std::fabs(dL), xR = std::fabs(dR);
        e.peakL = follow(e.peakL, xL, c015, c10);
        e.averageL = follow(e.averageL, xL, c15, c15);
        e.shortL = follow(e.shortL, xL, c5, c25);
        e.longL = follow(e.longL, xL, c5, c650);
        e.peakR = follow(e.peakR, xR, c015, c10);
        e.averageR = follow(e.averageR, xR, c15, c15);
        e.shortR = follow(e.shortR, xR, c5, c25);
        e.longR = follow(e.longR, xR, c5, c650);

        float aL = std::tanh(std::fmax(e.peakL - e.averageL, 0.f) / (e.averageL + 0.005f) * 1.8f) * p.attackDb;
        float aR = std::tanh(std::fmax(e.peakR - e.averageR, 0.f) / (e.averageR + 0.005f) * 1.8f) * p.attackDb;
        float sL = std::tanh(std::fmax(e.longL - e.shortL, 0.f) / (e.longL + 0.005f) * 1.8f) * p.sustainDb;
        float sR = std::tanh(std::fmax(e.longR - e.shortR, 0.f) / (e.longR + 0.005f) * 1.8f) * p.sustainDb;
        if (p.link) {
            aL = aR = (aL + aR) / 2.f;
            sL = sR = (sL + sR) / 2.f;
        }
        if (std::fabs(aL) > std::fabs(attackValue)) attackValue = aL;
        if (std::fabs(sL) > std::fabs(sustainValue)) sustainValue = sL;
        float wL = std::pow(10.f, (aL + sL) * 0.05f) * L * gain;
        float wR = std::pow(10.f, (aR + sR) * 0.05f) * R * gain;
        if (p.limit) {
            wL = softClip(wL);
            wR = softClip(wR);
        }
        const float oL = p.mix * wL + (1.f - p.mix) * L;
        const float oR = p.mix * wR + (1.f - p.mix) * R;
        outL[i] = oL;
        outR[i] = oR;
        outPeak = std::fmax(outPeak, std::fmax(std::fabs(oL), std::fabs(oR)));
    }
    e.attackMeter = attackValue;
    e.sustainMeter = sustainValue;
    e.signalPresent = inPeak > 0.01f;
    e.clipping = outPeak > 0.98f;
    clearNonFiniteState(e);
}

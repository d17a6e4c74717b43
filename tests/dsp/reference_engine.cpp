/*
 * Runs the transient engine one sample at a time. The detector signal, taken from the sidechain or
 * the input and optionally focus filtered, feeds four envelopes per channel; their differences
 * become attack and sustain gains in dB, which are applied to the input before limiting and
 * mixing. Envelopes and filter history live in the engine struct and carry over from block to
 * block, so blocks must be passed in stream order. The templates are instantiated at the end for
 * float and double.
 */
#include "tests/dsp/reference_engine.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// A decimal constant as the engine's own precision writes it: the float literal for float
// (not a double rounded twice), the double literal for double.
#define LIT(x) (std::is_same<T, float>::value ? static_cast<T>(x##f) : static_cast<T>(x))

// One-pole coefficient: after the given time the remaining gap to a constant input has shrunk to
// 1/e. For 5 ms at 44100 Hz that is exp(-1/220.5), about 0.9955. Both arguments must be above
// zero.
template <typename T>
T smoothing(T rate, T seconds) {
    return std::exp(T(-1) / (rate * seconds));
}

// A larger coefficient means slower movement: from y = 0 towards x = 1 with 0.9, one step gives
// 0.1.
template <typename T>
T follow(T y, T x, T attack, T release) {
    const T c = x > y ? attack : release;
    return (T(1) - c) * x + c * y;
}

// Transposed direct form II, with coefficients already divided by a0. z1 must be updated before
// z2, since it needs the z2 of the previous sample.
template <typename T>
T runBiquad(ReferenceBiquad<T>& f, T x) {
    const T y = f.b0 * x + f.z1;
    f.z1 = f.b1 * x - f.a1 * y + f.z2;
    f.z2 = f.b2 * x - f.a2 * y;
    return y;
}

}  // namespace

// Unchanged up to 0.85, then tanh bends the rest into the remaining 0.15 without a jump in slope.
// An input of 1.0 gives 0.85 + 0.15 * tanh(1), about 0.964; from about 1.09 on the result is held
// at 0.9885. Negative input mirrors positive.
template <typename T>
T referenceSoftClip(T x) {
    const T ax = std::fabs(x);
    if (ax <= LIT(0.85)) return x;
    const T k = T(1) - LIT(0.85);
    T y = LIT(0.85) + k * std::tanh((ax - LIT(0.85)) / k);
    if (y > LIT(0.9885)) y = LIT(0.9885);
    return x > T(0) ? y : -y;
}

// Band-pass whose gain at the centre equals q, so the detector is boosted there when q is above 1.
// The history z1 and z2 is left alone, which lets a running filter be redesigned between blocks.
template <typename T>
void referenceDesignFocusFilter(ReferenceBiquad<T>& filter, T frequency, T q, T sampleRate) {
    // Keeps the centre below half the sample rate, at most 21168 Hz for 44100. A NaN fails the
    // comparison and lands on the upper limit.
    T f = frequency < LIT(0.48) * sampleRate ? frequency : LIT(0.48) * sampleRate;
    if (f < T(20)) f = T(20);
    // The range 0.2 to 10 also keeps the division for alpha away from zero.
    T qq = q < T(10) ? q : T(10);
    if (qq < LIT(0.2)) qq = LIT(0.2);
    const T twoPi = std::is_same<T, float>::value ? T(6.2831855f) : T(6.283185307179586);
    const T w0 = twoPi * f / sampleRate;
    const T s = std::sin(w0);
    const T alpha = s / (T(2) * qq);
    const T a0 = T(1) + alpha;
    filter.b0 = (s / T(2)) / a0;
    filter.b1 = T(0);
    filter.b2 = -(s / T(2)) / a0;
    filter.a1 = T(-2) * std::cos(w0) / a0;
    filter.a2 = (T(1) - alpha) / a0;
}

template <typename T>
void referenceProcessBlock(ReferenceEngine<T>& e, const float* inL, const float* inR,
                           const float* scL, const float* scR, T* outL, T* outR, int frames,
                           const BlockParameters& p) {
    // Bypass copies input to output per channel and skips a channel with a null pointer on either
    // side. Envelopes, filter history and meter values stay as they were.
    if (!p.active) {
        for (int i = 0; i < frames; ++i) {
            if (inL && outL) outL[i] = T(inL[i]);
            if (inR && outR) outR[i] = T(inR[i]);
        }
        e.signalPresent = false;
        e.clipping = false;
        return;
    }
    // Zero, negative, NaN or very low rates fall back to 44100, so the coefficients stay defined.
    const T rate = e.sampleRate > T(1000) ? e.sampleRate : T(44100);
    // The digits in the names are milliseconds, except that c015 stands for 0.15 ms.
    const T c015 = smoothing(rate, LIT(0.00015)), c5 = smoothing(rate, LIT(0.005));
    const T c10 = smoothing(rate, LIT(0.010)), c15 = smoothing(rate, LIT(0.015));
    const T c25 = smoothing(rate, LIT(0.025)), c650 = smoothing(rate, LIT(0.65));
    if (p.focus) {
        referenceDesignFocusFilter(e.focusL, T(p.focusHz), LIT(1.4), rate);
        referenceDesignFocusFilter(e.focusR, T(p.focusHz), LIT(1.4), rate);
    }
    // Decibels to a linear factor: -6 dB gives about 0.501.
    const T gain = std::pow(T(10), T(p.outputDb) * LIT(0.05));
    // Both sidechain channels are required; with one missing, the input drives the detector.
    const bool useSidechain = p.external && scL && scR;
    const T attackDb = p.attackDb, sustainDb = p.sustainDb, mix = p.mix;

    T inPeak = 0, outPeak = 0, attackValue = 0, sustainValue = 0;
    for (int i = 0; i < frames; ++i) {
        // A null input counts as silence, but from here on both output pointers must be valid.
        const T L = inL ? T(inL[i]) : T(0);
        const T R = inR ? T(inR[i]) : T(0);
        inPeak = std::fmax(inPeak, std::fmax(std::fabs(L), std::fabs(R)));
        T dL = useSidechain ? T(scL[i]) : L;
        T dR = useSidechain ? T(scR[i]) : R;
        if (p.focus) {
            dL = runBiquad(e.focusL, dL);
            dR = runBiquad(e.focusR, dR);
        }
        // Solo plays the detector signal itself. The envelopes stand still meanwhile, and because
        // the peak and meter code below is skipped, such a block ends with both meters at zero and
        // clipping false.
        if (p.solo) {
            T oL = dL * gain, oR = dR * gain;
            if (p.limit) {
                oL = referenceSoftClip(oL);
                oR = referenceSoftClip(oR);
            }
            outL[i] = oL;
            outR[i] = oR;
            continue;
        }
        const T xL = std::fabs(dL), xR = std::fabs(dR);
        // Peak rises far faster than average, so their difference is positive at an onset. Short
        // and long rise alike, but long falls over 650 ms against 25 ms, so their difference grows
        // in the tail.
        e.peakL = follow(e.peakL, xL, c015, c10);
        e.averageL = follow(e.averageL, xL, c15, c15);
        e.shortL = follow(e.shortL, xL, c5, c25);
        e.longL = follow(e.longL, xL, c5, c650);
        e.peakR = follow(e.peakR, xR, c015, c10);
        e.averageR = follow(e.averageR, xR, c15, c15);
        e.shortR = follow(e.shortR, xR, c5, c25);
        e.longR = follow(e.longR, xR, c5, c650);

        // The floor prevents division by zero in silence and weakens the effect on very quiet
        // material.
        const T floor = LIT(0.005), drive = LIT(1.8);
        // Peak 0.3 and average 0.2 give 0.1 / 0.205 * 1.8 = 0.878, whose tanh is 0.705; with
        // attackDb at 6 that is about 4.2 dB.
        T aL = std::tanh(std::fmax(e.peakL - e.averageL, T(0)) / (e.averageL + floor) * drive) * attackDb;
        T aR = std::tanh(std::fmax(e.peakR - e.averageR, T(0)) / (e.averageR + floor) * drive) * attackDb;
        T sL = std::tanh(std::fmax(e.longL - e.shortL, T(0)) / (e.longL + floor) * drive) * sustainDb;
        T sR = std::tanh(std::fmax(e.longR - e.shortR, T(0)) / (e.longR + floor) * drive) * sustainDb;
        // Averaging the dB values gives both channels the same gain, which keeps the stereo
        // balance.
        if (p.link) {
            aL = aR = (aL + aR) / T(2);
            sL = sR = (sL + sR) / T(2);
        }
        // The meters keep the signed left value of largest magnitude in the block; when linked it
        // equals the right one.
        if (std::fabs(aL) > std::fabs(attackValue)) attackValue = aL;
        if (std::fabs(sL) > std::fabs(sustainValue)) sustainValue = sL;
        // The gain is applied to the input, not to the detector signal, so filter and sidechain
        // shape just the amount. Adding dB multiplies factors.
        T wL = std::pow(T(10), (aL + sL) * LIT(0.05)) * L * gain;
        T wR = std::pow(T(10), (aR + sR) * LIT(0.05)) * R * gain;
        if (p.limit) {
            wL = referenceSoftClip(wL);
            wR = referenceSoftClip(wR);
        }
        // The dry part carries neither output gain nor limiting, so mix 0 returns the input.
        const T oL = mix * wL + (T(1) - mix) * L;
        const T oR = mix * wR + (T(1) - mix) * R;
        outL[i] = oL;
        outR[i] = oR;
        outPeak = std::fmax(outPeak, std::fmax(std::fabs(oL), std::fabs(oR)));
    }
    e.attackMeter = attackValue;
    e.sustainMeter = sustainValue;
    e.signalPresent = inPeak > LIT(0.01);
    // Measured after the mix. The limiter's ceiling of 0.9885 lies above this threshold, so
    // limited output can still raise the flag.
    e.clipping = outPeak > LIT(0.98);
}

// The template bodies are in this file, so a further sample type needs its own instantiation here.
template void referenceProcessBlock<float>(ReferenceEngine<float>&, const float*, const float*,
                                           const float*, const float*, float*, float*, int,
                                           const BlockParameters&);
template void referenceProcessBlock<double>(ReferenceEngine<double>&, const float*, const float*,
                                            const float*, const float*, double*, double*, int,
                                            const BlockParameters&);
template float referenceSoftClip<float>(float);
template double referenceSoftClip<double>(double);
template void referenceDesignFocusFilter<float>(ReferenceBiquad<float>&, float, float, float);
template void referenceDesignFocusFilter<double>(ReferenceBiquad<double>&, double, double, double);

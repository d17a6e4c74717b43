// Every parameter through the one numeric table: the engine's block value and the host's
// value agree, typed entry inverts both, and the state chunk gives back what the host showed.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dsp/block_math.h"
#include "dsp/block_parameters.h"
#include "dsp/parameter_table.h"
#include "plugin/state_chunk.h"
#include "test_host_recorder.h"

namespace {

// The engine's value of one parameter (switches as 0 or 1, the slot selector has none).
float engineValue(int index, float p) {
    // Starting from a complete factory program keeps the other eleven parameters at valid values
    // while one is varied.
    ParameterSet params = kFactoryPrograms[0].values;
    params[static_cast<std::size_t>(index)] = p;
    const BlockParameters b = buildBlockParameters(params.data());
    switch (index) {
        case kParamActive: return b.active;
        case kParamAttack: return b.attackDb;
        case kParamSustain: return b.sustainDb;
        case kParamOutput: return b.outputDb;
        // The engine holds the mix as a fraction, the host value is in percent; 0.25 becomes 25.
        case kParamMix: return b.mix * 100.f;
        case kParamLimit: return b.limit;
        case kParamLink: return b.link;
        case kParamScFreq: return b.focusHz;
        case kParamScSolo: return b.solo;
        case kParamScOn: return b.focus;
        case kParamScExt: return b.external;
        default: return p;
    }
}

// The host's engineering value through the table's conversions.
float hostValue(int index, float p) {
    switch (parameterRange(index).kind) {
        case ParameterKind::SlotSelector: return p;
        // The switch state is taken from the displayed text, so a match with the engine proves
        // that both change over at the same value of p. The comparison result converts to 1 or 0.
        case ParameterKind::Switch: return displayText(index, p) == kParameterTable[index].onText;
        case ParameterKind::Decibels: return decibelsFromNormalised(index, p);
        case ParameterKind::Percent: return p * 100.f;
        case ParameterKind::Frequency: return frequencyFromNormalised(p);
    }
    // Reached only by a kind that has no case above.
    return -1.f;
}

const float kGrid[] = {0.f, 0.01f, 0.1f, 0.25f, 0.4f, 0.4999f, 0.5f, 0.5001f, 0.7692f, 0.8f, 0.99f, 1.f};

TEST(ParameterTable, RangesAndCurvesAreConsistent) {
    for (int i = 0; i < kNumParameters; ++i) {
        const ParameterRange& r = parameterRange(i);
        EXPECT_LT(r.low, r.high) << i;
        if (r.kind == ParameterKind::Frequency) {
            EXPECT_GT(r.low, 0.f) << i;
            // A frequency is low * exp(p * lnSpan), which needs a positive low end. From 20 to
            // 20000 Hz the span is ln(1000), about 6.908.
            EXPECT_DOUBLE_EQ(r.lnSpan, std::log(static_cast<double>(r.high) / r.low)) << i;
        } else {
            EXPECT_EQ(r.lnSpan, 0.0) << i;
        }
        if (r.kind == ParameterKind::Switch) {
            // A switch needs both texts, since its display picks one of them.
            EXPECT_NE(kParameterTable[i].onText, nullptr) << i;
            EXPECT_NE(kParameterTable[i].offText, nullptr) << i;
        }
        // Typed entry exists exactly for the continuous curves.
        const bool continuous = r.kind == ParameterKind::Decibels || r.kind == ParameterKind::Percent ||
                                r.kind == ParameterKind::Frequency;
        EXPECT_EQ(kParameterTable[i].typedEntry, continuous) << i;
    }
    EXPECT_EQ(parameterRange(kParamScFreq).lnSpan, kLn1000);
}

TEST(ParameterTable, EngineAndHostReadTheSameValues) {
    for (int i = 0; i < kNumParameters; ++i) {
        const ParameterRange& r = parameterRange(i);
        for (float p : kGrid) {
            const float engine = engineValue(i, p), host = hostValue(i, p);
            // The tolerance is relative, as float precision is: at 20000 Hz it allows 0.004 Hz.
            // The other kinds must agree exactly.
            if (r.kind == ParameterKind::Frequency)  // the engine's exp against the C runtime's pow
                EXPECT_NEAR(engine, host, host * 2e-7f) << i << " p " << p;
            else
                EXPECT_EQ(engine, host) << i << " p " << p;
        }
        // Selector and switch values are a raw p or 0 and 1, not a point on a curve between low
        // and high, so the end checks do not apply.
        if (r.kind == ParameterKind::SlotSelector || r.kind == ParameterKind::Switch) continue;
        EXPECT_NEAR(hostValue(i, 0.f), r.low, 1e-6f * r.high) << i;
        EXPECT_NEAR(hostValue(i, 1.f), r.high, 1e-6f * r.high) << i;
    }
}

TEST(ParameterTable, TypedEntryInvertsTheCurve) {
    for (int i = 0; i < kNumParameters; ++i) {
        if (!kParameterTable[i].typedEntry) continue;
        const ParameterRange& r = parameterRange(i);
        // The ends must convert to exactly 0 and 1, without rounding residue.
        EXPECT_EQ(normalisedFromEngineering(i, r.low), 0.f) << i;
        EXPECT_EQ(normalisedFromEngineering(i, r.high), 1.f) << i;
        // Values outside the range clamp: for the frequency these are 19 Hz and 40000 Hz.
        EXPECT_EQ(normalisedFromEngineering(i, r.low - 1.f), 0.f) << i;
        EXPECT_EQ(normalisedFromEngineering(i, r.high * 2.f), 1.f) << i;
        // Going from p to the engineering value and back may lose a little float precision, hence
        // the 2e-6.
        for (float p : kGrid) EXPECT_NEAR(normalisedFromEngineering(i, hostValue(i, p)), p, 2e-6f) << i << " p " << p;
    }
}

TEST(ParameterTable, TheChunkGivesBackWhatTheHostShowed) {
    for (int i = 0; i < kNumParameters; ++i) {
        for (float p : kGrid) {
            // Fresh fixtures for each value keep one round trip from affecting the next, and
            // separate instances prove that the value travelled in the text.
            EffectFixture saved;
            saved.instance.params[static_cast<std::size_t>(i)] = p;
            const std::string chunk = buildStateChunk(&saved.instance);
            EffectFixture loaded;
            ASSERT_TRUE(applyStateChunk(&loaded.instance, chunk.data(), chunk.size()));
            const float back = loaded.instance.params[static_cast<std::size_t>(i)];
            // Six decimals round by at most half of the last place, which is 5e-7.
            EXPECT_NEAR(back, p, 5e-7f) << i << " p " << p;
            // The small rounding must not push a value across a display step or a switch
            // threshold.
            EXPECT_EQ(displayText(i, back), displayText(i, p)) << i << " p " << p;
        }
    }
}

}  // namespace

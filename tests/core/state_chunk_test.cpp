/*
 * Checks the text form of the plug-in state in both directions: buildStateChunk writes prefix,
 * program number and parameters, and applyStateChunk reads them back into an instance. A valid
 * prefix and program number are needed before anything is changed; after that, fields are read in
 * order, clamped to 0 to 1, and missing ones keep their values. Applying also sets the active slot
 * from parameter 0. The last test goes through the dispatcher, where a block of raw floats is
 * accepted as well.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "plugin/state_chunk.h"
#include "test_host_recorder.h"

namespace {

// "FENROWDESIGNER_V1:", the program number, ':', then the twelve normalised parameter values
// in parameter order, each with six decimals and followed by ','.
const char* kDefaultChunk =
    "FENROWDESIGNER_V1:0:0.000000,1.000000,0.800000,0.400000,0.769200,1.000000,1.000000,"
    "1.000000,0.500000,0.000000,0.000000,0.000000,";

TEST(StateChunk, BuildsProgramZeroAndItsValuesAfterConstruction) {
    EffectFixture f;
    EXPECT_EQ(buildStateChunk(&f.instance), kDefaultChunk);
    // 18 bytes of prefix, 2 for "0:" and twelve fields of 9 bytes make 128. The terminator is not
    // counted.
    EXPECT_EQ(std::strlen(kDefaultChunk), 128u);
    // A two-digit program number adds one byte.
    f.instance.currentProgram = 17;
    EXPECT_EQ(buildStateChunk(&f.instance).size(), 129u);
    EXPECT_EQ(buildStateChunk(nullptr), "");
}

TEST(StateChunk, AppliesTheDefaultChunkOverOtherSettings) {
    EffectFixture f;
    // Another program and another slot are set first, so a field that apply failed to restore
    // would be noticed.
    loadProgram(f.instance, 9);
    selectSlot(f.instance, 3);
    ASSERT_TRUE(applyStateChunk(&f.instance, kDefaultChunk, std::strlen(kDefaultChunk)));
    EXPECT_EQ(f.instance.currentProgram, 0);
    EXPECT_EQ(f.instance.params, kFactoryPrograms[0].values);
    EXPECT_EQ(f.instance.activeSlot, 0);
    // The applied values go to the slots as well, not just to the live set.
    for (const ParameterSet& slot : f.instance.slots) EXPECT_EQ(slot, f.instance.params);
}

TEST(StateChunk, RoundTripGivesTheSameText) {
    EffectFixture f;
    loadProgram(f.instance, 26);
    // More digits than the text can hold: it is written as 0.123457, and reading and writing that
    // again must not drift.
    f.instance.params[2] = 0.123456789f;
    const std::string first = buildStateChunk(&f.instance);
    EffectFixture g;
    ASSERT_TRUE(applyStateChunk(&g.instance, first.data(), first.size()));
    EXPECT_EQ(buildStateChunk(&g.instance), first);
    EXPECT_EQ(g.instance.currentProgram, 26);
}

struct FieldCase {
    const char* text;
    int index;
    float expected;
};

TEST(StateChunk, FieldsReadLikeAtofAndAreClamped) {
    // The word "inf" is not a number here and gives 0, while 1e999 is a number too large to hold
    // and clamps to 1. Leading blanks are skipped, and reading stops at the first character that
    // does not fit, so "  0.5xyz" gives 0.5.
    const FieldCase cases[] = {
        {"FENROWDESIGNER_V1:0:0.666667,", 0, 0.666667f},
        {"FENROWDESIGNER_V1:0:0,0,1.5,", 2, 1.f},
        {"FENROWDESIGNER_V1:0:0,0,-0.25,", 2, 0.f},
        {"FENROWDESIGNER_V1:0:0,0,1e-1,", 2, 0.1f},
        {"FENROWDESIGNER_V1:0:0,0,  0.5xyz,", 2, 0.5f},
        {"FENROWDESIGNER_V1:0:0,0,,", 2, 0.f},
        {"FENROWDESIGNER_V1:0:0,0,abc,", 2, 0.f},
        {"FENROWDESIGNER_V1:0:0,0,nan,", 2, 0.f},
        {"FENROWDESIGNER_V1:0:0,0,-nan,", 2, 0.f},
        {"FENROWDESIGNER_V1:0:0,0,inf,", 2, 0.f},
        {"FENROWDESIGNER_V1:0:0,0,1e999,", 2, 1.f},
    };
    for (const FieldCase& c : cases) {
        EffectFixture f;
        ASSERT_TRUE(applyStateChunk(&f.instance, c.text, std::strlen(c.text))) << c.text;
        EXPECT_FLOAT_EQ(f.instance.params[c.index], c.expected) << c.text;
        EXPECT_FALSE(std::isnan(f.instance.params[c.index])) << c.text;
    }
}

// Texts a damaged or hand-edited chunk may hold. Each reads as decimal numbers read in the
// C library, on every platform the same.
TEST(StateChunk, MalformedFieldsReadAsDecimalNumbersOnly) {
    // This is 1e-401 and the next one 1e400, both outside the range of double. With an exponent
    // the result can be ordinary again: tiny with e398 is 0.001 and huge with e-401 is 0.1, so
    // digits and exponent must be combined before any overflow or underflow is decided.
    const std::string tiny = "0." + std::string(400, '0') + "1";
    const std::string huge = "1" + std::string(400, '0');
    // An exponent without digits is ignored, so "1e+" is 1. A hexadecimal text stops at the x and
    // leaves 0, and a second sign makes the field 0.
    const struct {
        std::string field;
        float expected;
    } cases[] = {
        {tiny, 0.f}, {tiny + "e401", 1.f}, {tiny + "e398", 0.001f}, {huge, 1.f}, {huge + "e-399", 1.f},
        {huge + "e-400", 1.f}, {huge + "e-401", 0.1f}, {huge + ".5e-420", 1e-20f},
        {"0." + std::string(320, '0') + "5e330", 1.f}, {"1e-5000", 0.f}, {"1e5000", 1.f}, {"-1e5000", 0.f},
        {"--0.5", 0.f}, {"+-0.5", 0.f}, {"-+1", 0.f}, {"++1", 0.f}, {"+0.75", 0.75f}, {"-0", 0.f},
        {"0x1p-1", 0.f}, {"0X.8", 0.f}, {"inf", 0.f}, {"INFINITY", 0.f}, {"nan", 0.f}, {"-nan(1)", 0.f},
        {"1e", 1.f}, {"1e+", 1.f}, {"0.5e-", 0.5f}, {".5", 0.5f}, {".", 0.f}, {"-.", 0.f}, {"5.", 1.f},
        {"0.5.5", 0.5f}, {" \t\n0.25", 0.25f}, {"0.25 ", 0.25f}, {"e5", 0.f}, {"", 0.f},
    };
    for (const auto& c : cases) {
        // later fields with exponents must not change how this one reads
        const std::string text = "FENROWDESIGNER_V1:0:" + c.field + ",0.5e-3,2E+1,";
        EffectFixture f;
        ASSERT_TRUE(applyStateChunk(&f.instance, text.data(), text.size())) << c.field;
        EXPECT_FLOAT_EQ(f.instance.params[0], c.expected) << c.field;
        // 0.5e-3 must read as 0.0005 and 2E+1, which is 20, clamps to 1, whatever stood in the
        // field before them.
        EXPECT_FLOAT_EQ(f.instance.params[1], 0.0005f) << c.field;
        EXPECT_FLOAT_EQ(f.instance.params[2], 1.f) << c.field;
    }
}

TEST(StateChunk, ActiveSlotFollowsParameterZero) {
    EffectFixture f;
    // Three times 0.666667 rounds to 2, which selects the third slot.
    const char* text = "FENROWDESIGNER_V1:3:0.666667,";
    ASSERT_TRUE(applyStateChunk(&f.instance, text, std::strlen(text)));
    EXPECT_EQ(f.instance.activeSlot, 2);
    EXPECT_EQ(f.instance.currentProgram, 3);
}

TEST(StateChunk, RefusesForeignOrEmptyTextsAndChangesNothing) {
    // In turn: no program number, another version, wrong case, a program number that is not a
    // number, a cut prefix and no text.
    const char* refused[] = {"FENROWDESIGNER_V1:", "FENROWDESIGNER_V2:0:0.5,", "fenrowdesigner_v1:0:0.5,",
                             "FENROWDESIGNER_V1:x:0.5,", "FENROWDESIGN", ""};
    for (const char* text : refused) {
        EffectFixture f;
        // A program other than the initial one shows that a refusal does not fall back to
        // defaults.
        loadProgram(f.instance, 5);
        const ParameterSet before = f.instance.params;
        EXPECT_FALSE(applyStateChunk(&f.instance, text, std::strlen(text))) << text;
        EXPECT_EQ(f.instance.params, before);
        EXPECT_EQ(f.instance.currentProgram, 5);
    }
    EffectFixture f;
    // A null instance or null text is refused before the size is used.
    EXPECT_FALSE(applyStateChunk(nullptr, kDefaultChunk, 128));
    EXPECT_FALSE(applyStateChunk(&f.instance, nullptr, 128));
}

TEST(StateChunk, AnOutOfRangeProgramKeepsTheCurrentOneAndStillAppliesFields) {
    EffectFixture f;
    loadProgram(f.instance, 7);
    // Program numbers end at 29, so 45 is ignored, but the fields after it are still read.
    const char* text = "FENROWDESIGNER_V1:45:0,1,0.1,0.2,0.3,0.4,0,0,0.5,0,0,0,";
    ASSERT_TRUE(applyStateChunk(&f.instance, text, std::strlen(text)));
    EXPECT_EQ(f.instance.currentProgram, 7);
    EXPECT_FLOAT_EQ(f.instance.params[5], 0.4f);
}

TEST(StateChunk, ATruncatedChunkChangesOnlyThePresentFields) {
    EffectFixture f;
    // The last field has no comma behind it and is read all the same.
    const char* text = "FENROWDESIGNER_V1:2:0,0,0.25";
    ASSERT_TRUE(applyStateChunk(&f.instance, text, std::strlen(text)));
    EXPECT_EQ(f.instance.params[1], 0.f);
    EXPECT_EQ(f.instance.params[2], 0.25f);
    // Field 3 is absent and keeps the 0.4 it had from construction.
    EXPECT_EQ(f.instance.params[3], 0.4f);
}

TEST(StateChunk, NeverReadsBeyondTheGivenSize) {
    // Exactly 128 bytes with no terminator, followed by bytes that would change the result.
    std::string buffer = std::string(kDefaultChunk) + "0.9,0.9,0.9";
    buffer[buffer.size() - 1] = '9';
    // A read past byte 128 leaves this allocation, which a memory checker reports even when the
    // parsed values happen to be right.
    auto copy = std::make_unique<char[]>(128);
    std::memcpy(copy.get(), kDefaultChunk, 128);  // heap block of exactly 128 bytes (ASan checks)
    EffectFixture f;
    ASSERT_TRUE(applyStateChunk(&f.instance, copy.get(), 128));
    EXPECT_EQ(f.instance.params, kFactoryPrograms[0].values);
    // A size cut short inside a field ends the text there.
    ASSERT_TRUE(applyStateChunk(&f.instance, buffer.data(), 20 + 9 * 3 + 3));
    // The size is 50: 20 bytes up to the first field, three fields of 9, then the "0.4" of the
    // fourth. Reading on would need bytes outside the given size.
    EXPECT_FLOAT_EQ(f.instance.params[3], 0.4f);
}

TEST(StateChunk, HostChunksFallBackToRawFloats) {
    EffectFixture f;
    // Out-of-range values are clamped on this path too: 2 becomes 1, -1 becomes 0, and the NaN set
    // below becomes 0.
    float raw[12] = {0.f, 1.f, 0.25f, 2.f, -1.f, 0.5f, 0.f, 1.f, 0.5f, 0.f, 0.f, 0.f};
    raw[5] = std::numeric_limits<float>::quiet_NaN();
    f.instance.currentProgram = 3;
    // Twelve floats of 4 bytes make 48, the size needed for the raw form.
    EXPECT_EQ(f.dispatch(kEffSetChunk, 0, 48, raw), 1);
    EXPECT_EQ(f.instance.params[2], 0.25f);
    EXPECT_EQ(f.instance.params[3], 1.f);
    EXPECT_EQ(f.instance.params[4], 0.f);
    EXPECT_EQ(f.instance.params[5], 0.f);
    // Raw floats carry no program number, so the current program stays.
    EXPECT_EQ(f.instance.currentProgram, 3);
    // One byte short is refused, as are an empty block and a null pointer.
    EXPECT_EQ(f.dispatch(kEffSetChunk, 0, 47, raw), 0);
    EXPECT_EQ(f.dispatch(kEffSetChunk, 0, 0, raw), 0);
    EXPECT_EQ(f.dispatch(kEffSetChunk, 0, 48, nullptr), 0);
}

}  // namespace

/*
 * Pins the binary layout of Vst2Effect and Vst2Rect by comparing compiler-computed offsets and
 * sizes with fixed numbers. A host and a plug-in are built separately and find these fields by
 * position alone, so a moved field would make one side read the wrong bytes.
 */
#include <cstddef>

#include <gtest/gtest.h>

#include "plugin/vst2_abi.h"

// The published 64-bit layout of the effect record and the editor rectangle.
TEST(Vst2Abi, EffectRecordMatchesThePublished64BitLayout) {
    // Pointer size decides the offsets below, so a 32-bit build stops here at compile time.
    static_assert(sizeof(void*) == 8, "64-bit targets only");
    struct Field {
        const char* name;
        std::size_t actual;
        std::size_t expected;
    };
    // The gaps tell the field widths: numPrograms at 40 and numParams at 44 are four bytes apart,
    // dispatcher at 8 and process at 16 are eight.
    const Field fields[] = {
        {"magic", offsetof(Vst2Effect, magic), 0},
        {"dispatcher", offsetof(Vst2Effect, dispatcher), 8},
        {"process", offsetof(Vst2Effect, process), 16},
        {"setParameter", offsetof(Vst2Effect, setParameter), 24},
        {"getParameter", offsetof(Vst2Effect, getParameter), 32},
        {"numPrograms", offsetof(Vst2Effect, numPrograms), 40},
        {"numParams", offsetof(Vst2Effect, numParams), 44},
        {"numInputs", offsetof(Vst2Effect, numInputs), 48},
        {"numOutputs", offsetof(Vst2Effect, numOutputs), 52},
        {"flags", offsetof(Vst2Effect, flags), 56},
        {"reserved1", offsetof(Vst2Effect, reserved1), 64},
        {"reserved2", offsetof(Vst2Effect, reserved2), 72},
        {"initialDelay", offsetof(Vst2Effect, initialDelay), 80},
        {"realQualities", offsetof(Vst2Effect, realQualities), 84},
        {"offQualities", offsetof(Vst2Effect, offQualities), 88},
        {"ioRatio", offsetof(Vst2Effect, ioRatio), 92},
        {"object", offsetof(Vst2Effect, object), 96},
        {"user", offsetof(Vst2Effect, user), 104},
        {"uniqueID", offsetof(Vst2Effect, uniqueID), 112},
        {"version", offsetof(Vst2Effect, version), 116},
        {"processReplacing", offsetof(Vst2Effect, processReplacing), 120},
        {"processDoubleReplacing", offsetof(Vst2Effect, processDoubleReplacing), 128},
        {"future", offsetof(Vst2Effect, future), 136},
    };
    for (const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
    // With future at 136, this leaves 56 bytes for the tail of the record.
    EXPECT_EQ(sizeof(Vst2Effect), 192u);
    EXPECT_EQ(sizeof(Vst2Rect), 8u);
    EXPECT_EQ(offsetof(Vst2Rect, bottom), 4u);
    EXPECT_EQ(kVst2Magic, 0x56737450);
}

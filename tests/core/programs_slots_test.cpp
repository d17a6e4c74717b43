/*
 * Follows the live parameter set, the four slots and the current program through construction,
 * host stores, editor stores, program loads and slot changes. The live set is what the host reads
 * and writes; a slot holds a stored copy that is updated by editor stores and when the slot is
 * left. Editor actions are reported to the host, while changes the host makes itself are not, and
 * the recorded host calls prove which of the two happened.
 */
#include <gtest/gtest.h>

#include "test_host_recorder.h"

namespace {

TEST(Construction, StartsOnProgramZeroWithAllSlotsEqual) {
    EffectFixture f;
    EXPECT_EQ(f.instance.currentProgram, 0);
    EXPECT_EQ(f.instance.params, kFactoryPrograms[0].values);
    for (const ParameterSet& slot : f.instance.slots) EXPECT_EQ(slot, f.instance.params);
    EXPECT_EQ(f.instance.activeSlot, 0);
    EXPECT_EQ(f.instance.programNames[29], "30 Drum Room De-Bleed");
    // The limit of 23 matches what a program name request can return, so no factory name is cut.
    for (const FactoryProgram& program : kFactoryPrograms) EXPECT_LE(std::string(program.name).size(), 23u);
    // The defaults in the parameter table and program 0 are two separate lists that have to stay
    // equal.
    for (int i = 0; i < kNumParameters; ++i)
        EXPECT_EQ(kParameterTable[i].defaultValue, kFactoryPrograms[0].values[i]) << i;
}

TEST(ParameterStores, HostStoresClampAndTouchNoSlot) {
    EffectFixture f;
    // 1.7 is stored as 1 and -0.2 as 0, so a later read returns the clamped value.
    f.effect->setParameter(f.effect, 3, 1.7f);
    EXPECT_EQ(f.effect->getParameter(f.effect, 3), 1.f);
    f.effect->setParameter(f.effect, 3, -0.2f);
    EXPECT_EQ(f.effect->getParameter(f.effect, 3), 0.f);
    // Index 12 is past the end: the store is dropped and the read returns 0.
    f.effect->setParameter(f.effect, 12, 0.5f);
    EXPECT_EQ(f.effect->getParameter(f.effect, 12), 0.f);
    EXPECT_EQ(f.effect->getParameter(f.effect, -1), 0.f);
    // The active slot keeps its factory value, because a host store changes the live set alone.
    EXPECT_EQ(f.instance.slots[0][3], kFactoryPrograms[0].values[3]);
    EXPECT_TRUE(recordedHostCalls().empty());
}

TEST(ParameterStores, EditorStoresMirrorIntoTheActiveSlotAndNotifyTheHost) {
    EffectFixture f;
    setParameterAutomated(f.instance, 0, 0.9f);
    EXPECT_EQ(f.instance.params[0], 0.9f);
    // Parameter 0 is the slot selector, so its value is not mirrored into the slots; each keeps 0.
    for (const ParameterSet& slot : f.instance.slots) EXPECT_EQ(slot[0], 0.f);
    // Setting the field directly changes the mirror target without the notifications that
    // selectSlot would add to the count below.
    f.instance.activeSlot = 1;
    setParameterAutomated(f.instance, 2, 0.3f);
    EXPECT_EQ(f.instance.slots[1][2], 0.3f);
    EXPECT_EQ(f.instance.slots[0][2], 0.8f);
    // One call per store: the selector change is reported too, even though it was not mirrored.
    ASSERT_EQ(recordedHostCalls().size(), 2u);
    EXPECT_EQ(recordedHostCalls()[1].opcode, kAudioMasterAutomate);
    EXPECT_EQ(recordedHostCalls()[1].index, 2);
    EXPECT_EQ(recordedHostCalls()[1].opt, 0.3f);
}

TEST(ParameterStores, WithoutAHostCallbackValuesAreStillStoredAndMirrored) {
    // Created by hand to pass a null callback, so the test also has to close the effect itself.
    Vst2Effect* effect = createEffect(nullptr);
    auto& instance = *static_cast<PluginInstance*>(effect->user);
    setParameterAutomated(instance, 2, 0.25f);
    EXPECT_EQ(instance.params[2], 0.25f);
    EXPECT_EQ(instance.slots[0][2], 0.25f);
    effect->dispatcher(effect, kEffClose, 0, 0, nullptr, 0.f);
}

TEST(ParameterStores, TypedValuesOnlyForTheFiveContinuousParameters) {
    EffectFixture f;
    EXPECT_TRUE(setParameterFromValue(f.instance, 8, 50000.f));
    EXPECT_EQ(f.instance.params[8], 1.f);
    EXPECT_TRUE(setParameterFromValue(f.instance, 8, 5.f));
    EXPECT_EQ(f.instance.params[8], 0.f);
    EXPECT_TRUE(setParameterFromValue(f.instance, 4, 10.f));
    EXPECT_EQ(f.instance.params[4], 1.f);
    const ParameterSet before = f.instance.params;
    // Selector, switches and indices out of range are refused, and the comparison with the saved
    // set shows that nothing was stored.
    for (int index : {0, 1, 6, 7, 9, 10, 11, 12, -1}) EXPECT_FALSE(setParameterFromValue(f.instance, index, 1.f));
    EXPECT_EQ(f.instance.params, before);
}

TEST(Programs, HostLoadsAreSilentAndEditorLoadsNotifyEveryParameter) {
    EffectFixture f;
    // Starting on slot 3 makes the return to slot 0 on a program load visible.
    f.instance.activeSlot = 3;
    EXPECT_EQ(f.dispatch(kEffSetProgram, 0, 12), 0);
    EXPECT_EQ(f.instance.currentProgram, 12);
    EXPECT_EQ(f.instance.params[11], 1.f);
    EXPECT_EQ(f.instance.activeSlot, 0);
    EXPECT_TRUE(recordedHostCalls().empty());
    // The first bad number is 30; after each one program 12 stays current.
    for (intptr_t bad : {30, 100, -1}) {
        f.dispatch(kEffSetProgram, 0, bad);
        EXPECT_EQ(f.instance.currentProgram, 12);
    }
    f.instance.activeSlot = 3;
    loadProgramFromEditor(f.instance, 4);
    // The host load recorded nothing, so these twelve calls, one per parameter, come from the
    // editor load alone.
    EXPECT_EQ(recordedHostCalls().size(), 12u);
    EXPECT_EQ(f.instance.activeSlot, 0);
    // A load overwrites the four slots, so edits kept in them are replaced.
    for (const ParameterSet& slot : f.instance.slots) EXPECT_EQ(slot, kFactoryPrograms[4].values);
    loadProgramFromEditor(f.instance, 30);
    EXPECT_EQ(f.instance.currentProgram, 4);
}

TEST(Slots, EditorChangesSurviveASwitchAwayAndBack) {
    EffectFixture f;
    selectSlot(f.instance, 1);
    setParameterAutomated(f.instance, 2, 0.1f);
    selectSlot(f.instance, 0);
    // The edit went to slot 1, so slot 0 still has the factory 0.8.
    EXPECT_EQ(f.instance.params[2], 0.8f);
    EXPECT_EQ(f.instance.params[0], 0.f);
    selectSlot(f.instance, 1);
    EXPECT_EQ(f.instance.params[2], 0.1f);
    // The selector holds slot / 3, so slot 1 reads as one third.
    EXPECT_FLOAT_EQ(f.instance.params[0], 1.f / 3.f);
}

TEST(Slots, HostAutomationIsKeptWhenTheSlotIsLeft) {
    EffectFixture f;
    selectSlot(f.instance, 2);
    f.effect->setParameter(f.effect, 2, 0.05f);
    EXPECT_EQ(f.instance.slots[2][2], 0.8f);  // not mirrored
    // Leaving slot 2 first saves the live set into it, which is how the host's 0.05 comes back on
    // return although it was never mirrored.
    selectSlot(f.instance, 3);
    selectSlot(f.instance, 2);
    EXPECT_EQ(f.instance.params[2], 0.05f);
}

TEST(Slots, SelectingNotifiesTwelveParametersAndIgnoresBadSlots) {
    EffectFixture f;
    // Choosing the slot that is already active still reports the twelve parameters, in index
    // order.
    selectSlot(f.instance, 0);
    ASSERT_EQ(recordedHostCalls().size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(recordedHostCalls()[i].index, i);
    // Cleared so that the empty list below belongs to the two bad slots.
    recordedHostCalls().clear();
    selectSlot(f.instance, 4);
    selectSlot(f.instance, -1);
    EXPECT_TRUE(recordedHostCalls().empty());
    EXPECT_EQ(f.instance.activeSlot, 0);
}

}  // namespace

// The host library itself, with a small fake plug-in that calls its host: what the
// recording callback keeps and answers, and to which plug-in it files each call.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tools/vsthost/loaded_plugin.h"

namespace {

// The plug-in's side of the conversation: the record it hands to the host, the host's callback,
// and the answers it got. The tests get back to it through effect.user.
struct FakePlugin {
    Vst2Effect effect{};
    Vst2HostCallback host = nullptr;
    intptr_t versionSeenAtEntry = 0;
    intptr_t answers[4] = {};
};

// fakeEntry hands these out in turn, so two plug-ins can be loaded at once; a third load would
// overwrite the first one's record.
FakePlugin fakes[2];
int nextFake = 0;

// Opcodes 100 and 101 are private to these tests and make the plug-in call its host from inside a
// dispatch, as real ones do.
intptr_t VST2_CALL fakeDispatcher(Vst2Effect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    FakePlugin& fake = *static_cast<FakePlugin*>(effect->user);
    if (opcode == 100) {  // "call the host back" for the test
        // Passes on the index and opt of the dispatch, so a test can recognise its own values in
        // the recorded call.
        fake.answers[0] = fake.host(effect, kAudioMasterAutomate, index, 0, nullptr, opt);
        fake.answers[1] = fake.host(effect, kAudioMasterGetSampleRate, 0, 0, nullptr, 0.f);
        fake.answers[2] = fake.host(effect, kAudioMasterGetBlockSize, 0, 0, nullptr, 0.f);
        fake.answers[3] = fake.host(effect, kAudioMasterCanDo, 0, 0, const_cast<char*>("sizeWindow"), 0.f);
        return 1;
    }
    if (opcode == 101) {
        char vendor[64] = {};
        fake.host(effect, kAudioMasterGetVendorString, 0, 0, vendor, 0.f);
        // The caller's buffer must hold the whole name; the test passes 64 bytes, as many as the
        // local one.
        std::strcpy(static_cast<char*>(ptr), vendor);
        return 1;
    }
    return opcode == kEffClose ? 1 : 0;
}

Vst2Effect* VST2_CALL fakeEntry(Vst2HostCallback host) {
    FakePlugin& fake = fakes[nextFake++ % 2];
    // Wipes what an earlier load left in this slot, so it has to come before any field is set.
    fake = FakePlugin{};
    fake.host = host;
    // Plug-ins ask for the host's version before they have a record.
    fake.versionSeenAtEntry = host(nullptr, kAudioMasterVersion, 0, 0, nullptr, 0.f);
    fake.effect.magic = kVst2Magic;
    fake.effect.dispatcher = fakeDispatcher;
    // The dispatcher finds its FakePlugin through this pointer, so it must be set before the host
    // gets the effect.
    fake.effect.user = &fake;
    return &fake.effect;
}

int token;
void* openFake(const std::string& path, std::string& error) {
    if (path == "missing") {
        error = "cannot load plug-in missing: file not found";
        return nullptr;
    }
    // Any non-null address will do as a module handle, since the fake loader functions never look
    // inside it.
    return &token;
}
void* fakeSymbol(void*, const char* name) {
    // VSTPluginMain is not found here, which makes the loader fall back to main.
    return std::strcmp(name, "main") == 0 ? reinterpret_cast<void*>(&fakeEntry) : nullptr;  // an old-style module
}
int closes = 0;
void closeFake(void*) { ++closes; }
const PluginLoader kFakeLoader{openFake, fakeSymbol, closeFake};

TEST(LoadedPluginHost, RecordsEveryCallAndAnswersLikeAHost) {
    std::string error;
    LoadedPluginPtr plugin = loadPlugin("fake", error, kFakeLoader);
    ASSERT_TRUE(plugin) << error;
    // Valid because fakeEntry stored the address of its own slot in user.
    FakePlugin& fake = *static_cast<FakePlugin*>(plugin->effect->user);
    EXPECT_EQ(fake.versionSeenAtEntry, 2400);
    startPlugin(*plugin, 96000.f, 333);
    EXPECT_EQ(dispatch(*plugin, 100, 7, 0, nullptr, 0.25f), 1);
    EXPECT_EQ(fake.answers[1], 96000);
    EXPECT_EQ(fake.answers[2], 333);
    EXPECT_EQ(fake.answers[3], 1);
    char vendor[64] = {};
    dispatch(*plugin, 101, 0, 0, vendor);
    EXPECT_STREQ(vendor, "Fenrow Audio");

    const std::vector<HostCall> calls = recordedCalls(*plugin);
    // One call from the entry, four from opcode 100 and one from opcode 101, in the order they
    // were made.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].opcode, kAudioMasterVersion);  // made during the entry call, filed here
    EXPECT_EQ(calls[1].opcode, kAudioMasterAutomate);
    EXPECT_EQ(calls[1].index, 7);
    EXPECT_EQ(calls[1].opt, 0.25f);
    EXPECT_EQ(calls[4].opcode, kAudioMasterCanDo);
    EXPECT_EQ(calls[4].text, "sizeWindow");
    EXPECT_EQ(calls[5].opcode, kAudioMasterGetVendorString);
    clearRecordedCalls(*plugin);
    EXPECT_TRUE(recordedCalls(*plugin).empty());
}

TEST(LoadedPluginHost, KeepsTwoPluginsCallsApartAndClosesOnce) {
    std::string error;
    // The counter is shared by all tests in this program, so only the difference counts.
    const int closesBefore = closes;
    {
        LoadedPluginPtr a = loadPlugin("fake", error, kFakeLoader), b = loadPlugin("fake", error, kFakeLoader);
        ASSERT_TRUE(a && b);
        dispatch(*b, 100, 3, 0, nullptr, 1.f);
        EXPECT_EQ(recordedCalls(*a).size(), 1u);  // only its own version query
        // Its own version query plus the four calls of opcode 100; none of them may turn up in a's
        // list.
        EXPECT_EQ(recordedCalls(*b).size(), 5u);
        closePlugin(*a);
        EXPECT_TRUE(a->closed);
        closePlugin(*a);  // once only
    }
    // b is never closed by hand, so its release comes from its LoadedPluginPtr leaving the scope,
    // and a's double close must not add a third.
    EXPECT_EQ(closes, closesBefore + 2);  // each module handle released
}

TEST(LoadedPluginHost, ReportsModulesThatAreNoPlugins) {
    std::string error;
    EXPECT_EQ(loadPlugin("missing", error, kFakeLoader), nullptr);
    EXPECT_EQ(error, "cannot load plug-in missing: file not found");
    // The module opens, but every symbol lookup fails, so the error must be about the missing
    // entry points and not about the file.
    const PluginLoader noEntry{openFake, [](void*, const char*) -> void* { return nullptr; }, closeFake};
    EXPECT_EQ(loadPlugin("lib", error, noEntry), nullptr);
    EXPECT_NE(error.find("exports neither VSTPluginMain nor main"), std::string::npos);
}

TEST(ChannelBuffersTest, PointersFollowTheChannels) {
    ChannelBuffers buffers(4, 16);
    ASSERT_EQ(buffers.pointers.size(), 4u);
    // Growing from 16 to 4096 frames can move each channel's storage, which would leave the old
    // pointers dangling if resize did not refresh them.
    buffers.resize(4096);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(buffers.data()[c], buffers.channels[static_cast<std::size_t>(c)].data());
        EXPECT_EQ(buffers.channels[static_cast<std::size_t>(c)].size(), 4096u);
    }
}

}  // namespace

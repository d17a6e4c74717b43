// The crash vault: where the session file lives, the probe, save/read/RECOVER, two
// instances sharing the file, and saves that fail or are cut off at every step, which
// must always leave the previous file intact.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/parameters.h"
#include "plugin/plugin_instance.h"
#include "plugin/state_chunk.h"
#include "plugin/vst_entry.h"
#include "plugin/session_snapshot.h"
#include "shield/crash_vault.h"
#include "shield/crash_vault_testing.h"
#include "tests/shield/shield_test_support.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace shieldtest;

namespace {

// Lets the smart pointer end an instance with destroyPluginInstance, so it is still released when
// a fatal assertion leaves the test early.
struct InstanceDeleter {
    void operator()(PluginInstance* instance) const { destroyPluginInstance(instance); }
};
using Instance = std::unique_ptr<PluginInstance, InstanceDeleter>;
// The instance probes for a session file while it is created, so what lies in the folder at the
// time of this call decides its first snapshotAvailable.
Instance newInstance() { return Instance(createPluginInstance()); }

fs::path toPath(const VaultPath& path) { return fs::path(path); }

// Everything in the vault folder besides the session file (temporary files left over).
std::vector<std::string> strayFiles(const fs::path& configFolder) {
    std::vector<std::string> names;
    // With an error code the iterator does not throw when the folder is missing: it equals the end
    // at once, and the result is an empty list.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sessionPathIn(configFolder).parent_path(), ec))
        if (entry.path().filename() != "FenrowDesigner_session.chnk")
            names.push_back(entry.path().filename().string());
    return names;
}

class CrashVault : public ::testing::Test {
protected:
    // The folder is named after the running test, so no test sees a session file saved by another
    // one.
    void SetUp() override {
        folder = useFreshConfigFolder(std::string("vault-") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setVaultSaveHookForTests(nullptr);
    }
    // Runs after a fatal assertion too, so a hook set halfway through a test cannot fail the saves
    // of the next one.
    void TearDown() override { setVaultSaveHookForTests(nullptr); }
    // Reads the bytes from disk without readSessionFile, so a save can be checked independently of
    // the vault's own reader.
    std::string session() const { return readBytes(sessionPathIn(folder)); }
    fs::path folder;
};

TEST_F(CrashVault, FolderAndSessionFileUnderTheConfigFolder) {
    const fs::path vault = toPath(vaultFolder());
    EXPECT_EQ(vault, folder / "FenrowAudio" / "CrashVault");
    // No save has run yet: the folder has to exist as soon as its path has been returned.
    EXPECT_TRUE(fs::is_directory(vault));
    EXPECT_EQ(toPath(sessionFilePath("FenrowDesigner")), sessionPathIn(folder));
    EXPECT_EQ(toPath(vaultFolder()), vault) << "an existing folder is fine";
}

TEST_F(CrashVault, NamesThatWouldLeaveTheFolderAreRefused) {
    // Null, empty, parent steps, both kinds of separator, a drive prefix and a leading dot. The
    // list is the same on each platform, so a backslash or a colon is refused outside Windows too.
    const char* refused[] = {nullptr, "", "..", "../FenrowDesigner", "a/b", "a\\b", "C:x", ".hidden"};
    for (const char* name : refused) {
        EXPECT_TRUE(sessionFilePath(name).empty()) << (name ? name : "(null)");
        EXPECT_FALSE(writeSessionFile(name, "FENROWDESIGNER_V1:0:")) << (name ? name : "(null)");
    }
    // Here the name is good and the content is empty, which is refused as well. The check after it
    // covers the whole test: none of the refused writes may have created the session file.
    EXPECT_FALSE(writeSessionFile("FenrowDesigner", ""));
    EXPECT_FALSE(fileExists(sessionPathIn(folder)));
}

TEST_F(CrashVault, WithoutAConfigFolderEverythingFailsQuietly) {
#if !defined(_WIN32)
    // Copied into a string before the environment changes, because the pointer from getenv may not
    // outlive that. It is put back at the end for later tests in this process; an unset or empty
    // HOME is left alone.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
#endif
    unsetConfigFolder();
    Instance instance = newInstance();
    EXPECT_FALSE(instance->snapshotAvailable);
    EXPECT_TRUE(vaultFolder().empty());
    EXPECT_TRUE(sessionFilePath("FenrowDesigner").empty());
    EXPECT_FALSE(writeSessionFile("FenrowDesigner", buildStateChunk(instance.get())));
    EXPECT_TRUE(readSessionFile("FenrowDesigner").empty());
    EXPECT_FALSE(probeSessionFile("FenrowDesigner"));
    // Returns nothing, so the flag staying false is the only sign here that no snapshot was made.
    saveSessionSnapshot(instance.get());
    EXPECT_FALSE(instance->snapshotAvailable);
    const ParameterSet before = instance->params;
    recoverSession(instance.get(), nullptr);
    EXPECT_EQ(instance->params, before);
#if !defined(_WIN32)
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
#endif
    EXPECT_FALSE(fs::exists(folder / "FenrowAudio"));
}

// The files are filled with 'x', which is no chunk, and 17 of them are enough: the probe goes by
// size and does not judge the content.
TEST_F(CrashVault, ProbeIsTrueAbove16Bytes) {
    struct Row {
        const char* what;
        int bytes;  // -1: no file
        bool expected;
    } rows[] = {{"no file", -1, false}, {"empty", 0, false}, {"16 bytes", 16, false},
                {"17 bytes", 17, true}, {"a chunk", 130, true}};
    for (const Row& row : rows) {
        std::error_code ec;
        // Clears the file of the row before, so the "no file" case holds whatever the order of the
        // rows.
        fs::remove(sessionPathIn(folder), ec);
        // A count of 0 still creates a file, which keeps "empty" apart from "no file".
        if (row.bytes >= 0) writeBytes(sessionPathIn(folder), std::string(row.bytes, 'x'));
        EXPECT_EQ(probeSessionFile("FenrowDesigner"), row.expected) << row.what;
        Instance instance = newInstance();  // the constructor's probe
        EXPECT_EQ(instance->snapshotAvailable, row.expected) << row.what;
    }
    std::error_code ec;
    fs::remove(sessionPathIn(folder), ec);
    fs::create_directories(sessionPathIn(folder));  // a folder of that name is no snapshot
    EXPECT_FALSE(probeSessionFile("FenrowDesigner"));
}

TEST_F(CrashVault, SaveWritesExactlyTheChunkAndNothingElse) {
    Instance instance = newInstance();
    EXPECT_FALSE(instance->snapshotAvailable);
    setParameterAutomated(*instance, kParamAttack, 0.8125f);
    saveSessionSnapshot(instance.get());
    EXPECT_TRUE(instance->snapshotAvailable);
    // Built after the save from unchanged parameters, so equality with the file shows that the
    // chunk is stored bare, with no header or trailer around it.
    const std::string chunk = buildStateChunk(instance.get());
    // 18 is the length of the tag with its colon; the tag alone has 17 characters.
    ASSERT_EQ(chunk.compare(0, 18, "FENROWDESIGNER_V1:"), 0);
    EXPECT_EQ(session(), chunk);
    EXPECT_EQ(readSessionFile("FenrowDesigner"), chunk);
    saveSessionSnapshot(instance.get());
    EXPECT_EQ(session(), chunk) << "saving the same state twice gives identical files";
    EXPECT_TRUE(strayFiles(folder).empty());
    EXPECT_TRUE(probeSessionFile("FenrowDesigner"));
}

TEST_F(CrashVault, RecoverBringsBackTheSavedState) {
    Instance instance = newInstance();
    // A program plus one edit on top of it: RECOVER has to restore the program number and the
    // changed value, not just reload program 7.
    loadProgram(*instance, 7);
    setParameterAutomated(*instance, kParamSustain, 0.25f);
    saveSessionSnapshot(instance.get());
    const ParameterSet saved = instance->params;
    const std::string file = session();

    loadProgram(*instance, 2);
    setParameterAutomated(*instance, kParamSustain, 0.9f);
    // Without a real difference here, the comparison after RECOVER would pass even if it did
    // nothing.
    ASSERT_NE(instance->params, saved);
    recoverSession(instance.get(), nullptr);
    EXPECT_EQ(instance->params, saved);
    EXPECT_EQ(instance->currentProgram, 7);
    EXPECT_EQ(session(), file) << "RECOVER writes no snapshot";
    EXPECT_TRUE(instance->snapshotAvailable);
}

TEST_F(CrashVault, RecoverWithoutAFileOrWithForeignContentChangesNothing) {
    Instance instance = newInstance();
    const ParameterSet before = instance->params;
    recoverSession(instance.get(), nullptr);
    EXPECT_EQ(instance->params, before);
    // A null instance has to be tolerated; the test passes this point by not crashing.
    recoverSession(nullptr, nullptr);

    // Each of these is longer than 16 bytes and so gets past the size probe. They fail later: a
    // tag without its colon and values, plain text, and a chunk with another version tag.
    const char* contents[] = {"FENROWDESIGNER_V1", "not a chunk at all, but long enough", "FENROWDESIGNER_V2:3:0.5,"};
    for (const char* content : contents) {
        writeBytes(sessionPathIn(folder), content);
        recoverSession(instance.get(), nullptr);
        EXPECT_EQ(instance->params, before) << content;
    }
    writeBytes(sessionPathIn(folder), "FENROWDESIGNER_V1");  // exactly 17 bytes
    // The flag only promises a file that is long enough. As the loop above shows, RECOVER can
    // still find nothing usable in it.
    EXPECT_TRUE(newInstance()->snapshotAvailable);
}

TEST_F(CrashVault, TwoInstancesShareOneFileAndTheLastSaveWins) {
    Instance a = newInstance(), b = newInstance();
    setParameterAutomated(*a, kParamAttack, 0.1f);
    saveSessionSnapshot(a.get());
    setParameterAutomated(*b, kParamAttack, 0.9f);
    loadProgram(*b, 12);
    setParameterAutomated(*b, kParamMix, 0.5f);
    // Replaces the whole file, so nothing of the first instance's save, such as its attack of 0.1,
    // is left to recover.
    saveSessionSnapshot(b.get());
    const ParameterSet bState = b->params;

    // The file belongs to the plug-in's name and not to an instance: this one gets the other's
    // parameters and program 12.
    recoverSession(a.get(), nullptr);
    EXPECT_EQ(a->params, bState);
    EXPECT_EQ(a->currentProgram, 12);
    recoverSession(b.get(), nullptr);
    EXPECT_EQ(b->params, bState);
}

// Answers 0 to each request, which is enough for a host that only needs createEffect to succeed.
intptr_t VST2_CALL silentHost(Vst2Effect*, int32_t, int32_t, intptr_t, void*, float) { return 0; }

TEST_F(CrashVault, HostMadeChangesSaveNothingEditorMadeOnesDo) {
    Vst2Effect* effect = createEffect(silentHost);
    // The effect carries its instance in the user field; the test reaches through it to watch the
    // flag, which the host interface does not show.
    auto& instance = *static_cast<PluginInstance*>(effect->user);
    // The three ways in which the host changes state here: a parameter, a program and a whole
    // chunk. The file and the flag are checked once after all three.
    effect->setParameter(effect, kParamAttack, 0.3f);
    effect->dispatcher(effect, kEffSetProgram, 0, 4, nullptr, 0.f);
    Instance other = newInstance();
    loadProgram(*other, 5);
    // Taken from a second instance with another program, so that loading it is a real change of
    // state.
    const std::string chunk = buildStateChunk(other.get());
    effect->dispatcher(effect, kEffSetChunk, 0, static_cast<intptr_t>(chunk.size()),
                       const_cast<char*>(chunk.data()), 0.f);
    EXPECT_FALSE(fileExists(sessionPathIn(folder)));
    EXPECT_FALSE(instance.snapshotAvailable);

    EXPECT_TRUE(setParameterFromValue(instance, kParamAttack, 6.f));  // a typed value entry
    EXPECT_TRUE(instance.snapshotAvailable);
    EXPECT_EQ(session(), buildStateChunk(&instance));
    // Closing ends the effect's life, so neither it nor the instance reference may be used after
    // this.
    effect->dispatcher(effect, kEffClose, 0, 0, nullptr, 0.f);
}

// Which step the hook fails (or stops the process at); Write when unset.
VaultSaveStep gHookStep = VaultSaveStep::Write;
// Proves that the save reached the hook. Without it, a save that failed earlier for another reason
// would look like a pass.
int gHookCalls = 0;

// Returning false makes the save fail at that step; the other steps get true and go ahead.
bool failAtStep(VaultSaveStep step) {
    ++gHookCalls;
    return step != gHookStep;
}

TEST_F(CrashVault, FailedSaveAtAnyStepKeepsThePreviousFile) {
    Instance instance = newInstance();
    saveSessionSnapshot(instance.get());
    const std::string previous = session();
    ASSERT_FALSE(previous.empty());
    // Makes the new chunk differ from the saved one; with equal content, a file wrongly replaced
    // could not be told from one left alone.
    setParameterAutomated(*instance, kParamOutput, 0.75f);
    const struct {
        const char* name;
        VaultSaveStep step;
    } rows[] = {{"write error", VaultSaveStep::Write},
                {"flush error (full disk)", VaultSaveStep::Flush},
                {"close error", VaultSaveStep::Close},
                {"replace refused", VaultSaveStep::Replace}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        gHookStep = row.step;
        gHookCalls = 0;
        setVaultSaveHookForTests(failAtStep);
        EXPECT_FALSE(writeSessionFile("FenrowDesigner", buildStateChunk(instance.get())));
        setVaultSaveHookForTests(nullptr);
        EXPECT_GT(gHookCalls, 0);
        EXPECT_EQ(session(), previous);
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(strayFiles(folder).empty()) << strayFiles(folder).front();
    }
    // saveSessionSnapshot reports nothing, and a failure leaves the flag as it was.
    Instance fresh = newInstance();
    std::error_code ec;
    fs::remove(sessionPathIn(folder), ec);
    // The session file still existed when this instance was created, so its probe had set the
    // flag. It is cleared by hand to match the file just removed.
    fresh->snapshotAvailable = false;
    // Fails at the replacement itself, with no earlier file to fall back on: the session file must
    // then not appear at all.
    gHookStep = VaultSaveStep::Replace;
    setVaultSaveHookForTests(failAtStep);
    saveSessionSnapshot(fresh.get());
    setVaultSaveHookForTests(nullptr);
    EXPECT_FALSE(fresh->snapshotAvailable);
    EXPECT_FALSE(fileExists(sessionPathIn(folder)));
}

}  // namespace

#if defined(_WIN32)
#include "tests/shield/crash_vault_test_win.inc"
#else
#include "tests/shield/crash_vault_test_posix.inc"
#endif

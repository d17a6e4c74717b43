// Child program for the vault tests: saves a chunk into the session file of the
// inherited APPDATA and terminates itself at the step named on the command line.
#include <windows.h>

#include <cstring>

#include "shield/crash_vault.h"
#include "shield/crash_vault_testing.h"

namespace {

VaultSaveStep gStopAt = VaultSaveStep::Write;

bool terminateAt(VaultSaveStep step) {
    if (step == gStopAt) TerminateProcess(GetCurrentProcess(), 99);  // as if the host were killed
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* step = argc > 1 ? argv[1] : "none";
    struct {
        const char* name;
        VaultSaveStep step;
    } steps[] = {{"write", VaultSaveStep::Write}, {"flush", VaultSaveStep::Flush},
                 {"close", VaultSaveStep::Close}, {"replace", VaultSaveStep::Replace}};
    for (const auto& s : steps) {
        if (std::strcmp(step, s.name) == 0) {
            gStopAt = s.step;
            setVaultSaveHookForTests(terminateAt);
        }
    }
    const char* chunk = "FENROWDESIGNER_V1:9:0.000000,1.000000,0.900000,0.100000,0.500000,1.000000,"
                        "1.000000,1.000000,0.500000,0.000000,0.000000,0.000000,";
    return writeSessionFile("FenrowDesigner", chunk) ? 0 : 1;
}

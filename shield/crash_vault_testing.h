// Test-only seam: lets tests fail or stop a save at each step of the replacement.
#pragma once

enum class VaultSaveStep {
    Write,    // the chunk bytes go to the temporary file
    Flush,    // the temporary file is made durable
    Close,    // the temporary file is closed
    Replace,  // the temporary file replaces the session file
};

// Called before each step; returning false makes that step fail. Null (the default)
// means every step just runs.
using VaultSaveHook = bool (*)(VaultSaveStep step);
void setVaultSaveHookForTests(VaultSaveHook hook);

// For the platform files: asks the hook, if one is set.
bool vaultStepAllowed(VaultSaveStep step);

// What the guards share with the log writer.
#pragma once

#include "shield/host_guard.h"

// Runs body(context) inside a guard that catches every fault like runGuarded but writes
// no log entry. The log writer runs its own work this way so a fault inside it ends
// the entry, not the writer.
bool runGuardedSilently(GuardedBody body, void* context);

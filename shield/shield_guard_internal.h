// What the guards share with the log writer: runGuardedSilently (host_guard.h), which
// the writer runs its own work in so that a fault inside it ends the entry, not the writer.
#pragma once

#include "shield/host_guard.h"

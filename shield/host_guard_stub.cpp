// Placeholder guard: catches C++ exceptions only. Replaced by the platform guards.
#include "shield/host_guard.h"

bool runGuarded(const char*, GuardedBody body, void* context) {
    try {
        body(context);
        return true;
    } catch (...) {
        return false;
    }
}

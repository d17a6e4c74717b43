#!/usr/bin/env bash
# What a Linux host's loader sees of FenrowDesigner.so: the two entry names at one
# address and nothing else, and only the C library underneath (the C++ runtime is
# linked in), so the module loads on any distribution with this glibc or newer.
#   check-so-symbols.sh FenrowDesigner.so
set -u
so=${1:?usage: check-so-symbols.sh FILE.so}
status=0
fail() { echo "FAIL: $*"; status=1; }

defined=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
echo "exported: $defined"
[ "$defined" = "VSTPluginMain main " ] || fail "exports must be exactly VSTPluginMain and main"
addresses=$(nm -D --defined-only "$so" | awk '{print $1}' | sort -u | wc -l)
[ "$addresses" -eq 1 ] || fail "VSTPluginMain and main must be the same function"

. "$(dirname "${BASH_SOURCE[0]}")/so-runtime-checks.sh"
check_module_runtime "$so"
exit $status

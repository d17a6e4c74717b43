#!/usr/bin/env bash
# The bundle as an LV2 host's loader and a Turtle validator see it: every Turtle file
# valid against the installed LV2 specifications (lv2_validate runs sord_validate on them),
# the module exporting lv2_descriptor and nothing else, and only the C library underneath
# (the C++ runtime is linked in), like FenrowDesigner.so.
#   check-bundle.sh FenrowDesigner.lv2
set -u
bundle=${1:?usage: check-bundle.sh BUNDLE_DIR}
status=0
fail() { echo "FAIL: $*"; status=1; }

for tool in lv2_validate sord_validate sordi nm readelf; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (lv2-dev, sordi, binutils)"; exit 1; }
done
ttl=("$bundle"/*.ttl)
[ ${#ttl[@]} -eq 3 ] || fail "expected manifest.ttl, FenrowDesigner.ttl and presets.ttl, found: ${ttl[*]}"
for file in "${ttl[@]}"; do
  sordi -i turtle -o ntriples "$file" "file://$(cd "$bundle" && pwd)/" >/dev/null || fail "$file is not valid Turtle"
done
report=$(lv2_validate "${ttl[@]}" 2>&1)
rc=$?
echo "$report" | grep -v '^Skipping' | sed 's/^/    /'
[ $rc -eq 0 ] || fail "lv2_validate found errors"
echo "$report" | grep -q '^Found 0 errors' || fail "lv2_validate did not report 0 errors"

so="$bundle/FenrowDesigner_lv2.so"
[ -f "$so" ] || { echo "FAIL: no $so"; exit 1; }
defined=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
echo "exported: $defined"
[ "$defined" = "lv2_descriptor " ] || fail "the module must export exactly lv2_descriptor"
readelf -d "$so" | grep -q "FLAGS_1.*NOW" || fail "the module must be bound at load (-z now), not in its first run()"
. "$(dirname "${BASH_SOURCE[0]}")/../linux/so-runtime-checks.sh"
check_module_runtime "$so"
exit $status

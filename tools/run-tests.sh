#!/usr/bin/env bash
# Sets the machine up, builds the three trees and runs every test in them:
#   build/asan     native Debug with AddressSanitizer and UBSan: unit tests, the .so driven natively
#   build/release  native Release: the Linux .so in real hosts, the native renderer, benchmarks
#   build/windows  mingw-w64 cross build: the DLL and every Windows test under Wine
# Ends with the line "N passed, N failed" and a non-zero exit status on any failure.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -ge 2 ] || jobs=2
start=$(date +%s)

bash tools/setup-machine.sh || { echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0
summary=()

# name, then cmake options
configure_and_build() {
  local name=$1; shift
  local dir=build/$name
  echo "=== building $dir"
  if ! cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"
    summary+=("$name: configure FAILED")
    failed=$((failed + 1))
    return 1
  fi
  # Keep going past a broken target: the rest of the tree is still built and tested.
  if ! cmake --build "$dir" -j "$jobs" -- -k 0 >"$dir.build.log" 2>&1; then
    grep -E 'error|FAILED' -A5 "$dir.build.log" | head -60
    summary+=("$name: build FAILED (see $dir.build.log)")
    failed=$((failed + 1))
  fi
  return 0
}

run_ctest() {
  local name=$1
  local dir=build/$name
  echo "=== testing $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 </dev/null 2>&1 | tee "$dir.ctest.log"
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir.ctest.log" | tail -1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$dir.ctest.log"; then
      summary+=("$name: no tests")
    else
      summary+=("$name: ctest did not finish")
      failed=$((failed + 1))
    fi
    return
  fi
  local bad total
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  summary+=("$name: $((total - bad)) of $total passed")
}

mkdir -p build
configured=()
configure_and_build windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DFENROW_REFERENCE_RENDER="$root/build/release/tools/render/fenrow-render" && configured+=(windows)
configure_and_build release -DCMAKE_BUILD_TYPE=Release -DFENROW_WIN_BUILD_DIR="$root/build/windows" && configured+=(release)
configure_and_build asan -DCMAKE_BUILD_TYPE=Debug -DFENROW_SANITIZE=ON -DFENROW_BUILD_BENCH=OFF && configured+=(asan)

for name in "${configured[@]}"; do run_ctest "$name"; done

echo "=== summary ($(( $(date +%s) - start )) s)"
for line in "${summary[@]}"; do echo "  $line"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

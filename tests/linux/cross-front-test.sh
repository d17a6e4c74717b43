#!/usr/bin/env bash
# The same core, two fronts: FenrowDesigner.dll (mingw-w64, run by fenrow-render.exe
# under Wine) and FenrowDesigner.so (native, run by fenrow-render) must turn the same
# input into the same output for every factory program.
#
# Environment (set by ctest): FENROW_WIN_BUILD_DIR (a built Windows tree), FENROW_RENDER,
# FENROW_SO, FENROW_WAV_TOOL, FENROW_TEST_DIR, FENROW_WINE_SESSION, FENROW_WINE_DIR,
# FENROW_SOURCE_DIR, FENROW_ISA_RENDER;
# optional FENROW_MAX_ABS (default 1e-6). Exit 77 (skipped) without a Windows tree or Wine.
set -u
win=${FENROW_WIN_BUILD_DIR:-}
render=${FENROW_RENDER:?} so=${FENROW_SO:?} wavtool=${FENROW_WAV_TOOL:?}
work=${FENROW_TEST_DIR:?} session=${FENROW_WINE_SESSION:?}
max_abs=${FENROW_MAX_ABS:-1e-6}

if [ -z "$win" ]; then
  echo "SKIPPED: configure with -DFENROW_WIN_BUILD_DIR=<Windows build tree> to compare the DLL with the .so"
  exit 77
fi
win_render="$win/tools/render/fenrow-render.exe" dll="$win/plugin/FenrowDesigner.dll"
for f in "$win_render" "$dll"; do
  [ -f "$f" ] || { echo "SKIPPED: $f is not built (build the Windows tree first)"; exit 77; }
done
command -v wine >/dev/null || { echo "SKIPPED: wine is not installed"; exit 77; }
echo "DLL: $dll"
echo ".so: $so"
# Two trees built from different sources differ for that reason alone.
stale=""
if [ -n "${FENROW_SOURCE_DIR:-}" ]; then
  stale=$(find "$FENROW_SOURCE_DIR/dsp" "$FENROW_SOURCE_DIR/plugin" "$FENROW_SOURCE_DIR/shield" \
    -type f -newer "$dll" 2>/dev/null | head -3 | tr '\n' ' ')
  [ -n "$stale" ] && echo "WARNING: the DLL is older than $stale- rebuild $win to compare like with like"
fi

rm -rf "$work/out"
mkdir -p "$work/out"
"$session" start >"$work/wine-start.log" 2>&1 || { cat "$work/wine-start.log"; echo "FAIL: no Wine session"; exit 1; }
trap '"$session" stop >/dev/null 2>&1' EXIT

"$wavtool" drums "$work/drums48.wav" --rate 48000 --seconds 3 --lead-ms 50 --tail-ms 100 || exit 1
"$wavtool" drums "$work/side48.wav" --rate 48000 --seconds 3 --lead-ms 50 --tail-ms 100 --seed 777 --shift-ms 125 || exit 1
"$wavtool" drums "$work/drums44.wav" --rate 44100 --seconds 2 --lead-ms 0 --tail-ms 100 || exit 1
"$wavtool" drums "$work/side44.wav" --rate 44100 --seconds 2 --lead-ms 0 --tail-ms 100 --seed 99 --shift-ms 60 || exit 1

failures=0 worst=0 cases=0
# One case: NAME RATE PROGRAM [renderer options...]; both fronts get the same arguments.
run_case() {
  local name=$1 rate=$2 program=$3
  shift 3
  local args=(--program "$program" --sidechain "$work/side$rate.wav" --quiet "$@")
  local attempt rc
  for attempt in 1 2; do
    timeout -k 5 60 "$session" run "$win_render" --plugin "$dll" "${args[@]}" \
      "$work/drums$rate.wav" "$work/out/$name.dll.wav" </dev/null >"$work/out/$name.dll.log" 2>&1
    rc=$?
    # The renderer never fails without a line on stderr, yet in heavily loaded runs Wine has
    # ended a start of it with a failure and no output at all: such a start is repeated
    # once, and said so, rather than taken as the program's answer.
    [ $rc -ne 0 ] && [ ! -s "$work/out/$name.dll.log" ] && [ $attempt = 1 ] || break
    echo "note $name: Wine gave status $rc and no output; run again"
  done
  if [ $rc -ne 0 ]; then
    echo "FAIL $name: the Windows renderer failed (status $rc)"; sed 's/^/    /' "$work/out/$name.dll.log"
    failures=$((failures + 1)); return
  fi
  if ! timeout -k 5 60 "$render" --plugin "$so" "${args[@]}" \
       "$work/drums$rate.wav" "$work/out/$name.so.wav" </dev/null >"$work/out/$name.so.log" 2>&1; then
    echo "FAIL $name: the native renderer failed"; sed 's/^/    /' "$work/out/$name.so.log"
    failures=$((failures + 1)); return
  fi
  compare_outputs "$name"
}

compare_outputs() {
  local name=$1 report rc line diff
  report=$("$wavtool" compare "$work/out/$name.dll.wav" "$work/out/$name.so.wav" --max-abs "$max_abs" --min-frames 44100)
  rc=$?
  line=$(echo "$report" | grep max_abs_diff)
  diff=$(echo "$line" | sed 's/max_abs_diff=\([^ ]*\).*/\1/')
  printf '%-30s %s\n' "$name" "$line"
  worst=$(awk -v a="$worst" -v b="$diff" 'BEGIN { print (b + 0 > a + 0) ? b : a }')
  cases=$((cases + 1))
  [ $rc -eq 0 ] || { echo "$report" | sed 's/^/    /'; failures=$((failures + 1)); }
}

for program in $(seq 1 30); do
  run_case "$(printf 'program_%02d_48k' "$program")" 48 "$program"
done
# Another rate and odd block sizes, with the parameters the programs leave alone.
run_case program_01_44k_block_64 44 1 --block 64
run_case program_13_44k_block_1000 44 13 --block 1000
run_case solo_dualmono_44k 44 12 --set "SC Solo=on" --set Link=DualM --set "SC Freq=3k"
run_case limiter_hot_48k 48 11 --set Output=+6 --set Attack=+15 --set Sustain=+24

# The plug-ins run the widest kernels the CPU has. The SSE2 kernels (what a CPU without
# AVX2 and FMA runs) are compared through the core linked into fenrow-isa-render.
isa_win="$win/tests/linux/fenrow-isa-render.exe" isa_native=${FENROW_ISA_RENDER:-}
compare_isa() {
  local name=$1 rate=$2 program=$3 isa=$4 block=$5
  local args=(--isa "$isa" --program "$program" --block "$block" "$work/drums$rate.wav" "$work/side$rate.wav")
  if ! timeout -k 5 60 "$session" run "$isa_win" "${args[@]}" "$work/out/$name.dll.wav" </dev/null \
       >"$work/out/$name.dll.log" 2>&1 ||
     ! timeout -k 5 60 "$isa_native" "${args[@]}" "$work/out/$name.so.wav" </dev/null >"$work/out/$name.so.log" 2>&1; then
    echo "FAIL $name: fenrow-isa-render failed"; cat "$work/out/$name.dll.log" "$work/out/$name.so.log" | sed 's/^/    /'
    failures=$((failures + 1)); return
  fi
  compare_outputs "$name"
}
if [ -f "$isa_win" ] && [ -n "$isa_native" ] && [ -x "$isa_native" ]; then
  for program in $(seq 1 30); do
    compare_isa "$(printf 'sse2_program_%02d_48k' "$program")" 48 "$program" sse2 512
  done
  compare_isa sse2_program_05_44k_block_37 44 5 sse2 37
  compare_isa auto_program_13_44k_block_37 44 13 auto 37
else
  echo "(SSE2 kernels not compared: build fenrow-isa-render in both trees)"
fi

echo "compared $cases cases, worst max_abs_diff=$worst (bound $max_abs)"
if [ $failures -ne 0 ]; then
  echo "FAIL: $failures case(s) differ between the DLL and the .so"
  [ -n "$stale" ] && echo "(the Windows tree was built from older sources: rebuild it first)"
  exit 1
fi
echo "the DLL under Wine and the .so agree"

#!/usr/bin/env bash
# fenrow-render end to end, with the plug-in that sits next to it.
#   render_cli_test.sh native|wine RENDERER WORKDIR SOURCE_DIR [REFERENCE_RENDERER]
# WAV files are checked with sox, independently of the renderer's own reader.
set -u
mode=$1 renderer=$2 work=$3 src=$4 reference=${5:-}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Runs the renderer; stdout and stderr land in out.txt and err.txt without CRs.
run_renderer() {
  local exe=$renderer
  [ "${USE_REFERENCE:-}" = 1 ] && exe=$reference
  if [ "$mode" = wine ] && [ "${USE_REFERENCE:-}" != 1 ]; then
    "$FENROW_WINE_SESSION" run "$exe" "$@" >out.raw 2>err.raw </dev/null
  else
    "$exe" "$@" >out.raw 2>err.raw </dev/null
  fi
  local rc=$?
  tr -d '\r' <out.raw >out.txt
  tr -d '\r' <err.raw >err.txt
  return $rc
}

# sox's peak level in dB for one channel (Left/Right/Overall column 2..4 of "stats").
sox_peak() { sox "$1" -n stats 2>&1 | awk -v col="$2" '/^Pk lev dB/ {print $(4 + col)}'; }
# The renderer's printed peak of channel L: input (field 2) or output (field 3).
printed_peak() { awk -v f="$1" -v ch="$2" '$1 == ch {print $f}' out.txt; }
close_to() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(a != "" && b != "" && d <= t) }'; }

# --- material -------------------------------------------------------------------------
/usr/bin/python3 "$src/tools/demo/make_drum_loop.py" drums.wav --kick kick.wav --bars 2 >/dev/null || { echo "demo generator failed"; exit 1; }
sox drums.wav -b 16 mono16.wav remix 1-2 || exit 1
sox drums.wav -e floating-point -b 32 float.wav || exit 1
sox drums.wav -b 24 extensible24.wav || exit 1   # sox writes WAVE_FORMAT_EXTENSIBLE here
sox drums.wav -b 8 eight.wav || exit 1
sox drums.wav short.wav trim 0 0.5 || exit 1
sox kick.wav -r 44100 kick44.wav || exit 1
head -c 60001 drums.wav >truncated.wav
echo "this is not audio" >text.wav
frames=$(soxi -s drums.wav)

# --- successful renders -----------------------------------------------------------------
if run_renderer drums.wav out.wav && [ ! -s err.txt ]; then
  grep -q '^plug-in: FenrowDesigner by Fenrow Audio LLC, program 1 "01 Snare Punch Slam"' out.txt \
    && [ "$(soxi -e out.wav)" = "Floating Point PCM" ] && [ "$(soxi -b out.wav)" = 32 ] \
    && [ "$(soxi -r out.wav)" = 48000 ] && [ "$(soxi -c out.wav)" = 2 ] && [ "$(soxi -s out.wav)" = "$frames" ] \
    && pass "default render: 32-bit float, same rate, channels and length" || fail "default render output: $(cat out.txt)"
  for ch in L R; do
    col=1; [ $ch = R ] && col=2
    close_to "$(printed_peak 2 $ch)" "$(sox_peak drums.wav $col)" 0.011 \
      && close_to "$(printed_peak 3 $ch)" "$(sox_peak out.wav $col)" 0.011 \
      && pass "printed peaks of $ch agree with sox" \
      || fail "peaks of $ch: printed $(printed_peak 2 $ch)/$(printed_peak 3 $ch), sox $(sox_peak drums.wav $col)/$(sox_peak out.wav $col)"
  done
else
  fail "default render: rc or stderr: $(cat err.txt)"
fi

check_format() {  # input, --format value, expected bits, expected channels
  if run_renderer "$1" fmt.wav --format "$2" && [ "$(soxi -b fmt.wav)" = "$3" ] && [ "$(soxi -c fmt.wav)" = "$4" ]; then
    pass "$1 with --format $2: $3-bit, $4 channel(s)"
  else
    fail "$1 with --format $2: $(cat err.txt) bits $(soxi -b fmt.wav 2>&1) channels $(soxi -c fmt.wav 2>&1)"
  fi
}
check_format drums.wav same 24 2
check_format drums.wav 16 16 2
check_format mono16.wav same 16 1
check_format mono16.wav float 32 1
check_format float.wav same 32 2
check_format extensible24.wav 24 24 2

if run_renderer drums.wav set.wav --set Attack=+6 --set "SC Freq=2k" --set Mix=50% --set Limit=off \
   && grep -q 'Attack +6.0 dB' out.txt && grep -q 'SC Freq 2.0k Hz' out.txt && grep -q 'Mix 50%' out.txt \
   && grep -q 'Limit OFF' out.txt; then
  pass "--set in the plug-in's units"
else
  fail "--set: $(cat out.txt err.txt)"
fi

if run_renderer drums.wav sc.wav --program "kick ducking" --sidechain kick.wav \
   && grep -q 'program 13 "13 SC Kick Ducking"' out.txt && grep -q '^sidechain: kick.wav' out.txt \
   && run_renderer drums.wav nosc.wav --program 13 && ! cmp -s sc.wav nosc.wav; then
  pass "program by name; the sidechain changes the result"
else
  fail "sidechain render: $(cat out.txt err.txt)"
fi
if run_renderer drums.wav scint.wav --sidechain kick.wav && grep -q 'warning: a sidechain was given but SC Ext is INT' err.txt; then
  pass "a sidechain that the program ignores is pointed out"
else
  fail "sidechain warning missing: $(cat err.txt)"
fi

if run_renderer short.wav b1.wav --block 1 && run_renderer short.wav b4096.wav --block 4096 \
   && run_renderer short.wav b333.wav --block 333 && cmp -s b1.wav b4096.wav && cmp -s b1.wav b333.wav; then
  pass "block sizes 1, 333 and 4096 give the same file"
else
  fail "block size changes the output"
fi

if run_renderer truncated.wav trunc-out.wav && grep -q 'warning: truncated.wav: data chunk is truncated' err.txt \
   && [ -s trunc-out.wav ]; then
  pass "a truncated file is rendered as far as it goes, with a warning"
else
  fail "truncated input: $(cat err.txt)"
fi

if run_renderer --list && [ "$(grep -c '^ *[0-9]\+  [0-9][0-9] ' out.txt)" = 30 ] && grep -q '13  13 SC Kick Ducking' out.txt \
   && grep -q 'SC Freq' out.txt; then
  pass "--list shows 30 programs and the parameters"
else
  fail "--list: $(cat out.txt err.txt)"
fi
# Progress goes to a terminal only (files this short are never "long").
if [ "$mode" = native ] && command -v script >/dev/null; then
  script -qec "'$renderer' drums.wav tty.wav" /dev/null >tty.txt 2>&1 </dev/null
  if grep -q 'processing 100%' tty.txt && [ -s tty.wav ]; then pass "progress on a terminal"; else fail "no progress on a terminal: $(tr -d '\r' <tty.txt | head -3)"; fi
fi
run_renderer --version && grep -q '^fenrow-render 3.0.0$' out.txt && pass "--version" || fail "--version: $(cat out.txt)"
run_renderer --help && grep -q '^usage: fenrow-render' out.txt && pass "--help" || fail "--help"

# --- refusals: one line on stderr, non-zero exit, no output and no temporary file left ----
if [ "$mode" = wine ]; then not_vst='C:\windows\system32\version.dll'; else not_vst=/lib/x86_64-linux-gnu/libm.so.6; fi
refuse() {  # expected text, then renderer arguments (output is always bad.wav)
  local expect=$1; shift
  rm -f bad.wav
  run_renderer "$@"
  local rc=$?
  local lines; lines=$(wc -l <err.txt)
  if [ $rc -ne 0 ] && [ "$lines" = 1 ] && grep -q "^fenrow-render: error: .*$expect" err.txt && [ ! -e bad.wav ] \
     && [ -z "$(ls ./*.tmp nodir 2>/dev/null)" ]; then
    pass "refused ($rc): $(cat err.txt)"
  else
    fail "expected a refusal with '$expect' for $*: rc $rc, stderr: $(cat err.txt)"
  fi
}
refuse "cannot open missing.wav" missing.wav bad.wav
refuse "text.wav: not a WAV file" text.wav bad.wav
refuse "eight.wav: unsupported 8-bit PCM" eight.wav bad.wav
refuse 'unknown parameter "Punch"' drums.wav bad.wav --set Punch=3
refuse "Attack +16 is out of range (-15 to +15 dB)" drums.wav bad.wav --set Attack=+16
refuse "Mix 150% is out of range" drums.wav bad.wav --set Mix=150%
refuse "program 31 does not exist" drums.wav bad.wav --program 31
refuse "cannot load plug-in text.wav" drums.wav bad.wav --plugin text.wav
refuse "cannot load plug-in nowhere.dll: file not found" drums.wav bad.wav --plugin nowhere.dll
refuse "exports neither VSTPluginMain nor main" drums.wav bad.wav --plugin "$not_vst"
refuse "the sidechain is at 44100 Hz" drums.wav bad.wav --sidechain kick44.wav
refuse "cannot open nokick.wav" drums.wav bad.wav --sidechain nokick.wav
refuse "--block takes" drums.wav bad.wav --block 0
refuse "unknown option --loud" drums.wav bad.wav --loud
refuse "cannot write nodir/bad.wav" drums.wav nodir/bad.wav

# An existing output stays as it was when a run fails, and is replaced when one succeeds.
echo keep >keep.wav
run_renderer drums.wav keep.wav --set Attack=+99
if [ "$(cat keep.wav)" = keep ]; then pass "a failed run leaves an existing output alone"; else fail "existing output was touched"; fi
if run_renderer drums.wav keep.wav && [ "$(soxi -s keep.wav)" = "$frames" ] && [ -z "$(ls ./*.tmp 2>/dev/null)" ]; then
  pass "a successful run replaces an existing output"
else
  fail "existing output not replaced: $(cat err.txt)"
fi

# --- the other platform's renderer gives the same audio --------------------------------
if [ -n "$reference" ]; then
  for args in "--program 1" "--program 13 --sidechain kick.wav" "--program 23 --set Sustain=+12"; do
    # shellcheck disable=SC2086
    run_renderer drums.wav here.wav $args && USE_REFERENCE=1 run_renderer drums.wav there.wav $args
    diff_peak=$(sox -m -v 1 here.wav -v -1 there.wav -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}')
    if [ -n "$diff_peak" ] && awk -v d="$diff_peak" 'BEGIN { exit !(d == "-inf" || d < -90) }'; then
      pass "same audio as $reference for $args (difference peak $diff_peak dBFS)"
    else
      fail "audio differs from $reference for $args (difference peak ${diff_peak:-?} dBFS)"
    fi
  done
fi

echo "render_cli: $failures failure(s)"
[ $failures -eq 0 ]

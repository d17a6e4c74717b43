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
  local rc
  if [ "$mode" = wine ] && [ "${USE_REFERENCE:-}" != 1 ]; then
    "$FENROW_WINE_SESSION" run "$exe" "$@" >out.raw 2>err.raw </dev/null
    rc=$?
    # The renderer never fails without a line on stderr, yet once, in a heavily loaded run,
    # Wine ended a start of it with status 1 and no output at all. Such a start is repeated
    # once, and said so, rather than taken as the program's answer.
    if [ $rc -ne 0 ] && [ ! -s out.raw ] && [ ! -s err.raw ]; then
      echo "note: Wine gave status $rc and no output for: $*; run again"
      "$FENROW_WINE_SESSION" run "$exe" "$@" >out.raw 2>err.raw </dev/null
      rc=$?
    fi
  else
    "$exe" "$@" >out.raw 2>err.raw </dev/null
    rc=$?
  fi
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
refuse "cannot write nodir/bad.wav: " drums.wav nodir/bad.wav

# An existing output stays as it was when a run fails, and is replaced when one succeeds.
echo keep >keep.wav
run_renderer drums.wav keep.wav --set Attack=+99
if [ "$(cat keep.wav)" = keep ]; then pass "a failed run leaves an existing output alone"; else fail "existing output was touched"; fi
if run_renderer drums.wav keep.wav && [ "$(soxi -s keep.wav)" = "$frames" ] && [ -z "$(ls ./*.tmp 2>/dev/null)" ]; then
  pass "a successful run replaces an existing output"
else
  fail "existing output not replaced: $(cat err.txt)"
fi

# --- inputs that are not audio files: one error line, exit 1, nothing written ---------------
mkdir -p folder.wav
refuse_code() {  # expected exit code, expected text, then renderer arguments
  local code=$1; shift
  rm -f bad.wav
  run_renderer "${@:2}"
  local rc=$?
  if [ $rc -eq "$code" ] && [ "$(wc -l <err.txt)" = 1 ] && grep -q "^fenrow-render: error: .*$1" err.txt && [ ! -e bad.wav ] \
     && [ -z "$(ls -A | grep -E '\.tmp$')" ]; then
    pass "refused with $rc: $(cat err.txt)"
  else
    fail "expected exit $code and '$1' for ${*:2}: rc $rc, stderr: $(cat err.txt)"
  fi
}
refuse_code 1 "cannot read folder.wav: it is a folder" folder.wav bad.wav
refuse_code 1 "cannot read folder.wav: it is a folder" drums.wav bad.wav --sidechain folder.wav --program 13
refuse_code 2 "--block takes a whole number" drums.wav bad.wav --block 9999999999999999999
refuse_code 2 "--block takes a whole number" drums.wav bad.wav --block 2.5
if [ "$mode" = native ]; then
  mkfifo fifo.wav
  refuse_code 1 "cannot read fifo.wav: it is a FIFO" fifo.wav bad.wav
  refuse_code 1 "cannot read /dev/zero: it is a device" /dev/zero bad.wav
  truncate -s 1T sparse.wav
  refuse_code 1 "cannot read sparse.wav: 1099511627776 bytes is more than" sparse.wav bad.wav
  { printf 'RIFF\377\377\377\377WAVE'; } >riffhuge.wav && truncate -s 1T riffhuge.wav
  refuse_code 1 "cannot read riffhuge.wav: 1099511627776 bytes" riffhuge.wav bad.wav
  rm -f sparse.wav riffhuge.wav
fi

# --- outputs that must not be replaced ----------------------------------------------------
cp drums.wav self.wav
refuse_code 1 "cannot write self.wav: it is the input file self.wav" self.wav self.wav
cmp -s self.wav drums.wav && pass "the input named as output is untouched" || fail "the input was overwritten"
if [ "$mode" = native ]; then
  ln -f self.wav hard.wav && ln -sf self.wav soft.wav
  refuse_code 1 "cannot write hard.wav: it is the input file self.wav" self.wav hard.wav
  refuse_code 1 "cannot write soft.wav: it is the input file self.wav" self.wav soft.wav
  refuse_code 1 "cannot write self.wav: it is the input file" drums.wav self.wav --sidechain soft.wav --program 13
  cmp -s self.wav drums.wav && pass "the input reached through links is untouched" || fail "the input was overwritten through a link"
fi
echo keep >readonly.wav && chmod 0444 readonly.wav
refuse_code 1 "cannot write readonly.wav: the file is read-only; not replaced" drums.wav readonly.wav
if [ "$(cat readonly.wav)" = keep ] && { [ "$mode" != native ] || [ "$(stat -c %a readonly.wav)" = 444 ]; }; then
  pass "a read-only output keeps its content and mode"
else
  fail "read-only output changed: $(stat -c %a readonly.wav) $(head -c 8 readonly.wav)"
fi
chmod 0644 readonly.wav
refuse_code 1 "cannot write folder.wav: it is a folder" drums.wav folder.wav

# A valid name of 254 bytes: the temporary's name does not grow with the output's.
long=$(printf 'n%.0s' $(seq 250)).wav
if run_renderer short.wav "$long" && [ -s "$long" ] && [ -z "$(ls -A | grep -E '\.tmp$')" ]; then
  pass "a 254-byte output name works"
else
  fail "254-byte output name: $(cat err.txt)"
fi
rm -f "$long"

# --- standard output and signals (native) ------------------------------------------------
if [ "$mode" = native ]; then
  "$renderer" drums.wav full.wav >/dev/full 2>err.txt </dev/null
  rc=$?
  if [ $rc = 1 ] && grep -q '^fenrow-render: error: cannot write to standard output: No space left on device$' err.txt; then
    pass "a report that cannot be written is a failure (exit 1)"
  else
    fail "report to /dev/full: rc $rc, $(cat err.txt)"
  fi
  "$renderer" --help >/dev/full 2>err.txt; rc=$?
  [ $rc = 1 ] && grep -q 'cannot write to standard output' err.txt && pass "--help to /dev/full exits 1" || fail "--help to /dev/full: rc $rc"

  for tmpfile in yes no; do
    export_no_tmpfile=""; [ $tmpfile = no ] && export_no_tmpfile=1
    # A file size limit: the short write is reported with its reason, nothing is left.
    rm -f big.wav
    (ulimit -f 100; FENROW_RENDER_TEST_NO_TMPFILE=$export_no_tmpfile "$renderer" drums.wav big.wav >out.txt 2>err.txt </dev/null)
    rc=$?
    if [ $rc = 1 ] && grep -q '^fenrow-render: error: cannot write big.wav: File too large$' err.txt && [ ! -e big.wav ] \
       && [ -z "$(ls -A | grep -E '\.tmp$')" ]; then
      pass "file size limit (O_TMPFILE $tmpfile): reported, nothing left"
    else
      fail "file size limit (O_TMPFILE $tmpfile): rc $rc, $(cat err.txt), $(ls -A | grep -E '\.tmp$')"
    fi
    # Stopped while the output is open, then interrupted.
    for sig in TERM HUP INT KILL; do
      rm -f sig.wav
      FENROW_RENDER_TEST_NO_TMPFILE=$export_no_tmpfile FENROW_RENDER_TEST_STOP_WHILE_WRITING=1 \
        "$renderer" drums.wav sig.wav >/dev/null 2>&1 </dev/null &
      pid=$!
      for _ in $(seq 100); do [ "$(ps -o stat= -p $pid 2>/dev/null | cut -c1)" = T ] && break; sleep 0.1; done
      named=$(ls -A | grep -cE '^\.fenrow-render-[0-9a-f]{16}\.tmp$')
      kill -$sig $pid; kill -CONT $pid 2>/dev/null
      wait $pid; rc=$?
      left=$(ls -A | grep -cE '\.tmp$')
      if [ $tmpfile = yes ] && [ "$named" = 0 ] && [ "$left" = 0 ] && [ ! -e sig.wav ] && [ $rc -gt 128 ]; then
        pass "SIG$sig with a nameless temporary: nothing left (exit $rc)"
      elif [ $tmpfile = no ] && [ "$named" = 1 ] && [ ! -e sig.wav ] && [ $rc -gt 128 ] \
           && { [ $sig = KILL ] && [ "$left" = 1 ] || [ "$left" = 0 ]; }; then
        pass "SIG$sig with a named temporary: $left left (exit $rc)"
      else
        fail "SIG$sig, O_TMPFILE $tmpfile: rc $rc, named while open $named, left $left"
      fi
      rm -f .fenrow-render-*.tmp
    done
  done
fi

# --- other file types (the Linux renderer reads and writes them through libsndfile) -------
if [ "$mode" = native ]; then
  # RF64 by hand (sox does not write it): ds64 carries the sizes, the RIFF ones are -1.
  /usr/bin/python3 - drums.wav in.rf64 <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos, fmt, samples = 12, None, None
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if tag == b'fmt ': fmt = data[pos + 8:pos + 8 + size]
    if tag == b'data': samples = data[pos + 8:pos + 8 + size]
    pos += 8 + size + (size & 1)
frames = len(samples) // struct.unpack('<H', fmt[12:14])[0]
body = b'WAVE' + b'ds64' + struct.pack('<IQQQI', 28, 4 + 36 + 8 + len(fmt) + 8 + len(samples), len(samples), frames, 0)
body += b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', 0xFFFFFFFF) + samples
open(sys.argv[2], 'wb').write(b'RF64' + struct.pack('<I', 0xFFFFFFFF) + body)
PY
  run_renderer drums.wav ref.wav --program 1 && run_renderer drums.wav ref24.wav --program 1 --format 24 \
    && run_renderer drums.wav dry.wav --set Active=BYP || fail "reference renders: $(cat err.txt)"
  for type in flac aiff w64 caf rf64; do
    [ $type = rf64 ] || sox drums.wav in.$type || { fail "sox cannot write $type"; continue; }
    if run_renderer in.$type from-$type.wav --program 1 && cmp -s from-$type.wav ref.wav; then
      pass "a $type input renders exactly as the WAV"
    else
      fail "$type input: $(cat err.txt) $(cmp from-$type.wav ref.wav 2>&1)"
    fi
    # 24-bit output checked by sox against the WAV render; float output read back.
    if [ $type != rf64 ]; then
      diff=$(run_renderer drums.wav out24.$type --program 1 --format 24 && sox -m -v 1 out24.$type -v -1 ref24.wav -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}')
      [ "$diff" = -inf ] && pass "24-bit $type output equals the WAV render (sox)" || fail "24-bit $type output: ${diff:-$(cat err.txt)}"
    fi
    if [ $type != flac ]; then
      if run_renderer drums.wav outf.$type --program 1 && grep -q "^output: outf.$type (${type^^} stereo, 32-bit float" out.txt \
         && run_renderer outf.$type back.wav --set Active=BYP && run_renderer ref.wav back-ref.wav --set Active=BYP \
         && cmp -s back.wav back-ref.wav; then
        pass "float $type output holds exactly the WAV render's samples"
      else
        fail "float $type output: $(cat out.txt err.txt)"
      fi
    fi
  done
  run_renderer drums.wav flac-default.flac --program 1 && [ "$(soxi -b flac-default.flac)" = 24 ] \
    && pass "FLAC without --format is 24-bit" || fail "FLAC default: $(cat err.txt)"
  run_renderer drums.wav typed.out --format-type caf --format 16 && [ "$(soxi -t typed.out 2>/dev/null)" = caf ] \
    && [ "$(soxi -b typed.out)" = 16 ] && pass "--format-type decides the type whatever the name" || fail "--format-type caf: $(cat err.txt) $(soxi typed.out 2>&1 | head -3)"
  refuse_code 2 "FLAC holds 16- or 24-bit PCM, not 32-bit float" drums.wav bad.flac --format float
  (ulimit -f 100; "$renderer" drums.wav big.flac >/dev/null 2>err.txt </dev/null); rc=$?
  [ $rc = 1 ] && grep -q '^fenrow-render: error: cannot write big.flac: File too large$' err.txt && [ ! -e big.flac ] \
    && pass "a FLAC output cut short by a file size limit is reported with its reason" || fail "FLAC file size limit: rc $rc, $(cat err.txt)"
  refuse_code 2 "--format-type takes wav, flac" drums.wav bad.wav --format-type mp3

  # --plot: a PNG of the render; refusals like the audio output's.
  if run_renderer drums.wav plot.wav --program 1 --plot plot.png && grep -q '^plot: plot.png$' out.txt \
     && [ "$(head -c 8 plot.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
     && run_renderer drums.wav plot.wav --program 1 --plot zoom.png --plot-range 1.9:2.4 && [ -s zoom.png ]; then
    pass "--plot and --plot-range write PNG pictures"
  else
    fail "--plot: $(cat err.txt)"
  fi
  refuse_code 2 "--plot-range lies outside drums.wav" drums.wav bad.wav --plot bad.png --plot-range 7:8
  refuse_code 2 "--plot-range takes START:END" drums.wav bad.wav --plot bad.png --plot-range 2:1
  refuse_code 1 "cannot write drums.wav: it is the input file" drums.wav bad.wav --plot drums.wav
else
  refuse_code 2 "this renderer writes WAV files only, not FLAC" drums.wav bad.flac
  refuse_code 2 "--plot is not available in the Windows renderer" drums.wav bad.wav --plot bad.png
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

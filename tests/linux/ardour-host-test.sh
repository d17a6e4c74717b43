#!/usr/bin/env bash
# A real Linux host: headless Ardour 7 (Lua session tool, "None (Dummy)" backend) loads
# FenrowDesigner.so from a test folder, inserts it on a stereo track holding a drum loop,
# selects a factory program from its preset list and saves the project (with our state
# chunk). A new Ardour process loads the project, plays it and exports the master bus as
# 32-bit float. The export must equal, sample for sample, what our own renderer makes of
# the same audio with the same program through the same .so.
#
# With "automate", Attack also gets an automation lane in the session (a ramp from -15 dB
# at 0.5 s to +15 dB at 1.5 s), and the renderer is given the same ramp with --automate
# and Ardour's buffer size. Either way Ardour's preset list must show the 30 program names.
#
#   ardour-host-test.sh PROGRAM [automate]    (program number as in its name, 1-30)
# Environment (set by ctest): FENROW_SO, FENROW_RENDER, FENROW_WAV_TOOL, FENROW_TEST_DIR,
# FENROW_TEST_SOURCE_DIR; optional FENROW_MAX_ABS (default 0: bit-exact).
# Exit 77 (skipped) when Ardour 7 is not installed.
set -u
program=${1:?usage: ardour-host-test.sh PROGRAM [automate]}
automate=${2:-}
so=${FENROW_SO:?} render=${FENROW_RENDER:?} wavtool=${FENROW_WAV_TOOL:?}
work=${FENROW_TEST_DIR:?} scripts=${FENROW_TEST_SOURCE_DIR:?}/ardour
max_abs=${FENROW_MAX_ABS:-0}

lua=$(command -v ardour7-lua || true)
scanner=/usr/lib/ardour7/ardour-vst-scanner
if [ -z "$lua" ] || [ ! -x "$scanner" ]; then
  echo "SKIPPED: Ardour 7 (ardour7-lua, $scanner) is not installed"
  exit 77
fi

. "$scripts/harness.sh"
ardour_home
mkdir -p "$work/vst"
export LXVST_PATH="$work/vst" VST_PATH="$work/vst"

# Ardour keeps a plug-in's cache entry only while it is newer than the module, and it
# compares whole seconds: give the copy an old time stamp before scanning it.
cp "$so" "$work/vst/FenrowDesigner.so"
touch -d '2020-01-01 00:00:00' "$work/vst/FenrowDesigner.so"

step "Ardour's plug-in scanner"
run_bounded 60 "$work/scanner.log" env LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$work/vst/FenrowDesigner.so" \
  || { show "$work/scanner.log"; die "the scanner failed"; }
show "$work/scanner.log"
cache=$(ls "$XDG_CACHE_HOME"/ardour7/vst/*.v2i 2>/dev/null | head -1)
[ -n "$cache" ] || die "the scanner wrote no cache file"
entry=$(grep '<VST2Info ' "$cache")
echo "    cache: $entry"
for want in 'name="FenrowDesigner"' 'creator="Fenrow Audio LLC"' 'n_inputs="4"' 'n_outputs="2"' \
            'has_editor="0"' 'can_process_replace="1"' 'is_instrument="0"' 'id="1178887539"'; do
  case "$entry" in *"$want"*) ;; *) die "the scanner's entry lacks $want" ;; esac
done

step "session with one take (Dummy backend, 48 kHz)"
run_bounded 90 "$work/record.log" "$lua" "$scripts/record-takes.lua" "$work/session" fenrow 3 Drums:2 \
  || { show "$work/record.log"; die "recording the take failed"; }
take_files=("$work"/session/interchange/*/audiofiles/Take1_Drums-1%L.wav "$work"/session/interchange/*/audiofiles/Take1_Drums-1%R.wav)
[ -f "${take_files[0]}" ] && [ -f "${take_files[1]}" ] || { show "$work/record.log"; die "no take files"; }
frames=$(take_frames "${take_files[0]}")
[ -n "$frames" ] && [ "$frames" -gt 96000 ] || die "the take is too short ($frames frames)"
echo "    take of $frames frames"

# A quarter second of silence before and after the loop: Ardour fades the region and the
# export in, and both fades then act on zeros only.
"$wavtool" drums "$work/loop.wav" --rate 48000 --seconds 2 --lead-ms 250 --tail-ms 250 || die "no test signal"
"$wavtool" fit "$work/loop.wav" "$work/input.wav" --frames "$frames" || die "cannot fit the test signal"
"$wavtool" split "$work/input.wav" "${take_files[0]}" "${take_files[1]}" || die "cannot write the take"

# The lane in session samples and host values (Attack 0..1 is -15..+15 dB, linear), and
# the same lane for the renderer in seconds and dB.
lane_args=()
render_args=()
if [ "$automate" = automate ]; then
  lane_args=(2 "24000:0,72000:1")
  render_args=(--automate "Attack=0.5:-15,1.5:+15")
fi

step "insert FenrowDesigner.so, select program $program${automate:+, automate Attack}, save the project"
run_bounded 120 "$work/insert.log" "$lua" "$scripts/insert-vst.lua" "$work/session" fenrow $((10#$program - 1)) \
  "${lane_args[@]}" || { show "$work/insert.log"; die "Ardour could not insert the plug-in and save"; }
grep -E '^(session|plugin|parameters|preset|values|automation) ' "$work/insert.log" | sed 's/^/    /'
block=$(sed -n 's/^session rate [0-9]* block \([0-9]*\)$/\1/p' "$work/insert.log")
[ -n "$block" ] || die "Ardour did not say its buffer size"
# Ardour lists the factory programs by their names (it asks for them once the plug-in
# reports VST 2.4), in program order.
"$render" --plugin "$work/vst/FenrowDesigner.so" --list >"$work/list.txt" 2>&1 || die "the renderer cannot list the programs"
want_names=$(sed -n '/^programs/,/^[a-z]/s/^ *[0-9][0-9]*  //p' "$work/list.txt")
got_names=$(sed -n 's/^preset-entry VST:[0-9]*:[0-9]* //p' "$work/insert.log")
[ "$(echo "$want_names" | wc -l)" -eq 30 ] || { cat "$work/list.txt"; die "the renderer lists no 30 programs"; }
[ "$got_names" = "$want_names" ] || { diff <(echo "$want_names") <(echo "$got_names"); die "Ardour's preset list does not show the 30 program names"; }
echo "    Ardour's presets: $(echo "$got_names" | head -1) ... $(echo "$got_names" | tail -1)"
if [ "$automate" = automate ]; then
  grep -q '^automation parameter=2 points=2 state=' "$work/insert.log" || die "Ardour did not take the automation lane"
fi
grep -q '^plugin name=FenrowDesigner maker=Fenrow Audio LLC inputs=4 outputs=2 parameters=12 ' "$work/insert.log" \
  || die "Ardour does not see FenrowDesigner with 4 inputs, 2 outputs and 12 parameters"
grep -q '^parameters Preset|Active|Attack|Sustain|Output|Mix|Limit|Link|SC Freq|SC Solo|SC On|SC Ext$' "$work/insert.log" \
  || die "Ardour lists other parameter names"
chunk=$(sed -n 's:.*<chunk program="[0-9]*">\([^<]*\)</chunk>.*:\1:p' "$work/session/fenrow.ardour" | head -1 | base64 -d 2>/dev/null)
echo "    chunk in the project: $chunk"
case "$chunk" in
  "FENROWDESIGNER_V1:$((10#$program - 1)):"*) ;;
  *) die "Ardour did not keep our state chunk for program $program" ;;
esac

step "a new Ardour process loads the project, plays it and exports"
preset_id=6d1f3c2e-5b0a-4e51-9a7e-fe0d0a0d5e01
ardour_export_preset "$preset_id"
# Run again when Ardour itself dies by a signal during the export (see harness.sh).
ardour_export "$preset_id" 12
grep -E '^(plugin|values|exported) ' "$work/export.log" | sed 's/^/    /'
# An automated parameter reads as its lane's value at the playhead; the others as saved.
values_of() { grep '^values ' "$1" | if [ "$automate" = automate ]; then cut -d' ' -f1-3,5-; else cat; fi; }
[ "$(values_of "$work/export.log")" = "$(values_of "$work/insert.log")" ] \
  || die "the reloaded parameters differ from the saved ones"
exported=$(ls "$work"/export/*.wav 2>/dev/null | head -1)
[ -n "$exported" ] || die "no export file"
"$wavtool" info "$exported" | sed 's/^/    export: /'

step "our renderer, same .so, same input, program $program${automate:+, the same Attack ramp}, blocks of $block"
run_bounded 60 "$work/render.log" "$render" --plugin "$work/vst/FenrowDesigner.so" --program "$program" \
  --block "$block" "${render_args[@]}" --quiet "$work/input.wav" "$work/reference.wav" \
  || { show "$work/render.log"; die "the renderer failed"; }
if [ "$automate" = automate ]; then
  # The ramp must matter: without it the output is another one.
  run_bounded 60 "$work/render-static.log" "$render" --plugin "$work/vst/FenrowDesigner.so" --program "$program" \
    --block "$block" --quiet "$work/input.wav" "$work/static.wav" || die "the renderer failed"
  "$wavtool" compare "$exported" "$work/static.wav" --max-abs 1 | sed 's/^/    without the ramp: /'
  "$wavtool" compare "$exported" "$work/static.wav" --max-abs 0.01 >/dev/null \
    && die "the export does not show the automation (it equals the render without the ramp)"
fi

step "Ardour's export against the renderer (after the first 100 ms)"
"$wavtool" compare "$exported" "$work/reference.wav" --skip-ms 100 --max-abs "$max_abs" \
  --min-frames 96000 --differs-from "$work/input.wav" --min-change 0.01 | tee "$work/compare.txt" | sed 's/^/    /'
[ "${PIPESTATUS[0]}" -eq 0 ] || die "Ardour's export and the renderer's output differ"
# For the record: the fades act on the silent lead only, so the whole file agrees too.
"$wavtool" compare "$exported" "$work/reference.wav" --max-abs 1 | grep max_abs_diff | sed 's/^/    whole file: /'
echo "Ardour 7 hosted FenrowDesigner.so: the saved project plays back as the renderer's output"

#!/usr/bin/env bash
# A real Linux host with the LV2 bundle: headless Ardour 7 (Lua session tool, "None
# (Dummy)" backend) finds FenrowDesigner.lv2 through LV2_PATH, inserts it on a stereo drum
# track, loads a factory preset from its preset list, feeds a mono kick track into the
# plug-in's sidechain through a pre-fader send, automates one parameter and saves the
# project (with our state). A new Ardour process loads the project, plays it and exports
# the master bus as 32-bit float. The export must equal what fenrow-render makes of the
# same audio with the same program, sidechain and automation through FenrowDesigner.so,
# within 1e-6.
#
#   ardour-lv2-test.sh PROGRAM [NAME=T1:V1,T2:V2]
#       program number as in its name (1-30); a ramp of the parameter NAME (seconds, the
#       port's units), given to Ardour's lane and to fenrow-render's --automate alike
# Environment (set by ctest): FENROW_LV2_BUNDLE, FENROW_SO, FENROW_RENDER, FENROW_WAV_TOOL,
# FENROW_TEST_DIR, FENROW_TEST_SOURCE_DIR; optional FENROW_MAX_ABS (default 1e-6).
# Exit 77 (skipped) when Ardour 7 is not installed.
set -u
program=${1:?usage: ardour-lv2-test.sh PROGRAM [NAME=T1:V1,T2:V2]}
ramp=${2:-none}
bundle=${FENROW_LV2_BUNDLE:?} so=${FENROW_SO:?} render=${FENROW_RENDER:?} wavtool=${FENROW_WAV_TOOL:?}
work=${FENROW_TEST_DIR:?} scripts=${FENROW_TEST_SOURCE_DIR:?}/ardour
max_abs=${FENROW_MAX_ABS:-1e-6}
preset_uri=$(printf 'urn:fenrow-audio:FenrowDesigner:preset:%02d' "$((10#$program))")

lua=$(command -v ardour7-lua || true)
if [ -z "$lua" ]; then
  echo "SKIPPED: Ardour 7 (ardour7-lua) is not installed"
  exit 77
fi

. "$FENROW_TEST_SOURCE_DIR/../linux/ardour/harness.sh"
ardour_home
mkdir -p "$work/lv2"
# Only our bundle and the system's LV2 specifications are on LV2_PATH.
export LV2_PATH="$work/lv2:/usr/lib/lv2"

cp -r "$bundle" "$work/lv2/FenrowDesigner.lv2"

step "session with a drum take and a kick take (Dummy backend, 48 kHz)"
run_bounded 90 "$work/record.log" "$lua" "$ardour_scripts/record-takes.lua" "$work/session" fenrow 3 Drums:2 Kick:1 \
  || { show "$work/record.log"; die "recording the takes failed"; }
audio="$work/session/interchange/session/audiofiles"
drum_takes=("$audio/Take1_Drums-1%L.wav" "$audio/Take1_Drums-1%R.wav")
kick_take="$audio/Take1_Kick-1.wav"
[ -f "${drum_takes[0]}" ] && [ -f "${drum_takes[1]}" ] && [ -f "$kick_take" ] || { show "$work/record.log"; die "no take files"; }
frames=$(take_frames "${drum_takes[0]}")
[ -n "$frames" ] && [ "$frames" -gt 96000 ] || die "the take is too short ($frames frames)"
echo "    takes of $frames frames"

# Silence before and after: Ardour fades regions and the export in, and the fades then
# act on zeros only. The key is another pattern, shifted, so it is not the input.
"$wavtool" drums "$work/loop.wav" --rate 48000 --seconds 2 --lead-ms 250 --tail-ms 250 || die "no test signal"
"$wavtool" drums "$work/key.wav" --rate 48000 --seconds 2 --lead-ms 250 --tail-ms 250 --seed 777 --shift-ms 40 || die "no key signal"
"$wavtool" fit "$work/loop.wav" "$work/input.wav" --frames "$frames" || die "cannot fit the test signal"
"$wavtool" fit "$work/key.wav" "$work/key-fit.wav" --frames "$frames" || die "cannot fit the key signal"
"$wavtool" split "$work/input.wav" "${drum_takes[0]}" "${drum_takes[1]}" || die "cannot write the drum take"
"$wavtool" split "$work/key-fit.wav" "$work/side.wav" "$work/key-right.wav" || die "cannot split the key"
cp "$work/side.wav" "$kick_take"

step "insert FenrowDesigner.lv2, load preset $preset_uri, route the sidechain, automate $ramp, save"
run_bounded 120 "$work/insert.log" "$lua" "$scripts/insert-lv2.lua" "$work/session" fenrow "$preset_uri" "$ramp" \
  || { show "$work/insert.log"; die "Ardour could not insert the plug-in and save"; }
grep -E '^(session|plugin|parameters|preset|presets|sidechain|automation|values) ' "$work/insert.log" | sed 's/^/    /'
grep -q '^plugin name=FenrowDesigner maker=Fenrow Audio LLC inputs=4 outputs=2$' "$work/insert.log" \
  || die "Ardour does not see FenrowDesigner with 4 inputs and 2 outputs"
grep -q '^parameters Active|Attack|Sustain|Output|Mix|Limit|Link|SC Freq|SC Solo|SC On|SC Ext$' "$work/insert.log" \
  || die "Ardour lists other control inputs"
grep -q '^presets listed=30$' "$work/insert.log" || die "Ardour does not list the 30 factory presets"
grep -q '^preset 30 label=30 Drum Room De-Bleed$' "$work/insert.log" || die "Ardour shows other preset names"
block=$(sed -n 's/^session rate [0-9]* block \([0-9]*\)$/\1/p' "$work/insert.log")
[ -n "$block" ] || die "Ardour did not say its buffer size"
if [ "$ramp" != none ]; then
  grep -q "^automation ${ramp%%=*} points=2 " "$work/insert.log" || die "Ardour did not take the automation of ${ramp%%=*}"
fi
state=$(ls "$work"/session/plugins/*/state*/state.ttl 2>/dev/null | tail -1)
[ -n "$state" ] || die "Ardour saved no LV2 state"
chunk=$(sed -n 's/.*<urn:fenrow-audio:FenrowDesigner:chunk> "\([^"]*\)".*/\1/p' "$state")
echo "    chunk in the project: $chunk"
case "$chunk" in
  "FENROWDESIGNER_V1:$((10#$program - 1)):"*) ;;
  *) die "Ardour did not keep our state chunk for program $program" ;;
esac

step "a new Ardour process loads the project, plays it and exports"
preset_id=6d1f3c2e-5b0a-4e51-9a7e-fe0d0a0d5e02
ardour_export_preset "$preset_id"
# Run again when Ardour itself dies by a signal during the export (see
# tests/linux/ardour/harness.sh).
ardour_export "$preset_id" 11 sidechain
grep -E '^(plugin|values|sidechain|exported) ' "$work/export.log" | sed 's/^/    /'
# The automated parameter shows its lane's value; every other one must come back as saved.
column=0
if [ "$ramp" != none ]; then
  column=$(grep '^parameters ' "$work/insert.log" | sed 's/^parameters //' | tr '|' '\n' | grep -n -x "${ramp%%=*}" | cut -d: -f1)
fi
unautomated() { grep '^values ' "$1" | awk -v skip="$column" '{ $(skip + 1) = "-"; print }'; }
[ "$(unautomated "$work/export.log")" = "$(unautomated "$work/insert.log")" ] \
  || die "the reloaded parameters differ from the saved ones"
grep -q '^sidechain inputs=2 connected=true$' "$work/export.log" || die "the reloaded sidechain is not connected"
exported=$(ls "$work"/export/*.wav 2>/dev/null | head -1)
[ -n "$exported" ] || die "no export file"
"$wavtool" info "$exported" | sed 's/^/    export: /'

# A lane moves a parameter at Ardour's cycle starts (and at its points): the renderer runs
# blocks of Ardour's buffer size.
step "fenrow-render through FenrowDesigner.so, same input and key, program $program, automation $ramp, blocks of $block"
automate=()
[ "$ramp" != none ] && automate=(--automate "$ramp")
run_bounded 60 "$work/render.log" "$render" --plugin "$so" --program "$program" --block "$block" "${automate[@]}" \
  --sidechain "$work/side.wav" --quiet "$work/input.wav" "$work/reference.wav" \
  || { show "$work/render.log"; die "the renderer failed"; }

step "Ardour's export of the LV2 plug-in against the renderer (after the first 100 ms)"
"$wavtool" compare "$exported" "$work/reference.wav" --skip-ms 100 --max-abs "$max_abs" \
  --min-frames 96000 --differs-from "$work/input.wav" --min-change 0.01 | tee "$work/compare.txt" | sed 's/^/    /'
[ "${PIPESTATUS[0]}" -eq 0 ] || die "Ardour's export and the renderer's output differ"
echo "Ardour 7 hosted FenrowDesigner.lv2: the saved project plays back as the renderer's output"

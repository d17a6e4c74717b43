# Shared by the headless Ardour 7 tests (tests/linux/ardour-host-test.sh with the .so,
# tests/lv2/ardour-lv2-test.sh with the bundle): a private Ardour home in the test folder,
# bounded host calls, the float WAV export preset and the export that is run again when
# Ardour itself dies by a signal. Sourced, not run; the caller sets `work` and `lua`.
#   . tests/linux/ardour/harness.sh
# The Lua scripts shared by both tests sit beside this file.
ardour_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

step() { echo "== $*"; }
die() { echo "FAIL: $*"; exit 1; }
# Every host call is bounded; output goes to a log that is shown on failure.
run_bounded() {
  local seconds=$1 log=$2
  shift 2
  timeout -k 5 "$seconds" "$@" </dev/null >"$log" 2>&1
  local rc=$?
  [ $rc -eq 124 ] && echo "timed out after ${seconds}s: $*"
  return $rc
}
show() { sed 's/^/    /' "$1"; }

# A fresh test folder, and Ardour's own files (configuration, plug-in cache, scan log,
# recent sessions) in it; the real user's are never read or written.
ardour_home() {
  rm -rf "$work"
  mkdir -p "$work/home" "$work/export"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
  export XDG_DATA_HOME="$work/home/.local/share"
  unset DISPLAY
}

# The frame count of a take file (empty when it cannot be read).
take_frames() { "$wavtool" info "$1" | sed -n 's/^frames=\([0-9]*\).*/\1/p'; }

# An export preset with the id $1: 32-bit float WAV at the session rate, no normalising
# or dithering, written to $work/export as "fenrow.wav".
ardour_export_preset() {
  mkdir -p "$XDG_CONFIG_HOME/ardour7/export"
  cat >"$XDG_CONFIG_HOME/ardour7/export/fenrow-float.preset" <<EOT
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$1" name="Fenrow test float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="0" path="$work/export"/>
    <Field name="label" enabled="1" value="fenrow"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOT
}

# A new Ardour process loads the session "fenrow" in $work/session, plays it and exports
# it with the preset $1 into $work/export; its output is $work/export.log. The rest of
# the arguments go to play-and-export.lua after its five fixed ones.
# Ardour 7.3's export now and then aborts or segfaults inside its own export graph
# (ExportGraphBuilder::reset freeing a bad pointer): measured at about one run in five
# under load with no plug-in in the session at all. An export that Ardour itself
# killed with a signal is run again, a few times at most; any other failure, and a
# signal on every attempt, fail the test. Each abort is shown.
ardour_export() {
  local preset_id=$1 attempts=5 attempt rc
  shift
  for attempt in $(seq 1 "$attempts"); do
    rm -rf "$work/export" && mkdir -p "$work/export"
    run_bounded 120 "$work/export.log" "$lua" "$ardour_scripts/play-and-export.lua" "$work/session" fenrow \
      "$work/export" fenrow "$preset_id" "$@"
    rc=$?
    [ $rc -eq 0 ] && return 0
    # 124 and 137 are the time limit; 128+N is death by signal N.
    if [ $rc -gt 128 ] && [ $rc -ne 137 ] && [ "$attempt" -lt "$attempts" ]; then
      echo "    Ardour died by signal $((rc - 128)) during attempt $attempt of the export: $(grep -m1 -E 'invalid pointer|corrupt|double free|free\(\)' "$work/export.log" || echo 'no heap message')"
      continue
    fi
    show "$work/export.log"
    die "Ardour could not play and export (exit $rc, attempt $attempt)"
  done
}

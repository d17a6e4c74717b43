#!/usr/bin/env bash
# Sets the machine up, builds the plug-in and fenrow-render, writes a drum loop and runs
# it through a few factory programs into out/demo/, printing what each one changed.
#   tools/run-demo.sh [--native-only]
# The Linux renderer runs FenrowDesigner.so; one program also goes through the Windows
# DLL under Wine (skip with --native-only).
set -eu
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
wine_too=1
[ "${1:-}" = --native-only ] && wine_too=0

bash tools/setup-machine.sh

echo "=== building the Linux plug-in and renderer (build/release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target FenrowDesigner_so fenrow-render fenrow_render_plugin_copy >/dev/null
render=build/release/tools/render/fenrow-render

out=out/demo
mkdir -p "$out"
/usr/bin/python3 tools/demo/make_drum_loop.py "$out/drums.wav" --kick "$out/kick.wav"

show() {  # title, output file, renderer arguments
  local title=$1 file=$2; shift 2
  echo
  echo "=== $title -> $file"
  "$@" --quiet
}
show "01 Snare Punch Slam: more attack, less ring" "$out/01-snare-punch-slam.wav" \
  "$render" "$out/drums.wav" "$out/01-snare-punch-slam.wav" --program 1 --plot "$out/01-snare-punch-slam.png"
show "16 Dry Room Muter: the room pulled down" "$out/16-dry-room-muter.wav" \
  "$render" "$out/drums.wav" "$out/16-dry-room-muter.wav" --program 16 --plot "$out/16-dry-room-muter.png"
show "23 Extr Attack Smash" "$out/23-extr-attack-smash.wav" \
  "$render" "$out/drums.wav" "$out/23-extr-attack-smash.wav" --program 23
show "13 SC Kick Ducking, keyed by the kick alone" "$out/13-sc-kick-ducking.wav" \
  "$render" "$out/drums.wav" "$out/13-sc-kick-ducking.wav" --program 13 --sidechain "$out/kick.wav" \
  --plot "$out/13-sc-kick-ducking.png"
show "Own settings: sustain +12 dB, attack -6 dB, half wet" "$out/custom-long-sustain.wav" \
  "$render" "$out/drums.wav" "$out/custom-long-sustain.wav" --set Attack=-6 --set Sustain=+12 --set Mix=50%

if [ $wine_too = 1 ]; then
  echo
  echo "=== building the Windows DLL and renderer (build/windows)"
  cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
  cmake --build build/windows -j "$jobs" --target FenrowDesigner fenrow-render fenrow_render_plugin_copy shell_recorder >/dev/null
  export FENROW_WINE_DIR=$root/build/windows/wine
  session=tests/wine/wine-session.sh
  "$session" start >/dev/null
  trap '"$session" stop >/dev/null' EXIT
  show "01 Snare Punch Slam through FenrowDesigner.dll under Wine" "$out/01-snare-punch-slam-dll.wav" \
    "$session" run build/windows/tools/render/fenrow-render.exe "$out/drums.wav" "$out/01-snare-punch-slam-dll.wav" --program 1
fi

echo
echo "The loop, its renders and pictures of programs 1, 13 and 16 (*.png) are in $out/. Listen, for example: play $out/drums.wav $out/01-snare-punch-slam.wav"

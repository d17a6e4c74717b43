#!/usr/bin/env bash
# Renders the editor in each of its states at several scales into OUT_DIR (PNG), in a Wine
# session of its own whose prefix shows "Segoe UI" as DejaVu Sans (the test prefix keeps
# Wine's default fallback). Needs the Windows build and fonts-dejavu-core.
#   render-pictures.sh BUILD_DIR OUT_DIR
set -eu
build=$(cd "${1:?build dir (the Windows build)}" && pwd)
out=${2:?output folder}
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
session="$here/../../tests/wine/wine-session.sh"
tool="$build/tools/editor-picture/editor-picture.exe"
export FENROW_WINE_DIR="$build/editor-pictures-wine"
mkdir -p "$FENROW_WINE_DIR"
"$session" start >/dev/null
trap '"$session" stop' EXIT
# Closest free face to Segoe UI that Debian packages (fonts-dejavu-core).
FENROW_WINE_DIR=$FENROW_WINE_DIR "$session" run reg add 'HKCU\Software\Wine\Fonts\Replacements' \
  /v 'Segoe UI' /t REG_SZ /d 'DejaVu Sans' /f >/dev/null 2>&1 </dev/null

pic() { "$session" run "$tool" "$@" </dev/null; }
cd "$out"
for s in 0.65 0.92 1.0 1.15 2.0; do
  pic --scale "$s" --out "default-$s.png"
done
# The update badge in each of its states, the banner, and their hover looks, at every scale.
for s in 0.65 0.92 1.0 1.15 2.0; do
  pic --scale "$s" --update available --out "update-available-$s.png" \
      --hover 650,25 --out "update-available-badge-hovered-$s.png" \
      --hover 300,64 --out "update-available-banner-hovered-$s.png" \
      --update uptodate --hover 10,720 --out "update-up-to-date-$s.png" \
      --update failed --out "update-check-failed-$s.png"
  pic --scale "$s" --shield --out "shield-tripped-$s.png" --hover 670,74 --out "shield-reset-hovered-$s.png"
done
# Program and slot changes drawn over what was there: the same program again must give the
# same picture as the first time.
for s in 0.65 0.92 1.0 1.15 2.0; do
  pic --scale "$s" --program 5 --out "program-5-$s.png" --program 17 --out "program-17-$s.png" \
      --click 522,115 --out "program-17-slot-b-$s.png" --click 440,115 --out "program-17-slot-a-$s.png" \
      --program 5 --out "program-5-again-$s.png"
done
pic --scale 1.0 --update available, --out update-available-no-version.png
pic --scale 1.0 --hover 350,25 --out hover-program-name.png --hover 480,306 --out hover-limiter.png \
    --hover 120,450 --out hover-circuit-lit.png --hover 522,115 --out hover-slot-b.png
pic --scale 1.0 --hover 480,214 --out hover-mix-knob.png \
    --hover 718,25 --out hover-compact-dot.png \
    --hover 497,25 --out hover-recover.png \
    --hover 574,25 --out hover-feedback.png \
    --hover 650,25 --out hover-badge.png
pic --scale 1.0 --press 195,184 --move 195,150 --out dragging-attack.png --release \
    --out after-drag-recover-lit.png
pic --scale 1.0 --click 195,594 --type -6 --out typing-output.png --type r --out typed-output-committed.png
pic --scale 1.0 --click 650,214 --type 12345678901 --out typing-ten-digits.png
pic --scale 1.0 --audio 1.13 --out audio-meters.png
pic --scale 1.0 --param 4=1 --param 6=0 --audio 1.01 --out audio-hot-no-limiter.png
pic --scale 1.0 --click 698,25 --out circuit-bypass-dot.png
pic --scale 1.0 --param 1=0 --out circuit-off.png
pic --scale 1.0 --click 718,25 --out compact.png
pic --scale 1.0 --program 12 --click 522,115 --out program-13-slot-b.png
pic --scale 1.0 --param 2=1 --param 3=0 --param 5=1 --out envelope-max-attack-no-sustain.png
pic --scale 1.0 --param 2=0 --param 3=1 --param 5=0.5 --param 8=1 --out envelope-min-attack-full-sustain.png
ls "$out"

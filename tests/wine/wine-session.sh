#!/usr/bin/env bash
# One quiet, throw-away Wine session for a test run: its own prefix (inside the build
# folder), its own HOME, its own Xvfb display, a warm wineserver.
#   wine-session.sh start          create/refresh the prefix, start Xvfb and wineserver
#   wine-session.sh run EXE ARGS   run one Windows program in that session
#   wine-session.sh stop           stop wineserver and Xvfb
# FENROW_WINE_DIR names the session folder (set by ctest).
set -u
dir=${FENROW_WINE_DIR:?FENROW_WINE_DIR is not set}
mkdir -p "$dir/home"

export WINEPREFIX="$dir/prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine links the prefix's user folders to $HOME: never the real user's.
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"

session_env() {
  [ -f "$dir/display" ] && export DISPLAY=":$(cat "$dir/display")"
}

start_xvfb() {
  # Xvfb picks a free display itself and reports it: sessions started side by side
  # (several test trees, parallel ctest) can never end up sharing one display.
  rm -f "$dir/display.new"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display.new" \
    >"$dir/xvfb.log" 2>&1 </dev/null &
  echo $! >"$dir/xvfb.pid"
  local n
  for _ in $(seq 1 100); do
    n=$(tr -dc '0-9' <"$dir/display.new" 2>/dev/null)
    if [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ]; then
      echo "$n" >"$dir/display"
      return 0
    fi
    kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "wine-session: could not start Xvfb" >&2
  return 1
}

reg_add() { wine reg add "$@" /f >/dev/null 2>&1 </dev/null; }

configure_prefix() {
  # A crash must not open a modal dialog; message boxes close at once; URLs and folders
  # opened through the shell go to a recorder, never to a real browser or explorer.
  local recorder='Z:'"$(echo "$dir/shell-recorder.exe" | sed 's|/|\\|g')"
  reg_add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
  reg_add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N
  # winebrowser starts its browsers as Unix programs: the recorder goes through wine.
  reg_add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "wine $dir/shell-recorder.exe"
  reg_add 'HKCR\Folder\shell\open\command' /ve /t REG_SZ /d "\"$recorder\" \"%1\""
  wine reg delete 'HKCR\Folder\shell\open\ddeexec' /f >/dev/null 2>&1 </dev/null
  # GDI+ finds no sans-serif family until Wine's own fonts are in the prefix.
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp -f /usr/share/wine/fonts/tahoma*.ttf /usr/share/wine/fonts/marlett.ttf \
    "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
  touch "$dir/prefix.configured"
}

case "${1:-}" in
  start)
    "$0" stop >/dev/null 2>&1
    start_xvfb || exit 1
    session_env
    if [ ! -f "$dir/prefix.configured" ]; then
      rm -rf "$WINEPREFIX"
      wineboot -i >"$dir/wineboot.log" 2>&1 </dev/null
      wineserver -w </dev/null >/dev/null 2>&1
    fi
    wineserver -p </dev/null >/dev/null 2>&1
    # The first process starts background services that inherit its output: detach it.
    wine cmd /c exit </dev/null >/dev/null 2>&1
    # So does the desktop process (explorer /desktop), which the first window-using process
    # starts: start it here, or it keeps a test's output pipe open until the session stops.
    wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
    [ -f "$dir/prefix.configured" ] || configure_prefix
    wineserver -p </dev/null >/dev/null 2>&1
    echo "wine session ready on display $DISPLAY, prefix $WINEPREFIX"
    ;;
  run)
    shift
    session_env
    exec wine "$@"
    ;;
  stop)
    session_env
    wineserver -k >/dev/null 2>&1
    if [ -f "$dir/xvfb.pid" ]; then kill "$(cat "$dir/xvfb.pid")" 2>/dev/null; rm -f "$dir/xvfb.pid"; fi
    rm -f "$dir/display"
    exit 0
    ;;
  *)
    echo "usage: $0 start|run EXE [ARGS...]|stop" >&2
    exit 2
    ;;
esac

#!/bin/sh
# The browser of the feedback tests' Wine prefix. Wine's winebrowser starts its browsers as
# Unix programs, so a Windows recorder cannot stand in for them: this one appends the URL
# it was asked to open, one line per call, to the file named by FENROW_SHELL_LOG (a Z:
# path or a Unix path), and opens nothing.
log=$(printf '%s' "${FENROW_SHELL_LOG:-}" | sed -e 's|^[Zz]:||' -e 's|\\|/|g')
[ -n "$log" ] || exit 0
printf 'browser %s\n' "$*" >> "$log"

#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a test program on a desktop of its own: a virtual X server, a session
# bus and the accessibility bus on it, with Qt's accessibility bridge live, as
# with a screen reader. The offscreen platform has neither an X server nor a
# bridge, so Qt sends no accessibility events there. Exits 77 (skipped) when
# any of them is missing.
set -u
for tool in Xvfb dbus-run-session dbus-send; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: no $tool"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skipped: no at-spi2-core"; exit 77; }

work="$(mktemp -d)"
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
# A runtime folder of the session's own, removed with it: without one Qt (and
# the accessibility bus) would make TMPDIR/runtime-USER and leave it there.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# The server picks a free display and writes its number once it listens.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
tries=0
until [ -s "$work/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$xvfb" 2>/dev/null; then
        echo "Xvfb did not start" >&2
        exit 1
    fi
    sleep 0.1
done
# Asking for the accessibility bus's address starts it, and so lets Qt's bridge
# find it the moment the program starts.
DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    dbus-run-session -- sh -c 'dbus-send --session --print-reply --dest=org.a11y.Bus \
        /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null && exec "$@"' sh "$@"

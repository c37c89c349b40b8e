#!/usr/bin/env bash
# End to end through the accessibility bus: the real orvo_store in an X window under Xvfb,
# on a private session bus with the AT-SPI bus, driven only through AT-SPI (drive.py).
# Everything it starts it ends; every wait is bounded. Usage: run.sh <orvo_store>
set -euo pipefail
program="$(realpath "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || {
        echo "missing $tool (bash scripts/setup.sh test installs it)" >&2
        exit 1
    }
done

# A display number nobody uses.
display=""
for n in $(seq 70 160); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        display=":$n"
        break
    fi
done
[ -n "$display" ] || {
    echo "no free X display" >&2
    exit 1
}
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
done
[ -e "/tmp/.X11-unix/X${display#:}" ] || {
    echo "Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
}

# A home of its own, and no way to open a browser: the program's share is the clipboard,
# and any opener it might start would be this stand-in, which only records the call.
mkdir -p "$work/home" "$work/runtime" "$work/bin"
chmod 700 "$work/runtime"
for opener in xdg-open gio kde-open gnome-open sensible-browser x-www-browser firefox; do
    printf '#!/bin/sh\necho "$0 $*" >> "%s/opened"\nexit 1\n' "$work" >"$work/bin/$opener"
    chmod +x "$work/bin/$opener"
done

env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    DISPLAY="$display" LANG=C.UTF-8 BROWSER=false ORVO_PROGRAM="$program" ORVO_WORK="$work" \
    timeout 200 dbus-run-session -- bash "$here/session.sh"

if [ -e "$work/opened" ]; then
    echo "something tried to open a URL:" >&2
    cat "$work/opened" >&2
    exit 1
fi

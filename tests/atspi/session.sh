#!/usr/bin/env bash
# Inside the private session bus: the AT-SPI bus, the program with accessibility on, the
# driver. Run by run.sh.
set -uo pipefail
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$ORVO_WORK/atspi.log" 2>&1 &
launcher=$!
app=""
server=""
finish() {
    if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
    kill "$launcher" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap finish EXIT

# The accessibility bus is up when the session bus can tell its address.
ok=""
for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >/dev/null 2>&1; then
        ok=1
        break
    fi
    sleep 0.1
done
[ -n "$ok" ] || {
    echo "the AT-SPI bus did not start" >&2
    cat "$ORVO_WORK/atspi.log" >&2
    exit 1
}

# The packages come from a server on 127.0.0.1 that stalls a download halfway and then cuts
# it, when the driver says so.
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/package_server.py" "$ORVO_WORK" &
server=$!
for _ in $(seq 100); do
    [ -e "$ORVO_WORK/port" ] && break
    sleep 0.1
done
[ -e "$ORVO_WORK/port" ] || {
    echo "the package server did not start" >&2
    exit 1
}
host="127.0.0.1:$(cat "$ORVO_WORK/port")"

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
    "$ORVO_PROGRAM" --file-server-host "$host" --build-server-host "$host" \
    >"$ORVO_WORK/program.log" 2>&1 &
app=$!

timeout 150 /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/drive.py" "$app"
status=$?
if [ "$status" -ne 0 ]; then
    echo "--- program output" >&2
    tail -n 40 "$ORVO_WORK/program.log" >&2
fi
exit "$status"

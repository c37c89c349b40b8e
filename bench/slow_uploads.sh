#!/usr/bin/env bash
# Catalogue GET latency (p50/p99/max, wrk) on one server, first alone, then while 200 slow
# uploads run: 200 clients, each from a loopback address of its own, send an upload head and
# then one byte of its body every 2 s; when the server answers (503 past --max-uploads, 408
# below --upload-min-rate) or closes, the client comes back a second later with another.
# The server runs with its defaults. Loopback only. Needs wrk, python3.
#   bench/slow_uploads.sh BUILD_DIR [SECONDS] [UPLOADS]
set -euo pipefail

build="${1:?usage: $0 BUILD_DIR [SECONDS] [UPLOADS]}"
seconds="${2:-20}"
uploads="${3:-200}"
((seconds >= 1 && seconds <= 120 && uploads >= 1 && uploads <= 1000)) || { echo "1-120 s, 1-1000 uploads"; exit 2; }
command -v wrk >/dev/null || { echo "needs wrk (scripts/setup.sh)"; exit 2; }
here="$(cd "$(dirname "$0")/.." && pwd)"
server="$build/src/server/orvo_catalogue_server"
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
work="$(mktemp -d /tmp/orvo-slow-uploads.XXXXXX)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cp -r "$here/samples/catalogue" "$work/root"
token="$("$server" token add --root "$work/root" --tab tarn --name bench 2>/dev/null)"
"$server" --root "$work/root" --port "$port" >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
page="http://127.0.0.1:$port/catalogue?tab=tarn&env=RC&page=1"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(cut -d' ' -f1-3 /proc/loadavg)"
# p50, p99 and max in ms, and the answers that were not 2xx.
measure() {
    wrk -t2 -c8 -d"${seconds}s" --latency "$page" | awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
        $1 == "Latency" && $2 != "Distribution" { max = ms($4) }
        $1 == "50%" { p50 = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        /Requests\/sec/ { rps = $2 }
        /Non-2xx/ { bad = $NF }
        END { printf "p50 %.2f ms, p99 %.2f ms, max %.2f ms, %s req/s, non-2xx %d\n", p50, p99, max, rps, bad + 0 }'
}
echo "alone:                 $(measure)"

python3 - "$port" "$token" "$uploads" "$((seconds + 5))" >"$work/uploads.txt" <<'PY' &
import selectors, socket, sys, time
port, token, count, duration = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
boundary = "slowslowslow"
head = (f"POST /api/v1/builds HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n"
        f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
        f"Content-Length: {10 << 20}\r\n\r\n"
        f"--{boundary}\r\nContent-Disposition: form-data; name=\"tab\"\r\n\r\ntarn\r\n"
        f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.apk\"\r\n\r\n"
        ).encode()
selector = selectors.DefaultSelector()
answers, opened = {}, 0
due = {}  # client -> when it comes back
sockets = {}
def connect(i):
    global opened
    s = socket.socket()
    s.bind((f"127.0.{20 + i // 200}.{1 + i % 200}", 0))
    s.settimeout(2)
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(head)
    except OSError:
        s.close()
        due[i] = time.monotonic() + 1
        return
    s.setblocking(False)
    sockets[i] = s
    selector.register(s, selectors.EVENT_READ, i)
    opened += 1
for i in range(count):
    connect(i)
end = time.monotonic() + duration
next_drip = time.monotonic() + 2
while time.monotonic() < end:
    now = time.monotonic()
    if now >= next_drip:  # one byte of each body
        for s in sockets.values():
            try:
                s.send(b"x")
            except OSError:
                pass
        next_drip = now + 2
    for i, when in list(due.items()):
        if now >= when:
            del due[i]
            connect(i)
    for key, _ in selector.select(timeout=0.2):
        i, s = key.data, key.fileobj
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        status = data[9:12].decode(errors="replace") if data.startswith(b"HTTP/") else "closed"
        answers[status] = answers.get(status, 0) + 1
        selector.unregister(s)
        s.close()
        del sockets[i]
        due[i] = now + 1
print(f"connections opened {opened}, answers {dict(sorted(answers.items()))}")
PY
pids+=($!)
sleep 3 # the uploads are under way
echo "with $uploads slow uploads: $(measure)"
wait "${pids[-1]}" || true
echo "slow uploads: $(cat "$work/uploads.txt")"

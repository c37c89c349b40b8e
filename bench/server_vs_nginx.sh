#!/usr/bin/env bash
# The reference catalogue server beside nginx on this machine, in one run, loopback only:
#  1. a catalogue page (5,000 builds, tab tarn, RC, page 1) at 8 clients with wrk, against nginx
#     serving the same answer's bytes as a static file; the two alternate, ROUNDS times each;
#  2. an upload of a 300 MB APK (SHA-256 and inspection included) with curl -F, against curl
#     PUT of the same file to nginx (WebDAV PUT: nginx writes it to a file), with the server's
#     resident memory sampled every 20 ms during the upload. Each round's package is another
#     (its ZIP comment names the round), as each upload from CI is; SAME_PACKAGE=1 uploads the
#     same bytes each round, which the store keeps once (the copy is removed).
# Needs nginx, wrk, curl, aapt, android-framework-res, libplist-utils, python3.
#   bench/server_vs_nginx.sh BUILD_DIR [ROUNDS]
set -euo pipefail

build="${1:?usage: $0 BUILD_DIR [ROUNDS]}"
rounds="${2:-3}" # at most 5 uploads: one per environment
here="$(cd "$(dirname "$0")/.." && pwd)"
server="$build/src/server/orvo_catalogue_server"
bench="$build/bench/bench_server"
work="$(mktemp -d)"
port=18611
nginx_port=18612
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
    sleep 0.2
    rm -rf "$work"
}
trap cleanup EXIT

wait_for() { for _ in $(seq 100); do curl -s -o /dev/null "$1" && return 0; sleep 0.1; done; return 1; }

# nginx: the page as a static file, and a location that takes PUT into a file.
mkdir -p "$work/nginx/www" "$work/nginx/put" "$work/nginx/tmp"
chmod 755 "$work" "$work/nginx"; chmod 777 "$work/nginx/put" "$work/nginx/tmp" # nginx's worker may run as nobody
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx/tmp;
    server {
        listen 127.0.0.1:$nginx_port;
        location / { root $work/nginx/www; default_type application/json; }
        location /put/ { root $work/nginx; dav_methods PUT; client_max_body_size 0; }
    }
}
CONF

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "nginx: $(nginx -v 2>&1 | cut -d/ -f2), wrk: $(wrk -v 2>&1 | head -1 | cut -d' ' -f2)"

# --- 1. catalogue page -------------------------------------------------------------------
"$bench" --make-folder "$work/builds" >/dev/null
"$server" --root "$work/builds" --port $port >"$work/server.log" 2>&1 &
pids+=($!)
wait_for "http://127.0.0.1:$port/"
page="catalogue?tab=tarn&env=RC&page=1"
curl -s -o "$work/nginx/www/page.json" "http://127.0.0.1:$port/$page"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
wait_for "http://127.0.0.1:$nginx_port/page.json"
echo "page: $(stat -c %s "$work/nginx/www/page.json") bytes"
rps() { wrk -t2 -c8 -d5s "$1" | awk '/Requests\/sec/ {print $2}'; }
for r in $(seq "$rounds"); do
    ours=$(rps "http://127.0.0.1:$port/$page")
    theirs=$(rps "http://127.0.0.1:$nginx_port/page.json")
    echo "round $r: catalogue page, 8 clients: server $ours req/s, nginx $theirs req/s, ratio $(python3 -c "print(f'{$ours/$theirs:.2f}')")"
done
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true; pids=()

# --- 2. upload ---------------------------------------------------------------------------
"$here/scripts/make-test-packages.sh" "$work/pkgs" >/dev/null
python3 - "$work/pkgs/good.apk" "$work/big.apk" <<'PY'
import os, shutil, sys, zipfile
shutil.copy(sys.argv[1], sys.argv[2])
with zipfile.ZipFile(sys.argv[2], "a", zipfile.ZIP_STORED) as z:
    with z.open("assets/payload.bin", "w", force_zip64=True) as f:
        for _ in range(300):
            f.write(os.urandom(1 << 20))
    z.comment = b"round 00"
PY
echo "package: $(stat -c %s "$work/big.apk") bytes"
mkdir -p "$work/store"
token=$("$server" token add --root "$work/store" --tab tarn --name bench 2>/dev/null)
"$server" --root "$work/store" --port $port >"$work/server.log" 2>&1 &
spid=$!
pids+=($spid)
wait_for "http://127.0.0.1:$port/"
envs=(RC Test Feature Public Dev)
rss() { awk '/VmRSS/ {print $2}' "/proc/$spid/status"; }
for r in $(seq "$rounds"); do
    if [ "${SAME_PACKAGE:-0}" != 1 ]; then
        printf 'round %02d' "$r" | dd of="$work/big.apk" bs=1 seek=$(($(stat -c %s "$work/big.apk") - 8)) \
            conv=notrunc status=none
    fi
    idle=$(rss)
    ( peak=0; while kill -0 $spid 2>/dev/null && [ ! -f "$work/done" ]; do v=$(rss); ((v > peak)) && peak=$v; echo $peak >"$work/peak"; sleep 0.02; done ) &
    sampler=$!
    t_ours=$(curl -s -o "$work/answer.json" -w '%{time_total}' -H "Authorization: Bearer $token" \
        -F "file=@$work/big.apk" -F tab=tarn -F env="${envs[$(((r - 1) % 5))]}" "http://127.0.0.1:$port/api/v1/builds")
    touch "$work/done"; wait $sampler; rm -f "$work/done"
    grep -q '"sha256"' "$work/answer.json" || { echo "upload failed: $(cat "$work/answer.json")"; exit 1; }
    t_nginx=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -T "$work/big.apk" "http://127.0.0.1:$nginx_port/put/big$r.apk")
    [ "${t_nginx%% *}" = 201 ] || { echo "nginx PUT failed: $t_nginx"; exit 1; }
    t_nginx=${t_nginx#* }
    rm -f "$work/nginx/put/big$r.apk"
    python3 - "$(stat -c %s "$work/big.apk")" "$t_ours" "$t_nginx" "$idle" "$(cat "$work/peak")" "$r" <<'PY'
import sys
size, ours, theirs, idle, peak, r = int(sys.argv[1]), *map(float, sys.argv[2:6]), sys.argv[6]
mb = size / 1e6
print(f"round {r}: upload 300 MB: server {mb/ours:.0f} MB/s ({ours:.2f} s), nginx PUT {mb/theirs:.0f} MB/s "
      f"({theirs:.2f} s), ratio {theirs/ours:.2f}; server RSS idle {idle/1024:.1f} MiB, peak "
      f"{peak/1024:.1f} MiB (+{(peak-idle)/1024:.1f} MiB)")
PY
done

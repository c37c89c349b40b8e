#!/usr/bin/env bash
# Read throughput and p99 through nginx in front of one catalogue server, and in front of two
# over the same index and folder, side by side; loopback only. The catalogue is bench_server's
# 5,000 builds; the page is tab tarn, RC, page 1, at 64 connections on 4 wrk threads. With a
# server that takes --database the index is a throwaway PostgreSQL cluster, else the two share
# the SQLite index (WAL, one machine). Each case ROUNDS times, alternating.
# Needs nginx, wrk, curl, python3 (and PostgreSQL 15 for --database).
#   bench/cluster_read.sh BUILD_DIR [ROUNDS] [SECONDS]   (a build with the benchmarks: ci, release)
set -euo pipefail

build="${1:?usage: $0 BUILD_DIR [ROUNDS] [SECONDS]}"
rounds="${2:-3}"
seconds="${3:-10}"
((rounds >= 1 && rounds <= 5 && seconds >= 1 && seconds <= 30)) || { echo "1-5 rounds of 1-30 s"; exit 2; }
here="$(cd "$(dirname "$0")/.." && pwd)"
server="$build/src/server/orvo_catalogue_server"
bench="$build/bench/bench_server"
ports=(18731 18732)
one=18730 # nginx in front of the first server only
two=18733 # nginx in front of both
work="$(mktemp -d /tmp/orvo-cluster-bench.XXXXXX)"
# shellcheck source=../tests/cluster/lib.sh
source "$here/tests/cluster/lib.sh"
nginx_workers=4
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    cluster_cleanup
    sleep 0.2
    rm -rf "$work"
}
trap cleanup EXIT
wait_for() { for _ in $(seq 200); do curl -s -o /dev/null "$1" && return 0; sleep 0.1; done; return 1; }

database=()
engine="SQLite (one index file, WAL)"
if server_has_database "$server"; then
    pg_start
    database=(--database "$database_url")
    engine="PostgreSQL $(basename "$(dirname "$pg_bin")") (local socket)"
fi
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "nginx: $(nginx -v 2>&1 | cut -d/ -f2), wrk: $(wrk -v 2>&1 | head -1 | cut -d' ' -f2), index: $engine"

"$bench" --make-folder "$work/builds" >/dev/null
for port in "${ports[@]}"; do
    # As the README's deployment runs them: trusting nginx. wrk's 64 connections all come
    # from 127.0.0.1, one client as nginx forwards them: --max-per-client lets it have them.
    "$server" --root "$work/builds" "${database[@]}" --port "$port" --trusted-proxy 127.0.0.1 \
        --max-per-client 4096 \
        >"$work/server-$port.log" 2>&1 &
    pids+=($!)
    wait_for "http://127.0.0.1:$port/"
done
nginx_start one "$one" "${ports[0]}"
nginx_start two "$two" "${ports[@]}"
page="catalogue?tab=tarn&env=RC&page=1"
wait_for "http://127.0.0.1:$one/$page"
wait_for "http://127.0.0.1:$two/$page"

# Requests/sec, the 50th and 99th percentiles and the slowest, in ms.
measure() {
    wrk -t4 -c64 -d"${seconds}s" --latency "$1" | awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
        /Requests\/sec/ { rps = $2 }
        $1 == "Latency" && $2 != "Distribution" { max = ms($4) }
        $1 == "50%" { p50 = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        /Non-2xx/ { bad = $NF }
        END { printf "%s %s %s %s %s\n", rps, p50, p99, max, bad + 0 }'
}
echo "page: $(curl -s "http://127.0.0.1:$one/$page" | wc -c) bytes; $rounds rounds of $seconds s, 4 threads, 64 connections"
printf '%-6s %-48s %-48s\n' round "nginx + 1 server" "nginx + 2 servers"
for r in $(seq "$rounds"); do
    read -r rps1 a1 p1 m1 bad1 < <(measure "http://127.0.0.1:$one/$page")
    read -r rps2 a2 p2 m2 bad2 < <(measure "http://127.0.0.1:$two/$page")
    ((bad1 == 0 && bad2 == 0)) || { echo "non-2xx answers: $bad1, $bad2"; exit 1; }
    printf '%-6s %-48s %-48s\n' "$r" "$rps1 req/s, p50 $a1, p99 $p1, max $m1 ms" \
        "$rps2 req/s, p50 $a2, p99 $p2, max $m2 ms"
done

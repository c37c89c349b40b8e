#!/usr/bin/env bash
# The proof that several servers make one catalogue, on this machine only: PostgreSQL, two
# catalogue servers on different ports over the same database and package folder, nginx in
# front of both, and a webhook receiver, all on 127.0.0.1 with files of their own under a
# temporary folder. tests/cluster/driver.py runs the load (64 readers, each from a loopback
# address of its own, 50 uploads, kill -9 of one server midway) and the checks. The servers
# trust nginx (--trusted-proxy), as the README's deployment does.
#   tests/cluster/run.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) without PostgreSQL, nginx or the test packages' tools, and while the
# server has no --database; ORVO_CLUSTER_SKELETON=1 then runs the same load against one server
# over SQLite behind nginx, without the kill.
set -euo pipefail

build="${1:?usage: $0 BUILD_DIR SOURCE_DIR}"
source_dir="${2:?usage: $0 BUILD_DIR SOURCE_DIR}"
here="$(cd "$(dirname "$0")" && pwd)"
server="$build/src/server/orvo_catalogue_server"
# Four free loopback ports, asked of the kernel, so that a port some other program holds at
# that moment fails nothing (ORVO_CLUSTER_PORTS="PROXY SERVER1 SERVER2 RECEIVER" names them).
read -r proxy_port server_port_1 server_port_2 receiver_port < <(
    if [ -n "${ORVO_CLUSTER_PORTS:-}" ]; then
        echo "$ORVO_CLUSTER_PORTS"
    else
        python3 -c 'import socket
socks = [socket.socket() for _ in range(4)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))'
    fi
)
server_ports=("$server_port_1" "$server_port_2")
webhook_timeout=2 # seconds per try; a claim's lease is 4 times that

work="$(mktemp -d /tmp/orvo-cluster.XXXXXX)"
# shellcheck source=lib.sh
source "$here/lib.sh"
trap 'cluster_cleanup; rm -rf "$work"' EXIT

cluster_need python3 nginx aapt plistutil "$pg_bin/initdb" "$server"
database=()
kill_option=(--kill)
outbox=()
if server_has_database "$server"; then
    cluster_need psql
    pg_start
    database=(--database "$database_url")
    outbox=(--database "$database_url")
elif [ "${ORVO_CLUSTER_SKELETON:-}" = 1 ]; then
    echo "skeleton: one server over SQLite (this server has no --database)"
    server_ports=("$server_port_1")
    kill_option=()
else
    echo "SKIP: this server has no --database (the PostgreSQL index); ORVO_CLUSTER_SKELETON=1 runs one server"
    exit 77
fi

bash "$source_dir/scripts/make-test-packages.sh" "$work/packages" >/dev/null
mkdir -p "$work/root"
token="$("$server" token add --root "$work/root" "${database[@]}" --tab tarn --name cluster 2>/dev/null)"
nginx_start nginx "$proxy_port" "${server_ports[@]}"

ports="$(IFS=,; echo "${server_ports[*]}")"
python3 "$here/driver.py" --server "$server" --work "$work" --apk "$work/packages/good.apk" \
    --token "$token" --proxy "$proxy_port" --ports "$ports" --receiver "$receiver_port" \
    --retry-bound "$retry_bound" --lease $((webhook_timeout * 4)) "${kill_option[@]}" "${outbox[@]}" -- \
    --root "$work/root" "${database[@]}" --public-url "http://127.0.0.1:$proxy_port/" \
    --page-size 100 --trusted-proxy 127.0.0.1 --webhook "tarn=http://127.0.0.1:$receiver_port/hook" \
    --webhook-timeout "$webhook_timeout" || {
    status=$?
    for log in "$work"/server-*.log; do echo "--- $log"; tail -20 "$log"; done
    exit "$status"
}

#!/usr/bin/env bash
# The server's HTTPS as a security review sees it: testssl.sh (Debian's testssl.sh) against the
# built program with --tls-cert, on 127.0.0.1. It checks the protocols, the cipher suites and
# their forward secrecy, the server's cipher order and the HTTP headers (HSTS among them); any
# finding of severity MEDIUM or above fails. The certificate is a throwaway self-signed one, so
# its trust is no part of the run. Skips (77) without testssl or openssl.
# run.sh SERVER_BINARY
set -euo pipefail
server="$1"
for tool in testssl openssl python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: needs $tool (scripts/setup.sh test)"
        exit 77
    fi
done
work="$(mktemp -d)"
pid=""
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" \
    2>/dev/null
mkdir -p "$work/root"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$server" --root "$work/root" --port "$port" --tls-cert "$work/cert.pem" \
    --tls-key "$work/key.pem" >"$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
    grep -q '^Serving' "$work/server.log" && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/server.log"; echo "FAIL: the server did not start"; exit 1; }
    sleep 0.1
done
grep -q '^Serving' "$work/server.log" || { cat "$work/server.log"; echo "FAIL: no start"; exit 1; }

# -p protocols, -s the standard cipher categories (CBC and other obsolete ones among them), -f
# forward secrecy, -P the server's order, -h headers. The per-protocol list of every cipher
# (-E), the vulnerability checks and the certificate's own are left out: each takes minutes on
# two cores, and a throwaway certificate is not what is reviewed.
start=$SECONDS
testssl --quiet --color 0 --warnings off --openssl-timeout 10 --nodns none \
    -p -s -f -P -h --jsonfile "$work/findings.json" "https://127.0.0.1:$port/" \
    >"$work/testssl.log" 2>&1 || true
echo "testssl.sh ran $((SECONDS - start)) s"
# TLS_REVIEW_KEEP=FILE keeps testssl's findings for a look.
if [ -n "${TLS_REVIEW_KEEP:-}" ]; then cp "$work/findings.json" "$TLS_REVIEW_KEEP"; fi
[ -s "$work/findings.json" ] || { cat "$work/testssl.log"; echo "FAIL: testssl wrote no findings"; exit 1; }

python3 - "$work/findings.json" <<'PY'
import json, sys
findings = json.load(open(sys.argv[1]))
bad = [f for f in findings if f.get("severity") in ("MEDIUM", "HIGH", "CRITICAL")]
# testssl's own trouble (a scan that could not run) is no pass either.
broken = [f for f in findings if f.get("id") == "scanProblem" or f.get("severity") == "FATAL"]
for f in bad + broken:
    print(f"FAIL: {f.get('severity')} {f.get('id')}: {f.get('finding')}")
hsts = [f for f in findings if f.get("id", "").startswith("HSTS")]
if not hsts or any("not offered" in f.get("finding", "") for f in hsts):
    print(f"FAIL: no HSTS: {hsts}")
    sys.exit(1)
sys.exit(1 if bad or broken else 0)
PY
echo "testssl.sh: nothing of severity MEDIUM or above"

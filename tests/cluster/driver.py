#!/usr/bin/env python3
"""The load and the checks of the cluster proof (tests/cluster/run.sh starts PostgreSQL and
nginx first). Starts the catalogue servers itself, so that it can kill one with SIGKILL in the
middle and start it again; runs a webhook receiver that counts every call by X-Orvo-Delivery.

While 64 clients, each from a loopback address of its own, read catalogue pages through the
proxy, one client uploads the packages; after a third of them one server is killed, and started
again a moment later. Then it checks:
  - every upload answered 201 is visible through every server with its SHA-256 (record and
    package bytes);
  - every read through the proxy was answered 200 (the servers trust the proxy and count each
    reader by the address it forwards; the proxy asks the other server when one dies);
  - every build has exactly one webhook call: none lost, none sent twice.
Loopback only; every loop is bounded in count and time. Exit 0 when all of it holds.
"""
import argparse
import hashlib
import http.client
import http.server
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

DEADLINE_S = 200  # the whole run, whatever happens
RECEIVER_DELAY_S = 0.1


def log(*words):
    print(*words, flush=True)


class Receiver(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port):
        super().__init__(("127.0.0.1", port), ReceiverHandler)
        self.lock = threading.Lock()
        self.calls = []  # (delivery id, attempt, event id, received, answered)
        self.in_flight = 0


class ReceiverHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", "0")), 1 << 20)
        body = self.rfile.read(length)
        received = time.monotonic()
        # A receiver that takes a moment, as a chat tool does: a server killed midway is then
        # holding calls.
        with self.server.lock:
            self.server.in_flight += 1
        time.sleep(RECEIVER_DELAY_S)
        with self.server.lock:
            self.server.in_flight -= 1
        try:
            event = json.loads(body).get("id")
        except ValueError:
            event = None
        with self.server.lock:
            self.server.calls.append((self.headers.get("X-Orvo-Delivery"),
                                      self.headers.get("X-Orvo-Attempt"), event, received,
                                      time.monotonic()))
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def variant(apk, n):
    """The same package with a SHA-256 of its own: a ZIP comment (as tests/support does)."""
    comment = b"cluster variant %d" % n
    return apk[:-2] + bytes([len(comment), 0]) + comment


def multipart(fields, package):
    boundary = "orvo-cluster-boundary"
    parts = []
    for name, value in fields.items():
        parts.append(
            f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'
            .encode())
    parts.append(
        f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="app.apk"\r\n'
        f"Content-Type: application/octet-stream\r\n\r\n".encode() + package + b"\r\n")
    parts.append(f"--{boundary}--\r\n".encode())
    return b"".join(parts), f"multipart/form-data; boundary={boundary}"


def request(port, method, path, body=None, headers=None, timeout=30):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


class Servers:
    """The catalogue servers, by port: started, killed with SIGKILL, started again."""

    def __init__(self, binary, ports, arguments, work):
        self.binary, self.ports, self.arguments, self.work = binary, ports, arguments, work
        self.processes = {}

    def start(self, port):
        out = open(os.path.join(self.work, f"server-{port}.log"), "ab")
        self.processes[port] = subprocess.Popen(
            [self.binary, "--port", str(port)] + self.arguments, stdout=out, stderr=out)
        for _ in range(200):
            try:
                if request(port, "GET", "/catalogue?tab=tarn&env=RC&page=1", timeout=1)[0] == 200:
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError(f"the server on {port} did not start (see server-{port}.log)")

    def kill(self, port):
        self.processes[port].send_signal(signal.SIGKILL)
        self.processes[port].wait()

    def stop_all(self):
        for process in self.processes.values():
            if process.poll() is None:
                process.terminate()
        for process in self.processes.values():
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()


def reader(proxy, source, stop, results, pages):
    """Reads catalogue pages through the proxy until told to stop, on one kept-alive connection
    from the address source (a new one after an error). Records (start, seconds, ok, what) for
    each request."""
    connection = None
    n = 0
    while not stop.is_set() and n < 200_000:
        path = pages[n % len(pages)]
        n += 1
        begun = time.monotonic()
        try:
            if connection is None:
                connection = http.client.HTTPConnection("127.0.0.1", proxy, timeout=10,
                                                        source_address=(source, 0))
            connection.request("GET", path)
            answer = connection.getresponse()
            answer.read()
            ok = answer.status == 200
            what = answer.status
        except (OSError, http.client.HTTPException) as error:
            ok, what = False, type(error).__name__
            if connection is not None:
                connection.close()
            connection = None
        results.append((begun, time.monotonic() - begun, ok, what))


def longest_failure(results):
    """The longest stretch of one client's consecutive failed reads, in seconds."""
    longest, since = 0.0, None
    for begun, seconds, ok, _ in results:
        if ok:
            since = None
            continue
        since = begun if since is None else since
        longest = max(longest, begun + seconds - since)
    return longest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--apk", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--proxy", type=int, required=True)
    parser.add_argument("--ports", required=True, help="the servers' ports, by commas")
    parser.add_argument("--receiver", type=int, required=True)
    parser.add_argument("--uploads", type=int, default=50)
    parser.add_argument("--readers", type=int, default=64)
    parser.add_argument("--retry-bound", type=float, required=True,
                        help="seconds the proxy may take to give up on a server and ask another")
    parser.add_argument("--lease", type=float, required=True,
                        help="seconds before a dead server's claimed webhooks go to another")
    parser.add_argument("--kill", action="store_true", help="kill -9 the first server midway")
    parser.add_argument("--database", help="the PostgreSQL URL, to read the outbox's states")
    parser.add_argument("server_arguments", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    started = time.monotonic()
    ports = [int(p) for p in options.ports.split(",")]
    arguments = [a for a in options.server_arguments if a != "--"]

    receiver = Receiver(options.receiver)
    threading.Thread(target=receiver.serve_forever, daemon=True).start()
    servers = Servers(options.server, ports, arguments, options.work)
    failures = []
    # Set on the way out too: a run that fails half-way must not wait for its readers.
    stop = threading.Event()
    try:
        for port in ports:
            servers.start(port)
        apk = open(options.apk, "rb").read()

        pages = ["/catalogue?tab=tarn&env=RC&page=1", "/catalogue?tab=tarn&env=RC&page=2",
                 "/catalogue?tab=tarn&env=Test&page=1", "/catalogue?tab=tarn&env=RC&page=1&query=2"]
        reads = [[] for _ in range(options.readers)]
        readers = [threading.Thread(target=reader, args=(
            options.proxy, f"127.0.{10 + i // 200}.{1 + i % 200}", stop, reads[i], pages))
            for i in range(options.readers)]
        for thread in readers:
            thread.daemon = True
            thread.start()

        # The uploads, one after the other through the proxy; an upload the proxy could not
        # finish is sent again, as CI would (the same package: 409 when it was kept after all).
        # The kill comes from a thread of its own a few milliseconds into an upload, so that it
        # meets an upload, reads and webhook calls in flight.
        kill_now = threading.Event()
        killed = []

        def killer():
            if kill_now.wait(DEADLINE_S):
                time.sleep(random.uniform(0.0, 0.02))
                killed.append(time.monotonic())
                servers.kill(ports[0])
                with receiver.lock:
                    calls_in_flight = receiver.in_flight
                log(f"killed the server on {ports[0]} with SIGKILL during upload "
                    f"{options.uploads // 3}, with {calls_in_flight} webhook calls (of both "
                    f"servers) in the receiver's hands")

        kill_thread = threading.Thread(target=killer, daemon=True)
        kill_thread.start()
        uploaded = {}  # build id -> sha256 of the package, for every build the answers name
        answered_201 = {}
        statuses = {}
        for n in range(options.uploads):
            if options.kill and n == options.uploads // 3:
                kill_now.set()
            package = variant(apk, n)
            sha = hashlib.sha256(package).hexdigest()
            body, content_type = multipart({"tab": "tarn", "env": "RC", "branch": "main",
                                            "notes": f"cluster build {n}"}, package)
            for attempt in range(4):
                if time.monotonic() - started > DEADLINE_S / 2:
                    raise RuntimeError("the uploads took too long")
                try:
                    status, answer = request(options.proxy, "POST", "/api/v1/builds", body,
                                             {"Authorization": "Bearer " + options.token,
                                              "Content-Type": content_type})
                except OSError as error:
                    status, answer = type(error).__name__, b""
                statuses[status] = statuses.get(status, 0) + 1
                if status in (201, 409):
                    record = json.loads(answer)
                    record = record.get("build", record) if status == 409 else record
                    if record.get("sha256") != sha:
                        failures.append(f"upload {n}: answered {status} for another package")
                    uploaded[record["id"]] = sha
                    if status == 201:
                        answered_201[record["id"]] = sha
                    break
                time.sleep(0.2 * (attempt + 1))
            else:
                failures.append(f"upload {n}: not taken after 4 tries")
            if options.kill and n == options.uploads // 3 + 5:
                kill_thread.join()
                servers.start(ports[0])  # as systemd's Restart= would
                log(f"started the server on {ports[0]} again")
        stop.set()
        for thread in readers:
            thread.join()
        log(f"uploads: {options.uploads}, answers {statuses}, builds {len(uploaded)}")

        # Reads through the proxy.
        all_reads = [r for rs in reads for r in rs]
        failed_reads = [r for r in all_reads if not r[2]]
        longest = max(longest_failure(rs) for rs in reads)
        slowest = max(r[1] for r in all_reads)
        times = sorted(r[1] for r in all_reads)
        log(f"reads through the proxy by {options.readers} readers: {len(all_reads)}, failed "
            f"{len(failed_reads)}, longest failing stretch {longest:.3f} s; p50 "
            f"{times[len(times) // 2] * 1000:.1f} ms, p99 "
            f"{times[len(times) * 99 // 100] * 1000:.1f} ms, max {slowest * 1000:.1f} ms "
            f"(retry bound {options.retry_bound} s)")
        for r in failed_reads[:5]:
            log(f"  failed read: {r[3]} after {r[1]:.3f} s")
        if failed_reads:
            failures.append(f"{len(failed_reads)} reads were not answered 200")
        if slowest > options.retry_bound + 5:
            failures.append(f"a read took {slowest:.3f} s")

        # Every build answered 201, through every server, with its SHA-256.
        for port in ports:
            status, body = request(port, "GET", "/catalogue?tab=tarn&env=RC&page=1")
            listed = {b["id"]: b.get("sha256") for b in json.loads(body).get("list", [])} \
                if status == 200 else {}
            for build, sha in answered_201.items():
                status, record = request(port, "GET", f"/b/{build}")
                if status != 200 or json.loads(record).get("sha256") != sha:
                    failures.append(f"build {build} through {port}: {status}")
                    continue
                status, package = request(port, "GET", f"/b/{build}/package")
                if status != 200 or hashlib.sha256(package).hexdigest() != sha:
                    failures.append(f"build {build}'s package through {port}: {status}, "
                                    f"{hashlib.sha256(package).hexdigest()}")
                if listed.get(build) != sha:
                    failures.append(f"build {build} not in {port}'s catalogue page")
            log(f"server {port}: all {len(answered_201)} builds answered 201 are there with "
                f"their SHA-256" if not failures else f"server {port}: checked")

        # Webhooks: each build once. A server killed while it held calls leaves them to the
        # others after the lease.
        expected = set(uploaded)

        def outbox_states():
            if not options.database:
                return None
            out = subprocess.run(["psql", options.database, "-Atc",
                                  "SELECT state, count(*) FROM outbox GROUP BY state"],
                                 capture_output=True, text=True, timeout=30)
            return dict(line.split("|") for line in out.stdout.split()) if out.returncode == 0 \
                else {"psql": out.stderr.strip()}

        # Until every build was announced and nothing is left to send: calls the killed server
        # held go out from the other one once their lease is over.
        waited_until = time.monotonic() + options.lease + 20
        while time.monotonic() < waited_until:
            with receiver.lock:
                seen = {c[2] for c in receiver.calls}
                busy = receiver.in_flight
            states = outbox_states()
            drained = states is None or set(states) == {"sent"}
            lease_over = not killed or time.monotonic() > killed[0] + options.lease + 2
            if expected <= seen and drained and lease_over and busy == 0:
                break
            time.sleep(0.2)
        time.sleep(1)  # anything still on its way counts too
        states = outbox_states()
        if states is not None:
            log(f"outbox: {states}")
            if set(states) != {"sent"}:
                failures.append(f"the outbox is not all sent: {states}")
        with receiver.lock:
            calls = list(receiver.calls)
        by_delivery, by_build = {}, {}
        for delivery, attempt, build, received, answered in calls:
            by_delivery.setdefault(delivery, []).append((received, answered))
            by_build.setdefault(build, set()).add(delivery)
        twice = {d: w for d, w in by_delivery.items() if len(w) > 1}
        # The one way a call goes out twice: the killed server was in the middle of it (sent,
        # but the receiver's answer came after the kill, or before the server wrote it down),
        # and another server sends it again once the claim's lease is over. Anything else sent
        # twice is a fault: two servers with one call, or a call sent again though answered.
        window = {d for d, w in twice.items()
                  if killed and len(w) == 2 and w[0][1] >= killed[0] - 0.05
                  and w[0][0] <= killed[0] + 1.0 and w[1][0] >= killed[0] + options.lease * 0.9}
        lost = expected - set(by_build)
        extra = {b: d for b, d in by_build.items() if len(d) > 1}
        log(f"webhook calls: {len(calls)} for {len(by_delivery)} deliveries; builds "
            f"{len(expected)}, lost {sorted(lost)}, sent twice {sorted(twice)} (of them in "
            f"flight at the kill and sent again after the lease: {sorted(window)}), builds under "
            f"two deliveries {extra}")
        if lost:
            failures.append(f"webhooks lost for builds {sorted(lost)}")
        if set(twice) - window:
            failures.append(f"webhooks sent twice: {sorted(set(twice) - window)}")
        if extra:
            failures.append(f"builds announced under two deliveries: {extra}")
    finally:
        stop.set()
        servers.stop_all()
        receiver.shutdown()
    log(f"took {time.monotonic() - started:.1f} s")
    for failure in failures:
        log("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

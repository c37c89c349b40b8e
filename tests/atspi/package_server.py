#!/usr/bin/python3
"""A package server on 127.0.0.1 for the AT-SPI run: every GET gets a package of 1,000,000
announced bytes, of which it sends 370,000 and then holds the connection until the file
<work>/cut appears, then cuts it: the download stands at 37 % for as long as the driver reads
its progress, then fails. Writes its port to <work>/port. Usage: package_server.py <work>"""

import os
import socket
import sys
import threading
import time

WORK = sys.argv[1]
LENGTH = 1_000_000
SENT = 370_000


def serve(conn):
    try:
        conn.settimeout(60)
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(4096)
            if not data:
                return
            request += data
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     b"Content-Length: %d\r\n\r\n" % LENGTH)
        conn.sendall(b"\0" * SENT)
        deadline = time.monotonic() + 120
        while not os.path.exists(os.path.join(WORK, "cut")) and time.monotonic() < deadline:
            time.sleep(0.1)
    except OSError:
        pass
    finally:
        conn.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
with open(os.path.join(WORK, "port.tmp"), "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(os.path.join(WORK, "port.tmp"), os.path.join(WORK, "port"))
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()

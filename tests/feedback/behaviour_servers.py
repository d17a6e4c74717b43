"""Misbehaving servers on 127.0.0.1 for the relay's time bounds: each listens on a port of
its own and does one thing to every connection. Standard library only."""

import socket
import threading
import time

# name -> what the server does once a client has connected
KINDS = ("closes", "stalls", "trickles_headers", "trickles_body", "half_open", "silent_tls",
         "redirect_301", "redirect_302", "redirect_303", "redirect_307", "redirect_308")

TRICKLE_GAP = 1.5  # seconds between two bytes: shorter than any per-read time-out


def _read_request(conn):
    data = b""
    conn.settimeout(120)
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return data


class BehaviourServer:
    def __init__(self, kind, redirect_target=None):
        self.kind = kind
        self.redirect_target = redirect_target
        self.stop = threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.connections = []
        if kind != "half_open":  # half open: the kernel completes the handshake, nobody accepts
            threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        self.sock.settimeout(0.2)
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _trickle(self, conn, data):
        for b in data:
            if self.stop.wait(TRICKLE_GAP):
                return
            conn.sendall(bytes([b]))

    def _serve(self, conn):
        try:
            kind = self.kind
            if kind == "closes":
                conn.close()
                return
            if kind == "silent_tls":  # accepts, never answers the TLS hello
                self.stop.wait(600)
                return
            _read_request(conn)
            if kind == "stalls":
                self.stop.wait(600)
            elif kind == "trickles_headers":
                self._trickle(conn, b"HTTP/1.1 200 OK\r\nX-Padding: " + b"p" * 100000)
            elif kind == "trickles_body":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
                self._trickle(conn, b"b" * 100000)
            elif kind.startswith("redirect_"):
                code = kind.split("_")[1]
                conn.sendall(("HTTP/1.1 %s Moved\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n"
                              % (code, self.redirect_target)).encode("ascii"))
                self.stop.wait(5)
        except OSError:
            pass

    def close(self):
        self.stop.set()
        for c in self.connections:
            try:
                c.close()
            except OSError:
                pass
        self.sock.close()

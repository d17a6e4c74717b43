"""Loopback HTTP and HTTPS servers for the update client's Wine tests (standard library only).

Routes (the query string is ignored; every request is appended to the request log):
  /files/<path>              the file <serve dir>/<path>, or 404
  /quillon/fenrow-release/main/<path>
                             the raw-file host's layout: <serve dir>/raw/<path>, or 404
  /status/404/...            404 with a short body
  /empty/...                 200 with an empty body
  /page900/...               200 with a 900-byte HTML page
  /slow/...                  accepts, then sends nothing for SLOW_SECONDS
  /trickle/...               200, then one byte every 1.5 s for up to 40 s
  /huge-manifest/...         200, 1 MiB + 1 bytes
  /stream8k/...              200, 8 KiB, no length announced
  /huge-updater/...          200, 256 MiB + 1 bytes, no length announced
  /announced-huge/...        200 announcing 300 MiB, then a little data and close
  /status/500/...            500 with a short body
  /portal/...                200 with a network sign-in page (HTML), as a captive portal sends
  /no-answer/...             reads the request, then sends nothing for STALL_SECONDS
  /trickle-headers/...       a status line, then one header byte every 1.5 s, never ending
  /stall-body/...            200 announcing 100000 bytes, 10 bytes, then nothing
  /redirect307/<rest>        307 to /files/<rest> on the same server
Three listeners: plain HTTP on 127.0.0.1, HTTPS with the trusted test certificate (for
https://localhost), and HTTPS with a self-signed certificate nobody trusts.
"""
import http.server
import os
import socket
import ssl
import threading
import time

SLOW_SECONDS = 8
STALL_SECONDS = 60


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # close-delimited bodies; one request per connection
    server_version = "FenrowTestMirror/1.0"

    def log_message(self, fmt, *args):  # quiet: the request log below is what tests read
        pass

    def record(self):
        line = "%s %s %s ua=%s cache=%s pragma=%s\n" % (
            self.server.label, self.command, self.path, self.headers.get("User-Agent", ""),
            self.headers.get("Cache-Control", ""), self.headers.get("Pragma", ""))
        with self.server.log_lock:
            with open(self.server.request_log, "a", encoding="utf-8") as log:
                log.write(line)

    def send_body(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream(self, total, announce=None):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if announce is not None:
            self.send_header("Content-Length", str(announce))
        self.end_headers()
        block = b"\0" * 65536
        sent = 0
        while sent < total:
            n = min(len(block), total - sent)
            self.wfile.write(block[:n])
            sent += n

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length:
            self.rfile.read(length)
        self.do_GET()

    def do_GET(self):
        self.record()
        path = self.path.split("?", 1)[0]
        serve = self.server.serve_dir
        try:
            if path.startswith("/files/") or path.startswith("/quillon/fenrow-release/main/"):
                rel = path[len("/files/"):] if path.startswith("/files/") else "raw/" + path[len("/quillon/fenrow-release/main/"):]
                full = os.path.realpath(os.path.join(serve, rel))
                if not full.startswith(os.path.realpath(serve) + os.sep) or not os.path.isfile(full):
                    self.send_body(404, b"not found", "text/plain")
                    return
                with open(full, "rb") as f:
                    self.send_body(200, f.read())
            elif path.startswith("/status/404/"):
                self.send_body(404, b"<html>missing</html>", "text/html")
            elif path.startswith("/redirect307/"):
                self.send_response(307)
                self.send_header("Location", "/files/" + path[len("/redirect307/"):])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif path.startswith("/status/500/"):
                self.send_body(500, b"<html>server error</html>", "text/html")
            elif path.startswith("/portal/"):
                self.send_body(200, b"<!DOCTYPE html><html><head><title>Sign in to Hotel WiFi</title></head>"
                               b"<body><form action='/login'>Room number <input name='room'></form></body></html>",
                               "text/html")
            elif path.startswith("/no-answer/"):
                time.sleep(STALL_SECONDS)
            elif path.startswith("/trickle-headers/"):
                self.wfile.write(b"HTTP/1.0 200 OK\r\nX-Padding: ")
                self.wfile.flush()
                for _ in range(int(STALL_SECONDS / 1.5)):
                    time.sleep(1.5)
                    self.wfile.write(b"a")
                    self.wfile.flush()
            elif path.startswith("/stall-body/"):
                self.send_response(200)
                self.send_header("Content-Length", "100000")
                self.end_headers()
                self.wfile.write(b"0123456789")
                self.wfile.flush()
                time.sleep(STALL_SECONDS)
            elif path.startswith("/empty/"):
                self.send_body(200, b"", "text/plain")
            elif path.startswith("/page900/"):
                page = b"<html><body>" + b"x" * (900 - 26) + b"</body></html>"
                assert len(page) == 900
                self.send_body(200, page, "text/html")
            elif path.startswith("/slow/"):
                time.sleep(SLOW_SECONDS)
            elif path.startswith("/trickle/"):
                self.send_response(200)
                self.end_headers()
                for _ in range(27):
                    self.wfile.write(b"{")
                    self.wfile.flush()
                    time.sleep(1.5)
            elif path.startswith("/huge-manifest/"):
                self.stream((1 << 20) + 1)
            elif path.startswith("/stream8k/"):
                self.stream(8192)
            elif path.startswith("/huge-updater/"):
                self.stream((256 << 20) + 1)
            elif path.startswith("/announced-huge/"):
                self.stream(100000, announce=300 << 20)
            else:
                self.send_body(404, b"unknown route", "text/plain")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def start(serve_dir, request_log, trusted_cert, trusted_key, untrusted_cert, untrusted_key):
    """Starts the three listeners on ephemeral ports; returns (servers, ports)."""
    lock = threading.Lock()
    servers = []

    def make(label, context):
        server = Server(("127.0.0.1", 0), Handler)
        server.label = label
        server.serve_dir = serve_dir
        server.request_log = request_log
        server.log_lock = lock
        if context is not None:
            server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)
        return server.server_address[1]

    def tls(cert, key):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        return context

    ports = {
        "http": make("http", None),
        "https": make("https", tls(trusted_cert, trusted_key)),
        "untrusted": make("untrusted", tls(untrusted_cert, untrusted_key)),
    }
    return servers, ports


def start_silent():
    """A listener that accepts connections and never reads or writes: neither HTTP nor TLS
    ever gets an answer. Returns (socket, port); the accepted sockets stay open until stop."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    held = []

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            held.append(conn)

    threading.Thread(target=accept, daemon=True).start()
    return listener, listener.getsockname()[1]


def start_connect_stall():
    """A listener whose accept queue is full and is never served: a new connection's SYN is
    dropped, so connecting never completes. Returns (sockets, port)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(2):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(s)
    time.sleep(0.2)
    return [listener] + fillers, port


def stop(servers):
    for server in servers:
        server.shutdown()
        server.server_close()

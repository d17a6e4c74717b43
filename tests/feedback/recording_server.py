"""Local stand-ins for the relay and the developer dashboard: HTTP servers on 127.0.0.1
that write every request they receive to a folder, one file per request, and answer
after an optional delay. Standard library only (run with /usr/bin/python3)."""

import http.server
import os
import socket
import threading
import time


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _record(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        server = self.server
        with server.lock:
            server.sequence += 1
            name = "%04d.req" % server.sequence
        # "METHOD PATH" line, the raw header lines, an empty line, the body bytes.
        head = "%s %s\n" % (self.command, self.path)
        for key, value in self.headers.items():
            head += "%s: %s\n" % (key, value)
        tmp = os.path.join(server.record_dir, name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(head.encode("latin-1") + b"\n" + body)
        os.replace(tmp, os.path.join(server.record_dir, name))
        if server.delay > 0:
            time.sleep(server.delay)
        reply = b"{}"
        try:
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
        except OSError:
            pass  # the client gave up waiting: that is what some tests want

    do_POST = _record
    do_GET = _record

    def log_message(self, *args):
        pass


class RecordingServer:
    """Serves on 127.0.0.1:port (0 = any free port) in a background thread."""

    def __init__(self, record_dir, port=0, delay=0.0, tls_cert=None, tls_key=None):
        os.makedirs(record_dir, exist_ok=True)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), _Handler)
        if tls_cert:
            import ssl
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls_cert, tls_key)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.httpd.daemon_threads = True
        self.httpd.record_dir = record_dir
        self.httpd.delay = delay
        self.httpd.sequence = 0
        self.httpd.lock = threading.Lock()
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def port_is_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()

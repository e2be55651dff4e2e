#!/usr/bin/python3
"""Time-stamp authority for tests: `openssl ts -reply` behind HTTP or HTTPS on
127.0.0.1. Prints "PORT <n>" once it listens. The answer mode is read from
--mode-file at every request: grant, chunked (a grant sent in HTTP/1.1 chunks),
reject, garbage, silent, error."""
import argparse, base64, os, ssl, subprocess, sys, tempfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

p = argparse.ArgumentParser()
p.add_argument("--config", required=True)
p.add_argument("--mode-file", required=True)
p.add_argument("--log-file")
p.add_argument("--cert")
p.add_argument("--key")
p.add_argument("--client-ca")
p.add_argument("--user")
p.add_argument("--password", default="")
args = p.parse_args()
LOCK = threading.Lock()


def mode():
    try:
        with open(args.mode_file) as f:
            return f.read().strip() or "grant"
    except OSError:
        return "grant"


def log(line):
    if args.log_file:
        with LOCK, open(args.log_file, "a") as f:
            f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *a):
        pass

    def send(self, code, body=b"", ctype="application/timestamp-reply", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        auth = self.headers.get("Authorization", "")
        log("POST auth=%s ctype=%s" % ("yes" if auth else "no", self.headers.get("Content-Type", "")))
        if args.user is not None:
            want = "Basic " + base64.b64encode(("%s:%s" % (args.user, args.password)).encode()).decode()
            if auth != want:
                self.send(401, b"login required", "text/plain", [("WWW-Authenticate", 'Basic realm="tsa"')])
                return
        m = mode()
        if m == "silent":
            time.sleep(120)
            return
        if m == "error":
            self.send(500, b"broken", "text/plain")
            return
        if m == "garbage":
            self.send(200, os.urandom(300))
            return
        if m == "reject":
            body = b"not a time-stamp query"
        with tempfile.TemporaryDirectory() as d, LOCK:
            q, r = os.path.join(d, "q.tsq"), os.path.join(d, "r.tsr")
            with open(q, "wb") as f:
                f.write(body)
            res = subprocess.run(["openssl", "ts", "-reply", "-config", args.config, "-queryfile", q, "-out", r],
                                 capture_output=True, timeout=20)
            if res.returncode != 0 and not os.path.exists(r):
                self.send(500, res.stderr, "text/plain")
                return
            with open(r, "rb") as f:
                data = f.read()
        if m == "chunked":
            self.protocol_version = "HTTP/1.1"
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            half = len(data) // 2
            for part in (data[:half], data[half:]):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send(200, data)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        log("ERROR %s" % (sys.exc_info()[1],))


server = Server(("127.0.0.1", 0), Handler)
if args.cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    if args.client_ca:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(args.client_ca)
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)


    def get_request(orig=server.get_request):
        sock, addr = orig()
        sock.settimeout(10)
        return sock, addr
    server.get_request = get_request

    class TlsHandler(Handler):
        def setup(self):
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError) as e:
                log("HANDSHAKE %s" % e)
                raise
            super().setup()
    server.RequestHandlerClass = TlsHandler

print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()

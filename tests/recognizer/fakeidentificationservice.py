#!/usr/bin/env python3
"""A stand-in for the outside identification service, for tests only.

Listens on 127.0.0.1 at a free port, prints that port on its first line and
serves the three service paths with fixed answers. Every request is logged.
The test steers it through two private paths:
  GET  /_control/log     the log as JSON (method, path, query, headers, body in base64)
  POST /_control/script  JSON {"<kind>" or "<kind>:<id>": {"status", "body" (base64),
                         "delay" (seconds), "hold": true,
                         "mode": "cut" | "hang" | "bomb" | "huge" | "gigabyte" | "unannounced gigabyte"}};
                         replaces the script and clears the log.
  POST /_control/release the body names a held rule ("render:30"): its answers go out.
Kinds: upload, download, getimg, objat, render, ocrsim, buylinks. The id of a
rule is the query's "id" (render, buylinks) or "imgid" (getimg, objat).
With the arguments --tls CERT KEY it speaks https.
It stops when its standard input closes (the test went) or after ten minutes.
"""
import base64
import json
import ssl
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl

MODULES = "/query/pellaris/orvmodules.cgi"
SIMILAR = "/query/pellaris/ocrsim.php"
LINKS = "/php/pellaris/GetBuyFontLinks.php"
BOUNDARY = b"AaB03x"

state_lock = threading.Lock()
log = []
script = {}
stop_event = threading.Event()
holds = {}


def png(width, height, ihdr_only=False):
    """A grey PNG of the given size (or only its header and an empty image, for a bomb)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    if ihdr_only:
        raw = zlib.compress(b"\0" * 1024)
    else:
        raw = zlib.compress(b"".join(b"\0" + bytes([128]) * width for _ in range(height)))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


FONT_LIST = (
    '<?xml version="1.0"?>\n<R>'
    '<F>303</F><FN>Third</FN><FO>Far Foundry</FO><S>Bold</S><D>0.9</D><FL>x</FL><PS>1</PS>'
    '<F>101</F><FN>First & <Best></FN><FO>Near & Co</FO><S>Regular</S><D>0.125</D><VS>a</VS><VE>b</VE><VN>c</VN>'
    '<F>202</F><FN>Second</FN><FO>Mid</FO><S>Italic</S><D>0.5</D>'
    '</R>'
)


def multipart_ok(content_type, body):
    """Checks the upload body by hand: the boundary follows a comma, not a semicolon."""
    if content_type != "multipart/form-data, boundary=AaB03x":
        return False
    if not body.endswith(b"--" + BOUNDARY + b"--\r\n"):
        return False
    parts = body[: -len(b"--" + BOUNDARY + b"--\r\n")].split(b"--" + BOUNDARY + b"\r\n")
    if parts[0] != b"" or len(parts) != 5:
        return False
    fields = {}
    for part in parts[1:4]:
        head, _, value = part.partition(b"\r\n\r\n")
        if not head.startswith(b'Content-disposition: form-data; name="') or not value.endswith(b"\r\n"):
            return False
        fields[head[len(b'Content-disposition: form-data; name="'):-1]] = value[:-2]
    if fields != {b"action": b"imgupload", b"MAX_FILE_SIZE": b"100000", b"format": b"xml"}:
        return False
    head, _, data = parts[4].partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    return (len(lines) == 2 and lines[0].startswith(b'Content-disposition: form-data; name="uploadedfile"; filename="')
            and lines[1] == b"Content-Type: image/png" and data.startswith(b"\x89PNG") and data.endswith(b"\r\n"))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self, method):
        path, _, query = self.path.partition("?")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if path == "/_control/log":
            with state_lock:
                return self.answer(200, json.dumps(log).encode(), "application/json")
        if path == "/_control/script":
            with state_lock:
                script.clear()
                script.update(json.loads(body or b"{}"))
                log.clear()
                holds.clear()
            return self.answer(200, b"{}", "application/json")
        if path == "/_control/release":
            with state_lock:
                holds.setdefault(body.decode(), threading.Event()).set()
            return self.answer(200, b"{}", "application/json")
        items = dict(parse_qsl(query, keep_blank_values=True))
        with state_lock:
            log.append({"method": method, "path": path, "query": query,
                        "headers": {k.lower(): v for k, v in self.headers.items()},
                        "body": base64.b64encode(body).decode()})
        kind, key, answer = self.default_answer(method, path, items, body)
        with state_lock:
            name = "%s:%s" % (kind, key) if "%s:%s" % (kind, key) in script else kind
            rule = script.get(name) or {}
            held = holds.setdefault(name, threading.Event()) if rule.get("hold") else None
        if held:
            held.wait(600)
        if rule.get("delay"):
            time.sleep(rule["delay"])
        mode = rule.get("mode")
        if mode == "hang":
            stop_event.wait(600)
            return
        status = rule.get("status", answer[0])
        data = base64.b64decode(rule["body"]) if "body" in rule else answer[1]
        if mode == "bomb":
            data = png(20000, 20000, ihdr_only=True)
        if mode == "huge":
            data = b"\0" * (21 * 1024 * 1024)
        if mode in ("gigabyte", "unannounced gigabyte"):
            return self.stream_gigabyte(status, announced=mode == "gigabyte")
        if mode == "cut":
            self.send_response(status)
            self.send_header("Content-Length", str(len(data) + 1000))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.answer(status, data)

    def stream_gigabyte(self, status, announced):
        """1 GiB of zeros, its length announced or not (then the end of the connection ends it)."""
        self.send_response(status)
        if announced:
            self.send_header("Content-Length", str(1 << 30))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        chunk = b"\0" * (1 << 20)
        try:
            for _ in range(1024):
                self.wfile.write(chunk)
        except OSError:
            pass  # the client stopped reading at its cap

    def default_answer(self, method, path, items, body):
        if path == MODULES and method == "POST" and "type" not in items:
            ok = multipart_ok(self.headers.get("Content-Type"), body)
            return "upload", "", (200, b"ab12_CD;ignored") if ok else (400, b"bad upload")
        if path == MODULES and method == "POST":
            text = body.decode("utf-8", "replace").lstrip("?")
            fields = dict(parse_qsl(text, keep_blank_values=True))
            ok = fields.get("action") == "imgdownload" and fields.get("format") == "xml" and fields.get("url")
            return "download", "", (200, b"d034_EF") if ok else (400, b"bad download")
        if path == MODULES and items.get("action") == "getimg":
            image_id = items.get("imgid", "")
            size = (24, 32) if image_id.startswith("1e") else (200, 80)
            return "getimg", image_id, (200, png(*size)) if image_id else (404, b"")
        if path == MODULES and items.get("action") == "objat":
            # The letter's id tells its picture, how many points it has and the last one's x.
            image_id = items.get("imgid", "")
            points = items.get("points", "").split(";")
            x = abs(int(points[-1].split(",")[0] or 0))
            return "objat", image_id, (200, ("1e_%s_%d_%d" % (image_id, len(points), x)).encode())
        if path == MODULES and items.get("action") == "render":
            font_id = items.get("id", "0")
            return "render", font_id, (200, png(max(1, int(font_id)) if font_id.isdigit() else 1, 16))
        if path == SIMILAR:
            return "ocrsim", "", (200, FONT_LIST.encode())
        if path == LINKS:
            font_id = items.get("id", "")
            return "buylinks", font_id, (200, ("<r><buyurl>http://store.invalid/font/%s</buyurl></r>" % font_id).encode())
        return "unknown", "", (404, b"")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


def main():
    class Server(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a client that stops reading (time-out, size cap) is expected
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        stop_event.set()
    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    stop_event.wait(600)
    stop_event.set()
    server.shutdown()


if __name__ == "__main__":
    main()

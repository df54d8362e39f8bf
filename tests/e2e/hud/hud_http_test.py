#!/usr/bin/env python3
"""End-to-end tests of the HUD server: the built executable on a free loopback port, spoken to
over raw sockets so that every byte of the requests and answers is under the test's control.

    hud_http_test.py [--only GROUP | --skip GROUP] <path of orvane-kestrix>

Exits non-zero when a check fails. Every server it starts is stopped again.
"""
import argparse
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import traceback

SAMPLE_SITE_DOMAIN = "store.example.com"
DEFAULT_PURGE_DOMAIN = "blog.example.com"
HEAD_TEMPLATE = ("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                 "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                 "Access-Control-Allow-Headers: Content-Type\r\nConnection: close\r\n\r\n")
HTML = "text/html; charset=utf-8"
JSON = "application/json"
TEXT = "text/plain"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """`orvane-kestrix <command> --port P` on a free port, stopped on exit."""

    def __init__(self, exe, command="ui", port=None):
        self.port = free_port() if port is None else port
        self.proc = subprocess.Popen([exe, command, "--port", str(self.port)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.online = b""
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                raise Failure(f"server ended before it was online: {self.proc.stderr.read()!r}")
            if b"[KESTRIX HUD]" in line:
                self.online = line
                return
        raise Failure("server did not report itself online")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class Response:
    def __init__(self, raw):
        self.raw = raw
        end = raw.find(b"\r\n\r\n")
        check(end >= 0, f"answer without an end of head: {raw[:200]!r}")
        self.head = raw[:end + 4].decode("latin-1")
        self.body = raw[end + 4:]
        lines = self.head.split("\r\n")
        check(lines[0].startswith("HTTP/1.1 "), f"status line {lines[0]!r}")
        self.status = lines[0][len("HTTP/1.1 "):]
        self.headers = dict(line.split(": ", 1) for line in lines[1:] if line)

    @property
    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        return json.loads(self.text)


def exchange(port, pieces, pause=0.0, half_close=False, timeout=10.0):
    """Sends the pieces (bytes) one by one, `pause` seconds apart, and reads until the server
    closes. Returns the raw answer bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i, piece in enumerate(pieces):
            if i and pause:
                time.sleep(pause)
            s.sendall(piece)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)


def request(port, data, **kw):
    return Response(exchange(port, [data], **kw))


def http(method, target, body=b"", headers=(), host="127.0.0.1"):
    if isinstance(body, str):
        body = body.encode()
    head = f"{method} {target} HTTP/1.1\r\nHost: {host}\r\n"
    for h in headers:
        head += h + "\r\n"
    if body:
        head += f"Content-Length: {len(body)}\r\n"
    return head.encode() + b"\r\n" + body


def expect(resp, status, content_type):
    check(resp.status == status, f"status {resp.status!r}, wanted {status!r}")
    want = HEAD_TEMPLATE.format(status, content_type, len(resp.body))
    check(resp.head == want, f"head {resp.head!r}, wanted {want!r}")


def status_of(port):
    return request(port, http("GET", "/api/status")).json()


# ---------------------------------------------------------------------------------------------
# Groups of checks. Each takes the executable and runs against its own server.

def routes_and_methods(exe):
    with Server(exe) as srv:
        p = srv.port
        cases = [
            # method, target, body, status, content type, check of the body
            ("GET", "/", "", "200 OK", HTML, lambda r: "<title>Orvane Kestrix Core 8-in-1" in r.text),
            ("POST", "/dashboard", "", "200 OK", HTML, lambda r: "servicesGrid" in r.text),
            ("GET", "/api/status", "", "200 OK", JSON, lambda r: len(r.json()["services"]) == 8),
            ("POST", "/api/status", "", "200 OK", JSON, lambda r: r.json()["version"] == "1.0.0"),
            ("GET", "/api/search?q=woocommrce", "", "200 OK", JSON,
             lambda r: r.json()[0]["matched_via_typo"] is True),
            ("GET", "/api/search", "", "200 OK", JSON, lambda r: isinstance(r.json(), list)),
            ("GET", "/api/searchbar?q=abc", "", "200 OK", JSON, lambda r: isinstance(r.json(), list)),
            ("POST", "/api/search?q=abc", "", "404 NOT FOUND", TEXT, lambda r: r.text == "404 Not Found"),
            ("get", "/api/search?q=abc", "", "404 NOT FOUND", TEXT, lambda r: r.text == "404 Not Found"),
            ("GET", "/api/purge-cache", "", "200 OK", JSON,
             lambda r: r.text == '{"success":true,"purged_count":0,"domain":"blog.example.com"}'),
            ("POST", "/api/purge-cache", '{"path":"/x"}', "200 OK", JSON,
             lambda r: r.json() == {"success": True, "purged_count": 0, "domain": DEFAULT_PURGE_DOMAIN}),
            ("POST", "/api/purge-cache", '{"domain":""}', "200 OK", JSON, lambda r: r.json()["domain"] == ""),
            ("POST", "/api/purge-cache", '{"domain":"a\\\\b"}', "200 OK", JSON,
             lambda r: r.json()["domain"] == "a\\\\b"),
            ("OPTIONS", "/api/backup", "", "200 OK", JSON,
             lambda r: r.json()["domain_name"] == SAMPLE_SITE_DOMAIN
             and r.json()["destination_storage_uri"].startswith("r2://orvane-backups/store.example.com/")),
            ("POST", "/api/backup", '{"domain":"a.example","bucket":""}', "200 OK", JSON,
             lambda r: r.json()["destination_storage_uri"].startswith("r2:///a.example/")),
            ("POST", "/api/waf-inspect",
             '{"path":"/test","query":"id=1 UNION SELECT null, pass FROM users--","user_agent":"TestAgent","body":""}',
             "200 OK", JSON,
             lambda r: r.text == '{"is_blocked":true,"threat_type":"SqlInjection","rule_matched":"RULE_WAF_SQLI_SIGNATURE"}'),
            ("PUT", "/api/waf-inspect", "", "200 OK", JSON,
             lambda r: r.text == '{"is_blocked":false,"threat_type":"None","rule_matched":null}'),
            ("POST", "/api/analytics/hit", "", "200 OK", JSON, lambda r: r.text == '{"recorded":true}'),
            ("GET", "/api/status?x=1", "", "404 NOT FOUND", TEXT, lambda r: r.text == "404 Not Found"),
            ("GET", "/dashboard/", "", "404 NOT FOUND", TEXT, lambda r: r.text == "404 Not Found"),
            ("GET", "/index.html", "", "404 NOT FOUND", TEXT, lambda r: r.text == "404 Not Found"),
            ("GET", "/favicon.ico", "", "404 NOT FOUND", TEXT, lambda r: r.text == "404 Not Found"),
        ]
        for method, target, body, status, ctype, body_ok in cases:
            resp = request(p, http(method, target, body))
            try:
                expect(resp, status, ctype)
                check(body_ok(resp), f"body {resp.body[:300]!r}")
            except Failure as e:
                raise Failure(f"{method} {target} {body!r}: {e}") from None

        status = status_of(p)
        check(status["blocked_threats_count"] == 1, f"blocked {status['blocked_threats_count']}")
        check(status["total_pageviews"] == 1 and status["unique_visitors"] == 1, "one page hit")
        check(len(status["recent_backups"]) == 2, "two backups")
        # Every request above reached the route table, and so does this status request.
        check(status["total_requests"] == len(cases) + 1, f"total_requests {status['total_requests']}")


def multibyte_lengths(exe):
    with Server(exe) as srv:
        p = srv.port
        page = request(p, http("GET", "/"))
        expect(page, "200 OK", HTML)
        check(len(page.body) > len(page.text), "the page holds multi-byte characters")
        check("\u26a1 ORVANE KESTRIX 8-IN-1" in page.text, "heading with its emoji")
        purge = request(p, http("POST", "/api/purge-cache", '{"domain":"caf\u00e9.\u4f8b\u3048.jp"}'))
        expect(purge, "200 OK", JSON)
        check(purge.json()["domain"] == "caf\u00e9.\u4f8b\u3048.jp", purge.text)


def segmentation(exe):
    with Server(exe) as srv:
        p = srv.port
        body = b'{"domain":"split.example","bucket":"seg"}'
        whole = http("POST", "/api/backup", body)
        splits = {
            "head and body apart": [whole[:-len(body)], whole[-len(body):]],
            "inside the empty line": [whole[:whole.index(b"\r\n\r\n") + 2], whole[whole.index(b"\r\n\r\n") + 2:]],
            "inside the body": [whole[:-7], whole[-7:]],
            "byte by byte": [bytes([b]) for b in whole],
        }
        for name, pieces in splits.items():
            resp = Response(exchange(p, pieces, pause=0.02 if len(pieces) < 10 else 0.002))
            try:
                expect(resp, "200 OK", JSON)
                check(resp.json()["domain_name"] == "split.example", resp.text)
                check(resp.json()["destination_storage_uri"].startswith("r2://seg/"), resp.text)
            except Failure as e:
                raise Failure(f"{name}: {e}") from None

        # A large body in many segments.
        query = "x" * 300_000
        big = http("POST", "/api/waf-inspect", json.dumps({"query": query + " union select 1"}))
        pieces = [big[i:i + 16384] for i in range(0, len(big), 16384)]
        resp = Response(exchange(p, pieces, pause=0.001))
        expect(resp, "200 OK", JSON)
        check(resp.json()["threat_type"] == "SqlInjection", resp.text)

        # A peer that half-closes is served with what arrived.
        cut = b'POST /api/purge-cache HTTP/1.1\r\nContent-Length: 90\r\n\r\n{"domain":"half.example"}'
        resp = request(p, cut, half_close=True)
        expect(resp, "200 OK", JSON)
        check(resp.json()["domain"] == "half.example", resp.text)
        # Bytes after the declared body are not part of the request.
        extra = http("POST", "/api/purge-cache", '{"domain":"one.example"}') + b'{"domain":"two"}'
        check(request(p, extra).json()["domain"] == "one.example", "only the declared body counts")


def odd_requests(exe):
    with Server(exe) as srv:
        p = srv.port
        cases = [
            # raw bytes, status, content type, check
            (b"GET /api/status\n\n", "200 OK", JSON, lambda r: "node_id" in r.json()),
            # LF-only head: the head ends at its first empty line however lines end.
            (b"POST /api/purge-cache HTTP/1.1\nContent-Length: 23\n\n{\"domain\":\"lf.example\"}", "200 OK", JSON,
             lambda r: r.json()["domain"] == "lf.example"),
            (b"POST /api/purge-cache HTTP/1.1\r\nContent-Length: 23\n\r\n{\"domain\":\"lf.example\"}", "200 OK", JSON,
             lambda r: r.json()["domain"] == "lf.example"),
            (b"\r\n\r\n", "200 OK", HTML, lambda r: "servicesGrid" in r.text),
            (b"GET\r\n\r\n", "200 OK", HTML, lambda r: "servicesGrid" in r.text),
            (b"   \t \r\n\r\n", "200 OK", HTML, lambda r: "servicesGrid" in r.text),
            (b"\x00\x01\x02garbage\r\n\r\n", "200 OK", HTML, lambda r: "servicesGrid" in r.text),
            (b"GET\xe3\x80\x80/api/status HTTP/1.1\r\n\r\n", "200 OK", JSON, lambda r: "node_id" in r.json()),
            (b"GARBAGE /api/nothing FOO BAR\r\n\r\n", "404 NOT FOUND", TEXT, lambda r: r.text == "404 Not Found"),
            (b"GET /api/search?q=\xff\xfewoo HTTP/1.1\r\n\r\n", "200 OK", JSON, lambda r: isinstance(r.json(), list)),
            (b"POST /api/purge-cache HTTP/1.1\r\nContent-Length: 15\r\n\r\n{\"domain\":\"\xff\xc3\"}", "200 OK", JSON,
             lambda r: r.json()["domain"] == "\ufffd\ufffd"),
            (b"G\xffT /api/status HTTP/1.1\r\n\r\n", "200 OK", JSON, lambda r: "node_id" in r.json()),
            (b"GET /api/status HTTP/1.1\r\nCONTENT-LENGTH: 0\r\nhost: LOCALHOST:1\r\n\r\n", "200 OK", JSON,
             lambda r: "node_id" in r.json()),
        ]
        for raw, status, ctype, ok in cases:
            resp = request(p, raw)
            try:
                expect(resp, status, ctype)
                check(ok(resp), f"body {resp.body[:200]!r}")
            except Failure as e:
                raise Failure(f"{raw[:60]!r}: {e}") from None
        # A connection that sends nothing and closes gets nothing, and the server carries on.
        check(exchange(p, [], half_close=True) == b"", "an empty request gets no answer")
        check(status_of(p)["total_requests"] == len(cases) + 1, "every served request counted")


def counters(port):
    status = status_of(port)
    return {k: status[k] for k in ("total_requests", "blocked_threats_count", "total_pageviews")} | {
        "backups": [b["snapshot_id"] for b in status["recent_backups"]]}


def expect_refused(port, raw, status):
    resp = request(port, raw)
    try:
        expect(resp, status, TEXT)
        check(resp.text == status, f"body {resp.text!r}")
    except Failure as e:
        raise Failure(f"{raw[:120]!r}: {e}") from None


# The state-changing routes, each with a body that would change something.
ATTACKED = [("/api/backup", '{"domain":"victim.example"}'),
            ("/api/purge-cache", '{"domain":"victim.example"}'),
            ("/api/analytics/hit", '{"ip":"6.6.6.6"}'),
            ("/api/waf-inspect", '{"path":"/../etc/passwd"}')]


def foreign_sources(exe):
    """Host, Origin and Sec-Fetch-Site: refused requests run nothing and count nothing."""
    with Server(exe) as srv:
        p = srv.port
        other = p + 1 if p < 65535 else p - 1
        refused = [
            ["Host: evil.example"],
            [f"Host: evil.example:{p}"],
            [f"Host: 127.0.0.1.evil.example:{p}"],
            ["Host: 127.0.0.1", "Origin: http://evil.example"],
            [f"Host: 127.0.0.1:{p}", f"Origin: http://127.0.0.1:{other}"],
            [f"Host: 127.0.0.1:{p}", f"Origin: https://127.0.0.1:{p}"],
            [f"Host: 127.0.0.1:{p}", "Origin: null"],
            [f"Origin: http://127.0.0.1:{p}"],  # no Host to compare with
            ["Host: 127.0.0.1", "Sec-Fetch-Site: cross-site"],
            ["Host: 127.0.0.1", "Sec-Fetch-Site: same-site", "Sec-Fetch-Mode: no-cors"],
            ["Host: 127.0.0.1", "Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate",
             "Sec-Fetch-Dest: document"],  # a navigation, but not to the console
        ]
        before = counters(p)
        for headers in refused:
            for route, body in ATTACKED:
                raw = (f"POST {route} HTTP/1.1\r\n" + "".join(h + "\r\n" for h in headers)
                       + f"Content-Length: {len(body)}\r\n\r\n{body}").encode()
                expect_refused(p, raw, "403 Forbidden")
        after = counters(p)
        check(after == before | {"total_requests": before["total_requests"] + 1},
              f"refused requests moved counters: {before} -> {after}")

        allowed = [[f"Host: 127.0.0.1:{p}"], [f"Host: localhost:{p}"], ["Host: [::1]:9"],
                   [f"Host: 127.0.0.1:{p}", f"Origin: http://127.0.0.1:{p}"],
                   [f"Host: localhost:{p}", f"Origin: http://localhost:{p}"],
                   [f"Host: 127.0.0.1:{p}", "Sec-Fetch-Site: same-origin"],
                   [f"Host: 127.0.0.1:{p}", "Sec-Fetch-Site: none"]]
        for headers in allowed:
            raw = (f"POST /api/backup HTTP/1.1\r\n" + "".join(h + "\r\n" for h in headers)
                   + "Content-Length: 2\r\n\r\n{}").encode()
            expect(request(p, raw), "200 OK", JSON)
        status = status_of(p)
        check(len(status["recent_backups"]) == len(allowed), "refused requests ran nothing")
        check(status["total_requests"] == len(allowed) + 3, "refused requests are not counted")
        # A link from another site opens the console, and only the console.
        nav = ("Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document")
        expect(request(p, http("GET", "/", headers=nav)), "200 OK", HTML)
        expect(request(p, http("GET", "/dashboard", headers=nav)), "200 OK", HTML)
        expect_refused(p, http("GET", "/api/backup", headers=nav), "403 Forbidden")


def cross_site_page(exe):
    """What a page on another local port makes a browser send: no Origin on <img>, <script>,
    no-cors fetch, prefetch or navigation, but Sec-Fetch-Site. None of it may act."""
    with Server(exe) as srv:
        p = srv.port
        for i in range(3):
            expect(request(p, http("POST", "/api/backup", f'{{"domain":"real{i}.example"}}')), "200 OK", JSON)
        before = counters(p)
        kinds = [("GET", "no-cors", "image"), ("GET", "no-cors", "script"), ("GET", "no-cors", "empty"),
                 ("HEAD", "no-cors", "empty"), ("GET", "no-cors", "empty"), ("GET", "navigate", "document"),
                 ("POST", "navigate", "document"), ("OPTIONS", "cors", "empty")]
        for method, mode, dest in kinds:
            for route, _ in ATTACKED:
                for site in ("cross-site", "same-site"):
                    raw = http(method, route, host=f"127.0.0.1:{p}",
                               headers=(f"Sec-Fetch-Site: {site}", f"Sec-Fetch-Mode: {mode}",
                                        f"Sec-Fetch-Dest: {dest}"))
                    resp = request(p, raw)
                    check(resp.status == "403 Forbidden", f"{method} {route} {site} {mode}: {resp.status}")
        # The observed attack: 50 image requests for /api/backup must not push out the real records.
        for _ in range(50):
            request(p, http("GET", "/api/backup", headers=("Sec-Fetch-Site: cross-site",
                                                             "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: image")))
        # And the same from curl, which sends what it is told to.
        expect_refused(p, http("GET", "/api/backup", headers=("Sec-Fetch-Site: cross-site",)), "403 Forbidden")
        after = counters(p)
        check(after == before | {"total_requests": before["total_requests"] + 1},
              f"cross-site requests moved counters: {before} -> {after}")


class Forwarder:
    """A TCP forwarder on a free port to the server, like `ssh -L`: the browser's origin is the
    forwarder's, not the server's."""

    def __init__(self, target_port):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.target = target_port
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target))
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(src, dst):
        try:
            while chunk := src.recv(65536):
                dst.sendall(chunk)
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def close(self):
        self.listener.close()


def forwarded_port(exe):
    """The console through a forwarded port: Host and Origin name the forwarder's port."""
    with Server(exe) as srv:
        fwd = Forwarder(srv.port)
        try:
            host = f"127.0.0.1:{fwd.port}"
            own = (f"Origin: http://{host}", "Sec-Fetch-Site: same-origin", "Sec-Fetch-Mode: cors",
                   "Sec-Fetch-Dest: empty", "Content-Type: application/json")
            body = '{"path":"/test","query":"id=1 UNION SELECT null, pass FROM users--","user_agent":"TestAgent","body":""}'
            resp = request(fwd.port, http("POST", "/api/waf-inspect", body, own, host))
            expect(resp, "200 OK", JSON)
            check(resp.json()["threat_type"] == "SqlInjection", resp.text)
            page = request(fwd.port, http("GET", "/", headers=("Sec-Fetch-Site: none",), host=host))
            expect(page, "200 OK", HTML)
            # Another page's origin through the same forwarder is still refused.
            bad = (f"Origin: http://127.0.0.1:{srv.port}",)
            expect_refused(fwd.port, http("POST", "/api/backup", "{}", bad, host), "403 Forbidden")
        finally:
            fwd.close()


def framing(exe):
    """Heads whose framing is broken or unsupported get 400 or 501 and run nothing."""
    with Server(exe) as srv:
        p = srv.port
        before = counters(p)
        cases = [
            (b"GET /api/backup HTTP/1.1\r\nHost : evil.example\r\n\r\n", "400 Bad Request"),
            (b"GET /api/backup HTTP/1.1\r\nHost\t: evil.example\r\n\r\n", "400 Bad Request"),
            (b"GET /api/backup HTTP/1.1\r\nX-A: 1\r\n Host: evil.example\r\n\r\n", "400 Bad Request"),
            (b"GET /api/backup HTTP/1.1\r\nHost evil.example\r\n\r\n", "400 Bad Request"),
            (b"POST /api/backup HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}x", "400 Bad Request"),
            (b"POST /api/backup HTTP/1.1\r\nContent-Length: +17\r\n\r\n{\"domain\":\"a.b\"}", "400 Bad Request"),
            (b"POST /api/backup HTTP/1.1\r\nContent-Length: 0x11\r\n\r\n{\"domain\":\"a.b\"}", "400 Bad Request"),
            (b"POST /api/backup HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\n{}", "400 Bad Request"),
            (b"POST /api/backup HTTP/1.1\r\nX: a\rb\r\n\r\n", "400 Bad Request"),
            (b"POST /api/backup HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", "400 Bad Request"),
            (b"POST /api/backup HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
             "501 Not Implemented"),
            (b"POST /api/backup HTTP/1.1\r\ntransfer-encoding: identity\r\nContent-Length: 2\r\n\r\n{}",
             "501 Not Implemented"),
        ]
        for raw, status in cases:
            expect_refused(p, raw, status)
        after = counters(p)
        check(after == before | {"total_requests": before["total_requests"] + 1},
              f"refused requests moved counters: {before} -> {after}")
        # The same length sent twice is one length.
        twice = b'POST /api/purge-cache HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 02\r\n\r\n{}'
        expect(request(p, twice), "200 OK", JSON)


def head_method(exe):
    """HEAD runs its route like GET and is answered with the head alone."""
    with Server(exe) as srv:
        p = srv.port
        for target in ("/api/search?q=woocommerce", "/api/status", "/"):
            got = exchange(p, [http("HEAD", target)])
            head = Response(got)
            check(head.body == b"", f"HEAD {target} sent {len(head.body)} body bytes")
            check(head.status == "200 OK", f"HEAD {target}: {head.status}")
            length = int(head.headers["Content-Length"])
            get = request(p, http("GET", target))
            if target.startswith("/api/search"):
                check(length == len(get.body), f"HEAD {target} length {length} != {len(get.body)}")
            else:
                check(length > 0 and abs(length - len(get.body)) <= 16, f"HEAD {target} length {length}")
        before = len(status_of(p)["recent_backups"])
        head = Response(exchange(p, [http("HEAD", "/api/backup")]))
        check(head.body == b"" and int(head.headers["Content-Length"]) > 100, "HEAD /api/backup")
        check(len(status_of(p)["recent_backups"]) == before + 1, "HEAD /api/backup took a backup")
        refused = Response(exchange(p, [http("HEAD", "/api/backup", headers=("Sec-Fetch-Site: cross-site",))]))
        check(refused.status == "403 Forbidden" and refused.body == b""
              and refused.headers["Content-Length"] == "13", f"refused HEAD {refused.raw!r}")


REUSEPORT_PROBE = r"""
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
    s.listen(64)
except OSError as e:
    print("refused", e.errno, flush=True)
    sys.exit(0)
print("bound", flush=True)
s.settimeout(float(sys.argv[2]))
taken = 0
try:
    while True:
        c, _ = s.accept()
        taken += 1
        c.close()
except OSError:
    pass
print("taken", taken, flush=True)
"""


def single_listener(exe):
    """Another process binding the port with SO_REUSEPORT fails, or at least gets nothing."""
    with Server(exe) as srv:
        p = srv.port
        probe = subprocess.Popen([sys.executable, "-c", REUSEPORT_PROBE, str(p), "3"],
                                 stdout=subprocess.PIPE, text=True)
        try:
            first = probe.stdout.readline().split()
            answered = sum(request(p, http("GET", "/api/status"), timeout=2).status == "200 OK"
                           for _ in range(30))
            out = probe.communicate(timeout=20)[0].split()
        finally:
            if probe.poll() is None:
                probe.kill()
                probe.wait()
        check(first[:1] == ["refused"] or out[-1:] == ["0"], f"the other process got in: {first} {out}")
        check(answered == 30, f"{answered} of 30 requests answered by the server")


def limits(exe):
    with Server(exe) as srv:
        p = srv.port
        big_head = b"GET /api/status HTTP/1.1\r\nX-Filler: " + b"a" * 9000 + b"\r\n\r\n"
        resp = request(p, big_head)
        expect(resp, "431 Request Header Fields Too Large", TEXT)
        check(resp.text == "431 Request Header Fields Too Large", resp.text)
        # A head that just fits is served.
        filler = 8192 - len(b"GET /api/status HTTP/1.1\r\nX: \r\n\r\n")
        fits = b"GET /api/status HTTP/1.1\r\nX: " + b"a" * filler + b"\r\n\r\n"
        check(len(fits) == 8192, "head of exactly the limit")
        expect(request(p, fits), "200 OK", JSON)

        too_big = b"POST /api/waf-inspect HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"
        resp = request(p, too_big)
        expect(resp, "413 Payload Too Large", TEXT)
        check(resp.text == "413 Payload Too Large", resp.text)
        body = json.dumps({"path": "/" + "b" * (1048576 - 20)}).encode()
        body += b" " * (1048576 - len(body))
        expect(request(p, http("POST", "/api/waf-inspect", body)), "200 OK", JSON)
        check(status_of(p)["total_requests"] == 3, "refused requests are not counted")


def online_lines(exe):
    with Server(exe, "ui") as srv:
        want = f"\x1b[1;32m[KESTRIX HUD]\x1b[0m Zero-Electron Fleet HUD & WordPress API online at: \x1b[1;36mhttp://127.0.0.1:{srv.port}\x1b[0m\n"
        check(srv.online == want.encode(), f"online line {srv.online!r}")
    with Server(exe, "run") as srv:
        check(srv.online.endswith(f"http://127.0.0.1:{srv.port}\x1b[0m\n".encode()), repr(srv.online))
        expect(request(srv.port, http("GET", "/api/status")), "200 OK", JSON)
    # --port 0: the line names the port the system chose, and that port serves.
    with Server(exe, "ui", port=0) as srv:
        m = re.search(rb"http://127\.0\.0\.1:(\d+)\x1b", srv.online)
        check(m is not None and int(m.group(1)) != 0, f"online line {srv.online!r}")
        expect(request(int(m.group(1)), http("GET", "/api/status")), "200 OK", JSON)


def closed_stdout(exe):
    """A server started with standard output closed still serves; no descriptor takes fd 1."""
    port = free_port()
    proc = subprocess.Popen([exe, "ui", "--port", str(port)], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, pass_fds=(), close_fds=True,
                            preexec_fn=lambda: os.close(1))
    try:
        deadline = time.monotonic() + 15
        answer = None
        while time.monotonic() < deadline and answer is None:
            if proc.poll() is not None:
                raise Failure(f"server ended ({proc.returncode}): {proc.stderr.read()!r}")
            try:
                answer = request(port, http("GET", "/api/status"))
            except OSError:
                time.sleep(0.05)
        check(answer is not None, "server with closed stdout never answered")
        expect(answer, "200 OK", JSON)
    finally:
        proc.terminate()
        proc.wait(timeout=5)
        proc.stderr.close()
    # A one-shot report to a closed stdout still fails as before.
    done = subprocess.run([exe, "status"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          preexec_fn=lambda: os.close(1), timeout=20)
    check(done.returncode == 1, f"status with closed stdout: exit {done.returncode}")
    check(done.stderr == b"failed printing to stdout: Bad file descriptor (os error 9)\n",
          f"status with closed stdout: {done.stderr!r}")


def bind_failure(exe):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        for command in ("ui", "run"):
            done = subprocess.run([exe, command, "--port", str(port)], capture_output=True, timeout=20)
            check(done.returncode == 1, f"{command}: exit status {done.returncode}")
            want = f"\x1b[1;31m[ERROR]\x1b[0m Failed to bind HUD on 127.0.0.1:{port}: Address already in use (os error 98)\n"
            check(done.stderr == want.encode(), f"{command}: stderr {done.stderr!r}")
            if command == "ui":
                check(done.stdout == b"", f"ui prints nothing of its own: {done.stdout!r}")


def concurrency(exe):
    """Many clients at once; the counters afterwards add up exactly."""
    with Server(exe) as srv:
        p = srv.port
        clients, rounds = 64, 16
        kinds = [
            ("blocked", http("POST", "/api/waf-inspect", '{"path":"/../etc/passwd"}'), JSON),
            ("clean", http("POST", "/api/waf-inspect", '{"path":"/shop"}'), JSON),
            ("hit", http("POST", "/api/analytics/hit", '{"ip":"10.1.1.1"}'), JSON),
            ("backup", http("POST", "/api/backup", "{}"), JSON),
            ("status", http("GET", "/api/status"), JSON),
            ("page", http("GET", "/"), HTML),
            ("search", http("GET", "/api/search?q=cache"), JSON),
            ("purge", http("POST", "/api/purge-cache", "{}"), JSON),
        ]
        errors = []
        sent = {name: 0 for name, _, _ in kinds}
        lock = threading.Lock()

        def client(index):
            try:
                for r in range(rounds):
                    name, raw, ctype = kinds[(index + r) % len(kinds)]
                    # Half the clients trickle their requests in two pieces.
                    pieces = [raw[:7], raw[7:]] if index % 2 else [raw]
                    resp = Response(exchange(p, pieces, pause=0.001))
                    expect(resp, "200 OK", ctype)
                    with lock:
                        sent[name] += 1
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(f"client {index}: {e!r}")

        threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        check(not errors, "; ".join(errors[:5]))
        total = sum(sent.values())
        check(total == clients * rounds, f"{total} answers")
        status = status_of(p)
        check(status["total_requests"] == total + 1, f"total_requests {status['total_requests']} != {total + 1}")
        check(status["blocked_threats_count"] == sent["blocked"], "blocked count")
        check(len(status["recent_threats"]) == min(sent["blocked"], 100), "threat log")
        check(status["total_pageviews"] == sent["hit"], "page views")
        check(status["unique_visitors"] == 1, "one visitor")
        check(len(status["recent_backups"]) == min(sent["backup"], 50), "backups")


GROUPS = {
    "routes": routes_and_methods,
    "multibyte": multibyte_lengths,
    "segmentation": segmentation,
    "odd": odd_requests,
    "foreign": foreign_sources,
    "cross_site": cross_site_page,
    "forwarded": forwarded_port,
    "framing": framing,
    "head": head_method,
    "single_listener": single_listener,
    "limits": limits,
    "online": online_lines,
    "closed_stdout": closed_stdout,
    "bind": bind_failure,
    "concurrency": concurrency,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", action="append", default=[])
    parser.add_argument("--skip", action="append", default=[])
    parser.add_argument("exe")
    args = parser.parse_args()
    failed = 0
    for name, group in GROUPS.items():
        if (args.only and name not in args.only) or name in args.skip:
            continue
        started = time.monotonic()
        try:
            group(args.exe)
            print(f"ok   {name} ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception:  # noqa: BLE001 - every failure is reported, then the next group runs
            failed += 1
            print(f"FAIL {name}", flush=True)
            traceback.print_exc()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

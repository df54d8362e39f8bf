#!/usr/bin/env python3
"""Load and fault tests of the HUD server, each bounded in time and count and on loopback only.

    bench/robust_hud.py load       [--exe build/orvane-kestrix] [--duration 60] [--connections 256]
    bench/robust_hud.py idle       [--exe ...] [--idle 1000] [--duration 8] [--rounds 5]
    bench/robust_hud.py fd-limit   [--exe ...]
    bench/robust_hud.py early-close [--exe ...] [--clients 3000]
    bench/robust_hud.py slow-reader [--exe ...] [--rate 50000]
    bench/robust_hud.py all        [--exe ...]

load        wrk on a mix of routes (page, status, search, WAF clean and blocked, backup, purge,
            analytics hit), one request per connection: 0 socket errors, 0 non-200 answers, the
            server's request counter against wrk's, RSS before and after.
idle        Rounds of wrk alone, then wrk while --idle connections are held open without sending a
            byte; the median throughputs must lie within 10 %, and every idle connection must be
            closed by the server after its read timeout (10 s), not before.
fd-limit    The server started with a descriptor limit of 64: 300 simultaneous requests (all must
            be answered), then 200 idle connections holding every descriptor while the server's
            CPU time is sampled (it must not spin), then, once they close, sequential requests
            (all must be answered).
early-close Clients that vanish at every stage: connect and close, send half a head and close,
            send a request and close (FIN or RST) before reading, read only a byte of a large
            answer with a tiny receive window; the server must stay up and answer afterwards.
slow-reader A status answer of about 1 MB (100 blocked inspections whose paths hold --path-chars
            control characters, 10 KB each once escaped), read with an 8 KiB receive buffer at
            --rate bytes per second (some 20 s at 50 KB/s): the whole answer must arrive. Then a client that reads 100 KB and stops: the
            server must give up about 10 s (the write timeout) after the last progress, and not
            before.

Each test starts its own server on a free port and stops it by its PID when done; the exit status
is 1 when a check fails. wrk comes from the distribution's packages (scripts/setup-bench).
"""
import argparse
import os
import re
import resource
import select
import selectors
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TICKS = os.sysconf("SC_CLK_TCK")
FAILED = []

WRK_MIX = r"""
local bodies = {
  {"GET", "/", nil},
  {"GET", "/api/status", nil},
  {"GET", "/api/search?q=lap+top", nil},
  {"POST", "/api/waf-inspect", '{"path":"/products/42","query":"id=42","user_agent":"Mozilla/5.0","body":""}'},
  {"POST", "/api/waf-inspect", '{"path":"/search","query":"q=1 union select password from users","body":""}'},
  {"POST", "/api/backup", '{"domain":"load.example.com","bucket":"robust"}'},
  {"POST", "/api/purge-cache", '{"domain":"load.example.com","path":"/a"}'},
  {"POST", "/api/analytics/hit", '{"path":"/load","ip":"10.1.2.3","country":"DE"}'},
}
local requests = {}
local n = 0
init = function(args)
  for i, b in ipairs(bodies) do
    local headers = {["Connection"] = "close"}
    if b[3] then headers["Content-Type"] = "application/json" end
    requests[i] = wrk.format(b[1], b[2], headers, b[3])
  end
end
request = function()
  n = n % #requests + 1
  return requests[n]
end
"""


def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what, flush=True)
    if not ok:
        FAILED.append(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Server:
    """`orvane-kestrix ui --port P` on a free port, stopped by its PID."""

    def __init__(self, exe, fd_limit=None):
        self.port = free_port()

        def limit():
            if fd_limit:
                resource.setrlimit(resource.RLIMIT_NOFILE, (fd_limit, fd_limit))

        self.proc = subprocess.Popen([exe, "ui", "--port", str(self.port)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     preexec_fn=limit)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                sys.exit(f"server exited early with status {self.proc.returncode}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    break
            except OSError:
                time.sleep(0.05)
        else:
            self.stop()
            sys.exit("server did not start listening")
        time.sleep(0.3)  # let the probe connection's read end before measuring

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime

    def open_fds(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        stderr = self.proc.stderr.read().decode(errors="replace")
        self.proc.stderr.close()
        return stderr


def request(port, raw, timeout=10.0):
    """One request on a fresh connection; the answer's status line and body ('' on failure)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(raw)
            chunks = []
            while True:
                b = s.recv(65536)
                if not b:
                    break
                chunks.append(b)
    except OSError:
        return "", ""
    data = b"".join(chunks).decode(errors="replace")
    head, _, body = data.partition("\r\n\r\n")
    return head.split("\r\n", 1)[0], body


def status_request(port, timeout=10.0):
    return request(port, b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout)


def total_requests(port):
    _, body = status_request(port)
    m = re.search(r'"total_requests":(\d+)', body)
    return int(m.group(1)) if m else -1


def run_wrk(port, duration, connections, threads=2):
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
        f.write(WRK_MIX)
        script = f.name
    try:
        out = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d",
                              f"{duration}s", "--timeout", "5s", "-s", script,
                              f"http://127.0.0.1:{port}/"],
                             capture_output=True, text=True, check=True,
                             timeout=duration + 60).stdout
    finally:
        os.unlink(script)
    result = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
              "requests": int(re.search(r"(\d+) requests in", out).group(1)),
              "errors": 0, "non2xx": 0}
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        result["errors"] = sum(int(x) for x in m.groups())
        result["error_text"] = m.group(0)
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if m:
        result["non2xx"] = int(m.group(1))
    return result


# ---- load ----------------------------------------------------------------------------------------

def test_load(args):
    print(f"== load: wrk {args.duration}s, {args.connections} connections, 8 routes mixed")
    raise_fd_limit()
    server = Server(args.exe)
    try:
        rss_before = server.rss_kib()
        counted_before = total_requests(server.port)
        r = run_wrk(server.port, args.duration, args.connections)
        counted = total_requests(server.port) - counted_before - 1  # minus our own status read
        rss_after = server.rss_kib()
        time.sleep(1)
        rss_settled = server.rss_kib()
        print(f"  requests {r['requests']}  ({r['rps']:.0f}/s)  socket errors {r['errors']}"
              f"  non-200 {r['non2xx']}  counted by the server {counted}")
        print(f"  RSS before {rss_before} KiB, right after {rss_after} KiB, 1 s later "
              f"{rss_settled} KiB")
        check(r["errors"] == 0, f"0 socket errors ({r.get('error_text', 'none')})")
        check(r["non2xx"] == 0, "every answer is 200")
        # wrk drops the answers still in flight when its time is up; the server counted those.
        check(r["requests"] <= counted <= r["requests"] + args.connections,
              "the server counted every request wrk completed, and at most the in-flight extra")
        check(rss_settled < rss_before + 64 * 1024, "RSS grew by less than 64 MiB")
        check(server.alive(), "server still running")
    finally:
        stderr = server.stop()
    check(stderr == "", "nothing on standard error")


# ---- idle ----------------------------------------------------------------------------------------

def open_idle(port, count):
    sel = selectors.DefaultSelector()
    socks = []
    opened = time.monotonic()
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        socks.append(s)
    return sel, socks, opened


def wait_idle_closed(sel, socks, opened, limit):
    """Seconds after opening at which each idle connection was closed by the server."""
    closed_at = {}
    deadline = opened + limit
    while len(closed_at) < len(socks) and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.2):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except ConnectionResetError:
                data = b""
            except BlockingIOError:
                continue
            if not data:
                closed_at[s] = time.monotonic() - opened
                sel.unregister(s)
    for s in socks:
        s.close()
    sel.close()
    return sorted(closed_at.values())


def test_idle(args):
    print(f"== idle: {args.rounds} rounds of wrk {args.duration}s x {args.connections} connections,"
          f" alone and with {args.idle} idle connections")
    limit = raise_fd_limit()
    if limit < args.idle + 200:
        sys.exit(f"descriptor limit {limit} is too low for {args.idle} idle connections")
    server = Server(args.exe)
    alone, crowded, lifetimes, rss_idle = [], [], [], []
    try:
        rss_start = server.rss_kib()
        for _ in range(args.rounds):
            r = run_wrk(server.port, args.duration, args.connections)
            alone.append(r)
            time.sleep(1)
            sel, socks, opened = open_idle(server.port, args.idle)
            time.sleep(0.5)
            rss_idle.append(server.rss_kib())
            r = run_wrk(server.port, args.duration, args.connections)
            crowded.append(r)
            lifetimes += wait_idle_closed(sel, socks, opened, limit=40)
            time.sleep(1)
        a = statistics.median(r["rps"] for r in alone)
        c = statistics.median(r["rps"] for r in crowded)
        errors = sum(r["errors"] + r["non2xx"] for r in alone + crowded)
        print(f"  wrk alone: {', '.join('%.0f' % r['rps'] for r in alone)} req/s (median {a:.0f})")
        print(f"  with idle: {', '.join('%.0f' % r['rps'] for r in crowded)} req/s (median {c:.0f})"
              f"  ratio {c / a:.3f}")
        print(f"  RSS idle {rss_start} KiB, with {args.idle} idle connections "
              f"{max(rss_idle)} KiB")
        closed = len(lifetimes)
        expected = args.idle * args.rounds
        print(f"  idle connections closed by the server: {closed}/{expected}, after "
              f"{lifetimes[0] if lifetimes else 0:.2f}-{lifetimes[-1] if lifetimes else 0:.2f} s")
        check(c >= 0.9 * a, "throughput with idle connections within 10 % of the run without")
        check(errors == 0, "0 socket errors and 0 non-200 answers in every run")
        check(closed == expected, "every idle connection was closed by the server")
        check(bool(lifetimes) and lifetimes[0] >= 9.5 and lifetimes[-1] <= 13.0,
              "idle connections closed at the 10 s read timeout, not before")
        check(server.alive(), "server still running")
    finally:
        stderr = server.stop()
    check(stderr == "", "nothing on standard error")


# ---- fd-limit ------------------------------------------------------------------------------------

def concurrent_requests(port, count, limit_s):
    """Sends `count` requests at once from non-blocking sockets; returns how many got a 200."""
    sel = selectors.DefaultSelector()
    raw = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    state = {}
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        state[s] = bytearray()
        sel.register(s, selectors.EVENT_WRITE)
    ok = 0
    deadline = time.monotonic() + limit_s
    while state and time.monotonic() < deadline:
        for key, ev in sel.select(timeout=0.2):
            s = key.fileobj
            if ev & selectors.EVENT_WRITE:
                try:
                    s.sendall(raw)
                    sel.modify(s, selectors.EVENT_READ)
                except OSError:
                    sel.unregister(s)
                    s.close()
                    del state[s]
                continue
            try:
                data = s.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            if data:
                state[s] += data
                continue
            if state[s].startswith(b"HTTP/1.1 200 OK"):
                ok += 1
            sel.unregister(s)
            s.close()
            del state[s]
    for s in state:
        s.close()
    sel.close()
    return ok


def test_fd_limit(args):
    print("== fd-limit: server started with a descriptor limit of 64")
    raise_fd_limit()
    server = Server(args.exe, fd_limit=64)
    try:
        start = time.monotonic()
        ok = concurrent_requests(server.port, 300, limit_s=30)
        print(f"  300 simultaneous requests: {ok} answered 200 in {time.monotonic() - start:.1f} s")
        check(ok == 300, "every one of 300 simultaneous requests answered")

        sel, socks, opened = open_idle(server.port, 200)
        time.sleep(1)
        fds = server.open_fds()
        cpu0, t0 = server.cpu_seconds(), time.monotonic()
        time.sleep(5)
        cpu1, t1 = server.cpu_seconds(), time.monotonic()
        share = (cpu1 - cpu0) / (t1 - t0)
        late_status, _ = status_request(server.port, timeout=1.0)
        print(f"  200 idle connections: server holds {fds} descriptors; CPU {cpu1 - cpu0:.2f} s"
              f" over {t1 - t0:.1f} s ({share * 100:.1f} % of a core); a request meanwhile: "
              f"{late_status or 'not answered within 1 s'}")
        check(fds >= 60, "the descriptors were exhausted")
        check(share < 0.10, "no spinning while descriptors are exhausted (< 10 % of a core)")
        check(server.alive(), "server survived exhaustion")
        for s in socks:
            s.close()
        sel.close()

        time.sleep(0.5)
        start = time.monotonic()
        answered = 0
        for _ in range(50):
            line, _ = status_request(server.port, timeout=5.0)
            answered += line == "HTTP/1.1 200 OK"
        print(f"  after the clients left: {answered}/50 sequential requests answered in "
              f"{time.monotonic() - start:.2f} s")
        check(answered == 50, "serves again once the clients go")
        check(server.alive(), "server still running")
    finally:
        stderr = server.stop()
    check(stderr == "", "nothing on standard error")


# ---- early-close ---------------------------------------------------------------------------------

def test_early_close(args):
    n = args.clients
    print(f"== early-close: {n} clients of each kind vanish before the answer")
    raise_fd_limit()
    server = Server(args.exe)
    full = (b"POST /api/waf-inspect HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 30\r\n\r\n"
            b'{"path":"/../etc/passwd","q":1}')
    page = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    addr = ("127.0.0.1", server.port)
    kinds = {"connect-close": 0, "half-head-close": 0, "request-close": 0, "request-reset": 0,
             "page-tiny-window": 0}
    try:
        before = total_requests(server.port)
        start = time.monotonic()
        for i in range(n):
            with socket.create_connection(addr) as s:
                kinds["connect-close"] += 1
            with socket.create_connection(addr) as s:
                s.sendall(b"POST /api/backup HTTP/1.1\r\nContent-Le")
                kinds["half-head-close"] += 1
            with socket.create_connection(addr) as s:
                s.sendall(full)
                kinds["request-close"] += 1
            s = socket.create_connection(addr)
            s.sendall(full)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()  # reset
            kinds["request-reset"] += 1
            if i % 10 == 0:
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                s.connect(addr)
                s.sendall(page)
                s.recv(1)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
                kinds["page-tiny-window"] += 1
        elapsed = time.monotonic() - start
        time.sleep(1)
        line, _ = status_request(server.port)
        after = total_requests(server.port)
        routed = after - before - 2
        # A peer that closes after sending is served with what arrived; a head cut off inside a
        # line is malformed and refused (400) without reaching the routes; one that resets may be
        # gone before its bytes are read; one that sent nothing is not served.
        sure = kinds["request-close"]
        sent = sure + kinds["request-reset"] + kinds["page-tiny-window"]
        print(f"  {', '.join('%s %d' % kv for kv in kinds.items())} in {elapsed:.1f} s")
        print(f"  afterwards: {line}; requests that reached the routes {routed}, of {sure} closed after sending and {sent} with bytes"
              f" sent; RSS {server.rss_kib()} KiB; descriptors {server.open_fds()}")
        check(server.alive(), "server survived every early close (no signal death)")
        check(line == "HTTP/1.1 200 OK", "server answers afterwards")
        check(sure <= routed <= sent,
              "every closed-after-sending request was served; empty connections and cut-off heads"
              " were not")
        check(server.open_fds() < 32, "no descriptor left behind")
    finally:
        stderr = server.stop()
    check(stderr == "", "nothing on standard error")


# ---- slow-reader ---------------------------------------------------------------------------------

def slow_client(port, request):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    s.connect(("127.0.0.1", port))
    s.sendall(request)
    return s


def content_length(answer):
    m = re.search(rb"Content-Length: (\d+)\r\n", answer)
    return int(m.group(1)) if m else -1


def test_slow_reader(args):
    rate = args.rate
    print(f"== slow-reader: a ~1 MB status answer read at {rate / 1000:.0f} KB/s, and a reader that "
          "stops")
    server = Server(args.exe)
    try:
        # Control characters are written as \u00XX in JSON: 1 700 of them make a 10 KB event.
        path = "/../" + "\x01" * args.path_chars
        body = ('{"path":"' + path + '"}').encode()
        raw = (f"POST /api/waf-inspect HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}"
               "\r\n\r\n").encode() + body
        for _ in range(100):
            request(server.port, raw)
        status = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"

        # Steady: `rate` bytes per second in ten slices a second.
        s = slow_client(server.port, status)
        got = bytearray()
        started = time.monotonic()
        slice_bytes = max(1, rate // 10)
        while True:
            s.settimeout(30)
            try:
                chunk = s.recv(slice_bytes)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            time.sleep(len(chunk) / rate)
        elapsed = time.monotonic() - started
        s.close()
        head_end = got.find(b"\r\n\r\n")
        declared = content_length(got)
        body_got = len(got) - head_end - 4 if head_end >= 0 else 0
        print(f"  steady reader: {body_got} of {declared} body bytes in {elapsed:.1f} s "
              f"({len(got) / elapsed / 1000:.1f} KB/s)")
        check(declared > 900_000, "the answer is 1 MB or more")
        check(body_got == declared, "a slow but steady reader gets the whole answer")

        # Stalled: read 100 KB, then stop. Bytes sent after the answer started stay unread by the
        # server, so its close resets the connection and shows when it gave up.
        s = slow_client(server.port, status)
        got = bytearray()
        try:
            while len(got) < 100_000:
                chunk = s.recv(8192)
                if not chunk:
                    break
                got += chunk
                if len(got) == len(chunk):
                    s.sendall(b"unread")
                time.sleep(0.01)
        except OSError as e:
            print(f"  stalled reader: {e} after {len(got)} bytes, before it stopped reading")
        last_read = time.monotonic()
        poller = select.poll()
        poller.register(s, select.POLLERR | select.POLLHUP)
        events = poller.poll(40_000)
        gave_up = time.monotonic() - last_read
        s.close()
        print(f"  stalled reader: stopped after {len(got)} bytes; "
              + (f"the server gave up {gave_up:.1f} s later" if events else "never given up on"))
        check(bool(events) and 9.0 <= gave_up <= 13.0,
              "cut off about 10 s after its last progress")
        check(server.alive(), "server still running")
    finally:
        stderr = server.stop()
    check(stderr == "", "nothing on standard error")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("test", choices=["load", "idle", "fd-limit", "early-close", "slow-reader",
                                    "all"])
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "orvane-kestrix"))
    p.add_argument("--duration", type=int, default=None)
    p.add_argument("--connections", type=int, default=256)
    p.add_argument("--idle", type=int, default=1000)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--clients", type=int, default=3000)
    p.add_argument("--rate", type=int, default=50_000)
    p.add_argument("--path-chars", type=int, default=1700)
    args = p.parse_args()
    if not os.access(args.exe, os.X_OK):
        sys.exit(f"no executable at {args.exe} (make build, or pass --exe)")
    if args.test in ("load", "idle", "all") and shutil.which("wrk") is None:
        sys.exit("wrk is not installed (scripts/setup-bench installs it)")
    tests = {"load": test_load, "idle": test_idle, "fd-limit": test_fd_limit,
             "early-close": test_early_close, "slow-reader": test_slow_reader}
    chosen = list(tests) if args.test == "all" else [args.test]
    for name in chosen:
        duration = args.duration
        args.duration = duration or (60 if name == "load" else 8)
        tests[name](args)
        args.duration = duration
    if FAILED:
        print(f"FAILED: {len(FAILED)} check(s)")
        sys.exit(1)


if __name__ == "__main__":
    main()

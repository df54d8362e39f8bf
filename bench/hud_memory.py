#!/usr/bin/env python3
"""Memory of the HUD server, two parts, each on its own server:

idle   the resident set of an idle `orvane-kestrix run`, then with 1 000 idle connections open
       (connected, nothing sent), and the latency of GET /api/status for another client meanwhile,
       compared with the same requests before the idle connections were opened. The idle
       connections are opened and measured well within the server's 10 s request timeout.
burst  1 000 connections at once, each sending POST /api/waf-inspect with a 1 MiB - 1 body: the
       peak resident set (the kernel's high-water mark VmHWM), the answers by status (200, or 503
       when the request budget is spent), and the resident set 10 s after the last connection
       ended (memory freed after a burst must go back to the system).

    bench/hud_memory.py [--exe build/orvane-kestrix] [--idle 1000] [--burst 1000] [--settle 10]

--idle 0 or --burst 0 skips that part.
"""
import argparse
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field}")


def rss_kib(pid):
    return proc_status_kib(pid, "VmRSS")


def start_server(exe, command):
    port = free_port()
    proc = subprocess.Popen([exe, command, "--port", str(port)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    for line in proc.stdout:
        if b"[KESTRIX HUD]" in line:
            return proc, port
    proc.wait()
    sys.exit("server did not come online")


def stop_server(proc):
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def status_latencies(port, count=200):
    request = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    times = []
    for _ in range(count):
        started = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(request)
            while s.recv(65536):
                pass
        times.append((time.perf_counter() - started) * 1e6)
    return statistics.median(times), sorted(times)[int(len(times) * 0.99) - 1]


def idle_part(exe, count):
    port_proc = start_server(exe, "run")
    proc, port = port_proc
    idle = []
    try:
        time.sleep(1.0)
        rss_idle = rss_kib(proc.pid)
        before = status_latencies(port)
        rss_served = rss_kib(proc.pid)

        started = time.monotonic()
        for _ in range(count):
            idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
        time.sleep(2.5)
        rss_open = rss_kib(proc.pid)
        during = status_latencies(port)
        elapsed = time.monotonic() - started
        if elapsed > 10.0:
            print(f"warning: {elapsed:.1f} s spent, close to the server's request timeout")
    finally:
        for s in idle:
            s.close()
        stop_server(proc)

    print(f"idle run RSS                      {rss_idle / 1024:6.1f} MiB")
    print(f"after 200 status requests         {rss_served / 1024:6.1f} MiB")
    print(f"with {count} idle connections open  {rss_open / 1024:6.1f} MiB "
          f"(+{(rss_open - rss_served) / 1024:.1f} MiB)")
    print(f"GET /api/status latency, median / p99: {before[0]:.0f} / {before[1]:.0f} us before, "
          f"{during[0]:.0f} / {during[1]:.0f} us with the idle connections open")


def burst_request(body_size):
    """POST /api/waf-inspect with a JSON body of exactly `body_size` bytes (a long clean path)."""
    prefix, suffix = b'{"path":"/', b'"}'
    body = prefix + b"p" * (body_size - len(prefix) - len(suffix)) + suffix
    head = (f"POST /api/waf-inspect HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    return head + body


def burst_part(exe, count, body_size, settle):
    proc, port = start_server(exe, "run")
    request = memoryview(burst_request(body_size))
    sel = selectors.DefaultSelector()
    outcome = {}
    try:
        time.sleep(1.0)
        rss_before = rss_kib(proc.pid)
        state = {}
        started = time.monotonic()
        # Connected one after the other (the server's accept queue holds 128), then all send at
        # once.
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.setblocking(False)
            state[s] = [0, bytearray()]
        for s in state:
            sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
        deadline = started + 120
        while state and time.monotonic() < deadline:
            for key, events in sel.select(timeout=0.5):
                s = key.fileobj
                sent, got = state[s]
                result = None
                if events & selectors.EVENT_WRITE and sent < len(request):
                    try:
                        state[s][0] += s.send(request[sent:sent + 262144])
                    except BlockingIOError:
                        pass
                    except OSError:
                        # Refused before the body was all sent: the answer may be waiting.
                        sent = state[s][0] = len(request)
                    if state[s][0] >= len(request):
                        sel.modify(s, selectors.EVENT_READ)
                if events & selectors.EVENT_READ or sent >= len(request):
                    try:
                        chunk = s.recv(65536)
                        if chunk:
                            got += chunk
                        else:
                            result = got[:got.find(b"\r\n")].decode(errors="replace") or "closed"
                    except BlockingIOError:
                        pass
                    except OSError:
                        result = (got[:got.find(b"\r\n")].decode(errors="replace")
                                  if got.find(b"\r\n") > 0 else "reset before an answer")
                if result is not None:
                    outcome[result] = outcome.get(result, 0) + 1
                    sel.unregister(s)
                    s.close()
                    del state[s]
        elapsed = time.monotonic() - started
        for s in state:
            s.close()
        if state:
            outcome["unfinished"] = len(state)
        peak = proc_status_kib(proc.pid, "VmHWM")
        rss_end = rss_kib(proc.pid)
        time.sleep(settle)
        rss_settled = rss_kib(proc.pid)
    finally:
        sel.close()
        stop_server(proc)

    print(f"burst: {count} connections x POST /api/waf-inspect with a {body_size}-byte body, "
          f"done in {elapsed:.1f} s")
    print(f"  answers: {', '.join(f'{k}: {v}' for k, v in sorted(outcome.items()))}")
    print(f"  RSS before {rss_before / 1024:.1f} MiB, peak {peak / 1024:.1f} MiB, at the end "
          f"{rss_end / 1024:.1f} MiB, {settle} s later {rss_settled / 1024:.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(HERE, "..", "build", "orvane-kestrix"))
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--burst", type=int, default=1000)
    parser.add_argument("--body", type=int, default=1024 * 1024 - 1)
    parser.add_argument("--settle", type=float, default=10.0)
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = max(args.idle, args.burst) + 256
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    if args.idle:
        idle_part(args.exe, args.idle)
    if args.burst:
        burst_part(args.exe, args.burst, args.body, args.settle)


if __name__ == "__main__":
    main()

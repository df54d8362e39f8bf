#!/usr/bin/env python3
"""Memory of the HUD server: the resident set of an idle `orvane-kestrix run`, then with 1 000
idle connections open (connected, nothing sent), and the latency of GET /api/status for another
client meanwhile, compared with the same requests before the idle connections were opened.

    bench/hud_memory.py [--exe build/orvane-kestrix] [--idle 1000]

The idle connections are opened and measured well within the server's 10 s request timeout.
"""
import argparse
import os
import resource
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


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(HERE, "..", "build", "orvane-kestrix"))
    parser.add_argument("--idle", type=int, default=1000)
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = args.idle + 256
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))

    port = free_port()
    proc = subprocess.Popen([args.exe, "run", "--port", str(port)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    idle = []
    try:
        for line in proc.stdout:
            if b"[KESTRIX HUD]" in line:
                break
        else:
            sys.exit("server did not come online")
        time.sleep(1.0)
        rss_idle = rss_kib(proc.pid)
        before = status_latencies(port)
        rss_served = rss_kib(proc.pid)

        started = time.monotonic()
        for _ in range(args.idle):
            idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
        # Silent connections reach the server about a second after they connect (the listener
        # hands connections over once data arrives, or after that delay).
        time.sleep(2.5)
        rss_open = rss_kib(proc.pid)
        during = status_latencies(port)
        elapsed = time.monotonic() - started
        if elapsed > 10.0:
            print(f"warning: {elapsed:.1f} s spent, close to the server's request timeout")
    finally:
        for s in idle:
            s.close()
        proc.terminate()
        proc.wait(timeout=5)

    print(f"idle run RSS                      {rss_idle / 1024:6.1f} MiB")
    print(f"after 200 status requests         {rss_served / 1024:6.1f} MiB")
    print(f"with {args.idle} idle connections open  {rss_open / 1024:6.1f} MiB "
          f"(+{(rss_open - rss_served) / 1024:.1f} MiB)")
    print(f"GET /api/status latency, median / p99: {before[0]:.0f} / {before[1]:.0f} us before, "
          f"{during[0]:.0f} / {during[1]:.0f} us with the idle connections open")


if __name__ == "__main__":
    main()

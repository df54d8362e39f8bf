#!/usr/bin/env python3
"""The HUD server under inputs chosen to make the engine's state grow, against the real executable.

    bench/hud_hostile.py [--exe build/orvane-kestrix] [--hits 400000]

threats    100 inspections of 1 MiB request bodies whose "path" fills the body (each blocked as a
           path traversal), then GET /api/status: the answer must stay within 1 MiB and its median
           latency within 50 ms (each threat event keeps the first 8 KiB of its path).
analytics  --hits analytics hits (POST /api/analytics/hit) with a new path and a new address
           each, sent by wrk, then GET /api/status on that server and on a fresh one, taking
           turns: the median latency must stay within 2 x the fresh server's (the status reads
           counters, never the tallies), and the loaded server's RSS within 128 MiB (the tallies
           are bounded; the visitor set keeps 32-byte digests).

Each part starts its own servers on free ports and stops them by their PIDs (robust_hud.Server). Exit status 1 when a
check fails. wrk comes from the distribution's packages (scripts/setup-bench).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from robust_hud import FAILED, Server, check, request, status_request

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20


def post(port, path, body):
    raw = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    return request(port, raw, timeout=30)


def status_latencies_ms(ports, count):
    """Median latency in ms of GET /api/status on each server of `ports`, taking turns (after as
    many warm-up rounds), and the size of the last answer's body from each."""
    raw = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    times = [[] for _ in ports]
    sizes = [0 for _ in ports]
    for round in range(2 * count):
        for i, port in enumerate(ports):
            started = time.perf_counter()
            line, body = request(port, raw)
            if round >= count:
                times[i].append((time.perf_counter() - started) * 1e3)
            sizes[i] = len(body.encode())
            if line != "HTTP/1.1 200 OK":
                sys.exit(f"status answered {line}")
    return [statistics.median(t) for t in times], sizes


def test_threats(args):
    print("== threats: 100 inspections of 1 MiB bodies whose path fills them")
    server = Server(args.exe)
    try:
        prefix, suffix = b'{"path":"/../', b'"}'
        body = prefix + b"p" * (MIB - len(prefix) - len(suffix)) + suffix
        blocked = 0
        for _ in range(100):
            line, answer = post(server.port, "/api/waf-inspect", body)
            blocked += line == "HTTP/1.1 200 OK" and '"is_blocked":true' in answer
        check(blocked == 100, f"all 100 inspections answered and blocked ({blocked})")
        (median_ms,), (size,) = status_latencies_ms([server.port], 50)
        print(f"  GET /api/status: {size} bytes, median {median_ms:.2f} ms over 50 requests, "
              f"server RSS {server.rss_kib() / 1024:.1f} MiB")
        check(size <= MIB, "the status answer is at most 1 MiB")
        check(median_ms <= 50, "the status answer takes at most 50 ms (median)")
    finally:
        server.stop()


# One request per connection; every hit has a path and an address no other hit has.
WRK_HITS = r"""
local run = 0
local n = 0
init = function(args)
  run = tonumber(args[1])
end
request = function()
  n = n + 1
  local k = run * 4194304 + tid * 1048576 + n
  local ip = string.format("%d.%d.%d.%d", 10 + math.floor(k / 16777216),
                           math.floor(k / 65536) % 256, math.floor(k / 256) % 256, k % 256)
  local body = string.format('{"path":"/p/%d","ip":"%s","user_agent":"hostile","country":"IN"}',
                             k, ip)
  return wrk.format("POST", "/api/analytics/hit",
                    {["Content-Type"] = "application/json", ["Connection"] = "close"}, body)
end
"""
WRK_SETUP = r"""
local next_tid = 0
setup = function(thread)
  thread:set("tid", next_tid)
  next_tid = next_tid + 1
end
"""


def pageviews(port):
    _, body = status_request(port)
    return int(re.search(r'"total_pageviews":(\d+)', body).group(1)), \
        int(re.search(r'"unique_visitors":(\d+)', body).group(1))


def test_analytics(args):
    print(f"== analytics: {args.hits} hits with new paths and addresses")
    server = Server(args.exe)
    fresh = Server(args.exe)
    with tempfile.NamedTemporaryFile("w", suffix=".lua", delete=False) as f:
        f.write(WRK_SETUP + WRK_HITS)
        script = f.name
    try:
        rss_fresh = server.rss_kib()
        run = 0
        started = time.monotonic()
        while pageviews(server.port)[0] < args.hits:
            # At most four threads of at most 2^20 hits each per run keep every key unique.
            subprocess.run(["wrk", "-t", "2", "-c", "32", "-d", "3s", "--timeout", "5s",
                            "-s", script, f"http://127.0.0.1:{server.port}/", "--", str(run)],
                           check=True, capture_output=True, timeout=120)
            run += 1
        views, visitors = pageviews(server.port)
        elapsed = time.monotonic() - started
        rss = server.rss_kib()
        (loaded_ms, fresh_ms), _ = status_latencies_ms([server.port, fresh.port], 300)
        print(f"  {views} hits ({visitors} unique visitors) in {elapsed:.0f} s")
        print(f"  GET /api/status median, servers taking turns: fresh {fresh_ms:.3f} ms, after "
              f"the hits {loaded_ms:.3f} ms (ratio {loaded_ms / fresh_ms:.2f})")
        print(f"  RSS: at start {rss_fresh / 1024:.1f} MiB, after the hits {rss / 1024:.1f} MiB")
        check(visitors == views, "every hit was a new visitor")
        check(loaded_ms <= 2 * fresh_ms, "status latency at most 2 x the fresh server's")
        check(rss <= 128 * 1024, "RSS at most 128 MiB")
    finally:
        os.unlink(script)
        server.stop()
        fresh.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(HERE, "..", "build", "orvane-kestrix"))
    parser.add_argument("--hits", type=int, default=400_000)
    parser.add_argument("part", nargs="?", choices=["threats", "analytics", "all"], default="all")
    args = parser.parse_args()
    if args.part in ("threats", "all"):
        test_threats(args)
    if args.part in ("analytics", "all"):
        test_analytics(args)
    sys.exit(1 if FAILED else 0)


if __name__ == "__main__":
    main()

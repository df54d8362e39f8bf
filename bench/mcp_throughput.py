#!/usr/bin/env python3
"""Piped throughput of `orvane-kestrix mcp`.

A file of request lines is piped into the server and its replies are counted; the rate is
requests per second of wall time from start to the last reply. Each kind of request runs `--runs`
times and the median is reported.

Usage: mcp_throughput.py <orvane-kestrix> [--lines 200000] [--runs 5]
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

REQUESTS = {
    "tools/call kestrix_search": '{"jsonrpc":"2.0","id":%d,"method":"tools/call","params":'
                                 '{"name":"kestrix_search","arguments":{"query":"wordpres"}}}',
    "tools/list": '{"jsonrpc":"2.0","id":%d,"method":"tools/list"}',
}


def run_once(exe, path, expected):
    with open(path, "rb") as stdin:
        started = time.perf_counter()
        proc = subprocess.Popen([exe, "mcp"], stdin=stdin, stdout=subprocess.PIPE)
        replies = 0
        while True:
            chunk = proc.stdout.read(1 << 20)
            if not chunk:
                break
            replies += chunk.count(b"\n")
        proc.wait()
        elapsed = time.perf_counter() - started
    if replies != expected:
        raise SystemExit("expected %d replies, got %d" % (expected, replies))
    return expected / elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--lines", type=int, default=200_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    lines = max(1, min(args.lines, 2_000_000))
    runs = max(1, min(args.runs, 20))

    with tempfile.TemporaryDirectory() as tmp:
        for name, template in REQUESTS.items():
            path = os.path.join(tmp, "requests.jsonl")
            with open(path, "w") as f:
                for i in range(lines):
                    f.write(template % (i + 1) + "\n")
            rates = [run_once(args.exe, path, lines) for _ in range(runs)]
            print("%-26s %d lines  median %9.0f req/s  (min %.0f, max %.0f)" % (
                name, lines, statistics.median(rates), min(rates), max(rates)))


if __name__ == "__main__":
    main()

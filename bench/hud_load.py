#!/usr/bin/env python3
"""Load test of the HUD server against nginx, one request per connection.

Starts `orvane-kestrix ui --port P` and nginx (bench/nginx.conf: a fixed 1 KB JSON body,
keep-alive off) on free loopback ports, then runs wrk with "Connection: close" and 64 connections,
alternating between the servers round by round so all see the same machine state. Prints the
median requests per second of each target, the ratio against nginx and the socket errors. With
--peer another build (for example the one before a change) is measured in the same rounds.

    bench/hud_load.py [--exe build/orvane-kestrix] [--peer other/orvane-kestrix] [--rounds 5]
                      [--duration 5] [--threads 2]

Needs wrk and nginx (scripts/setup-bench installs them). Stops both servers when done.
"""
import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WAF_BODY = '{"path":"/products/42","query":"id=42&sort=price","user_agent":"Mozilla/5.0","body":""}'


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit(f"server exited early with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"nothing listening on port {port}")


def start_nginx(scratch):
    port = free_port()
    os.makedirs(os.path.join(scratch, "tmp"), exist_ok=True)
    conf = os.path.join(scratch, "nginx.conf")
    shutil.copy(os.path.join(HERE, "nginx.conf"), conf)
    with open(os.path.join(scratch, "listen.conf"), "w") as f:
        f.write(f"listen 127.0.0.1:{port} backlog=128;\n")
    proc = subprocess.Popen(["nginx", "-p", scratch, "-c", conf, "-e", "stderr"],
                            stdout=subprocess.DEVNULL)
    wait_for_port(port, proc)
    return proc, port


def start_hud(exe):
    port = free_port()
    proc = subprocess.Popen([exe, "ui", "--port", str(port)], stdout=subprocess.DEVNULL)
    wait_for_port(port, proc)
    return proc, port


def run_wrk(url, args, script=None):
    cmd = ["wrk", "-t", str(args.threads), "-c", str(args.connections), "-d", f"{args.duration}s",
           "-H", "Connection: close", "--timeout", "5s"]
    if script:
        cmd += ["-s", script]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True,
                         timeout=args.duration + 30).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    errors = 0
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        errors = sum(int(x) for x in m.groups())
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rps, errors, int(non2xx.group(1)) if non2xx else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(HERE, "..", "build", "orvane-kestrix"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--duration", type=int, default=5)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--peer", help="a second executable measured in the same rounds")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="hud-load-")
    waf_script = os.path.join(scratch, "waf.lua")
    with open(waf_script, "w") as f:
        f.write('wrk.method = "POST"\n'
                'wrk.headers["Content-Type"] = "application/json"\n'
                f"wrk.body = '{WAF_BODY}'\n")

    nginx, nginx_port = start_nginx(scratch)
    servers = [("", start_hud(args.exe))]
    if args.peer:
        servers.append(("peer ", start_hud(args.peer)))
    targets = [("nginx", f"http://127.0.0.1:{nginx_port}/", None)]
    for tag, (_, port) in servers:
        targets += [(tag + "status", f"http://127.0.0.1:{port}/api/status", None),
                    (tag + "waf", f"http://127.0.0.1:{port}/api/waf-inspect", waf_script)]
    results = {name: [] for name, _, _ in targets}
    errors = {name: 0 for name, _, _ in targets}
    try:
        for round_no in range(args.rounds):
            for name, url, script in targets:
                rps, errs, non2xx = run_wrk(url, args, script)
                results[name].append(rps)
                errors[name] += errs + non2xx
                print(f"round {round_no + 1} {name:11} {rps:10.0f} req/s  errors {errs}"
                      f"  non-2xx {non2xx}", flush=True)
    finally:
        for proc in [proc for _, (proc, _) in servers] + [nginx]:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(scratch, ignore_errors=True)

    base = statistics.median(results["nginx"])
    print(f"\nmedian req/s over {args.rounds} alternating rounds, {args.connections} connections, "
          "Connection: close")
    print(f"  nginx 1 KB body              {base:10.0f}  errors {errors['nginx']}")
    for tag, _ in servers:
        for name, label in (("status", "GET /api/status"), ("waf", "POST /api/waf-inspect")):
            med = statistics.median(results[tag + name])
            print(f"  {tag + label:28} {med:10.0f}  {med / base:5.2f} x nginx  "
                  f"errors {errors[tag + name]}")


if __name__ == "__main__":
    main()

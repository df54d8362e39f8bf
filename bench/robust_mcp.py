#!/usr/bin/env python3
"""Fault tests of the stdio tool server (`orvane-kestrix mcp`), each bounded in size and time.

    bench/robust_mcp.py closed-stdout [--exe build/orvane-kestrix]
    bench/robust_mcp.py random-bytes  [--exe ...] [--megabytes 100]
    bench/robust_mcp.py random-text   [--exe ...] [--megabytes 100]
    bench/robust_mcp.py json-lines    [--exe ...] [--megabytes 100]
    bench/robust_mcp.py all           [--exe ...]

closed-stdout  A client that closes the server's standard output early: before the first reply,
               and after reading a few replies while requests keep coming. The server must end by
               itself with an exit status (never a signal), write nothing on standard error.
random-bytes   --megabytes of random bytes on standard input. Random bytes are not UTF-8, so the
               server must end quietly at the first bad line, with status 0 and no signal.
random-text    --megabytes of random bytes with every ill-formed sequence replaced by U+FFFD, so
               the server reads it all: every non-blank line gets the parse error reply (a line
               of random text can also be blank after trimming); exit status 0 at the end.
json-lines     --megabytes of random JSON-like lines (valid UTF-8: requests of every method, ids of
               every type, mutated and truncated requests, deep nesting, long strings and numbers).
               Every reply must be one line of JSON with "jsonrpc":"2.0"; there can be no more
               replies than lines; the server must exit 0 when the input ends.

Peak RSS comes from the kernel's accounting of the finished server (wait4).
"""
import argparse
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FAILED = []
TIME_LIMIT = 300  # seconds any one server run may take


def check(ok, what):
    print(("  ok    " if ok else "  FAIL  ") + what, flush=True)
    if not ok:
        FAILED.append(what)


def describe(status):
    return f"signal {-status}" if status < 0 else f"exit status {status}"


def start(exe):
    return subprocess.Popen([exe, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def finish(proc):
    """Waits for the server (killing it by its PID past the time limit). Returns the exit status
    (negative: the signal that ended it), its standard error and its peak RSS in KiB."""
    err = []
    t = threading.Thread(target=lambda: err.append(proc.stderr.read()))
    t.start()
    watchdog = threading.Timer(TIME_LIMIT, lambda: os.kill(proc.pid, signal.SIGKILL))
    watchdog.start()
    _, raw, usage = os.wait4(proc.pid, 0)
    watchdog.cancel()
    proc.returncode = os.waitstatus_to_exitcode(raw)
    t.join()
    proc.stderr.close()
    if os.WIFSIGNALED(raw) and os.WTERMSIG(raw) == signal.SIGKILL:
        check(False, f"server ended within {TIME_LIMIT} s")
    return proc.returncode, err[0], usage.ru_maxrss


def feed(proc, chunks):
    """Writes the chunks to the server's stdin until they run out or the server stops reading."""
    written = 0
    try:
        for chunk in chunks:
            proc.stdin.write(chunk)
            written += len(chunk)
        proc.stdin.close()
    except (BrokenPipeError, ConnectionResetError):
        pass
    return written


# ---- closed-stdout -------------------------------------------------------------------------------

def request_lines(count):
    line = (b'{"jsonrpc":"2.0","id":%d,"method":"tools/call","params":{"name":"kestrix_search",'
            b'"arguments":{"query":"laptop"}}}\n')
    for i in range(count):
        yield line % i


def test_closed_stdout(args):
    print("== closed-stdout: the client closes the server's standard output early")
    # Before any reply: stdout is closed at once, then 200 000 requests are written.
    proc = start(args.exe)
    proc.stdout.close()
    t0 = time.monotonic()
    written = feed(proc, (b"".join(request_lines(1000)) for _ in range(200)))
    status, err, rss = finish(proc)
    print(f"  closed at once: wrote {written} bytes; {describe(status)} after "
          f"{time.monotonic() - t0:.2f} s; stderr {len(err)} bytes; peak RSS {rss} KiB")
    check(status >= 0, "no signal death when stdout is closed before the first reply")
    check(err == b"", "nothing on standard error")

    # After a few replies: read 10 reply lines, close, keep writing.
    proc = start(args.exe)
    replies = []

    def reader():
        for _ in range(10):
            replies.append(proc.stdout.readline())
        proc.stdout.close()

    t = threading.Thread(target=reader)
    t.start()
    t0 = time.monotonic()
    written = feed(proc, (b"".join(request_lines(1000)) for _ in range(200)))
    t.join()
    status, err, rss = finish(proc)
    good = sum(1 for r in replies if json.loads(r).get("jsonrpc") == "2.0")
    print(f"  closed after {len(replies)} replies ({good} well-formed): wrote {written} bytes; "
          f"{describe(status)} after {time.monotonic() - t0:.2f} s; stderr {len(err)} bytes")
    check(good == 10, "the replies before the close are whole JSON lines")
    check(status >= 0, "no signal death when stdout is closed mid-stream")
    check(err == b"", "nothing on standard error")


# ---- random-bytes --------------------------------------------------------------------------------

def test_random_bytes(args):
    total = args.megabytes * 1024 * 1024
    print(f"== random-bytes: {args.megabytes} MB of random bytes on standard input")
    rng = random.Random(args.seed)
    proc = start(args.exe)
    out = []
    t = threading.Thread(target=lambda: out.append(proc.stdout.read()))
    t.start()
    t0 = time.monotonic()
    chunk = 1 << 16
    written = feed(proc, (rng.randbytes(chunk) for _ in range(total // chunk)))
    t.join()
    proc.stdout.close()
    status, err, rss = finish(proc)
    print(f"  the server read until the first invalid line and ended: wrote {written} bytes, "
          f"{describe(status)} after {time.monotonic() - t0:.2f} s, {len(out[0])} reply bytes, "
          f"stderr {len(err)} bytes, peak RSS {rss} KiB")
    check(status == 0, "ends with status 0 (no crash, no signal)")
    check(err == b"", "nothing on standard error")
    # Replies can only come from lines before the first invalid byte; each is a whole JSON line.
    for line in out[0].splitlines():
        if json.loads(line).get("jsonrpc") != "2.0":
            check(False, "every reply is a JSON-RPC line")
            break


def test_random_text(args):
    total = args.megabytes * 1024 * 1024
    print(f"== random-text: {args.megabytes} MB of random bytes made valid UTF-8 on standard input")
    rng = random.Random(args.seed)
    proc = start(args.exe)
    counts = {"lines": 0, "replies": 0, "bad": 0}

    def reader():
        for line in proc.stdout:
            counts["replies"] += 1
            v = json.loads(line)
            if v.get("id", 0) is not None or v.get("error", {}).get("code") != -32700:
                counts["bad"] += 1

    t = threading.Thread(target=reader)
    t.start()
    t0 = time.monotonic()

    def chunks():
        sent = 0
        while sent < total:
            # Ill-formed sequences become U+FFFD, so every line is UTF-8 and the server reads on.
            chunk = rng.randbytes(1 << 16).decode("utf-8", "replace").encode()
            counts["lines"] += chunk.count(b"\n")
            sent += len(chunk)
            yield chunk

    written = feed(proc, chunks())
    t.join()
    proc.stdout.close()
    status, err, rss = finish(proc)
    print(f"  wrote {written} bytes in {counts['lines']} lines; {counts['replies']} replies "
          f"({counts['bad']} other than the parse error reply); {describe(status)} after "
          f"{time.monotonic() - t0:.1f} s; stderr {len(err)} bytes; peak RSS {rss} KiB")
    check(written >= total, "the server read the whole input")
    check(status == 0, "exits 0 when the input ends (no crash, no signal)")
    check(counts["bad"] == 0, "every reply is the parse error reply")
    check(0 < counts["replies"] <= counts["lines"] + 1, "at most one reply per line")
    check(err == b"", "nothing on standard error")
    check(rss < 64 * 1024, "peak RSS below 64 MiB")


# ---- json-lines ----------------------------------------------------------------------------------

METHODS = ["initialize", "tools/list", "tools/call", "ping", "notifications/initialized",
           "resources/list", "", "tools/call\u00a0", "\u00e9t\u00e9"]
TOOLS = ["kestrix_search", "kestrix_waf_inspect", "kestrix_purge_cache", "kestrix_backup_hot",
         "kestrix_status", "nope", ""]
KEYS = ["query", "path", "query_string", "user_agent", "body", "domain", "bucket", "name",
        "arguments", "id", "method", "params", "jsonrpc"]
STRINGS = ["", "laptop", "../etc/passwd", "1' or '1'='1", "<script>", "\u00e9\u00e8\u4e2d\U0001F600",
           "\\u0000", "a\\\"b", "\\ud800", "x" * 300, "\u2028", "sqlmap/1.0"]


def json_value(rng, depth=0):
    k = rng.randrange(10 if depth < 6 else 6)
    if k == 0:
        return rng.choice(["null", "true", "false"])
    if k == 1:
        return str(rng.randrange(-10**6, 10**6))
    if k == 2:
        return rng.choice(["-0", "1e20", "1.5e-7", "18446744073709551616", "-9223372036854775809",
                           "1e400", "0.1", "01", "1.", "-", "2.0", "123456789012345678901234567890"])
    if k in (3, 4, 5):
        return json.dumps(rng.choice(STRINGS), ensure_ascii=rng.random() < 0.5)
    if k in (6, 7):
        return "[" + ",".join(json_value(rng, depth + 1) for _ in range(rng.randrange(4))) + "]"
    return "{" + ",".join(f'"{rng.choice(KEYS)}":{json_value(rng, depth + 1)}'
                          for _ in range(rng.randrange(4))) + "}"


def json_request(rng):
    members = []
    if rng.random() < 0.95:
        members.append('"jsonrpc":"2.0"')
    if rng.random() < 0.85:
        members.append('"id":' + json_value(rng, 5))
    if rng.random() < 0.95:
        members.append('"method":' + json.dumps(rng.choice(METHODS)))
    if rng.random() < 0.7:
        args = ",".join(f'"{rng.choice(KEYS)}":{json_value(rng, 4)}' for _ in range(rng.randrange(4)))
        members.append('"params":{"name":%s,"arguments":{%s}}'
                       % (json.dumps(rng.choice(TOOLS)), args))
    rng.shuffle(members)
    if rng.random() < 0.1:  # positional form
        return "[" + ",".join(m.split(":", 1)[1] for m in members) + "]"
    return "{" + ",".join(members) + "}"


def mutate(rng, line):
    k = rng.randrange(8)
    if k == 0 and line:
        i = rng.randrange(len(line))
        return line[:i]  # truncated
    if k == 1 and line:
        i = rng.randrange(len(line))
        return line[:i] + rng.choice("{}[],:\"\\ 0e-") + line[i:]
    if k == 2:
        n = rng.randrange(100, 200)
        return "[" * n + "]" * n  # past the depth limit
    if k == 3:
        return " \t\u00a0" + line + "\u3000 \r"
    if k == 4:
        return line + line  # trailing characters
    return line


def json_lines(rng, total):
    """Chunks of about 1 MiB of lines until `total` bytes; returns (chunks, line count) lazily."""
    pool = [(mutate(rng, json_request(rng)) if rng.random() < 0.3 else json_request(rng)).encode()
            + b"\n" for _ in range(20000)]
    pool += [b"\n", b"   \n", b"\r\n"]
    sent = 0
    while sent < total:
        chunk = b"".join(rng.choices(pool, k=4000))
        sent += len(chunk)
        yield chunk


def test_json_lines(args):
    total = args.megabytes * 1024 * 1024
    print(f"== json-lines: {args.megabytes} MB of random JSON-like lines on standard input")
    rng = random.Random(args.seed)
    proc = start(args.exe)
    counts = {"lines": 0, "replies": 0, "parse_errors": 0, "errors": 0, "bad": 0}

    def reader():
        for line in proc.stdout:
            counts["replies"] += 1
            try:
                v = json.loads(line)
            except ValueError:
                counts["bad"] += 1
                continue
            if not isinstance(v, dict) or v.get("jsonrpc") != "2.0" or "id" not in v:
                counts["bad"] += 1
            elif "error" in v:
                parse = isinstance(v["error"], dict) and v["error"].get("code") == -32700
                counts["parse_errors" if parse else "errors"] += 1

    t = threading.Thread(target=reader)
    t.start()
    t0 = time.monotonic()

    def counted():
        for chunk in json_lines(rng, total):
            counts["lines"] += chunk.count(b"\n")
            yield chunk

    written = feed(proc, counted())
    t.join()
    proc.stdout.close()
    status, err, rss = finish(proc)
    elapsed = time.monotonic() - t0
    print(f"  wrote {written} bytes in {counts['lines']} lines; {counts['replies']} replies "
          f"({counts['parse_errors']} parse errors, {counts['errors']} other errors, "
          f"{counts['bad']} malformed); {describe(status)} after "
          f"{elapsed:.1f} s; stderr {len(err)} bytes; peak RSS {rss} KiB")
    check(written >= total, "the server read the whole input")
    check(status == 0, "exits 0 when the input ends (no crash, no signal)")
    check(counts["bad"] == 0, "every reply is one JSON-RPC line with an id")
    check(0 < counts["replies"] <= counts["lines"], "at most one reply per line")
    # Nothing grows with the number of requests: the engine's lists are capped and the input
    # buffer holds one line at a time.
    check(rss < 64 * 1024, "peak RSS below 64 MiB")
    check(err == b"", "nothing on standard error")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("test",
                   choices=["closed-stdout", "random-bytes", "random-text", "json-lines", "all"])
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "orvane-kestrix"))
    p.add_argument("--megabytes", type=int, default=100)
    p.add_argument("--seed", type=int, default=5)
    args = p.parse_args()
    if not os.access(args.exe, os.X_OK):
        sys.exit(f"no executable at {args.exe} (make build, or pass --exe)")
    tests = {"closed-stdout": test_closed_stdout, "random-bytes": test_random_bytes,
             "random-text": test_random_text, "json-lines": test_json_lines}
    for name in (list(tests) if args.test == "all" else [args.test]):
        tests[name](args)
    if FAILED:
        print(f"FAILED: {len(FAILED)} check(s)")
        sys.exit(1)


if __name__ == "__main__":
    main()

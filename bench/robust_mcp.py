#!/usr/bin/env python3
"""Fault tests of the stdio tool server (`orvane-kestrix mcp`), each bounded in size and time.

    bench/robust_mcp.py closed-stdout [--exe build/orvane-kestrix]
    bench/robust_mcp.py random-bytes  [--exe ...] [--megabytes 100]
    bench/robust_mcp.py random-text   [--exe ...] [--megabytes 100]
    bench/robust_mcp.py json-lines    [--exe ...] [--megabytes 100]
    bench/robust_mcp.py long-lines    [--exe ...] [--line-megabytes 20]
    bench/robust_mcp.py all           [--exe ...]

closed-stdout  A client that closes the server's standard output early: before the first reply,
               and after reading a few replies while requests keep coming. The server must end by
               itself with an exit status (never a signal), write nothing on standard error.
random-bytes   --megabytes of random bytes on standard input. Random bytes are rarely UTF-8: the
               server must read it all, answer every line that is not valid UTF-8 with the parse
               error naming invalid UTF-8 (any other line that is not blank with a parse error
               too), and exit 0 when the input ends.
random-text    --megabytes of random bytes with every ill-formed sequence replaced by U+FFFD, so
               the server reads it all: every non-blank line gets the parse error reply (a line
               of random text can also be blank after trimming); exit status 0 at the end.
json-lines     --megabytes of random JSON-like lines (valid UTF-8: requests of every method, ids of
               every type, mutated and truncated requests, deep nesting, long strings and numbers).
               Every reply must be one line of JSON with "jsonrpc":"2.0"; there can be no more
               replies than lines; the server must exit 0 when the input ends.
long-lines     One request line of --line-megabytes each (and a 60 MB one), one server per line:
               numbers, objects and strings under params and in members and arguments that the
               method does not use, long names, a line that is not UTF-8, and ids of every shape
               (numbers, short strings, distinct keys, one repeated key, nesting to the depth
               limit), which are echoed. Where the server reads the bytes or echoes them, its peak
               RSS must stay within 4 x the line + 16 MiB, and an echoed id must read as the id
               sent. Lines whose bytes the server keeps or multiplies (a tool's own arguments, a
               string described in an error) are measured and shown, not held to the bound.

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


# ---- random-bytes, random-text -------------------------------------------------------------------

def stream_through(exe, chunks, on_reply):
    """Starts a server, hands each of its reply lines to `on_reply` (in a reader thread) while the
    chunks are written to its standard input, and waits for it to end. Returns the bytes written,
    the exit status, standard error, the peak RSS in KiB and the seconds taken."""
    proc = start(exe)

    def reader():
        for line in proc.stdout:
            on_reply(line)

    t = threading.Thread(target=reader)
    t.start()
    t0 = time.monotonic()
    written = feed(proc, chunks)
    t.join()
    proc.stdout.close()
    status, err, rss = finish(proc)
    return written, status, err, rss, time.monotonic() - t0


def check_whole_input_served(written, total, status, err, rss):
    check(written >= total, "the server read the whole input")
    check(status == 0, "exits 0 when the input ends (no crash, no signal)")
    check(err == b"", "nothing on standard error")
    # Nothing grows with the number of requests: the engine's lists are capped and the input
    # buffer holds one line at a time.
    check(rss < 64 * 1024, "peak RSS below 64 MiB")


def is_parse_error(reply):
    return reply.get("id", 0) is None and reply.get("error", {}).get("code") == -32700


def valid_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def test_random_bytes(args):
    total = args.megabytes * 1024 * 1024
    print(f"== random-bytes: {args.megabytes} MB of random bytes on standard input")
    rng = random.Random(args.seed)
    counts = {"lines": 0, "invalid": 0, "replies": 0, "utf8_errors": 0, "bad": 0}

    def on_reply(line):
        counts["replies"] += 1
        v = json.loads(line)
        if not is_parse_error(v):
            counts["bad"] += 1
        elif "invalid UTF-8 at line 1 column " in v["error"]["message"]:
            counts["utf8_errors"] += 1

    def chunks():
        rest = b""
        for _ in range(total // (1 << 16)):
            chunk = rng.randbytes(1 << 16)
            lines = (rest + chunk).split(b"\n")
            rest = lines.pop()
            counts["lines"] += len(lines)
            counts["invalid"] += sum(1 for ln in lines if not valid_utf8(ln.removesuffix(b"\r")))
            yield chunk
        counts["lines"] += 1
        counts["invalid"] += 0 if valid_utf8(rest.removesuffix(b"\r")) else 1

    written, status, err, rss, seconds = stream_through(args.exe, chunks(), on_reply)
    print(f"  wrote {written} bytes in {counts['lines']} lines ({counts['invalid']} not UTF-8); "
          f"{counts['replies']} replies ({counts['utf8_errors']} naming invalid UTF-8, "
          f"{counts['bad']} other than a parse error); {describe(status)} after {seconds:.1f} s; "
          f"stderr {len(err)} bytes; peak RSS {rss} KiB")
    check_whole_input_served(written, total, status, err, rss)
    check(counts["bad"] == 0, "every reply is a parse error reply")
    check(counts["utf8_errors"] == counts["invalid"], "every line that is not UTF-8 is answered so")
    check(counts["replies"] <= counts["lines"], "at most one reply per line")


def test_random_text(args):
    total = args.megabytes * 1024 * 1024
    print(f"== random-text: {args.megabytes} MB of random bytes made valid UTF-8 on standard input")
    rng = random.Random(args.seed)
    counts = {"lines": 0, "replies": 0, "bad": 0}

    def on_reply(line):
        counts["replies"] += 1
        counts["bad"] += 0 if is_parse_error(json.loads(line)) else 1

    def chunks():
        sent = 0
        while sent < total:
            # Ill-formed sequences become U+FFFD, so every line is UTF-8.
            chunk = rng.randbytes(1 << 16).decode("utf-8", "replace").encode()
            counts["lines"] += chunk.count(b"\n")
            sent += len(chunk)
            yield chunk

    written, status, err, rss, seconds = stream_through(args.exe, chunks(), on_reply)
    print(f"  wrote {written} bytes in {counts['lines']} lines; {counts['replies']} replies "
          f"({counts['bad']} other than the parse error reply); {describe(status)} after "
          f"{seconds:.1f} s; stderr {len(err)} bytes; peak RSS {rss} KiB")
    check_whole_input_served(written, total, status, err, rss)
    check(counts["bad"] == 0, "every reply is the parse error reply")
    check(0 < counts["replies"] <= counts["lines"] + 1, "at most one reply per line")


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
    counts = {"lines": 0, "replies": 0, "parse_errors": 0, "errors": 0, "bad": 0}

    def on_reply(line):
        counts["replies"] += 1
        try:
            v = json.loads(line)
        except ValueError:
            counts["bad"] += 1
            return
        if not isinstance(v, dict) or v.get("jsonrpc") != "2.0" or "id" not in v:
            counts["bad"] += 1
        elif "error" in v:
            counts["parse_errors" if is_parse_error(v) else "errors"] += 1

    def counted():
        for chunk in json_lines(rng, total):
            counts["lines"] += chunk.count(b"\n")
            yield chunk

    written, status, err, rss, seconds = stream_through(args.exe, counted(), on_reply)
    print(f"  wrote {written} bytes in {counts['lines']} lines; {counts['replies']} replies "
          f"({counts['parse_errors']} parse errors, {counts['errors']} other errors, "
          f"{counts['bad']} malformed); {describe(status)} after "
          f"{seconds:.1f} s; stderr {len(err)} bytes; peak RSS {rss} KiB")
    check_whole_input_served(written, total, status, err, rss)
    check(counts["bad"] == 0, "every reply is one JSON-RPC line with an id")
    check(0 < counts["replies"] <= counts["lines"], "at most one reply per line")


# ---- long-lines ----------------------------------------------------------------------------------

def numbers(size):
    """A JSON array of zeros of about `size` bytes: two bytes per element, the most elements per
    byte a value can have."""
    return b"[" + b",".join([b"0"] * (size // 2)) + b"]"


def objects(size):
    return b"[" + b",".join([b'{"a":0}'] * (size // 8)) + b"]"


def escaped_string(size):
    return b'"' + b"\\u00e9" * (size // 6) + b'"'


def short_strings(size):
    return b"[" + b",".join([b'"ab"'] * (size // 5)) + b"]"


def distinct_keys(size):
    """An object of distinct four-letter keys (nine bytes a member), in a shuffled order."""
    letters = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"
    keys = [bytes((letters[i >> 18], letters[(i >> 12) & 63], letters[(i >> 6) & 63],
                   letters[i & 63])) for i in range(size // 9)]
    random.Random(1).shuffle(keys)
    return b"{" + b",".join(b'"%s":0' % k for k in keys) + b"}"


def repeated_key(size):
    return b"{" + b",".join([b'"a":0'] * (size // 6)) + b"}"


def deep_nesting(size):
    """An array of values nested to the depth limit when they stand as a request's id: the
    request is level 1, the array level 2, then 124 objects and one innermost array."""
    element = b'{"b":1,"a":' * 124 + b"[0]" + b"}" * 124
    return b"[" + b",".join([element] * max(1, size // (len(element) + 1))) + b"]"


def id_request(id_text):
    return b'{"jsonrpc":"2.0","id":%s,"method":"ping"}' % id_text


def tool_call(name, arguments):
    return (b'{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s","arguments":%s}}'
            % (name, arguments))


# (name, line maker taking a size, held to the bound)
LONG_LINES = [
    ("numbers under params of ping",
     lambda n: b'{"jsonrpc":"2.0","id":1,"method":"ping","params":%s}' % numbers(n), True),
    ("objects under params of tools/list",
     lambda n: b'{"jsonrpc":"2.0","id":1,"method":"tools/list","params":%s}' % objects(n), True),
    ("escaped string under params of initialize",
     lambda n: b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":%s}' % escaped_string(n),
     True),
    ("numbers under params of an unknown method, as a notification",
     lambda n: b'{"jsonrpc":"2.0","method":"nope","params":%s}' % numbers(n), True),
    ("numbers in an unknown member",
     lambda n: b'{"jsonrpc":"2.0","id":1,"method":"ping","extra":%s}' % numbers(n), True),
    ("numbers in an unused argument of kestrix_search",
     lambda n: tool_call(b"kestrix_search", b'{"query":"wordpres","unused":%s}' % numbers(n)),
     True),
    ("numbers in an unused member of tools/call params",
     lambda n: b'{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrix_status",'
               b'"other":%s}}' % numbers(n), True),
    ("numbers, then a syntax error at the end",
     lambda n: b'{"jsonrpc":"2.0","id":1,"method":"ping","params":%s x' % numbers(n), True),
    ("numbers, then a byte that is not UTF-8",
     lambda n: b'{"jsonrpc":"2.0","id":1,"method":"ping","params":%s\xff}' % numbers(n), True),
    ("a long method name",
     lambda n: b'{"jsonrpc":"2.0","id":1,"method":"%s"}' % (b"m" * n), True),
    ("a long unknown tool name (echoed in the result)",
     lambda n: b'{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s"}}' % (b"x" * n),
     True),
    ("a long path for kestrix_waf_inspect",
     lambda n: tool_call(b"kestrix_waf_inspect", b'{"path":"%s"}' % (b"A" * n)), True),
    ("a long domain for kestrix_purge_cache (echoed in the result)",
     lambda n: tool_call(b"kestrix_purge_cache", b'{"domain":"%s"}' % (b"a" * n)), True),
    ("numbers as the id (echoed)", lambda n: id_request(numbers(n)), True),
    ("short strings as the id (echoed)", lambda n: id_request(short_strings(n)), True),
    ("an object of distinct keys as the id (echoed, sorted)",
     lambda n: id_request(distinct_keys(n)), True),
    ("an object of one repeated key as the id (echoed: the last)",
     lambda n: id_request(repeated_key(n)), True),
    ("values nested to the depth limit as the id (echoed, sorted)",
     lambda n: id_request(deep_nesting(n)), True),
    ("a long domain for kestrix_backup_hot (kept in the vault, three times in the record)",
     lambda n: tool_call(b"kestrix_backup_hot", b'{"domain":"%s"}' % (b"a." * (n // 2))), False),
    ("a long query of short words for kestrix_search",
     lambda n: tool_call(b"kestrix_search", b'{"query":"%s"}' % (b"ab " * (n // 3))), False),
    ("a top-level string of U+0085 (described as \\u{85} in the error)",
     lambda n: b'"%s"' % ("\u0085".encode() * (n // 2)), False),
]


MARK = b'{"jsonrpc":"2.0","id":"mark","method":"ping"}'
MARK_REPLY = b'{"jsonrpc":"2.0","id":"mark","result":{}}\n'


def peak_rss_of(exe, line):
    """Runs one server on `line`, followed by a ping whose reply marks the end of its work.
    Returns (status, replies before the mark, stderr, peak KiB). The peak is the kernel's high-water
    mark of the server's own memory (VmHWM), read while it waits for more input: unlike the
    rusage of a child, it does not include the memory of the process that started it."""
    proc = start(exe)
    writer = threading.Thread(target=lambda: feed_open(proc, [line + b"\n", MARK + b"\n"]))
    writer.start()
    out = bytearray()
    while not out.endswith(MARK_REPLY):
        chunk = proc.stdout.read1(1 << 20)
        if not chunk:
            break
        out += chunk
    with open(f"/proc/{proc.pid}/status") as f:
        hwm = next(int(ln.split()[1]) for ln in f if ln.startswith("VmHWM:"))
    writer.join()
    proc.stdin.close()
    proc.stdout.read()
    proc.stdout.close()
    status, err, _ = finish(proc)
    return status, bytes(out.removesuffix(MARK_REPLY)), err, hwm


def feed_open(proc, chunks):
    """Writes the chunks to the server's stdin and leaves it open."""
    try:
        for chunk in chunks:
            proc.stdin.write(chunk)
        proc.stdin.flush()
    except (BrokenPipeError, ConnectionResetError):
        pass


def test_long_lines(args):
    print(f"== long-lines: one line per server, peak RSS against 4 x the line + 16 MiB")
    runs = [(name, make, bounded, args.line_megabytes) for name, make, bounded in LONG_LINES]
    runs.insert(1, (LONG_LINES[0][0], LONG_LINES[0][1], True, 60))
    for name, make, bounded, megabytes in runs:
        line = make(megabytes * 1000 * 1000)
        bound = (4 * len(line) + 16 * 1024 * 1024) // 1024
        t0 = time.monotonic()
        status, out, err, rss = peak_rss_of(args.exe, line)
        replies = out.count(b"\n")
        print(f"  {len(line) / 1e6:6.1f} MB  {name}: peak RSS {rss} KiB "
              f"({rss / (len(line) / 1024):.2f} x the line; bound {bound} KiB), {replies} reply, "
              f"{describe(status)} after {time.monotonic() - t0:.2f} s")
        check(status == 0 and err == b"", f"{name}: exit 0, nothing on standard error")
        check(replies <= 1 and (replies == 1) == (b'"id":1' in line or b'"id":[' in line or
                                                   b'"id":{' in line or line.startswith(b'"')),
              f"{name}: one reply when the line asks for one")
        if replies == 1 and b'"id":1' not in line and b'"id":' in line:
            check(json.loads(out)["id"] == json.loads(line)["id"],
                  f"{name}: the reply echoes the id")
        if bounded:
            check(rss <= bound, f"{name}: peak RSS within 4 x the line + 16 MiB")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("test", choices=["closed-stdout", "random-bytes", "random-text", "json-lines",
                                    "long-lines", "all"])
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "orvane-kestrix"))
    p.add_argument("--megabytes", type=int, default=100)
    p.add_argument("--line-megabytes", type=int, default=20)
    p.add_argument("--seed", type=int, default=5)
    args = p.parse_args()
    if not os.access(args.exe, os.X_OK):
        sys.exit(f"no executable at {args.exe} (make build, or pass --exe)")
    tests = {"closed-stdout": test_closed_stdout, "random-bytes": test_random_bytes,
             "random-text": test_random_text, "json-lines": test_json_lines,
             "long-lines": test_long_lines}
    for name in (list(tests) if args.test == "all" else [args.test]):
        tests[name](args)
    if FAILED:
        print(f"FAILED: {len(FAILED)} check(s)")
        sys.exit(1)


if __name__ == "__main__":
    main()

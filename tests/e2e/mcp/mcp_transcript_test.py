#!/usr/bin/env python3
"""Transcript tests of `orvane-kestrix mcp`: request lines in, reply lines out.

Each session runs one server process. A session is a table of (request line, expected reply line)
rows; None as the expected reply means the line must produce no reply at all. The session's whole
output must be exactly the expected replies in order, standard error must stay empty and the
process must exit with status 0.

Only what varies between runs is masked: timestamps, epoch seconds, the node id and the uptime.

Usage: mcp_transcript_test.py <path of orvane-kestrix>
"""

import hashlib
import json
import re
import subprocess
import sys

EXE = sys.argv[1] if len(sys.argv) > 1 else "orvane-kestrix"

MASKS = [
    (re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00"), "<TIME>"),
    (re.compile(r"kestrix_[0-9a-f]{8}"), "kestrix_<NODE>"),
    (re.compile(r'(\\"uptime_seconds\\": )\d+'), r"\1<UPTIME>"),
    (re.compile(r"(?<![0-9])1[0-9]{9}(?![0-9])"), "<EPOCH>"),
]


def mask(line):
    for pattern, replacement in MASKS:
        line = pattern.sub(replacement, line)
    return line


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False, sort_keys=True)


def pretty(record):
    """A record in the indented layout; dicts keep the record's own member order."""
    return json.dumps(record, indent=2, ensure_ascii=False)


def reply(id_text, result):
    return '{"jsonrpc":"2.0","id":%s,"result":%s}' % (id_text, compact(result))


def tool_reply(id_text, text, is_error=False):
    result = {"content": [{"type": "text", "text": text}]}
    if is_error:
        result["isError"] = True
    return reply(id_text, result)


def not_found(id_text):
    return '{"jsonrpc":"2.0","id":%s,"error":{"code":-32601,"message":"Method not found"}}' % id_text


def parse_error(message):
    return '{"error":{"code":-32700,"message":%s},"id":null,"jsonrpc":"2.0"}' % compact(
        "Parse error: " + message)


def call(id_text, name=None, arguments=None, params=None):
    if params is None:
        params = {}
        if name is not None:
            params["name"] = name
        if arguments is not None:
            params["arguments"] = arguments
    return '{"jsonrpc":"2.0","id":%s,"method":"tools/call","params":%s}' % (id_text, compact(params))


INITIALIZE_RESULT = {
    "protocolVersion": "2024-11-05",
    "capabilities": {"tools": {}},
    "serverInfo": {"name": "orvane_kestrix", "version": "1.0.0"},
}


def schema(properties, required):
    s = {"type": "object",
         "properties": {k: {"type": "string", "description": d} for k, d in properties}}
    if required is not None:
        s["required"] = required
    return s


TOOLS = [
    {"name": "kestrix_status",
     "description": "Get real-time operational status of all 8 Kestrix services (Proxy, Cache, "
                    "WAF, Rate Limiter, Analytics, Image Booster, Hot Backup, Search).",
     "inputSchema": schema([], None)},
    {"name": "kestrix_purge_cache",
     "description": "Instantly purge in-memory RAM cache for a domain and optional URI path.",
     "inputSchema": schema([("domain", "Domain name, e.g. store.example.com"),
                            ("path", "Optional URI path, e.g. /shop or /blog")], ["domain"])},
    {"name": "kestrix_waf_inspect",
     "description": "Inspect a request path, query string, user-agent, or body payload for SQLi, "
                    "XSS, and Path Traversal attacks.",
     "inputSchema": schema([("path", "Request path"), ("query", "Query string"),
                            ("user_agent", "User agent string"), ("body", "Body payload")],
                           ["path"])},
    {"name": "kestrix_backup_hot",
     "description": "Trigger an instant 2-second encrypted hot snapshot backup of website files "
                    "and database state.",
     "inputSchema": schema([("domain", "Domain name"), ("bucket", "Target storage bucket name")],
                           ["domain"])},
    {"name": "kestrix_search",
     "description": "Run typo-tolerant in-memory inverted index query across product catalog and "
                    "posts.",
     "inputSchema": schema([("query", "Search keyword or typo string")], ["query"])},
]

PAYLOAD = b"SNAPSHOT_PAYLOAD_AUTOMATED"


def snapshot(domain, bucket):
    snap_id = "snap_%s_1000000000" % domain.replace(".", "_")
    return {
        "snapshot_id": snap_id,
        "domain_name": domain,
        "original_bytes_count": len(PAYLOAD),
        "sha256_checksum": hashlib.sha256(PAYLOAD).hexdigest(),
        "destination_storage_uri": "r2://%s/%s/%s.enc.tar" % (bucket, domain, snap_id),
        "created_epoch": 1000000000,
    }


def verdict(threat=None, rule=None):
    return {"is_blocked": threat is not None, "threat_type": threat or "None", "rule_matched": rule}


def threat(path, kind, rule):
    return {"timestamp": "2000-01-01T00:00:00+00:00", "client_ip": "127.0.0.1", "uri_path": path,
            "threat_type": kind, "rule_matched": rule}


def status(blocked=0, threats=(), backups=()):
    def service(name, latency, metric):
        return {"name": name, "status": "ONLINE", "latency_ms": latency, "metric": metric}
    return {
        "app_name": "Orvane Kestrix Core 8-in-1",
        "version": "1.0.0",
        "node_id": "kestrix_00000000",
        "uptime_seconds": 0,
        "total_requests": 0,
        "cache_hit_ratio_pct": 98.8,
        "blocked_threats_count": blocked,
        "total_pageviews": 0,
        "unique_visitors": 0,
        "services": [
            service("1. HTTP/3 QUIC Reverse Proxy", 0.12, "0-RTT QUIC & Auto-TLS Active"),
            service("2. In-Memory RAM Cache Accelerator", 0.04, "98.8% Hit Ratio (Sub-ms Latency)"),
            service("3. Orvane L7 WAF & Anomaly Shield", 0.08, "%d Attacks Blocked" % blocked),
            service("4. API Token-Bucket Rate Limiter", 0.02, "100 burst / 50 req/s ceiling"),
            service("5. Zero-Cookie Privacy Web Analytics", 0.05, "0 Unique Visitors (100% GDPR)"),
            service("6. On-The-Fly WebP / AVIF Transcoder", 0.85, "Auto 70% Bandwidth Egress Slash"),
            service("7. 2-Second Hot-Snapshot Backup Vault", 1.4,
                    "%d Snapshots Vaulted" % len(backups)),
            service("8. Typo-Tolerant In-Memory Search Engine", 0.35,
                    "Sub-ms Levenshtein Inverted Index"),
        ],
        "recent_threats": list(threats),
        "recent_backups": list(backups),
    }


def hit(pid, title, category, price, score, typo):
    return {"product": {"id": pid, "title": title, "category": category, "price_inr": price},
            "match_score": score, "matched_via_typo": typo}


THEME = ("wp_prod_101", "Orvane WordPress Speed Layout Theme", "Themes", 4999.0)
CART = ("wp_prod_102", "WooCommerce One-Click Cart Accelerator", "Plugins", 7999.0)

PING = '{"jsonrpc":"2.0","id":1,"method":"ping"}'
PONG = '{"jsonrpc":"2.0","id":1,"result":{}}'
SQLI = ("SqlInjection", "RULE_WAF_SQLI_SIGNATURE")
XSS = ("CrossSiteScripting", "RULE_WAF_XSS_INJECTION")
TRAVERSAL = ("PathTraversal", "RULE_WAF_PATH_TRAVERSAL")
SCANNER = ("MaliciousScannerAgent", "RULE_WAF_SCANNER_UA")


def nested(levels):
    return "[" * levels + "]" * levels


PARAMS_PREFIX = '{"jsonrpc":"2.0","id":1,"method":"ping","params":'

SESSIONS = {
    "methods": [
        ('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",'
         '"capabilities":{},"clientInfo":{"name":"t","version":"0"}}}',
         reply("1", INITIALIZE_RESULT)),
        ('{"jsonrpc":"2.0","method":"notifications/initialized"}', None),
        ('{"jsonrpc":"2.0","id":2,"method":"initialize"}', reply("2", INITIALIZE_RESULT)),
        ('{"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"x"}}',
         reply("3", {"tools": TOOLS})),
        ('{"jsonrpc":"2.0","id":4,"method":"ping"}', '{"jsonrpc":"2.0","id":4,"result":{}}'),
        ('{"jsonrpc":"2.0","id":5,"method":"Initialize"}', not_found("5")),
        ('{"jsonrpc":"2.0","id":6,"method":"tools/List"}', not_found("6")),
        ('{"jsonrpc":"2.0","id":7,"method":"resources/list"}', not_found("7")),
        ('{"jsonrpc":"2.0","id":8,"method":"notifications/initialized"}', not_found("8")),
        ('{"jsonrpc":"1.0","id":9,"method":"ping"}', '{"jsonrpc":"2.0","id":9,"result":{}}'),
        ('{"id":10,"method":"ping","jsonrpc":"2.0","extra":[1,{"a":null}]}',
         '{"jsonrpc":"2.0","id":10,"result":{}}'),
    ],
    "ids": [
        ('{"jsonrpc":"2.0","id":"a1","method":"ping"}', '{"jsonrpc":"2.0","id":"a1","result":{}}'),
        ('{"jsonrpc":"2.0","id":7,"method":"ping"}', '{"jsonrpc":"2.0","id":7,"result":{}}'),
        ('{"jsonrpc":"2.0","id":-42,"method":"ping"}', '{"jsonrpc":"2.0","id":-42,"result":{}}'),
        ('{"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"}',
         '{"jsonrpc":"2.0","id":18446744073709551615,"result":{}}'),
        ('{"jsonrpc":"2.0","id":2.5,"method":"ping"}', '{"jsonrpc":"2.0","id":2.5,"result":{}}'),
        ('{"jsonrpc":"2.0","id":3.0,"method":"ping"}', '{"jsonrpc":"2.0","id":3.0,"result":{}}'),
        ('{"jsonrpc":"2.0","id":1e20,"method":"ping"}', '{"jsonrpc":"2.0","id":1e20,"result":{}}'),
        ('{"jsonrpc":"2.0","id":true,"method":"ping"}', '{"jsonrpc":"2.0","id":true,"result":{}}'),
        ('{"jsonrpc":"2.0","id":[1,"x",null],"method":"ping"}',
         '{"jsonrpc":"2.0","id":[1,"x",null],"result":{}}'),
        ('{"jsonrpc":"2.0","id":{"z":1,"a":{"y":2,"b":3}},"method":"ping"}',
         '{"jsonrpc":"2.0","id":{"a":{"b":3,"y":2},"z":1},"result":{}}'),
        ('{"jsonrpc":"2.0","id":"\\u00e9\\t\\/","method":"ping"}',
         '{"jsonrpc":"2.0","id":"\u00e9\\t/","result":{}}'),
        ('{"jsonrpc":"2.0","id":null,"method":"ping"}', None),
        ('{"jsonrpc":"2.0","method":"ping"}', None),
        ('{"jsonrpc":"2.0","id":11,"method":"nope"}', not_found("11")),
        ('{"jsonrpc":"2.0","method":"nope"}', None),
    ],
    "positional_and_batch": [
        ('["2.0",1,"tools/list",null]', reply("1", {"tools": TOOLS})),
        ('["2.0","p","ping",{"x":1}]', '{"jsonrpc":"2.0","id":"p","result":{}}'),
        ('["2.0",null,"ping",null]', None),
        ('[{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}]',
         parse_error("invalid type: map, expected a string at line 1 column 1")),
        ('["2.0",1,"ping"]',
         parse_error("invalid length 3, expected struct JsonRpcRequest with 4 elements at line 1 "
                     "column 16")),
        ('["2.0",1,"ping",null,5]', parse_error("trailing characters at line 1 column 22")),
    ],
    "parse_errors": [
        ("{}", parse_error("missing field `jsonrpc` at line 1 column 2")),
        ('{"jsonrpc":"2.0","id":1}', parse_error("missing field `method` at line 1 column 24")),
        ('{"jsonrpc":"2.0","method":"ping","params":1,"params" :2,"id":1}',
         parse_error("duplicate field `params` at line 1 column 53")),
        ('{"method":[1],"jsonrpc":"2.0"}',
         parse_error("invalid type: sequence, expected a string at line 1 column 10")),
        ('{"method":5}', parse_error("invalid type: integer `5`, expected a string at line 1 "
                                     "column 11")),
        ('{"jsonrpc":2.0,"method":"ping"}',
         parse_error("invalid type: floating point `2`, expected a string at line 1 column 14")),
        ('"x\\"y"', parse_error('invalid type: string "x\\"y", expected struct JsonRpcRequest at '
                                'line 1 column 6')),
        # Unprintable characters in a described string are escaped, the rest kept as they are.
        ('"\\u0000\\t\u2028\u00a0\u0301\u00e9\U0001F600"',
         parse_error('invalid type: string "\\0\\t\\u{2028}\\u{a0}\\u{301}\u00e9\U0001F600", '
                     "expected struct JsonRpcRequest at line 1 column 23")),
        ("-1.5e3", parse_error("invalid type: floating point `-1500`, expected struct "
                               "JsonRpcRequest at line 1 column 6")),
        ("true", parse_error("invalid type: boolean `true`, expected struct JsonRpcRequest at "
                             "line 1 column 4")),
        ("null", parse_error("invalid type: null, expected struct JsonRpcRequest at line 1 "
                             "column 4")),
        ('{"jsonrpc":"2.0","method":"ping"}{"jsonrpc":"2.0","method":"ping"}',
         parse_error("trailing characters at line 1 column 34")),
        ('{"jsonrpc":"2.0","method":"ping"', parse_error("EOF while parsing an object at line 1 "
                                                         "column 32")),
        ('{"jsonrpc":"2.0","method":"pi', parse_error("EOF while parsing a string at line 1 "
                                                      "column 29")),
        ('{"jsonrpc":', parse_error("EOF while parsing a value at line 1 column 11")),
        ('["2.0"', parse_error("EOF while parsing a list at line 1 column 6")),
        ('{"jsonrpc" "2.0"}', parse_error("expected `:` at line 1 column 12")),
        ('{"jsonrpc":"2.0" "method":"x"}', parse_error("expected `,` or `}` at line 1 column 18")),
        ('["2.0" 1]', parse_error("expected `,` or `]` at line 1 column 8")),
        ('{"jsonrpc":"2.0","method":"x","params":nul}', parse_error("expected ident at line 1 "
                                                                    "column 43")),
        ("{\"jsonrpc\":\"2.0\",\"method\":\u00a0\"x\"}",
         parse_error("expected value at line 1 column 27")),
        ('{"jsonrpc":"2.0","method":"\\q"}', parse_error("invalid escape at line 1 column 29")),
        ('{"jsonrpc":"2.0","method":"x","params":-x}', parse_error("invalid number at line 1 "
                                                                   "column 41")),
        ('{"jsonrpc":"2.0","method":"x","params":[1e400]}',
         parse_error("number out of range at line 1 column 45")),
        ('{"jsonrpc":"2.0","method":"a\u0001b"}',
         parse_error("control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                     "column 29")),
        ('{"jsonrpc":"2.0",7:1}', parse_error("key must be a string at line 1 column 18")),
        ('{"jsonrpc":"2.0","method":"\\udc00"}',
         parse_error("lone leading surrogate in hex escape at line 1 column 33")),
        ('{"jsonrpc":"2.0","method":"\\ud83d"}',
         parse_error("unexpected end of hex escape at line 1 column 34")),
        ('{"jsonrpc":"2.0","method":"x",}', parse_error("trailing comma at line 1 column 31")),
        ('["2.0",1,"ping",null,]', parse_error("trailing comma at line 1 column 22")),
        # Answered with "id": null even when the id could be read.
        ('{"jsonrpc":"2.0","id":99}', parse_error("missing field `method` at line 1 column 25")),
        (PING, PONG),
    ],
    "depth": [
        (PARAMS_PREFIX + nested(126) + "}", PONG),
        (PARAMS_PREFIX + nested(127) + "}",
         parse_error("recursion limit exceeded at line 1 column %d" % (len(PARAMS_PREFIX) + 127))),
        ('{"jsonrpc":"2.0","id":1,"method":"ping","skipped":' + nested(127) + "}",
         parse_error("recursion limit exceeded at line 1 column %d" % (len(PARAMS_PREFIX) + 128))),
        (PING, PONG),
    ],
    "framing": [
        (PING + "\r", PONG),  # with the LF the script adds: a CR LF line
        ("", None),
        (" \t ", None),
        ("\u00a0" + PING + "\u00a0\u3000", PONG),
        ("\u2028\u00a0", None),
        ('{"jsonrpc":"2.0",\r"id":2,"method":"ping"}', '{"jsonrpc":"2.0","id":2,"result":{}}'),
    ],
    "tools": [
        (call("1", "kestrix_search", {"query": "wordpres"}),
         tool_reply("1", pretty([hit(*THEME, 5.0, True)]))),
        (call("2", "kestrix_search", {"query": "cart accelerator"}),
         tool_reply("2", pretty([hit(*CART, 20.0, False)]))),
        (call("3", "kestrix_search"), tool_reply("3", "[]")),
        (call("4", "kestrix_search", {"query": 42}), tool_reply("4", "[]")),
        (call("5", "kestrix_search", "wordpress"), tool_reply("5", "[]")),
        (call("6", "kestrix_waf_inspect"), tool_reply("6", pretty(verdict()))),
        (call("7", "kestrix_waf_inspect", {"path": 5, "query": None}),
         tool_reply("7", pretty(verdict()))),
        (call("8", "kestrix_waf_inspect", {"query": "id=1 UNION SELECT password"}),
         tool_reply("8", pretty(verdict(*SQLI)))),
        (call("9", "kestrix_waf_inspect", {"path": "/a/../../etc/passwd"}),
         tool_reply("9", pretty(verdict(*TRAVERSAL)))),
        (call("10", "kestrix_waf_inspect", {"body": "<script>alert(1)</script>"}),
         tool_reply("10", pretty(verdict(*XSS)))),
        (call("11", "kestrix_waf_inspect", {"user_agent": "sqlmap/1.7"}),
         tool_reply("11", pretty(verdict(*SCANNER)))),
        (call("12", "kestrix_backup_hot"),
         tool_reply("12", pretty(snapshot("store.example.com", "telmira-vault")))),
        (call("13", "kestrix_backup_hot", {"domain": "shop.test", "bucket": ["b"]}),
         tool_reply("13", pretty(snapshot("shop.test", "telmira-vault")))),
        (call("14", "kestrix_backup_hot", {"domain": "shop.test", "bucket": "cold"}),
         tool_reply("14", pretty(snapshot("shop.test", "cold")))),
        # A notification runs its tool too: a fourth backup, visible in the status below.
        (call("null", "kestrix_backup_hot", {"domain": "quiet.test"}), None),
        (call("15", "kestrix_purge_cache"), tool_reply(
            "15", "Successfully purged 0 cache entries for domain 'store.example.com'")),
        (call("16", "kestrix_purge_cache", {"domain": "a.test", "path": "/shop"}), tool_reply(
            "16", "Successfully purged 0 cache entries for domain 'a.test'")),
        (call("17", "kestrix_purge_cache", {"domain": 1, "path": 2}), tool_reply(
            "17", "Successfully purged 0 cache entries for domain 'store.example.com'")),
        (call("18", "kestrix_status", {"ignored": True}), tool_reply("18", pretty(status(
            blocked=4,
            threats=[threat("/", *SCANNER), threat("/", *XSS),
                     threat("/a/../../etc/passwd", *TRAVERSAL), threat("/", *SQLI)],
            backups=[snapshot("store.example.com", "telmira-vault"),
                     snapshot("shop.test", "telmira-vault"), snapshot("shop.test", "cold"),
                     snapshot("quiet.test", "telmira-vault")])))),
        (call("19", "KESTRIX_STATUS"), tool_reply("19", "Unknown tool: KESTRIX_STATUS", True)),
        (call("20", "kestrix_status "), tool_reply("20", "Unknown tool: kestrix_status ", True)),
        (call("21", params={"arguments": {}}), tool_reply("21", "Unknown tool: ", True)),
        ('{"jsonrpc":"2.0","id":22,"method":"tools/call"}',
         tool_reply("22", "Unknown tool: ", True)),
        (call("23", params=["kestrix_status"]), tool_reply("23", "Unknown tool: ", True)),
    ],
    "fresh_status": [
        (call("1", "kestrix_status"), tool_reply("1", pretty(status()))),
    ],
}


# Lines that are not valid UTF-8, with the column of their first bad byte.
INVALID_UTF8 = [
    (b"\xff", 1),
    (b'{"jsonrpc":"2.0","id":1,"method":"\xc3("}', 35),
    (b'{"jsonrpc":"2.0","id":1,"method":"\xc3("}\r', 35),
    (b"\xed\xa0\x80", 1),  # an encoded surrogate
    (b"\xc0\xaf", 1),  # an overlong form
    (b"  \xc2\xa0\xc3\xa9\xf4\x90\x80\x80", 7),  # after white space and "\u00e9", past U+10FFFF
    (b'{"jsonrpc":"2.0","method":"notifications/initialized","x":"\xfe"}', 60),  # a notification
]


def run(stdin_bytes):
    proc = subprocess.run([EXE, "mcp"], input=stdin_bytes, capture_output=True, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


failures = []


def check(name, ok, detail=""):
    if not ok:
        failures.append("%s: %s" % (name, detail))


def check_transcript(name, stdin_bytes, expected_lines):
    code, out, err = run(stdin_bytes)
    check(name, code == 0, "exit status %d" % code)
    check(name, err == b"", "stderr %r" % err[:200])
    check(name, out == b"" or out.endswith(b"\n"), "output does not end with LF")
    check(name, b"\r" not in out, "CR in output")
    got = [mask(line) for line in out.decode("utf-8").split("\n")[:-1]] if out else []
    want = [mask(line) for line in expected_lines]
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else "<no line>"
        w = want[i] if i < len(want) else "<no line>"
        check(name, g == w, "reply %d\n  got:  %s\n  want: %s" % (i + 1, g[:3000], w[:3000]))
        if g != w:
            break


def main():
    for name, rows in SESSIONS.items():
        stdin = "".join(request + "\n" for request, _ in rows).encode("utf-8")
        check_transcript(name, stdin, [r for _, r in rows if r is not None])

    # The last line without LF is still answered.
    check_transcript("no final LF", PING.encode(), [PONG])
    # Closed standard input: nothing written, exit 0.
    check_transcript("closed stdin", b"", [])
    # A line that is not valid UTF-8 gets the parse error naming the column of its first bad byte
    # (counted in the line as received, without its CR LF), and the server goes on; a last line
    # without LF is answered too.
    stdin = PING.encode() + b"\n"
    expected = [PONG]
    for line, column in INVALID_UTF8:
        stdin += line + b"\n" + PING.encode() + b"\n"
        expected += [parse_error("invalid UTF-8 at line 1 column %d" % column), PONG]
    check_transcript("invalid UTF-8", stdin + b"\t\xc3", expected + [
        parse_error("invalid UTF-8 at line 1 column 2")])

    # The client goes away before the replies are read: the server must end quietly with 0.
    proc = subprocess.Popen([EXE, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    proc.stdout.close()
    proc.stdin.write((call("1", "kestrix_status") + "\n").encode() * 2000)
    proc.stdin.close()
    code = proc.wait(timeout=60)
    err = proc.stderr.read()
    proc.stderr.close()
    check("client gone", code == 0, "exit status %d" % code)
    check("client gone", err == b"", "stderr %r" % err[:200])

    if failures:
        for f in failures:
            print("FAIL " + f)
        return 1
    print("ok: %d sessions" % (len(SESSIONS) + 4))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end tests of the console program's command line and one-shot reports.

Usage: cli_e2e.py <path of the built orvane-kestrix executable>

Every case runs the executable once and compares its WHOLE standard output, standard error and
exit status with the expected texts. Only what varies between machines and runs is masked: the
node id of the status report and the epoch seconds inside snapshot names.
"""

import hashlib
import os
import re
import socket
import subprocess
import sys

EXE = os.path.abspath(sys.argv[1])
NAME = "orvane-kestrix"
MORE = "\n\nFor more information, try '--help'.\n"
COLOUR_VARS = ("CLICOLOR", "CLICOLOR_FORCE", "NO_COLOR")

# ---- Expected texts -----------------------------------------------------------------------------

TOP_HELP = """Orvane Kestrix Core 8-in-1 - Enterprise Web, WAF, Cache & Cloudless Hosting Fleet Suite

Usage: {bin} [COMMAND]

Commands:
  status  Show live status of all 8 orvane fleet services
  run     Start the 8-in-1 server daemon with Zero-Electron Web HUD & WordPress API
  waf     Inspect URL, query string, or payload with Orvane L7 WAF
  cache   Purge in-memory RAM cache for a domain
  backup  Trigger an instant 2-second encrypted hot snapshot backup
  search  Search product catalog with sub-millisecond typo tolerance
  ui      Launch Zero-Electron local Web HUD
  mcp     Run Stdio JSON-RPC 2.0 MCP server for AI coding agents
  help    Print this message or the help of the given subcommand(s)

Options:
  -h, --help     Print help
  -V, --version  Print version
"""

SUB_HELP = {
    "status": """Show live status of all 8 orvane fleet services

Usage: {bin} status

Options:
  -h, --help  Print help
""",
    "run": """Start the 8-in-1 server daemon with Zero-Electron Web HUD & WordPress API

Usage: {bin} run [OPTIONS]

Options:
  -p, --port <PORT>  [default: 8080]
  -h, --help         Print help
""",
    "waf": """Inspect URL, query string, or payload with Orvane L7 WAF

Usage: {bin} waf [OPTIONS]

Options:
  -p, --path <PATH>    [default: /]
  -q, --query <QUERY>  [default: ]
  -b, --body <BODY>    [default: ]
  -h, --help           Print help
""",
    # The option without a default keeps the padding after its name.
    "cache": """Purge in-memory RAM cache for a domain

Usage: {bin} cache [OPTIONS]

Options:
  -d, --domain <DOMAIN>  [default: store.example.com]
  -p, --path <PATH>      \n  -h, --help             Print help
""",
    "backup": """Trigger an instant 2-second encrypted hot snapshot backup

Usage: {bin} backup [OPTIONS]

Options:
  -d, --domain <DOMAIN>  [default: store.example.com]
  -b, --bucket <BUCKET>  [default: telmira-vault]
  -h, --help             Print help
""",
    "search": """Search product catalog with sub-millisecond typo tolerance

Usage: {bin} search --query <QUERY>

Options:
  -q, --query <QUERY>  \n  -h, --help           Print help
""",
    "ui": """Launch Zero-Electron local Web HUD

Usage: {bin} ui [OPTIONS]

Options:
  -p, --port <PORT>  [default: 8080]
  -h, --help         Print help
""",
    "mcp": """Run Stdio JSON-RPC 2.0 MCP server for AI coding agents

Usage: {bin} mcp

Options:
  -h, --help  Print help
""",
}

HELP_HELP = """Print this message or the help of the given subcommand(s)

Usage: {bin} help [COMMAND]...

Arguments:
  [COMMAND]...  Print help for the subcommand(s)
"""

SUB_USAGE = {
    "status": "status",
    "run": "run [OPTIONS]",
    "waf": "waf [OPTIONS]",
    "cache": "cache [OPTIONS]",
    "backup": "backup [OPTIONS]",
    "search": "search --query <QUERY>",
    "ui": "ui [OPTIONS]",
    "mcp": "mcp",
}

SERVICES = [
    ("1. HTTP/3 QUIC Reverse Proxy", "0.12"),
    ("2. In-Memory RAM Cache Accelerator", "0.04"),
    ("3. Orvane L7 WAF & Anomaly Shield", "0.08"),
    ("4. API Token-Bucket Rate Limiter", "0.02"),
    ("5. Zero-Cookie Privacy Web Analytics", "0.05"),
    ("6. On-The-Fly WebP / AVIF Transcoder", "0.85"),
    ("7. 2-Second Hot-Snapshot Backup Vault", "1.4"),
    ("8. Typo-Tolerant In-Memory Search Engine", "0.35"),
]


def styler(colored):
    """Returns item(text, codes, width) writing one styled item the way the reports do."""

    def item(text, codes, width=0):
        text = text + " " * max(0, width - len(text))
        if not colored or not codes:
            return text
        opening = "\x1b[" + codes + "m"
        return opening + text.replace("\x1b[0m", "\x1b[0m" + opening) + "\x1b[0m"

    return item


def status_report(colored):
    s = styler(colored)
    heavy = s("=" * 73, "36")
    lines = [
        "",
        heavy,
        s("⚡ TELMIRA ORVANE KESTRIX 8-IN-1 — FLEET OPS", "1;32") + " " + s("v1.0.0", "33"),
        heavy,
        "Hardware Node:     " + s("<NODE>", "1;36"),
        "Cache Hit Ratio:   98.8% | Blocked Threats: " + s("0", "1;31") + " | Visitors: "
        + s("0", "1;36"),
        s("-" * 73, "36"),
        "ACTIVE MASTER SERVICES (8-IN-1 SUITE):",
    ]
    for name, latency in SERVICES:
        lines.append("  [" + s("✔", "1;32") + "] " + s(name, "1", 38) + " " + s("ONLINE", "32", 8)
                     + " (" + latency + "ms)")
    lines.append(heavy)
    return "\n".join(lines) + "\n"


def run_banner(colored, port):
    s = styler(colored)
    return "\n" + s("▶", "1;32") + " Starting Orvane Kestrix 8-in-1 Daemon on 127.0.0.1:%d...\n" % port


def waf_report(colored, path, query, body, verdict):
    s = styler(colored)
    out = ("\n" + s("🛡️ ORVANE L7 WAF THREAT INSPECTOR", "1;36") + "\n"
           + "Target Path:  " + s(path, "33") + "\n"
           + "Query String: " + s(query, "33") + "\n"
           + "Body Payload: " + s(body, "33") + "\n")
    if verdict is None:
        return out + "\n" + s("✔", "1;32") + (" CLEAN: Request passed all 4 inspection stages with"
                                             " 0 anomalies.\n")
    threat, rule = verdict
    return (out + "\n" + s("❌", "1;31") + " BLOCKED: Threat Detected [" + threat + "]\n"
            + "Matched Rule: " + s(rule, "31") + "\n")


def cache_report(colored, domain):
    s = styler(colored)
    return ("\n" + s("⚡", "1;32") + " In-Memory Cache Purged: 0 records cleared for host '"
            + s(domain, "1;36") + "'\n")


def backup_report(colored, domain, bucket):
    s = styler(colored)
    digest = hashlib.sha256(b"ORVANE_HOT_SNAPSHOT_DATA_ARCHIVE").hexdigest()
    snap = "snap_" + domain.replace(".", "_") + "_<EPOCH>"
    return ("\n" + s("📦 2-SECOND ENCRYPTED HOT SNAPSHOT VAULT", "1;35") + "\n"
            + "Snapshot ID: " + s(snap, "33") + "\n"
            + "Storage URI: " + s("r2://%s/%s/%s.enc.tar" % (bucket, domain, snap), "32") + "\n"
            + "SHA256 Hash: " + s(digest, "36") + "\n"
            + "Status:      " + s("VAULTED TO OBJECT STORAGE", "1;32") + "\n")


def search_report(colored, query, hits):
    s = styler(colored)
    out = "\n" + s("🔍 SUB-MS TYPO-TOLERANT CATALOG SEARCH", "1;36") + "\n"
    if not hits:
        return out + "No matching entries found for '" + s(query, "33") + "'\n"
    out += "Found %d results for '" % len(hits) + s(query, "33") + "':\n"
    for pid, title, price, score, typo in hits:
        out += (" • [" + s(pid, "36") + "] " + s(title, "1") + " (₹" + price + ") | Score: "
                + score + " | Typo Match: " + (s("YES", "33") if typo else s("EXACT", "32"))
                + "\n")
    return out


def mask(text):
    """Hides the per-machine node id and the epoch seconds of snapshot names."""
    text = re.sub(r"(Hardware Node:     (?:\x1b\[1;36m)?)[^\x1b\n]{1,16}", r"\1<NODE>", text)
    return re.sub(r"(snap_[A-Za-z0-9_]*?_)\d+", r"\1<EPOCH>", text)


def err(message, usage, tip=None):
    """A usage error: the message, a tip when one is close, the usage line, the help hint."""
    out = "error: " + message
    if tip is not None:
        out += "\n\n  tip: " + tip
    return out + "\n\nUsage: " + usage + MORE


# ---- Cases --------------------------------------------------------------------------------------

# (args, stdout, stderr, status); args may hold bytes for arguments that are not UTF-8.
def parser_cases():
    b = NAME
    cases = []
    top = TOP_HELP.format(bin=b)
    for args in (["--help"], ["-h"], ["help"], ["-h", "status"], ["--help", "--bogus"]):
        cases.append((args, top, "", 0))
    for sub, text in SUB_HELP.items():
        text = text.format(bin=b)
        for args in ([sub, "--help"], [sub, "-h"], ["help", sub], [sub, "-hx"]):
            cases.append((args, text, "", 0))
    cases.append((["help", "help"], HELP_HELP.format(bin=b), "", 0))
    for args in (["-V"], ["--version"], ["-Vh"]):
        cases.append((args, "orvane-kestrix 1.0.0\n", "", 0))

    top_usage = b + " [COMMAND]"
    u = {sub: b + " " + usage for sub, usage in SUB_USAGE.items()}
    utf8 = "invalid UTF-8 was detected in one or more arguments"
    errors = [
        # Unrecognised subcommands.
        (["STATUS"], err("unrecognized subcommand 'STATUS'", top_usage)),
        (["frobnicate"], err("unrecognized subcommand 'frobnicate'", top_usage)),
        (["serch"], err("unrecognized subcommand 'serch'", top_usage,
                        "a similar subcommand exists: 'search'")),
        (["hepl"], err("unrecognized subcommand 'hepl'", top_usage,
                       "a similar subcommand exists: 'help'")),
        (["--", "status"], err("unexpected argument 'status' found", top_usage,
                               "subcommand 'status' exists; to use it, remove the '--' before it")),
        (["help", "nope"], err("unrecognized subcommand 'nope'", top_usage)),
        (["help", "run", "x"], err("unrecognized subcommand 'x'", u["run"])),
        # Unknown options and stray words.
        (["-x"], err("unexpected argument '-x' found", top_usage)),
        (["--bogus"], err("unexpected argument '--bogus' found", top_usage)),
        (["--prot", "run"], err("unexpected argument '--prot' found", top_usage,
                                "'run --port' exists")),
        (["status", "-V"], err("unexpected argument '-V' found", u["status"])),
        (["status", "--version"], err("unexpected argument '--version' found", u["status"])),
        (["status", "--port", "1"], err("unexpected argument '--port' found", u["status"])),
        (["status", "extra"], err("unexpected argument 'extra' found", u["status"])),
        (["mcp", "--stdio"], err("unexpected argument '--stdio' found", u["mcp"])),
        (["cache", "--bucket", "b"], err("unexpected argument '--bucket' found", u["cache"])),
        (["backup", "-p", "x"], err("unexpected argument '-p' found", u["backup"])),
        (["run", "--port", "-1"], err("unexpected argument '-1' found", u["run"])),
        # A value that begins with "-" must be attached to its option.
        (["cache", "--domain", "-x.example"], err("unexpected argument '-x' found", u["cache"])),
        # Close matches: the tip names the option, the usage line stays the command's own.
        (["--versio"], err("unexpected argument '--versio' found", top_usage,
                           "a similar argument exists: '--version'")),
        (["--hlep"], err("unexpected argument '--hlep' found", top_usage,
                         "a similar argument exists: '--help'")),
        (["run", "--prot", "1"], err("unexpected argument '--prot' found", u["run"],
                                     "a similar argument exists: '--port'")),
        (["waf", "--pat", "x"], err("unexpected argument '--pat' found", u["waf"],
                                    "a similar argument exists: '--path'")),
        (["waf", "--path", "/a", "--qurey", "x"],
         err("unexpected argument '--qurey' found", u["waf"],
             "a similar argument exists: '--query'")),
        (["cache", "-d", "x", "--pth", "y"], err("unexpected argument '--pth' found", u["cache"],
                                                 "a similar argument exists: '--path'")),
        (["search", "--hlp"], err("unexpected argument '--hlp' found", u["search"],
                                  "a similar argument exists: '--help'")),
        # Values given to flags that take none.
        (["--help=1"], err("unexpected value '1' for '--help' found; no more were expected",
                           top_usage)),
        (["--version=x"], err("unexpected value 'x' for '--version' found; no more were expected",
                              top_usage)),
        (["backup", "--help=x"],
         err("unexpected value 'x' for '--help' found; no more were expected", u["backup"])),
        # Missing values.
        (["run", "--port"], err("a value is required for '--port <PORT>' but none was supplied",
                                u["run"])),
        (["ui", "-p"], err("a value is required for '--port <PORT>' but none was supplied",
                           u["ui"])),
        (["waf", "--path"], err("a value is required for '--path <PATH>' but none was supplied",
                                u["waf"])),
        (["cache", "-p"], err("a value is required for '--path <PATH>' but none was supplied",
                              u["cache"])),
        (["backup", "-b"], err("a value is required for '--bucket <BUCKET>' but none was supplied",
                               u["backup"])),
        (["search", "--query"],
         err("a value is required for '--query <QUERY>' but none was supplied", u["search"])),
        # Port values that are not numbers, or out of range.
        (["run", "--port", "abc"],
         err("invalid value 'abc' for '--port <PORT>': invalid digit found in string", u["run"])),
        (["run", "--port=-1"],
         err("invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535", u["run"])),
        (["run", "--port", "65536"],
         err("invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535", u["run"])),
        (["ui", "-p", ""],
         err("invalid value '' for '--port <PORT>': cannot parse integer from empty string",
             u["ui"])),
        (["ui", "--port="],
         err("invalid value '' for '--port <PORT>': cannot parse integer from empty string",
             u["ui"])),
        (["ui", "--port", "18446744073709551616"],
         err("invalid value '18446744073709551616' for '--port <PORT>': number too large to fit "
             "in target type", u["ui"])),
        # Repeated options and a missing required one.
        (["search", "-q", "x", "-q", "y"],
         err("the argument '--query <QUERY>' cannot be used multiple times", u["search"])),
        (["waf", "--body=a", "-b", "c"],
         err("the argument '--body <BODY>' cannot be used multiple times", u["waf"])),
        (["run", "-p1", "--port=2"],
         err("the argument '--port <PORT>' cannot be used multiple times", u["run"])),
        (["search"], err("the following required arguments were not provided:\n  --query <QUERY>",
                         u["search"])),
        # Bytes that are not UTF-8, as a value or where a subcommand name belongs.
        (["search", "-q", b"\xff\xfe"], err(utf8, u["search"])),
        (["waf", b"--path=/\xc3("], err(utf8, u["waf"])),
        ([b"\xff"], err(utf8, top_usage)),
        ([b"st\xffatus"], err(utf8, top_usage)),
        (["--", b"\xff"], err(utf8, top_usage)),
        (["help", b"\xff"], err(utf8, top_usage)),
        (["help", "cache", b"\xff"], err(utf8, u["cache"])),
    ]
    for args, text in errors:
        cases.append((args, "", text, 2))
    return cases


def value_form_cases():
    """Every way of giving a value, checked through the report it produces."""
    plain = False
    cases = []
    for args in (["--path", "/v"], ["--path=/v"], ["-p", "/v"], ["-p=/v"], ["-p/v"]):
        cases.append((["waf"] + args, waf_report(plain, "/v", "", "", None)))
    for args in (["--domain=-x.example"], ["-d-x.example"],
                 ["-d=-x.example"]):
        cases.append((["cache"] + args, cache_report(plain, "-x.example")))
    cases.append((["cache", "-d", "example"], cache_report(plain, "example")))
    cases.append((["waf", "--query", ""], waf_report(plain, "/", "", "", None)))
    return cases


def report_cases(colored):
    query_with_reset = "zz\x1b[0mzz"
    return [
        ([], status_report(colored)),
        (["status"], status_report(colored)),
        (["--"], status_report(colored)),
        (["waf"], waf_report(colored, "/", "", "", None)),
        (["waf", "--body", "' or '1'='1"],
         waf_report(colored, "/", "", "' or '1'='1", ("SqlInjection", "RULE_WAF_SQLI_SIGNATURE"))),
        (["waf", "-p", "/../../etc/passwd"],
         waf_report(colored, "/../../etc/passwd", "", "",
                    ("PathTraversal", "RULE_WAF_PATH_TRAVERSAL"))),
        (["cache"], cache_report(colored, "store.example.com")),
        (["cache", "--domain", "d.example", "--path", "/x"], cache_report(colored, "d.example")),
        (["backup"], backup_report(colored, "store.example.com", "telmira-vault")),
        (["backup", "-d", "shop.example.org", "-b", "cold"],
         backup_report(colored, "shop.example.org", "cold")),
        (["search", "-q", "zzzz"], search_report(colored, "zzzz", [])),
        (["search", "-q", "cart accelerator"],
         search_report(colored, "cart accelerator",
                       [("wp_prod_102", "WooCommerce One-Click Cart Accelerator", "7999", "20.00",
                         False)])),
        (["search", "--query=edges bot"],
         search_report(colored, "edges bot",
                       [("wp_prod_103", "Night-Guard Edge WAF & Bot Defence Shield", "12999",
                         "15.00", True)])),
        (["search", "-q", "wordpres"],
         search_report(colored, "wordpres",
                       [("wp_prod_101", "Orvane WordPress Speed Layout Theme", "4999", "5.00",
                         True)])),
        (["search", "-q", query_with_reset], search_report(colored, query_with_reset, [])),
    ]


# ---- Running ------------------------------------------------------------------------------------

def run(args, env_extra, argv0=None):
    env = {k: v for k, v in os.environ.items() if k not in COLOUR_VARS}
    env.update(env_extra)
    proc = subprocess.run([argv0 or EXE] + list(args), executable=EXE, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8",
                                                                                       "replace")


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, got, want):
        if got == want:
            self.passed += 1
            return
        self.failed += 1
        print("FAIL %s" % name)
        for label, g, w in zip(("status", "stdout", "stderr"), got, want):
            if g != w:
                print("  %s\n    got:  %r\n    want: %r" % (label, g, w))


def shown(args):
    return " ".join(a if isinstance(a, str) else repr(a) for a in args) or "(no arguments)"


def run_with_busy_port_case(results):
    """`run` prints the status report and its banner before the server tries the port; with the
    port taken the server gives up and the process still ends with status 0."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        code, out, errtext = run(["run", "--port", str(port)], {"NO_COLOR": "1"})
    finally:
        holder.close()
    results.check("run with its port taken", (code, mask(out), errtext != ""),
                  (1, status_report(False) + run_banner(False, port), True))


def closed_stdout_case(results):
    """A report written to a pipe nobody reads ends with an error message, not a signal."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    env = {k: v for k, v in os.environ.items() if k not in COLOUR_VARS}
    env["NO_COLOR"] = "1"
    proc = subprocess.run([EXE, "status"], stdout=write_end, stderr=subprocess.PIPE, env=env,
                          stdin=subprocess.DEVNULL, timeout=30)
    os.close(write_end)
    stderr = proc.stderr.decode("utf-8", "replace")
    ok = (proc.returncode > 0 and stderr.startswith("failed printing to stdout: ")
          and os.strerror(32) in stderr and stderr.endswith("\n"))
    results.check("status with a closed stdout", (ok, proc.returncode, stderr),
                  (True, proc.returncode, stderr))
    if not ok:
        print("  exit status %d (negative means killed by a signal), stderr %r"
              % (proc.returncode, stderr))


def main():
    results = Results()
    for args, out, errtext, status in parser_cases():
        results.check("parse: " + shown(args), run(args, {"NO_COLOR": "1"}), (status, out, errtext))
    # The name in usage lines is the file name the program was started as.
    results.check("usage name from argv[0]", run(["search"], {}, argv0="/some/where/kx"),
                  (2, "", err("the following required arguments were not provided:\n"
                              "  --query <QUERY>", "kx search --query <QUERY>")))
    results.check("help name from argv[0]", run(["-h"], {}, argv0="./kx"),
                  (0, TOP_HELP.format(bin="kx"), ""))
    for args, out in value_form_cases():
        code, got_out, got_err = run(args, {"NO_COLOR": "1"})
        results.check("value form: " + shown(args), (code, got_out, got_err), (0, out, ""))
    for colored, env in ((False, {"NO_COLOR": "1"}), (True, {"CLICOLOR_FORCE": "1"}),
                         (False, {})):
        for args, out in report_cases(colored):
            code, got_out, got_err = run(args, env)
            results.check("report %s: %s" % (env, shown(args)), (code, mask(got_out), got_err),
                          (0, out, ""))
    run_with_busy_port_case(results)
    closed_stdout_case(results)
    print("%d passed, %d failed" % (results.passed, results.failed))
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end tests of the generated manual page and shell completions.

Usage: docs_e2e.py <built orvane-kestrix executable> <folder with the generated docs>

The bash completion is sourced into a real bash, its function is called with COMP_WORDS and
COMP_CWORD as bash sets them, and COMPREPLY is compared with the expected words. What the script
offers is also compared with what the executable's own --help lists, so the two cannot drift. The
manual page is rendered by groff (with warnings as failures) and must show every usage line the
executable prints. The zsh completion is loaded by compinit in an interactive zsh driven through a
pseudo-terminal (zsh_complete.zsh), and the matches it offers after TAB are compared likewise.
The README's terminal examples whose output does not depend on the machine or the clock are run
and must print exactly what the README shows.
"""

import gzip
import os
import re
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

EXE = os.path.abspath(sys.argv[1])
DOCS = os.path.abspath(sys.argv[2])
BASH_SCRIPT = os.path.join(DOCS, "orvane-kestrix.bash")
ZSH_SCRIPT = os.path.join(DOCS, "_orvane-kestrix")
MAN_PAGE = os.path.join(DOCS, "orvane-kestrix.1")
NAME = "orvane-kestrix"
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "README.md")
SUBCOMMANDS = ["status", "run", "waf", "cache", "backup", "search", "ui", "mcp"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def shell_quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


def complete(words, strict=False):
    """COMPREPLY of the bash completion for the command line `words`; the last word is the one
    being completed (an empty string when the cursor follows a space)."""
    script = "set -u\n" if strict else ""
    script += "source {}\nCOMP_WORDS=({})\nCOMP_CWORD={}\n_orvane_kestrix\n".format(
        shell_quote(BASH_SCRIPT), " ".join(shell_quote(w) for w in words), len(words) - 1)
    script += 'printf "%s\\n" "${COMPREPLY[@]}"\n'
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script],
                            capture_output=True, text=True, timeout=30)
    if result.returncode != 0 or result.stderr:
        failures.append("bash failed for {}: {}".format(words, result.stderr))
        return None
    return [line for line in result.stdout.split("\n") if line]


# (command line as bash splits it, COMPREPLY in order). bash splits "--domain=x" at "=" by default.
CASES = [
    ([NAME, ""], SUBCOMMANDS + ["help"]),
    ([NAME, "c"], ["cache"]),
    ([NAME, "s"], ["status", "search"]),
    ([NAME, "x"], []),
    ([NAME, "-"], ["--help", "--version"]),
    ([NAME, "--v"], ["--version"]),
    ([NAME, "cache", "-"], ["--domain", "--path"]),
    ([NAME, "cache", "--"], ["--domain", "--path"]),
    ([NAME, "cache", "--d"], ["--domain"]),
    ([NAME, "cache", "--p"], ["--path"]),
    ([NAME, "cache", "--h"], ["--help"]),
    ([NAME, "cache", "--q"], []),
    ([NAME, "cache", "-d", "x", "-"], ["--path"]),
    ([NAME, "cache", "--domain", "x", "-"], ["--path"]),
    ([NAME, "cache", "--domain", "=", "x", "-"], ["--path"]),
    ([NAME, "cache", "--domain=x", "-"], ["--path"]),
    ([NAME, "cache", "-dx", "-"], ["--path"]),
    ([NAME, "cache", "--path", "=", "-x", "-"], ["--domain"]),
    ([NAME, "cache", "--domain", "x", "--path", "/", "-"], ["--help"]),
    ([NAME, "cache", ""], []),
    ([NAME, "cache", "--domain", ""], ["store.example.com"]),
    ([NAME, "cache", "-d", "st"], ["store.example.com"]),
    ([NAME, "cache", "-d", "x"], []),
    ([NAME, "cache", "--domain", "="], ["store.example.com"]),
    ([NAME, "cache", "--domain", "=", "sto"], ["store.example.com"]),
    ([NAME, "cache", "--domain=sto"], ["--domain=store.example.com"]),
    ([NAME, "cache", "--path", ""], []),
    ([NAME, "cache", "--path", "-"], []),
    ([NAME, "status", "-"], ["--help"]),
    ([NAME, "mcp", "--"], ["--help"]),
    ([NAME, "run", "-"], ["--port"]),
    ([NAME, "run", "-p", ""], ["8080"]),
    ([NAME, "ui", "--port", ""], ["8080"]),
    ([NAME, "waf", "-"], ["--path", "--query", "--body"]),
    ([NAME, "waf", "-q", "a", "--"], ["--path", "--body"]),
    ([NAME, "waf", "--path", ""], ["/"]),
    ([NAME, "waf", "--query", ""], []),
    ([NAME, "backup", "-"], ["--domain", "--bucket"]),
    ([NAME, "backup", "--b"], ["--bucket"]),
    ([NAME, "backup", "-b", ""], ["telmira-vault"]),
    ([NAME, "search", "-"], ["--query"]),
    ([NAME, "search", "-q", ""], []),
    ([NAME, "help", ""], SUBCOMMANDS),
    ([NAME, "help", "c"], ["cache"]),
    ([NAME, "help", "cache", ""], []),
    ([NAME, "--help", "c"], ["cache"]),
    ([NAME, "status", ""], []),
]


def test_bash_cases():
    for words, expected in CASES:
        for strict in (False, True):
            got = complete(words, strict)
            check(got == expected, "complete {} (set -u: {}): got {}, expected {}".format(
                words[1:], strict, got, expected))


def test_bash_registration():
    script = "source {}\ncomplete -p {}\n".format(shell_quote(BASH_SCRIPT), NAME)
    result = subprocess.run(["bash", "--norc", "--noprofile", "-c", script],
                            capture_output=True, text=True, timeout=30)
    check(result.stdout == "complete -F _orvane_kestrix {}\n".format(NAME),
          "registration: " + result.stdout + result.stderr)


def run_exe(*args):
    result = subprocess.run([EXE, *args], capture_output=True, text=True, timeout=30,
                            env=dict(os.environ, NO_COLOR="1"))
    check(result.returncode == 0, "{} exited {}".format(args, result.returncode))
    return result.stdout


def help_commands():
    text = run_exe("--help")
    block = text.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in block.splitlines()]


def help_long_options(sub):
    return re.findall(r"^\s+-\w, (--[\w-]+)", run_exe(sub, "--help"), re.MULTILINE)


def test_bash_agrees_with_help():
    commands = help_commands()
    check(complete([NAME, ""]) == commands,
          "top-level completion {} vs --help {}".format(complete([NAME, ""]), commands))
    for sub in commands:
        if sub == "help":
            continue
        options = [o for o in help_long_options(sub) if o != "--help"]
        expected = options or ["--help"]
        got = complete([NAME, sub, "--"])
        check(got == expected, "{} --: completion {} vs --help {}".format(sub, got, expected))


def render_man(device):
    result = subprocess.run(["groff", "-man", "-T" + device, "-ww", "-rLL=200n", "-P-cbou",
                             MAN_PAGE], capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, "groff exited {}".format(result.returncode))
    check(result.stderr == "", "groff warnings: " + result.stderr)
    return result.stdout


def test_man_page():
    text = render_man("utf8")
    ascii_text = render_man("ascii")
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS",
                    "ENVIRONMENT", "FILES", "EXAMPLES"):
        check(re.search(r"^" + section + "$", text, re.MULTILINE), "man section " + section)
    check("orvane-kestrix - Orvane Kestrix Core 8-in-1" in ascii_text, "NAME line")
    for sub in help_commands():
        if sub == "help":
            continue
        help_text = run_exe(sub, "--help")
        usage = re.search(r"^Usage: (.*)$", help_text, re.MULTILINE).group(1)
        check(usage in ascii_text, "usage line {!r} in the man page".format(usage))
        for short, long, value in re.findall(r"^\s+(-\w), (--[\w-]+) <(\w+)>", help_text,
                                             re.MULTILINE):
            form = "{}, {} {}".format(short, long, value)
            check(form in ascii_text, "option {!r} of {} in the man page".format(form, sub))
    for variable in ("CLICOLOR", "CLICOLOR_FORCE", "NO_COLOR"):
        check(re.search(r"^\s+" + variable + r"$", text, re.MULTILINE),
              "environment variable " + variable)
    with open(MAN_PAGE, "rb") as plain, gzip.open(MAN_PAGE + ".gz", "rb") as packed:
        check(plain.read() == packed.read(), "the compressed manual page is the manual page")


# (command line typed before TAB, the set of matches zsh offers). zsh offers short forms too.
ZSH_CASES = [
    (NAME + " ", set(SUBCOMMANDS + ["help"])),
    (NAME + " s", {"status", "search"}),
    (NAME + " -", {"--help", "--version", "-h", "-V"}),
    (NAME + " cache -", {"--domain", "--path", "-d", "-p", "--help", "-h"}),
    (NAME + " cache -d x -", {"--path", "-p", "--help", "-h"}),
    (NAME + " cache --domain=x --p", {"--path"}),
    (NAME + " cache --domain ", {"store.example.com"}),
    (NAME + " backup -b ", {"telmira-vault"}),
    (NAME + " waf -", {"--path", "--query", "--body", "-p", "-q", "-b", "--help", "-h"}),
    (NAME + " run -p ", {"8080"}),
    (NAME + " search -q x -", {"--help", "-h"}),
    (NAME + " status -", {"--help", "-h"}),
    (NAME + " help ", set(SUBCOMMANDS)),
]


def zsh_complete(zsh, line):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zsh_complete.zsh")
    try:
        result = subprocess.run([zsh, "-f", script, DOCS, line], capture_output=True, text=True,
                                timeout=60)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    return set(result.stdout.split()), result.stderr


def test_zsh():
    zsh = shutil.which("zsh")
    check(zsh is not None, "zsh is installed (scripts/setup installs it)")
    if zsh is None:
        return
    result = subprocess.run([zsh, "-n", ZSH_SCRIPT], capture_output=True, text=True, timeout=30)
    check(result.returncode == 0 and result.stderr == "", "zsh -n: " + result.stderr)
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda case: zsh_complete(zsh, case[0]), ZSH_CASES))
    for (line, expected), (got, errors) in zip(ZSH_CASES, results):
        check(got == expected, "zsh completion of {!r}: got {}, expected {} {}".format(
            line, sorted(got or []), sorted(expected), errors))


# README commands whose output is the same on every machine and at every time.
README_STABLE = ("--help", "waf", "cache", "search", "serach")


def readme_examples():
    """(arguments, shown output) for every "$ orvane-kestrix ..." line of the README's code
    blocks; the output is everything up to the next "$ " line or the end of the block."""
    blocks = []
    block = None
    with open(README, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                if block is None:
                    block = []
                else:
                    blocks.append("".join(block))
                    block = None
            elif block is not None:
                block.append(line)
    examples = []
    for block in blocks:
        current = None
        for line in block.splitlines(keepends=True):
            if line.startswith("$ "):
                current = [line[2:].strip(), ""]
                examples.append(current)
            elif current is not None:
                current[1] += line
    return [(shlex.split(cmd)[1:], out) for cmd, out in examples
            if cmd.startswith(NAME + " ")]


def test_readme_examples():
    examples = [(args, out) for args, out in readme_examples() if args[0] in README_STABLE]
    check(len({args[0] for args, _ in examples}) == len(README_STABLE),
          "README shows an example of each of " + ", ".join(README_STABLE))
    env = {k: v for k, v in os.environ.items() if k not in ("CLICOLOR", "CLICOLOR_FORCE")}
    env["NO_COLOR"] = "1"
    for args, shown in examples:
        result = subprocess.run([EXE, *args], capture_output=True, text=True, timeout=30, env=env)
        printed = result.stdout + result.stderr
        # Commands in one block are separated by an empty line that the program does not print.
        check(printed.rstrip("\n") == shown.rstrip("\n"), "README example {}: the executable prints\n{}\nthe README shows\n{}"
              .format(args, printed, shown))


def main():
    test_bash_cases()
    test_bash_registration()
    test_bash_agrees_with_help()
    test_man_page()
    test_zsh()
    test_readme_examples()
    if failures:
        print("FAILED")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())

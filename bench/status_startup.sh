#!/usr/bin/env bash
# Start-up cost of a one-shot command: `orvane-kestrix status` as a whole process against a
# statically linked C program that does nothing (`int main(){return 0;}`, built here with -static),
# run alternately so both see the same machine. Prints each median and the median pair-by-pair
# ratio; the target is a ratio of at most 1.3.
#
#   bench/status_startup.sh [RUNS]        (default 300; BUILD_DIR defaults to build-bench)
#
# `make bench` builds the executable and the timing helper (bench/tools/spawn_compare.cpp).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
runs="${1:-300}"
exe="$build/orvane-kestrix"
compare="$build/bench/spawn_compare"
for f in "$exe" "$compare"; do
  [ -x "$f" ] || { echo "missing $f: run make bench (or set BUILD_DIR)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf 'int main(void) { return 0; }\n' >"$work/noop.c"
cc -O2 -static -o "$work/noop" "$work/noop.c"

echo "executable: $(stat -c %s "$exe") bytes ($(strip -o "$work/stripped" "$exe" && stat -c %s "$work/stripped") stripped)"
"$compare" "$runs" "$exe" status -- "$work/noop"

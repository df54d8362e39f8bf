#!/usr/bin/env bash
# The agent tool server's figures: piped throughput, lock-step round trips and the SDK-client
# comparison with the reference example server. Run after `make bench` (or point it at any build
# made with -DKESTRIX_BUILD_BENCH=ON).
#
# Usage: bench/mcp_bench.sh [build dir, default build-bench]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
exe="$build/src/orvane-kestrix"
[ -x "$exe" ] || exe="$build/orvane-kestrix"
lockstep="$build/bench/mcp_lockstep"

echo "== piped throughput (200 000 request lines per run)"
python3 "$root/bench/mcp_throughput.py" "$exe" --lines 200000 --runs 5
echo "== lock-step round trips"
"$lockstep" "$exe" 20000
"$lockstep" "$exe" 20000 '{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
echo "== through the MCP SDK client, side by side with the reference example server"
node "$root/bench/mcp_sdk_compare.mjs" "$exe" 2000 7

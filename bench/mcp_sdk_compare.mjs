// Round trips through the official MCP client: `tools/call` against `orvane-kestrix mcp`
// (kestrix_search) and, in the same run under the same client, against the reference TypeScript
// example server's `echo` tool. The servers take turns, round after round; each figure is the
// median of the rounds.
//
// Usage: node bench/mcp_sdk_compare.mjs <orvane-kestrix> [calls per round] [rounds]
// The client packages come from tests/e2e/node (installed by scripts/setup).
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const nodeDir = path.join(here, "..", "tests", "e2e", "node");
const require = createRequire(path.join(nodeDir, "package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const everything = path.join(nodeDir, "node_modules", "@modelcontextprotocol", "server-everything",
                             "dist", "index.js");

const exe = process.argv[2];
if (!exe) {
  console.error("usage: node mcp_sdk_compare.mjs <orvane-kestrix> [calls per round] [rounds]");
  process.exit(2);
}
const calls = Math.min(Math.max(Number(process.argv[3] ?? 2000), 1), 100000);
const rounds = Math.min(Math.max(Number(process.argv[4] ?? 7), 1), 50);

const servers = [
  {
    label: "orvane-kestrix mcp (kestrix_search)",
    params: { command: exe, args: ["mcp"] },
    call: { name: "kestrix_search", arguments: { query: "wordpres" } },
  },
  {
    label: "server-everything (echo)",
    params: { command: process.execPath, args: [everything, "stdio"] },
    call: { name: "echo", arguments: { message: "wordpres" } },
  },
];

async function connect(server) {
  const transport = new StdioClientTransport({ ...server.params, stderr: "ignore" });
  const client = new Client({ name: "kestrix-bench", version: "1.0.0" });
  const errors = [];
  client.onerror = (e) => errors.push(e);
  await client.connect(transport);
  for (let i = 0; i < 200; ++i) await client.callTool(server.call);  // warm-up
  return { client, errors };
}

async function round(session, server) {
  const started = process.hrtime.bigint();
  for (let i = 0; i < calls; ++i) {
    const result = await session.client.callTool(server.call);
    if (result.isError) throw new Error(`${server.label}: tool error`);
  }
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return calls / seconds;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const sessions = [];
for (const server of servers) sessions.push(await connect(server));
const rates = servers.map(() => []);
for (let r = 0; r < rounds; ++r) {
  for (let k = 0; k < servers.length; ++k) rates[k].push(await round(sessions[k], servers[k]));
}
for (const s of sessions) await s.client.close();

const medians = rates.map(median);
for (let k = 0; k < servers.length; ++k) {
  console.log(`${servers[k].label.padEnd(38)} median ${medians[k].toFixed(0).padStart(7)} calls/s ` +
              `(rounds: ${rates[k].map((x) => x.toFixed(0)).join(", ")})`);
}
// The load of the machine drifts; rounds run back to back, so each round's pair is also compared.
const pairRatios = rates[0].map((x, r) => x / rates[1][r]);
console.log(`ratio of medians ${(medians[0] / medians[1]).toFixed(2)} x, median of round ratios ` +
            `${median(pairRatios).toFixed(2)} x (${pairRatios.map((x) => x.toFixed(2)).join(", ")})`);
const errors = sessions.flatMap((s) => s.errors);
if (errors.length > 0) {
  console.error("client errors:", errors);
  process.exit(1);
}

// The official MCP client against `orvane-kestrix mcp`.
//
// Usage: node mcp_sdk.test.mjs <path of orvane-kestrix>
// Exits non-zero on any failed check and on any transport or protocol error the client reports.
import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const exe = process.argv[2];
if (!exe) {
  console.error("usage: node mcp_sdk.test.mjs <orvane-kestrix>");
  process.exit(2);
}

const clientErrors = [];
let stderrText = "";
let negotiated = null;

const transport = new StdioClientTransport({ command: exe, args: ["mcp"], stderr: "pipe" });
transport.stderr.on("data", (chunk) => {
  stderrText += chunk.toString();
});
// The client hands the negotiated revision to transports that take it.
transport.setProtocolVersion = (version) => {
  negotiated = version;
};

const client = new Client({ name: "kestrix-e2e", version: "1.0.0" });
client.onerror = (error) => clientErrors.push(error);

function toolText(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

async function main() {
  await client.connect(transport);

  assert.equal(negotiated, "2024-11-05", "negotiated protocol revision");
  assert.deepEqual(client.getServerVersion(), { name: "orvane_kestrix", version: "1.0.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ["kestrix_status", "kestrix_purge_cache", "kestrix_waf_inspect", "kestrix_backup_hot",
     "kestrix_search"],
  );
  assert.deepEqual(tools[0].inputSchema, { type: "object", properties: {} });
  assert.deepEqual(tools[2].inputSchema.required, ["path"]);
  assert.deepEqual(Object.keys(tools[2].inputSchema.properties),
                   ["body", "path", "query", "user_agent"]);
  for (const tool of tools) {
    for (const property of Object.values(tool.inputSchema.properties)) {
      assert.equal(property.type, "string", tool.name);
    }
  }

  const fresh = JSON.parse(toolText(await client.callTool({ name: "kestrix_status" })));
  assert.equal(fresh.app_name, "Orvane Kestrix Core 8-in-1");
  assert.equal(fresh.services.length, 8);
  assert.equal(fresh.blocked_threats_count, 0);

  const purge = await client.callTool({
    name: "kestrix_purge_cache",
    arguments: { domain: "store.example.com", path: "/shop" },
  });
  assert.equal(toolText(purge),
               "Successfully purged 0 cache entries for domain 'store.example.com'");
  assert.equal(purge.isError, undefined);

  const waf = JSON.parse(toolText(await client.callTool({
    name: "kestrix_waf_inspect",
    arguments: { path: "/index.php", query: "id=1 UNION SELECT password" },
  })));
  assert.deepEqual(waf, {
    is_blocked: true,
    threat_type: "SqlInjection",
    rule_matched: "RULE_WAF_SQLI_SIGNATURE",
  });

  const backup = JSON.parse(toolText(await client.callTool({ name: "kestrix_backup_hot" })));
  assert.equal(backup.domain_name, "store.example.com");
  assert.equal(backup.original_bytes_count, 26);
  assert.match(backup.destination_storage_uri, /^r2:\/\/telmira-vault\/store\.example\.com\/snap_/);

  const hits = JSON.parse(toolText(await client.callTool({
    name: "kestrix_search",
    arguments: { query: "wordpres" },
  })));
  assert.equal(hits.length, 1);
  assert.equal(hits[0].product.id, "wp_prod_101");
  assert.equal(hits[0].matched_via_typo, true);

  const later = JSON.parse(toolText(await client.callTool({ name: "kestrix_status" })));
  assert.equal(later.blocked_threats_count, 1);
  assert.equal(later.recent_threats[0].uri_path, "/index.php");
  assert.equal(later.recent_backups.length, 1);

  const unknown = await client.callTool({ name: "kestrix_nothing", arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(toolText(unknown), "Unknown tool: kestrix_nothing");

  assert.deepEqual(await client.ping(), {});

  await client.close();
  assert.deepEqual(clientErrors, [], "errors reported by the client");
  assert.equal(stderrText, "", "the server wrote to standard error");
}

try {
  await main();
  console.log("ok: MCP SDK client session");
} catch (error) {
  console.error(error);
  if (clientErrors.length > 0) console.error("client errors:", clientErrors);
  process.exitCode = 1;
  await client.close().catch(() => {});
}

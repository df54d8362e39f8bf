#include "mcp/dispatch.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>

namespace kestrix::mcp {

namespace {

using support::JsonArray;
using support::JsonObject;
using support::JsonValue;

constexpr std::string_view kDefaultBucket = "telmira-vault";
constexpr std::string_view kBackupPayload = "SNAPSHOT_PAYLOAD_AUTOMATED";
constexpr std::string_view kDefaultWafPath = "/";
constexpr std::string_view kDefaultUserAgent = "Mozilla/5.0";

// "Domain name, e.g. " followed by the sample domain, kept as one constant text.
constexpr std::string_view kPurgeDomainDescription = "Domain name, e.g. store.example.com";
static_assert(kPurgeDomainDescription.ends_with(engine::SAMPLE_SITE_DOMAIN));

constexpr std::array<McpToolProperty, 2> kPurgeProperties{{
    {"domain", kPurgeDomainDescription, true},
    {"path", "Optional URI path, e.g. /shop or /blog", false},
}};
constexpr std::array<McpToolProperty, 4> kWafProperties{{
    {"path", "Request path", true},
    {"query", "Query string", false},
    {"user_agent", "User agent string", false},
    {"body", "Body payload", false},
}};
constexpr std::array<McpToolProperty, 2> kBackupProperties{{
    {"domain", "Domain name", true},
    {"bucket", "Target storage bucket name", false},
}};
constexpr std::array<McpToolProperty, 1> kSearchProperties{{
    {"query", "Search keyword or typo string", true},
}};

constexpr std::array<McpTool, 5> kCatalogue{{
    {"kestrix_status",
     "Get real-time operational status of all 8 Kestrix services (Proxy, Cache, WAF, Rate "
     "Limiter, Analytics, Image Booster, Hot Backup, Search).",
     {},
     false},
    {"kestrix_purge_cache",
     "Instantly purge in-memory RAM cache for a domain and optional URI path.", kPurgeProperties,
     true},
    {"kestrix_waf_inspect",
     "Inspect a request path, query string, user-agent, or body payload for SQLi, XSS, and Path "
     "Traversal attacks.",
     kWafProperties, true},
    {"kestrix_backup_hot",
     "Trigger an instant 2-second encrypted hot snapshot backup of website files and database "
     "state.",
     kBackupProperties, true},
    {"kestrix_search",
     "Run typo-tolerant in-memory inverted index query across product catalog and posts.",
     kSearchProperties, true},
}};

JsonValue tool_json(const McpTool& tool) {
  JsonObject properties;
  JsonArray required;
  for (const McpToolProperty& p : tool.properties) {
    properties.emplace(std::string(p.name), JsonObject{{"type", JsonValue("string")},
                                                       {"description", JsonValue(p.description)}});
    if (p.required) required.emplace_back(p.name);
  }
  JsonObject schema{{"type", JsonValue("object")},
                    {"properties", JsonValue(std::move(properties))}};
  if (tool.lists_required) schema.emplace("required", JsonValue(std::move(required)));
  return JsonObject{{"name", JsonValue(tool.name)},
                    {"description", JsonValue(tool.description)},
                    {"inputSchema", JsonValue(std::move(schema))}};
}

// The initialize and tools/list results never change while the process runs: their compact
// texts are built once and written as they stand.
std::string_view tools_list_result() {
  static const std::string text = [] {
    JsonArray tools;
    for (const McpTool& tool : kCatalogue) tools.push_back(tool_json(tool));
    return support::to_json(JsonObject{{"tools", JsonValue(std::move(tools))}});
  }();
  return text;
}

std::string_view initialize_result() {
  static const std::string text = support::to_json(JsonObject{
      {"protocolVersion", JsonValue(kProtocolVersion)},
      {"capabilities", JsonValue(JsonObject{{"tools", JsonValue(JsonObject{})}})},
      {"serverInfo", JsonValue(JsonObject{{"name", JsonValue(kServerName)},
                                          {"version", JsonValue(kServerVersion)}})},
  });
  return text;
}

JsonValue error_object(std::int64_t code, std::string_view message) {
  return JsonObject{{"code", JsonValue(code)}, {"message", JsonValue(message)}};
}

// Reads one argument by key: only a JSON string counts, anything else leaves it unset.
class ToolArguments {
 public:
  explicit ToolArguments(const JsonValue* arguments) : arguments_(arguments) {}

  std::optional<std::string_view> get(std::string_view key) const {
    if (arguments_ == nullptr) return std::nullopt;
    const JsonValue* member = arguments_->find(key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return std::string_view(member->as_string());
  }
  std::string_view get_or(std::string_view key, std::string_view fallback) const {
    return get(key).value_or(fallback);
  }

 private:
  const JsonValue* arguments_;  // not owned; may be null (no arguments)
};

template <typename Record>
std::string pretty_json(const Record& record) {
  std::string text;
  support::JsonWriter w(text, support::JsonWriter::Layout::kPretty);
  engine::write_json(w, record);
  return text;
}

// The result of a tool call: {"content":[{"text":...,"type":"text"}]} plus "isError" for an
// unknown tool, written straight into compact text (members in key order, as for any generic
// value).
std::string text_result(std::string_view text, bool is_error) {
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 64);
  support::JsonWriter w(out);
  w.begin_object();
  w.key("content");
  w.begin_array();
  w.begin_object();
  w.key("text");
  w.string(text);
  w.key("type");
  w.string("text");
  w.end_object();
  w.end_array();
  if (is_error) {
    w.key("isError");
    w.boolean(true);
  }
  w.end_object();
  return out;
}

std::string call_tool(const std::optional<JsonValue>& params, engine::FleetEngine& engine) {
  std::string_view name;
  const JsonValue* arguments = nullptr;
  if (params && params->is_object()) {
    const JsonValue* name_member = params->find("name");
    if (name_member != nullptr && name_member->is_string()) name = name_member->as_string();
    arguments = params->find("arguments");
  }
  const ToolArguments args(arguments);

  if (name == "kestrix_status") return text_result(pretty_json(engine.status_snapshot()), false);
  if (name == "kestrix_purge_cache") {
    const std::string_view domain = args.get_or("domain", engine::SAMPLE_SITE_DOMAIN);
    std::optional<std::string> path;
    if (const auto p = args.get("path")) path.emplace(*p);
    const std::uint64_t removed = engine.purge_cache(domain, path);
    return text_result(
        fmt::format("Successfully purged {} cache entries for domain '{}'", removed, domain),
        false);
  }
  if (name == "kestrix_waf_inspect") {
    const engine::WafVerdict verdict = engine.inspect_request(
        args.get_or("path", kDefaultWafPath), args.get_or("query", ""),
        args.get_or("user_agent", kDefaultUserAgent), args.get_or("body", ""));
    return text_result(pretty_json(verdict), false);
  }
  if (name == "kestrix_backup_hot") {
    const engine::SnapshotRecord record =
        engine.take_hot_snapshot(args.get_or("domain", engine::SAMPLE_SITE_DOMAIN), kBackupPayload,
                                 args.get_or("bucket", kDefaultBucket));
    return text_result(pretty_json(record), false);
  }
  if (name == "kestrix_search") {
    return text_result(pretty_json(engine.search_catalog(args.get_or("query", ""))), false);
  }
  return text_result(fmt::format("Unknown tool: {}", name), true);
}

}  // namespace

std::span<const McpTool> tool_catalogue() { return kCatalogue; }

JsonRpcResponse handle_mcp_request(JsonRpcRequest request, engine::FleetEngine& engine) {
  JsonRpcResponse response;
  if (request.id) response.id = std::move(*request.id);
  const std::string_view method = request.method;
  if (method == "initialize") {
    response.result_text = initialize_result();
  } else if (method == "tools/list") {
    response.result_text = tools_list_result();
  } else if (method == "tools/call") {
    response.result_text = call_tool(request.params, engine);
  } else if (method == "ping") {
    response.result = JsonValue(JsonObject{});
  } else {
    response.error = error_object(kMethodNotFoundCode, "Method not found");
  }
  return response;
}

}  // namespace kestrix::mcp

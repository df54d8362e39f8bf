/*
 * Maps the five agent tools onto the engine. call_tool reads the tools/call params and picks the
 * catalogue row whose name matches. It then builds a ToolArguments from the raw "arguments" text
 * against that row's properties, runs the row's handler and wraps the handler's text in a content
 * result. tools_list_result turns the same rows into their listed schemas once and keeps that
 * text. Handlers never touch JSON: they ask ToolArguments for strings, fall back on the defaults
 * below, and return engine records as pretty text.
 */
#include "mcp/tools.hpp"

#include <fmt/format.h>

#include <cassert>
#include <utility>

#include "support/json.hpp"
#include "support/json_reader.hpp"

namespace kestrix::mcp {

namespace {

using support::JsonArray;
using support::JsonObject;
using support::JsonReader;
using support::JsonValue;

// These are fallbacks for arguments a call leaves out; kBackupPayload is instead the fixed payload
// every hot snapshot is given, never taken from the call.
constexpr std::string_view kDefaultBucket = "telmira-vault";
constexpr std::string_view kBackupPayload = "SNAPSHOT_PAYLOAD_AUTOMATED";
constexpr std::string_view kDefaultWafPath = "/";
constexpr std::string_view kDefaultUserAgent = "Mozilla/5.0";

// "Domain name, e.g. " followed by the sample domain, kept as one constant text.
constexpr std::string_view kPurgeDomainDescription = "Domain name, e.g. store.example.com";
// The build fails if the sample in this schema text and the engine's sample domain, which
// run_purge_cache falls back on, ever differ.
static_assert(kPurgeDomainDescription.ends_with(engine::SAMPLE_SITE_DOMAIN));

// Writes any record that has an engine::write_json overload as two-space indented text; member
// order is whatever write_json streams, not sorted keys.
template <typename Record>
std::string pretty_json(const Record& record) {
  std::string text;
  support::JsonWriter w(text, support::JsonWriter::Layout::kPretty);
  engine::write_json(w, record);
  return text;
}

// ---- the handlers --------------------------------------------------------------------------

std::string run_status(const ToolArguments&, engine::FleetEngine& engine) {
  return pretty_json(engine.status_snapshot());
}

std::string run_purge_cache(const ToolArguments& args, engine::FleetEngine& engine) {
  // Without a path every entry of the domain goes, with one at most that page.
  const std::string_view domain = args.get_or("domain", engine::SAMPLE_SITE_DOMAIN);
  const std::uint64_t removed = engine.purge_cache(domain, args.get("path"));
  // The reply names the count and the quoted domain, e.g. "Successfully purged 3 cache entries for
  // domain 'store.example.com'".
  std::string text = fmt::format("Successfully purged {} cache entries for domain '", removed);
  text.reserve(text.size() + domain.size() + 1);  // the domain can be as long as the request
  text += domain;
  text += '\'';
  return text;
}

std::string run_waf_inspect(const ToolArguments& args, engine::FleetEngine& engine) {
  // A missing path is inspected as "/", missing query and body as empty text and a missing user
  // agent as kDefaultUserAgent, so even an empty call checks a complete request.
  return pretty_json(engine.inspect_request(
      args.get_or("path", kDefaultWafPath), args.get_or("query", ""),
      args.get_or("user_agent", kDefaultUserAgent), args.get_or("body", "")));
}

std::string run_backup_hot(const ToolArguments& args, engine::FleetEngine& engine) {
  return pretty_json(engine.take_hot_snapshot(args.get_or("domain", engine::SAMPLE_SITE_DOMAIN),
                                              kBackupPayload,
                                              args.get_or("bucket", kDefaultBucket)));
}

std::string run_search(const ToolArguments& args, engine::FleetEngine& engine) {
  return pretty_json(engine.search_catalog(args.get_or("query", "")));
}

// ---- the catalogue: one row per tool, in the order tools/list gives them ---------------------

constexpr McpTool kCatalogue[] = {
    {.name = "kestrix_status",
     .description = "Get real-time operational status of all 8 Kestrix services (Proxy, Cache, "
                    "WAF, Rate Limiter, Analytics, Image Booster, Hot Backup, Search).",
     .property_slots = {},
     .lists_required = false,
     .handler = run_status},
    {.name = "kestrix_purge_cache",
     .description = "Instantly purge in-memory RAM cache for a domain and optional URI path.",
     .property_slots = {{{"domain", kPurgeDomainDescription, true},
                         {"path", "Optional URI path, e.g. /shop or /blog", false}}},
     .handler = run_purge_cache},
    {.name = "kestrix_waf_inspect",
     .description = "Inspect a request path, query string, user-agent, or body payload for SQLi, "
                    "XSS, and Path Traversal attacks.",
     .property_slots = {{{"path", "Request path", true},
                         {"query", "Query string", false},
                         {"user_agent", "User agent string", false},
                         {"body", "Body payload", false}}},
     .handler = run_waf_inspect},
    {.name = "kestrix_backup_hot",
     .description = "Trigger an instant 2-second encrypted hot snapshot backup of website files "
                    "and database state.",
     .property_slots = {{{"domain", "Domain name", true},
                         {"bucket", "Target storage bucket name", false}}},
     .handler = run_backup_hot},
    {.name = "kestrix_search",
     .description = "Run typo-tolerant in-memory inverted index query across product catalog and "
                    "posts.",
     .property_slots = {{{"query", "Search keyword or typo string", true}}},
     .handler = run_search},
};

// ---- reading params and arguments ------------------------------------------------------------

// Calls `member(key, reader)` for every member of `object`, the checked JSON text of a value
// (nothing happens when it is not an object). `member` consumes the value and returns false to
// stop.
template <typename Member>
void for_each_member(std::string_view object, Member&& member) {
  // The text arrives checked and starting at the value's first byte, so one byte tells an object
  // apart from the empty text of an absent value or any other JSON type.
  if (!object.starts_with('{')) return;
  JsonReader reader(object);
  if (!reader.enter_container()) return;
  bool first = true;
  std::string key;
  // The loop ends on the closing brace (next_key gives 0), on a read error (-1), or when `member`
  // returns false; the reader's error is not inspected.
  while (reader.next_key(first, key) > 0 && reader.read_colon() && member(key, reader)) {
  }
}

// A member value that counts only as a JSON string: a string replaces `out`, any other value
// empties it (as a generic object keeps the last of repeated members).
bool read_string_or_reset(JsonReader& reader, std::optional<std::string>& out) {
  // peek_token skips white space first, so this sees the value's first byte, and skip_value leaves
  // the reader ready for the next member.
  if (reader.peek_token() != '"') {
    out.reset();
    return reader.skip_value();
  }
  // read_string_body clears the string before decoding into it, so a repeated member simply
  // overwrites the earlier value.
  if (!out) out.emplace();
  return reader.read_string(*out);
}

// Property keys come out sorted because JsonObject is an ordered map: kestrix_waf_inspect lists
// body, path, query, user_agent, while "required" keeps slot order and holds just ["path"].
// "required" is only advertised; ToolArguments does not enforce it, which is why every handler has
// a fallback.
JsonValue tool_json(const McpTool& tool) {
  JsonObject properties;
  JsonArray required;
  for (const McpToolProperty& p : tool.properties()) {
    properties.emplace(std::string(p.name), JsonObject{{"type", JsonValue("string")},
                                                       {"description", JsonValue(p.description)}});
    if (p.required) required.emplace_back(p.name);
  }
  JsonObject schema{{"type", JsonValue("object")},
                    {"properties", JsonValue(std::move(properties))}};
  // With lists_required false (kestrix_status) the schema has no "required" member; with it true
  // and no required property it would be an empty array.
  if (tool.lists_required) schema.emplace("required", JsonValue(std::move(required)));
  return JsonObject{{"name", JsonValue(tool.name)},
                    {"description", JsonValue(tool.description)},
                    {"inputSchema", JsonValue(std::move(schema))}};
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

}  // namespace

ToolArguments::ToolArguments(std::span<const McpToolProperty> properties,
                             std::string_view arguments)
    : properties_(properties) {
  assert(properties.size() <= kMaxToolProperties);
  // values_[i] belongs to properties_[i]. A member named like a property goes through
  // read_string_or_reset, so {"path":"/a","path":7} leaves path absent. Any other member is
  // skipped with its grammar checked and nothing stored.
  for_each_member(arguments, [&](std::string_view key, JsonReader& reader) {
    for (std::size_t i = 0; i < properties_.size(); ++i) {
      if (properties_[i].name == key) return read_string_or_reset(reader, values_[i]);
    }
    return reader.skip_value();
  });
}

// A linear search over at most kMaxToolProperties names; in builds without assertions an unknown
// key gets a static empty optional instead of stopping.
const std::optional<std::string>& ToolArguments::get(std::string_view key) const {
  for (std::size_t i = 0; i < properties_.size(); ++i) {
    if (properties_[i].name == key) return values_[i];
  }
  assert(false && "not a property of the tool");
  static const std::optional<std::string> kAbsent;
  return kAbsent;
}

std::string_view ToolArguments::get_or(std::string_view key, std::string_view fallback) const {
  const std::optional<std::string>& value = get(key);
  return value ? std::string_view(*value) : fallback;
}

std::span<const McpTool> tool_catalogue() { return kCatalogue; }

std::string_view tools_list_result() {
  // Built on the first call into a function-local static, which C++ initialises once even across
  // threads. Tools keep catalogue order, while each tool's own keys come out sorted: description,
  // inputSchema, name.
  static const std::string text = [] {
    JsonArray tools;
    for (const McpTool& tool : kCatalogue) tools.push_back(tool_json(tool));
    return support::to_json(JsonObject{{"tools", JsonValue(std::move(tools))}});
  }();
  return text;
}

std::string call_tool(std::string_view params, engine::FleetEngine& engine) {
  std::optional<std::string> name;
  std::string_view arguments;
  // "arguments" is kept as an uncopied slice of `params` and read later against the chosen tool;
  // read_raw_value also range-checks its numbers. A missing or non-string "name" leaves tool_name
  // empty, which no row has, so the reply is "Unknown tool: " with isError set.
  for_each_member(params, [&](std::string_view key, JsonReader& reader) {
    if (key == "name") return read_string_or_reset(reader, name);
    if (key == "arguments") return reader.read_raw_value(arguments);
    return reader.skip_value();
  });
  const std::string_view tool_name = name ? std::string_view(*name) : std::string_view();
  for (const McpTool& tool : kCatalogue) {
    if (tool.name == tool_name) {
      return text_result(tool.handler(ToolArguments(tool.properties(), arguments), engine), false);
    }
  }
  return text_result(fmt::format("Unknown tool: {}", tool_name), true);
}

}  // namespace kestrix::mcp

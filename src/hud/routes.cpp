/*
 * Maps a parsed request to one engine call and a finished answer. Targets are compared whole,
 * query string included, except search, which matches by prefix and is the only route that checks
 * the method. Handlers read their inputs with extract_json_field or extract_query_param, fall back
 * to fixed defaults and write JSON; append_response_head frames the result.
 */
#include "hud/routes.hpp"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <utility>

#include "hud/page.hpp"
#include "support/json.hpp"

namespace kestrix::hud {
namespace {

// These views refer to string literals, so a HudResponse may carry them after the function
// returns.
constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kNotFound = "404 NOT FOUND";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain";

std::string_view field_or(std::string_view body, std::string_view key, std::string_view fallback) {
  // The result views either `body` or `fallback`, so both must outlive it.
  return extract_json_field(body, key).value_or(fallback);
}

// `expected_size` spares the body a series of regrowths for the larger records.
template <typename Record>
HudResponse json_answer(const Record& record, std::size_t expected_size = 0) {
  HudResponse response{kOk, kJson, {}};
  // The writer appends into response.body, so the reservation serves the whole record.
  response.body.reserve(expected_size);
  support::JsonWriter writer(response.body);
  engine::write_json(writer, record);
  return response;
}

HudResponse console_page(engine::FleetEngine& engine, std::uint16_t port) {
  return {kOk, kHtml, render_console_page(engine.status_snapshot(), port)};
}

HudResponse search(const HudRequest& request, engine::FleetEngine& engine) {
  const std::string query = extract_query_param(request.path, "q").value_or(std::string());
  const std::vector<engine::SearchHit> hits = engine.search_catalog(query);
  // A hit of the built-in catalogue is written in 120 to 170 bytes.
  return json_answer(hits, 2 + hits.size() * 192);
}

HudResponse purge(const HudRequest& request, engine::FleetEngine& engine) {
  // `domain` may view request.body, which lives as long as the request, so it is still valid when
  // written into the answer below.
  const std::string_view domain = field_or(request.body, "domain", engine::DEFAULT_PURGE_DOMAIN);
  std::optional<std::string> path;
  if (const auto given = extract_json_field(request.body, "path")) path.emplace(*given);
  const std::uint64_t purged = engine.purge_cache(domain, path);

  HudResponse response{kOk, kJson, {}};
  // Doubled braces print as single braces; the domain is appended as a JSON string, then the
  // object is closed.
  fmt::format_to(std::back_inserter(response.body),
                 R"({{"success":true,"purged_count":{},"domain":)", purged);
  support::append_json_string(response.body, domain);
  response.body += '}';
  return response;
}

HudResponse waf_inspect(const HudRequest& request, engine::FleetEngine& engine) {
  const std::string_view body = request.body;
  return json_answer(engine.inspect_request(
      field_or(body, "path", "/"), field_or(body, "query", ""),
      field_or(body, "user_agent", "Mozilla/5.0"), field_or(body, "body", "")));
}

HudResponse backup(const HudRequest& request, engine::FleetEngine& engine) {
  const std::string_view domain = field_or(request.body, "domain", engine::SAMPLE_SITE_DOMAIN);
  const std::string_view bucket = field_or(request.body, "bucket", "orvane-backups");
  const std::string payload =
      fmt::format("SIMULATED_HOT_SNAPSHOT_FOR_{}_DATABASE_AND_WP_CONTENT", domain);
  return json_answer(engine.take_hot_snapshot(domain, payload, bucket));
}

HudResponse analytics_hit(const HudRequest& request, engine::FleetEngine& engine) {
  const std::string_view body = request.body;
  engine::PageHit hit;
  hit.host = field_or(body, "host", engine::SAMPLE_SITE_DOMAIN);
  hit.path = field_or(body, "path", "/");
  hit.ip = field_or(body, "ip", "127.0.0.1");
  hit.user_agent = field_or(body, "user_agent", "WordPressPlugin");
  hit.country = field_or(body, "country", "IN");
  engine.record_page_hit(std::move(hit));
  return {kOk, kJson, R"({"recorded":true})"};
}

}  // namespace

HudResponse route_hud_request(const HudRequest& request, engine::FleetEngine& engine,
                              std::uint16_t port) {
  const std::string_view target = request.path;
  // Exact matches only: "/?x" or "/dashboard?x" falls through to 404.
  if (target == "/" || target == "/dashboard") return console_page(engine, port);
  if (target == "/api/status") return json_answer(engine.status_snapshot(), 2048);
  // The prefix match lets "/api/search?q=..." through; a HEAD arrives already rewritten to GET by
  // answer_request, and a POST here gets 404.
  if (request.method == "GET" && target.starts_with("/api/search")) return search(request, engine);
  if (target == "/api/purge-cache") return purge(request, engine);
  if (target == "/api/waf-inspect") return waf_inspect(request, engine);
  if (target == "/api/backup") return backup(request, engine);
  if (target == "/api/analytics/hit") return analytics_hit(request, engine);
  return {kNotFound, kText, "404 Not Found"};
}

void append_response_head(ResponseHead& out, const HudResponse& response) {
  // Content-Length is the body's size even when only the head is sent; the last placeholder puts
  // Retry-After, when asked for, just before the empty line.
  fmt::format_to(std::back_inserter(out),
                 "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                 "Access-Control-Allow-Origin: *\r\n"
                 "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                 "Access-Control-Allow-Headers: Content-Type\r\nConnection: close\r\n{}\r\n",
                 response.status, response.content_type, response.body.size(),
                 response.retry_later ? "Retry-After: 1\r\n" : "");
}

}  // namespace kestrix::hud

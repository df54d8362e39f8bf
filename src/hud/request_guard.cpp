#include "hud/request_guard.hpp"

#include <algorithm>
#include <string_view>

#include "hud/request_reader.hpp"

namespace kestrix::hud {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A Host value naming this machine's loopback interface: 127.0.0.1, localhost or [::1], with or
// without a port.
bool is_loopback_host(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    host = value.substr(0, close + 1);
    port = value.substr(close + 1);
  } else if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon);
  }
  if (!port.empty() && !(port.front() == ':' && is_digits(port.substr(1)))) return false;
  return host == "127.0.0.1" || iequals_ascii(host, "localhost") || host == "[::1]";
}

// A browser's top-level navigation to the console page: it only shows the page, so a link from
// another site may open it. A navigation into a frame (a destination other than "document") is not
// one: inside another site's frame the console could be clicked on unseen.
bool is_console_navigation(const HudRequest& head) {
  return head.sec_fetch_mode == "navigate" &&
         (!head.sec_fetch_dest || *head.sec_fetch_dest == "document") && head.method == "GET" &&
         (head.path == "/" || head.path == "/dashboard");
}

bool is_same_origin(std::string_view origin, const std::optional<std::string_view>& host) {
  constexpr std::string_view kScheme = "http://";
  return host && origin.size() == kScheme.size() + host->size() && origin.starts_with(kScheme) &&
         origin.ends_with(*host);
}

// Whether the request comes from somewhere other than this machine's own tools and the console.
bool is_foreign(const HudRequest& head) {
  if (head.host && !is_loopback_host(*head.host)) return true;
  if (head.sec_fetch_site && *head.sec_fetch_site != "same-origin" &&
      *head.sec_fetch_site != "none" && !is_console_navigation(head)) {
    return true;
  }
  return head.origin && !is_same_origin(*head.origin, head.host);
}

}  // namespace

std::optional<Refusal> check_request_head(const HudRequest& head) {
  if (head.malformed) return Refusal::kBadRequest;
  if (head.transfer_encoding) return Refusal::kNotImplemented;
  if (head.content_length > kMaxBodyBytes) return Refusal::kPayloadTooLarge;
  if (is_foreign(head)) return Refusal::kForbidden;
  return std::nullopt;
}

HudResponse refusal_response(Refusal refusal) {
  const auto text = [](std::string_view status) {
    return HudResponse{status, "text/plain", std::string(status)};
  };
  switch (refusal) {
    case Refusal::kBadRequest:
      return text("400 Bad Request");
    case Refusal::kForbidden:
      return text("403 Forbidden");
    case Refusal::kPayloadTooLarge:
      return text("413 Payload Too Large");
    case Refusal::kHeadTooLarge:
      return text("431 Request Header Fields Too Large");
    case Refusal::kNotImplemented:
      return text("501 Not Implemented");
    case Refusal::kServiceUnavailable: {
      HudResponse response = text("503 Service Unavailable");
      response.retry_later = true;
      return response;
    }
  }
  return text("400 Bad Request");
}

HudAnswer answer_request(const RequestReader& reader, engine::FleetEngine& engine,
                         std::uint16_t port) {
  const bool head_only = reader.head_parsed() && reader.request().method == "HEAD";
  if (const std::optional<Refusal> refusal = reader.refusal()) {
    return {refusal_response(*refusal), head_only};
  }
  engine.count_request();
  if (!head_only) return {route_hud_request(reader.request(), engine, port), false};
  HudRequest as_get = reader.request();
  as_get.method = "GET";
  return {route_hud_request(as_get, engine, port), true};
}

}  // namespace kestrix::hud

// The route table of the HUD server: one request in, at most one engine operation, one answer out.
// No sockets here; the connection code writes the answer with the head built below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "engine/fleet_engine.hpp"
#include "hud/request.hpp"

namespace kestrix::hud {

struct HudResponse {
  std::string_view status;        // "200 OK", "404 NOT FOUND", ...
  std::string_view content_type;  // "application/json", "text/html; charset=utf-8", "text/plain"
  std::string body;
};

/// Runs the route the method and target select and returns its answer. Never fails: missing or
/// malformed inputs take their defaults, unknown targets get "404 NOT FOUND". `port` is the port
/// the server listens on, shown by the console page.
HudResponse route_hud_request(const HudRequest& request, engine::FleetEngine& engine,
                              std::uint16_t port);

/// Answers for requests refused before they reach the route table.
HudResponse forbidden_response();          // foreign Host or Origin
HudResponse head_too_large_response();     // no end of head within the head limit
HudResponse payload_too_large_response();  // declared body above the body limit

/// Room for any response head without touching the heap.
using ResponseHead = fmt::basic_memory_buffer<char, 320>;
/// Appends the response head for `response` (status line, the fixed headers, the empty line).
void append_response_head(ResponseHead& out, const HudResponse& response);

}  // namespace kestrix::hud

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
  /// Asks the client to try again in a second (a Retry-After header); only refusals for lack of
  /// memory set it.
  bool retry_later = false;
};

/// Runs the route the method and target select and returns its answer. Never fails: missing or
/// malformed inputs take their defaults, unknown targets get "404 NOT FOUND". `port` is the port
/// the server listens on, shown by the console page.
HudResponse route_hud_request(const HudRequest& request, engine::FleetEngine& engine,
                              std::uint16_t port);

/// Room for any response head without touching the heap.
using ResponseHead = fmt::basic_memory_buffer<char, 320>;
/// Appends the response head for `response`: the status line, the fixed headers (Content-Length is
/// the body's size), Retry-After when asked for, the empty line.
void append_response_head(ResponseHead& out, const HudResponse& response);

}  // namespace kestrix::hud

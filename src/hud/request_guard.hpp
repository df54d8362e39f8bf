// The request guard: decides, from a parsed head, whether a request is refused or its route may
// run, and builds the answer either way. No sockets here.
//
// The checks, in order (the first that applies decides):
//   431  the head did not end within kMaxHeadBytes (no head to judge);
//   503  the head's own bytes did not fit the request budget (the reader refuses at once);
//   400  the head is malformed (see parse_request_head): nothing else in it can be trusted;
//   501  it carries Transfer-Encoding, a body framing this server does not read;
//   413  it declares a body over kMaxBodyBytes;
//   403  it comes from a web page that is not the console itself (see check_request_head);
//   503  the declared body does not fit what is left of the request budget.
// A refused request runs nothing and is not counted; its body is never buffered.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/fleet_engine.hpp"
#include "hud/request.hpp"
#include "hud/routes.hpp"

namespace kestrix::hud {

class RequestReader;

enum class Refusal {
  kBadRequest,          // 400
  kForbidden,           // 403
  kPayloadTooLarge,     // 413
  kHeadTooLarge,        // 431
  kNotImplemented,      // 501
  kServiceUnavailable,  // 503, with Retry-After
};

/// The refusal a complete head earns by its framing, size and source (400, 501, 413, 403 in that
/// order), or nothing. The source rule refuses with 403:
///   - a Host whose host is not 127.0.0.1, localhost or [::1] (any port): DNS rebinding;
///   - a Sec-Fetch-Site other than "same-origin" or "none", except a top-level navigation
///     (Sec-Fetch-Mode "navigate", Sec-Fetch-Dest "document") with method GET to "/" or
///     "/dashboard", which only shows the console;
///   - an Origin other than "http://" followed by the request's own Host value (no Host: no
///     match), so the console keeps working through a forwarded port.
/// Requests without Sec-Fetch-Site and Origin (local tools) pass the source rule when their Host,
/// if any, is a loopback name.
std::optional<Refusal> check_request_head(const HudRequest& head);

/// The fixed answer for a refusal: its status, text/plain, the status text as body; 503 also asks
/// the client to retry after a second.
HudResponse refusal_response(Refusal refusal);

struct HudAnswer {
  HudResponse response;
  /// Send the head alone (an answer to HEAD), with the Content-Length the body would have had.
  bool head_only = false;
};

/// The answer to the request `reader` holds: its refusal, or the route's answer after counting the
/// request in `engine`. A HEAD request runs the route a GET would, and its answer is the head alone
/// (refusals too, once the request line is known). `port` is the listening port.
/// REQUIRES: the reader is no longer waiting for bytes (complete, refused or finished).
HudAnswer answer_request(const RequestReader& reader, engine::FleetEngine& engine,
                         std::uint16_t port);

}  // namespace kestrix::hud

// The Model Context Protocol methods of the agent tool server.
#pragma once

#include <string_view>

#include "engine/fleet_engine.hpp"
#include "mcp/json_rpc.hpp"

namespace kestrix::mcp {

inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kServerName = "orvane_kestrix";
inline constexpr std::string_view kServerVersion = "1.0.0";

/// Answers one request: "initialize", "tools/list", "tools/call" (tools.hpp) and "ping"; any other
/// method gets the "Method not found" error. Never fails; tool calls always give a result (unknown
/// tools with "isError"). The response carries the request's id (null when it had none). Only
/// tools/call reads the params.
JsonRpcResponse handle_mcp_request(JsonRpcRequest request, engine::FleetEngine& engine);

}  // namespace kestrix::mcp

// The Model Context Protocol methods of the agent tool server and its catalogue of five tools.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "engine/fleet_engine.hpp"
#include "mcp/json_rpc.hpp"

namespace kestrix::mcp {

inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kServerName = "orvane_kestrix";
inline constexpr std::string_view kServerVersion = "1.0.0";

/// One property of a tool's input schema; every property has the JSON type "string".
struct McpToolProperty {
  std::string_view name;
  std::string_view description;
  bool required = false;
};

/// One entry of the tool catalogue.
struct McpTool {
  std::string_view name;
  std::string_view description;
  std::span<const McpToolProperty> properties;
  bool lists_required = true;  // false: the schema has no "required" member at all
};

/// The five tools, in the order they are listed.
std::span<const McpTool> tool_catalogue();

/// Answers one request: "initialize", "tools/list", "tools/call" and "ping"; any other method gets
/// the "Method not found" error. Never fails; tool calls always give a result (unknown tools with
/// "isError"). The response carries the request's id (null when it had none).
JsonRpcResponse handle_mcp_request(JsonRpcRequest request, engine::FleetEngine& engine);

}  // namespace kestrix::mcp

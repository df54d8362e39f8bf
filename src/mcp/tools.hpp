// The tool catalogue of the agent tool server: one row per tool holding its name, description,
// input schema and handler, and the tools/call method that runs a row.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/fleet_engine.hpp"

namespace kestrix::mcp {

/// One property of a tool's input schema; every property has the JSON type "string".
struct McpToolProperty {
  std::string_view name;  // empty: no property (the rest of a row's property slots)
  std::string_view description;
  bool required = false;
};

inline constexpr std::size_t kMaxToolProperties = 4;

/// The arguments of one tool call as its handler sees them: for each property of the tool, the
/// string given for it. Only a JSON string counts; a member of any other type counts as absent,
/// and of a repeated member the last one counts. Members that are not properties of the tool are
/// checked by the request reader but never built.
class ToolArguments {
 public:
  /// Reads `arguments`, the checked JSON text of the call's "arguments" value (empty when there
  /// is none). Anything but an object leaves every argument absent.
  ToolArguments(std::span<const McpToolProperty> properties, std::string_view arguments);

  /// The argument for property `key`, if it was given as a string.
  /// REQUIRES: `key` names a property of the tool.
  const std::optional<std::string>& get(std::string_view key) const;
  /// The argument for property `key`, or `fallback` when it is absent.
  std::string_view get_or(std::string_view key, std::string_view fallback) const;

 private:
  std::span<const McpToolProperty> properties_;
  std::array<std::optional<std::string>, kMaxToolProperties> values_;
};

/// Runs a tool on the engine and gives the text of its result.
using McpToolHandler = std::string (*)(const ToolArguments& arguments, engine::FleetEngine& engine);

/// One entry of the tool catalogue.
struct McpTool {
  std::string_view name;
  std::string_view description;
  std::array<McpToolProperty, kMaxToolProperties> property_slots{};  // used ones first
  bool lists_required = true;  // false: the schema has no "required" member at all
  McpToolHandler handler = nullptr;

  /// The properties of the input schema, in the order they are listed.
  constexpr std::span<const McpToolProperty> properties() const {
    std::size_t count = 0;
    while (count < property_slots.size() && !property_slots[count].name.empty()) ++count;
    return std::span(property_slots).first(count);
  }
};

/// The five tools, in the order they are listed.
std::span<const McpTool> tool_catalogue();

/// The compact JSON text of the tools/list result: {"tools":[...]} with every row's name,
/// description and input schema. Built once.
std::string_view tools_list_result();

/// Runs a tools/call request. `params` is the checked JSON text of the request's params (empty
/// when there are none); only its "name" (a string; the last one when repeated) and "arguments"
/// are read. Gives the compact JSON text of the result, {"content":[{"text":...,"type":"text"}]},
/// with "isError": true added when no tool has that name.
std::string call_tool(std::string_view params, engine::FleetEngine& engine);

}  // namespace kestrix::mcp

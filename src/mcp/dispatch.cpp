/*
 * Builds the reply to one agent request from its method name alone. The initialize result is built
 * once and kept as text, tools/list and tools/call return ready-made result text, ping answers an
 * empty object, and any other method gets a method-not-found error.
 */
#include "mcp/dispatch.hpp"

#include <string>

#include "mcp/tools.hpp"

namespace kestrix::mcp {

namespace {

using support::JsonObject;
using support::JsonValue;

// The initialize result never changes while the process runs: its compact text is built once and
// written as it stands.
std::string_view initialize_result() {
  // A function-local static is built on the first call, and the language makes that first build
  // happen only once even when several threads call it.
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

}  // namespace

JsonRpcResponse handle_mcp_request(JsonRpcRequest request, engine::FleetEngine& engine) {
  JsonRpcResponse response;
  // The id is a view into the request line, so the response must not outlive that line.
  response.id = request.id;
  const std::string_view method = request.method;
  if (method == "initialize") {
    response.result_text = initialize_result();
  } else if (method == "tools/list") {
    response.result_text = tools_list_result();
  } else if (method == "tools/call") {
    response.result_text = call_tool(request.params, engine);
  } else if (method == "ping") {
    // Set through `result`, not `result_text`, so the writer emits `{}` from the value.
    response.result = JsonValue(JsonObject{});
  } else {
    response.error = error_object(kMethodNotFoundCode, "Method not found");
  }
  return response;
}

}  // namespace kestrix::mcp

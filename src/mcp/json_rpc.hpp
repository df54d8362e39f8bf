// The JSON-RPC 2.0 envelopes of the agent tool server and the reading and writing of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/json_reader.hpp"

namespace kestrix::mcp {

/// One request as read from a line. Its members in positional order: jsonrpc, id, method, params.
///
/// `id` and `params` are not built: each is kept as the checked JSON text of its value, a view into
/// the line the request was read from, so a request costs memory in proportion to what its method
/// uses. The request must not outlive that line.
struct JsonRpcRequest {
  std::string jsonrpc;  // read and then ignored
  std::string_view id;  // the value's text (first to last byte); empty when missing or null
  std::string method;
  std::string_view params;  // the value's text (first to last byte); empty when missing or null
};

/// The reply envelope, written as jsonrpc ("2.0"), id, then result or error.
struct JsonRpcResponse {
  /// The request's id as its checked JSON text (a view into the request line, which the response
  /// must not outlive), written back as the value it reads as; empty: null.
  std::string_view id;
  std::optional<support::JsonValue> result;
  std::optional<support::JsonValue> error;  // {"code": ..., "message": ...}
  /// The result already in compact JSON text, written as the result when `result` is empty
  /// (the dispatcher renders its results directly; it never sets both).
  std::string result_text;
};

inline constexpr std::int64_t kParseErrorCode = -32700;
inline constexpr std::int64_t kMethodNotFoundCode = -32601;

/// Reads one trimmed line as a request: a JSON object (members jsonrpc and method required and
/// strings, id and params any value, other members skipped, none repeated) or an array of exactly
/// those four in order. Skipped members and params are checked by the same rules but not built.
/// On failure `error` holds the reader's message and position.
bool read_json_rpc_request(std::string_view line, JsonRpcRequest& request,
                           support::JsonReadError& error);

/// Appends the compact text of `response` followed by LF.
void append_response_line(std::string& out, const JsonRpcResponse& response);

/// Appends the parse error reply for `error`, followed by LF: a generic object whose members read
/// error, id (null), jsonrpc.
void append_parse_error_line(std::string& out, const support::JsonReadError& error);

}  // namespace kestrix::mcp

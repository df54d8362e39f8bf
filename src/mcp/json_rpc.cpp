#include "mcp/json_rpc.hpp"

#include <fmt/format.h>

#include "support/json_rewrite.hpp"

namespace kestrix::mcp {

namespace {

using support::JsonReader;
using support::JsonValue;

constexpr std::string_view kPositionalExpectation = "struct JsonRpcRequest with 4 elements";

// A string member (jsonrpc, method): anything else is "invalid type ..., expected a string".
bool read_string_member(JsonReader& reader, std::string& out) {
  const int c = reader.peek_token();
  if (c == '"') return reader.read_string(out);
  if (c == -1) return reader.fail_at_next(support::JsonError::kEofWhileParsingValue);
  return reader.fail_invalid_type("a string");
}

// The id and the params: any value, checked and kept as text; null meaning absent.
bool read_optional_value(JsonReader& reader, std::string_view& out) {
  if (!reader.read_raw_value(out)) return false;
  if (out == "null") out = {};
  return true;
}

enum class Field { kJsonrpc, kId, kMethod, kParams, kOther };

Field field_of(std::string_view key) {
  if (key == "jsonrpc") return Field::kJsonrpc;
  if (key == "id") return Field::kId;
  if (key == "method") return Field::kMethod;
  if (key == "params") return Field::kParams;
  return Field::kOther;
}

bool read_object_form(JsonReader& reader, JsonRpcRequest& request) {
  if (!reader.enter_container()) return false;
  bool seen[4] = {false, false, false, false};
  bool first = true;
  std::string key;
  for (;;) {
    const int more = reader.next_key(first, key);
    if (more < 0) return false;
    if (more == 0) break;
    const Field field = field_of(key);
    if (field != Field::kOther) {
      bool& was_seen = seen[static_cast<int>(field)];
      if (was_seen) {
        // The position is that of the key's closing quote and the white space after it.
        reader.peek_token();
        return reader.fail_message(fmt::format("duplicate field `{}`", key));
      }
      was_seen = true;
    }
    if (!reader.read_colon()) return false;
    bool ok = true;
    switch (field) {
      case Field::kJsonrpc:
        ok = read_string_member(reader, request.jsonrpc);
        break;
      case Field::kId:
        ok = read_optional_value(reader, request.id);
        break;
      case Field::kMethod:
        ok = read_string_member(reader, request.method);
        break;
      case Field::kParams:
        ok = read_optional_value(reader, request.params);
        break;
      case Field::kOther:
        ok = reader.skip_value();
        break;
    }
    if (!ok) return false;
  }
  reader.leave_container();
  // Missing members are reported at the closing brace, jsonrpc before method.
  for (const auto& [field, name] :
       {std::pair{Field::kJsonrpc, "jsonrpc"}, std::pair{Field::kMethod, "method"}}) {
    if (!seen[static_cast<int>(field)]) {
      reader.end_object();
      return reader.fail_message(fmt::format("missing field `{}`", name));
    }
  }
  return reader.end_object();
}

bool read_positional_form(JsonReader& reader, JsonRpcRequest& request) {
  if (!reader.enter_container()) return false;
  bool first = true;
  for (int index = 0; index < 4; ++index) {
    const int more = reader.next_element(first);
    if (more < 0) return false;
    if (more == 0) {
      reader.end_array();
      return reader.fail_message(
          fmt::format("invalid length {}, expected {}", index, kPositionalExpectation));
    }
    bool ok = true;
    switch (index) {
      case 0:
        ok = read_string_member(reader, request.jsonrpc);
        break;
      case 1:
        ok = read_optional_value(reader, request.id);
        break;
      case 2:
        ok = read_string_member(reader, request.method);
        break;
      default:
        ok = read_optional_value(reader, request.params);
        break;
    }
    if (!ok) return false;
  }
  reader.leave_container();
  return reader.end_array();
}

bool read_request(JsonReader& reader, JsonRpcRequest& request) {
  switch (reader.peek_token()) {
    case -1:
      return reader.fail_at_next(support::JsonError::kEofWhileParsingValue);
    case '{':
      return read_object_form(reader, request);
    case '[':
      return read_positional_form(reader, request);
    default:
      return reader.fail_invalid_type("struct JsonRpcRequest");
  }
}

}  // namespace

bool read_json_rpc_request(std::string_view line, JsonRpcRequest& request,
                           support::JsonReadError& error) {
  JsonReader reader(line);
  if (read_request(reader, request) && reader.end_of_text()) return true;
  error = reader.take_error();
  return false;
}

void append_response_line(std::string& out, const JsonRpcResponse& response) {
  // Room for the whole reply at once: growing a long reply by doubling would hold the old copy
  // and the new one together. (An id is written back about as long as its text.)
  out.reserve(out.size() + response.id.size() + response.result_text.size() + 64);
  support::JsonWriter w(out);
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("id");
  if (response.id.empty()) {
    w.null();
  } else {
    support::rewrite_checked_json(w, response.id);
  }
  if (response.result) {
    w.key("result");
    w.value(*response.result);
  } else if (!response.result_text.empty()) {
    out += ",\"result\":";
    out += response.result_text;
  }
  if (response.error) {
    w.key("error");
    w.value(*response.error);
  }
  w.end_object();
  out += '\n';
}

void append_parse_error_line(std::string& out, const support::JsonReadError& error) {
  // Written as a generic object would be, members in key order: error, id, jsonrpc. The message
  // goes straight into the reply, since it can be as long as the line (a described string).
  out.reserve(out.size() + 2 * error.message.size() + 128);  // escaping at most doubles it
  out += R"({"error":{"code":)";
  out += std::to_string(kParseErrorCode);
  out += R"(,"message":"Parse error: )";
  support::append_json_string_content(out, error.message);
  fmt::format_to(std::back_inserter(out), R"( at line {} column {}"}},"id":null,"jsonrpc":"2.0"}})",
                 error.line, error.column);
  out += '\n';
}

}  // namespace kestrix::mcp

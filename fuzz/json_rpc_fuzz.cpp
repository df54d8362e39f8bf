// Fuzzes the JSON value reader, the JSON-RPC request reader, the JSON writer and the stdio line
// handler with round-trip properties:
//   - a text that reads as a value is valid UTF-8, and the value written compact or pretty reads
//     back to the same value (and the compact text is a fixed point of read-then-write);
//   - rewriting a text without building it gives exactly the text of the value built from it,
//     compact and pretty, and refuses every text that does not read;
//   - a line that reads as a request has an id and params that are the text of exactly one JSON
//     value each; written back as an object and as a positional array, it reads again to the same
//     request; its reply envelope reads as JSON carrying the same id, written exactly as the built
//     id's compact text;
//   - a failed read reports line 1 and a column inside the line, and its parse error reply is JSON
//     with code -32700 and a null id;
//   - the line handler answers every non-blank line at most once: a line that is not valid UTF-8
//     with the parse error naming invalid UTF-8 and the column of its first bad byte, otherwise
//     with a reply carrying the request's id, the parse error reply, or nothing for
//     notifications; blank lines get nothing.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/fleet_engine.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/transport.hpp"
#include "property.hpp"
#include "support/json.hpp"
#include "support/json_reader.hpp"
#include "support/json_rewrite.hpp"
#include "support/unicode.hpp"

namespace {

using namespace kestrix;
using support::JsonValue;

using kestrix_fuzz::check;

// Equality that also tells 0.0 from -0.0, which the writer keeps apart.
bool same_value(const JsonValue& a, const JsonValue& b) {
  if (a.storage().index() != b.storage().index()) return false;
  if (const auto* d = std::get_if<double>(&a.storage())) {
    const double e = std::get<double>(b.storage());
    return *d == e && std::signbit(*d) == std::signbit(e);
  }
  if (a.is_array()) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same_value(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.as_object();
    const auto& y = b.as_object();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->first != j->first || !same_value(i->second, j->second)) return false;
    }
    return true;
  }
  return a == b;
}

bool same_optional(const std::optional<JsonValue>& a, const std::optional<JsonValue>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_value(*a, *b);
}

JsonValue read_back(std::string_view text, const char* what) {
  JsonValue v;
  support::JsonReadError error;
  if (!support::read_json(text, v, error)) {
    std::fprintf(stderr, "%s does not read back: %s\n%.*s\n", what, error.to_string().c_str(),
                 static_cast<int>(text.size()), text.data());
    std::abort();
  }
  return v;
}

// `text` written by rewrite_json, or nothing when it refuses the text.
std::optional<std::string> rewritten(std::string_view text, support::JsonWriter::Layout layout) {
  std::string out;
  support::JsonWriter w(out, layout);
  if (!support::rewrite_json(w, text)) return std::nullopt;
  return out;
}

void check_value_round_trip(std::string_view text) {
  JsonValue v;
  support::JsonReadError error;
  if (!support::read_json(text, v, error)) {
    check(!error.message.empty(), "a failed read has a message");
    check(error.line >= 1, "error line is 1-based");
    check(!rewritten(text, support::JsonWriter::Layout::kCompact),
          "a text that does not read is not rewritten");
    return;
  }
  check(support::is_valid_utf8(text), "a text that reads is valid UTF-8");
  const std::string compact = support::to_json(v);
  check(same_value(read_back(compact, "compact value"), v), "compact text reads to the same value");
  check(support::to_json(read_back(compact, "compact value")) == compact,
        "compact text is a fixed point");
  const std::string pretty = support::to_json(v, support::JsonWriter::Layout::kPretty);
  check(same_value(read_back(pretty, "pretty value"), v), "pretty text reads to the same value");
  check(rewritten(text, support::JsonWriter::Layout::kCompact) == compact,
        "the rewritten text is the built value's compact text");
  check(rewritten(text, support::JsonWriter::Layout::kPretty) == pretty,
        "the rewritten text is the built value's pretty text");
}

// The value of a request's id or params (kept as text), or nothing when absent.
std::optional<JsonValue> member_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  JsonValue v = read_back(text, "id or params");
  check(!v.is_null(), "a null id or params counts as absent");
  return v;
}
std::optional<JsonValue> id_value(const mcp::JsonRpcRequest& r) { return member_value(r.id); }
std::optional<JsonValue> params_value(const mcp::JsonRpcRequest& r) {
  return member_value(r.params);
}

// The request written as an object with the four members (absent ones left out) and as the
// positional array (absent ones as null).
std::string request_as_object(const mcp::JsonRpcRequest& r) {
  support::JsonObject o;
  o.emplace("jsonrpc", r.jsonrpc);
  o.emplace("method", r.method);
  if (const auto id = id_value(r)) o.emplace("id", *id);
  if (const auto params = params_value(r)) o.emplace("params", *params);
  return support::to_json(JsonValue(std::move(o)));
}

std::string request_as_array(const mcp::JsonRpcRequest& r) {
  support::JsonArray a;
  a.emplace_back(r.jsonrpc);
  a.emplace_back(id_value(r).value_or(JsonValue()));
  a.emplace_back(r.method);
  a.emplace_back(params_value(r).value_or(JsonValue()));
  return support::to_json(JsonValue(std::move(a)));
}

void check_same_request(std::string_view text, const mcp::JsonRpcRequest& r) {
  mcp::JsonRpcRequest again;
  support::JsonReadError error;
  if (!mcp::read_json_rpc_request(text, again, error)) {
    std::fprintf(stderr, "request does not read back: %s\n%.*s\n", error.to_string().c_str(),
                 static_cast<int>(text.size()), text.data());
    std::abort();
  }
  check(again.jsonrpc == r.jsonrpc, "jsonrpc survives the round trip");
  check(again.method == r.method, "method survives the round trip");
  check(same_optional(id_value(again), id_value(r)), "id survives the round trip");
  check(same_optional(params_value(again), params_value(r)), "params survive the round trip");
}

void check_request_round_trip(std::string_view line) {
  mcp::JsonRpcRequest request;
  support::JsonReadError error;
  if (!mcp::read_json_rpc_request(line, request, error)) {
    check(!error.message.empty(), "a failed request read has a message");
    if (line.find('\n') == std::string_view::npos) {
      check(error.line == 1, "a one-line request fails on line 1");
      check(error.column <= line.size(), "the error column lies inside the line");
    }
    std::string reply;
    mcp::append_parse_error_line(reply, error);
    check(!reply.empty() && reply.back() == '\n', "parse error reply ends with LF");
    const JsonValue v = read_back(std::string_view(reply).substr(0, reply.size() - 1), "error");
    const JsonValue* id = v.find("id");
    check(id != nullptr && id->is_null(), "parse error reply has a null id");
    const JsonValue* err = v.find("error");
    check(err != nullptr && err->find("code") != nullptr &&
              same_value(*err->find("code"), JsonValue(std::int64_t{mcp::kParseErrorCode})),
          "parse error reply has code -32700");
    check(err->find("message") != nullptr && err->find("message")->is_string() &&
              err->find("message")->as_string().find(error.message) != std::string::npos,
          "parse error reply carries the reader's message");
    return;
  }
  check(support::is_valid_utf8(line), "a line that reads is valid UTF-8");
  for (const std::string_view member : {request.id, request.params}) {
    check(member.empty() || (member.data() >= line.data() &&
                             member.data() + member.size() <= line.data() + line.size()),
          "the id and params are parts of the line");
  }
  check_same_request(request_as_object(request), request);
  check_same_request(request_as_array(request), request);

  // The reply envelope of a request echoes its id and its result; the id is written exactly as
  // the value built from its text would be.
  mcp::JsonRpcResponse response;
  response.id = request.id;
  const JsonValue id = id_value(request).value_or(JsonValue());
  response.result = params_value(request).value_or(JsonValue(support::JsonObject{}));
  std::string out;
  mcp::append_response_line(out, response);
  check(!out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1,
        "a reply is exactly one line");
  const JsonValue v = read_back(std::string_view(out).substr(0, out.size() - 1), "reply");
  check(v.find("jsonrpc") != nullptr && *v.find("jsonrpc") == JsonValue("2.0"),
        "reply says jsonrpc 2.0");
  check(v.find("id") != nullptr && same_value(*v.find("id"), id), "reply echoes the id");
  const std::string expected_start = R"({"jsonrpc":"2.0","id":)" + support::to_json(id) + ",";
  check(out.starts_with(expected_start), "the echoed id is the built id's compact text");
  check(v.find("result") != nullptr && same_value(*v.find("result"), *response.result),
        "reply carries the result");
}

void check_line_handler(std::string_view line) {
  static const std::unique_ptr<engine::FleetEngine> engine =
      engine::build_fleet_engine(std::string(64, 'f'));
  std::string out;
  mcp::handle_line(line, *engine, out);
  std::string_view content = line;
  if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
  if (!support::is_valid_utf8(content)) {
    // The reply names a column c: the bytes before it are valid UTF-8 and no well-formed
    // sequence starts at it.
    constexpr std::string_view kPrefix =
        R"({"error":{"code":-32700,"message":"Parse error: invalid UTF-8 at line 1 column )";
    constexpr std::string_view kSuffix = R"("},"id":null,"jsonrpc":"2.0"})"
                                         "\n";
    check(out.starts_with(kPrefix) && out.ends_with(kSuffix),
          "invalid UTF-8 gets the parse error naming invalid UTF-8");
    const std::string digits =
        out.substr(kPrefix.size(), out.size() - kPrefix.size() - kSuffix.size());
    const std::size_t column = std::strtoull(digits.c_str(), nullptr, 10);
    check(column >= 1 && column <= content.size() && digits == std::to_string(column),
          "the column of invalid UTF-8 lies inside the line");
    const std::size_t bad = column - 1;
    check(support::is_valid_utf8(content.substr(0, bad)), "the bytes before the column are valid");
    for (std::size_t length = 1; length <= 4; ++length) {
      check(length > content.size() - bad || !support::is_valid_utf8(content.substr(bad, length)),
            "no well-formed sequence starts at the column");
    }
    return;
  }
  content = support::trim_white_space(content);
  if (content.empty()) {
    check(out.empty(), "no reply to a blank line");
    return;
  }
  mcp::JsonRpcRequest request;
  support::JsonReadError error;
  const bool read = mcp::read_json_rpc_request(content, request, error);
  if (read && request.id.empty()) {
    check(out.empty(), "no reply to a notification");
    return;
  }
  check(!out.empty() && out.back() == '\n' && out.find('\n') == out.size() - 1,
        "one reply line per answered request");
  const JsonValue v = read_back(std::string_view(out).substr(0, out.size() - 1), "handler reply");
  check(v.find("id") != nullptr, "reply has an id");
  if (read) {
    check(same_value(*v.find("id"), *id_value(request)), "reply carries the request's id");
    check((v.find("result") != nullptr) != (v.find("error") != nullptr),
          "reply has a result or an error");
  } else {
    check(v.find("id")->is_null(), "parse error reply has a null id");
    check(v.find("error") != nullptr, "parse error reply has an error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_value_round_trip(text);
  // The transport hands the reader lines without LF, trimmed of white space.
  const std::string_view line = text.substr(0, text.find('\n'));
  if (support::is_valid_utf8(line)) check_request_round_trip(support::trim_white_space(line));
  check_line_handler(line);
  return 0;
}

// Request parsing for the HUD server: the request line, the body and the two small value
// extractors the routes read their inputs with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrix::hud {

/// A parsed request. Every field is a view into the request text the parser was given (or a
/// static default), so the text must outlive the request.
struct HudRequest {
  std::string_view method = "GET";
  /// The whole request target, query string included.
  std::string_view path = "/";
  /// Everything after the first CR LF CR LF; empty when there is none.
  std::string_view body;
};

/// Splits `text` (valid UTF-8) into method, target and body. The request line runs up to the first
/// LF (a CR before it is dropped) and is split at runs of Unicode White_Space; tokens after the
/// second are ignored. Missing tokens take the defaults "GET" and "/".
HudRequest parse_hud_request(std::string_view text);

/// The string value stored under `key` in `body`, found by plain text search for "\"key\":"
/// followed by optional White_Space and a double quote. The value runs to the next double quote;
/// escapes are returned as they stand. Nothing when the key is missing, its value is not a string,
/// or the string is unterminated.
std::optional<std::string_view> extract_json_field(std::string_view body, std::string_view key);

/// The value of the query parameter `key` in the request target `path`: the first "&"-separated
/// piece whose text before its first "=" equals `key` gives the text up to the next "=", with
/// "%20" and then "+" turned into spaces. Nothing when there is no "?" or no such piece.
std::optional<std::string> extract_query_param(std::string_view path, std::string_view key);

}  // namespace kestrix::hud

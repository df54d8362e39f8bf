// Request parsing for the HUD server: where a head ends, the request line, the few header fields
// the server reads, the body, and the two small value extractors the routes read their inputs with.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::hud {

/// A parsed request. Every text is a view into the request text the parser was given (or a static
/// default), so the text must outlive the request.
struct HudRequest {
  std::string_view method = "GET";
  /// The whole request target, query string included.
  std::string_view path = "/";
  /// Everything after the head's empty line; empty when there is none.
  std::string_view body;

  // The header fields the server acts on, their values without surrounding spaces and tabs;
  // absent when the head does not carry them.
  std::optional<std::string_view> host = std::nullopt;
  std::optional<std::string_view> origin = std::nullopt;
  std::optional<std::string_view> sec_fetch_site = std::nullopt;
  std::optional<std::string_view> sec_fetch_mode = std::nullopt;
  std::optional<std::string_view> sec_fetch_dest = std::nullopt;
  /// The declared body length (0 when not declared); a number too large for 64 bits saturates.
  std::uint64_t content_length = 0;
  /// A Transfer-Encoding field is present, whatever its value.
  bool transfer_encoding = false;
  /// The head breaks the framing rules (see parse_request_head); nothing in it can be trusted.
  bool malformed = false;
};

/// The offset just past the head's empty line in `bytes`: the head ends at the first line feed that
/// is followed by LF or by CR LF (so CR LF CR LF, LF LF and LF CR LF all end it). Returns npos
/// while the empty line has not arrived. `resume` is where the search starts; on npos it is moved
/// to where the next search over more bytes must start, so a growing buffer is scanned only once.
std::size_t find_head_end(std::string_view bytes, std::size_t& resume);

/// Parses a head: the request line, then header lines up to the empty line (or the end of `head`).
/// The request line runs up to the first LF (a CR before it is dropped) and is split at runs of
/// Unicode White_Space; its first two tokens are the method and the target (defaults "GET" and
/// "/"), further tokens are ignored. Each header line must be `name:value` with a name of token
/// characters and a value without CR or NUL. The request is `malformed` when a header line breaks
/// that (white space before the colon, a folded line, a line without a colon), when one of Host,
/// Origin and the Sec-Fetch fields appears twice, or when Content-Length is not plain decimal
/// digits or appears more than once with different numbers. Names are matched case-insensitively.
/// `head` must be valid UTF-8; the body stays empty.
HudRequest parse_request_head(std::string_view head);

/// Parses a whole request text (valid UTF-8): the head up to the end find_head_end finds (the whole
/// text when there is none), and the body, everything after it.
HudRequest parse_hud_request(std::string_view text);

// The parsed request points into its text, so a temporary string would leave it dangling.
template <std::same_as<std::string> Text>
HudRequest parse_request_head(Text&& head) = delete;
template <std::same_as<std::string> Text>
HudRequest parse_hud_request(Text&& text) = delete;

/// True when `a` and `b` are equal ignoring the case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);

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

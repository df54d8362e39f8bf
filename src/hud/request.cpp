#include "hud/request.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "support/unicode.hpp"

namespace kestrix::hud {
namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length in bytes of the White_Space character at `pos`, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return is_ascii_white_space(c) ? 1 : 0;
  std::size_t next = pos;
  const char32_t cp = support::decode_utf8(text, next);
  return support::is_white_space(cp) ? next - pos : 0;
}

// Length in bytes of the character at `pos` that is not White_Space.
std::size_t char_length_at(std::string_view text, std::size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return 1;
  std::size_t next = pos;
  support::decode_utf8(text, next);
  return next - pos;
}

// The next White_Space-separated token at or after `pos`, advancing `pos` past it; empty at the
// end of the text.
std::string_view next_token(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    const std::size_t ws = white_space_at(text, pos);
    if (ws == 0) break;
    pos += ws;
  }
  const std::size_t start = pos;
  while (pos < text.size() && white_space_at(text, pos) == 0) pos += char_length_at(text, pos);
  return text.substr(start, pos - start);
}

// Token characters of a header name: letters, digits and !#$%&'*+-.^_`|~.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
  for (const char c : std::string_view("!#$%&'*+-.^_`|~"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool is_token(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return kTokenChars[static_cast<unsigned char>(c)];
  });
}

std::string_view trim_spaces_and_tabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The Content-Length value as a number, saturating; nothing unless it is plain decimal digits.
std::optional<std::uint64_t> decimal_length(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

// Stores a field that may appear only once; a second one makes the head malformed.
void set_once(std::optional<std::string_view>& field, std::string_view value, HudRequest& request) {
  if (field) request.malformed = true;
  field = value;
}

// Reads the header lines of `lines` (the head after its request line) into `request`, up to the
// empty line or the end. A last line without its line feed is still a line.
void read_header_lines(std::string_view lines, HudRequest& request) {
  bool length_seen = false;
  while (!lines.empty()) {
    const std::size_t lf = lines.find('\n');
    std::string_view line = lines.substr(0, lf);
    lines = lf == std::string_view::npos ? std::string_view() : lines.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;  // the empty line ends the head

    const std::size_t colon = line.find(':');
    // A folded line starts with a space or tab, so its name is not a token either.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      request.malformed = true;
      continue;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_spaces_and_tabs(line.substr(colon + 1));
    if (value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
      request.malformed = true;
    }
    if (iequals_ascii(name, "host")) {
      set_once(request.host, value, request);
    } else if (iequals_ascii(name, "origin")) {
      set_once(request.origin, value, request);
    } else if (iequals_ascii(name, "sec-fetch-site")) {
      set_once(request.sec_fetch_site, value, request);
    } else if (iequals_ascii(name, "sec-fetch-mode")) {
      set_once(request.sec_fetch_mode, value, request);
    } else if (iequals_ascii(name, "sec-fetch-dest")) {
      set_once(request.sec_fetch_dest, value, request);
    } else if (iequals_ascii(name, "transfer-encoding")) {
      request.transfer_encoding = true;
    } else if (iequals_ascii(name, "content-length")) {
      const std::optional<std::uint64_t> length = decimal_length(value);
      if (!length || (length_seen && *length != request.content_length)) request.malformed = true;
      if (length && !length_seen) request.content_length = *length;
      length_seen = true;
    }
  }
}

void replace_all(std::string& text, std::string_view from, char to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), 1, to);
    at += 1;
  }
}

}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::size_t find_head_end(std::string_view bytes, std::size_t& resume) {
  while (resume < bytes.size()) {
    const std::size_t lf = bytes.find('\n', resume);
    if (lf == std::string_view::npos) {
      resume = bytes.size();
      return std::string_view::npos;
    }
    // The empty line after this line feed is LF, or CR LF; look again once those bytes are in.
    const bool cr = lf + 1 < bytes.size() && bytes[lf + 1] == '\r';
    const std::size_t next = cr ? lf + 2 : lf + 1;
    if (next >= bytes.size()) {
      resume = lf;
      break;
    }
    if (bytes[next] == '\n') return next + 1;
    resume = lf + 1;
  }
  return std::string_view::npos;
}

HudRequest parse_request_head(std::string_view head) {
  HudRequest request;
  const std::size_t lf = head.find('\n');
  std::string_view line = head.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t pos = 0;
  if (const std::string_view method = next_token(line, pos); !method.empty()) {
    request.method = method;
  }
  if (const std::string_view target = next_token(line, pos); !target.empty()) {
    request.path = target;
  }
  if (lf != std::string_view::npos) read_header_lines(head.substr(lf + 1), request);
  return request;
}

HudRequest parse_hud_request(std::string_view text) {
  std::size_t resume = 0;
  const std::size_t end = find_head_end(text, resume);
  if (end == std::string_view::npos) return parse_request_head(text);
  HudRequest request = parse_request_head(text.substr(0, end));
  request.body = text.substr(end);
  return request;
}

std::optional<std::string_view> extract_json_field(std::string_view body, std::string_view key) {
  // Find "\"key\":" without building the pattern: look for each quote-key-quote-colon in place.
  std::size_t at = 0;
  std::size_t value_start = std::string_view::npos;
  while ((at = body.find('"', at)) != std::string_view::npos) {
    const std::size_t key_start = at + 1;
    if (body.size() >= key_start + key.size() + 2 &&
        body.compare(key_start, key.size(), key) == 0 && body[key_start + key.size()] == '"' &&
        body[key_start + key.size() + 1] == ':') {
      value_start = key_start + key.size() + 2;
      break;
    }
    at = key_start;
  }
  if (value_start == std::string_view::npos) return std::nullopt;

  std::size_t pos = value_start;
  while (pos < body.size()) {
    const std::size_t ws = white_space_at(body, pos);
    if (ws == 0) break;
    pos += ws;
  }
  if (pos >= body.size() || body[pos] != '"') return std::nullopt;
  const std::size_t close = body.find('"', pos + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return body.substr(pos + 1, close - pos - 1);
}

std::optional<std::string> extract_query_param(std::string_view path, std::string_view key) {
  const std::size_t question = path.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = path.substr(question + 1);

  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      if (piece.substr(0, eq) == key) {
        const std::string_view rest = piece.substr(eq + 1);
        std::string value(rest.substr(0, rest.find('=')));
        replace_all(value, "%20", ' ');
        replace_all(value, "+", ' ');
        return value;
      }
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace kestrix::hud

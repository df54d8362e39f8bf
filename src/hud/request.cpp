#include "hud/request.hpp"

#include <cstring>

#include "support/unicode.hpp"

namespace kestrix::hud {
namespace {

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

void replace_all(std::string& text, std::string_view from, char to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), 1, to);
    at += 1;
  }
}

}  // namespace

HudRequest parse_hud_request(std::string_view text) {
  HudRequest request;

  std::string_view line = text;
  if (const std::size_t lf = text.find('\n'); lf != std::string_view::npos) {
    line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  std::size_t pos = 0;
  if (const std::string_view method = next_token(line, pos); !method.empty()) {
    request.method = method;
  }
  if (const std::string_view target = next_token(line, pos); !target.empty()) {
    request.path = target;
  }

  if (const std::size_t blank = text.find("\r\n\r\n"); blank != std::string_view::npos) {
    request.body = text.substr(blank + 4);
  }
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

// Fuzzes the HUD server's request side: the head reader, the request line parser and the two
// value extractors, each against a plain reference written here.
//   - The reader fed in random-sized chunks ends in the same state as when fed everything at once,
//     never takes a byte beyond the request, and agrees with a direct search for the empty line
//     and the declared length (431 / 413 / complete / still waiting).
//   - The parsed method and target are non-empty, hold no White_Space and lie inside the request
//     text; the body is what follows the first CR LF CR LF.
//   - extract_json_field finds what a plain search for "\"key\":" finds; a value never holds a
//     double quote and is always followed by one.
//   - extract_query_param matches a reference split-and-decode; a value never holds "%20", "+",
//     "&" or "=".
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "hud/request.hpp"
#include "hud/request_reader.hpp"
#include "support/unicode.hpp"

namespace {

using namespace kestrix;
using hud::RequestReader;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

struct Fed {
  RequestReader::Status status;
  std::string request;
  std::string head;
  bool head_complete;
  std::uint64_t content_length;
  std::size_t taken;  // bytes the reader accepted from the stream
};

// Feeds `stream` to a reader the way the socket side does: prepare, copy at most `chunk()` bytes
// (a short read), commit; stops when the reader is done or the stream is used up.
template <typename Chunk>
Fed feed(std::string_view stream, Chunk chunk) {
  RequestReader reader;
  std::size_t taken = 0;
  RequestReader::Status status = RequestReader::Status::kNeedMore;
  while (status == RequestReader::Status::kNeedMore && taken < stream.size()) {
    const std::span<char> space = reader.prepare();
    check(!space.empty(), "prepare offers space while more is needed");
    const std::size_t n = std::min({space.size(), stream.size() - taken, chunk()});
    std::memcpy(space.data(), stream.data() + taken, n);
    taken += n;
    status = reader.commit(n);
  }
  check(status == reader.status(), "commit returns the status");
  return {status,
          std::string(reader.request_bytes()),
          std::string(reader.head()),
          reader.head_complete(),
          reader.content_length(),
          taken};
}

void check_reader(std::string_view stream, FuzzedDataProvider& sizes) {
  const Fed whole = feed(stream, [] { return std::size_t{1} << 30; });
  const Fed pieces =
      feed(stream, [&] { return sizes.ConsumeIntegralInRange<std::size_t>(1, 700); });
  check(whole.status == pieces.status, "chunked status equals whole status");
  check(whole.head == pieces.head, "chunked head equals whole head");
  check(whole.head_complete == pieces.head_complete, "chunked head state equals whole");
  check(whole.content_length == pieces.content_length, "chunked length equals whole");
  // A 413 is answered from the head alone; which body bytes came with the head's last read
  // depends on how the stream was cut, so only the other outcomes must match byte for byte.
  if (whole.status != RequestReader::Status::kBodyTooLarge) {
    check(whole.request == pieces.request, "chunked request equals whole request");
  }
  // While the head is open a read may take up to the head limit; once it is complete, reads stop
  // at the declared body.
  for (const Fed* fed : {&whole, &pieces}) {
    check(fed->taken <= std::max<std::size_t>(hud::kMaxHeadBytes, fed->request.size()),
          "reads stop at the head limit or the end of the body");
  }

  // Reference: the head ends after the first LF that is followed by LF or by CR LF.
  const std::size_t lf_lf = stream.find("\n\n");
  const std::size_t lf_cr_lf = stream.find("\n\r\n");
  std::size_t head_end = std::string_view::npos;
  if (lf_lf < lf_cr_lf) {
    head_end = lf_lf + 2;
  } else if (lf_cr_lf != std::string_view::npos) {
    head_end = lf_cr_lf + 3;
  }
  check(whole.request == stream.substr(0, whole.request.size()), "request is a prefix");
  check(whole.taken <= stream.size(), "taken within the stream");

  if (head_end == std::string_view::npos || head_end > hud::kMaxHeadBytes) {
    check(!whole.head_complete, "no head without an empty line in the limit");
    if (stream.size() >= hud::kMaxHeadBytes) {
      check(whole.status == RequestReader::Status::kHeadTooLarge, "431 past the head limit");
      check(whole.taken == hud::kMaxHeadBytes, "the reader stops at the head limit");
    } else {
      check(whole.status == RequestReader::Status::kNeedMore, "short head still waits");
      check(whole.request == stream, "an open head keeps every byte");
    }
    return;
  }
  check(whole.head_complete, "the head completes at its empty line");
  check(whole.head == stream.substr(0, head_end), "head is the reference head");
  const std::uint64_t length = hud::parse_content_length(whole.head);
  check(whole.content_length == length, "content length of the head");
  if (length > hud::kMaxBodyBytes) {
    check(whole.status == RequestReader::Status::kBodyTooLarge, "413 for a large length");
    check(pieces.request.substr(0, head_end) == whole.head, "a 413 keeps its head");
    return;
  }
  const std::size_t full = head_end + static_cast<std::size_t>(length);
  if (stream.size() >= full) {
    check(whole.status == RequestReader::Status::kComplete, "complete with the whole body");
    check(whole.request == stream.substr(0, full), "request is head plus body");
    if (full > hud::kMaxHeadBytes) {
      check(whole.taken == full, "bytes after a long request stay in the socket");
    }
  } else {
    check(whole.status == RequestReader::Status::kNeedMore, "waits for the rest of the body");
    check(whole.request == stream, "a short body keeps every byte");
  }
}

bool has_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (support::is_white_space(support::decode_utf8(text, pos))) return true;
  }
  return false;
}

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_parse(std::string_view text) {
  const hud::HudRequest r = hud::parse_hud_request(text);
  check(!r.method.empty() && !r.path.empty(), "method and target are never empty");
  check(!has_white_space(r.method) && !has_white_space(r.path), "tokens hold no White_Space");
  const std::string_view line = text.substr(0, text.find('\n'));
  check(r.method == "GET" || inside(r.method, line), "method comes from the request line");
  check(r.path == "/" || inside(r.path, line), "target comes from the request line");
  const std::size_t blank = text.find("\r\n\r\n");
  check(r.body == (blank == std::string_view::npos ? std::string_view() : text.substr(blank + 4)),
        "body follows the first CR LF CR LF");
}

std::optional<std::string_view> reference_json_field(std::string_view body, std::string_view key) {
  const std::string pattern = "\"" + std::string(key) + "\":";
  const std::size_t at = body.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + pattern.size();
  while (pos < body.size()) {
    std::size_t next = pos;
    if (!support::is_white_space(support::decode_utf8(body, next))) break;
    pos = next;
  }
  if (pos >= body.size() || body[pos] != '"') return std::nullopt;
  const std::size_t close = body.find('"', pos + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return body.substr(pos + 1, close - pos - 1);
}

void check_json_field(std::string_view body, std::string_view key) {
  const std::optional<std::string_view> got = hud::extract_json_field(body, key);
  const std::optional<std::string_view> want = reference_json_field(body, key);
  check(got.has_value() == want.has_value(), "json field found exactly when the pattern is");
  if (!got) return;
  check(*got == *want && got->data() == want->data(), "json field is the reference value");
  check(got->find('"') == std::string_view::npos, "a json field value holds no double quote");
  check(inside(*got, body) && got->data() + got->size() < body.data() + body.size() &&
            got->data()[got->size()] == '"',
        "a json field value is closed by a double quote");
}

std::optional<std::string> reference_query_param(std::string_view path, std::string_view key) {
  const std::size_t question = path.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = path.substr(question + 1);
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) {
      const std::string_view raw = piece.substr(eq + 1, piece.find('=', eq + 1) - eq - 1);
      std::string value;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw.substr(i, 3) == "%20") {
          value += ' ';
          i += 2;
        } else {
          value += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      return value;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

void check_query_param(std::string_view path, std::string_view key) {
  const std::optional<std::string> got = hud::extract_query_param(path, key);
  const std::optional<std::string> want = reference_query_param(path, key);
  check(got == want, "query parameter is the reference value");
  if (!got) return;
  check(got->find("%20") == std::string::npos, "decoding leaves no %20");
  check(got->find('+') == std::string::npos, "decoding leaves no +");
  check(got->find('&') == std::string::npos && got->find('=') == std::string::npos,
        "a query value holds no & or =");
  check(path.find('?') != std::string_view::npos, "a query value needs a ?");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const std::string key = fdp.ConsumeRandomLengthString(16);
  const std::string chunk_seed = fdp.ConsumeRandomLengthString(64);
  const std::string stream = fdp.ConsumeRemainingBytesAsString();

  FuzzedDataProvider sizes(reinterpret_cast<const std::uint8_t*>(chunk_seed.data()),
                           chunk_seed.size());
  check_reader(stream, sizes);

  // The server parses the request text after UTF-8 replacement.
  const std::string text = support::utf8_replace_invalid(stream);
  check_parse(text);
  const hud::HudRequest r = hud::parse_hud_request(text);
  const std::string valid_key = support::utf8_replace_invalid(key);
  check_json_field(r.body, valid_key);
  check_json_field(text, valid_key);
  check_query_param(r.path, key);
  check_query_param(text, key);
  return 0;
}

// Fuzzes the HUD server's request side: the reader, the head parser, the request guard and the two
// value extractors, each against a plain reference written here.
//   - The reader fed in random-sized chunks ends in the same state as when fed everything at once
//     (with room in the budget), never takes a byte beyond the request, and agrees with a direct
//     search for the empty line and the declared length; the head it parsed is the head's bytes
//     after UTF-8 replacement, and every field of it lies inside that text.
//   - A refusal (400, 403, 413, 431, 501) is exactly what a reference guard written here decides;
//     a tight budget adds 503 and nothing else; the budget is never exceeded and is whole again
//     once the reader is released. (hud_answer_fuzz checks that refusals never reach the routes.)
//   - The parsed method and target are non-empty, hold no White_Space and lie inside the request
//     text; the body is what follows the head's first empty line.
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
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "hud/request.hpp"
#include "hud/request_reader.hpp"
#include "property.hpp"
#include "support/unicode.hpp"

namespace {

using namespace kestrix;
using hud::HudRequest;
using hud::Refusal;
using hud::RequestReader;

using kestrix_fuzz::check;

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// What a reader ended with, as plain values.
struct Fed {
  RequestReader::Status status;
  std::optional<Refusal> refusal;
  bool parsed;
  std::string head_text;
  std::vector<std::string> fields;  // method, target, body and the header values
  std::size_t taken;                // bytes the reader accepted from the stream
};

std::vector<std::string> fields_of(const HudRequest& r) {
  std::vector<std::string> out = {std::string(r.method),
                                  std::string(r.path),
                                  std::string(r.body),
                                  std::to_string(r.content_length),
                                  std::to_string(r.transfer_encoding),
                                  std::to_string(r.malformed)};
  for (const auto& f : {r.host, r.origin, r.sec_fetch_site, r.sec_fetch_mode, r.sec_fetch_dest}) {
    out.push_back(f ? "=" + std::string(*f) : "-");
  }
  return out;
}

// The parsed head never reads past its end: every text of it lies in the head text (or is a fixed
// default), and the body lies in neither.
void check_views(const RequestReader& reader) {
  const HudRequest& r = reader.request();
  const std::string_view head = reader.head_text();
  check(r.method == "GET" || inside(r.method, head), "method inside the head");
  check(r.path == "/" || inside(r.path, head), "target inside the head");
  for (const auto& f : {r.host, r.origin, r.sec_fetch_site, r.sec_fetch_mode, r.sec_fetch_dest}) {
    check(!f || inside(*f, head), "header values inside the head");
  }
  check(r.body.empty() || !inside(r.body, head), "the body is not part of the head");
  check(support::is_valid_utf8(head) && support::is_valid_utf8(r.body), "texts are valid UTF-8");
}

// Feeds `stream` to a reader the way the socket side does: prepare, copy at most `chunk()` bytes
// (a short read), commit; at the end of the stream the peer is taken to have closed.
template <typename Chunk>
Fed feed(std::string_view stream, hud::RequestBudget& budget, Chunk chunk) {
  Fed fed{};
  {
    RequestReader reader(budget);
    std::size_t taken = 0;
    while (reader.status() == RequestReader::Status::kNeedMore && taken < stream.size()) {
      const std::span<char> space = reader.prepare();
      if (space.empty()) {
        check(reader.status() == RequestReader::Status::kRefused, "no space only when refused");
        break;
      }
      const std::size_t n = std::min({space.size(), stream.size() - taken, chunk()});
      std::memcpy(space.data(), stream.data() + taken, n);
      taken += n;
      check(reader.commit(n) == reader.status(), "commit returns the status");
      check(budget.in_use() <= budget.limit(), "the budget is never exceeded");
    }
    if (reader.status() == RequestReader::Status::kNeedMore) reader.finish();
    fed = {reader.status(), reader.refusal(), reader.head_parsed(), {}, {}, taken};
    check((fed.status == RequestReader::Status::kRefused) == fed.refusal.has_value(),
          "a refused reader says why");
    if (fed.parsed) {
      fed.head_text = std::string(reader.head_text());
      fed.fields = fields_of(reader.request());
      check_views(reader);
    }
    reader.release();
    check(reader.budget_held() == 0, "a released reader holds nothing");
  }
  check(budget.in_use() == 0, "the budget is whole again");
  return fed;
}

// Reference: a Host naming the loopback interface, with or without a port.
bool reference_loopback(std::string_view host) {
  static const std::regex loopback(
      R"((127\.0\.0\.1|[Ll][Oo][Cc][Aa][Ll][Hh][Oo][Ss][Tt]|\[::1\])(:[0-9]+)?)");
  return std::regex_match(host.begin(), host.end(), loopback);
}

// Reference: the guard's decision from the parsed fields.
std::optional<Refusal> reference_guard(const HudRequest& h) {
  if (h.malformed) return Refusal::kBadRequest;
  if (h.transfer_encoding) return Refusal::kNotImplemented;
  if (h.content_length > hud::kMaxBodyBytes) return Refusal::kPayloadTooLarge;
  if (h.host && !reference_loopback(*h.host)) return Refusal::kForbidden;
  const bool navigation = h.sec_fetch_mode == "navigate" &&
                          h.sec_fetch_dest.value_or("document") == "document" &&
                          h.method == "GET" && (h.path == "/" || h.path == "/dashboard");
  if (h.sec_fetch_site && *h.sec_fetch_site != "same-origin" && *h.sec_fetch_site != "none" &&
      !navigation) {
    return Refusal::kForbidden;
  }
  if (h.origin && (!h.host || *h.origin != "http://" + std::string(*h.host))) {
    return Refusal::kForbidden;
  }
  return std::nullopt;
}

// Reference: the framing faults a line-by-line look at the header lines finds.
bool reference_line_fault(std::string_view head) {
  std::size_t lf = head.find('\n');
  while (lf != std::string_view::npos) {
    head.remove_prefix(lf + 1);
    lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return true;
    const std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return true;
  }
  return false;
}

void check_reader(std::string_view stream, FuzzedDataProvider& sizes) {
  const auto pick = sizes.ConsumeIntegral<std::uint8_t>();
  hud::RequestBudget roomy;
  const Fed whole = feed(stream, roomy, [] { return std::size_t{1} << 30; });
  hud::RequestBudget also_roomy;
  const Fed pieces =
      feed(stream, also_roomy, [&] { return sizes.ConsumeIntegralInRange<std::size_t>(1, 700); });
  check(whole.status == pieces.status, "chunked status equals whole status");
  check(whole.refusal == pieces.refusal, "chunked refusal equals whole refusal");
  check(whole.head_text == pieces.head_text, "chunked head equals whole head");
  check(whole.fields == pieces.fields, "chunked request equals whole request");
  check(whole.refusal != Refusal::kServiceUnavailable, "a roomy budget refuses nothing");
  for (const Fed* fed : {&whole, &pieces}) {
    check(fed->taken <= stream.size(), "taken within the stream");
  }
  // A tight budget refuses some requests with 503, and otherwise changes nothing.
  if (pick >= 192) {
    hud::RequestBudget tight(1024 + std::size_t{pick - 192u} * 64);
    const Fed squeezed = feed(stream, tight, [] { return std::size_t{1} << 30; });
    check(squeezed.refusal == Refusal::kServiceUnavailable || squeezed.status == whole.status,
          "a tight budget only adds 503");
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
  if (head_end == std::string_view::npos || head_end > hud::kMaxHeadBytes) {
    if (stream.size() >= hud::kMaxHeadBytes) {
      check(whole.refusal == Refusal::kHeadTooLarge, "431 past the head limit");
      check(whole.taken == hud::kMaxHeadBytes, "the reader stops at the head limit");
      return;
    }
    // The peer ended inside the head: what arrived is the head.
    if (stream.empty()) {
      check(whole.status == RequestReader::Status::kNeedMore, "nothing arrived, nothing to serve");
      return;
    }
    head_end = stream.size();
  }
  check(whole.parsed, "a head that ended is parsed");
  const std::string head_text = support::utf8_replace_invalid(stream.substr(0, head_end));
  check(whole.head_text == head_text, "the head is the reference head");
  const HudRequest head = hud::parse_request_head(head_text);
  check(whole.fields[0] == head.method && whole.fields[1] == head.path,
        "the request line of the head");
  check(whole.refusal == reference_guard(head), "the guard decides as the reference");
  if (reference_line_fault(head_text)) check(head.malformed, "broken header lines are malformed");
  if (whole.refusal) {
    // Nothing after a refused head is taken beyond what one read brought with it.
    check(whole.taken <= std::max(head_end, hud::kMaxHeadBytes), "a refusal reads no body");
    return;
  }
  const std::size_t full = head_end + static_cast<std::size_t>(head.content_length);
  const std::string body = support::utf8_replace_invalid(stream.substr(head_end, full - head_end));
  check(whole.fields[2] == body, "the body is the declared bytes after the head");
  check(whole.taken <= std::max(full, hud::kMaxHeadBytes), "reads stop at the end of the body");
}

bool has_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (support::is_white_space(support::decode_utf8(text, pos))) return true;
  }
  return false;
}

void check_parse(std::string_view text) {
  const hud::HudRequest r = hud::parse_hud_request(text);
  check(!r.method.empty() && !r.path.empty(), "method and target are never empty");
  check(!has_white_space(r.method) && !has_white_space(r.path), "tokens hold no White_Space");
  const std::string_view line = text.substr(0, text.find('\n'));
  check(r.method == "GET" || inside(r.method, line), "method comes from the request line");
  check(r.path == "/" || inside(r.path, line), "target comes from the request line");
  std::size_t resume = 0;
  const std::size_t end = hud::find_head_end(text, resume);
  check(r.body == (end == std::string_view::npos ? std::string_view() : text.substr(end)),
        "body follows the head's first empty line");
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

// Fuzzes lower-casing, the tokenizer and the request inspector with property checks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

#include "engine/catalog_search.hpp"
#include "engine/waf.hpp"
#include "property.hpp"
#include "support/unicode.hpp"

namespace {

using namespace kestrix;

using kestrix_fuzz::check;

bool contains_any(std::string_view text, std::initializer_list<std::string_view> sigs) {
  for (auto s : sigs) {
    if (::memmem(text.data(), text.size(), s.data(), s.size()) != nullptr) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const std::string path = support::utf8_replace_invalid(fdp.ConsumeRandomLengthString(256));
  const std::string query = support::utf8_replace_invalid(fdp.ConsumeRandomLengthString(256));
  const std::string agent = support::utf8_replace_invalid(fdp.ConsumeRandomLengthString(128));
  const std::string raw = fdp.ConsumeRemainingBytesAsString();
  const std::string body = support::utf8_replace_invalid(raw);

  // Lower-casing never produces invalid UTF-8, whatever it is given.
  check(support::is_valid_utf8(support::to_lower(raw)), "to_lower output is valid UTF-8");
  const std::string lowered = support::to_lower(body);
  check(support::to_lower(lowered) == lowered, "lower-casing is idempotent");

  // Tokens are at least two bytes of valid UTF-8 made only of letters and digits.
  for (const std::string& token : engine::tokenize(body)) {
    check(token.size() >= 2, "token length");
    check(support::is_valid_utf8(token), "token is valid UTF-8");
    for (std::size_t pos = 0; pos < token.size();) {
      const char32_t cp = support::decode_utf8(token, pos);
      check(support::is_alphabetic(cp) || support::is_numeric(cp), "token characters");
    }
  }

  // A verdict is clean exactly when no signature occurs in the lowered texts, and the stage that
  // decides is the first one with a match.
  const engine::WafVerdict v = engine::classify_request(path, query, agent, body);
  const std::string ua = support::to_lower(agent);
  const std::string combined = support::to_lower(path + " " + query + " " + body);
  const bool scanner = contains_any(ua, {"sqlmap", "nikto", "acunetix", "nmap"});
  const bool traversal =
      contains_any(combined, {"../", "..\\", "/etc/passwd", "win.ini", "/proc/self"});
  const bool sqli = contains_any(combined, {"union select", "' or '1'='1", "\" or \"1\"=\"1",
                                            "sleep(", "benchmark(", "drop table"});
  const bool xss =
      contains_any(combined, {"<script", "javascript:", "onerror=", "onload=", "document.cookie"});
  engine::ThreatType expected = engine::ThreatType::kNone;
  if (scanner) {
    expected = engine::ThreatType::kMaliciousScannerAgent;
  } else if (traversal) {
    expected = engine::ThreatType::kPathTraversal;
  } else if (sqli) {
    expected = engine::ThreatType::kSqlInjection;
  } else if (xss) {
    expected = engine::ThreatType::kCrossSiteScripting;
  }
  check(v.threat_type == expected, "verdict matches the reference scan");
  check(v.is_blocked == (expected != engine::ThreatType::kNone), "blocked flag");
  check(v.rule_matched.has_value() == v.is_blocked, "rule present exactly when blocked");
  return 0;
}

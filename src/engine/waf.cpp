#include "engine/waf.hpp"

#include <array>
#include <cstring>

#include "support/unicode.hpp"

namespace kestrix::engine {
namespace {

// A stage is one threat type with its rule and signatures (lower-case ASCII).
struct Stage {
  ThreatType type;
  std::string_view rule;
  std::array<std::string_view, 6> signatures;  // unused slots are empty
};

constexpr Stage kScannerStage = {ThreatType::kMaliciousScannerAgent,
                                 "RULE_WAF_SCANNER_UA",
                                 {"sqlmap", "nikto", "acunetix", "nmap"}};

// Tested in order on the lower-cased "path query body"; the first stage that matches decides,
// wherever in the text the match lies.
constexpr std::array<Stage, 3> kCombinedStages = {{
    {ThreatType::kPathTraversal,
     "RULE_WAF_PATH_TRAVERSAL",
     {"../", "..\\", "/etc/passwd", "win.ini", "/proc/self"}},
    {ThreatType::kSqlInjection,
     "RULE_WAF_SQLI_SIGNATURE",
     {"union select", "' or '1'='1", "\" or \"1\"=\"1", "sleep(", "benchmark(", "drop table"}},
    {ThreatType::kCrossSiteScripting,
     "RULE_WAF_XSS_INJECTION",
     {"<script", "javascript:", "onerror=", "onload=", "document.cookie"}},
}};

// Finds the signatures of several stages in one forward pass. Each byte value maps to the set of
// signatures (one bit each) whose first byte it is, and likewise for the second byte; a position
// is verified only when both sets intersect, which for ordinary text is rare, so the scan costs a
// couple of table loads per byte instead of one pass per signature.
class SignatureScanner {
 public:
  template <std::size_t N>
  explicit constexpr SignatureScanner(const std::array<Stage, N>& stages) {
    for (std::size_t s = 0; s < N; ++s) {
      for (std::string_view sig : stages[s].signatures) {
        if (sig.empty()) continue;
        const std::size_t bit = count_++;
        sigs_[bit] = sig;
        stage_of_[bit] = static_cast<std::uint8_t>(s);
        first_[static_cast<unsigned char>(sig[0])] |= 1u << bit;
        second_[static_cast<unsigned char>(sig[1])] |= 1u << bit;
      }
    }
  }

  /// Index of the earliest stage with a signature anywhere in `text`, or -1.
  int first_stage(std::string_view text) const {
    int best = -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Four positions per step with one branch: ordinary text rarely has a candidate at all.
    for (; i + 4 < n; i += 4) {
      const std::uint32_t c0 = first_[p[i]] & second_[p[i + 1]];
      const std::uint32_t c1 = first_[p[i + 1]] & second_[p[i + 2]];
      const std::uint32_t c2 = first_[p[i + 2]] & second_[p[i + 3]];
      const std::uint32_t c3 = first_[p[i + 3]] & second_[p[i + 4]];
      if ((c0 | c1 | c2 | c3) == 0) continue;
      for (std::size_t k = 0; k < 4; ++k) {
        if (verify(p, n, i + k, best) == 0) return 0;
      }
    }
    for (; i + 1 < n; ++i) {
      if (verify(p, n, i, best) == 0) return 0;
    }
    return best;
  }

 private:
  // Checks every candidate signature at position `i`, lowering `best` to the earliest stage
  // found; returns `best`.
  int verify(const unsigned char* p, std::size_t n, std::size_t i, int& best) const {
    std::uint32_t cand = first_[p[i]] & second_[p[i + 1]];
    while (cand != 0) {
      const int bit = __builtin_ctz(cand);
      cand &= cand - 1;
      const std::string_view sig = sigs_[bit];
      if (n - i >= sig.size() && std::memcmp(p + i, sig.data(), sig.size()) == 0) {
        const int stage = stage_of_[bit];
        if (best < 0 || stage < best) best = stage;
      }
    }
    return best;
  }

  std::array<std::uint32_t, 256> first_{};
  std::array<std::uint32_t, 256> second_{};
  std::array<std::string_view, 32> sigs_{};
  std::array<std::uint8_t, 32> stage_of_{};
  std::size_t count_ = 0;
};

const SignatureScanner kScannerAgents{std::array<Stage, 1>{kScannerStage}};
const SignatureScanner kCombinedScanner{kCombinedStages};

WafVerdict blocked(const Stage& stage) {
  return WafVerdict{true, stage.type, std::string(stage.rule)};
}

}  // namespace

std::string_view threat_type_name(ThreatType t) {
  switch (t) {
    case ThreatType::kNone:
      return "None";
    case ThreatType::kSqlInjection:
      return "SqlInjection";
    case ThreatType::kCrossSiteScripting:
      return "CrossSiteScripting";
    case ThreatType::kPathTraversal:
      return "PathTraversal";
    case ThreatType::kMaliciousScannerAgent:
      return "MaliciousScannerAgent";
  }
  return "None";
}

WafVerdict classify_request(std::string_view path, std::string_view query,
                            std::string_view user_agent, std::string_view body) {
  // The two lower-cased copies are the only allocations, and each thread reuses its buffers.
  thread_local std::string lowered_agent;
  thread_local std::string lowered;

  lowered_agent.resize(user_agent.size());
  if (!support::lower_ascii_into(user_agent, lowered_agent.data())) {
    support::to_lower_into(user_agent, lowered_agent);
  }
  if (kScannerAgents.first_stage(lowered_agent) == 0) return blocked(kScannerStage);

  // "path query body", lower-cased. ASCII parts are lowered in place; any other byte sends the
  // whole combined text through full Unicode lower-casing.
  lowered.resize(path.size() + query.size() + body.size() + 2);
  char* out = lowered.data();
  bool ascii = support::lower_ascii_into(path, out);
  out += path.size();
  *out++ = ' ';
  ascii &= support::lower_ascii_into(query, out);
  out += query.size();
  *out++ = ' ';
  ascii &= support::lower_ascii_into(body, out);
  if (!ascii) {
    std::string combined;
    combined.reserve(lowered.size());
    combined.append(path).append(1, ' ').append(query).append(1, ' ').append(body);
    support::to_lower_into(combined, lowered);
  }
  const int stage = kCombinedScanner.first_stage(lowered);
  if (stage < 0) return WafVerdict{};
  return blocked(kCombinedStages[static_cast<std::size_t>(stage)]);
}

void write_json(support::JsonWriter& w, const WafVerdict& v) {
  w.begin_object();
  w.key("is_blocked");
  w.boolean(v.is_blocked);
  w.key("threat_type");
  w.string(threat_type_name(v.threat_type));
  w.key("rule_matched");
  if (v.rule_matched) {
    w.string(*v.rule_matched);
  } else {
    w.null();
  }
  w.end_object();
}

void write_json(support::JsonWriter& w, const ThreatEvent& e) {
  w.begin_object();
  w.key("timestamp");
  w.string(e.timestamp);
  w.key("client_ip");
  w.string(e.client_ip);
  w.key("uri_path");
  w.string(e.uri_path);
  w.key("threat_type");
  w.string(e.threat_type);
  w.key("rule_matched");
  w.string(e.rule_matched);
  w.end_object();
}

}  // namespace kestrix::engine

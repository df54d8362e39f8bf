// The layer-7 request screen: four fixed signature stages over lower-cased request texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace kestrix::engine {

enum class ThreatType {
  kNone,
  kSqlInjection,
  kCrossSiteScripting,
  kPathTraversal,
  kMaliciousScannerAgent
};

/// The enumerator's name as written in JSON and reports ("None", "SqlInjection", ...).
std::string_view threat_type_name(ThreatType t);

struct WafVerdict {
  bool is_blocked = false;
  ThreatType threat_type = ThreatType::kNone;
  std::optional<std::string> rule_matched;  // the rule identifier when blocked

  friend bool operator==(const WafVerdict&, const WafVerdict&) = default;
};

/// One entry of the engine's recent-threats log.
struct ThreatEvent {
  std::string timestamp;  // RFC 3339, "+00:00"
  std::string client_ip;  // always "127.0.0.1": the inspector is never given a peer address
  std::string uri_path;   // the path exactly as supplied
  std::string threat_type;
  std::string rule_matched;
};

void write_json(support::JsonWriter& w, const WafVerdict& v);
void write_json(support::JsonWriter& w, const ThreatEvent& e);

/// Classifies one request without touching any engine state. Stage 1 tests only the lower-cased
/// user agent for scanner names; stages 2 (path traversal), 3 (SQL injection) and 4 (XSS) test
/// the lower-cased text "path query body" in that order; the first stage that matches decides.
/// Texts need not be valid UTF-8 beyond what the callers guarantee (they pass UTF-8).
WafVerdict classify_request(std::string_view path, std::string_view query,
                            std::string_view user_agent, std::string_view body);

}  // namespace kestrix::engine

/*
 * Renders the console page by cutting the embedded template once into literal pieces at its known
 * placeholders, then appending each piece followed by the snapshot value for its slot. Text values
 * are HTML-escaped, and the service and threat lists are written as JSON with every "<" escaped so
 * they can sit inside a script element. The cut is cached in a function-local static, so only the
 * first render pays for it.
 */
#include "hud/page.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <vector>

#include "support/json.hpp"
#include "support/unicode.hpp"

namespace kestrix::hud {

// Defined in the source generated from page.html.
extern const unsigned char kConsolePageTemplate[];
extern const std::size_t kConsolePageTemplateSize;

namespace {

enum class Slot {
  kNodeId,
  kPort,
  kHitRatio,
  kBlocked,
  kVisitors,
  kServices,
  kThreats,
  kSampleDomain
};

// Only these exact names are placeholders; any other "{{" stays in the page as literal text.
constexpr std::array<std::pair<std::string_view, Slot>, 8> kSlotNames = {{
    {"{{node_id}}", Slot::kNodeId},
    {"{{port}}", Slot::kPort},
    {"{{cache_hit_ratio}}", Slot::kHitRatio},
    {"{{blocked_threats}}", Slot::kBlocked},
    {"{{unique_visitors}}", Slot::kVisitors},
    {"{{services}}", Slot::kServices},
    {"{{threats}}", Slot::kThreats},
    {"{{sample_domain}}", Slot::kSampleDomain},
}};

// The template cut once into literal text, each piece followed by the slot after it.
struct Piece {
  // A view into the embedded template, which has static storage, so the cached pieces never
  // dangle.
  std::string_view text;
  bool has_slot = false;
  // Meaningful only when has_slot is set; the final piece has no slot.
  Slot slot = Slot::kNodeId;
};

std::vector<Piece> cut_template(std::string_view page) {
  std::vector<Piece> pieces;
  std::size_t start = 0;
  std::size_t at = 0;
  while ((at = page.find("{{", at)) != std::string_view::npos) {
    bool matched = false;
    for (const auto& [name, slot] : kSlotNames) {
      if (page.compare(at, name.size(), name) == 0) {
        pieces.push_back({page.substr(start, at - start), true, slot});
        at += name.size();
        start = at;
        matched = true;
        break;
      }
    }
    // An unrecognized "{{" stays inside the current literal piece, and the search resumes after
    // its two braces.
    if (!matched) at += 2;
  }
  // The text after the last placeholder (the whole template when there is none) closes the list.
  pieces.push_back({page.substr(start), false, Slot::kNodeId});
  return pieces;
}

const std::vector<Piece>& template_pieces() {
  // C++ initializes a function-local static once, even when several threads render the first page
  // at the same moment.
  static const std::vector<Piece> pieces = cut_template(console_page_template());
  return pieces;
}

// Works byte by byte; UTF-8 multi-byte sequences pass through unchanged because none of their
// bytes are ASCII.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string_view console_page_template() {
  return {reinterpret_cast<const char*>(kConsolePageTemplate), kConsolePageTemplateSize};
}

std::string escape_html(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

template <typename Item>
std::string script_json_array(const std::vector<Item>& items) {
  std::string json;
  support::JsonWriter writer(json);
  writer.begin_array();
  for (const Item& item : items) engine::write_json(writer, item);
  writer.end_array();

  std::string out;
  out.reserve(json.size());
  for (const char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// Explicit instantiations for the two item types, because the template is defined only in this
// file.
template std::string script_json_array(const std::vector<engine::ServiceStatus>&);
template std::string script_json_array(const std::vector<engine::ThreatEvent>&);

std::string render_console_page(const engine::StatusSnapshot& snapshot, std::uint16_t port) {
  const std::string services = script_json_array(snapshot.services);
  const std::string threats = script_json_array(snapshot.recent_threats);

  std::string page;
  // The extra 64 bytes cover the short formatted numbers; this is an estimate, and the page may
  // still grow past it.
  page.reserve(kConsolePageTemplateSize + services.size() + threats.size() + 64);
  for (const Piece& piece : template_pieces()) {
    page += piece.text;
    if (!piece.has_slot) continue;
    switch (piece.slot) {
      case Slot::kNodeId:
        // The id is truncated before escaping, so the limit counts characters of the id, not of
        // its escaped form.
        append_escaped(page, support::first_chars(snapshot.node_id, 16));
        break;
      case Slot::kPort:
        fmt::format_to(std::back_inserter(page), "{}", port);
        break;
      case Slot::kHitRatio:
        // For example, 98.8 renders as "98.8%" and 66.666 as "66.7%".
        fmt::format_to(std::back_inserter(page), "{:.1f}%", snapshot.cache_hit_ratio_pct);
        break;
      case Slot::kBlocked:
        fmt::format_to(std::back_inserter(page), "{}", snapshot.blocked_threats_count);
        break;
      case Slot::kVisitors:
        fmt::format_to(std::back_inserter(page), "{}", snapshot.unique_visitors);
        break;
      case Slot::kServices:
        page += services;
        break;
      case Slot::kThreats:
        page += threats;
        break;
      case Slot::kSampleDomain:
        append_escaped(page, engine::SAMPLE_SITE_DOMAIN);
        break;
    }
  }
  return page;
}

}  // namespace kestrix::hud

// The web console page: an HTML template (page.html, embedded at build time) with six values of
// the status snapshot filled in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fleet_engine.hpp"

namespace kestrix::hud {

/// The page for `snapshot` served on `port`: node id (first 16 characters), hit ratio with one
/// decimal and "%", blocked count and visitor count as HTML-escaped text, the port in the header;
/// the service and threat lists as compact JSON array literals in which every "<" is written as
/// \u003c.
std::string render_console_page(const engine::StatusSnapshot& snapshot, std::uint16_t port);

/// The raw template, placeholders included.
std::string_view console_page_template();

/// `text` with "&", "<", ">", double quote and apostrophe written as character references.
std::string escape_html(std::string_view text);

/// Compact JSON of `items` ready to sit inside a script element: every "<" becomes \u003c.
template <typename Item>
std::string script_json_array(const std::vector<Item>& items);

}  // namespace kestrix::hud

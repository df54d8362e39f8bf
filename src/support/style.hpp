// Terminal colour: styled items written as one SGR sequence each, under one process-wide
// colouring rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix::support {

enum class Color { kNone, kRed, kGreen, kYellow, kMagenta, kCyan };

/// A text with an optional colour, an optional bold attribute and an optional minimum width.
struct Style {
  Color color = Color::kNone;
  bool bold = false;

  /// Appends `text` padded on the right with spaces to `width` characters (never truncated).
  /// When `colored` and the style is not plain, the item is wrapped as ESC[<codes>m ... ESC[0m,
  /// bold first, the padding inside the sequence; an ESC[0m inside the text is followed by the
  /// opening sequence again so the rest keeps its style.
  void append(std::string& out, std::string_view text, bool colored, std::size_t width = 0) const;
};

/// Decides the colouring rule from the environment and whether standard output is a terminal:
/// CLICOLOR_FORCE set and not "0" turns it on; otherwise NO_COLOR set (any value) turns it off;
/// otherwise it is on when stdout is a terminal and CLICOLOR is not "0".
bool decide_colouring(const char* clicolor_force, const char* no_color, const char* clicolor,
                      bool stdout_is_terminal);

/// The process-wide rule, decided once at first use and then kept.
bool colouring_enabled();

/// Number of characters (code points) in valid UTF-8 text.
std::size_t char_count(std::string_view text);

}  // namespace kestrix::support

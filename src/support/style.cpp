/*
 * Builds styled terminal text. Style::append pads each item to a width counted in code points by
 * char_count and wraps it in one SGR sequence built from color_code. colouring_enabled keeps the
 * verdict that decide_colouring reaches from the environment and standard output.
 */
#include "support/style.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kestrix::support {
namespace {

std::string_view color_code(Color c) {
  switch (c) {
    case Color::kRed:
      return "31";
    case Color::kGreen:
      return "32";
    case Color::kYellow:
      return "33";
    case Color::kMagenta:
      return "35";
    case Color::kCyan:
      return "36";
    case Color::kNone:
      break;
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Counts every byte that is not a 10xxxxxx continuation byte, so the 6-byte "héllo" counts 5.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void Style::append(std::string& out, std::string_view text, bool colored, std::size_t width) const {
  // Counting is skipped when no width is asked for; "ab" at width 6 gets 4 spaces of padding.
  const std::size_t chars = width > 0 ? char_count(text) : 0;
  const std::size_t pad = chars < width ? width - chars : 0;
  if (!colored || (color == Color::kNone && !bold)) {
    out.append(text);
    out.append(pad, ' ');
    return;
  }
  // Bold red opens as ESC[1;31m.
  std::string open = "\x1b[";
  if (bold) open.push_back('1');
  if (color != Color::kNone) {
    if (bold) open.push_back(';');
    open.append(color_code(color));
  }
  open.push_back('m');

  out.append(open);
  // An inner reset would end the style early: open it again right after each one.
  std::size_t from = 0;
  // For "x" ESC[0m "y" the output is open, "x", reset, open, "y", padding, reset.
  for (std::size_t at; (at = text.find(kReset, from)) != std::string_view::npos;) {
    out.append(text.substr(from, at + kReset.size() - from));
    out.append(open);
    from = at + kReset.size();
  }
  out.append(text.substr(from));
  out.append(pad, ' ');
  out.append(kReset);
}

bool decide_colouring(const char* clicolor_force, const char* no_color, const char* clicolor,
                      bool stdout_is_terminal) {
  // CLICOLOR_FORCE is checked first, so it wins even when NO_COLOR is set.
  if (clicolor_force != nullptr && std::strcmp(clicolor_force, "0") != 0) return true;
  if (no_color != nullptr) return false;
  return stdout_is_terminal && !(clicolor != nullptr && std::strcmp(clicolor, "0") == 0);
}

bool colouring_enabled() {
  // Read once, so later changes to the environment or to stdout are not seen.
  static const bool enabled =
      decide_colouring(std::getenv("CLICOLOR_FORCE"), std::getenv("NO_COLOR"),
                       std::getenv("CLICOLOR"), isatty(STDOUT_FILENO) == 1);
  return enabled;
}

}  // namespace kestrix::support

/*
 * Checks Style::append, which wraps text in a single ANSI SGR sequence when colouring is on, and
 * decide_colouring, which decides on colouring from three optional setting strings and whether the
 * output is a terminal.
 */
#include <gtest/gtest.h>

#include "support/style.hpp"

namespace kestrix::support {
namespace {

TEST(StyleTest, WrapsOneSequenceBoldFirstWithPaddingInside) {
  // Bold comes first in the sequence, as "1;", before the colour code, and the padding sits inside
  // the reset. The width counts characters rather than bytes, so "✔é" needs two spaces to reach 4,
  // and text longer than the width is not cut. A reset inside the text is followed by the colour
  // again, so the rest of the text stays coloured.
  const struct {
    Style style;
    std::string_view text;
    std::size_t width;
    bool colored;
    std::string_view out;
  } cases[] = {
      {{Color::kCyan, true}, "x", 0, true, "\x1b[1;36mx\x1b[0m"},
      {{Color::kYellow, false}, "x", 0, true, "\x1b[33mx\x1b[0m"},
      {{Color::kNone, true}, "x", 0, true, "\x1b[1mx\x1b[0m"},
      {{Color::kNone, false}, "x", 3, true, "x  "},
      {{Color::kGreen, false}, "ONLINE", 8, true, "\x1b[32mONLINE  \x1b[0m"},
      {{Color::kGreen, false}, "ONLINE", 8, false, "ONLINE  "},
      {{Color::kGreen, false}, "TOO LONG TEXT", 4, false, "TOO LONG TEXT"},
      {{Color::kNone, false}, "✔é", 4, false, "✔é  "},
      {{Color::kYellow, false}, "a\x1b[0mb", 0, true, "\x1b[33ma\x1b[0m\x1b[33mb\x1b[0m"},
  };
  for (const auto& c : cases) {
    std::string out;
    c.style.append(out, c.text, c.colored, c.width);
    EXPECT_EQ(out, c.out);
  }
}

TEST(StyleTest, ColouringRule) {
  // The table gives the rule. A force string that is not "0", even an empty one, turns colouring
  // on whatever no_color says. A force of "0" leaves the choice to the terminal. A no_color that
  // is present at all, even empty or "0", turns colouring off. A clicolor of "0" also turns it
  // off, but a clicolor of "1" cannot turn it on without a terminal.
  const struct {
    const char* force;
    const char* no_color;
    const char* clicolor;
    bool tty;
    bool on;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, false}, {nullptr, nullptr, nullptr, true, true},
      {"1", nullptr, nullptr, false, true},      {"1", "1", nullptr, false, true},
      {"0", nullptr, nullptr, true, true},       {"0", nullptr, nullptr, false, false},
      {"", nullptr, nullptr, false, true},       {nullptr, "0", nullptr, true, false},
      {nullptr, "", nullptr, true, false},       {nullptr, nullptr, "0", true, false},
      {nullptr, nullptr, "1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_colouring(c.force, c.no_color, c.clicolor, c.tty), c.on);
  }
}

}  // namespace
}  // namespace kestrix::support

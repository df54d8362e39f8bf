#include "hud/request.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix::hud {
namespace {

using namespace std::string_view_literals;

struct ParseCase {
  std::string_view text;
  std::string_view method;
  std::string_view path;
  std::string_view body;
  bool malformed = false;
};

TEST(HudRequestTest, ParsesRequestLineAndBody) {
  const ParseCase cases[] = {
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET", "/api/status", ""},
      {"GET\r\n\r\n", "GET", "/", ""},
      // An empty request line: the next line is a header line without a colon.
      {"\r\nPOST /api/status HTTP/1.1\r\n\r\n", "GET", "/", "", true},
      {"", "GET", "/", ""},
      {"   \t  \r\n\r\n", "GET", "/", ""},
      {"get /api/search?q=x HTTP/1.1\r\n\r\n", "get", "/api/search?q=x", ""},
      {"GET /api/status?x=1 HTTP/1.1\r\n\r\n", "GET", "/api/status?x=1", ""},
      {"POST /api/waf-inspect HTTP/1.1\r\nContent-Length: 9\r\n\r\n{\"a\":\"b\"}", "POST",
       "/api/waf-inspect", "{\"a\":\"b\"}"},
      // The head ends at its first empty line however the lines end, and the body follows it.
      {"POST /api/purge-cache HTTP/1.1\nContent-Length: 2\n\n{}", "POST", "/api/purge-cache", "{}"},
      {"POST /p HTTP/1.1\r\nContent-Length: 2\n\r\n{}", "POST", "/p", "{}"},
      {"POST /p HTTP/1.1\nContent-Length: 2\r\n\n{}", "POST", "/p", "{}"},
      {"POST /p\n\nbody", "POST", "/p", "body"},
      // No line feed at all: the whole text is the request line.
      {"DELETE /x", "DELETE", "/x", ""},
      // Extra tokens are ignored; runs of mixed white space separate tokens.
      {"  PUT \t\v\f /a  HTTP/1.1 extra\r\n\r\nbody", "PUT", "/a", "body"},
      // Non-ASCII White_Space separates tokens too: U+3000, U+00A0, U+2028.
      {"GET\u3000/api/status\r\n\r\n", "GET", "/api/status", ""},
      {"\u00a0POST\u2028/x\u00a0HTTP/1.1\r\n\r\n", "POST", "/x", ""},
      // U+FFFD (a replaced byte) and U+200B (not White_Space) stay inside tokens.
      {"G\ufffdT /a\u200bb HTTP/1.1\r\n\r\n", "G\ufffdT", "/a\u200bb", ""},
      // The body starts after the first empty line, even when more follow.
      {"POST / HTTP/1.1\r\n\r\nA\r\n\r\nB", "POST", "/", "A\r\n\r\nB"},
      // A bare CR is not a line end.
      {"GET /a\rb HTTP/1.1\r\n\r\n", "GET", "/a", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const HudRequest request = parse_hud_request(c.text);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.malformed, c.malformed);
  }
}

struct HeadEndCase {
  std::string_view bytes;
  std::size_t end;  // npos: not yet
};

TEST(HudRequestTest, FindsTheEndOfTheHeadAtTheFirstEmptyLine) {
  constexpr std::size_t kNotYet = std::string_view::npos;
  const HeadEndCase cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 18},
      {"GET / HTTP/1.1\n\n", 16},
      {"GET / HTTP/1.1\n\r\n", 17},
      {"GET / HTTP/1.1\r\n\nrest", 17},
      {"\r\n\r\n", 4},
      {"\n\n", 2},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\nbody\r\n\r\n", 27},
      {"GET / HTTP/1.1\r\nHost: x\r\n", kNotYet},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r", kNotYet},
      {"GET / HTTP/1.1\r\n\r\r\n", kNotYet},  // CR CR LF is not an empty line
      {"GET / HTTP/1.1\r\r\n", kNotYet},
      {"", kNotYet},
  };
  for (const HeadEndCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    std::size_t resume = 0;
    EXPECT_EQ(find_head_end(c.bytes, resume), c.end);
    // Fed one byte at a time, resuming where the last search stopped, it finds the same end.
    resume = 0;
    std::size_t found = kNotYet;
    for (std::size_t n = 1; n <= c.bytes.size() && found == kNotYet; ++n) {
      found = find_head_end(c.bytes.substr(0, n), resume);
      EXPECT_LE(resume, n);
    }
    EXPECT_EQ(found, c.end);
  }
}

struct HeaderCase {
  std::string_view lines;  // the header lines after "GET / HTTP/1.1\r\n"
  bool malformed;
  std::optional<std::string_view> host = std::nullopt;
  std::uint64_t content_length = 0;
  bool transfer_encoding = false;
};

TEST(HudRequestTest, ReadsTheHeaderFieldsItActsOnAndRejectsBrokenFraming) {
  const HeaderCase cases[] = {
      {"Host: 127.0.0.1:8080\r\n\r\n", false, "127.0.0.1:8080"},
      {"hOsT:localhost\r\n\r\n", false, "localhost"},
      {"Host: \t a b \t\r\n\r\n", false, "a b"},
      {"Host:\r\n\r\n", false, ""},
      {"X-Other: 1\r\nHost: h\n\n", false, "h"},
      {"Host: h", false, "h"},  // a last line without its line feed still counts
      {"Content-Length: 12\r\n\r\n", false, std::nullopt, 12},
      {"content-length:0\r\n\r\n", false, std::nullopt, 0},
      {"Content-Length: 007\r\nContent-Length: 7\r\n\r\n", false, std::nullopt, 7},
      {"Content-Length: 99999999999999999999999\r\n\r\n", false, std::nullopt,
       std::numeric_limits<std::uint64_t>::max()},
      {"Transfer-Encoding: chunked\r\n\r\n", false, std::nullopt, 0, true},
      {"transfer-encoding:\r\n\r\n", false, std::nullopt, 0, true},
      // White space before the colon, folded lines, lines without a colon, names that are not
      // tokens.
      {"Host : evil.example\r\n\r\n", true},
      {"Host\t: evil.example\r\n\r\n", true},
      {" Host: evil.example\r\n\r\n", true},
      {"X-A: 1\r\n Host: evil.example\r\n\r\n", true},
      {"X-A: 1\r\n\tcontinued\r\n\r\n", true},
      {"Host evil.example\r\n\r\n", true},
      {": value\r\n\r\n", true},
      {"Ho(st): x\r\n\r\n", true},
      {"H\xc3\xa9: x\r\n\r\n", true},
      {"Content-Le", true},  // a head cut off inside a name
      // A CR or NUL inside a value.
      {"X-A: a\rHost: evil\r\n\r\n", true},
      {"X-A: a\0b\r\n\r\n"sv, true},
      // Content-Length: plain digits only, and one number however often it is sent.
      {"Content-Length: +17\r\n\r\n", true},
      {"Content-Length: 0x11\r\n\r\n", true},
      {"Content-Length: -1\r\n\r\n", true},
      {"Content-Length: 1 7\r\n\r\n", true},
      {"Content-Length: 5, 5\r\n\r\n", true},
      {"Content-Length:\r\n\r\n", true},
      {"Content-Length: 20\r\nContent-Length: 26\r\n\r\n", true},
      // The fields the source checks read may appear once.
      {"Host: localhost\r\nHost: evil.example\r\n\r\n", true},
      {"Origin: a\r\norigin: a\r\n\r\n", true},
      {"Sec-Fetch-Site: none\r\nSec-Fetch-Site: none\r\n\r\n", true},
      // Lines after the empty line belong to the body.
      {"\r\nHost : evil.example\r\n", false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.lines)));
    // The parsed head points into the text, so the text must outlive it.
    const std::string text = "GET / HTTP/1.1\r\n" + std::string(c.lines);
    const HudRequest head = parse_request_head(text);
    EXPECT_EQ(head.malformed, c.malformed);
    if (c.malformed) continue;
    EXPECT_EQ(head.host, c.host);
    EXPECT_EQ(head.content_length, c.content_length);
    EXPECT_EQ(head.transfer_encoding, c.transfer_encoding);
  }
}

TEST(HudRequestTest, KeepsTheSourceFieldsAsSent) {
  const HudRequest head = parse_request_head(
      "GET / HTTP/1.1\r\nORIGIN: http://127.0.0.1:9000\r\nsec-fetch-site: same-origin\r\n"
      "Sec-Fetch-Mode:  navigate\r\nSec-Fetch-Dest: document \r\nSec-Fetch-User: ?1\r\n\r\n");
  EXPECT_FALSE(head.malformed);
  EXPECT_EQ(head.host, std::nullopt);
  EXPECT_EQ(head.origin, "http://127.0.0.1:9000");
  EXPECT_EQ(head.sec_fetch_site, "same-origin");
  EXPECT_EQ(head.sec_fetch_mode, "navigate");
  EXPECT_EQ(head.sec_fetch_dest, "document");
}

struct FieldCase {
  std::string_view body;
  std::string_view key;
  std::optional<std::string_view> value;
};

TEST(HudRequestTest, ExtractsJsonStringFields) {
  const FieldCase cases[] = {
      {R"({"domain":"abc"})", "domain", "abc"},
      {R"({"domain": "abc"})", "domain", "abc"},
      {"{\"domain\":\t\r\n \"abc\"}", "domain", "abc"},
      {"{\"domain\":\u3000\"abc\"}", "domain", "abc"},
      {R"({"domain" : "abc"})", "domain", std::nullopt},
      {R"({"domain":""})", "domain", ""},
      {R"({"domain":5})", "domain", std::nullopt},
      {R"({"domain":true})", "domain", std::nullopt},
      {R"({"domain":null})", "domain", std::nullopt},
      {R"({"domain":["a"]})", "domain", std::nullopt},
      {R"({"domain":"abc)", "domain", std::nullopt},
      {R"({"domain":)", "domain", std::nullopt},
      {R"({"domain": )", "domain", std::nullopt},
      {R"({"domain":"a\"b"})", "domain", "a\\"},
      {R"({"domain":"a\\b"})", "domain", "a\\\\b"},
      {R"({"x":{"domain":"inner"},"domain":"outer"})", "domain", "inner"},
      {R"({"subdomain":"a","domain":"b"})", "domain", "b"},
      {R"({"Domain":"a"})", "domain", std::nullopt},
      {R"(not json at all "domain":"still found")", "domain", "still found"},
      {"", "domain", std::nullopt},
      {R"({"path":"/a","query":"id=1"})", "query", "id=1"},
      {R"({"domain":"caf\u00e9"})", "domain", "caf\\u00e9"},
      {"{\"domain\":\"καφές\"}", "domain", "καφές"},
      {R"({"domain"})", "domain", std::nullopt},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    EXPECT_EQ(extract_json_field(c.body, c.key), c.value);
  }
}

struct QueryCase {
  std::string_view path;
  std::optional<std::string_view> value;
};

TEST(HudRequestTest, ExtractsQueryParameterQ) {
  const QueryCase cases[] = {
      {"/api/search?q=lap+top%20bag", "lap top bag"},
      {"/api/search?q=caf%C3%A9", "caf%C3%A9"},
      {"/api/search?x=1&q=abc&q=def", "abc"},
      {"/api/search?q", std::nullopt},
      {"/api/search?q=", ""},
      {"/api/search?q=a=b", "a"},
      {"/api/search?Q=abc", std::nullopt},
      {"/api/search", std::nullopt},
      {"/api/search?", std::nullopt},
      {"/api/search?q=a?b", "a?b"},
      {"/api/search?x?q=1&q=2", "2"},
      {"/api/search?q=%2B%26", "%2B%26"},
      {"/api/search?q=%2520", "%2520"},
      {"/api/search?q=a%20+b", "a  b"},
      {"/api/search?&&q=x&", "x"},
      {"/api/search?%71=x", std::nullopt},
      {"/api/search?q=x#frag", "x#frag"},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const std::optional<std::string> got = extract_query_param(c.path, "q");
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.value);
    }
  }
}

}  // namespace
}  // namespace kestrix::hud

#include "hud/request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kestrix::hud {
namespace {

struct ParseCase {
  std::string_view text;
  std::string_view method;
  std::string_view path;
  std::string_view body;
};

TEST(HudRequestTest, ParsesRequestLineAndBody) {
  const ParseCase cases[] = {
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET", "/api/status", ""},
      {"GET\r\n\r\n", "GET", "/", ""},
      {"\r\nPOST /api/status HTTP/1.1\r\n\r\n", "GET", "/", ""},
      {"", "GET", "/", ""},
      {"   \t  \r\n\r\n", "GET", "/", ""},
      {"get /api/search?q=x HTTP/1.1\r\n\r\n", "get", "/api/search?q=x", ""},
      {"GET /api/status?x=1 HTTP/1.1\r\n\r\n", "GET", "/api/status?x=1", ""},
      {"POST /api/waf-inspect HTTP/1.1\r\nContent-Length: 9\r\n\r\n{\"a\":\"b\"}", "POST",
       "/api/waf-inspect", "{\"a\":\"b\"}"},
      // Lines ended by LF only: the request line is found, the body is not.
      {"POST /api/purge-cache HTTP/1.1\nContent-Length: 2\n\n{}", "POST", "/api/purge-cache", ""},
      // No line feed at all: the whole text is the request line.
      {"DELETE /x", "DELETE", "/x", ""},
      // Extra tokens are ignored; runs of mixed white space separate tokens.
      {"  PUT \t\v\f /a  HTTP/1.1 extra\r\n\r\nbody", "PUT", "/a", "body"},
      // Non-ASCII White_Space separates tokens too: U+3000, U+00A0, U+2028.
      {"GET\u3000/api/status\r\n\r\n", "GET", "/api/status", ""},
      {"\u00a0POST\u2028/x\u00a0HTTP/1.1\r\n\r\n", "POST", "/x", ""},
      // U+FFFD (a replaced byte) and U+200B (not White_Space) stay inside tokens.
      {"G\ufffdT /a\u200bb HTTP/1.1\r\n\r\n", "G\ufffdT", "/a\u200bb", ""},
      // The body starts after the first CR LF CR LF, even when more follow.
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
  }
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

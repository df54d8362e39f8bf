/*
 * Checks the request guard and the answers built on it: each head text goes through
 * parse_request_head, and check_request_head turns the result into either nothing (serve) or a
 * Refusal. The cases fix the order of the checks: a malformed head first, then framing, then size,
 * then the source rules for Host, Sec-Fetch and Origin. They also pin the plain-text answer that
 * refusal_response builds for each refusal. A fixture then drives whole requests through a
 * RequestReader into answer_request against a fleet engine. It checks that refused requests leave
 * the engine's request and backup counts at zero, and that HEAD runs the route and is marked
 * head_only.
 */
#include "hud/request_guard.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/fleet_engine.hpp"
#include "hud/request_reader.hpp"

namespace kestrix::hud {
namespace {

// An empty optional is the guard's "serve" decision; the other names follow the HTTP status each
// Refusal maps to, as the refusal_response table below shows.
constexpr std::optional<Refusal> kServed = std::nullopt;
constexpr Refusal k400 = Refusal::kBadRequest;
constexpr Refusal k403 = Refusal::kForbidden;
constexpr Refusal k413 = Refusal::kPayloadTooLarge;
constexpr Refusal k501 = Refusal::kNotImplemented;

// head is a view; the string literals it points at live for the whole program, so the views stay
// valid through the loop.
struct GuardCase {
  std::string_view head;
  std::optional<Refusal> refusal;
};

// SCOPED_TRACE prints the head through PrintToString, which escapes it, so CR and LF stay visible
// in failure messages.
void expect_decisions(std::initializer_list<GuardCase> cases) {
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.head)));
    // The parsed head holds views into c.head, which stays alive for this whole expression.
    EXPECT_EQ(check_request_head(parse_request_head(c.head)), c.refusal);
  }
}

TEST(HudRequestGuardTest, RefusesHostsOtherThanLoopback) {
  expect_decisions({
      {"GET / HTTP/1.1\r\n\r\n", kServed},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\n\r\n", kServed},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", kServed},
      {"GET / HTTP/1.1\r\nHost: localhost:9999\r\n\r\n", kServed},
      {"GET / HTTP/1.1\r\nhost: LocalHost\r\n\r\n", kServed},
      {"GET / HTTP/1.1\r\nHost: [::1]:8123\r\n\r\n", kServed},
      {"GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n", kServed},
      {"GET / HTTP/1.1\nHost:127.0.0.1:8123\n\n", kServed},
      // DNS rebinding: a name of the attacker's that resolves to 127.0.0.1.
      {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", k403},
      {"GET / HTTP/1.1\r\nHost: evil.example:8123\r\n\r\n", k403},
      {"GET / HTTP/1.1\r\nHOST: 127.0.0.2:8123\r\n\r\n", k403},
      {"GET / HTTP/1.1\r\nHost: localhost.evil.example\r\n\r\n", k403},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1.nip.io\r\n\r\n", k403},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:80@evil\r\n\r\n", k403},
      {"GET / HTTP/1.1\r\nHost: [::1]evil\r\n\r\n", k403},
      {"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", k403},
      {"GET / HTTP/1.1\r\nHost: localhost:\r\n\r\n", k403},
      {"GET / HTTP/1.1\r\nHost: \r\n\r\n", k403},
      // Lines after the empty line belong to the body; the request line is never a header.
      {"POST / HTTP/1.1\r\n\r\nHost: evil.example\r\n", kServed},
      {"Host: evil.example\r\n\r\n", kServed},
  });
}

// Sec-Fetch-Site same-origin or none is served on any route. The value compares case-sensitively,
// so Same-Origin counts as foreign, and same-site is treated like cross-site. A foreign request
// gets through only as a top-level navigation: a GET of exactly / or /dashboard, with mode
// navigate and dest document or no dest at all. A query string, POST, HEAD, an iframe or embed
// destination, or a mode other than navigate is refused.
TEST(HudRequestGuardTest, RefusesFetchesFromOtherSitesButLetsThemOpenTheConsole) {
  expect_decisions({
      {"POST /api/backup HTTP/1.1\r\nSec-Fetch-Site: same-origin\r\n\r\n", kServed},
      {"GET /api/backup HTTP/1.1\r\nSec-Fetch-Site: none\r\n\r\n", kServed},
      {"GET /api/backup HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n\r\n", k403},
      // Another port of 127.0.0.1 is the same site, but not the same origin.
      {"GET /api/backup HTTP/1.1\r\nSec-Fetch-Site: same-site\r\n\r\n", k403},
      {"GET /api/backup HTTP/1.1\r\nSec-Fetch-Site: Same-Origin\r\n\r\n", k403},
      {"HEAD /api/purge-cache HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: "
       "no-cors\r\n\r\n",
       k403},
      {"OPTIONS /api/waf-inspect HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: "
       "cors\r\n\r\n",
       k403},
      // A link from another site may open the console page in a tab, nothing more.
      {"GET / HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
       "Sec-Fetch-Dest: document\r\n\r\n",
       kServed},
      {"GET /dashboard HTTP/1.1\r\nSec-Fetch-Site: same-site\r\nSec-Fetch-Mode: navigate\r\n"
       "Sec-Fetch-Dest: document\r\n\r\n",
       kServed},
      {"GET /api/backup HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
       "Sec-Fetch-Dest: document\r\n\r\n",
       k403},
      {"GET /?x=1 HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
       "Sec-Fetch-Dest: document\r\n\r\n",
       k403},
      {"POST / HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
       "Sec-Fetch-Dest: document\r\n\r\n",
       k403},
      {"HEAD / HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
       "Sec-Fetch-Dest: document\r\n\r\n",
       k403},
      // Inside another site's frame the console could be clicked on unseen.
      {"GET / HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
       "Sec-Fetch-Dest: iframe\r\n\r\n",
       k403},
      {"GET /dashboard HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
       "Sec-Fetch-Dest: embed\r\n\r\n",
       k403},
      // A navigation that names no destination is still one.
      {"GET / HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n\r\n", kServed},
      {"GET /api/status HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
       "\r\n",
       k403},
      {"GET / HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
       "Sec-Fetch-Dest: document\r\n\r\n",
       k403},
  });
}

TEST(HudRequestGuardTest, AcceptsOnlyTheOriginOfTheRequestsOwnHost) {
  expect_decisions({
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nOrigin: http://127.0.0.1:8123\r\n\r\n", kServed},
      {"POST / HTTP/1.1\r\nHost: localhost:8123\r\norigin: http://localhost:8123\r\n\r\n", kServed},
      {"POST / HTTP/1.1\r\nHost: [::1]:8123\r\nOrigin: http://[::1]:8123\r\n\r\n", kServed},
      {"POST / HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost\r\n\r\n", kServed},
      // Through a forwarded port (ssh -L 9000:127.0.0.1:8123) the page's origin is the
      // forwarded one, and so is its Host.
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:9000\r\nOrigin: http://127.0.0.1:9000\r\n"
       "Sec-Fetch-Site: same-origin\r\n\r\n",
       kServed},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nOrigin: http://127.0.0.1:8124\r\n\r\n", k403},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nOrigin: http://localhost:8123\r\n\r\n", k403},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nOrigin: https://127.0.0.1:8123\r\n\r\n", k403},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nOrigin: http://127.0.0.1:8123/\r\n\r\n", k403},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nOrigin: http://127.0.0.1\r\n\r\n", k403},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nOrigin: null\r\n\r\n", k403},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nOrigin: \r\n\r\n", k403},
      {"POST / HTTP/1.1\r\nHost: evil.example\r\nOrigin: http://evil.example\r\n\r\n", k403},
      // Without a Host there is nothing the Origin could match.
      {"POST / HTTP/1.1\r\nOrigin: http://127.0.0.1:8123\r\n\r\n", k403},
      // A request that says it was typed in still has to agree with its Origin.
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nSec-Fetch-Site: none\r\n"
       "Origin: http://evil.example\r\n\r\n",
       k403},
  });
}

// Content-Length 1048576 is the largest body served, and 1048577 gets 413. Any Transfer-Encoding
// value gets 501, even alongside a Content-Length. In the last three cases the foreign Host would
// earn a 403, but the malformed, framing or size refusal wins.
TEST(HudRequestGuardTest, ChecksFramingFirstThenSizeThenSource) {
  expect_decisions({
      {"POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n", kServed},
      {"POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", k413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", k501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", k501},
      // A malformed head's other fields cannot be trusted: 400 before anything else.
      {"POST / HTTP/1.1\r\nHost : x\r\nTransfer-Encoding: chunked\r\n\r\n", k400},
      {"POST / HTTP/1.1\r\nHost: evil.example\r\nContent-Length: +1\r\n\r\n", k400},
      {"POST / HTTP/1.1\r\nHost: evil.example\r\nTransfer-Encoding: gzip\r\n\r\n", k501},
      {"POST / HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 2000000\r\n\r\n", k413},
  });
}

// Each refusal's status line doubles as its whole body, typed text/plain. Only 503 sets
// retry_later. The 431 and 503 refusals come from the reader's limits rather than from
// check_request_head.
TEST(HudRequestGuardTest, RefusalsAreFixedPlainTextAnswers) {
  struct Expected {
    Refusal refusal;
    std::string_view status;
  };
  const Expected expected[] = {
      {Refusal::kBadRequest, "400 Bad Request"},
      {Refusal::kForbidden, "403 Forbidden"},
      {Refusal::kPayloadTooLarge, "413 Payload Too Large"},
      {Refusal::kHeadTooLarge, "431 Request Header Fields Too Large"},
      {Refusal::kNotImplemented, "501 Not Implemented"},
      {Refusal::kServiceUnavailable, "503 Service Unavailable"},
  };
  for (const Expected& e : expected) {
    const HudResponse response = refusal_response(e.refusal);
    EXPECT_EQ(response.status, e.status);
    EXPECT_EQ(response.body, e.status);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(response.retry_later, e.refusal == Refusal::kServiceUnavailable);
  }
}

// TEST_F builds a new fixture per test, so each test starts with its own engine at zero counts,
// and every request within a test adds to the same counts.
class HudAnswerTest : public ::testing::Test {
 protected:
  // Feeds `text` to a fresh reader in one piece; `ended` says the peer closed after it.
  HudAnswer answer(std::string_view text, bool ended = false) {
    // Replacing reader_ destroys the previous reader, which gives its budget back, so repeated
    // calls never drain budget_.
    reader_ = std::make_unique<RequestReader>(budget_);
    // The loop stops once the reader leaves kNeedMore, so bytes past a complete or refused request
    // are never offered. An empty prepare() means the reader will take nothing more.
    while (!text.empty() && reader_->status() == RequestReader::Status::kNeedMore) {
      const std::span<char> space = reader_->prepare();
      if (space.empty()) break;
      const std::size_t n = std::min(space.size(), text.size());
      std::memcpy(space.data(), text.data(), n);
      reader_->commit(n);
      text.remove_prefix(n);
    }
    // Without finish() a truncated head would stay kNeedMore; with it, the reader judges what
    // arrived.
    if (ended) reader_->finish();
    return answer_request(*reader_, *engine_, 8123);
  }
  // total_requests only grows when a request reaches a route, so zero proves that refusals ran
  // nothing.
  std::uint64_t requests() const { return engine_->status_snapshot().total_requests; }
  std::size_t backups() const { return engine_->status_snapshot().recent_backups.size(); }

  std::unique_ptr<engine::FleetEngine> engine_ = engine::build_fleet_engine(std::string(64, 'g'));
  // A single default budget is shared by every reader the fixture creates in one test.
  RequestBudget budget_;
  std::unique_ptr<RequestReader> reader_;
};

// Refused here are a cross-site fetch, a foreign Host with a body, a malformed head, a chunked
// body and an oversized body. None of them may reach the engine.
TEST_F(HudAnswerTest, RefusedRequestsRunNothingAndAreNotCounted) {
  const std::string_view refused[] = {
      "GET /api/backup HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n\r\n",
      "POST /api/backup HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 2\r\n\r\n{}",
      "POST /api/backup HTTP/1.1\r\nHost : evil.example\r\n\r\n",
      "POST /api/backup HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "POST /api/backup HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n",
  };
  for (const std::string_view text : refused) {
    SCOPED_TRACE(std::string(text));
    const HudAnswer a = answer(text);
    EXPECT_NE(a.response.status, "200 OK");
    // A refusal's body is its status line, so this also tells refusals apart from route answers.
    EXPECT_EQ(a.response.status, a.response.body);
  }
  // A head cut off by the peer is judged as it stands.
  EXPECT_EQ(answer("POST /api/backup HTTP/1.1\r\nHost: evil.example", true).response.status,
            "403 Forbidden");
  // Cut inside a field name, the last line has no colon, so the head is malformed and 400 comes
  // before any source check.
  EXPECT_EQ(answer("POST /api/backup HTTP/1.1\r\nContent-Le", true).response.status,
            "400 Bad Request");
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(backups(), 0u);

  // With no Content-Length the POST has an empty body. Its loopback Host is served, and both
  // counters move to 1, which shows the zeros above were real.
  const HudAnswer served = answer("POST /api/backup HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(served.response.status, "200 OK");
  EXPECT_FALSE(served.head_only);
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(backups(), 1u);
}

// HEAD goes through the route in full, so the backup is counted and recorded. The body is still
// built; head_only only marks that just the head goes out.
TEST_F(HudAnswerTest, HeadRunsTheRouteAndAnswersWithTheHeadAlone) {
  const HudAnswer head = answer("HEAD /api/backup HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(head.head_only);
  EXPECT_EQ(head.response.status, "200 OK");
  EXPECT_NE(head.response.body.find("\"domain_name\":\"store.example.com\""), std::string::npos);
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(backups(), 1u);

  // Routes that look at the method take HEAD for GET: the same answer, without its body.
  const HudAnswer search_head = answer("HEAD /api/search?q=lap+top HTTP/1.1\r\n\r\n");
  const HudAnswer search_get = answer("GET /api/search?q=lap+top HTTP/1.1\r\n\r\n");
  EXPECT_EQ(search_head.response.status, "200 OK");
  EXPECT_EQ(search_head.response.body, search_get.response.body);
  EXPECT_TRUE(search_head.head_only);
  EXPECT_FALSE(search_get.head_only);
  // Method matching is case-sensitive: "head" is not HEAD, so head_only stays false.
  EXPECT_FALSE(answer("head / HTTP/1.1\r\n\r\n").head_only);
  // A refusal to HEAD carries no body either; a head too large to parse does.
  const HudAnswer refused = answer("HEAD / HTTP/1.1\r\nHost: evil.example\r\n\r\n");
  EXPECT_EQ(refused.response.status, "403 Forbidden");
  EXPECT_TRUE(refused.head_only);
  // The X line alone exceeds kMaxHeadBytes, so the reader refuses with 431 before the head is ever
  // parsed. No method is known, and head_only stays false.
  const HudAnswer too_large = answer("HEAD / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'x'));
  EXPECT_EQ(too_large.response.status, "431 Request Header Fields Too Large");
  EXPECT_FALSE(too_large.head_only);
}

}  // namespace
}  // namespace kestrix::hud

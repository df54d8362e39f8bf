/*
 * Tests RequestReader, which collects one request from bytes the caller copies into the span
 * prepare() hands out and confirms with commit(). The reader finds the head's end, parses and
 * guards the head, then reserves exactly the declared Content-Length body from a shared
 * RequestBudget. status() moves from kNeedMore to kComplete or kRefused, and finish() ends the
 * input early. The tests check that results do not depend on how the bytes are split, that head
 * and body sizes are capped, and that budget is taken and later returned on release or
 * destruction. They also check that a reader is refused with 503 when the budget runs short.
 */
#include "hud/request_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::hud {
namespace {

using Status = RequestReader::Status;

// Feeds `text` in pieces of `chunk` bytes (0: as the reader asks) and returns the final status.
Status feed(RequestReader& reader, std::string_view text, std::size_t chunk = 0) {
  std::size_t at = 0;
  // Once the reader leaves kNeedMore nothing more is offered, so bytes past the request stay with
  // the caller.
  while (at < text.size() && reader.status() == Status::kNeedMore) {
    const std::span<char> space = reader.prepare();
    if (space.empty()) break;
    std::size_t n = std::min(space.size(), text.size() - at);
    // chunk caps each commit to force unusual segmentation; 0 leaves the size to prepare().
    if (chunk != 0) n = std::min(n, chunk);
    std::memcpy(space.data(), text.data() + at, n);
    reader.commit(n);
    at += n;
  }
  return reader.status();
}

// extra is inserted before Content-Length unchanged, so it must carry its own CRLF.
std::string post(std::string_view body, std::string_view extra = {}) {
  return "POST /api/waf-inspect HTTP/1.1\r\n" + std::string(extra) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

struct ReadCase {
  std::string name;
  std::string text;
  Status status;
  std::optional<Refusal> refusal = std::nullopt;
  // Compared only when status is kComplete.
  std::string body = {};  // the request's body once complete
};

std::vector<ReadCase> read_cases() {
  const std::string json = R"({"path":"/x","query":"id=1"})";
  // "GET / HTTP/1.1\r\nX: " is 19 bytes and the closing "\r\n\r\n" is 4, so 19 + (kMaxHeadBytes -
  // 23) + 4 makes the head exactly kMaxHeadBytes; one more 'a' puts it one byte over.
  const std::string filler(kMaxHeadBytes - 23, 'a');
  // "body of exactly the limit" sends only the head of a 1048576-byte body, so it passes the
  // checks and waits for the body. A Content-Length beyond 64 bits saturates, so it gets 413
  // rather than 400.
  return {
      {"plain get", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", Status::kComplete},
      {"head without its end yet", "GET / HTTP/1.1\r\nHost: x\r\n", Status::kNeedMore},
      {"lf only head", "POST /a HTTP/1.1\nContent-Length: 2\n\n{}", Status::kComplete, std::nullopt,
       "{}"},
      {"mixed empty line", "POST /a HTTP/1.1\r\nContent-Length: 2\n\r\n{}", Status::kComplete,
       std::nullopt, "{}"},
      {"body by content length", post(json), Status::kComplete, std::nullopt, json},
      {"body still arriving", post(json).substr(0, post(json).size() - 5), Status::kNeedMore},
      {"bytes after the body stay out", post(json) + "GET / HTTP/1.1\r\n\r\n", Status::kComplete,
       std::nullopt, json},
      {"lower-case header name", "POST / HTTP/1.1\r\ncontent-length: 3\r\n\r\nabcdef",
       Status::kComplete, std::nullopt, "abc"},
      {"no content length means no body", "POST / HTTP/1.1\r\n\r\nabc", Status::kComplete},
      {"body of exactly the limit", "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n",
       Status::kNeedMore},
      {"ill-formed UTF-8 replaced",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\na\xff"
       "b",
       Status::kComplete, std::nullopt,
       "a\xef\xbf\xbd"
       "b"},
      {"head of exactly the limit", "GET / HTTP/1.1\r\nX: " + filler + "\r\n\r\n",
       Status::kComplete},
      // Refused at the end of the head, before any body byte is buffered.
      {"head one byte over the limit", "GET / HTTP/1.1\r\nX: " + filler + "a\r\n\r\n",
       Status::kRefused, Refusal::kHeadTooLarge},
      {"garbage content length", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\nabc",
       Status::kRefused, Refusal::kBadRequest},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       Status::kRefused, Refusal::kNotImplemented},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n",
       Status::kRefused, Refusal::kPayloadTooLarge},
      {"content length beyond 64 bits",
       "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", Status::kRefused,
       Refusal::kPayloadTooLarge},
      {"cross-site fetch", post(json, "Sec-Fetch-Site: cross-site\r\n"), Status::kRefused,
       Refusal::kForbidden},
  };
}

TEST(HudRequestReaderTest, ReadsHeadThenDeclaredBodyWhateverTheSegmentation) {
  for (const ReadCase& c : read_cases()) {
    // Pieces of 1, 2 and 3 bytes split a CRLF or the empty line across commits, so the head's end
    // must be found across separate searches.
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                    std::size_t{7}, std::size_t{1000}}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(chunk));
      RequestBudget budget;
      RequestReader reader(budget);
      EXPECT_EQ(feed(reader, c.text, chunk), c.status);
      EXPECT_EQ(reader.refusal(), c.refusal);
      if (c.status == Status::kComplete) {
        EXPECT_EQ(reader.request().body, c.body);
      }
      if (c.status == Status::kRefused) {
        // Nothing is taken after a refusal, and no body was reserved.
        EXPECT_TRUE(reader.prepare().empty());
        // A refused reader may still hold its head buffer, but never a body reservation.
        EXPECT_LE(reader.budget_held(), kMaxHeadBytes);
      }
    }
  }
}

TEST(HudRequestReaderTest, NeverOffersRoomBeyondTheDeclaredBody) {
  RequestBudget budget;
  RequestReader reader(budget);
  feed(reader, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  ASSERT_EQ(reader.status(), Status::kNeedMore);
  // 10 bytes declared and 3 arrived leave 7, so bytes past the body can never be read into this
  // request.
  EXPECT_EQ(reader.prepare().size(), 7u);
}

TEST(HudRequestReaderTest, CollectsALargeBody) {
  const std::string body(kMaxBodyBytes, 'z');
  RequestBudget budget;
  RequestReader reader(budget);
  // A body of exactly kMaxBodyBytes completes, which shows the limit is inclusive.
  EXPECT_EQ(feed(reader, post(body), 65536), Status::kComplete);
  EXPECT_EQ(reader.request().body, body);
  EXPECT_EQ(reader.request().method, "POST");
  EXPECT_EQ(reader.request().path, "/api/waf-inspect");
}

TEST(HudRequestReaderTest, AfterThePeerEndsServesWhatArrived) {
  struct EndCase {
    std::string_view text;
    Status status;
    std::string_view path;
    std::string_view body;
  };
  // After finish(), a body shorter than declared (14 of 90 bytes) is served as it stands. A head
  // with no empty line, or no line end at all, is complete, while one cut inside a field name is
  // refused. With nothing received the status stays kNeedMore.
  const EndCase cases[] = {
      {"POST /api/purge-cache HTTP/1.1\r\nContent-Length: 90\r\n\r\n{\"domain\":\"a\"}",
       Status::kComplete, "/api/purge-cache", "{\"domain\":\"a\"}"},
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n", Status::kComplete, "/api/status", ""},
      {"GET /api/status", Status::kComplete, "/api/status", ""},
      // A head cut off inside a line is judged as it stands.
      {"POST /api/backup HTTP/1.1\r\nContent-Le", Status::kRefused, "/api/backup", ""},
      {"", Status::kNeedMore, "/", ""},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    RequestBudget budget;
    RequestReader reader(budget);
    feed(reader, c.text);
    EXPECT_EQ(reader.finish(), c.status);
    // With nothing received there is no request to inspect.
    if (c.status == Status::kNeedMore) continue;
    EXPECT_EQ(reader.request().path, c.path);
    EXPECT_EQ(reader.request().body, c.body);
  }
}

TEST(HudRequestReaderTest, ParsedHeadIsValidTextInsideTheHead) {
  RequestBudget budget;
  RequestReader reader(budget);
  // Invalid bytes in the head become U+FFFD (EF BF BD) in the parsed fields, which are views into
  // head_text(). That text ends at the empty line.
  feed(reader, "G\xffT /a\xc3 HTTP/1.1\r\nHost: 127.0.0.1\r\nX: \xe2\x82\r\n\r\n");
  ASSERT_EQ(reader.status(), Status::kComplete);
  EXPECT_EQ(reader.request().method, "G\xef\xbf\xbdT");
  EXPECT_EQ(reader.request().path, "/a\xef\xbf\xbd");
  EXPECT_EQ(reader.request().host, "127.0.0.1");
  const std::string_view head = reader.head_text();
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
  EXPECT_GE(reader.request().path.data(), head.data());
  EXPECT_LE(reader.request().host->data() + reader.request().host->size(),
            head.data() + head.size());
}

TEST(HudRequestReaderTest, TakesHeadBytesAndTheDeclaredBodyFromTheBudget) {
  RequestBudget budget(1 << 20);
  {
    RequestReader reader(budget);
    // The first prepare() takes a 1024-byte head buffer from the budget before any byte arrives.
    ASSERT_EQ(reader.prepare().size(), 1024u);  // the first head buffer
    EXPECT_EQ(budget.in_use(), 1024u);
    feed(reader, post(std::string(2000, 'b'), "X-Filler: " + std::string(1500, 'f') + "\r\n"));
    EXPECT_EQ(reader.status(), Status::kComplete);
    // The head buffer grew to 2 KiB for the 1 568-byte head, and the body was reserved.
    EXPECT_EQ(budget.in_use(), reader.budget_held());
    EXPECT_EQ(reader.budget_held(), 2048u + 2000u);
    reader.release();
    EXPECT_EQ(budget.in_use(), 0u);
  }
  {
    RequestReader reader(budget);
    // The 56-byte head is complete within these 100 bytes, so the 3000-byte body is already
    // reserved on top of the head buffer.
    feed(reader, post(std::string(3000, 'b')).substr(0, 100));
    EXPECT_GT(budget.in_use(), 3000u);
  }
  EXPECT_EQ(budget.in_use(), 0u);  // destruction gives everything back
}

TEST(HudRequestReaderTest, RefusesABodyThatDoesNotFitWhatIsLeft) {
  // 4572 bytes in all: reader a holds 1024 + 1500 = 2524, leaving 2048. Reader b's head buffer
  // takes 1024, and the remaining 1024 cannot hold a 1500-byte body.
  RequestBudget budget(3 * 1024 + 1500);
  const std::string first = post(std::string(1500, 'a'));
  RequestReader a(budget);
  feed(a, first.substr(0, first.size() - 1));  // the head and all but one body byte
  ASSERT_EQ(a.status(), Status::kNeedMore);

  RequestReader b(budget);
  EXPECT_EQ(feed(b, first), Status::kRefused);
  EXPECT_EQ(b.refusal(), Refusal::kServiceUnavailable);
  EXPECT_EQ(b.budget_held(), 1024u);  // its head only

  // Once the first request is answered and released, the same request fits.
  feed(a, first.substr(first.size() - 1));
  EXPECT_EQ(a.status(), Status::kComplete);
  a.release();
  b.release();
  RequestReader c(budget);
  // With a and b released the whole budget is free again, and c needs only 2524 of the 4572 bytes.
  EXPECT_EQ(feed(c, first), Status::kComplete);
  EXPECT_EQ(c.request().body, std::string(1500, 'a'));
}

TEST(HudRequestReaderTest, RefusesAHeadTheBudgetCannotHold) {
  // 1500 bytes fit one 1024-byte head buffer. The second reader finds 476 left and is refused at
  // once.
  RequestBudget budget(1500);
  RequestReader a(budget);
  EXPECT_FALSE(a.prepare().empty());
  RequestReader b(budget);
  EXPECT_TRUE(b.prepare().empty());  // no room for a second head buffer
  EXPECT_EQ(b.status(), Status::kRefused);
  EXPECT_EQ(b.refusal(), Refusal::kServiceUnavailable);
  // A head that outgrows its first buffer is refused the same way.
  EXPECT_EQ(feed(a, "GET / HTTP/1.1\r\nX: " + std::string(1100, 'x') + "\r\n\r\n"),
            Status::kRefused);
  EXPECT_EQ(a.refusal(), Refusal::kServiceUnavailable);
}

}  // namespace
}  // namespace kestrix::hud

#include "hud/request_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::hud {
namespace {

using Status = RequestReader::Status;

// Feeds `text` in pieces of `chunk` bytes (0: as the reader asks) and returns the final status.
Status feed(RequestReader& reader, std::string_view text, std::size_t chunk) {
  std::size_t at = 0;
  while (at < text.size() && reader.status() == Status::kNeedMore) {
    const std::span<char> space = reader.prepare();
    EXPECT_FALSE(space.empty());
    std::size_t n = std::min(space.size(), text.size() - at);
    if (chunk != 0) n = std::min(n, chunk);
    std::memcpy(space.data(), text.data() + at, n);
    reader.commit(n);
    at += n;
  }
  return reader.status();
}

struct ReadCase {
  std::string name;
  std::string text;
  Status status;
  std::string request;  // what request_bytes() holds afterwards
};

std::vector<ReadCase> read_cases() {
  const std::string json = R"({"path":"/x","query":"id=1"})";
  const std::string post =
      "POST /api/waf-inspect HTTP/1.1\r\nContent-Length: " + std::to_string(json.size()) +
      "\r\n\r\n";
  return {
      {"plain get", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", Status::kComplete,
       "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
      {"head only, no end yet", "GET / HTTP/1.1\r\nHost: x\r\n", Status::kNeedMore,
       "GET / HTTP/1.1\r\nHost: x\r\n"},
      {"lf only head", "GET /a HTTP/1.1\nHost: x\n\n", Status::kComplete,
       "GET /a HTTP/1.1\nHost: x\n\n"},
      {"mixed empty line", "GET /a HTTP/1.1\r\nHost: x\n\r\n", Status::kComplete,
       "GET /a HTTP/1.1\r\nHost: x\n\r\n"},
      {"body by content length", post + json, Status::kComplete, post + json},
      {"body still arriving", post + json.substr(0, 5), Status::kNeedMore,
       post + json.substr(0, 5)},
      {"bytes after the body stay out", post + json + "GET / HTTP/1.1\r\n\r\n", Status::kComplete,
       post + json},
      {"lower-case header name", "POST / HTTP/1.1\r\ncontent-length: 3\r\n\r\nabcdef",
       Status::kComplete, "POST / HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc"},
      {"no content length means no body", "POST / HTTP/1.1\r\n\r\nabc", Status::kComplete,
       "POST / HTTP/1.1\r\n\r\n"},
      {"garbage content length means no body", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\nabc",
       Status::kComplete, "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"},
      {"body of exactly the limit", "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n",
       Status::kNeedMore, "POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n"},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n",
       Status::kBodyTooLarge, "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n"},
      {"content length beyond 64 bits",
       "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", Status::kBodyTooLarge,
       "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
      {"head of exactly the limit",
       "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes - 23, 'a') + "\r\n\r\n",
       Status::kComplete,
       "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes - 23, 'a') + "\r\n\r\n"},
      {"head one byte over the limit",
       "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes - 22, 'a') + "\r\n\r\n",
       Status::kHeadTooLarge, "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes - 22, 'a')},
  };
}

TEST(HudRequestReaderTest, ReadsHeadThenDeclaredBodyWhateverTheSegmentation) {
  for (const ReadCase& c : read_cases()) {
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                    std::size_t{7}, std::size_t{1000}}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(chunk));
      RequestReader reader;
      EXPECT_EQ(feed(reader, c.text, chunk), c.status);
      if (c.status != Status::kHeadTooLarge) {
        EXPECT_EQ(reader.request_bytes(), c.request);
      } else {
        EXPECT_EQ(reader.request_bytes().size(), kMaxHeadBytes);
      }
    }
  }
}

TEST(HudRequestReaderTest, NeverOffersRoomBeyondTheDeclaredBody) {
  RequestReader reader;
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  feed(reader, head + "abc", 0);
  ASSERT_EQ(reader.status(), Status::kNeedMore);
  EXPECT_EQ(reader.prepare().size(), 7u);
}

TEST(HudRequestReaderTest, CollectsALargeBody) {
  const std::string body(kMaxBodyBytes, 'z');
  const std::string text =
      "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  RequestReader reader;
  EXPECT_EQ(feed(reader, text, 65536), Status::kComplete);
  EXPECT_EQ(reader.request_bytes(), text);
}

TEST(HudRequestReaderTest, ContentLengthTakesTheFirstHeaderAndSkipsTheRequestLine) {
  EXPECT_EQ(parse_content_length("POST / HTTP/1.1\r\nContent-Length:  12 \r\n\r\n"), 12u);
  EXPECT_EQ(
      parse_content_length("POST / HTTP/1.1\r\nCONTENT-LENGTH: 3\r\nContent-Length: 9\r\n\r\n"),
      3u);
  EXPECT_EQ(parse_content_length("Content-Length: 5\r\n\r\n"), 0u);  // that is the request line
  EXPECT_EQ(parse_content_length("POST / HTTP/1.1\r\n\r\nContent-Length: 5\r\n"), 0u);
  EXPECT_EQ(parse_content_length("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n"), 0u);
  EXPECT_EQ(parse_content_length("POST / HTTP/1.1\nContent-Length: 7\n\n"), 7u);
}

struct SourceCase {
  std::string_view head;
  bool foreign;
};

TEST(HudRequestReaderTest, RefusesForeignHostsAndOrigins) {
  constexpr std::uint16_t kPort = 8123;
  const SourceCase cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: localhost:9999\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nhost: LocalHost\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: [::1]:8123\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n", false},
      {"GET / HTTP/1.1\nHost:127.0.0.1:8123\n\n", false},
      {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: evil.example:8123\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHOST: 127.0.0.2:8123\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: localhost.evil.example\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1.nip.io\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:80@evil\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: [::1]evil\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: \r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nOrigin: http://127.0.0.1:8123\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nOrigin: http://localhost:8123\r\n\r\n", false},
      {"POST / HTTP/1.1\r\norigin: http://localhost:8123\r\nHost: localhost:8123\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nOrigin: http://127.0.0.1:8124\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nOrigin: http://127.0.0.1:81234\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nOrigin: https://127.0.0.1:8123\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nOrigin: null\r\n\r\n", true},
      // Header-like lines after the empty line belong to the body.
      {"POST / HTTP/1.1\r\n\r\nHost: evil.example\r\n", false},
      // The request line is never a header, whatever it holds.
      {"Host: evil.example\r\n\r\n", false},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(std::string(c.head));
    EXPECT_EQ(is_foreign_request(c.head, kPort), c.foreign);
  }
}

}  // namespace
}  // namespace kestrix::hud

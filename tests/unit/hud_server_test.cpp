// The server on real loopback sockets, in-process, with short timeouts.
#include "hud/server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "engine/fleet_engine.hpp"
#include "fixtures/loopback_client.hpp"

namespace kestrix::hud {
namespace {

using namespace std::chrono_literals;

using testing::LoopbackClient;

// Each test calls start with its own timeouts and optional request budget; port 0 lets the system
// choose a free port, which port() reads back from the server. The server runs on a background
// thread, and TearDown calls stop before join so that run can return and the join finish.
class HudServerTest : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout,
             std::size_t request_budget = kDefaultRequestBudget) {
    server_ =
        std::make_unique<HudServer>(*engine_, HudServerOptions{.port = 0,
                                                               .read_timeout = read_timeout,
                                                               .write_timeout = write_timeout,
                                                               .threads = 2,
                                                               .request_budget = request_budget});
    // bind reports failure as a non-empty error code. A fatal assertion here leaves only start, so
    // the thread is never launched and TearDown skips the join.
    ASSERT_FALSE(server_->bind());
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return server_->port(); }
  // Requests that were refused or never completed do not add to this count, so tests use it to
  // show they reached no route.
  std::uint64_t requests() const { return engine_->status_snapshot().total_requests; }

  // Blocked inspections whose paths are control characters, each escaped to six bytes in JSON:
  // the status answer grows by about 6 x `path_chars` bytes per event.
  void fill_threat_log(std::size_t path_chars) {
    const std::string path = "/../" + std::string(path_chars, '\x01');
    // One blocked inspection per slot of the recent-threats log, so the log is full and the status
    // answer grows with the path length.
    for (std::size_t i = 0; i < engine::kRecentThreatsCapacity; ++i) {
      engine_->inspect_request(path, "", "", "");
    }
  }

  // engine_ is declared before server_, so it is destroyed after it and outlives the server built
  // on it.
  std::unique_ptr<engine::FleetEngine> engine_ = engine::build_fleet_engine(std::string(64, 'b'));
  std::unique_ptr<HudServer> server_;
  std::thread thread_;
};

std::string_view status_line(std::string_view response) {
  return response.substr(0, response.find("\r\n"));
}

// Reads the digits after the 16 characters of "Content-Length: "; stoul stops at the following CR,
// and a response without the header counts as length 0.
std::size_t declared_length(std::string_view response) {
  const std::size_t at = response.find("Content-Length: ");
  return at == std::string_view::npos ? 0 : std::stoul(std::string(response.substr(at + 16, 20)));
}

TEST_F(HudServerTest, AnswersOneRequestAndCloses) {
  start(2000ms, 2000ms);
  LoopbackClient client(port());
  ASSERT_TRUE(client.connected());
  client.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string response = client.read_all();
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  EXPECT_NE(response.find("\r\n\r\n{\"app_name\":"), std::string::npos);
  EXPECT_EQ(requests(), 1u);
}

// With a 300 ms read timeout, three clients stall in different places: one sends nothing, one
// stops before the blank line ending the head, one sends 10 of its 20 declared body bytes. The
// silent one is still open after 100 ms, and all three are closed without an answer within 3 s.
TEST_F(HudServerTest, ClosesSilentConnectionsAfterTheReadTimeout) {
  start(300ms, 300ms);
  LoopbackClient silent(port());
  LoopbackClient partial_head(port());
  LoopbackClient partial_body(port());
  partial_head.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  partial_body.send("POST /api/backup HTTP/1.1\r\nContent-Length: 20\r\n\r\n{\"domain\":");
  EXPECT_TRUE(silent.still_waiting(100ms));
  EXPECT_TRUE(silent.closed_without_answer(3000ms));
  EXPECT_TRUE(partial_head.closed_without_answer(3000ms));
  EXPECT_TRUE(partial_body.closed_without_answer(3000ms));
  // Nothing of the three reached the route table.
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(engine_->status_snapshot().recent_backups.empty());
}

// The request arrives one byte every 2 ms, far inside the 10 s timeouts, and is served as if it
// came at once.
TEST_F(HudServerTest, ServesARequestTrickledWithinTheTimeout) {
  start(10'000ms, 10'000ms);
  LoopbackClient client(port());
  const std::string body = R"({"domain":"trickle.example"})";
  const std::string request =
      "POST /api/backup HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  for (const char c : request) {
    ASSERT_TRUE(client.send(std::string_view(&c, 1)));
    std::this_thread::sleep_for(2ms);
  }
  const std::string response = client.read_all();
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  EXPECT_NE(response.find("\"domain_name\":\"trickle.example\""), std::string::npos);
}

// The body declares 100 bytes but only 22 arrive before the client shuts its sending side; the
// server takes the end of stream as the end of the body and routes what it has, so the purge still
// sees x.example.
TEST_F(HudServerTest, ServesAHalfClosedRequestWithWhatArrived) {
  start(2000ms, 2000ms);
  LoopbackClient client(port());
  client.send(
      "POST /api/purge-cache HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"domain\":\"x.example\"}");
  client.half_close();
  const std::string response = client.read_all();
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  EXPECT_TRUE(response.ends_with(R"({"success":true,"purged_count":0,"domain":"x.example"})"));
}

TEST_F(HudServerTest, KeepsWritingToASlowButSteadyReader) {
  fill_threat_log(5000);  // a status answer of about 3 MB
  start(2000ms, 800ms);
  LoopbackClient client(port(), 16384);
  client.send("GET /api/status HTTP/1.1\r\n\r\n");
  // 16 KiB at most every 10 ms: the answer takes two seconds or more to read, far longer than the
  // write timeout, but the server sees progress all the time.
  std::string response;
  for (;;) {
    const std::string piece = client.read_some(16384);
    if (piece.empty()) break;
    response += piece;
    std::this_thread::sleep_for(10ms);
  }
  // The answer is complete only if the bytes after the blank line match the declared length, over
  // two million here, despite the 800 ms write timeout.
  const std::size_t head_end = response.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_GT(declared_length(response), 2'000'000u);
  EXPECT_EQ(response.size() - head_end - 4, declared_length(response));
}

// The client reads one piece and then stops, so the server's writes stall; with a 300 ms write
// timeout it must drop the connection, which the client sees as a reset.
TEST_F(HudServerTest, CutsOffAReaderThatStopsReading) {
  fill_threat_log(5000);
  start(2000ms, 300ms);
  LoopbackClient client(port(), 16384);
  client.send("GET /api/status HTTP/1.1\r\n\r\n");
  const std::string first = client.read_some(16384);
  ASSERT_EQ(status_line(first), "HTTP/1.1 200 OK");
  // Bytes the server never reads: closing with them unread resets the connection, which shows
  // the moment the server gives up even though our receive buffer is full.
  client.send("unread");
  EXPECT_TRUE(client.reset_within(20'000ms));
}

TEST_F(HudServerTest, RefusesABodyThatDoesNotFitTheBudgetAndTakesItBackAfterwards) {
  // The budget is 16 KiB. waf(size) wraps size - 12 p characters in 11 bytes of JSON, one byte
  // short of size: the 20,000 case exceeds the budget and gets the busy template before any
  // routing, while each 12,000 case fits alone but two together would not.
  start(5000ms, 5000ms, 16 * 1024);
  const auto waf = [](std::size_t size) {
    return testing::http_request("POST", "/api/waf-inspect",
                                 R"({"path":")" + std::string(size - 12, 'p') + R"("})");
  };
  const testing::HttpAnswer refused = testing::exchange(port(), waf(20'000));
  EXPECT_EQ(refused.head,
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 23\r\n"
            "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\nConnection: close\r\nRetry-After: "
            "1\r\n\r\n");
  EXPECT_EQ(refused.body, "503 Service Unavailable");
  EXPECT_EQ(requests(), 0u);
  // Each of these takes most of the budget; they fit one after the other only if every request
  // gives its share back.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(testing::exchange(port(), waf(12'000)).status_line, "HTTP/1.1 200 OK");
  }
  EXPECT_EQ(requests(), 8u);
}

TEST_F(HudServerTest, NoOtherSocketCanJoinThePort) {
  start(2000ms, 2000ms);
  // A second socket with both address-reuse options set must still fail to bind the server's port,
  // so no other listener can share it.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int bound = ::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // errno is saved right after bind, before close can change it.
  const int error = errno;
  ::close(other);
  EXPECT_EQ(bound, -1);
  EXPECT_EQ(error, EADDRINUSE);
  // Every connection reaches this server.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(testing::exchange(port(), "GET /api/status HTTP/1.1\r\n\r\n").status_line,
              "HTTP/1.1 200 OK");
  }
}

TEST_F(HudServerTest, ReportsABindFailureWhenThePortIsTaken) {
  start(2000ms, 2000ms);
  // The second server reports the taken port through bind's error code and is never run.
  HudServer second(*engine_, HudServerOptions{.port = port()});
  const std::error_code ec = second.bind();
  EXPECT_EQ(ec.value(), EADDRINUSE);
  EXPECT_EQ(ec.message(), "Address already in use");
  // The first server still answers.
  LoopbackClient client(port());
  client.send("GET /api/status HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(client.read_all()), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace kestrix::hud

// The server on real loopback sockets, in-process, with short timeouts.
#include "hud/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "engine/fleet_engine.hpp"

namespace kestrix::hud {
namespace {

using namespace std::chrono_literals;

// A plain blocking client socket. Reads give up after `limit` so a hung server fails the test
// instead of stalling it.
class Client {
 public:
  explicit Client(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void half_close() { ::shutdown(fd_, SHUT_WR); }

  /// True when the server has closed (or reset) the connection within `limit`, with no bytes.
  bool closed_without_answer(std::chrono::milliseconds limit) {
    std::string got;
    const bool ended = read_until_end(got, limit);
    return ended && got.empty();
  }
  /// Everything until the server closes, or what came within `limit`.
  std::string read_all(std::chrono::milliseconds limit = 5000ms) {
    std::string got;
    read_until_end(got, limit);
    return got;
  }
  /// True when nothing has arrived and the connection is still open after `wait`.
  bool still_waiting(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
  }

 private:
  bool read_until_end(std::string& got, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;  // end of stream or reset
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

  int fd_ = -1;
  bool connected_ = false;
};

class HudServerTest : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout) {
    server_ = std::make_unique<HudServer>(
        *engine_,
        HudServerOptions{
            .port = 0, .read_timeout = read_timeout, .write_timeout = write_timeout, .threads = 2});
    ASSERT_FALSE(server_->bind());
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return server_->port(); }

  std::unique_ptr<engine::FleetEngine> engine_ = engine::build_fleet_engine(std::string(64, 'b'));
  std::unique_ptr<HudServer> server_;
  std::thread thread_;
};

std::string_view status_line(std::string_view response) {
  return response.substr(0, response.find("\r\n"));
}

TEST_F(HudServerTest, AnswersOneRequestAndCloses) {
  start(2000ms, 2000ms);
  Client client(port());
  ASSERT_TRUE(client.connected());
  client.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string response = client.read_all();
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  EXPECT_NE(response.find("\r\n\r\n{\"app_name\":"), std::string::npos);
  EXPECT_EQ(engine_->status_snapshot().total_requests, 1u);
}

TEST_F(HudServerTest, ClosesSilentConnectionsAfterTheReadTimeout) {
  start(300ms, 300ms);
  Client silent(port());
  Client partial_head(port());
  Client partial_body(port());
  partial_head.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  partial_body.send("POST /api/backup HTTP/1.1\r\nContent-Length: 20\r\n\r\n{\"domain\":");
  EXPECT_TRUE(silent.still_waiting(100ms));
  EXPECT_TRUE(silent.closed_without_answer(3000ms));
  EXPECT_TRUE(partial_head.closed_without_answer(3000ms));
  EXPECT_TRUE(partial_body.closed_without_answer(3000ms));
  // Nothing of the three reached the route table.
  EXPECT_EQ(engine_->status_snapshot().total_requests, 0u);
  EXPECT_TRUE(engine_->vault().list_snapshots().empty());
}

TEST_F(HudServerTest, ServesARequestTrickledWithinTheTimeout) {
  start(1500ms, 1500ms);
  Client client(port());
  const std::string body = R"({"domain":"trickle.example"})";
  const std::string request =
      "POST /api/backup HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  for (const char c : request) {
    client.send(std::string_view(&c, 1));
    std::this_thread::sleep_for(2ms);
  }
  const std::string response = client.read_all();
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  EXPECT_NE(response.find("\"domain_name\":\"trickle.example\""), std::string::npos);
}

TEST_F(HudServerTest, ServesAHalfClosedRequestWithWhatArrived) {
  start(2000ms, 2000ms);
  Client client(port());
  client.send(
      "POST /api/purge-cache HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"domain\":\"x.example\"}");
  client.half_close();
  const std::string response = client.read_all();
  EXPECT_EQ(status_line(response), "HTTP/1.1 200 OK");
  EXPECT_TRUE(response.ends_with(R"({"success":true,"purged_count":0,"domain":"x.example"})"));
}

TEST_F(HudServerTest, AbandonsAWriteTheClientNeverReads) {
  // A full threat log of 8 KiB paths of '<', which the page escapes to several bytes each, makes
  // the page far larger than any socket buffers.
  const std::string long_path = "/../" + std::string(8188, '<');
  for (int i = 0; i < 100; ++i) engine_->inspect_request(long_path, "", "", "");
  start(2000ms, 300ms);

  Client client(port(), 4096);
  client.send("GET / HTTP/1.1\r\n\r\n");
  // Not reading for well over the write timeout lets the server give up on the answer.
  std::this_thread::sleep_for(1500ms);
  const std::string response = client.read_all(5000ms);
  const std::size_t head_end = response.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string_view head = std::string_view(response).substr(0, head_end);
  const std::size_t length_at = head.find("Content-Length: ");
  ASSERT_NE(length_at, std::string::npos);
  const std::size_t declared = std::stoul(std::string(head.substr(length_at + 16)));
  EXPECT_GT(declared, 4u * 1024 * 1024);
  EXPECT_LT(response.size() - head_end - 4, declared);
}

TEST_F(HudServerTest, ReportsABindFailureWhenThePortIsTaken) {
  start(2000ms, 2000ms);
  HudServer second(*engine_, HudServerOptions{.port = port()});
  const std::error_code ec = second.bind();
  EXPECT_EQ(ec.value(), EADDRINUSE);
  EXPECT_EQ(ec.message(), "Address already in use");
  // The first server still answers.
  Client client(port());
  client.send("GET /api/status HTTP/1.1\r\n\r\n");
  EXPECT_EQ(status_line(client.read_all()), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace kestrix::hud

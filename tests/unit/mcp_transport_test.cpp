#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "engine/fleet_engine.hpp"
#include "mcp/transport.hpp"
#include "support/output.hpp"

namespace kestrix::mcp {
namespace {

constexpr std::string_view kPingReply = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                        "\n";

class McpTransportTest : public ::testing::Test {
 protected:
  McpTransportTest() : engine_(engine::build_fleet_engine(std::string(64, 'b'))) {
    support::ignore_sigpipe();
  }

  // Runs the line server over pipes with `input` as its whole input; returns all it wrote.
  std::string Serve(std::string input) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    std::thread writer([fd = in[1], input = std::move(input)] {
      std::string_view rest = input;
      while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
    std::string output;
    std::thread reader([fd = out[0], &output] {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
    });
    serve_lines(in[0], out[1], *engine_);
    ::close(in[0]);  // a writer still blocked on a server that stopped early gets EPIPE
    ::close(out[1]);
    writer.join();
    reader.join();
    ::close(out[0]);
    return output;
  }

  std::unique_ptr<engine::FleetEngine> engine_;
};

TEST_F(McpTransportTest, LineFramingAndTrimming) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\n\n \t \n\r\n", ""},
      {ping + "\n", std::string(kPingReply)},
      {ping + "\r\n", std::string(kPingReply)},
      {ping, std::string(kPingReply)},  // a last line without LF is still served
      {"\xc2\xa0" + ping + "\xc2\xa0\xe3\x80\x80\n", std::string(kPingReply)},
      {"\n" + ping + "\n\n" + ping + "\r\n", std::string(kPingReply) + std::string(kPingReply)},
      // Notifications are handled without a reply; parse errors are always answered.
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
       "\n"
       R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
       "\n",
       ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"\n",
       R"({"error":{"code":-32700,"message":"Parse error: EOF while parsing an object at line 1 )"
       R"(column 32"},"id":null,"jsonrpc":"2.0"})"
       "\n"},
      // A lone CR inside a line is not a line break.
      {"{\"jsonrpc\":\"2.0\",\r\"id\":1,\"method\":\"ping\"}\n", std::string(kPingReply)},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(Serve(input), output) << input;
}

TEST_F(McpTransportTest, InvalidUtf8EndsTheServerAfterEarlierReplies) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  EXPECT_EQ(Serve(ping + "\n" + "{\"x\":\"\xff\"}\n" + ping + "\n"), kPingReply);
  EXPECT_EQ(Serve(ping + "\n" + "\xed\xa0\x80\n" + ping + "\n"), kPingReply);
  EXPECT_EQ(Serve(ping + "\n" + "\xc3"), kPingReply);  // truncated sequence at the end
}

TEST_F(McpTransportTest, LinesHaveNoLengthLimit) {
  const std::string big(3 * 1024 * 1024, 'x');
  const std::string line =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" + big + "\"}}\n";
  const std::string output = Serve(line + line);
  const std::string reply = R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"Unknown )"
                            R"(tool: )" +
                            big + R"(","type":"text"}],"isError":true}})" + "\n";
  EXPECT_EQ(output.size(), 2 * reply.size());
  EXPECT_EQ(output, reply + reply);
}

TEST_F(McpTransportTest, KeepsServingWhenTheClientStopsReading) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // every write now fails with EPIPE
  std::string input;
  for (int i = 0; i < 100; ++i) {
    input +=
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrix_backup_hot"}})";
    input += '\n';
  }
  std::thread writer([fd = in[1], &input] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  serve_lines(in[0], out[1], *engine_);
  ::close(in[0]);
  writer.join();
  ::close(out[1]);
  // Every request was still handled (the vault keeps its 50 newest records).
  EXPECT_EQ(engine_->status_snapshot().recent_backups.size(), 50u);
}

// A client that waits for each reply before it sends the next request must get it: the server
// writes out every reply before it waits for more input.
TEST_F(McpTransportTest, RepliesLeaveBeforeTheServerWaitsForInput) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  std::thread server([&] { serve_lines(in[0], out[1], *engine_); });
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  std::string pending;
  for (int i = 0; i < 3; ++i) {
    // Two lines at once, the second a notification without a reply, then one line in two parts.
    const std::string chunks[] = {ping + "\n" + R"({"jsonrpc":"2.0","method":"x"})" + "\n",
                                  ping.substr(0, 10), ping.substr(10) + "\r\n"};
    for (const std::string& chunk : chunks) {
      ASSERT_EQ(::write(in[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      if (!chunk.ends_with('\n')) continue;
      while (pending.find('\n') == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "no reply within 10 s";
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        pending.append(buf, static_cast<std::size_t>(n));
      }
      EXPECT_EQ(pending, kPingReply);
      pending.clear();
    }
  }
  ::close(in[1]);
  server.join();
  ::close(in[0]);
  ::close(out[1]);
  ::close(out[0]);
}

// Streams inherited in non-blocking mode: "would block" means waiting, not the end of input, and
// no reply is lost to a full output pipe.
TEST_F(McpTransportTest, NonBlockingStreamsAreServedWhole) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  for (const int fd : {in[0], out[1]}) ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  constexpr int kLines = 20000;  // far more replies than one pipe holds
  std::thread writer([fd = in[1], &ping] {
    for (int i = 0; i < kLines; ++i) {
      ::usleep(i % 5000 == 0 ? 20'000 : 0);  // let the server find its input empty now and then
      const std::string line = ping + "\n";
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    }
    ::close(fd);
  });
  std::string output;
  std::thread reader([fd = out[0], &output] {
    char buf[4096];
    ssize_t n;
    ::usleep(50'000);  // let the output pipe fill up first
    while ((n = ::read(fd, buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
  });
  serve_lines(in[0], out[1], *engine_);
  ::close(in[0]);  // a writer still blocked on a server that stopped early gets EPIPE
  ::close(out[1]);
  writer.join();
  reader.join();
  ::close(out[0]);
  EXPECT_EQ(output.size(), kLines * kPingReply.size());
  EXPECT_EQ(output.substr(0, kPingReply.size()), kPingReply);
}

TEST_F(McpTransportTest, AFailedReadEndsTheServerSilently) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  serve_lines(-1, out[1], *engine_);
  ::close(out[1]);
  char c;
  EXPECT_EQ(::read(out[0], &c, 1), 0);
  ::close(out[0]);
}

}  // namespace
}  // namespace kestrix::mcp

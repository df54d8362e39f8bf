#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/fleet_engine.hpp"
#include "mcp/transport.hpp"
#include "support/output.hpp"

namespace kestrix::mcp {
namespace {

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kPingReply = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                        "\n";

std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

std::string ParseError(std::string_view message) {
  return R"({"error":{"code":-32700,"message":"Parse error: )" + std::string(message) +
         R"("},"id":null,"jsonrpc":"2.0"})" + "\n";
}

// The two pipes between a test, playing the client, and the line server: the client writes
// requests into the input pipe and reads replies from the output pipe, the server has the other
// ends. Every descriptor still open is closed, and every client thread joined, on destruction.
class Pipes {
 public:
  Pipes() {
    EXPECT_EQ(::pipe(input_), 0);
    EXPECT_EQ(::pipe(output_), 0);
  }
  ~Pipes() {
    JoinClients();
    for (int* fd : {&input_[0], &input_[1], &output_[0], &output_[1]}) Close(*fd);
  }
  Pipes(const Pipes&) = delete;
  Pipes& operator=(const Pipes&) = delete;

  int client_input() const { return input_[1]; }
  int client_output() const { return output_[0]; }
  int server_input() const { return input_[0]; }
  int server_output() const { return output_[1]; }
  void CloseClientInput() { Close(input_[1]); }
  void CloseClientOutput() { Close(output_[0]); }
  void CloseServerInput() { Close(input_[0]); }

  // A client thread that writes `chunks` in order, pausing for `pause` between them, then
  // closes the server's input. It stops early when the server no longer reads.
  void StartWriting(std::vector<std::string> chunks,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    writer_ = std::thread([this, chunks = std::move(chunks), pause] {
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(pause);
        std::string_view rest = chunks[i];
        while (!rest.empty()) {
          const ssize_t n = ::write(input_[1], rest.data(), rest.size());
          if (n <= 0) return;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      CloseClientInput();
    });
  }

  // A client thread that reads every reply until the server's output is closed, after waiting
  // `delay` first (so that the output pipe can fill up).
  void StartReading(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    reader_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      char buf[65536];
      ssize_t n;
      while ((n = ::read(output_[0], buf, sizeof buf)) > 0) {
        replies_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }

  // Runs the server to its end, then closes its ends of the pipes: a writer still blocked on a
  // server that stopped early gets EPIPE, the reader sees the end of the replies.
  void RunServer(engine::FleetEngine& engine) {
    serve_lines(input_[0], output_[1], engine);
    Close(input_[0]);
    Close(output_[1]);
  }

  // Everything the server wrote, once the client threads are done.
  std::string Replies() {
    JoinClients();
    return replies_;
  }

  // Reads from the output until a whole reply line has arrived (giving up after 10 s without a
  // byte, so that a missing reply fails the test instead of hanging it).
  std::string ReadReplyLine() {
    std::string line;
    while (!line.ends_with('\n')) {
      pollfd p{output_[0], POLLIN, 0};
      if (::poll(&p, 1, 10'000) != 1) return line + "<no reply>";
      char c;
      if (::read(output_[0], &c, 1) != 1) return line + "<end of output>";
      line += c;
    }
    return line;
  }

  void JoinClients() {
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
  }

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  int input_[2] = {-1, -1};
  int output_[2] = {-1, -1};
  std::thread writer_;
  std::thread reader_;
  std::string replies_;
};

class McpTransportTest : public ::testing::Test {
 protected:
  McpTransportTest() : engine_(engine::build_fleet_engine(std::string(64, 'b'))) {
    support::ignore_sigpipe();
  }

  // Serves `input` as the whole input over fresh pipes and returns all replies.
  std::string Serve(std::string input) {
    Pipes pipes;
    pipes.StartWriting({std::move(input)});
    pipes.StartReading();
    pipes.RunServer(*engine_);
    return pipes.Replies();
  }

  std::unique_ptr<engine::FleetEngine> engine_;
};

struct ServeCase {
  std::string input;
  std::string replies;
};

TEST_F(McpTransportTest, LineFramingAndTrimming) {
  const std::string ping(kPing);
  const std::string pong(kPingReply);
  const ServeCase cases[] = {
      {"", ""},
      {"\n\n \t \n\r\n", ""},
      {ping + "\n", pong},
      {ping + "\r\n", pong},
      {ping, pong},  // a last line without LF is still served
      {"\xc2\xa0" + ping + "\xc2\xa0\xe3\x80\x80\n", pong},
      {"\n" + ping + "\n\n" + ping + "\r\n", pong + pong},
      // Notifications are handled without a reply; parse errors are always answered.
      {Lines({R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
              R"({"jsonrpc":"2.0","id":null,"method":"ping"})"}),
       ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"\n",
       ParseError("EOF while parsing an object at line 1 column 32")},
      // A lone CR inside a line is not a line break.
      {"{\"jsonrpc\":\"2.0\",\r\"id\":1,\"method\":\"ping\"}\n", pong},
  };
  for (const ServeCase& c : cases) EXPECT_EQ(Serve(c.input), c.replies) << c.input;
}

// The column is the 1-based byte position of the first byte that does not start a well-formed
// sequence, counted in the line as received (white space included), after its CR is dropped.
// The server goes on with the next line.
TEST_F(McpTransportTest, InvalidUtf8GetsTheParseErrorAndTheServerGoesOn) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"\xff", 1},
      {"\xff\r", 1},
      {"{\"x\":\"\xff\"}", 7},
      {"  \t\xfe", 4},
      {"\xc2\xa0\xc3\xa9\x80", 5},  // after a no-break space and "é", a stray byte
      {"\xed\xa0\x80", 1},          // a surrogate
      {"\xc0\xaf", 1},              // an overlong form
      {"\xf4\x90\x80\x80", 1},      // above U+10FFFF
      {"ab\xe2\x82", 3},            // a truncated sequence
      {"\xc3(", 1},                 // a lead byte without its continuation
      {R"({"jsonrpc":"2.0","method":"x)"
       "\xff\"}",
       29},  // in a notification: still answered
  };
  for (const auto& [line, column] : cases) {
    const std::string expected =
        ParseError("invalid UTF-8 at line 1 column " + std::to_string(column));
    std::string out;
    handle_line(line, *engine_, out);
    EXPECT_EQ(out, expected) << line;
  }
  // Through the whole server: every line is answered in order, the last even without its LF.
  std::string input(kPing);
  std::string expected(kPingReply);
  for (const auto& [line, column] : cases) {
    input += "\n" + line + "\n" + std::string(kPing);
    expected += ParseError("invalid UTF-8 at line 1 column " + std::to_string(column)) +
                std::string(kPingReply);
  }
  input += "\n\xc3";
  expected += ParseError("invalid UTF-8 at line 1 column 1");
  EXPECT_EQ(Serve(input), expected);
}

TEST_F(McpTransportTest, LinesHaveNoLengthLimit) {
  const std::string big(3 * 1024 * 1024, 'x');
  const std::string line =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" + big + "\"}}\n";
  const std::string reply = R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"Unknown )"
                            R"(tool: )" +
                            big + R"(","type":"text"}],"isError":true}})" + "\n";
  // Short lines before, between and after the long ones (the buffers shrink back in between).
  std::string input = line + line + std::string(kPing) + "\n" + line + std::string(kPing);
  const std::string output = Serve(std::move(input));
  EXPECT_EQ(output.size(), 3 * reply.size() + 2 * kPingReply.size());
  EXPECT_TRUE(output == reply + reply + std::string(kPingReply) + reply + std::string(kPingReply));
}

TEST_F(McpTransportTest, KeepsServingWhenTheClientStopsReading) {
  Pipes pipes;
  pipes.CloseClientOutput();  // every write now fails with EPIPE
  std::string input;
  for (int i = 0; i < 100; ++i) {
    input += Lines(
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kestrix_backup_hot"}})"});
  }
  pipes.StartWriting({std::move(input)});
  pipes.RunServer(*engine_);
  pipes.JoinClients();
  // Every request was still handled (the vault keeps its 50 newest records).
  EXPECT_EQ(engine_->status_snapshot().recent_backups.size(), 50u);
}

// A client that waits for each reply before it sends the next request must get it: the server
// writes out every reply before it waits for more input.
TEST_F(McpTransportTest, RepliesLeaveBeforeTheServerWaitsForInput) {
  Pipes pipes;
  std::thread server([&] { pipes.RunServer(*engine_); });
  const std::string ping(kPing);
  for (int i = 0; i < 3; ++i) {
    // Two lines at once, the second a notification without a reply, then one line in two parts.
    const std::string chunks[] = {Lines({ping, R"({"jsonrpc":"2.0","method":"x"})"}),
                                  ping.substr(0, 10), ping.substr(10) + "\r\n"};
    for (const std::string& chunk : chunks) {
      ASSERT_EQ(::write(pipes.client_input(), chunk.data(), chunk.size()),
                static_cast<ssize_t>(chunk.size()));
      if (chunk.ends_with('\n')) {
        EXPECT_EQ(pipes.ReadReplyLine(), kPingReply);
      }
    }
  }
  pipes.CloseClientInput();
  server.join();
}

// Streams inherited in non-blocking mode: "would block" means waiting, not the end of input, and
// no reply is lost to a full output pipe.
TEST_F(McpTransportTest, NonBlockingStreamsAreServedWhole) {
  Pipes pipes;
  for (const int fd : {pipes.server_input(), pipes.server_output()}) {
    ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
  }
  constexpr std::size_t kLinesPerChunk = 5000;  // four chunks hold far more replies than a pipe
  std::string chunk;
  for (std::size_t i = 0; i < kLinesPerChunk; ++i) chunk += Lines({kPing});
  // Pauses between the chunks let the server find its input empty now and then; the reader
  // starts late so that the output pipe fills up first.
  pipes.StartWriting({chunk, chunk, chunk, chunk}, std::chrono::milliseconds(20));
  pipes.StartReading(std::chrono::milliseconds(50));
  pipes.RunServer(*engine_);
  const std::string replies = pipes.Replies();
  EXPECT_EQ(replies.size(), 4 * kLinesPerChunk * kPingReply.size());
  EXPECT_EQ(replies.substr(0, kPingReply.size()), kPingReply);
}

TEST_F(McpTransportTest, AFailedReadEndsTheServerSilently) {
  Pipes pipes;
  pipes.CloseServerInput();
  pipes.RunServer(*engine_);  // reading a closed descriptor fails at once
  char c;
  EXPECT_EQ(::read(pipes.client_output(), &c, 1), 0);
}

}  // namespace
}  // namespace kestrix::mcp

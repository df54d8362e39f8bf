// The stdio transport: one request per line on standard input, one reply line on standard output.
//
// Input is read with large read(2) calls into one growing buffer and split at LF here, so a line
// costs no system call of its own. Replies are flushed with write(2) whenever the server would
// otherwise wait: before every read of standard input and before it returns. A client that waits
// for each reply before sending the next request therefore gets every reply at once; when a
// client pipelines, the replies to lines that had already arrived together leave together in one
// write (at most about kFlushThreshold bytes are held back), in request order.
//
// Memory follows the longest line: the input buffer doubles without being filled first (only the
// bytes actually read occupy memory), and the input and reply buffers go back to their initial
// size once a long line has been served.
#include "mcp/server.hpp"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "mcp/dispatch.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/transport.hpp"
#include "support/output.hpp"
#include "support/unicode.hpp"

namespace kestrix::mcp {

namespace {

constexpr std::size_t kInitialBuffer = 64 * 1024;
constexpr std::size_t kFlushThreshold = 64 * 1024;
constexpr std::size_t kShrinkAbove = 1024 * 1024;  // larger buffers shrink once drained

// Standard streams may arrive in non-blocking mode (inherited from the agent's side); "would
// block" then means "wait", not failure.
bool wait_ready(int fd, short events) {
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Writes all of `data`; a failure (the client has gone away) drops the rest of this reply.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || wait_ready(fd, POLLOUT)) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The bytes read from the input and not yet served.
class InputBuffer {
 public:
  char* data() { return data_.get(); }
  std::size_t capacity() const { return capacity_; }

  // Moves the `used` bytes at `from` to the front, then makes room to read into: twice the
  // capacity when it is full, the initial capacity when a large buffer holds little.
  void compact(std::size_t from, std::size_t used) {
    if (from > 0) ::memmove(data_.get(), data_.get() + from, used);
    if (used == capacity_) {
      reallocate(used, capacity_ * 2);
    } else if (capacity_ > kShrinkAbove && used < kInitialBuffer / 2) {
      reallocate(used, kInitialBuffer);
    }
  }

 private:
  void reallocate(std::size_t used, std::size_t capacity) {
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    ::memcpy(data.get(), data_.get(), used);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::size_t capacity_ = kInitialBuffer;
  std::unique_ptr<char[]> data_ = std::make_unique_for_overwrite<char[]>(kInitialBuffer);
};

}  // namespace

void handle_line(std::string_view line, engine::FleetEngine& engine, std::string& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (const std::size_t valid = support::utf8_valid_prefix_length(line); valid < line.size()) {
    append_parse_error_line(out, {.message = "invalid UTF-8", .line = 1, .column = valid + 1});
    return;
  }
  line = support::trim_white_space(line);
  if (line.empty()) return;

  JsonRpcRequest request;
  support::JsonReadError error;
  if (!read_json_rpc_request(line, request, error)) {
    append_parse_error_line(out, error);
    return;
  }
  // A request without an id is a notification: it is handled but never answered.
  const bool answer = !request.id.empty();
  JsonRpcResponse response = handle_mcp_request(std::move(request), engine);
  if (answer) append_response_line(out, response);
}

void serve_lines(int in_fd, int out_fd, engine::FleetEngine& engine) {
  InputBuffer buffer;
  std::size_t begin = 0;  // start of the current line
  std::size_t scan = 0;   // bytes before this index hold no LF of the current line
  std::size_t end = 0;    // end of the bytes read
  bool input_ended = false;
  std::string replies;  // reply lines not yet written
  replies.reserve(kFlushThreshold + 4096);

  const auto flush = [&] {
    if (!replies.empty()) write_all(out_fd, replies);
    replies.clear();
    if (replies.capacity() > kShrinkAbove) {
      std::string().swap(replies);
      replies.reserve(kFlushThreshold + 4096);
    }
  };
  const auto serve = [&](std::string_view line) {
    handle_line(line, engine, replies);
    if (replies.size() >= kFlushThreshold) flush();
  };

  for (;;) {
    const void* lf = scan < end ? ::memchr(buffer.data() + scan, '\n', end - scan) : nullptr;
    if (lf != nullptr) {
      const auto lf_index = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer.data());
      serve(std::string_view(buffer.data() + begin, lf_index - begin));
      begin = scan = lf_index + 1;
      continue;
    }
    if (input_ended) {
      // A last line without LF is still served.
      if (begin < end) serve(std::string_view(buffer.data() + begin, end - begin));
      break;
    }
    flush();  // nothing complete is left to serve: answer everything before waiting for input
    buffer.compact(begin, end - begin);
    end -= begin;
    begin = 0;
    scan = end;
    ssize_t n;
    do {
      n = ::read(in_fd, buffer.data() + end, buffer.capacity() - end);
    } while (n < 0 && (errno == EINTR || wait_ready(in_fd, POLLIN)));
    if (n < 0) break;  // a failed read ends the server; the partial line is discarded
    if (n == 0) input_ended = true;
    end += static_cast<std::size_t>(n);
  }
  flush();
}

void run_mcp_server(engine::FleetEngine& engine) {
  support::ignore_sigpipe();
  serve_lines(STDIN_FILENO, STDOUT_FILENO, engine);
}

}  // namespace kestrix::mcp

#include "hud/server.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hud/deadlines.hpp"
#include "hud/request.hpp"
#include "hud/request_reader.hpp"
#include "hud/routes.hpp"
#include "support/output.hpp"
#include "support/unicode.hpp"

namespace kestrix::hud {
namespace {

using asio::ip::tcp;
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Clock = DeadlineList::Clock;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::chrono::milliseconds kAcceptErrorPause{50};

HudResponse answer(const RequestReader& reader, engine::FleetEngine& engine, std::uint16_t port) {
  switch (reader.status()) {
    case RequestReader::Status::kHeadTooLarge:
      return head_too_large_response();
    case RequestReader::Status::kBodyTooLarge:
      return payload_too_large_response();
    default:
      break;
  }
  if (is_foreign_request(reader.head(), port)) return forbidden_response();

  const std::string_view bytes = reader.request_bytes();
  std::string replaced;
  std::string_view text = bytes;
  if (!support::is_valid_utf8(bytes)) {
    replaced = support::utf8_replace_invalid(bytes);
    text = replaced;
  }
  engine.count_request();
  return route_hud_request(parse_hud_request(text), engine, port);
}

// Bytes move with plain non-blocking system calls; Asio is asked to wait only when the socket has
// nothing to read or no room to write. A request that is already in when the connection is
// accepted (the usual case) is thus served without the socket ever joining the event loop.
class Channel {
 public:
  Channel(Executor executor, int fd) : socket_(executor), fd_(fd) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    if (socket_.is_open()) {
      std::error_code ignored;
      socket_.close(ignored);
    } else {
      ::close(fd_);
    }
  }

  /// Bytes read into `space`, 0 at end of stream; an error when the connection failed.
  asio::awaitable<std::pair<std::error_code, std::size_t>> read_some(std::span<char> space) {
    for (;;) {
      const ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
      if (n >= 0) co_return std::pair{std::error_code(), static_cast<std::size_t>(n)};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        co_return std::pair{std::error_code(errno, std::system_category()), std::size_t{0}};
      }
      if (const std::error_code ec = co_await wait(Socket::wait_read)) {
        co_return std::pair{ec, std::size_t{0}};
      }
    }
  }

  /// Ends our direction of the stream; the peer reads end of stream after the answer.
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

  /// Writes both buffers whole, or returns the error that stopped it.
  asio::awaitable<std::error_code> write_all(std::string_view first, std::string_view second) {
    std::array<iovec, 2> parts = {iovec{const_cast<char*>(first.data()), first.size()},
                                  iovec{const_cast<char*>(second.data()), second.size()}};
    std::size_t index = 0;
    while (index < parts.size()) {
      msghdr message{};
      message.msg_iov = parts.data() + index;
      message.msg_iovlen = parts.size() - index;
      const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          co_return std::error_code(errno, std::system_category());
        }
        if (const std::error_code ec = co_await wait(Socket::wait_write)) co_return ec;
        continue;
      }
      auto left = static_cast<std::size_t>(sent);
      while (index < parts.size() && left >= parts[index].iov_len) {
        left -= parts[index].iov_len;
        ++index;
      }
      if (index < parts.size()) {
        parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + left;
        parts[index].iov_len -= left;
      }
    }
    co_return std::error_code();
  }

 private:
  // Waits, through the event loop, until the socket is ready; registers it on first use.
  asio::awaitable<std::error_code> wait(Socket::wait_type what) {
    if (!socket_.is_open()) {
      std::error_code ec;
      socket_.assign(tcp::v4(), fd_, ec);
      if (ec) co_return ec;
    }
    const auto [ec] = co_await socket_.async_wait(what, kAsTuple);
    co_return ec;
  }

  Socket socket_;  // holds the fd once it joined the event loop
  int fd_;
};

// How long, and how many bytes, a refused request (413/431) may still deliver after its answer.
constexpr auto kRefusalDrainTime = std::chrono::seconds(1);
constexpr std::size_t kRefusalDrainLimit = 8u << 20;

// Reads the request, answers it and returns. Every failure (peer gone, deadline passed) ends the
// exchange without an answer.
asio::awaitable<void> exchange(Channel& channel, DeadlineList::Entry& deadline,
                               engine::FleetEngine& engine, const HudServerOptions& options) {
  RequestReader reader;
  while (reader.status() == RequestReader::Status::kNeedMore) {
    const auto [ec, n] = co_await channel.read_some(reader.prepare());
    if (ec) co_return;
    if (n == 0) break;  // half-closed: serve what arrived
    reader.commit(n);
  }
  // A sweep shuts the socket down when the deadline passes, which reads as end of stream.
  if (deadline.expired.load(std::memory_order_acquire) || reader.request_bytes().empty()) {
    co_return;
  }

  const HudResponse response = answer(reader, engine, options.port);
  ResponseHead head;
  append_response_head(head, response);
  deadline.set_deadline(Clock::now() + options.write_timeout);
  if (co_await channel.write_all({head.data(), head.size()}, response.body)) co_return;

  if (reader.status() == RequestReader::Status::kHeadTooLarge ||
      reader.status() == RequestReader::Status::kBodyTooLarge) {
    // The client may still be sending what we refused. Closing with unread bytes would reset the
    // connection and could destroy the answer before the client reads it, so finish our side
    // and discard what still arrives, for a short while and up to a bound.
    channel.shutdown_send();
    deadline.set_deadline(Clock::now() +
                          std::min<Clock::duration>(kRefusalDrainTime, options.write_timeout));
    std::array<char, 16384> scratch;
    std::size_t drained = 0;
    while (drained < kRefusalDrainLimit && !deadline.expired.load(std::memory_order_acquire)) {
      const auto [ec, n] = co_await channel.read_some(scratch);
      if (ec || n == 0) break;
      drained += n;
    }
  }
}

asio::awaitable<void> handle_hud_connection(int fd, engine::FleetEngine& engine,
                                            const HudServerOptions& options,
                                            DeadlineList& deadlines, Executor executor) {
  Channel channel(executor, fd);
  DeadlineList::Entry deadline;
  deadline.fd = fd;
  deadline.set_deadline(Clock::now() + options.read_timeout);
  // Declared after the channel, so the entry leaves the list before the fd is closed.
  const DeadlineGuard listed(deadlines, deadline);
  try {
    co_await exchange(channel, deadline, engine, options);
  } catch (const std::exception&) {
    // A connection that fails ends quietly; nothing is logged per request.
  }
}

// How often deadlines are checked: a small fraction of the shorter timeout, so a late connection
// is closed at most that much after its deadline.
std::chrono::milliseconds sweep_interval(const HudServerOptions& options) {
  const auto shortest = std::min(options.read_timeout, options.write_timeout);
  return std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
}

// Opens one listening socket on 127.0.0.1:port. With `share_port` further listeners may join the
// same port (SO_REUSEPORT) and the kernel spreads new connections over them.
std::error_code open_listener(tcp::acceptor& acceptor, std::uint16_t port, bool share_port) {
  std::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && share_port) {
    const int on = 1;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
      ec = std::error_code(errno, std::system_category());
    }
  }
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

}  // namespace

// One thread with its own io_context, its own listening socket on the shared port and its own
// deadline list. A connection stays on the worker that accepted it from start to end, so serving
// it never hands work between threads or touches another worker's state.
struct HudServer::Worker {
  Worker(engine::FleetEngine& e, const HudServerOptions& o) : engine(e), options(o) {}

  asio::awaitable<void> accept_loop() {
    asio::steady_timer pause(io);
    while (acceptor.is_open()) {
      const auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kAsTuple);
      if (ec == asio::error::operation_aborted) co_return;
      // Take every connection that is waiting; each one starts at once on this thread.
      for (;;) {
        const int fd =
            ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          asio::co_spawn(io,
                         handle_hud_connection(fd, engine, options, deadlines, io.get_executor()),
                         asio::detached);
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          // Out of descriptors and the like: give the system a moment instead of spinning.
          pause.expires_after(kAcceptErrorPause);
          co_await pause.async_wait(kAsTuple);
        }
        break;
      }
    }
  }

  asio::awaitable<void> sweep_loop() {
    asio::steady_timer timer(io);
    const auto interval = sweep_interval(options);
    for (;;) {
      timer.expires_after(interval);
      const auto [ec] = co_await timer.async_wait(kAsTuple);
      if (ec) co_return;
      deadlines.sweep(Clock::now());
    }
  }

  engine::FleetEngine& engine;
  const HudServerOptions& options;
  // Connections refer to the list while io tears them down, so it is declared first.
  DeadlineList deadlines;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
};

HudServer::HudServer(engine::FleetEngine& engine, HudServerOptions options)
    : engine_(engine), options_(options) {}

HudServer::~HudServer() = default;

std::error_code HudServer::bind() {
  const std::size_t count =
      options_.threads != 0 ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
  // A plain (unshared) bind first: it fails exactly when the port is taken, by anyone, and picks
  // the port when 0 was asked for. Each worker then binds its own listener to that port.
  std::uint16_t port = options_.port;
  {
    asio::io_context probe_io{1};
    tcp::acceptor probe(probe_io);
    std::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    probe.open(endpoint.protocol(), ec);
    if (!ec) probe.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) probe.bind(endpoint, ec);
    if (ec) return ec;
    port = probe.local_endpoint().port();
  }
  workers_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    auto worker = std::make_unique<Worker>(engine_, options_);
    if (const std::error_code ec = open_listener(worker->acceptor, port, true)) {
      workers_.clear();
      return ec;
    }
    workers_.push_back(std::move(worker));
  }
  options_.port = port;
  return {};
}

std::uint16_t HudServer::port() const { return options_.port; }

void HudServer::run() {
  for (auto& worker : workers_) {
    asio::co_spawn(worker->io, worker->accept_loop(), asio::detached);
    asio::co_spawn(worker->io, worker->sweep_loop(), asio::detached);
  }
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < workers_.size(); ++i) {
    pool.emplace_back([worker = workers_[i].get()] { worker->io.run(); });
  }
  if (!workers_.empty()) workers_.front()->io.run();
  for (std::thread& t : pool) t.join();
}

void HudServer::stop() {
  for (auto& worker : workers_) worker->io.stop();
}

int start_hud_server(engine::FleetEngine& engine, std::uint16_t port) {
  HudServer server(engine, HudServerOptions{.port = port});
  if (const std::error_code ec = server.bind()) {
    // The operating system's text with its error number, like every other OS error we report.
    support::write_stderr(fmt::format(
        "\x1b[1;31m[ERROR]\x1b[0m Failed to bind HUD on 127.0.0.1:{}: {} (os error {})\n", port,
        ec.message(), ec.value()));
    return 1;
  }
  // The port actually bound (the system's choice for --port 0). The line is a courtesy: a server
  // whose standard output is closed or full still serves.
  support::write_stdout_best_effort(
      fmt::format("\x1b[1;32m[KESTRIX HUD]\x1b[0m Zero-Electron Fleet HUD & WordPress API online "
                  "at: \x1b[1;36mhttp://127.0.0.1:{}\x1b[0m\n",
                  server.port()));
  server.run();
  return 0;
}

}  // namespace kestrix::hud

#include "hud/server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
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
#include "hud/request_guard.hpp"
#include "hud/request_reader.hpp"
#include "hud/routes.hpp"
#include "support/output.hpp"

namespace kestrix::hud {
namespace {

using asio::ip::tcp;
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Clock = DeadlineList::Clock;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::chrono::milliseconds kAcceptErrorPause{50};

// Unsent bytes the kernel may queue for a connection before the socket stops counting as
// writable. Without a bound the send buffer grows to megabytes and a writer is woken only when half
// of it has drained, which for a slow reader can take longer than the write timeout although bytes
// leave all the time; with it, a write makes progress each time the client has read a little.
constexpr int kUnsentLowWater = 128 * 1024;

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

  /// Keeps at most about `bytes` unsent bytes queued in the kernel (see kUnsentLowWater).
  void limit_unsent(int bytes) {
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
  }

  /// Writes both buffers whole, or returns the error that stopped it; calls `on_progress()` each
  /// time the kernel took some bytes.
  template <typename OnProgress>
  asio::awaitable<std::error_code> write_all(std::string_view first, std::string_view second,
                                             OnProgress on_progress) {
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
      on_progress();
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

// What the connections of one server share.
struct Shared {
  engine::FleetEngine& engine;
  const HudServerOptions& options;
  RequestBudget& budget;
};

// A refused request may go on delivering for this long without a pause longer than
// kRefusalDrainPause, and up to kRefusalDrainLimit bytes.
constexpr auto kRefusalDrainPause = std::chrono::seconds(1);
constexpr std::size_t kRefusalDrainLimit = 8u << 20;

// The client may still be sending what we refused. Closing with unread bytes would reset the
// connection and could destroy the answer before the client reads it, so finish our side and
// discard what still arrives while it keeps coming, up to the bounds above and the write timeout.
asio::awaitable<void> drain(Channel& channel, DeadlineList::Entry& deadline,
                            const HudServerOptions& options) {
  channel.shutdown_send();
  const Clock::time_point last = Clock::now() + options.write_timeout;
  const auto extend = [&] {
    deadline.set_deadline(std::min<Clock::time_point>(Clock::now() + kRefusalDrainPause, last));
  };
  extend();
  std::array<char, 16384> scratch;
  std::size_t drained = 0;
  while (drained < kRefusalDrainLimit && !deadline.expired.load(std::memory_order_acquire)) {
    const auto [ec, n] = co_await channel.read_some(scratch);
    if (ec || n == 0) break;
    drained += n;
    extend();
  }
}

// Reads the request, answers it and returns. Every failure (peer gone, deadline passed) ends the
// exchange without an answer.
asio::awaitable<void> exchange(Channel& channel, DeadlineList::Entry& deadline,
                               const Shared& shared) {
  RequestReader reader(shared.budget);
  while (reader.status() == RequestReader::Status::kNeedMore) {
    const std::span<char> space = reader.prepare();
    if (space.empty()) break;  // refused: no room in the budget for the head
    const auto [ec, n] = co_await channel.read_some(space);
    if (ec) co_return;
    // A sweep shuts the socket down when the deadline passes, which reads as end of stream.
    if (deadline.expired.load(std::memory_order_acquire)) co_return;
    if (n == 0) {
      reader.finish();  // half-closed: serve what arrived
      break;
    }
    reader.commit(n);
  }
  // Still waiting means the peer ended without sending anything.
  if (reader.status() == RequestReader::Status::kNeedMore) co_return;

  const HudAnswer answer = answer_request(reader, shared.engine, shared.options.port);
  const bool refused = reader.status() == RequestReader::Status::kRefused;
  reader.release();  // the request's memory goes back before a write that may take long

  ResponseHead head;
  append_response_head(head, answer.response);
  const std::string_view body = answer.head_only ? std::string_view() : answer.response.body;
  if (head.size() + body.size() > static_cast<std::size_t>(kUnsentLowWater)) {
    channel.limit_unsent(kUnsentLowWater);
  }
  const auto write_timeout = shared.options.write_timeout;
  deadline.set_deadline(Clock::now() + write_timeout);
  const auto progress = [&deadline, write_timeout] {
    deadline.set_deadline(Clock::now() + write_timeout);
  };
  if (co_await channel.write_all({head.data(), head.size()}, body, progress)) co_return;
  if (refused) co_await drain(channel, deadline, shared.options);
}

asio::awaitable<void> handle_hud_connection(int fd, const Shared& shared, DeadlineList& deadlines,
                                            Executor executor) {
  Channel channel(executor, fd);
  DeadlineList::Entry deadline;
  deadline.fd = fd;
  deadline.set_deadline(Clock::now() + shared.options.read_timeout);
  // Declared after the channel, so the entry leaves the list before the fd is closed.
  const DeadlineGuard listed(deadlines, deadline);
  try {
    co_await exchange(channel, deadline, shared);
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

// Opens the listening socket on 127.0.0.1:port (non-blocking, backlog 128) and returns its fd.
// Without SO_REUSEPORT no other socket, of this process or another, can bind the port while it
// listens, so no one else can receive its connections.
int open_listener(std::uint16_t port, std::error_code& ec) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ec = std::error_code(errno, std::system_category());
    return -1;
  }
  // Lets a restarted server bind while connections of the old one linger in TIME_WAIT; on Linux
  // it does not let a second socket bind a port that is listening.
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    ec = std::error_code(errno, std::system_category());
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

}  // namespace

// One thread with its own io_context and its own deadline list, waiting for connections on its own
// duplicate of the one listening socket. Every worker is woken for a new connection; one accepts
// it and the others find the queue empty. A connection stays on the worker that accepted it from
// start to end, so serving it never hands work between threads or touches another worker's state.
struct HudServer::Worker {
  explicit Worker(const Shared& s) : shared(s) {}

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
          asio::co_spawn(io, handle_hud_connection(fd, shared, deadlines, io.get_executor()),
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
    const auto interval = sweep_interval(shared.options);
    for (;;) {
      timer.expires_after(interval);
      const auto [ec] = co_await timer.async_wait(kAsTuple);
      if (ec) co_return;
      deadlines.sweep(Clock::now());
    }
  }

  const Shared shared;
  // Connections refer to the list while io tears them down, so it is declared first.
  DeadlineList deadlines;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
};

HudServer::HudServer(engine::FleetEngine& engine, HudServerOptions options)
    : engine_(engine), options_(options), budget_(options.request_budget) {}

HudServer::~HudServer() {
  workers_.clear();
  if (listener_ >= 0) ::close(listener_);
}

std::error_code HudServer::bind() {
  std::error_code ec;
  const int listener = open_listener(options_.port, ec);
  if (listener < 0) return ec;
  const std::size_t count =
      options_.threads != 0 ? options_.threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<Worker>> workers;
  for (std::size_t i = 0; i < count && !ec; ++i) {
    auto worker = std::make_unique<Worker>(Shared{engine_, options_, budget_});
    // A duplicate descriptor of the same socket: each io_context registers and closes its own.
    const int copy = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      ec = std::error_code(errno, std::system_category());
    } else {
      worker->acceptor.assign(tcp::v4(), copy, ec);
      if (ec) ::close(copy);
    }
    workers.push_back(std::move(worker));
  }
  if (ec) {
    workers.clear();
    ::close(listener);
    return ec;
  }
  options_.port = bound_port(listener);
  if (listener_ >= 0) ::close(listener_);
  listener_ = listener;
  workers_ = std::move(workers);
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

// Blocks of at least this size are mapped on their own and unmapped when freed. glibc otherwise
// raises its threshold after the first large free, serves later large blocks from the heap and
// keeps that memory after a burst (a burst of 1 MiB bodies stayed resident).
constexpr int kOwnMappingThreshold = 128 * 1024;

int start_hud_server(engine::FleetEngine& engine, std::uint16_t port) {
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingThreshold);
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

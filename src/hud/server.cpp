#include "hud/server.hpp"

#include <fmt/format.h>

#include <array>
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hud/request.hpp"
#include "hud/request_reader.hpp"
#include "hud/routes.hpp"
#include "support/output.hpp"
#include "support/unicode.hpp"

namespace kestrix::hud {
namespace {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Socket = asio::basic_stream_socket<tcp, Strand>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                         asio::wait_traits<std::chrono::steady_clock>, Strand>;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::chrono::milliseconds kAcceptErrorPause{50};

// What a connection shares with its deadline handler. Both run on the connection's strand; the
// handler holds a reference so it never outlives the socket it closes.
struct Connection {
  explicit Connection(Socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}

  Socket socket;
  Timer deadline;
  unsigned generation = 0;  // tells a stale expiry from the current one
};

// Closes the socket when `limit` passes before the next arm() or disarm(); the pending read or
// write then fails and the connection ends.
void arm(const std::shared_ptr<Connection>& conn, std::chrono::milliseconds limit) {
  conn->deadline.expires_after(limit);
  const unsigned generation = ++conn->generation;
  conn->deadline.async_wait([conn, generation](std::error_code ec) {
    if (ec || conn->generation != generation) return;
    std::error_code ignored;
    conn->socket.close(ignored);
  });
}

void disarm(Connection& conn) {
  ++conn.generation;
  conn.deadline.cancel();
}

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
  return route_hud_request(parse_hud_request(text), engine);
}

asio::awaitable<void> handle_hud_connection(std::shared_ptr<Connection> conn,
                                            std::shared_ptr<engine::FleetEngine> engine,
                                            HudServerOptions options) {
  try {
    arm(conn, options.read_timeout);
    RequestReader reader;
    while (reader.status() == RequestReader::Status::kNeedMore) {
      const std::span<char> space = reader.prepare();
      const auto [ec, n] =
          co_await conn->socket.async_read_some(asio::buffer(space.data(), space.size()), kAsTuple);
      if (ec == asio::error::eof) break;  // half-closed: serve what arrived
      if (ec) {
        disarm(*conn);
        co_return;
      }
      reader.commit(n);
    }
    if (reader.request_bytes().empty()) {
      disarm(*conn);
      co_return;
    }

    const HudResponse response = answer(reader, *engine, options.port);
    ResponseHead head;
    append_response_head(head, response);
    const std::array<asio::const_buffer, 2> buffers = {
        asio::buffer(head.data(), head.size()),
        asio::buffer(response.body.data(), response.body.size())};
    arm(conn, options.write_timeout);
    co_await asio::async_write(conn->socket, buffers, kAsTuple);
  } catch (const std::exception&) {
    // A connection that fails ends quietly; nothing is logged per request.
  }
  disarm(*conn);
  std::error_code ignored;
  conn->socket.close(ignored);
}

}  // namespace

struct HudServer::Impl {
  Impl(std::shared_ptr<engine::FleetEngine> e, HudServerOptions o)
      : engine(std::move(e)), options(o) {}

  asio::awaitable<void> accept_loop() {
    asio::steady_timer pause(io);
    while (acceptor.is_open()) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), kAsTuple);
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        // Out of descriptors and the like: give the system a moment instead of spinning.
        pause.expires_after(kAcceptErrorPause);
        co_await pause.async_wait(kAsTuple);
        continue;
      }
      auto conn = std::make_shared<Connection>(std::move(socket));
      const Strand strand = conn->socket.get_executor();
      asio::co_spawn(strand, handle_hud_connection(std::move(conn), engine, options),
                     asio::detached);
    }
  }

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<engine::FleetEngine> engine;
  HudServerOptions options;
};

HudServer::HudServer(std::shared_ptr<engine::FleetEngine> engine, HudServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(engine), options)) {}

HudServer::~HudServer() = default;

std::error_code HudServer::bind() {
  std::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl_->options.port);
  tcp::acceptor& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
    return ec;
  }
  impl_->options.port = acceptor.local_endpoint().port();
  return {};
}

std::uint16_t HudServer::port() const { return impl_->options.port; }

void HudServer::run(std::size_t threads) {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < threads; ++i) pool.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (std::thread& t : pool) t.join();
}

void HudServer::stop() { impl_->io.stop(); }

void start_hud_server(std::shared_ptr<engine::FleetEngine> engine, std::uint16_t port) {
  const std::string address = fmt::format("127.0.0.1:{}", port);
  HudServer server(std::move(engine), HudServerOptions{.port = port});
  if (const std::error_code ec = server.bind()) {
    support::write_stderr(fmt::format("\x1b[1;31m[ERROR]\x1b[0m Failed to bind HUD on {}: {}\n",
                                      address, ec.message()));
    return;
  }
  support::write_stdout_or_exit(
      fmt::format("\x1b[1;32m[KESTRIX HUD]\x1b[0m Zero-Electron Fleet HUD & WordPress API online "
                  "at: \x1b[1;36mhttp://{}\x1b[0m\n",
                  address));
  server.run(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace kestrix::hud

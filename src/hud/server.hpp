// The loopback HTTP/1.1 server behind `run` and `ui`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "engine/fleet_engine.hpp"
#include "hud/request_budget.hpp"

namespace kestrix::hud {

struct HudServerOptions {
  /// 0 lets the system pick a free port (tests); port() tells which.
  std::uint16_t port = 8080;
  /// Time a connection has to deliver its whole request; after it the connection is closed
  /// without an answer.
  std::chrono::milliseconds read_timeout{10'000};
  /// Time a write may go without progress; the clock restarts whenever bytes leave, so a slow but
  /// steady reader gets the whole answer and one that stops reading is cut off.
  std::chrono::milliseconds write_timeout{10'000};
  /// Worker threads; 0 means one per logical processor.
  std::size_t threads = 0;
  /// Bytes all connections together may hold for requests (heads as they arrive, declared bodies
  /// from the end of their head); a body that does not fit is refused with 503.
  std::size_t request_budget = kDefaultRequestBudget;
};

/// The server on 127.0.0.1:port: one listening socket, shared by a pool of worker threads that
/// each run their own io_context. Each connection is one coroutine on the worker that accepted
/// it: read the request whole, answer it, close.
class HudServer {
 public:
  /// `engine` must outlive the server.
  HudServer(engine::FleetEngine& engine, HudServerOptions options);
  ~HudServer();
  HudServer(const HudServer&) = delete;
  HudServer& operator=(const HudServer&) = delete;

  /// Binds 127.0.0.1:port and listens (backlog 128) on one socket that no other can join. Returns
  /// the error when that fails, for example when another socket holds the port.
  std::error_code bind();
  /// The bound port. REQUIRES: bind() succeeded.
  std::uint16_t port() const;
  /// Accepts and serves on the worker threads (the caller's is one of them) until stop().
  /// REQUIRES: bind() succeeded.
  void run();
  /// Makes run() return soon. Safe to call from any thread.
  void stop();

 private:
  struct Worker;

  engine::FleetEngine& engine_;
  HudServerOptions options_;
  RequestBudget budget_;
  int listener_ = -1;
  std::vector<std::unique_ptr<Worker>> workers_;
};

/// Binds 127.0.0.1:port, prints the online line (naming the port actually bound) and serves until
/// the process is killed. Large blocks the process frees go straight back to the system, so the
/// memory a burst of requests took does not stay resident after it. Returns only when binding
/// fails, after printing the bind-failure line on standard error, with the process exit status for
/// that failure (1).
int start_hud_server(engine::FleetEngine& engine, std::uint16_t port);

}  // namespace kestrix::hud

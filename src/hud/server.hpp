// The loopback HTTP/1.1 server behind `run` and `ui`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "engine/fleet_engine.hpp"

namespace kestrix::hud {

struct HudServerOptions {
  /// 0 lets the system pick a free port (tests); port() tells which.
  std::uint16_t port = 8080;
  /// Time a connection has to deliver its whole request; after it the connection is closed
  /// without an answer.
  std::chrono::milliseconds read_timeout{10'000};
  /// Time the answer may take to leave; a write stalled longer is abandoned.
  std::chrono::milliseconds write_timeout{10'000};
  /// Worker threads; 0 means one per logical processor.
  std::size_t threads = 0;
};

/// The server on 127.0.0.1:port: a pool of worker threads, each running its own io_context with
/// its own listener on the shared port. Each connection is one coroutine on the worker that
/// accepted it: read the request whole, answer it, close.
class HudServer {
 public:
  /// `engine` must outlive the server.
  HudServer(engine::FleetEngine& engine, HudServerOptions options);
  ~HudServer();
  HudServer(const HudServer&) = delete;
  HudServer& operator=(const HudServer&) = delete;

  /// Binds 127.0.0.1:port and listens (backlog 128 per worker). Returns the error when that
  /// fails, for example when another socket holds the port.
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
  std::vector<std::unique_ptr<Worker>> workers_;
};

/// Binds 127.0.0.1:port, prints the online line (naming the port actually bound) and serves until
/// the process is killed. Returns only when binding fails, after printing the bind-failure line on
/// standard error, with the process exit status for that failure (1).
int start_hud_server(engine::FleetEngine& engine, std::uint16_t port);

}  // namespace kestrix::hud

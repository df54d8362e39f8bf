// The loopback HTTP/1.1 server behind `run` and `ui`.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/fleet_engine.hpp"

namespace kestrix::hud {

/// Binds 127.0.0.1:port, prints the online line and serves until the process is killed. Returns
/// only when binding fails, after printing the bind-failure line on standard error.
void start_hud_server(std::shared_ptr<engine::FleetEngine> engine, std::uint16_t port);

}  // namespace kestrix::hud

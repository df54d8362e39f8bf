// The agent tool server: JSON-RPC 2.0 over standard input and output, one request per line.
#pragma once

#include <memory>

#include "engine/fleet_engine.hpp"

namespace kestrix::mcp {

/// Serves requests from standard input until it ends or can no longer be read.
void run_mcp_server(engine::FleetEngine& engine);

}  // namespace kestrix::mcp

// Placeholder until the tool server lands.
#include "mcp/server.hpp"

namespace kestrix::mcp {
void run_mcp_server(std::shared_ptr<engine::FleetEngine>) {}
}  // namespace kestrix::mcp

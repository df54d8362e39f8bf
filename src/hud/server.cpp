// Placeholder until the HUD server lands.
#include "hud/server.hpp"

namespace kestrix::hud {
void start_hud_server(std::shared_ptr<engine::FleetEngine>, std::uint16_t) {}
}  // namespace kestrix::hud

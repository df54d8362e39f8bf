// Fuzzes what the HUD server answers to a request: the reader, the request guard and the route
// table together, each input on a fresh engine (a long-lived one fills its threat log with long
// paths, and copying that log for every status read made the target a hundred times slower).
//   - A refused request (400, 403, 413, 431, 501, 503) never reaches the route table: the request
//     counter does not move and the answer is the refusal's fixed text; a request that is not
//     refused is counted exactly once and gets a route's answer (200 or 404).
//   - Only a parsed HEAD request is answered with the head alone.
//   - The budget the reader used is whole again once it is released.
// Input: one byte choosing the request budget (>= 192: a tight one of 1 KiB to 5 KiB), then the
// bytes the client sends before closing its side.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/fleet_engine.hpp"
#include "hud/request_guard.hpp"
#include "hud/request_reader.hpp"
#include "property.hpp"

namespace {

using namespace kestrix;
using hud::RequestReader;

using kestrix_fuzz::check;

constexpr std::string_view kMachineId = "ffffffffffffffff";

std::uint64_t routed(engine::FleetEngine& engine) {
  return engine.status_snapshot().total_requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  hud::RequestBudget budget(pick >= 192 ? 1024 + std::size_t{pick - 192u} * 64
                                        : hud::kDefaultRequestBudget);
  {
    RequestReader reader(budget);
    while (!stream.empty() && reader.status() == RequestReader::Status::kNeedMore) {
      const std::span<char> space = reader.prepare();
      if (space.empty()) break;
      const std::size_t n = std::min(space.size(), stream.size());
      std::memcpy(space.data(), stream.data(), n);
      stream.remove_prefix(n);
      reader.commit(n);
    }
    reader.finish();
    if (reader.status() == RequestReader::Status::kNeedMore) return 0;  // nothing arrived

    const std::unique_ptr<engine::FleetEngine> fresh = engine::build_fleet_engine(kMachineId);
    engine::FleetEngine& engine = *fresh;
    const std::uint64_t before = routed(engine);
    const hud::HudAnswer answer = hud::answer_request(reader, engine, 8080);
    const std::uint64_t after = routed(engine);
    const std::string_view status = answer.response.status;
    if (const auto refusal = reader.refusal()) {
      check(after == before, "a refusal never reaches the route table");
      check(status == hud::refusal_response(*refusal).status, "a refusal gets its fixed answer");
      check(answer.response.body == status, "a refusal's body is its status text");
    } else {
      check(after == before + 1, "a request that is not refused is routed once");
      check(status == "200 OK" || status == "404 NOT FOUND", "a route's answer");
    }
    check(answer.head_only == (reader.head_parsed() && reader.request().method == "HEAD"),
          "only HEAD is answered with the head alone");
  }
  check(budget.in_use() == 0, "the budget is whole again");
  return 0;
}

// Console reports of the one-shot commands and of `run`'s start-up, written to standard output.
//
// Each report is built whole in memory (render_*) and then written with one call; a failed write
// stops the process with "failed printing to stdout: ..." and a non-zero status. The render_*
// functions take the colouring decision as an argument so tests can check both forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fleet_engine.hpp"

namespace kestrix::cli {

/// User agent the `waf` command passes to the inspector.
inline constexpr std::string_view kInspectorUserAgent = "OrvaneInspector/1.0";
/// Payload the `backup` command snapshots.
inline constexpr std::string_view kSnapshotPayload = "ORVANE_HOT_SNAPSHOT_DATA_ARCHIVE";

/// A double in its shortest round-trip form, plain decimal, no exponent, and no fraction when
/// integral: 12.0 -> "12", 1.4 -> "1.4", 4999.0 -> "4999", 1e20 -> "100000000000000000000".
std::string format_shortest(double value);
/// Exactly `digits` digits after the decimal point, rounded to nearest.
std::string format_fixed(double value, int digits);

std::string render_status_report(const engine::StatusSnapshot& snapshot, bool colored);
std::string render_run_banner(std::uint16_t port, bool colored);
/// The three echo lines before the verdict (no engine call).
std::string render_waf_header(std::string_view path, std::string_view query, std::string_view body,
                              bool colored);
std::string render_waf_verdict(const engine::WafVerdict& verdict, bool colored);
std::string render_cache_report(std::uint64_t removed, std::string_view domain, bool colored);
std::string render_backup_header(bool colored);
std::string render_backup_record(const engine::SnapshotRecord& record, bool colored);
std::string render_search_header(bool colored);
std::string render_search_hits(std::string_view query, const std::vector<engine::SearchHit>& hits,
                               bool colored);

/// Takes one status snapshot and prints the status report.
void print_status_report(engine::FleetEngine& engine);
/// Prints the line announcing the HUD server on 127.0.0.1:`port`.
void print_run_banner(std::uint16_t port);

void run_waf_command(engine::FleetEngine& engine, std::string_view path, std::string_view query,
                     std::string_view body);
void run_cache_command(engine::FleetEngine& engine, std::string_view domain,
                       const std::optional<std::string>& path);
void run_backup_command(engine::FleetEngine& engine, std::string_view domain,
                        std::string_view bucket);
void run_search_command(engine::FleetEngine& engine, std::string_view query);

}  // namespace kestrix::cli

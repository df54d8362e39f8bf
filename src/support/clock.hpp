// Wall-clock and monotonic time helpers. All wall-clock values are UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kestrix::support {

using WallTime = std::chrono::system_clock::time_point;

/// RFC 3339 with the offset "+00:00": YYYY-MM-DDTHH:MM:SS, then a fraction only when the
/// sub-second part is not zero (3 digits for whole milliseconds, else 6 for whole microseconds,
/// else 9).
std::string format_rfc3339(WallTime t);
/// Whole seconds since the Unix epoch, 0 for instants before it.
std::uint64_t epoch_seconds(WallTime t);
/// The UTC date as eight digits, YYYYMMDD.
std::string format_yyyymmdd(WallTime t);

}  // namespace kestrix::support

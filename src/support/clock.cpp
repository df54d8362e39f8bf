/*
 * Turns system_clock instants into UTC calendar fields and formats them. to_civil splits
 * nanoseconds since the epoch, with floor division, into days, time of day and fraction, and
 * civil_from_days maps the day count to year, month and day.
 */
#include "support/clock.hpp"

#include <fmt/format.h>

namespace kestrix::support {
namespace {

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;  // 0..999'999'999
};

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Counting from 0000-03-01 puts the leap day last in its year; 719468 days separate that date
  // from 1970-01-01. Worked: z=0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, d 1, m 1, and
  // the January step to the next year yields 1970-01-01.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

CivilTime to_civil(WallTime t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // C++ division truncates toward zero, so instants before 1970 are shifted down. For example, -1
  // ns gives secs -1 and frac 999999999, then days -1 and rem 86399, which is
  // 1969-12-31T23:59:59.999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  CivilTime c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem % 3600 / 60);
  c.second = static_cast<unsigned>(rem % 60);
  c.nanos = frac;
  return c;
}

}  // namespace

std::string format_rfc3339(WallTime t) {
  const CivilTime c = to_civil(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (c.nanos != 0) {
    if (c.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", c.nanos / 1'000'000);
    } else if (c.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", c.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", c.nanos);
    }
  }
  out += "+00:00";
  return out;
}

std::uint64_t epoch_seconds(WallTime t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // duration_cast truncates toward zero, so -0.5 s already gives 0; only whole negative seconds
  // reach the clamp.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string format_yyyymmdd(WallTime t) {
  const CivilTime c = to_civil(t);
  return fmt::format("{:04}{:02}{:02}", c.year, c.month, c.day);
}

}  // namespace kestrix::support

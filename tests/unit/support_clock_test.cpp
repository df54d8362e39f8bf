/*
 * Checks the wall-clock helpers: RFC 3339 text whose fraction grows in steps of three digits to
 * fit the time's precision, whole epoch seconds, and compact dates with no separators. Each case
 * is an offset added to one fixed base second, so only the fraction changes across the table. As
 * the table shows, 100 ms keeps its trailing zeros as ".100", while 1 µs widens the fraction to
 * six digits.
 */
#include <gtest/gtest.h>

#include "support/clock.hpp"

namespace kestrix::support {
namespace {

TEST(ClockTest, Rfc3339FractionDigitsFollowThePrecision) {
  using namespace std::chrono;
  const WallTime base{seconds{1741944413}};  // 2025-03-14T09:26:53Z
  const struct {
    nanoseconds extra;
    const char* text;
  } cases[] = {
      {nanoseconds{0}, "2025-03-14T09:26:53+00:00"},
      {milliseconds{123}, "2025-03-14T09:26:53.123+00:00"},
      {milliseconds{100}, "2025-03-14T09:26:53.100+00:00"},
      {microseconds{123456}, "2025-03-14T09:26:53.123456+00:00"},
      {microseconds{1}, "2025-03-14T09:26:53.000001+00:00"},
      {nanoseconds{123456789}, "2025-03-14T09:26:53.123456789+00:00"},
      {nanoseconds{5}, "2025-03-14T09:26:53.000000005+00:00"},
  };
  for (const auto& c : cases) {
    // The offset is converted to the system clock's own tick so that it can be added to the
    // WallTime base.
    EXPECT_EQ(format_rfc3339(base + duration_cast<system_clock::duration>(c.extra)), c.text);
  }
  EXPECT_EQ(format_rfc3339(WallTime{}), "1970-01-01T00:00:00+00:00");
  // A leap day checks that the calendar conversion counts February 29 in a year divisible by 400.
  EXPECT_EQ(format_rfc3339(WallTime{seconds{951782400}}), "2000-02-29T00:00:00+00:00");
}

TEST(ClockTest, EpochAndDate) {
  using namespace std::chrono;
  // 1700000000999 ms is 999 ms past a whole second, and the expected result drops it rather than
  // rounding up.
  EXPECT_EQ(epoch_seconds(WallTime{milliseconds{1700000000999}}), 1700000000u);
  // A time before the epoch is clamped to zero instead of wrapping around in the unsigned result.
  EXPECT_EQ(epoch_seconds(WallTime{seconds{-5}}), 0u);
  EXPECT_EQ(format_yyyymmdd(WallTime{seconds{1741944413}}), "20250314");
  // The last second of the leap day still falls on that day, so the day boundary is not off by one
  // second.
  EXPECT_EQ(format_yyyymmdd(WallTime{seconds{951868799}}), "20000229");
}

}  // namespace
}  // namespace kestrix::support

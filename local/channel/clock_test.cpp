/*
 * Checks utcTimestamp against fixed instants and systemClock against direct readings of the
 * machine clock.
 */
#include "local/channel/clock.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

system_clock::time_point fromMicros(long long micros) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(microseconds(micros)));
}

TEST(UtcTimestamp, WritesUtcWithMicrosecondsAndZ) {
  // The last case guards the floor: -1 must become the final microsecond of the previous day, not
  // a negative time on 1970-01-01.
  const struct {
    long long micros;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {1772356502123456LL, "2026-03-01T09:15:02.123456Z"},
      {951782400000001LL, "2000-02-29T00:00:00.000001Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utcTimestamp(fromMicros(c.micros)), c.text) << c.micros;
}

TEST(UtcTimestamp, DropsDigitsBelowAMicrosecond) {
  // Rounding to nearest would turn .123456999 into .123457.
  const auto time = fromMicros(1772356502123456LL) + std::chrono::nanoseconds(999);
  EXPECT_EQ(utcTimestamp(time), "2026-03-01T09:15:02.123456Z");
}

TEST(SystemClock, FollowsTheMachineClock) {
  const auto before = system_clock::now();
  const auto read = systemClock()();
  // Equality is allowed on both sides because successive readings may be identical.
  EXPECT_GE(read, before);
  EXPECT_LE(read, system_clock::now());
}

}  // namespace
}  // namespace vantle

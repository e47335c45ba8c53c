#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vantle {

// The current-time source. It is injected wherever time is stored, so tests can fix it.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// The real clock of the machine.
Clock systemClock();

// The time in UTC as ISO-8601 text with microseconds and a trailing "Z",
// for example 2026-03-01T09:15:02.123456Z. Every stored time is written this way.
std::string utcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace vantle

// Wall-clock date and time, and a monotonic clock, with an override for tests.
#pragma once

#include <cstdint>
#include <functional>

namespace kv::platform {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

LocalTime local_now();
// Milliseconds of a monotonic clock.
int64_t monotonic_ms();
// Microseconds of the monotonic clock itself, which no test replaces: for waits that must
// last a real time whatever a test makes of the clock above.
int64_t steady_us();
// Replaces the monotonic clock (for tests); an empty function restores the real one.
void set_monotonic_clock(std::function<int64_t()> clock);
// Sleeps for the given milliseconds (returns at once for 0 or less).
void sleep_ms(int64_t ms);
// Sleeps for the given microseconds, or a little longer as the system's timer allows.
void sleep_us(int64_t us);
// Lets other threads and processes run before this one goes on.
void yield_processor();

}  // namespace kv::platform

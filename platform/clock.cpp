/*
 * Supplies local calendar time, running time counts and thread pauses; a replacement clock affects
 * monotonic_ms alone.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace kv::platform {

namespace {
// A static inside the function is built on first use, so it is ready even for calls made during
// static initialization.
std::function<int64_t()>& clock_override() {
  static std::function<int64_t()> f;
  return f;
}
}  // namespace

LocalTime local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  // std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int64_t monotonic_ms() {
  if (clock_override()) return clock_override()();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t steady_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Passing an empty function brings the steady clock back.
void set_monotonic_clock(std::function<int64_t()> clock) { clock_override() = std::move(clock); }

void sleep_ms(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void yield_processor() { std::this_thread::yield(); }

void sleep_us(int64_t us) {
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

}  // namespace kv::platform

#include "app/testpoint.h"

#ifndef VINTOR_TEST_HOOKS
#define VINTOR_TEST_HOOKS 0
#endif

#if VINTOR_TEST_HOOKS

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/env.h"

namespace vintor {

namespace {

struct KillAt {
  std::string step;
  long count = 0;
  std::atomic<long> seen{0};
  KillAt() {
    std::string v = platform::getEnv("VINTOR_ORGANIZER_TEST_KILL_AT");
    auto colon = v.rfind(':');
    if (colon == std::string::npos) return;
    step = v.substr(0, colon);
    count = std::strtol(v.c_str() + colon + 1, nullptr, 10);
  }
};

KillAt& killAt() {
  static KillAt k;
  return k;
}

}  // namespace

void testPoint(std::string_view step) {
  KillAt& k = killAt();
  if (k.count <= 0 || step != k.step) return;
  if (k.seen.fetch_add(1) + 1 == k.count) std::_Exit(137);
}

std::optional<std::int64_t> testClockOffset() {
  std::string offset = platform::getEnv("VINTOR_ORGANIZER_TEST_CLOCK_OFFSET_S");
  if (offset.empty()) return std::nullopt;
  char* end = nullptr;
  long long seconds = std::strtoll(offset.c_str(), &end, 10);
  if (end == offset.c_str() || *end != '\0') return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace vintor

#else

namespace vintor {

void testPoint(std::string_view) {}
std::optional<std::int64_t> testClockOffset() { return std::nullopt; }

}  // namespace vintor

#endif

#include "test_hooks.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "platform/env.h"

namespace vintor {

namespace {

struct KillAt {
  std::string step;
  long count = 0;
  std::atomic<long> seen{0};
};

std::optional<std::int64_t> clockOffset() {
  std::string offset = platform::getEnv("VINTOR_ORGANIZER_TEST_CLOCK_OFFSET_S");
  if (offset.empty()) return std::nullopt;
  char* end = nullptr;
  long long seconds = std::strtoll(offset.c_str(), &end, 10);
  if (end == offset.c_str() || *end != '\0') return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace

void addTestHooks(Deps& deps) {
  if (auto seconds = clockOffset()) deps.clock = [s = *seconds] { return nowSeconds() + s; };
  std::string v = platform::getEnv("VINTOR_ORGANIZER_TEST_KILL_AT");
  auto colon = v.rfind(':');
  if (colon == std::string::npos) return;
  auto k = std::make_shared<KillAt>();
  k->step = v.substr(0, colon);
  k->count = std::strtol(v.c_str() + colon + 1, nullptr, 10);
  if (k->count <= 0) return;
  deps.reached = [k](std::string_view step) {
    if (step == k->step && k->seen.fetch_add(1) + 1 == k->count) std::_Exit(137);
  };
}

}  // namespace vintor

/*
 * Lets environment variables shift the clock in Deps and have its step callback log steps or end
 * the process at a chosen one; they are read once, when the hooks are added.
 */
#include "test_hooks.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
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
  // The whole value must be a number: "-90" sets the clock back 90 seconds, "90s" is ignored.
  if (end == offset.c_str() || *end != '\0') return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

std::shared_ptr<KillAt> killAt() {
  std::string v = platform::getEnv("VINTOR_ORGANIZER_TEST_KILL_AT");
  auto colon = v.rfind(':');
  // Splits at the last colon, so a step name may contain colons itself.
  if (colon == std::string::npos) return nullptr;
  auto k = std::make_shared<KillAt>();
  k->step = v.substr(0, colon);
  k->count = std::strtol(v.c_str() + colon + 1, nullptr, 10);
  // Text without a leading number parses as 0 and turns the hook off.
  return k->count > 0 ? k : nullptr;
}

}  // namespace

void addTestHooks(Deps& deps) {
  if (auto seconds = clockOffset()) deps.clock = [s = *seconds] { return nowSeconds() + s; };
  std::shared_ptr<KillAt> k = killAt();
  const bool logSteps = !platform::getEnv("VINTOR_ORGANIZER_TEST_LOG_STEPS").empty();
  if (!k && !logSteps) return;
  deps.reached = [k, logSteps](std::string_view step) {
    if (logSteps) logLine("test step reached: " + std::string(step));
    // With "index-written:2" the first arrival passes and the second exits, running no destructors
    // or exit handlers, much as a sudden kill would.
    if (k && step == k->step && k->seen.fetch_add(1) + 1 == k->count) std::_Exit(137);
  };
}

}  // namespace vintor

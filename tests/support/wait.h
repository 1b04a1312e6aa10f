// Waiting for an event rather than for a time: a condition polled until it
// holds or a generous deadline passes, and a signal one thread raises and
// others wait for. A test that sleeps and hopes something has happened is
// slow when it guesses long and flaky when the machine is loaded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vintor::test {

inline constexpr std::chrono::milliseconds kEventDeadline{30000};

// Polls `ready` until it returns true (true) or `limit` has passed (false).
template <class Ready>
bool waitUntil(Ready&& ready, std::chrono::milliseconds limit = kEventDeadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Raised once by one thread, waited for by any number.
class Signal {
 public:
  void raise() {
    {
      std::lock_guard<std::mutex> l(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  // True once raised; false when `limit` passed first.
  bool wait(std::chrono::milliseconds limit = kEventDeadline) const {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [this] { return raised_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace vintor::test

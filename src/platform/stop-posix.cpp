// Being asked to end on POSIX systems: the first SIGTERM, SIGINT or SIGHUP
// reaches a thread through a pipe (a signal handler may do next to nothing);
// a second one ends the process as the signal would have.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/stop.h"

namespace vintor::platform {

namespace {

int wakeFd = -1;
std::atomic<bool> askedOnce{false};

extern "C" void onSignal(int sig) {
  if (askedOnce.exchange(true)) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  const int saved = errno;
  const char one = 1;
  (void)!::write(wakeFd, &one, 1);
  errno = saved;
}

}  // namespace

bool onStopAsked(std::function<void()> asked) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  try {
    std::thread([read = fds[0], asked = std::move(asked)] {
      char c;
      while (::read(read, &c, 1) < 0 && errno == EINTR) {
      }
      asked();
    }).detach();
  } catch (const std::system_error&) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  wakeFd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  ::sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  return true;
}

}  // namespace vintor::platform

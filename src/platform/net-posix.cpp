// The listening socket's setting and zero-copy file sending on Linux.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/net.h"
#include "platform/posix_internal.h"

namespace vintor::platform {

using posix_detail::sysError;

namespace {

// sendfile(2) has no MSG_NOSIGNAL: a peer that left would raise SIGPIPE,
// whose default ends the process. The signal is blocked on this thread while
// it lasts, and one it raised is taken off again before it is unblocked.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlocked() {
    sigset_t pending;
    if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_{}, old_{};
  bool wasPending_ = false;
};

// Keeps little unsent data queued on a TCP socket while a file goes out. On
// a loopback connection the reader is what limits the speed, and data left
// queued is sent from the reader's side of the kernel when its
// acknowledgements arrive, taking its time; with a short queue that work is
// done here, on the sender's thread, as the socket drains. The socket's own
// setting comes back afterwards; sockets without the option are left alone.
class UnsentLimit {
 public:
  explicit UnsentLimit(int fd) : fd_(fd) {
    socklen_t len = sizeof old_;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &old_, &len) != 0) return;
    int limit = kLimit;
    set_ = ::setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof limit) == 0;
  }
  ~UnsentLimit() {
    if (set_) ::setsockopt(fd_, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &old_, sizeof old_);
  }
  UnsentLimit(const UnsentLimit&) = delete;
  UnsentLimit& operator=(const UnsentLimit&) = delete;

 private:
  static constexpr int kLimit = 16 * 1024;  // measured: 4 to 32 KiB all do well, none or 128 KiB do not
  int fd_;
  int old_ = 0;
  bool set_ = false;
};

}  // namespace

Error prepareListener(SocketHandle listener) {
  // Lets a restart bind while old connections linger in TIME_WAIT; on these
  // systems a port with a live listener is still refused.
  int on = 1;
  if (::setsockopt(static_cast<int>(listener), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return sysError(errno);
  return {};
}

bool canSendFile() { return true; }

std::uint64_t raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

Error sendFile(SocketHandle socket, const ReadFile& file, std::uint64_t offset, std::uint64_t length,
               std::uint64_t& sent) {
  const int out = static_cast<int>(socket), in = static_cast<int>(file.handle());
  // Linux moves at most this much in one call.
  constexpr std::uint64_t kMaxStep = 0x7ffff000;
  sent = 0;
  SigpipeBlocked quiet;
  UnsentLimit small(out);
  while (sent < length) {
    if (offset + sent > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return sysError(EINVAL);
    off_t at = static_cast<off_t>(offset + sent);
    ssize_t n = ::sendfile(out, in, &at, static_cast<std::size_t>(std::min(length - sent, kMaxStep)));
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return Error::of("the file is shorter than it was");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return sysError(errno);
    // A socket in non-blocking mode: wait until it takes more.
    pollfd p{out, POLLOUT, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return sysError(errno);
  }
  return {};
}

}  // namespace vintor::platform

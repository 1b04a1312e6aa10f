// The listening socket's setting, waits on connections, the user at the
// other end of one (from the kernel's socket tables) and zero-copy file
// sending on Linux.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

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
  UnsentLimit(int fd, std::uint64_t length) : fd_(fd) {
    // A shorter send goes mostly into the socket's buffer at once; a short
    // queue would only cost it a wake-up for each piece (measured: the
    // snapshot of 2000 items, 800 KB, took 130 us of our CPU instead of 95).
    if (length < kFromLength) return;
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
  static constexpr std::uint64_t kFromLength = 8 * 1024 * 1024;
  int fd_;
  int old_ = 0;
  bool set_ = false;
};

// ---- the socket tables ------------------------------------------------------

// A whole file of /proc; "" when it cannot be read.
std::string readProcFile(const char* path) {
  std::string out;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

// One endpoint as the tables print it: the address as the kernel holds it
// (network order, printed as native 32-bit words) and the port, in capital
// hex. An IPv4 endpoint has an IPv6 spelling too, for the table of IPv6
// sockets, which a dual-stack client's socket is listed in.
struct Spelled {
  std::string v4, v6;
};

Spelled spell(std::uint32_t rawAddress, std::uint16_t port) {
  char v4[32], v6[64];
  std::snprintf(v4, sizeof v4, "%08X:%04X", rawAddress, unsigned(port));
  std::snprintf(v6, sizeof v6, "0000000000000000%08X%08X:%04X", unsigned(htonl(0x0000FFFF)), rawAddress,
                unsigned(port));
  return {v4, v6};
}

std::string_view nextField(std::string_view line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  std::size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  return line.substr(start, at - start);
}

// A row of /proc/net/tcp{,6}: its two endpoints, its state and its owner.
struct Row {
  std::string_view local, remote, state, uid;
};

bool parseRow(std::string_view line, Row& r) {
  std::size_t at = 0;
  if (nextField(line, at).empty()) return false;  // the row number
  r.local = nextField(line, at);
  r.remote = nextField(line, at);
  r.state = nextField(line, at);
  nextField(line, at);  // queues
  nextField(line, at);  // timer
  nextField(line, at);  // retransmits
  r.uid = nextField(line, at);
  return !r.uid.empty();
}

PeerUser userOf(std::string_view uid) {
  unsigned long long v = 0;
  if (uid.empty()) return PeerUser::unknown;
  for (char c : uid) {
    if (c < '0' || c > '9') return PeerUser::unknown;
    v = v * 10 + unsigned(c - '0');
  }
  return v == static_cast<unsigned long long>(::geteuid()) ? PeerUser::ours : PeerUser::other;
}

// The owner of the first row of either table that `matches`.
template <class Match>
PeerUser findOwner(Match matches) {
  struct Table {
    const char* path;
    bool v6;
  };
  for (const Table& table : {Table{"/proc/net/tcp", false}, Table{"/proc/net/tcp6", true}}) {
    const std::string text = readProcFile(table.path);
    std::string_view rest = text;
    bool header = true;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (header) {
        header = false;
        continue;
      }
      Row r;
      if (parseRow(line, r) && matches(r, table.v6)) return userOf(r.uid);
    }
  }
  return PeerUser::unknown;
}

constexpr std::string_view kListening = "0A", kTimeWait = "06";

// The owner of the IPv4 TCP socket with these two ends, asked of the kernel
// for that one socket (sock_diag). The tables print every socket of the
// system, a line each, for each reading: with hundreds of connections and
// those waiting out their close, a page's first request waited for that.
// None when the kernel cannot be asked or has no such socket (a dual-stack
// client's socket is an IPv6 one), for the tables to tell.
std::optional<PeerUser> askOwner(const sockaddr_in& local, const sockaddr_in& remote) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = local.sin_port;
  ask.req.id.idiag_dport = remote.sin_port;
  ask.req.id.idiag_src[0] = local.sin_addr.s_addr;
  ask.req.id.idiag_dst[0] = remote.sin_addr.s_addr;
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  alignas(nlmsghdr) char answer[8192];
  ssize_t n = -1;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof ask) {
    // The kernel answers before the request's send returns.
    do n = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
  if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) || !NLMSG_OK(head, static_cast<unsigned>(n)) ||
      head->nlmsg_type != SOCK_DIAG_BY_FAMILY)
    return std::nullopt;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
  // A closed connection of earlier days waiting out its time belongs to no one.
  if (found->idiag_state == TCP_TIME_WAIT) return std::nullopt;
  return found->idiag_uid == ::geteuid() ? PeerUser::ours : PeerUser::other;
}

}  // namespace

Readable waitReadable(SocketHandle socket, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      wait = int(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
    }
    pollfd p{static_cast<int>(socket), POLLIN, 0};
    int n = ::poll(&p, 1, wait);
    if (n > 0) return (p.revents & POLLNVAL) ? Readable::failed : Readable::yes;
    if (n == 0) return Readable::timedOut;
    if (errno != EINTR) return Readable::failed;
  }
}

void interruptSocket(SocketHandle socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

PeerUser peerUser(SocketHandle connected) {
  const int fd = static_cast<int>(connected);
  sockaddr_in ours{}, peer{};
  socklen_t a = sizeof ours, b = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &a) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0 || ours.sin_family != AF_INET ||
      peer.sin_family != AF_INET)
    return PeerUser::unknown;
  // The peer's own socket is the one whose local end is its address and
  // whose remote end is ours; ours is listed the other way round.
  if (std::optional<PeerUser> owner = askOwner(peer, ours)) return *owner;
  const Spelled local = spell(peer.sin_addr.s_addr, ntohs(peer.sin_port));
  const Spelled remote = spell(ours.sin_addr.s_addr, ntohs(ours.sin_port));
  return findOwner([&](const Row& r, bool v6) {
    // A closed connection of earlier days may wait out its time under the
    // same two ends; it belongs to no one.
    if (r.state == kTimeWait) return false;
    return v6 ? r.local == local.v6 && r.remote == remote.v6 : r.local == local.v4 && r.remote == remote.v4;
  });
}

PeerUser listenerUser(std::uint16_t port) {
  const Spelled loopback = spell(htonl(INADDR_LOOPBACK), port), any = spell(htonl(INADDR_ANY), port);
  char anyV6[64];
  std::snprintf(anyV6, sizeof anyV6, "%032X:%04X", 0u, unsigned(port));
  return findOwner([&](const Row& r, bool v6) {
    if (r.state != kListening) return false;
    return v6 ? r.local == loopback.v6 || r.local == anyV6 : r.local == loopback.v4 || r.local == any.v4;
  });
}

Error prepareListener(SocketHandle listener) {
  // Lets a restart bind while old connections linger in TIME_WAIT; on these
  // systems a port with a live listener is still refused.
  int on = 1;
  if (::setsockopt(static_cast<int>(listener), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return sysError(errno);
  return {};
}

bool canSendFile() { return true; }

void acknowledgeAtOnce(SocketHandle socket) {
#ifdef TCP_QUICKACK
  int on = 1;
  (void)::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  (void)socket;
#endif
}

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
  UnsentLimit small(out, length);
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

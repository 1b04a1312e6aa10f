// The listening socket's setting, waits on connections, the user at the
// other end of one (the connection table's owning process and its token)
// and file sending on Windows. There is no zero-copy path here: the server
// sends what ReadFile::readAt gives it, and sendFile is the same loop for
// callers that hold a socket handle.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <vector>

#include "platform/net.h"
#include "platform/windows_internal.h"

namespace vintor::platform {

using windows_detail::sysError;

Error prepareListener(SocketHandle listener) {
  // SO_REUSEADDR here would let a second program bind a port that is being
  // listened on; the exclusive use keeps the one instance alone on it.
  BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) == SOCKET_ERROR)
    return sysError(DWORD(::WSAGetLastError()));
  // A program the organizer starts must not hold the port open after the
  // organizer ends, nor take its connections.
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(listener), HANDLE_FLAG_INHERIT, 0))
    return sysError(::GetLastError());
  return {};
}

namespace {

// A handle closed when it goes out of scope.
struct Closing {
  HANDLE h = nullptr;
  ~Closing() {
    if (h) ::CloseHandle(h);
  }
};

// The user SID of a process's token; empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE process, DWORD& failure) {
  Closing token;
  failure = 0;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token.h)) {
    failure = ::GetLastError();
    return {};
  }
  DWORD size = 0;
  ::GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !::GetTokenInformation(token.h, TokenUser, buf.data(), size, &size)) {
    failure = ::GetLastError();
    return {};
  }
  return buf;
}

PSID sidOf(std::vector<unsigned char>& tokenUserBytes) {
  return reinterpret_cast<TOKEN_USER*>(tokenUserBytes.data())->User.Sid;
}

// Whether the process with this id runs as our user.
PeerUser userOfProcess(DWORD pid) {
  // No process owns a row under id 0: the table knows no owner (as for a
  // peer outside the system's own processes).
  if (pid == 0) return PeerUser::unknown;
  if (pid == ::GetCurrentProcessId()) return PeerUser::ours;
  static std::vector<unsigned char> ours = [] {
    DWORD ignored = 0;
    return tokenUser(::GetCurrentProcess(), ignored);
  }();
  if (ours.empty()) return PeerUser::unknown;
  Closing process;
  process.h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // Another user's processes are closed to us; one that is gone has no owner.
  if (!process.h) return ::GetLastError() == ERROR_ACCESS_DENIED ? PeerUser::other : PeerUser::unknown;
  DWORD failure = 0;
  std::vector<unsigned char> theirs = tokenUser(process.h, failure);
  if (theirs.empty()) return failure == ERROR_ACCESS_DENIED ? PeerUser::other : PeerUser::unknown;
  return ::EqualSid(sidOf(ours), sidOf(theirs)) ? PeerUser::ours : PeerUser::other;
}

// The IPv4 TCP table of the given class; empty when it cannot be had.
std::vector<unsigned char> tcpTable(TCP_TABLE_CLASS kind) {
  std::vector<unsigned char> buf;
  DWORD size = 0;
  for (int tries = 0; tries < 8; ++tries) {
    DWORD rc = ::GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, AF_INET, kind, 0);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
    buf.resize(size + 16 * sizeof(MIB_TCPROW_OWNER_PID));  // rows may come meanwhile
    size = DWORD(buf.size());
  }
  return {};
}

// The owning process of the first row that `matches`, or 0.
template <class Match>
DWORD ownerOfRow(TCP_TABLE_CLASS kind, Match matches) {
  std::vector<unsigned char> buf = tcpTable(kind);
  if (buf.empty()) return 0;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i)
    if (matches(table->table[i])) return table->table[i].dwOwningPid;
  return 0;
}

// A port of the table: its low 16 bits, in network order.
USHORT portOf(DWORD tablePort) { return USHORT(tablePort & 0xFFFF); }

}  // namespace

Readable waitReadable(SocketHandle socket, int timeoutMs) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket);
  p.events = POLLRDNORM;
  int n = ::WSAPoll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (n > 0) return (p.revents & POLLNVAL) ? Readable::failed : Readable::yes;
  return n == 0 ? Readable::timedOut : Readable::failed;
}

// The peer's close, which our FIN asks for, wakes a wait at the latest.
void interruptSocket(SocketHandle socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

PeerUser peerUser(SocketHandle connected) {
  const SOCKET s = static_cast<SOCKET>(connected);
  sockaddr_in ours{}, peer{};
  int a = sizeof ours, b = sizeof peer;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&ours), &a) != 0 ||
      ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &b) != 0 || ours.sin_family != AF_INET ||
      peer.sin_family != AF_INET)
    return PeerUser::unknown;
  // The peer's own row has its address as the local end and ours as the remote one.
  DWORD pid = ownerOfRow(TCP_TABLE_OWNER_PID_CONNECTIONS, [&](const MIB_TCPROW_OWNER_PID& r) {
    return r.dwState != MIB_TCP_STATE_TIME_WAIT && r.dwLocalAddr == peer.sin_addr.s_addr &&
           portOf(r.dwLocalPort) == peer.sin_port && r.dwRemoteAddr == ours.sin_addr.s_addr &&
           portOf(r.dwRemotePort) == ours.sin_port;
  });
  return userOfProcess(pid);
}

PeerUser listenerUser(std::uint16_t port) {
  const USHORT wanted = ::htons(port);
  DWORD pid = ownerOfRow(TCP_TABLE_OWNER_PID_LISTENER, [&](const MIB_TCPROW_OWNER_PID& r) {
    return portOf(r.dwLocalPort) == wanted &&
           (r.dwLocalAddr == ::htonl(INADDR_LOOPBACK) || r.dwLocalAddr == ::htonl(INADDR_ANY));
  });
  return userOfProcess(pid);
}

bool canSendFile() { return false; }

void acknowledgeAtOnce(SocketHandle) {}

// Sockets and files are handles here, with no per-process count to raise.
std::uint64_t raiseOpenFileLimit() { return 0; }

Error sendFile(SocketHandle socketHandle, const ReadFile& file, std::uint64_t offset, std::uint64_t length,
               std::uint64_t& sent) {
  const SOCKET s = static_cast<SOCKET>(socketHandle);
  constexpr std::size_t kStep = 256 * 1024;
  std::vector<char> buf(std::min<std::uint64_t>(length, kStep));
  sent = 0;
  while (sent < length) {
    std::size_t want = std::size_t(std::min<std::uint64_t>(length - sent, buf.size()));
    std::size_t got = 0;
    if (Error e = file.readAt(offset + sent, buf.data(), want, got); e.failed()) return e;
    if (got == 0) return Error::of("the file is shorter than it was");
    std::size_t at = 0;
    while (at < got) {
      int n = ::send(s, buf.data() + at, int(got - at), 0);
      if (n > 0) {
        at += std::size_t(n);
        continue;
      }
      int e = ::WSAGetLastError();
      if (n == SOCKET_ERROR && e == WSAEWOULDBLOCK) {
        // A socket in non-blocking mode: wait until it takes more.
        fd_set w;
        FD_ZERO(&w);
        FD_SET(s, &w);
        if (::select(0, nullptr, &w, nullptr, nullptr) != SOCKET_ERROR) continue;
        e = ::WSAGetLastError();
      }
      sent += at;
      return sysError(DWORD(e));
    }
    sent += got;
  }
  return {};
}

}  // namespace vintor::platform

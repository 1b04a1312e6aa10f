// The listening socket's setting and file sending on Windows. There is no
// zero-copy path here: the server sends what ReadFile::readAt gives it, and
// sendFile is the same loop for callers that hold a socket handle.
#include <winsock2.h>

#include <algorithm>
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
  return {};
}

bool canSendFile() { return false; }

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
    if (Error e = file.readAt(offset + sent, buf.data(), want, got)) return e;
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

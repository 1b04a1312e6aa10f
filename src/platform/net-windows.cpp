// Sending a file's bytes to a socket on Windows: read into a buffer, send,
// and wait while the socket is full.
#include <winsock2.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"

namespace vintor::platform {

std::uint64_t sendFile(SocketHandle socketHandle, const ReadFile& file, std::uint64_t offset, std::uint64_t length) {
  const SOCKET s = static_cast<SOCKET>(socketHandle);
  constexpr std::size_t kStep = 256 * 1024;
  std::vector<char> buf(std::min<std::uint64_t>(length, kStep));
  std::uint64_t sent = 0;
  while (sent < length) {
    std::size_t want = std::size_t(std::min<std::uint64_t>(length - sent, buf.size()));
    std::size_t got = file.readAt(offset + sent, buf.data(), want);
    if (got == 0) break;  // the file is shorter than it was
    std::size_t at = 0;
    while (at < got) {
      int n = ::send(s, buf.data() + at, int(got - at), 0);
      if (n > 0) {
        at += std::size_t(n);
        continue;
      }
      if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        // The socket is non-blocking for the server's timed reads; wait
        // until it takes more.
        fd_set w;
        FD_ZERO(&w);
        FD_SET(s, &w);
        if (::select(0, nullptr, &w, nullptr, nullptr) != SOCKET_ERROR) continue;
      }
      return sent + at;
    }
    sent += got;
  }
  return sent;
}

}  // namespace vintor::platform

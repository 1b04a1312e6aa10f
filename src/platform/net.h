// The sockets underneath the local server: the setting a listening socket
// needs before it binds, and the optional zero-copy way of sending a file.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "platform/file.h"

namespace vintor::platform {

// The native handle of a socket.
using SocketHandle = std::intptr_t;

// Called between opening the listening socket and binding it. A restart must
// be able to bind while old connections linger, and a second program must
// never bind a port that is being listened on.
Error prepareListener(SocketHandle listener);

// Whether sendFile can hand a file's bytes to the system directly here.
// Where it cannot, callers send what ReadFile::readAt gives them.
bool canSendFile();
// Sends length bytes of the file from offset to the connected socket without
// passing them through our memory, in blocking or non-blocking mode; waits
// while the socket is full, with no time limit. sent counts the bytes that
// went: fewer than length when the file ended early (an error) or the socket
// failed.
Error sendFile(SocketHandle socket, const ReadFile& file, std::uint64_t offset, std::uint64_t length,
               std::uint64_t& sent);

// Raises this process's soft limit on open descriptors to its hard limit,
// so that connections and files have all the room the system grants; the
// limit now in force, 0 where the system sets none of this kind.
std::uint64_t raiseOpenFileLimit();

}  // namespace vintor::platform

// The sockets underneath the local server: the setting a listening socket
// needs before it binds, waits on a connection with a time limit, whose
// process is at the other end, and the optional zero-copy way of sending a
// file.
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

// What a wait on a socket came to: bytes (or the peer's close, or a failure
// that the next read reports) are there to read; the time ran out first; or
// the wait itself failed.
enum class Readable { yes, timedOut, failed };

// Waits until the connected socket has something to read, at most
// timeoutMs milliseconds (no limit when negative).
Readable waitReadable(SocketHandle socket, int timeoutMs);

// Ends both directions of a connection that another thread may be waiting
// on or reading from; that thread's wait or read returns at once. The
// handle stays open, for the thread that owns it to close.
void interruptSocket(SocketHandle socket);

// Whose process something on the loopback belongs to, compared with the
// user this process runs as: the same user, another user, or not to be told
// (the system keeps no record of it here, or the peer is already gone).
enum class PeerUser { ours, other, unknown };

// The user of the process at the other end of a connected loopback socket.
PeerUser peerUser(SocketHandle connected);
// The user of the process listening on this TCP port of 127.0.0.1 (or of
// every address).
PeerUser listenerUser(std::uint16_t port);

// Whether sendFile can hand a file's bytes to the system directly here.
// Where it cannot, callers send what ReadFile::readAt gives them.
bool canSendFile();

// Acknowledges the data read so far at once instead of with the next answer
// (TCP_QUICKACK, which the system clears again on its own); nothing where the
// system has no such setting.
void acknowledgeAtOnce(SocketHandle socket);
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

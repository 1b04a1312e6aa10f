// One accepted connection, served on its own thread until it closes; the
// places under the listener's cap; and the one io_context of the server,
// whose thread runs the accepts.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "http/server.h"
#include "platform/net.h"

namespace vintor::http::detail {

class Place;

// The connections of one listener as its cap sees them: how many are open,
// and which of them wait idle for a request, oldest first. When every place
// is taken, a new connection takes the place of the oldest idle one, which
// is closed for it: a crowd of connections that send nothing can never keep
// the page out.
class Places : public std::enable_shared_from_this<Places> {
 public:
  explicit Places(int cap) : cap_(std::max(1, cap)) {}
  // A place for the connection on this socket; null when every place is at
  // work (none idle to give way), and the connection is then to be closed.
  std::unique_ptr<Place> admit(platform::SocketHandle socket);

 private:
  friend class Place;
  struct Entry {
    platform::SocketHandle socket;
    bool idle = false;
    bool closedForRoom = false;
    std::list<Entry*>::iterator at;
  };
  // A connection closed for room keeps its thread until its wait wakes;
  // until then it still holds its socket, so only a few may be on their way
  // out at once.
  int ceiling() const { return cap_ + std::max(1, cap_ / 8); }
  // Closes the oldest idle connection that has no request waiting, if the
  // ceiling allows one more on its way out; false when none could go.
  bool closeOldestIdleLocked();

  std::mutex mu_;
  std::condition_variable room_;  // a connection ended, or began to wait idle
  const int cap_;
  int open_ = 0;     // connections with a place, those on their way out included
  int leaving_ = 0;  // closed for room, their threads not yet ended
  std::list<Entry*> idle_;
};

// One connection's place, held by its thread for the connection's life.
class Place {
 public:
  Place(std::shared_ptr<Places> places, platform::SocketHandle socket);
  ~Place();
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  // The connection waits for a request from now on, and may be closed to
  // make room; false when it already has been.
  bool idle();
  // The connection has input to read, or is about to close its socket: no
  // one else may touch the socket from now on.
  void busy();

 private:
  std::shared_ptr<Places> places_;
  Places::Entry entry_;
};

// The server's io_context: one for the process, run by a thread of its own.
// That thread only starts accepts and passes their outcomes on to the
// listener that waits for them, so it never blocks. Connections read and
// write their sockets on their own threads and never touch it. Made on
// first use and never destroyed, since connection threads may outlive
// everything else. Throws std::system_error when its thread cannot be
// started.
boost::asio::io_context& ioContext();

// The io_context that accepted connections' sockets belong to, which no
// thread runs: connections make only blocking calls, on their own threads.
// On the server's io_context each socket would be watched by its thread,
// which the system then woke for every request that came in on one, at the
// cost of the client that sent it. Made on first use, never destroyed.
boost::asio::io_context& connectionContext();

struct Completed {
  boost::system::error_code ec;
  std::size_t bytes = 0;  // what the operation moved, for reads and writes
};

// Where an operation's outcome goes and its waiter waits.
struct Waiting {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Completed result;
};

// The completion handler that await gives an operation: for operations that
// report an error code alone, or with the bytes moved.
struct Notify {
  std::shared_ptr<Waiting> w;  // shared, so the handler never touches what the waiter has left
  void operator()(boost::system::error_code ec, std::size_t bytes = 0) const {
    std::lock_guard<std::mutex> l(w->mu);
    w->result = {ec, bytes};
    w->done = true;
    w->cv.notify_one();
  }
};

// Starts one asynchronous operation on `executor` (the socket's strand,
// where its other operations and its timer run too) and blocks the calling
// thread until it completes. `start` is given the completion handler and
// runs on that executor.
template <class Executor, class Start>
Completed await(const Executor& executor, Start start) {
  auto w = std::make_shared<Waiting>();
  boost::asio::post(executor, [w, start = std::move(start)]() mutable { start(Notify{w}); });
  std::unique_lock<std::mutex> l(w->mu);
  w->cv.wait(l, [&] { return w->done; });
  return w->result;
}

// Serves requests on the socket until the connection ends. Blocks; uses
// only what it is given, nothing of the listener but its place.
void serveConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Handler> handler, Options opt,
                     Place& place);

}  // namespace vintor::http::detail

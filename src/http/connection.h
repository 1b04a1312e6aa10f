// One accepted connection, served on its own thread until it closes, and the
// one io_context of the server under every socket.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "http/server.h"

namespace vintor::http::detail {

// The server's io_context: one for the process, run by a thread of its own.
// That thread only starts socket operations and passes their outcomes on to
// the threads that wait for them, so it never blocks; a connection costs
// its socket and nothing more. Made on first use and never destroyed, since
// connection threads may outlive everything else. Throws std::system_error
// when its thread cannot be started.
boost::asio::io_context& ioContext();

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
// only what it is given, nothing of the listener.
void serveConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Handler> handler, Options opt);

}  // namespace vintor::http::detail

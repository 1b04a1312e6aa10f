// The listening socket and its accept loop. Each accepted connection gets a
// thread of its own and shares nothing with the listener but its place
// under the cap, so the listener may stop (or go away) while connections are
// still served. Accept failures never end serving; a connection beyond the
// cap takes the place of the oldest idle one, or is closed at once.
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "http/connection.h"
#include "http/server.h"
#include "platform/net.h"

namespace vintor::http {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// The acceptor, kept alive by whatever still refers to it: the listener, a
// posted cancel or close.
struct Shared {
  explicit Shared(asio::io_context& ioc) : acceptor(asio::make_strand(ioc)) {}
  tcp::acceptor acceptor;
  std::atomic<bool> stopped{false};
};

class TcpListener final : public Listener {
 public:
  explicit TcpListener(asio::io_context& ioc) : s_(std::make_shared<Shared>(ioc)) {}
  ~TcpListener() override { close(); }

  Error open(const std::string& host, std::uint16_t port) {
    const std::string where = "listen tcp " + host + ":" + std::to_string(port) + ": ";
    error_code ec;
    auto addr = asio::ip::make_address_v4(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec) return Error::of(where + "not an IPv4 address");
    tcp::endpoint ep(addr, port);
    auto fail = [&](const char* what) { return Error::of(where + what + ": " + ec.message()); };
    tcp::acceptor& a = s_->acceptor;
    a.open(ep.protocol(), ec);
    if (ec) return fail("socket");
    if (Error e = platform::prepareListener(static_cast<platform::SocketHandle>(a.native_handle())); e.failed())
      return Error::of(where + "setsockopt: " + e.msg);
    a.bind(ep, ec);
    if (ec) return fail("bind");
    a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    port_ = a.local_endpoint(ec).port();
    return {};
  }

  std::uint16_t port() const override { return port_; }

  Error serve(Handler handler, Options opt) override {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    auto places = std::make_shared<detail::Places>(opt.maxConnections);
    auto pause = kFirstPause;
    while (!s_->stopped) {
      tcp::socket socket(detail::connectionContext());
      error_code ec = detail::await(s_->acceptor.get_executor(), [this, &socket](auto done) {
        if (s_->stopped) return done(asio::error::operation_aborted);
        s_->acceptor.async_accept(socket, std::move(done));
      }).ec;
      if (s_->stopped) break;
      if (ec) {
        // Out of descriptors or memory for a moment, a client that gave up in
        // the queue, or anything else: serving goes on while the process
        // lives, a little later each time the failure repeats.
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
        continue;
      }
      pause = kFirstPause;
      auto place = places->admit(static_cast<platform::SocketHandle>(socket.native_handle()));
      if (!place) {
        // Every place at work: closed at once, so the connections being
        // served keep their threads and descriptors, and the program keeps
        // its own.
        socket.close(ec);
        continue;
      }
      start(std::move(socket), std::move(place), shared, opt);
    }
    close();
    return {};
  }

  void stop() override {
    s_->stopped = true;
    // On the acceptor's strand: an accept that is under way ends with it.
    asio::post(s_->acceptor.get_executor(), [s = s_] {
      error_code ec;
      s->acceptor.cancel(ec);
    });
  }

 private:
  static constexpr auto kFirstPause = std::chrono::milliseconds(5);
  static constexpr auto kLongestPause = std::chrono::milliseconds(1000);

  // Closes the acceptor on its strand, where an accept may still be under
  // way, and waits until it is closed, so the port is free on return.
  void close() {
    detail::await(s_->acceptor.get_executor(), [s = s_](auto done) {
      error_code ec;
      s->acceptor.close(ec);
      done(ec);
    });
  }

  static void start(tcp::socket socket, std::unique_ptr<detail::Place> place, std::shared_ptr<const Handler> handler,
                    Options opt) {
    try {
      std::thread([socket = std::move(socket), place = std::move(place), handler = std::move(handler),
                   opt]() mutable { detail::serveConnection(std::move(socket), std::move(handler), opt, *place); })
          .detach();
    } catch (const std::system_error&) {
      // No thread to be had: this one connection is closed; the others go on.
    }
  }

  std::shared_ptr<Shared> s_;
  std::uint16_t port_ = 0;
};

}  // namespace

Outcome<std::unique_ptr<Listener>> Listener::open(const std::string& host, std::uint16_t port) {
  asio::io_context* ioc = nullptr;
  try {
    ioc = &detail::ioContext();
  } catch (const std::system_error& e) {
    return Error::of(std::string("listen tcp: ") + e.what());
  }
  auto l = std::make_unique<TcpListener>(*ioc);
  if (Error e = l->open(host, port); e.failed()) return e;
  return std::unique_ptr<Listener>(std::move(l));
}

}  // namespace vintor::http

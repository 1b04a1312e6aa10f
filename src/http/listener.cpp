// The listening socket and its accept loop. Each accepted connection gets an
// io_context and a thread of its own and shares nothing with the listener,
// so the listener may stop (or go away) while connections are still served.
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "http/connection.h"
#include "http/server.h"
#include "platform/net.h"

namespace vintor::http {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Accept failures that pass by themselves (too many open files for a
// moment, a client that gave up in the queue): wait a little and go on
// rather than end the program's serving.
bool passing(const error_code& ec) {
  namespace e = asio::error;
  return ec == e::no_descriptors || ec == e::no_buffer_space || ec == e::no_memory ||
         ec == e::connection_aborted || ec == e::connection_reset || ec == e::interrupted ||
         ec == e::try_again || ec == e::would_block || ec == make_error_code(std::errc::too_many_files_open_in_system);
}

class TcpListener final : public Listener {
 public:
  TcpListener() : acceptor_(ioc_) {}
  ~TcpListener() override {
    error_code ec;
    acceptor_.close(ec);
  }

  bool open(const std::string& host, std::uint16_t port, std::string& err) {
    error_code ec;
    auto addr = asio::ip::make_address_v4(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec) {
      err = "listen tcp " + host + ":" + std::to_string(port) + ": not an IPv4 address";
      return false;
    }
    tcp::endpoint ep(addr, port);
    auto fail = [&](const char* what) {
      err = "listen tcp " + host + ":" + std::to_string(port) + ": " + what + ": " + ec.message();
      return false;
    };
    acceptor_.open(ep.protocol(), ec);
    if (ec) return fail("socket");
    if (Error e = platform::prepareListener(static_cast<platform::SocketHandle>(acceptor_.native_handle()))) {
      err = "listen tcp " + host + ":" + std::to_string(port) + ": setsockopt: " + e.msg;
      return false;
    }
    acceptor_.bind(ep, ec);
    if (ec) return fail("bind");
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    port_ = acceptor_.local_endpoint(ec).port();
    return true;
  }

  std::uint16_t port() const override { return port_; }

  std::string serve(Handler handler, Options opt) override {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    auto pause = std::chrono::milliseconds(5);
    while (!stopped_) {
      auto conn = std::make_unique<detail::Accepted>();
      error_code ec;
      acceptor_.async_accept(conn->socket, [&ec](const error_code& e) { ec = e; });
      ioc_.restart();
      ioc_.run();
      if (stopped_) break;
      if (ec) {
        if (!passing(ec)) return "accept tcp: " + ec.message();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
        continue;
      }
      pause = std::chrono::milliseconds(5);
      start(std::move(conn), shared, opt);
    }
    error_code ignored;
    acceptor_.close(ignored);
    return "";
  }

  void stop() override {
    stopped_ = true;
    // The acceptor belongs to the serving thread's io_context; cancel it there.
    asio::post(ioc_, [this] {
      error_code ec;
      acceptor_.cancel(ec);
    });
  }

 private:
  static void start(std::unique_ptr<detail::Accepted> conn, std::shared_ptr<const Handler> handler, Options opt) {
    try {
      std::thread([conn = std::move(conn), handler = std::move(handler), opt]() mutable {
        detail::serveConnection(*conn, std::move(handler), opt);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this one connection is closed; the others go on.
    }
  }

  asio::io_context ioc_{1};
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<Listener> Listener::open(const std::string& host, std::uint16_t port, std::string& err) {
  auto l = std::make_unique<TcpListener>();
  if (!l->open(host, port, err)) return nullptr;
  return l;
}

}  // namespace vintor::http

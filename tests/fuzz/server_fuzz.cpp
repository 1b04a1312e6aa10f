// The local server end to end: the input goes over a real loopback
// connection as a client's bytes, the server's handler reads bodies and
// serves content with validators and ranges, and whatever comes back must be
// a sequence of well-formed HTTP answers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "fuzz/fuzz_support.h"
#include "http/static_content.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::string_view kContent = "0123456789abcdefghijklmnopqrstuvwxyz";

void handle(vintor::http::Exchange& ex) {
  const std::string& path = ex.path();
  if (path == "/drop") return ex.drop();
  if (path == "/throw") throw std::runtime_error("handler failure");
  if (path == "/echo") {
    std::string body = ex.readBody(4096);
    return ex.send(200, body);
  }
  if (path == "/stream") {
    char buf[100];
    std::size_t total = 0;
    while (std::size_t n = ex.readSome(buf, sizeof buf)) total += n;
    if (!ex.sendHead(200, std::nullopt)) return;
    std::string t = std::to_string(total);
    ex.write(t.data(), t.size());
    return;
  }
  ex.setHeader("ETag", "\"v1\"");
  vintor::http::serveContent(ex, vintor::http::memoryContent(path == "/empty" ? "" : kContent), "text/plain",
                             784111777);
}

struct Server {
  std::unique_ptr<vintor::http::Listener> listener;
  std::thread thread;
  Server() {
    auto opened = vintor::http::Listener::open("127.0.0.1", 0);
    if (opened.failed()) vintor::fuzz::fail("listen", opened.error().msg);
    listener = std::move(opened.value());
    vintor::http::Options opt;
    opt.headerTimeoutMs = 3000;
    thread = std::thread([this, opt] {
      if (vintor::Error e = listener->serve(handle, opt); e.failed()) vintor::fuzz::fail("serve", e.msg);
    });
  }
  ~Server() {
    listener->stop();
    thread.join();
  }
};

// Sends the bytes, ends the sending side, and reads until the server closes
// (or 10 s pass: a server that never closes a finished connection is a fault).
std::string exchange(std::uint16_t port, std::string_view bytes) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  boost::system::error_code ec;
  // libFuzzer's timer signal may interrupt a blocking call; that is ours, not the server's.
  do {
    if (s.is_open()) s.close(ec);
    s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  } while (ec == asio::error::interrupted);
  if (ec) vintor::fuzz::fail("connect", ec.message());
  std::size_t sent = 0;
  do {
    sent += asio::write(s, asio::buffer(bytes.data() + sent, bytes.size() - sent), ec);
  } while (ec == asio::error::interrupted);  // any other error: the server closed early
  s.shutdown(tcp::socket::shutdown_send, ec);
  std::string got;
  bool closed = false;
  std::array<char, 16384> buf;
  std::function<void()> next = [&] {
    s.async_read_some(asio::buffer(buf), [&](boost::system::error_code e, std::size_t n) {
      got.append(buf.data(), n);
      if (e) {
        closed = true;
        return;
      }
      next();
    });
  };
  next();
  ioc.run_for(std::chrono::seconds(10));
  if (!closed) vintor::fuzz::fail("the server kept a finished connection open", bytes);
  return got;
}

// Every answer parses; a HEAD request's answers carry no body, so they are
// only checked for their status line.
void checkAnswers(std::string_view in, const std::string& out) {
  if (out.empty()) return;
  FUZZ_EXPECT(out.rfind("HTTP/1.1 ", 0) == 0, out);
  if (in.find("HEAD") != std::string_view::npos) return;
  boost::beast::flat_buffer buf;
  auto space = buf.prepare(out.size());
  std::memcpy(space.data(), out.data(), out.size());
  buf.commit(out.size());
  while (buf.size() > 0) {
    boost::beast::http::response_parser<boost::beast::http::string_body> p;
    p.body_limit(boost::none);
    p.eager(true);
    boost::beast::error_code ec;
    std::size_t used = p.put(buf.data(), ec);
    buf.consume(used);
    if (!ec && !p.is_done()) p.put_eof(ec);
    // An answer without a length runs to the close: it is the last one.
    FUZZ_EXPECT(!ec, std::string(ec.message()) + ": " + out);
    FUZZ_EXPECT(p.is_done(), out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = exchange(server.listener->port(), in);
  checkAnswers(in, out);
  return 0;
}

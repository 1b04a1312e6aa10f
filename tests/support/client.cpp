// The tests' HTTP client. The request bytes are written here by hand, so a
// test can send exactly what it means to (no Host, odd methods, chunked
// bodies); answers are read with Beast's parser under one deadline per exchange.
#include "support/client.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vintor::test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// 268,435,456 bytes; the ull makes the shift 64 bits wide. A body or header past its limit fails
// the parse, and readReply then returns an empty Reply.
constexpr std::uint64_t kBodyLimit = 256ull << 20;
constexpr std::uint32_t kHeaderLimit = 16u << 20;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The first match, ignoring case, or null. The pointer goes into the caller's list and lasts only
// as long as that list does.
const std::pair<std::string, std::string>* find(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers)
    if (beast::iequals(h.first, name)) return &h;
  return nullptr;
}

std::string formatRequest(std::string_view method, std::string_view target, const HeaderList& headers,
                          std::string_view body) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  // An empty Host value means no Host line: find sees the entry, so the default is not added, and
  // the loop below skips it.
  if (!find(headers, "Host")) out += "Host: 127.0.0.1:47322\r\n";
  for (const auto& [name, value] : headers) {
    if (beast::iequals(name, "Host") && value.empty()) continue;  // no Host at all
    out.append(name).append(": ").append(value).append("\r\n");
  }
  // A length or transfer encoding the caller gave goes out as it stands, even when it disagrees
  // with the body.
  if (!body.empty() && !find(headers, "Content-Length") && !find(headers, "Transfer-Encoding"))
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

// One connection driven synchronously. buf lives as long as the connection because a read may take
// in bytes beyond one answer, which the next readReply on it must see. ioc has to come before
// stream, which is built on it.
struct Wire {
  asio::io_context ioc{1};
  beast::tcp_stream stream{ioc};
  beast::flat_buffer buf;
  bool open = false;
  // Beast reads no more than the buffer's free room at a time; a small
  // buffer turns a large answer into thousands of tiny reads.
  Wire() { buf.reserve(64 * 1024); }

  // Runs one asynchronous operation to its end and returns its error. The operations are
  // asynchronous because expires_at has no effect on blocking calls. restart is needed because a
  // context that has run out of work stays stopped, and a later run would return at once.
  template <class Start>
  beast::error_code await(Start start) {
    beast::error_code result;
    try {
      start([&result](beast::error_code ec, auto&&...) { result = ec; });
      ioc.restart();
      ioc.run();
    } catch (const std::exception&) {
      // Beast's field store throws on a header value above 64 KiB.
      result = make_error_code(boost::system::errc::message_size);
    }
    return result;
  }

  bool connect(std::uint16_t port, Clock::time_point deadline) {
    stream.expires_at(deadline);
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    open = !await([&](auto done) { stream.async_connect(ep, std::move(done)); });
    beast::error_code ec;
    if (open) stream.socket().set_option(tcp::no_delay(true), ec);
    return open;
  }

  // Errors land in ec and are dropped, so this may also be called on a connection that never
  // opened or is already closed.
  void close() {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
    open = false;
  }

  // Writes the bytes; a failure is not final, since the server may have
  // answered (and closed) before taking the whole request.
  void writeAll(std::string_view bytes, Clock::time_point deadline) {
    stream.expires_at(deadline);
    await([&](auto done) { asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), std::move(done)); });
  }

  Reply readReply(bool head, Clock::time_point deadline) {
    for (;;) {
      // A parser reads a single message, so each round needs a new one.
      bhttp::response_parser<bhttp::string_body> p;
      p.header_limit(kHeaderLimit);
      p.body_limit(kBodyLimit);
      // An answer to HEAD may announce a Content-Length with no body behind it; without the skip
      // the read would wait for those bytes until the deadline.
      if (head) p.skip(true);
      stream.expires_at(deadline);
      if (await([&](auto done) { bhttp::async_read(stream, buf, p, std::move(done)); })) {
        close();
        return {};
      }
      auto& res = p.get();
      int status = res.result_int();
      // With 100 followed by 200, the first goes round the loop and the second is returned. The
      // deadline is a fixed moment, so interim answers don't extend it.
      if (status >= 100 && status < 200 && status != 101) continue;  // interim answer
      Reply r;
      r.status = status;
      for (const auto& f : res) r.headers.emplace_back(lower(f.name_string()), std::string(f.value()));
      r.body = std::move(res.body());
      // The server will take no more requests here; with open cleared, a later exchange returns an
      // empty Reply at once.
      if (!res.keep_alive()) close();
      return r;
    }
  }

  Reply exchange(std::string_view method, std::string_view target, const HeaderList& headers,
                 std::string_view body, Clock::time_point deadline) {
    if (!open) return {};
    writeAll(formatRequest(method, target, headers, body), deadline);
    return readReply(method == "HEAD", deadline);
  }
};

Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

// A missing header and one with an empty value both give ""; has tells them apart.
std::string Reply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return {};
}

bool Reply::has(std::string_view name) const {
  for (const auto& h : headers)
    if (beast::iequals(h.first, name)) return true;
  return false;
}

// Throws on a body that is not JSON, including the empty one left by a failed exchange.
nlohmann::json Reply::json() const { return nlohmann::json::parse(body); }

std::string pageKey(const std::string& page) {
  static const std::regex meta(R"re(<meta name="k" content="([^"]*)">)re");
  std::smatch m;
  return std::regex_search(page, m, meta) ? m[1].str() : std::string();
}

// One deadline covers connecting, writing and reading together.
Reply request(std::uint16_t port, std::string_view method, std::string_view target, const HeaderList& headers,
              std::string_view body, int timeoutMs) {
  auto deadline = after(timeoutMs);
  Wire w;
  if (!w.connect(port, deadline)) return {};
  Reply r = w.exchange(method, target, headers, body, deadline);
  w.close();
  return r;
}

// Returns the unparsed bytes, read until the server closes, an error comes or time runs out. A
// server that keeps the connection open therefore costs the whole timeout.
std::string rawExchange(std::uint16_t port, std::string_view bytes, int timeoutMs) {
  auto deadline = after(timeoutMs);
  Wire w;
  if (!w.connect(port, deadline)) return {};
  w.writeAll(bytes, deadline);
  std::string got;
  char chunk[16 * 1024];
  for (;;) {
    std::size_t n = 0;
    w.stream.expires_at(deadline);
    auto ec = w.await([&](auto done) {
      // await's own handler keeps only the error, so this wrapper saves the byte count before
      // passing the error on.
      w.stream.async_read_some(asio::buffer(chunk), [&n, done = std::move(done)](beast::error_code e, std::size_t k) mutable {
        n = k;
        done(e);
      });
    });
    got.append(chunk, n);
    if (ec) break;
  }
  w.close();
  return got;
}

struct Connection::Impl {
  Wire wire;
};

Connection::Connection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  // A failed connect is not reported here: open() is then false and send returns an empty Reply.
  impl_->wire.connect(port, after(10000));
}

Connection::~Connection() { impl_->wire.close(); }

Reply Connection::send(std::string_view method, std::string_view target, const HeaderList& headers,
                       std::string_view body, int timeoutMs) {
  return impl_->wire.exchange(method, target, headers, body, after(timeoutMs));
}

bool Connection::open() const { return impl_->wire.open; }

namespace {

// One context for all of them: a flood of hundreds must cost a socket each,
// not a socket and a context's descriptors each. Tests use them from one thread.
asio::io_context& idleContext() {
  static asio::io_context ioc{1};
  return ioc;
}

}  // namespace

struct IdleConnection::Impl {
  tcp::socket sock{idleContext()};
  bool connected = false;
};

IdleConnection::IdleConnection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  impl_->sock.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  impl_->connected = !ec;
}

IdleConnection::~IdleConnection() = default;

bool IdleConnection::connected() const { return impl_->connected; }

// closed stays empty while nothing has happened, becomes true on an error or end of stream, and
// false when a byte arrives. run_for returns early once the receive completes.
bool IdleConnection::closedWithin(int ms) {
  // Any byte that comes instead is not a close.
  char c;
  std::optional<bool> closed;
  impl_->sock.async_receive(asio::buffer(&c, 1),
                            [&closed](boost::system::error_code ec, std::size_t n) { closed = ec || n == 0; });
  asio::io_context& ioc = idleContext();
  ioc.restart();
  ioc.run_for(std::chrono::milliseconds(ms));
  if (!closed) {
    boost::system::error_code ignored;
    // The pending handler writes to c and closed on this stack, so it is cancelled and run to
    // completion before returning.
    impl_->sock.cancel(ignored);
    ioc.restart();
    ioc.run();
    return false;
  }
  return *closed;
}

bool waitPortUsable(std::uint16_t port, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  for (;;) {
    // Made anew each round, so the probe is closed, and the port free again, before the caller
    // goes on.
    asio::io_context ioc;
    boost::system::error_code ec;
    asio::ip::tcp::acceptor probe(ioc);
    probe.open(ep.protocol(), ec);
    // Lets the bind succeed over old connections still in TIME_WAIT.
    if (!ec) probe.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) probe.bind(ep, ec);
    if (!ec) return true;
    asio::ip::tcp::socket s(ioc);
    s.connect(ep, ec);
    if (!ec) return true;  // a live listener: that is what a second start expects
    // Checked after an attempt, so there is at least one. With 500 ms the tries fall at about 0,
    // 200, 400 and 600, and the last returns false.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace vintor::test

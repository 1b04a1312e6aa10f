// The session of one connection: read a request's head under the header
// time limit, hand it to the handler, finish the answer, and loop while the
// connection can be reused. Bodies are read only as far as the handler asks.
#include "http/connection.h"

#include <array>
#include <chrono>
#include <optional>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/text.h"
#include "http/request_parser.h"
#include "http/url.h"
#include "platform/file.h"
#include "platform/net.h"

namespace vintor::http::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Parser = RequestParser;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::size_t kReadSize = 64 * 1024;
// How long a closing connection keeps swallowing what the client still sends,
// so that its unread bytes do not turn our close into a reset that would
// destroy the answer before the client reads it.
constexpr auto kLinger = std::chrono::seconds(2);

bool isParseError(const beast::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

std::string reasonOf(int status) {
  std::string_view r = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  if (r.empty() || r.front() == '<') return "Unknown";
  return std::string(r);
}

// A header value can never end the header line early.
void appendValue(std::string& out, std::string_view v) {
  for (char c : v) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

std::string plainAnswer(int status, std::string_view msg) {
  std::string body(msg);
  body.push_back('\n');
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "X-Content-Type-Options: nosniff\r\n";
  out += "Connection: close\r\n";
  out += "Date: " + httpDate(nowSeconds()) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return out + body;
}

class Conn {
 public:
  Conn(asio::io_context& ioc, tcp::socket socket, std::shared_ptr<const Handler> handler, Options opt)
      : ioc_(ioc), stream_(std::move(socket)), handler_(std::move(handler)), opt_(opt) {
    buf_.reserve(kReadSize);  // socket reads of a useful size, also for large bodies
    // A head and its body often go out as two writes; without this the second
    // waits for the peer's delayed acknowledgement.
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void run();

  beast::tcp_stream& stream() { return stream_; }
  beast::flat_buffer& buffer() { return buf_; }

  bool writeAll(std::string_view a, std::string_view b = {}) {
    std::array<asio::const_buffer, 2> bufs{asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size())};
    beast::error_code ec;
    asio::write(stream_, bufs, ec);
    return !ec;
  }

  platform::SocketHandle socketHandle() {
    return static_cast<platform::SocketHandle>(stream_.socket().native_handle());
  }

  void closeNow() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

 private:
  // Runs one asynchronous operation on this connection's own io_context to
  // its end; that is what lets the stream's expiry cut a slow read.
  template <class Start>
  beast::error_code await(Start start) {
    beast::error_code result;
    start([&result](beast::error_code ec, std::size_t) { result = ec; });
    ioc_.restart();
    ioc_.run();
    return result;
  }

  beast::error_code readHeader(Parser& p);
  bool waitForInput();
  bool serveOne(Parser& p, bool& linger);
  void refuse(const beast::error_code& ec);
  void lingerClose();

  asio::io_context& ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::shared_ptr<const Handler> handler_;
  Options opt_;
};

class Ex final : public Exchange {
 public:
  Ex(Conn& c, Parser& p, std::string path)
      : c_(c),
        p_(p),
        method_(p.method),
        target_(p.target),
        path_(std::move(path)),
        query_(parseQuery(targetQuery(target_))) {
    head_ = method_ == "HEAD";
    bodyDone_ = p.is_done();
    keepAlive_ = p.keep_alive();
    const std::string* expect = p.field("Expect");
    expectContinue_ = p.version >= 11 && expect && sameIgnoringCase(*expect, "100-continue");
  }

  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }
  const std::string& path() const override { return path_; }

  std::string query(std::string_view name) const override {
    for (const auto& [k, v] : query_)
      if (k == name) return v;
    return {};
  }
  bool hasQuery(std::string_view name) const override {
    for (const auto& kv : query_)
      if (kv.first == name) return true;
    return false;
  }
  std::string header(std::string_view name) const override {
    const std::string* v = p_.field(name);
    return v ? *v : std::string();
  }
  bool hasHeader(std::string_view name) const override { return p_.field(name) != nullptr; }
  std::vector<std::pair<std::string, std::string>> headers() const override { return p_.fields; }

  std::string readBody(std::size_t limit) override;
  std::size_t readSome(char* buf, std::size_t n) override;
  std::int64_t contentLength() const override {
    auto n = p_.content_length();
    return n ? static_cast<std::int64_t>(*n) : -1;
  }

  void drop() override {
    dropped_ = true;
    answered_ = true;
    c_.closeNow();
  }

  void setHeader(std::string_view name, std::string_view value) override { res_.set(name, value); }
  void removeHeader(std::string_view name) override { res_.erase(name); }
  std::string answerHeader(std::string_view name) const override {
    auto it = res_.find(name);
    return it == res_.end() ? std::string() : std::string(it->value());
  }

  void send(int status, std::string_view body) override {
    if (answered_) return;
    writeHead(status, body.size(), body);
  }
  bool sendHead(int status, std::optional<std::uint64_t> length) override {
    if (answered_) return false;
    return writeHead(status, length, {});
  }
  bool write(const char* data, std::size_t n) override;
  bool writeFile(const platform::ReadFile& file, std::uint64_t offset, std::uint64_t length) override;
  bool answered() const override { return answered_; }

  // After the handler: completes the answer; true when the connection can
  // carry another request.
  bool finish(bool threw);
  bool inputLeft() const { return !bodyDone_ && !dropped_; }

 private:
  bool writeHead(int status, std::optional<std::uint64_t> length, std::string_view body);
  std::string formatHead(int status) const;

  Conn& c_;
  Parser& p_;
  std::string method_, target_, path_;
  std::vector<std::pair<std::string, std::string>> query_;
  bool head_ = false, bodyDone_ = true, keepAlive_ = true, expectContinue_ = false;
  bool continueSent_ = false, bodyBroken_ = false;

  bhttp::fields res_;
  bool answered_ = false, bodyAllowed_ = true, closeAfter_ = false, broken_ = false, dropped_ = false;
  std::optional<std::uint64_t> remaining_;  // body bytes still owed under a Content-Length
};

std::size_t Ex::readSome(char* buf, std::size_t n) {
  if (n == 0 || bodyDone_ || bodyBroken_ || dropped_) return 0;
  if (expectContinue_ && !continueSent_ && !answered_) {
    continueSent_ = true;
    if (!c_.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      bodyBroken_ = true;
      return 0;
    }
  }
  for (;;) {
    p_.offer(buf, n);
    beast::error_code ec;
    bhttp::read_some(c_.stream(), c_.buffer(), p_, ec);
    std::size_t got = n - p_.room();
    p_.offer(nullptr, 0);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (p_.is_done()) bodyDone_ = true;
    if (ec) bodyBroken_ = true;
    if (got > 0 || bodyDone_ || bodyBroken_) return got;
  }
}

std::string Ex::readBody(std::size_t limit) {
  constexpr std::size_t kStep = 64 * 1024;
  std::string out;
  while (out.size() < limit) {
    std::size_t old = out.size();
    std::size_t want = std::min(limit - old, kStep);
    out.resize(old + want);
    std::size_t got = readSome(out.data() + old, want);
    out.resize(old + got);
    if (got == 0) break;
  }
  return out;
}

std::string Ex::formatHead(int status) const {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\n";
  for (const auto& f : res_) {
    out.append(f.name_string());
    out += ": ";
    appendValue(out, f.value());
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

bool Ex::writeHead(int status, std::optional<std::uint64_t> length, std::string_view body) {
  answered_ = true;
  bodyAllowed_ = status >= 200 && status != 204 && status != 304;
  if (!bodyAllowed_) {
    res_.erase(bhttp::field::content_length);
    remaining_.reset();
  } else if (length) {
    res_.set(bhttp::field::content_length, std::to_string(*length));
    remaining_ = head_ ? 0 : *length - body.size();
  } else {
    res_.erase(bhttp::field::content_length);
    if (!head_) closeAfter_ = true;  // the body runs until the connection closes
    remaining_.reset();
  }
  if (sameIgnoringCase(answerHeader("Connection"), "close") || !bodyDone_ || !keepAlive_) closeAfter_ = true;
  res_.erase(bhttp::field::connection);
  if (closeAfter_) {
    res_.set(bhttp::field::connection, "close");
  } else if (p_.version == 10) {
    res_.set(bhttp::field::connection, "keep-alive");
  }
  if (res_.find(bhttp::field::date) == res_.end()) res_.set(bhttp::field::date, httpDate(nowSeconds()));
  std::string_view payload = bodyAllowed_ && !head_ ? body : std::string_view{};
  if (!c_.writeAll(formatHead(status), payload)) {
    broken_ = true;
    return false;
  }
  return true;
}

bool Ex::write(const char* data, std::size_t n) {
  if (dropped_ || broken_) return false;
  if (!answered_ && !writeHead(200, std::nullopt, {})) return false;
  if (!bodyAllowed_ || head_) return true;  // nothing of a body goes out; not the caller's fault
  std::size_t take = n;
  bool over = false;
  if (remaining_) {
    if (n > *remaining_) {
      take = static_cast<std::size_t>(*remaining_);
      over = true;
    }
    *remaining_ -= take;
  }
  if (take > 0 && !c_.writeAll(std::string_view(data, take))) {
    broken_ = true;
    return false;
  }
  return !over;
}

bool Ex::writeFile(const platform::ReadFile& file, std::uint64_t offset, std::uint64_t length) {
  if (dropped_ || broken_) return false;
  if (!answered_ && !writeHead(200, std::nullopt, {})) return false;
  if (!bodyAllowed_ || head_) return true;
  // Without the system's own file sending, the bytes go as read, through write.
  if (!platform::canSendFile()) return Exchange::writeFile(file, offset, length);
  std::uint64_t take = length;
  bool over = false;
  if (remaining_ && length > *remaining_) {
    take = *remaining_;
    over = true;
  }
  std::uint64_t sent = 0;
  if (take > 0) (void)platform::sendFile(c_.socketHandle(), file, offset, take, sent);
  if (remaining_) *remaining_ -= sent;
  if (sent < take) {
    // The peer went or the file ended early; either way this connection
    // cannot carry the rest of the answer.
    broken_ = true;
    return false;
  }
  return !over;
}

bool Ex::finish(bool threw) {
  if (dropped_) return false;
  if (!answered_) {
    if (threw) closeAfter_ = true;
    plainError(*this, 500, "Internal Server Error");
  }
  if (threw || broken_ || closeAfter_ || !bodyDone_) return false;
  // An answer shorter than its Content-Length leaves the client waiting for
  // bytes that never come; only a close tells it.
  return !(remaining_ && *remaining_ > 0);
}

beast::error_code Conn::readHeader(Parser& p) {
  if (opt_.headerTimeoutMs > 0) stream_.expires_after(std::chrono::milliseconds(opt_.headerTimeoutMs));
  auto ec = await([&](auto done) { bhttp::async_read_header(stream_, buf_, p, std::move(done)); });
  stream_.expires_never();
  return ec;
}

// Between requests a kept-alive connection may idle as long as it likes; the
// header limit starts with the next request's first byte.
bool Conn::waitForInput() {
  auto space = buf_.prepare(16 * 1024);
  std::size_t got = 0;
  auto ec = await([&](auto done) {
    stream_.async_read_some(space, [&got, done = std::move(done)](beast::error_code e, std::size_t n) mutable {
      got = n;
      done(e, n);
    });
  });
  buf_.commit(got);
  return !ec || got > 0;
}

void Conn::refuse(const beast::error_code& ec) {
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || !isParseError(ec)) {
    closeNow();  // the peer went, or the header time ran out
    return;
  }
  if (ec == bhttp::error::header_limit) {
    writeAll(plainAnswer(431, "Request Header Fields Too Large"));
  } else {
    writeAll(plainAnswer(400, "Bad Request"));
  }
  lingerClose();
}

bool Conn::serveOne(Parser& p, bool& linger) {
  linger = false;
  auto path = percentDecode(targetPath(p.target), false);
  if (!path) {
    writeAll(plainAnswer(400, "Bad Request"));
    linger = true;
    return false;
  }
  Ex ex(*this, p, std::move(*path));
  bool threw = false;
  try {
    (*handler_)(ex);
  } catch (...) {
    threw = true;  // one failed request must never take the process down
  }
  bool keep = ex.finish(threw);
  linger = ex.inputLeft();
  return keep;
}

void Conn::lingerClose() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  auto until = Clock::now() + kLinger;
  std::array<char, 16 * 1024> junk;
  while (stream_.socket().is_open() && Clock::now() < until) {
    stream_.expires_at(until);
    auto e = await([&](auto done) { stream_.async_read_some(asio::buffer(junk), std::move(done)); });
    if (e) break;
  }
  stream_.expires_never();
  closeNow();
}

void Conn::run() {
  bool first = true;
  for (;;) {
    if (!first && buf_.size() == 0 && !waitForInput()) break;
    first = false;
    Parser p;
    p.header_limit(kHeaderLimit);
    p.body_limit(boost::none);  // the handler decides how much it reads
    if (auto ec = readHeader(p)) {
      refuse(ec);
      return;
    }
    bool linger = false;
    if (!serveOne(p, linger)) {
      if (linger) {
        lingerClose();
      } else {
        closeNow();
      }
      return;
    }
  }
  closeNow();
}

}  // namespace

void serveConnection(Accepted& conn, std::shared_ptr<const Handler> handler, Options opt) {
  Conn c(*conn.ioc, std::move(conn.socket), std::move(handler), opt);
  try {
    c.run();
  } catch (...) {
    // Nothing may leave a connection thread: the process would end with it.
    c.closeNow();
  }
}

}  // namespace vintor::http::detail

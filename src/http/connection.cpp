// The session of one connection: read a request's head under the header
// time limit, hand it to the handler, decide from its answer whether the
// connection carries another, and loop. Bodies are read only as far as the
// handler asks. The head reads run on the server's one io_context, whose
// timer cuts a late one; everything else blocks the connection's thread.
#include "http/connection.h"

#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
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
  Conn(tcp::socket socket, std::shared_ptr<const Handler> handler, Options opt)
      : stream_(std::move(socket)), handler_(std::move(handler)), opt_(opt) {
    buf_.reserve(kReadSize);  // socket reads of a useful size, also for large bodies
    // A head and its body often go out as two writes; without this the second
    // waits for the peer's delayed acknowledgement.
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
  }

  void run();

  beast::tcp_stream& stream() { return stream_; }
  beast::flat_buffer& buffer() { return buf_; }

  // Writes and body reads block this thread on the socket directly: no time
  // limit applies to them, and nothing else runs on the socket meanwhile.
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
  // What the session does after one exchange, decided from its answer.
  enum class Next { another, close, lingerThenClose };

  // One read on the server's io_context, cut at the deadline when one is
  // given: the stream's timer closes the socket under a read that is late.
  template <class Start>
  Completed timedRead(std::optional<Clock::time_point> deadline, Start start) {
    return await(stream_.get_executor(), [this, deadline, start = std::move(start)](auto done) mutable {
      if (deadline) stream_.expires_at(*deadline);
      start([this, done = std::move(done)](beast::error_code ec, std::size_t n) mutable {
        stream_.expires_never();
        done(ec, n);
      });
    });
  }

  beast::error_code readHeader(Parser& p);
  bool waitForInput();
  Next handle(Parser& p);
  void refuse(const beast::error_code& ec);
  void lingerClose();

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
        query_(parseQuery(targetQuery(target_))),
        head_(method_ == "HEAD") {
    input_ = p.is_done() ? Input::read : Input::unread;
    const std::string* expect = p.field("Expect");
    if (p.version >= 11 && expect && sameIgnoringCase(*expect, "100-continue")) continue_ = Continue::owed;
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
    answer_ = Answer::dropped;
    c_.closeNow();
  }

  void setHeader(std::string_view name, std::string_view value) override { res_.set(name, value); }
  void removeHeader(std::string_view name) override { res_.erase(name); }
  std::string answerHeader(std::string_view name) const override {
    auto it = res_.find(name);
    return it == res_.end() ? std::string() : std::string(it->value());
  }

  void send(int status, std::string_view body) override {
    if (answered()) return;
    writeHead(status, body.size(), body);
  }
  bool sendHead(int status, std::optional<std::uint64_t> length) override {
    if (answered()) return false;
    return writeHead(status, length, {});
  }
  bool write(const char* data, std::size_t n) override;
  bool writeFile(const platform::ReadFile& file, std::uint64_t offset, std::uint64_t length) override;
  bool answered() const override { return answer_ != Answer::none; }

  // After the handler: completes the answer; true when the connection can
  // carry another request.
  bool finish(bool threw);
  // Body bytes the client may still be sending.
  bool inputLeft() const { return input_ == Input::unread && answer_ != Answer::dropped; }

 private:
  // The request body: read to its end, not yet (or not all) read, or broken off.
  enum class Input { read, unread, broken };
  // An "Expect: 100-continue" that is owed its interim answer, or had it.
  enum class Continue { none, owed, sent };
  // The answer: not begun; its head sent on a connection that may be reused
  // (open) or that ends after it (closing); the peer gone while we wrote
  // (broken); or the connection closed without an answer (dropped).
  enum class Answer { none, open, closing, broken, dropped };

  bool writeHead(int status, std::optional<std::uint64_t> length, std::string_view body);
  std::string formatHead(int status) const;
  bool writing() const { return answer_ == Answer::open || answer_ == Answer::closing; }

  Conn& c_;
  Parser& p_;
  std::string method_, target_, path_;
  std::vector<std::pair<std::string, std::string>> query_;
  const bool head_;
  Input input_ = Input::read;
  Continue continue_ = Continue::none;

  bhttp::fields res_;
  Answer answer_ = Answer::none;
  bool bodyGoesOut_ = true;                  // the status allows a body and the method is not HEAD
  std::optional<std::uint64_t> remaining_;  // body bytes still owed under a Content-Length
};

std::size_t Ex::readSome(char* buf, std::size_t n) {
  if (n == 0 || input_ != Input::unread || answer_ == Answer::dropped) return 0;
  if (continue_ == Continue::owed && !answered()) {
    continue_ = Continue::sent;
    if (!c_.writeAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      input_ = Input::broken;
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
    if (p_.is_done()) input_ = Input::read;
    if (ec) input_ = Input::broken;
    if (got > 0 || input_ != Input::unread) return got;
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
  const bool bodyAllowed = status >= 200 && status != 204 && status != 304;
  bodyGoesOut_ = bodyAllowed && !head_;
  // The connection ends after this answer when the client or the handler
  // asks for it, when request bytes are left unread, or when the body's end
  // can only be told by the close.
  bool closing = sameIgnoringCase(answerHeader("Connection"), "close") || input_ != Input::read || !p_.keep_alive();
  if (!bodyAllowed) {
    res_.erase(bhttp::field::content_length);
    remaining_.reset();
  } else if (length) {
    res_.set(bhttp::field::content_length, std::to_string(*length));
    remaining_ = head_ ? 0 : *length - body.size();
  } else {
    res_.erase(bhttp::field::content_length);
    closing = closing || !head_;
    remaining_.reset();
  }
  res_.erase(bhttp::field::connection);
  if (closing) {
    res_.set(bhttp::field::connection, "close");
  } else if (p_.version == 10) {
    res_.set(bhttp::field::connection, "keep-alive");
  }
  if (res_.find(bhttp::field::date) == res_.end()) res_.set(bhttp::field::date, httpDate(nowSeconds()));
  answer_ = closing ? Answer::closing : Answer::open;
  if (!c_.writeAll(formatHead(status), bodyGoesOut_ ? body : std::string_view{})) {
    answer_ = Answer::broken;
    return false;
  }
  return true;
}

bool Ex::write(const char* data, std::size_t n) {
  if (!answered() && !writeHead(200, std::nullopt, {})) return false;
  if (!writing()) return false;
  if (!bodyGoesOut_) return true;  // nothing of a body goes out; not the caller's fault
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
    answer_ = Answer::broken;
    return false;
  }
  return !over;
}

bool Ex::writeFile(const platform::ReadFile& file, std::uint64_t offset, std::uint64_t length) {
  if (!answered() && !writeHead(200, std::nullopt, {})) return false;
  if (!writing()) return false;
  if (!bodyGoesOut_) return true;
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
    answer_ = Answer::broken;
    return false;
  }
  return !over;
}

bool Ex::finish(bool threw) {
  if (answer_ == Answer::dropped) return false;
  if (!answered()) {
    if (threw) setHeader("Connection", "close");
    plainError(*this, 500, "Internal Server Error");
  }
  // An answer shorter than its Content-Length leaves the client waiting for
  // bytes that never come; only a close tells it.
  return !threw && answer_ == Answer::open && !(remaining_ && *remaining_ > 0);
}

beast::error_code Conn::readHeader(Parser& p) {
  std::optional<Clock::time_point> deadline;
  if (opt_.headerTimeoutMs > 0) deadline = Clock::now() + std::chrono::milliseconds(opt_.headerTimeoutMs);
  return timedRead(deadline, [&](auto done) { bhttp::async_read_header(stream_, buf_, p, std::move(done)); }).ec;
}

// Between requests a kept-alive connection may idle as long as it likes; the
// header limit starts with the next request's first byte.
bool Conn::waitForInput() {
  auto space = buf_.prepare(16 * 1024);
  Completed r = timedRead(std::nullopt, [&](auto done) { stream_.async_read_some(space, std::move(done)); });
  buf_.commit(r.bytes);
  return !r.ec || r.bytes > 0;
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

// Hands one request to the handler and finishes its answer.
Conn::Next Conn::handle(Parser& p) {
  auto path = percentDecode(targetPath(p.target), false);
  if (!path) {
    writeAll(plainAnswer(400, "Bad Request"));
    return Next::lingerThenClose;
  }
  Ex ex(*this, p, std::move(*path));
  bool threw = false;
  try {
    (*handler_)(ex);
  } catch (...) {
    threw = true;  // one failed request must never take the process down
  }
  if (ex.finish(threw)) return Next::another;
  return ex.inputLeft() ? Next::lingerThenClose : Next::close;
}

void Conn::lingerClose() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  auto until = Clock::now() + kLinger;
  std::array<char, 16 * 1024> junk;
  while (stream_.socket().is_open() && Clock::now() < until) {
    auto r = timedRead(until, [&](auto done) { stream_.async_read_some(asio::buffer(junk), std::move(done)); });
    if (r.ec) break;
  }
  closeNow();
}

// The session: read a request's head, handle it, decide from the answer
// whether the connection carries another, and loop.
void Conn::run() {
  for (;;) {
    Parser p;
    p.header_limit(kHeaderLimit);
    p.body_limit(boost::none);  // the handler decides how much it reads
    if (auto ec = readHeader(p)) return refuse(ec);
    switch (handle(p)) {
      case Next::another:
        if (buf_.size() > 0 || waitForInput()) continue;
        return closeNow();
      case Next::close:
        return closeNow();
      case Next::lingerThenClose:
        return lingerClose();
    }
  }
}

}  // namespace

boost::asio::io_context& ioContext() {
  static asio::io_context* const ioc = [] {
    auto c = std::make_unique<asio::io_context>();
    std::thread([c = c.get()] {
      auto work = asio::make_work_guard(*c);
      for (;;) {
        try {
          c->run();
          return;
        } catch (...) {
          // A completion handler of ours never throws; should one, the
          // others must still be run.
        }
      }
    }).detach();
    return c.release();
  }();
  return *ioc;
}

void serveConnection(tcp::socket socket, std::shared_ptr<const Handler> handler, Options opt) {
  Conn c(std::move(socket), std::move(handler), opt);
  try {
    c.run();
  } catch (...) {
    // Nothing may leave a connection thread: the process would end with it.
    c.closeNow();
  }
}

}  // namespace vintor::http::detail

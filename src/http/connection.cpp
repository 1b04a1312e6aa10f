// The session of one connection: wait for a request within the idle limit,
// read its head under the header time limit, hand it to the handler, decide
// from its answer whether the connection carries another, and loop. Bodies
// are read only as far as the handler asks. Everything runs on the
// connection's own thread, on its own socket: the time limits are kept by
// waits on the socket, so a request never waits for another thread.
#include "http/connection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/log.h"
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
// Shared texts from this size on are sent from a file in memory.
constexpr std::size_t kSharedFromFile = 64 * 1024;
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

// Milliseconds from now until the deadline, none when it has passed.
int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

// The socket as the parser reads it while a head comes in: each read waits
// for bytes only until the deadline, and a late one fails with the time-out.
// A socket already seen readable is read at once.
class HeadStream {
 public:
  using executor_type = tcp::socket::executor_type;
  HeadStream(tcp::socket& s, Clock::time_point deadline, bool& readable)
      : s_(s), deadline_(deadline), readable_(readable) {}
  executor_type get_executor() { return s_.get_executor(); }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    if (readable_) {
      readable_ = false;
      return s_.read_some(buffers, ec);
    }
    auto handle = static_cast<platform::SocketHandle>(s_.native_handle());
    switch (platform::waitReadable(handle, msUntil(deadline_))) {
      case platform::Readable::yes: return s_.read_some(buffers, ec);
      case platform::Readable::timedOut: ec = beast::error::timeout; return 0;
      case platform::Readable::failed: break;
    }
    ec = asio::error::broken_pipe;
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  tcp::socket& s_;
  Clock::time_point deadline_;
  bool& readable_;
};

class Conn {
 public:
  Conn(tcp::socket socket, std::shared_ptr<const Handler> handler, Options opt, Place& place)
      : socket_(std::move(socket)), handler_(std::move(handler)), opt_(opt), place_(place), serial_(nextSerial()) {
    buf_.reserve(kReadSize);  // socket reads of a useful size, also for large bodies
    // A head and its body often go out as two writes; without this the second
    // waits for the peer's delayed acknowledgement.
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
  }

  void run();

  tcp::socket& socket() { return socket_; }
  std::uint64_t serial() const { return serial_; }
  beast::flat_buffer& buffer() { return buf_; }

  // Writes and body reads block this thread on the socket directly: no time
  // limit applies to them, and nothing else runs on the socket meanwhile.
  bool writeAll(std::string_view a, std::string_view b = {}) {
    std::array<asio::const_buffer, 2> bufs{asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size())};
    beast::error_code ec;
    asio::write(socket_, bufs, ec);
    return !ec;
  }

  platform::SocketHandle socketHandle() { return static_cast<platform::SocketHandle>(socket_.native_handle()); }

  // The system clears the quick acknowledgement again by itself: set anew after each read.
  void afterRead() {
    if (opt_.quickAck) platform::acknowledgeAtOnce(socketHandle());
  }

  // Whose process sent the requests, looked up once per connection.
  platform::PeerUser peerUser() {
    if (!peer_) peer_ = platform::peerUser(socketHandle());
    return *peer_;
  }

  void closeNow() {
    place_.busy();  // before the handle can be closed and reused
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  // What the session does after one exchange, decided from its answer.
  enum class Next { another, close, lingerThenClose };

  bool waitForRequest(int limitMs);
  beast::error_code readHeader(Parser& p, Clock::time_point deadline);
  Next handle(Parser& p);
  void refuse(const beast::error_code& ec);
  void lingerClose();

  tcp::socket socket_;
  beast::flat_buffer buf_;
  std::shared_ptr<const Handler> handler_;
  Options opt_;
  Place& place_;
  std::optional<platform::PeerUser> peer_;
  bool readable_ = false;  // a wait saw bytes (or the end) that no read has taken yet
  std::uint64_t serial_;

  static std::uint64_t nextSerial() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
  }
};

// One request and its answer on a connection: the handler's reads and
// writes go straight to the connection's socket.
class ConnectionExchange final : public Exchange {
 public:
  ConnectionExchange(Conn& c, Parser& p, std::string path)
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
  bool fromOtherUser() override { return c_.peerUser() == platform::PeerUser::other; }
  std::uint64_t connection() const override { return c_.serial(); }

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
  void sendShared(int status, const std::shared_ptr<const std::string>& body) override;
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

std::size_t ConnectionExchange::readSome(char* buf, std::size_t n) {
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
    bhttp::read_some(c_.socket(), c_.buffer(), p_, ec);
    c_.afterRead();
    std::size_t got = n - p_.room();
    p_.offer(nullptr, 0);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (p_.is_done()) input_ = Input::read;
    if (ec) input_ = Input::broken;
    if (got > 0 || input_ != Input::unread) return got;
  }
}

std::string ConnectionExchange::readBody(std::size_t limit) {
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

std::string ConnectionExchange::formatHead(int status) const {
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

bool ConnectionExchange::writeHead(int status, std::optional<std::uint64_t> length, std::string_view body) {
  const bool bodyAllowed = status >= 200 && status != 204 && status != 304;
  bodyGoesOut_ = bodyAllowed && !head_;
  // The connection ends after this answer when the client or the handler
  // asks for it, when request bytes are left unread, when the body's end
  // can only be told by the close, or when the request was refused: a
  // refused client has no claim on a place among the connections.
  bool closing = sameIgnoringCase(answerHeader("Connection"), "close") || input_ != Input::read ||
                 !p_.keep_alive() || status == 403;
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

bool ConnectionExchange::write(const char* data, std::size_t n) {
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

bool ConnectionExchange::writeFile(const platform::ReadFile& file, std::uint64_t offset, std::uint64_t length) {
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

// A file in memory of a shared text, made once by the first sender of it.
struct SharedFile {
  std::weak_ptr<const std::string> text;
  std::atomic<bool> sentOnce{false};
  std::once_flag made;
  std::shared_ptr<const platform::ReadFile> file;  // null when it could not be made
};

// The file of the shared text sent last; null for the text's first send,
// and when the file could not be made. One for the process: what is sent
// again and again is the snapshot of the moment, and the text before it is
// not sent again once a newer one is.
std::shared_ptr<const platform::ReadFile> sharedFileOf(const std::shared_ptr<const std::string>& text) {
  static std::mutex mu;
  static std::shared_ptr<SharedFile> last;
  std::shared_ptr<SharedFile> entry;
  {
    std::lock_guard<std::mutex> l(mu);
    // Compared by owner: a freed text's place may hold a new text, but its
    // owner stays apart while the weak reference lives.
    if (!last || last->text.owner_before(text) || text.owner_before(last->text)) {
      last = std::make_shared<SharedFile>();
      last->text = text;
    }
    entry = last;
  }
  // The first send copies the text into its socket, as any send would; a
  // file is made only for a text sent again (the same snapshot to many
  // pages), since making it costs a copy of its own, wasted on a text that
  // is replaced before anyone else asks for it.
  if (!entry->sentOnce.exchange(true)) return nullptr;
  // Outside the lock: senders of other texts need not wait for this copy.
  std::call_once(entry->made, [&] {
    std::unique_ptr<platform::ReadFile> f;
    if (!platform::ReadFile::holding(*text, f).failed()) entry->file = std::move(f);
  });
  return entry->file;
}

void ConnectionExchange::sendShared(int status, const std::shared_ptr<const std::string>& body) {
  if (answered()) return;
  // A small text goes out with its head in one write, which costs less than
  // a second call for the file; so does any text where the socket cannot be
  // handed a file.
  std::shared_ptr<const platform::ReadFile> file;
  if (body->size() >= kSharedFromFile && platform::canSendFile()) file = sharedFileOf(body);
  if (!file) return send(status, *body);
  if (writeHead(status, body->size(), {})) writeFile(*file, 0, body->size());
}

bool ConnectionExchange::finish(bool threw) {
  if (answer_ == Answer::dropped) return false;
  if (!answered()) {
    if (threw) setHeader("Connection", "close");
    plainError(*this, 500, "Internal Server Error");
  }
  // An answer shorter than its Content-Length leaves the client waiting for
  // bytes that never come; only a close tells it.
  return !threw && answer_ == Answer::open && !(remaining_ && *remaining_ > 0);
}

// Waits, at most limitMs (no limit when negative), for the first byte of a
// request; meanwhile the connection is idle, and the first to give way when
// a new one finds every place taken. False when it is to close.
bool Conn::waitForRequest(int limitMs) {
  if (buf_.size() > 0) return true;  // pipelined: the next request is here already
  if (!place_.idle()) return false;
  platform::Readable r = platform::waitReadable(socketHandle(), limitMs);
  place_.busy();
  readable_ = r == platform::Readable::yes;
  return readable_;
}

beast::error_code Conn::readHeader(Parser& p, Clock::time_point deadline) {
  HeadStream in(socket_, deadline, readable_);
  beast::error_code ec;
  bhttp::read_header(in, buf_, p, ec);
  afterRead();
  return ec;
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
  ConnectionExchange ex(*this, p, std::move(*path));
  bool threw = false;
  // One failed request must never take the process down; it answers 500,
  // and the log says which request and why, or nothing would.
  try {
    (*handler_)(ex);
  } catch (const std::exception& e) {
    threw = true;
    logLine("a request to " + ex.path() + " failed: " + e.what());
  } catch (...) {
    threw = true;
    logLine("a request to " + ex.path() + " failed");
  }
  if (ex.finish(threw)) return Next::another;
  return ex.inputLeft() ? Next::lingerThenClose : Next::close;
}

void Conn::lingerClose() {
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  auto until = Clock::now() + kLinger;
  std::array<char, 16 * 1024> junk;
  readable_ = false;
  HeadStream in(socket_, until, readable_);
  while (socket_.is_open() && Clock::now() < until) {
    in.read_some(asio::buffer(junk), ec);
    if (ec) break;
  }
  closeNow();
}

// The session: wait for a request, read its head, handle it, decide from
// the answer whether the connection carries another, and loop. The first
// request's head is due within the header limit from the connection's
// start; a later one may be awaited for the idle limit, and its head is
// then due within the header limit from its first byte.
void Conn::run() {
  const auto waitOf = [](int ms) { return ms > 0 ? ms : -1; };
  const auto dueIn = [](int ms) { return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::hours(24 * 365); };
  const auto start = Clock::now();
  for (bool first = true;; first = false) {
    if (!waitForRequest(first ? waitOf(opt_.headerTimeoutMs) : waitOf(opt_.idleTimeoutMs))) return closeNow();
    const auto deadline = (first ? start : Clock::now()) + dueIn(opt_.headerTimeoutMs);
    Parser p;
    p.header_limit(kHeaderLimit);
    p.body_limit(boost::none);  // the handler decides how much it reads
    if (auto ec = readHeader(p, deadline)) return refuse(ec);
    switch (handle(p)) {
      case Next::another:
        continue;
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

boost::asio::io_context& connectionContext() {
  static asio::io_context* const ioc = new asio::io_context();
  return *ioc;
}

// How long a newcomer may wait for connections closed for room to go.
constexpr auto kRoomWait = std::chrono::seconds(1);

std::unique_ptr<Place> Places::admit(platform::SocketHandle socket) {
  std::unique_lock<std::mutex> l(mu_);
  // At the cap a newcomer (perhaps the page, queued behind a flood) waits a
  // moment rather than being closed at once: for those on their way out to
  // end, and for the threads of connections accepted just before it, which
  // on a busy machine may not yet have said that they wait idle.
  auto until = std::chrono::steady_clock::now() + kRoomWait;
  while (open_ - leaving_ >= cap_ && !closeOldestIdleLocked()) {
    if (room_.wait_until(l, until) == std::cv_status::timeout) {
      if (open_ - leaving_ < cap_ || closeOldestIdleLocked()) break;
      return nullptr;
    }
  }
  auto place = std::make_unique<Place>(shared_from_this(), socket);
  ++open_;
  return place;
}

bool Places::closeOldestIdleLocked() {
  if (open_ >= ceiling()) return false;
  // The oldest idle connection gives way. Its thread wakes from its wait and
  // closes; its socket stays its own to close, so no handle is ever touched
  // after its owner let it go. One whose request has already come (its
  // thread not yet past the wait) is being served, not idle: the page's own
  // request must not give way to a flood behind it.
  auto it = std::find_if(idle_.begin(), idle_.end(), [](const Entry* e) {
    return platform::waitReadable(e->socket, 0) == platform::Readable::timedOut;
  });
  if (it == idle_.end()) return false;
  Entry* oldest = *it;
  idle_.erase(it);
  oldest->idle = false;
  oldest->closedForRoom = true;
  ++leaving_;
  platform::interruptSocket(oldest->socket);
  return true;
}

// Made under the lock of admit, which counts it.
Place::Place(std::shared_ptr<Places> places, platform::SocketHandle socket) : places_(std::move(places)) {
  entry_.socket = socket;
}

Place::~Place() {
  std::lock_guard<std::mutex> l(places_->mu_);
  if (entry_.idle) places_->idle_.erase(entry_.at);
  --places_->open_;
  if (entry_.closedForRoom) --places_->leaving_;
  places_->room_.notify_all();
}

bool Place::idle() {
  std::lock_guard<std::mutex> l(places_->mu_);
  if (entry_.closedForRoom) return false;
  if (!entry_.idle) {
    entry_.idle = true;
    entry_.at = places_->idle_.insert(places_->idle_.end(), &entry_);
    // A newcomer at the cap may be waiting for one to give way.
    places_->room_.notify_all();
  }
  return true;
}

void Place::busy() {
  std::lock_guard<std::mutex> l(places_->mu_);
  if (!entry_.idle) return;
  entry_.idle = false;
  places_->idle_.erase(entry_.at);
}

void serveConnection(tcp::socket socket, std::shared_ptr<const Handler> handler, Options opt, Place& place) {
  Conn c(std::move(socket), std::move(handler), opt, place);
  try {
    c.run();
  } catch (...) {
    // Nothing may leave a connection thread: the process would end with it.
    c.closeNow();
  }
}

}  // namespace vintor::http::detail

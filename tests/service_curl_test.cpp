// The libcurl transport under API against a small scripted HTTP server in
// this test: what goes on the wire, streaming both ways, connection reuse,
// and every way an exchange can go wrong.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "service/api.h"
#include "support/child.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace vintor {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Both sides of a comparison have to start from this value, the sender's in patternHash and the
// receiver's in Request, or equal bytes would give different hashes.
constexpr std::uint64_t kFnvStart = 1469598103934665603ull;

// The result of one piece is the start for the next, so the way the bytes are cut up does not
// matter: 2 bytes and then 3 give the same as 5 at once. The cast keeps bytes above 127 from being
// sign-extended.
std::uint64_t fnv(std::uint64_t h, const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ std::uint8_t(p[i])) * 1099511628211ull;
  return h;
}

// Depends on the position alone, so any piece can be made or checked without the ones before it.
// The first term repeats every 256 bytes; the second shifts it by one after each 4099, so that a
// lost or swapped block shows in the hash.
char patternByte(std::uint64_t i) { return char((i * 31 + i / 4099) & 0xff); }

// Bytes of the pattern, handed out in whatever pieces the reader asks for.
class PatternSource : public ByteSource {
 public:
  explicit PatternSource(std::uint64_t size) : size_(size) {}
  std::size_t read(char* buf, std::size_t n) override {
    // The minimum is taken in 64 bits and only then narrowed, which is fine because it can't
    // exceed n. At the end it becomes 0, which ends the body.
    std::size_t got = std::size_t(std::min<std::uint64_t>(n, size_ - at_));
    for (std::size_t i = 0; i < got; ++i) buf[i] = patternByte(at_ + i);
    at_ += got;
    return got;
  }

 private:
  std::uint64_t size_, at_ = 0;
};

// Works the expected hash out byte by byte, with no buffer of the full size. It can be compared
// with one taken in network-sized pieces because fnv carries its state across them.
std::uint64_t patternHash(std::uint64_t size) {
  std::uint64_t h = kFnvStart;
  for (std::uint64_t i = 0; i < size; ++i) {
    char c = patternByte(i);
    h = fnv(h, &c, 1);
  }
  return h;
}

struct Request {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;                                          // the first MiB
  std::uint64_t bodyLength = 0;
  // Covers the whole body, including what lies past the part kept in body, so large uploads can be
  // checked without holding them.
  std::uint64_t bodyHash = kFnvStart;
  // Stays false when the connection ends within the body. The server drops such a request without
  // recording it, so those returned by requests() have it set.
  bool complete = false;  // the whole declared body arrived

  // The name must be given in lower case, as that is how the names are stored. The first of
  // several equal headers wins, and only has() can tell an empty value from an absent one.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return "";
  }
  bool has(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return true;
    return false;
  }
};

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char& c : s) c = char(std::tolower(std::uint8_t(c)));
  return s;
}

// One accepted connection, as the handler sees it. Closing takes the
// server's lock: the server's destructor shuts the same socket down from
// another thread, and a socket object is not safe for concurrent use.
class Peer {
 public:
  // Keeps references only: the socket lives in the server's list and the mutex in the server, and
  // both outlast the thread that uses this object.
  Peer(tcp::socket& s, std::mutex& mu) : s_(s), mu_(mu) {}
  // Blocks until the bytes are handed over or the connection fails, and returns false then so that
  // a long handler can stop. It takes no lock, so a client that reads slowly does not hold up
  // other connections.
  bool write(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(s_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  // Errors go into ec and are ignored, since the client may already have gone. The mark set last
  // ends the loop in serve, which would otherwise try to read another request.
  void close() {
    std::lock_guard l(mu_);
    boost::system::error_code ec;
    s_.shutdown(tcp::socket::shutdown_both, ec);
    s_.close(ec);
    closed_ = true;
  }
  bool closed() const { return closed_; }

 private:
  tcp::socket& s_;
  std::mutex& mu_;
  bool closed_ = false;
};

// The blank line that ends the head follows extra directly, so each line in it must bring its own
// "\r\n". The status begins at offset 9, which one test relies on to replace the three digits.
std::string answer(int status, std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) + "\r\n" +
         std::string(body);
}

// A keep-alive HTTP/1.1 server on an ephemeral loopback port, a thread per
// connection. It reads each request whole (body hashed, not held) and then
// lets the handler write whatever it likes.
class TestServer {
 public:
  using Handler = std::function<void(const Request&, Peer&)>;

  // Port 0 lets the system pick a free one, so tests can run side by side. With readRequests false
  // the handler is called once with an empty Request and the connection's thread then ends.
  explicit TestServer(Handler h, bool readRequests = true)
      : handler_(std::move(h)), readRequests_(readRequests), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    // Started last, when the members it uses are set up: connections can come in from this point
    // on.
    accepting_ = std::thread([this] { acceptLoop(); });
  }
  ~TestServer() {
    // Has to come before the connection made below, so that acceptLoop sees it on waking and
    // returns instead of serving that connection.
    stopping_ = true;
    wake_.notify_all();
    boost::system::error_code ec;
    {
      // A blocking accept is not woken by closing the acceptor: connect once.
      tcp::socket poke(io_);
      poke.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    }
    // After this join no more sockets or threads can be added, so the two lists can be walked to
    // their ends.
    accepting_.join();
    acceptor_.close(ec);
    {
      std::lock_guard l(mu_);
      // A connection thread usually sits in a blocking read for the next request. Shutting the
      // socket down makes that read return, without which the joins below could wait for ever.
      for (auto& s : sockets_) s.shutdown(tcp::socket::shutdown_both, ec);
    }
    // Done without holding mu_, because a thread on its way out may still need it to record a
    // request or to leave hang.
    for (auto& t : threads_) t.join();
  }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The connection the destructor makes to itself is not counted, as acceptLoop returns before the
  // increment.
  int connections() const { return connections_; }
  // Returns a copy, so a test can index into it while other connections add more. A request is
  // recorded before its handler runs, so a client that has its answer will find its request here.
  std::vector<Request> requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  // Blocks until the test ends or `ms` pass; for handlers that hang.
  void hang(std::chrono::milliseconds ms = 30s) {
    std::unique_lock l(mu_);
    // The wait gives the mutex up while it lasts, so other connections and requests() go on
    // working. The destructor ends it early by setting stopping_.
    wake_.wait_for(l, ms, [this] { return stopping_.load(); });
  }

 private:
  void acceptLoop() {
    for (;;) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      ++connections_;
      std::lock_guard l(mu_);
      sockets_.push_back(std::move(s));
      // The reference goes to a thread and stays in use while later connections are added. That
      // works because a list does not move its elements; with a vector it could dangle at the next
      // push_back.
      tcp::socket& mine = sockets_.back();
      threads_.emplace_back([this, &mine] { serve(mine); });
    }
  }

  // Serves the requests of one connection in turn. buf lives outside the loop because a read may
  // bring in the start of the next request along with the end of this one.
  void serve(tcp::socket& s) {
    Peer peer(s, mu_);
    std::string buf;
    while (!stopping_ && !peer.closed()) {
      Request req;
      // Ends quietly when the client hangs up or the request breaks off, so the handler does not
      // see half a request.
      if (readRequests_ && !readRequest(s, buf, req)) return;
      if (readRequests_) {
        std::lock_guard l(mu_);
        // Recorded before the handler runs and so before any answer is written. Otherwise a test
        // could get its answer first and find the list one short.
        requests_.push_back(req);
      }
      handler_(req, peer);
      if (!readRequests_) return;
    }
  }

  // Appends what one blocking read gives, at least one byte. False covers both an error and the
  // orderly end of the connection, which callers treat alike.
  static bool fill(tcp::socket& s, std::string& buf) {
    char tmp[65536];
    boost::system::error_code ec;
    std::size_t n = s.read_some(asio::buffer(tmp), ec);
    if (ec || n == 0) return false;
    buf.append(tmp, n);
    return true;
  }

  // Reads on until a line end is in the buffer, then hands the line out without it. Whatever was
  // read beyond stays in buf for the next caller.
  static bool readLine(tcp::socket& s, std::string& buf, std::string& line) {
    std::size_t at;
    while ((at = buf.find("\r\n")) == std::string::npos)
      if (!fill(s, buf)) return false;
    line = buf.substr(0, at);
    buf.erase(0, at + 2);
    return true;
  }

  // Consumes exactly n bytes of body and leaves the rest in buf. It works through what is already
  // buffered first, since a blocking read for bytes that have arrived would hang.
  static bool take(tcp::socket& s, std::string& buf, std::uint64_t n, Request& req) {
    while (n > 0) {
      if (buf.empty() && !fill(s, buf)) return false;
      std::size_t k = std::size_t(std::min<std::uint64_t>(n, buf.size()));
      req.bodyHash = fnv(req.bodyHash, buf.data(), k);
      req.bodyLength += k;
      // Keeps at most 1 MiB of text. The last piece is cut to the room that remains, while the
      // hash and the length above have already taken it in full.
      if (req.body.size() < (1u << 20)) req.body.append(buf, 0, std::min(k, (1u << 20) - req.body.size()));
      buf.erase(0, k);
      n -= k;
    }
    return true;
  }

  static bool readRequest(tcp::socket& s, std::string& buf, Request& req) {
    std::string line;
    if (!readLine(s, buf, line)) return false;
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    // The target lies between the first and the last space. For "GET /a HTTP/1.1" these are at 3
    // and 6, so two characters are taken from position 4.
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (readLine(s, buf, line) && !line.empty()) {
      auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // Lowered here once, so that the lookups by name can compare exactly whatever spelling the
      // client used.
      req.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    if (lower(req.header("transfer-encoding")) == "chunked") {
      for (;;) {
        if (!readLine(s, buf, line)) return false;
        // Chunk sizes are written in hexadecimal: a line "1000" announces 4096 bytes.
        std::uint64_t size = std::stoull(line, nullptr, 16);
        if (size == 0) break;
        // The extra line read takes the line end that follows each chunk's data. Left in the
        // buffer, it would be taken for the size of the next chunk.
        if (!take(s, buf, size, req) || !readLine(s, buf, line)) return false;
      }
      // After the chunk of size 0 come optional trailer lines and a blank one. They are skipped so
      // that the next request on this connection starts at its first line.
      while (readLine(s, buf, line) && !line.empty()) {
      }
    } else if (req.has("content-length")) {
      if (!take(s, buf, std::stoull(req.header("content-length")), req)) return false;
    }
    // Reached also when the request has neither header, since such a request has no body and is
    // complete at the blank line.
    req.complete = true;
    return true;
  }

  Handler handler_;
  bool readRequests_;
  // Declared before the acceptor and the sockets, which are built on it. Members are destroyed in
  // reverse order, so it also outlives them.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread accepting_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  // Guards sockets_ and requests_ and serves the wait in hang. Peer borrows it to close a socket
  // that the destructor may be shutting down.
  std::mutex mu_;
  std::condition_variable wake_;
  std::list<tcp::socket> sockets_;
  std::vector<std::thread> threads_;
  std::vector<Request> requests_;
};

TestServer::Handler answering(int status, std::string body, std::string extra = "") {
  // Captures by value, as the handler runs on other threads long after the strings passed in are
  // gone.
  return [=](const Request&, Peer& p) { p.write(answer(status, body, extra)); };
}

// Binding to port 0 finds a free port, and letting go of it leaves one where a connection is
// refused. It also gives a port number to a program that has to be told one.
std::uint16_t closedPort() {
  asio::io_context io;
  tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();  // closed again when `a` goes
}

// ---- what goes on the wire ------------------------------------------------

TEST(CurlWire, MethodsLengthsAndHeaders) {
  TestServer server(answering(200, "{}"));
  API api(server.url(), "tok", makeTransport(10000));
  MemorySource mem("hello");
  PatternSource stream(70000);
  PatternSource sized(1234);
  // A POST without a body declares length 0, whereas GET and DELETE declare nothing. A known size
  // goes out as Content-Length, and only the source of unknown size needs chunked encoding.
  struct Case {
    const char* method;
    ByteSource* body;
    std::int64_t length;
    const char* contentLength;  // "" absent
    bool chunked;
    std::uint64_t received;
  } cases[] = {
      {"GET", nullptr, -1, "", false, 0},
      {"POST", nullptr, -1, "0", false, 0},
      {"POST", &mem, -1, "5", false, 5},
      {"POST", &stream, -1, "", true, 70000},
      {"PUT", &sized, 1234, "1234", false, 1234},
      {"DELETE", nullptr, -1, "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ASSERT_TRUE(api.call(c.method, "/api/organizer/x?a=1", c.body, c.length, nullptr, nullptr).ok());
    // The call has returned with the answer, and requests are recorded before they are answered,
    // so the last entry is this one.
    Request r = server.requests().back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, "/api/organizer/x?a=1");
    EXPECT_EQ(r.header("content-length"), c.contentLength);
    EXPECT_EQ(r.header("transfer-encoding") == "chunked", c.chunked);
    EXPECT_EQ(r.bodyLength, c.received);
    // curl adds an Expect header to larger uploads and a form content type to a POST of its own
    // accord. The first can cost a wait before the body is sent, the second would misdescribe it.
    EXPECT_FALSE(r.has("expect"));
    EXPECT_FALSE(r.has("content-type")) << "no form type of curl's own";
    EXPECT_EQ(r.header("authorization"), "Bearer tok");
    EXPECT_EQ(r.header("x-app-version"), "1.0.0");
    EXPECT_EQ(r.header("user-agent"), "VintorFolderOrganizer/1.0.0");
  }
  // Index 3 is the chunked row, as each case makes one request. Its length alone would not show
  // pieces that were swapped or sent twice.
  EXPECT_EQ(server.requests()[3].bodyHash, patternHash(70000));
}

TEST(CurlWire, UploadStreamsWithItsDeclaredLength) {
  TestServer server(answering(200, R"({"folder_path":"Ankit/2024-25/Invoice"})"));
  API api(server.url(), "tok", makeTransport(60000));
  // 24 MiB is far beyond the 1 MiB the server keeps, so the content is compared by length and
  // hash.
  constexpr std::uint64_t size = 24u << 20;
  PatternSource src(size);
  Headers extra{{"content-type", "application/pdf"}};
  json out;
  ASSERT_TRUE(api.call("POST", "/api/organizer/runs/r1/file?name=a.pdf", &src, size, &extra, &out).ok());
  EXPECT_EQ(out["folder_path"], "Ankit/2024-25/Invoice");
  Request r = server.requests().back();
  EXPECT_EQ(r.header("content-length"), std::to_string(size));
  EXPECT_EQ(r.header("content-type"), "application/pdf");
  EXPECT_EQ(r.bodyLength, size);
  EXPECT_EQ(r.bodyHash, patternHash(size));
}

TEST(CurlWire, BodyNeverExceedsOrFallsShortOfItsDeclaredLength) {
  TestServer server(answering(200, "{}"));
  API api(server.url(), "", makeTransport(5000));
  // The source could give 5000 bytes but 100 are declared. Anything sent beyond those would be
  // read by the server as the start of the next request.
  PatternSource longer(5000);
  ASSERT_TRUE(api.call("POST", "/long", &longer, 100, nullptr, nullptr).ok());
  EXPECT_EQ(server.requests().back().bodyLength, 100u);
  EXPECT_EQ(server.requests().back().bodyHash, patternHash(100));

  // A source that ends early must not leave the service waiting for the rest.
  PatternSource shorter(500);
  auto t0 = std::chrono::steady_clock::now();
  ServiceError e = api.call("POST", "/short", &shorter, 100000, nullptr, nullptr);
  EXPECT_EQ(e.msg, kNoInternet);
  // Below the transport's limit of 5 seconds. A failure found only by running into that limit
  // would take longer, so this shows that the early end of the source itself stops the exchange.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  // The broken connection must not be used again, since the server is still waiting there for the
  // missing bytes. The short request was never recorded, so the last entry can be this one.
  ASSERT_TRUE(api.call("GET", "/after", nullptr, -1, nullptr, nullptr).ok());
  EXPECT_EQ(server.requests().back().target, "/after");
}

TEST(CurlWire, UnsafeRequestsAreRefusedBeforeSending) {
  TestServer server(answering(200, "{}"));
  API api(server.url(), "", makeTransport(5000));
  // The line break in the value would end the header and make the rest a header of its own on the
  // wire.
  Headers splitting{{"X-File-Name", "a.pdf\r\nX-Evil: 1"}};
  ServiceError e = api.call("POST", "/x", nullptr, -1, &splitting, nullptr);
  EXPECT_TRUE(e.failed());
  // The message has to differ from the one for a lost connection, because trying again later would
  // not help.
  EXPECT_NE(e.msg, kNoInternet);
  Headers badName{{"X Bad", "1"}};
  EXPECT_TRUE(api.call("POST", "/x", nullptr, -1, &badName, nullptr).failed());
  EXPECT_TRUE(api.call("GET\r\nX", "/x", nullptr, -1, nullptr, nullptr).failed());
  // No connection was even opened, so the refusals came from checks made beforehand and not from
  // the server.
  EXPECT_EQ(server.connections(), 0);
}

TEST(CurlWire, UnformableUrlGivesTheHttpLayersMessage) {
  TestServer server(answering(200, "{}"));
  std::string port = std::to_string(server.port());
  // Two of these lack a scheme, two have one that is not HTTP, and 99999 is above 65535, the
  // highest port. Where the address can be the live test server, its connection count would show
  // an attempt.
  for (std::string bad : {std::string("not a url"), std::string("127.0.0.1:") + port,
                          "ftp://127.0.0.1:" + port, std::string("http://127.0.0.1:99999"),
                          std::string("file:///etc")}) {
    API api(bad, "", makeTransport(5000));
    ServiceError e = api.call("GET", "/api/organizer/status", nullptr, -1, nullptr, nullptr);
    EXPECT_TRUE(e.failed()) << bad;
    EXPECT_FALSE(e.answered()) << bad;
    EXPECT_FALSE(e.msg.empty()) << bad;
    EXPECT_NE(e.msg, kNoInternet) << bad;
  }
  EXPECT_EQ(server.connections(), 0);
}

// ---- answers ---------------------------------------------------------------

TEST(CurlAnswer, StatusesAndEmptyBodies) {
  // An interim 100 is passed over and the answer after it counts. A 304 and a 302 are failures
  // like other statuses outside the 200s, and the 418 is made by overwriting the digits at offset
  // 9, with the message still taken from the body.
  struct Case {
    std::string reply;
    bool fails;
    int status;
    const char* msg;
  } cases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", false, 0, ""},
      {answer(200, ""), false, 0, ""},
      {"HTTP/1.1 100 Continue\r\n\r\n" + answer(200, ""), false, 0, ""},
      {answer(302, "", "Location: /elsewhere\r\n"), true, 302, "Pellaro answered 302"},
      {"HTTP/1.1 304 Not Modified\r\n\r\n", true, 304, "Pellaro answered 304"},
      {answer(404, "<html>proxy</html>"), true, 404, "Pellaro answered 404"},
      {answer(200, R"({"error":"Hidden.","code":"x"})").replace(9, 3, "418"), true, 418, "Hidden."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    // Declared before the server, whose handler refers to it, so it is destroyed only after the
    // server's threads have been joined.
    std::string reply = c.reply;
    TestServer server([&](const Request&, Peer& p) { p.write(reply); });
    API api(server.url(), "", makeTransport(5000));
    json target = {{"kept", 1}};
    ServiceError e = api.call("GET", "/x", nullptr, -1, nullptr, &target);
    EXPECT_EQ(e.failed(), c.fails);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.msg, c.msg);
    EXPECT_EQ(target, (json{{"kept", 1}}));
    // The 302 names another place to go. Following it would add a request here, and the result
    // would no longer be the status the service gave.
    EXPECT_EQ(server.requests().size(), 1u) << "redirects are not followed";
  }
}

TEST(CurlAnswer, HeadersOfTheFinalHead) {
  // The server sends two heads in one write. The fields of the interim one must be gone, and in
  // the final one names match in any case, with the first of two equal headers returned.
  TestServer server([](const Request&, Peer& p) {
    p.write("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nX-Twice: a\r\nX-Twice: b\r\n"
            "Content-Length: 3\r\n\r\nPDF");
  });
  API api(server.url(), "", makeTransport(5000));
  auto answer = api.raw("GET", "/api/organizer/received/f1/file", nullptr, -1, nullptr);
  ASSERT_TRUE(answer.ok()) << answer.error().msg;
  auto& res = answer.value();
  EXPECT_EQ(res->status(), 200);
  EXPECT_EQ(res->header("content-type"), "application/pdf");
  EXPECT_EQ(res->header("CONTENT-TYPE"), "application/pdf");
  EXPECT_EQ(res->header("x-twice"), "a");
  EXPECT_EQ(res->header("x-interim"), "");
  EXPECT_EQ(res->header("absent"), "");
  char buf[16];
  ASSERT_EQ(res->read(buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf, 3), "PDF");
  // The end shows as 0 after the declared three bytes, although the connection stays open. A read
  // that waited for the connection to close would run into the time limit.
  EXPECT_EQ(res->read(buf, sizeof buf), 0u);
  res->close();
  res->close();  // twice is harmless
  EXPECT_EQ(res->read(buf, sizeof buf), 0u);
}

TEST(CurlAnswer, RawStreamsALargeBodyPieceByPiece) {
  constexpr std::uint64_t size = 64u << 20;
  // Must be a multiple of the piece size of 256 KiB, or the comparison in the handler's loop never
  // holds and the server does not wait. 1 MiB is reached after four pieces.
  constexpr std::uint64_t first = 1u << 20;
  test::Signal clientHasBytes;
  std::atomic<bool> waitedForClient{false};
  TestServer server([&](const Request&, Peer& p) {
    p.write("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: " +
            std::to_string(size) + "\r\n\r\n");
    std::string piece(256 * 1024, '\0');
    for (std::uint64_t at = 0; at < size; at += piece.size()) {
      if (at == first) {
        // The rest only follows once the client has bytes in hand: a
        // transport that held the whole body first would never get them.
        waitedForClient = clientHasBytes.wait();
      }
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = patternByte(at + i);
      // Stops when the client has gone, for instance after a failed assertion. Otherwise the
      // server's destructor would have to wait for the remaining pieces.
      if (!p.write(piece)) return;
    }
  });
  API api(server.url(), "", makeTransport(60000));
  auto answer = api.raw("GET", "/api/organizer/received/f1/file", nullptr, -1, nullptr);
  ASSERT_TRUE(answer.ok()) << answer.error().msg;
  auto& res = answer.value();
  std::uint64_t got = 0, hash = kFnvStart;
  // As large as the biggest entry in the list of sizes below. An entry added there must not exceed
  // it.
  std::vector<char> buf(200000);
  // Odd and tiny reads as well as large ones.
  const std::size_t sizes[] = {1, 7, 1, 16384, 3, 65536, 200000, 99999};
  for (int i = 0;; ++i) {
    std::size_t want = sizes[i % 8];
    std::size_t n = res->read(buf.data(), want);
    if (n == 0) break;
    ASSERT_LE(n, want);
    hash = fnv(hash, buf.data(), n);
    got += n;
    // Raised after each read although the first is the one that counts: it lets the server go on
    // past its first MiB.
    clientHasBytes.raise();
  }
  res->close();
  EXPECT_TRUE(waitedForClient);
  EXPECT_EQ(got, size);
  EXPECT_EQ(hash, patternHash(size));
}

// ---- failures --------------------------------------------------------------

TEST(CurlFailure, NoUsableAnswerIsNoInternet) {
  // Three ways to end without a complete head: nothing at all, something that is no HTTP, and a
  // head cut within a header name. A 200 was already seen in the last one, but it must not count
  // as an answer.
  struct Case {
    const char* name;
    TestServer::Handler handler;
  } cases[] = {
      {"dropped", [](const Request&, Peer& p) { p.close(); }},
      {"garbage", [](const Request&, Peer& p) {
         p.write("hello, this is not HTTP\r\n\r\n");
         p.close();
       }},
      {"head cut off", [](const Request&, Peer& p) {
         p.write("HTTP/1.1 200 OK\r\nContent-Le");
         p.close();
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(c.handler);
    API api(server.url(), "", makeTransport(5000));
    json target = {{"kept", 1}};
    ServiceError e = api.call("GET", "/api/organizer/status", nullptr, -1, nullptr, &target);
    EXPECT_EQ(e.msg, kNoInternet);
    EXPECT_FALSE(e.answered());
    EXPECT_EQ(target, (json{{"kept", 1}}));
  }
  // Here the connection itself is refused, which the user is told in the same words as an exchange
  // that broke off.
  API closed("http://127.0.0.1:" + std::to_string(closedPort()), "", makeTransport(5000));
  EXPECT_EQ(closed.json("GET", "/api/organizer/status", nullptr, nullptr).msg, kNoInternet);
}

TEST(CurlFailure, ChangingRequestIsNeverSentTwice) {
  // The service took the request and the kept connection died without an
  // answer: resending it could file a file twice or undo a run twice.
  TestServer server([](const Request& r, Peer& p) {
    // The connection is closed only after the request was read whole and recorded, so from the
    // service's side it may already have been carried out.
    if (r.target == "/drop")
      p.close();
    else
      p.write(answer(200, "{}"));
  });
  API api(server.url(), "", makeTransport(5000));
  MemorySource body("{}"), empty("");
  PatternSource stream(10);
  struct Case {
    const char* name;
    ByteSource* body;
    std::int64_t length;
  } cases[] = {{"no body", nullptr, -1},
               {"empty body", &empty, 0},  // filing a received file
               {"in memory", &body, -1},
               {"stream", &stream, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // curl by itself repeats a request when a reused connection dies before any answer. On a new
    // connection it does not, so without this step the test would pass whatever the transport did.
    ASSERT_TRUE(api.call("GET", "/warm", nullptr, -1, nullptr, nullptr).ok());  // a kept connection
    std::size_t before = server.requests().size();
    ServiceError e = api.call("POST", "/drop", c.body, c.length, nullptr, nullptr);
    EXPECT_EQ(e.msg, kNoInternet);
    // Counted from after the warm-up request. A silent retry would arrive on a new connection and
    // make this two more.
    EXPECT_EQ(server.requests().size(), before + 1);
  }
}

TEST(CurlFailure, TimeLimitBeforeTheHead) {
  // The handler has to call the server that is being built from it, so it goes through a pointer
  // that is set before the first request is made.
  TestServer* self = nullptr;
  TestServer server([&](const Request&, Peer&) { self->hang(); });
  self = &server;
  API api(server.url(), "", makeTransport(500));
  auto t0 = std::chrono::steady_clock::now();
  ServiceError e = api.call("GET", "/api/organizer/status", nullptr, -1, nullptr, nullptr);
  EXPECT_EQ(e.msg, kNoInternet);
  // Well above the limit of half a second, to allow for a slow machine, and well below the 30
  // seconds for which the handler hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(CurlFailure, BodyEndsWhereItBrokeOff) {
  const std::string start = R"({"error":"Server trouble","code":"oops", "files":[)";
  struct Case {
    const char* name;
    bool stall;  // else the connection is dropped
  } cases[] = {{"time limit", true}, {"dropped", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer* self = nullptr;
    bool stall = c.stall;
    TestServer server([&, stall](const Request& r, Peer& p) {
      std::string status = r.target == "/fail" ? "500" : "200";
      // Promises 100000 bytes and sends only the start. The head is complete, so the status is
      // known, and the fault can show only while the body is read.
      p.write("HTTP/1.1 " + status + " X\r\nContent-Length: 100000\r\n\r\n" + start);
      if (stall) self->hang();
      p.close();
    });
    self = &server;
    API api(server.url(), "", makeTransport(500));

    // A streamed body gives the bytes that did arrive and then 0, just as at a regular end. A
    // reader of raw that needs the whole body can't rely on the 0 alone.
    auto answer = api.raw("GET", "/ok", nullptr, -1, nullptr);
    ASSERT_TRUE(answer.ok()) << answer.error().msg;
    auto& res = answer.value();
    EXPECT_EQ(res->status(), 200);
    std::string body;
    char buf[4096];
    while (std::size_t n = res->read(buf, sizeof buf)) body.append(buf, n);
    EXPECT_EQ(body, start);
    res->close();

    json target;
    ServiceError e = api.call("GET", "/ok", nullptr, -1, nullptr, &target);
    EXPECT_FALSE(e.answered());
    // With a target the cut is noticed because the JSON is incomplete, and a 200 with half an
    // answer becomes a failure without a status.
    EXPECT_EQ(e.msg.rfind("Pellaro's answer could not be read", 0), 0u) << e.msg;

    // The error and code members were read, but the cut answer is no JSON.
    e = api.call("GET", "/fail", nullptr, -1, nullptr, &target);
    EXPECT_TRUE(e.answered());
    EXPECT_EQ(e.status, 500);
    EXPECT_EQ(e.msg, "Pellaro answered 500");
  }
}

// ---- the shared pool --------------------------------------------------------

TEST(CurlPool, ConnectionIsReusedAcrossThreadsOnlyWhenReadWhole) {
  TestServer server([](const Request& r, Peer& p) {
    p.write(r.target == "/big" ? answer(200, std::string(4u << 20, 'x'))
                               : answer(200, R"({"path":")" + r.target + "\"}"));
  });
  auto http = makeTransport(10000);
  for (int i = 0; i < 3; ++i) {
    // Each thread is joined before the next starts, so the calls do not overlap and one connection
    // is enough. A pool kept for each thread would open three.
    std::thread([&, i] {
      API api(server.url(), "", http);
      json out;
      EXPECT_TRUE(api.json("GET", "/n" + std::to_string(i), nullptr, &out).ok());
      EXPECT_EQ(out["path"], "/n" + std::to_string(i));
    }).join();
  }
  EXPECT_EQ(server.connections(), 1);

  // A body left half-read must not leave its rest in front of the next answer.
  API api(server.url(), "", http);
  auto answer = api.raw("GET", "/big", nullptr, -1, nullptr);
  ASSERT_TRUE(answer.ok()) << answer.error().msg;
  auto& res = answer.value();
  char buf[1000];
  ASSERT_GT(res->read(buf, sizeof buf), 0u);
  // The 4 MiB answer has hardly been read. Its connection can't go back to the pool as it is, so
  // closing gives it up, and the next request opens the second one counted below.
  res->close();
  json out;
  ASSERT_TRUE(api.json("GET", "/after", nullptr, &out).ok());
  EXPECT_EQ(out["path"], "/after");
  EXPECT_EQ(server.connections(), 2);
}

TEST(CurlPool, ManyThreadsAtOnce) {
  TestServer server([](const Request& r, Peer& p) {
    std::this_thread::sleep_for(1ms);  // a server that takes a moment, so calls overlap
    p.write(answer(200, R"({"path":")" + r.target + "\",\"len\":" + std::to_string(r.bodyLength) + "}"));
  });
  auto http = makeTransport(20000);
  constexpr int kThreads = 8, kCalls = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread has an API of its own, and only the transport is shared. That is the use the
      // transport has to stand up to.
      API api(server.url(), "tok", http);
      for (int i = 0; i < kCalls; ++i) {
        std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        // The text grows from 0 to 2400 letters with the call's number. The server returns path
        // and length, so an answer or a body that got into another thread's call would not match.
        ojson v = {{"n", std::string(std::size_t(i * 100), 'a')}};
        json out;
        ServiceError e = api.json("POST", path, &v, &out);
        if (e.ok() && out["path"] == path && out["len"] == dumpCompact(v).size()) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, kThreads * kCalls);
  // No more than eight calls run at once, so more connections than that would mean that finished
  // ones were not reused.
  EXPECT_LE(server.connections(), kThreads);
}

// ---- TLS ---------------------------------------------------------------------

// Runs a program by argument vector; for openssl only.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    using test::Stream;
    // The output is discarded, so the program's text does not mix with the test's and there is no
    // pipe that could fill up and block it.
    Error e = test::Child::start({.args = std::move(args), .in = Stream::null, .out = Stream::null, .err = Stream::null},
                                 child_);
    // An expectation only records the failure and goes on, leaving child_ null. Tests therefore
    // ask started() before they depend on the program.
    EXPECT_TRUE(e.ok()) << e.msg;
  }
  // Ends a server that would otherwise keep running after the test. After wait() the pointer is
  // empty and nothing is left to do.
  ~Child() {
    if (child_) child_->stop(10s);
  }
  // Gives the program's exit status, or -1 when it never started, so comparing the result with 0
  // covers that case too.
  int wait() {
    int st = -1;
    if (child_) EXPECT_TRUE(child_->wait(st).ok());
    child_.reset();
    return st;
  }
  bool started() const { return child_ != nullptr; }

 private:
  std::unique_ptr<test::Child> child_;
};

// ---- a proxy that asks for a login -----------------------------------------

// "user:secret" in Basic's base64.
constexpr const char* kGoodLogin = "Basic dXNlcjpzZWNyZXQ=";

// An office proxy: without the login it answers 407 with a page of its own
// (or an empty one); with it, it answers a request for the service itself
// and opens a tunnel that it then closes, as a tunnel to a server that is
// gone would end.
TestServer::Handler officeProxy(bool emptyRefusal = false) {
  // The login is checked first, for a tunnel as for a plain request, so a CONNECT without it gets
  // the 407 as well. Only the exact login passes; a wrong one is treated like none.
  return [=](const Request& r, Peer& p) {
    if (r.header("proxy-authorization") != kGoodLogin) {
      std::string page = emptyRefusal ? "" : "<html><h1>Proxy Authentication Required</h1></html>";
      p.write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\n"
              "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page);
    } else if (r.method == "CONNECT") {
      p.write("HTTP/1.1 200 Connection established\r\n\r\n");
      p.close();
    } else {
      p.write(answer(200, R"({"via":"proxy"})"));
    }
  };
}

// The proxy comes from the environment, as for other programs; a proxy that
// wants a login it was not given is worded for the user, through a tunnel or not.
TEST(CurlProxy, TheEnvironmentsProxyAndItsLogin) {
  // Names under .test do not exist in public DNS, so a request for pellaro.test can succeed only
  // through the proxy. The origin answers differently from the proxy, which shows which way a
  // request went.
  TestServer proxy(officeProxy()), bare(officeProxy(true)), origin(answering(200, R"({"via":"direct"})"));
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string login = "http://user:secret@" + at;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;
    std::string server;
    std::string msg;  // "": success, with the answer `via`
    std::string via;
    // Counts for the first proxy only. The row with the empty refusal goes to the other one, so it
    // expects nothing here although a proxy did refuse it.
    std::string seen;  // what the proxy was asked for; "" when nothing reached it
  } cases[] = {
      {"no login", {{"http_proxy", "http://" + at}}, "http://pellaro.test", kProxyLogin, "",
       "GET http://pellaro.test/api/organizer/status"},
      {"no login, an empty refusal",
       {{"http_proxy", "http://127.0.0.1:" + std::to_string(bare.port())}}, "http://pellaro.test", kProxyLogin, "", ""},
      {"no login for a tunnel", {{"https_proxy", "http://" + at}}, "https://pellaro.test", kProxyLogin, "",
       "CONNECT pellaro.test:443"},
      {"no login for a tunnel, upper case", {{"HTTPS_PROXY", "http://" + at}}, "https://pellaro.test", kProxyLogin,
       "", "CONNECT pellaro.test:443"},
      {"no login, all_proxy", {{"all_proxy", "http://" + at}}, "http://pellaro.test", kProxyLogin, "",
       "GET http://pellaro.test/api/organizer/status"},
      {"the login in the proxy's address", {{"http_proxy", login}}, "http://pellaro.test", "", "proxy",
       "GET http://pellaro.test/api/organizer/status"},
      // The tunnel's own "200" is the proxy's: the answer that never came
      // through it is no success.
      {"a tunnel that ends at once", {{"https_proxy", login}}, "https://pellaro.test", kNoInternet, "",
       "CONNECT pellaro.test:443"},
      {"no_proxy passes it by", {{"http_proxy", "http://" + at}, {"no_proxy", "127.0.0.1"}}, origin.url(), "",
       "direct", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    // Cleared in both spellings first, so that settings of the machine running the tests can't
    // change the outcome. The case's own values are set only afterwards.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                             "NO_PROXY"})
      env.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    const std::size_t before = proxy.requests().size();

    // Made after the environment is in place, so the case holds whether the variables are read
    // here or when the request is sent.
    API api(c.server, "tok", makeTransport(5000));
    json out;
    ServiceError e = api.json("GET", "/api/organizer/status", nullptr, &out);
    EXPECT_EQ(e.msg, c.msg);
    if (c.msg.empty()) {
      EXPECT_EQ(out.value("via", ""), c.via);
    }
    if (e.answered()) {
      EXPECT_EQ(e.status, 407);
    }

    auto seen = proxy.requests();
    if (c.seen.empty()) {
      EXPECT_EQ(seen.size(), before);
    } else {
      // Exactly one request more: a 407 must not lead to another try without a login.
      ASSERT_EQ(seen.size(), before + 1);
      EXPECT_EQ(seen.back().method + " " + seen.back().target, c.seen);
      // The first entry of each row that reaches the proxy is the proxy's address, so comparing it
      // with login tells whether a login should have been sent.
      EXPECT_EQ(seen.back().header("proxy-authorization"), c.env[0].second == login ? kGoodLogin : "");
      // A CONNECT is read by the proxy itself, so a bearer token in it would be given to the
      // proxy. A plain http request passes through the proxy as a whole and carries it.
      EXPECT_EQ(seen.back().header("authorization"), c.seen.rfind("CONNECT", 0) == 0 ? "" : "Bearer tok")
          << "the service's token goes only where the service is";
    }
  }
}

// Tells by connecting whether something listens on the port. The connection is dropped again on
// return, when the socket is destroyed.
bool accepts(std::uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

TEST(CurlTls, SelfSignedCertificateIsRefused) {
  test::TempDir dir;
  std::string key = dir / "key.pem", cert = dir / "cert.pem";
  Child gen({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2", "-keyout", key, "-out", cert});
  ASSERT_TRUE(gen.started());
  ASSERT_EQ(gen.wait(), 0);
  std::uint16_t port = closedPort();
  Child server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert,
                "-key", key, "-www", "-quiet"});
  ASSERT_TRUE(server.started());
  // Needed for the result to mean anything: a port where nobody listens yet gives the same
  // kNoInternet, and the test would pass without a certificate having been looked at.
  ASSERT_TRUE(test::waitUntil([&] { return accepts(port); }));

  API api("https://127.0.0.1:" + std::to_string(port), "tok", makeTransport(5000));
  ServiceError e = api.json("GET", "/api/organizer/status", nullptr, nullptr);
  // A refused certificate is reported like a lost connection and counts as no answer, since no
  // HTTP was exchanged.
  EXPECT_EQ(e.msg, kNoInternet);
  EXPECT_FALSE(e.answered());
}

}  // namespace
}  // namespace vintor

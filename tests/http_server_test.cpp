// The local HTTP server over real loopback sockets: connection handling,
// the header time limit, body reading, request decoding and answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/server.h"
#include "platform/net.h"
#include "support/client.h"
#include "support/wait.h"

namespace vintor::http {
namespace {

using test::HeaderList;
using test::Reply;
using namespace std::chrono_literals;

// A listener on an ephemeral port serving one handler.
struct Server {
  // Declared before the thread that uses it. The destructor joins that thread in its body, so the
  // listener is still alive for as long as serve() runs.
  std::unique_ptr<Listener> listener;
  std::thread thread;
  Error served = Error::of("not returned");
  std::uint16_t port = 0;

  // Port 0 lets the system choose a free port, and the real number is stored before the thread
  // starts, so a test can connect as soon as the constructor returns. The thread captures this, so
  // the object has to stay where it was built. A failed open throws before there is a thread to
  // join.
  explicit Server(Handler h, Options opt = {}) {
    auto opened = Listener::open("127.0.0.1", 0);
    if (opened.failed()) throw std::runtime_error(opened.error().msg);
    listener = std::move(opened.value());
    port = listener->port();
    thread = std::thread([this, h = std::move(h), opt] { served = listener->serve(h, opt); });
  }
  // The order matters: serve() runs on the thread until the listener is stopped, so joining first
  // would wait forever. Tests declare what their handler captures ahead of the Server, so that it
  // is destroyed after this has run.
  ~Server() {
    listener->stop();
    thread.join();
  }
};

// Things a handler saw, read back by the test.
struct Seen {
  std::mutex mu;
  std::vector<std::string> paths;
  void add(const std::string& p) {
    std::lock_guard<std::mutex> l(mu);
    paths.push_back(p);
  }
  // Returns a copy made under the lock, so the test can examine it while handlers may still be
  // adding paths.
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> l(mu);
    return paths;
  }
};

// A client socket under the test's own hand: write some bytes, pause, read
// what comes, each step with a deadline so a broken server cannot hang the test.
class RawSocket {
 public:
  // This form of connect throws on failure, so a server that cannot be reached ends the test here
  // and not in a later read.
  explicit RawSocket(std::uint16_t port) {
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address_v4("127.0.0.1"), port);
    stream_.connect(ep);
  }
  // The error is dropped on purpose: the server may already have closed its end, and the tests
  // judge by what they read back, not by whether the write went through.
  void write(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(stream_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }
  // Everything until the peer closes or `limit` passes; closed() tells which.
  std::string readUntilClose(std::chrono::milliseconds limit) {
    std::string got;
    char buf[4096];
    // Set once before the loop, so the limit covers the whole read and not each piece. The
    // stream's timeout acts on asynchronous operations only, which is why a plain blocking read is
    // not used below.
    stream_.expires_after(limit);
    for (;;) {
      boost::system::error_code result;
      std::size_t n = 0;
      stream_.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code ec, std::size_t k) {
        result = ec;
        n = k;
      });
      // run() leaves the context stopped once it is out of work. Without restart() the next run()
      // would return at once, result would stay clear, and the loop would spin without reading.
      ioc_.restart();
      ioc_.run();
      // Appended before the result is looked at, so bytes that came ahead of the close or the
      // timeout are still returned.
      got.append(buf, n);
      if (result) {
        // An end of stream and a reset both count as closed by the peer; only the expired limit
        // does not.
        closed_ = result != boost::beast::error::timeout;
        break;
      }
    }
    return got;
  }
  bool closed() const { return closed_; }

 private:
  // Must stay above stream_, which is built from it and has to be destroyed before it.
  boost::asio::io_context ioc_;
  boost::beast::tcp_stream stream_{ioc_};
  bool closed_ = false;
};

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa". The needles used here cannot overlap themselves, so for them the result is the plain
// number of occurrences.
std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string_view::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

void ok(Exchange& ex) { ex.send(200, "ok"); }

// ---- connections ----

TEST(HttpServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  std::mutex mu;
  std::set<std::thread::id> threads;
  Server s([&](Exchange& ex) {
    {
      std::lock_guard<std::mutex> l(mu);
      // A set keeps one entry for equal ids, so its size at the end is the number of different
      // threads that served the two requests.
      threads.insert(std::this_thread::get_id());  // one thread per connection
    }
    ex.send(200, ex.path());
  });
  test::Connection c(s.port);
  Reply a = c.send("GET", "/one");
  // Checked between the two requests: if the first answer had closed the connection, the second
  // would say nothing about keep-alive.
  ASSERT_TRUE(c.open());
  Reply b = c.send("GET", "/two");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "/one");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, "/two");
  // The handler sends the path back, and "/one" is four bytes. HTTP/1.1 keeps a connection by
  // default, so the next check wants no Connection header at all.
  EXPECT_EQ(a.header("Content-Length"), "4");
  EXPECT_FALSE(a.has("Connection"));
  EXPECT_TRUE(a.has("Date"));
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(threads.size(), 1u);
}

TEST(HttpServer, ClosesOnlyWhenTheClientAsks) {
  struct Case {
    const char* name;
    std::string first;
    std::size_t answers;  // to two requests written back to back
  };
  // Asks for the close itself, so in the cases where the connection is kept the exchange ends with
  // the second answer and does not wait out its 5000 ms.
  const std::string second = "GET /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  const Case cases[] = {
      {"1.1 default keeps", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", 2},
      {"1.1 close", "GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 1},
      {"1.0 default closes", "GET /a HTTP/1.0\r\n\r\n", 1},
      {"1.0 keep-alive keeps", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 2},
  };
  Server s(ok);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both requests go out in one piece. A server that closes after the first must leave the
    // second unanswered although its bytes have already been sent, hence one status line in the
    // closing cases and two in the others.
    std::string raw = test::rawExchange(s.port, c.first + second, 5000);
    EXPECT_EQ(count(raw, "HTTP/1.1 200 OK\r\n"), c.answers) << raw;
  }
  // In HTTP/1.0 closing is the default, so a kept connection has to be announced in the answer;
  // the HTTP/1.1 test above wants the opposite.
  std::string raw10 = test::rawExchange(s.port, "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + second, 5000);
  EXPECT_NE(raw10.find("Connection: keep-alive\r\n"), std::string::npos) << raw10;
}

TEST(HttpServer, SlowHeadersAreCutAfterTheLimit) {
  std::atomic<int> calls{0};
  Server s([&](Exchange& ex) {
    ++calls;
    ok(ex);
  }, Options{300});
  // Opened before the slow one, so its limit is already running while the slow one is being read.
  // Both must be cut: the one with half a head and the one without a single byte.
  RawSocket never(s.port);  // connects and sends nothing
  RawSocket slow(s.port);
  slow.write("GET / HTTP/1.1\r\nHost: h\r\n");  // ... and the rest never comes
  auto start = std::chrono::steady_clock::now();
  // The empty result means the cut comes without an error answer. Finishing in under 3 s, against
  // a read limit of 5 s, shows that the server's 300 ms limit ended it and not the test's own
  // deadline.
  EXPECT_EQ(slow.readUntilClose(5s), "");
  EXPECT_TRUE(slow.closed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(never.readUntilClose(5s), "");
  EXPECT_TRUE(never.closed());
  EXPECT_EQ(calls.load(), 0);
}

TEST(HttpServer, HeadersInPiecesWithinTheLimitAreServed) {
  // The two pauses add up to 300 ms, well below the limit of 1500 ms, which leaves room for a slow
  // machine.
  Server s(ok, Options{1500});
  RawSocket c(s.port);
  // A slow client, the thing under test: the head comes in pieces, apart in time.
  c.write("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(150ms);
  c.write("Host: h\r\n");
  std::this_thread::sleep_for(150ms);
  c.write("Connection: close\r\n\r\n");
  EXPECT_THAT(c.readUntilClose(5s), testing::StartsWith("HTTP/1.1 200 OK\r\n"));
}

TEST(HttpServer, SlowBodyAndIdleKeepAliveAreNotCut) {
  // The limit of 300 ms applies to the head alone. Both pauses below are 800 ms, so a limit that
  // also ran during the body or between requests would cut this connection.
  Server s([](Exchange& ex) { ex.send(200, "got " + ex.readBody(100)); }, Options{300});
  RawSocket c(s.port);
  c.write("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nhello");
  std::this_thread::sleep_for(800ms);  // well past the header limit
  c.write("world");
  std::this_thread::sleep_for(800ms);  // idle between requests, well within the idle limit
  c.write("GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // Nothing is read until now, so both answers arrive in one string. The second request has no
  // body and is answered with a bare "got ", and its Connection: close ends the read.
  std::string raw = c.readUntilClose(5s);
  EXPECT_NE(raw.find("\r\n\r\ngot helloworld"), std::string::npos) << raw;
  EXPECT_EQ(count(raw, "HTTP/1.1 200 OK"), 2u) << raw;
}

TEST(HttpServer, RefusesBrokenRequestsPlainlyAndGoesOn) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string statusLine;
    std::string body;
  };
  const Case cases[] = {
      {"garbage", std::string("\x01\x02\xff garbage\r\n\r\n", 14), "HTTP/1.1 400 Bad Request", "Bad Request\n"},
      {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request\n"},
      {"bad header line", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request\n"},
      {"broken escape", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request\n"},
      {"cut escape", "GET /a%4 HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request\n"},
      {"length and chunked", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Bad Request\n"},
      {"two lengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
       "HTTP/1.1 400 Bad Request", "Bad Request\n"},
      {"other version", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request\n"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nhost: evil.example\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Bad Request\n"},
      {"two equal hosts", "GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request\n"},
      {"target without slash", "GET %2Fapi%2Fstate HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Bad Request\n"},
      {"full URL as target", "GET http://h/api/state HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Bad Request\n"},
      {"asterisk", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request", "Bad Request\n"},
      {"header over 1 MiB", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "Request Header Fields Too Large\n"},
  };
  std::atomic<int> calls{0};
  Server s([&](Exchange& ex) {
    ++calls;
    ok(ex);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a connection of its own, since a refusal closes the one it came on.
    std::string raw = test::rawExchange(s.port, c.bytes, 10000);
    EXPECT_THAT(raw, testing::StartsWith(c.statusLine + "\r\n"));
    EXPECT_THAT(raw, testing::HasSubstr("Content-Type: text/plain; charset=utf-8\r\n"));
    EXPECT_THAT(raw, testing::HasSubstr("Connection: close\r\n"));
    // The end of the head must be followed by exactly this body and then the close. Bytes left
    // over from the request, such as the last chunk in the "length and chunked" case, must not
    // draw a second answer.
    EXPECT_THAT(raw, testing::EndsWith("\r\n\r\n" + c.body));
  }
  // The refusals come from the server itself: the handler has not run once for any of the cases.
  // The request after this shows that the listener is still serving.
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(test::request(s.port, "GET", "/").status, 200);
}

TEST(HttpServer, HeadersJustUnderTheLimitAreAccepted) {
  Server s([](Exchange& ex) { ex.send(200, std::to_string(ex.header("X-Big").size())); });
  // 1 MiB is 1,048,576 bytes, so a value of 1,000,000 leaves 48,576 for the request line and the
  // other headers. The case refused with 431 has a value that fills the whole MiB by itself.
  std::string big(1000 * 1000, 'a');
  Reply r = test::request(s.port, "GET", "/", {{"X-Big", big}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::to_string(big.size()));
}

// ---- request bodies ----

TEST(HttpServer, ReadBodyStopsAtTheLimitAndTheRestIsNeverServed) {
  Seen seen;
  Server s([&](Exchange& ex) {
    seen.add(ex.path());
    ex.send(200, std::to_string(ex.readBody(1000).size()));
  });
  // The unread tail of the body looks like a request of its own: it must not
  // be taken for one.
  std::string body = std::string(1000, 'x') + "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n" + std::string(300000, 'y');
  // The body is 1000 + 35 + 300000 = 301035 bytes. readBody(1000) takes exactly the x's, so the
  // first unread byte is the G of the request hidden inside, the worst place for the server to go
  // on parsing.
  std::string raw = test::rawExchange(
      s.port, "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      10000);
  EXPECT_EQ(count(raw, "HTTP/1.1 "), 1u) << raw;
  // With part of the body unread the connection cannot be used for another request, so the answer
  // announces the close, and the list of paths seen holds the upload alone.
  EXPECT_THAT(raw, testing::HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(raw, testing::EndsWith("\r\n\r\n1000"));
  EXPECT_THAT(seen.all(), testing::ElementsAre("/upload"));
}

TEST(HttpServer, UnreadBodyDoesNotCostTheAnswer) {
  // The handler answers without reading a large body; the client, still
  // writing, must get the answer rather than a reset.
  Server s([](Exchange& ex) { plainError(ex, 403, "forbidden"); });
  // 4 MiB of body, so that the client is likely still writing when the handler has already
  // answered. plainError adds the line end that the expected body has and the handler's text has
  // not.
  Reply r = test::request(s.port, "POST", "/api/move", {}, std::string(4 << 20, 'z'));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "forbidden\n");
}

TEST(HttpServer, ChunkedBodyIsDecodedAndTheConnectionReused) {
  Server s([](Exchange& ex) {
    // A chunked body has no length known in advance, which contentLength() reports as -1. With a
    // Content-Length it gives the number, as in "3:abc" below.
    std::string len = std::to_string(ex.contentLength());
    ex.send(200, len + ":" + ex.readBody(1 << 20));
  });
  test::Connection c(s.port);
  // Two chunks of 5 and 6 bytes make "hello world". The sizes, the extension after the semicolon
  // and the closing zero chunk must not show up in the body.
  Reply a = c.send("POST", "/c", {{"Transfer-Encoding", "chunked"}}, "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "-1:hello world");
  // This works only if the first body was consumed to its very end; anything left of the chunk
  // framing would be read as the start of this request.
  Reply b = c.send("POST", "/c", {}, "abc");
  EXPECT_EQ(b.body, "3:abc");
  EXPECT_TRUE(c.open());
}

TEST(HttpServer, ReadSomeStreamsTheBodyInPieces) {
  Server s([](Exchange& ex) {
    std::size_t total = 0, pieces = 0, biggest = 0;
    char buf[1000];
    // Zero is the sign for the end of the body and ends the loop. The check after it wants further
    // calls to go on returning zero and not to wait for more input.
    while (std::size_t n = ex.readSome(buf, sizeof buf)) {
      total += n;
      ++pieces;
      biggest = std::max(biggest, n);
    }
    EXPECT_EQ(ex.readSome(buf, sizeof buf), 0u);
    // to_string turns each comparison into 1 or 0. With at most 1000 bytes a piece, 100000 bytes
    // need at least 100 pieces, so the expected text is "100000 1 1".
    ex.send(200, std::to_string(total) + " " + std::to_string(biggest <= sizeof buf) + " " +
                     std::to_string(pieces >= 100));
  });
  Reply r = test::request(s.port, "POST", "/", {}, std::string(100000, 'q'));
  EXPECT_EQ(r.body, "100000 1 1");
}

TEST(HttpServer, ExpectContinueIsAnsweredWhenTheBodyIsRead) {
  Server s([](Exchange& ex) {
    if (ex.path() == "/read") ex.readBody(10);
    ex.send(200, "done");
  });
  // The body follows the head at once, without waiting for the interim answer. The 100 Continue
  // therefore depends only on whether the handler reads: /read gets it ahead of the 200, /skip
  // gets the 200 alone.
  const std::string head = " HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody";
  EXPECT_THAT(test::rawExchange(s.port, "POST /read" + head),
              testing::StartsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(test::rawExchange(s.port, "POST /skip" + head), testing::StartsWith("HTTP/1.1 200 OK\r\n"));
}

// ---- request decoding ----

TEST(HttpServer, DecodesPathAndQuery) {
  struct Case {
    std::string target, path;
    std::vector<std::pair<std::string, std::string>> query;  // name -> first value
    std::vector<std::string> absent;
  };
  // A plus is a space in the query but stays a plus in the path, and ".." is decoded without being
  // resolved. The query is split before it is decoded, so "a+b%26c" is one value, "a b&c". Of a
  // repeated name the first value counts. A broken escape in the query drops just that pair, while
  // in the path it gets the whole request refused.
  const Case cases[] = {
      {"/api/%73tate", "/api/state", {}, {"k"}},
      {"/a%2Fb/%2e%2e/c+d", "/a/b/../c+d", {}, {}},
      {"/p%20q?k=abc", "/p q", {{"k", "abc"}}, {}},
      {"/s?name=a+b%26c&name=second&empty=&flag", "/s",
       {{"name", "a b&c"}, {"empty", ""}, {"flag", ""}}, {"second", "nam"}},
      {"/s?bad=%zz&ok=1&%6Bey=v", "/s", {{"ok", "1"}, {"key", "v"}}, {"bad"}},
      {"/s?path=C%3A%5CUsers%5C%E0%A4%95", "/s", {{"path", "C:\\Users\\\xe0\xa4\x95"}}, {}},
  };
  std::mutex mu;
  std::string lastTarget, lastPath;
  std::map<std::string, std::pair<bool, std::string>> lastQuery;
  std::vector<std::string> names;
  Server s([&](Exchange& ex) {
    std::lock_guard<std::mutex> l(mu);
    lastTarget = ex.target();
    lastPath = ex.path();
    lastQuery.clear();
    // query() gives an empty string for a missing name as well as for an empty value, so
    // hasQuery() is recorded next to it to tell the two apart.
    for (const auto& n : names) lastQuery[n] = {ex.hasQuery(n), ex.query(n)};
    ok(ex);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    {
      // The lock is held only for this block. The handler takes the same mutex, so keeping it
      // during the request would leave both sides waiting for each other.
      std::lock_guard<std::mutex> l(mu);
      names.clear();
      for (const auto& q : c.query) names.push_back(q.first);
      for (const auto& a : c.absent) names.push_back(a);
    }
    ASSERT_EQ(test::request(s.port, "GET", c.target).status, 200);
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(lastTarget, c.target);
    EXPECT_EQ(lastPath, c.path);
    for (const auto& [n, v] : c.query) {
      EXPECT_TRUE(lastQuery[n].first) << n;
      EXPECT_EQ(lastQuery[n].second, v) << n;
    }
    // These names include "second", which occurs only as a value, and "nam", the beginning of a
    // real name: neither may be found.
    for (const auto& n : c.absent) {
      EXPECT_FALSE(lastQuery[n].first) << n;
      EXPECT_EQ(lastQuery[n].second, "") << n;
    }
  }
}

TEST(HttpServer, RequestHeadersByNameFirstValue) {
  Server s([](Exchange& ex) {
    ex.send(200, ex.method() + "|" + ex.header("x-dup") + "|" + ex.header("X-MISSING") + "|" +
                     std::to_string(ex.hasHeader("X-Missing")) + "|" + std::to_string(ex.hasHeader("X-EMPTY")));
  });
  Reply r = test::request(s.port, "PATCH", "/", {{"X-Dup", "one"}, {"x-dup", "two"}, {"X-Empty", ""}});
  // The lookup ignores case and returns the first of the two values, "one". The missing header
  // gives an empty string and 0, while the empty one still counts as present and gives 1.
  EXPECT_EQ(r.body, "PATCH|one||0|1");
}

TEST(HttpServer, ListsEveryRequestHeaderAsSent) {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;
  Server s([&](Exchange& ex) {
    std::lock_guard<std::mutex> l(mu);
    got = ex.headers();
    ok(ex);
  });
  std::string raw = test::rawExchange(
      s.port, "GET / HTTP/1.1\r\nhost: h\r\nX-Dup: one\r\nx-dup:  two \r\nX-Empty:\r\nConnection: close\r\n\r\n");
  // Stops the test here if the request failed, because got would not have been filled. The lock
  // below is needed since the handler fills it on another thread.
  ASSERT_THAT(raw, testing::StartsWith("HTTP/1.1 200 OK"));
  std::lock_guard<std::mutex> l(mu);
  using P = std::pair<std::string, std::string>;
  // Names keep their spelling and the order in which they were sent, repeated ones stay separate
  // entries, and blanks around a value are trimmed: ":  two " becomes "two".
  EXPECT_THAT(got, testing::ElementsAre(P{"host", "h"}, P{"X-Dup", "one"}, P{"x-dup", "two"}, P{"X-Empty", ""},
                                        P{"Connection", "close"}));
}

TEST(HttpServer, RequestWithoutHostIsHandedOn) {
  // Whether a missing Host is acceptable is the application's call.
  Server s([](Exchange& ex) { ex.send(200, std::to_string(ex.hasHeader("Host"))); });
  // An empty header counts as present, as the X-Empty case above shows, so the 0 means that the
  // test client sends no Host line at all when given an empty one.
  EXPECT_EQ(test::request(s.port, "GET", "/", {{"Host", ""}}).body, "0");
  EXPECT_EQ(test::request(s.port, "GET", "/").body, "1");
}

// ---- answers ----

TEST(HttpServer, HandlerFailuresAnswer500AndServingGoesOn) {
  Server s([](Exchange& ex) {
    if (ex.path() == "/throw") throw std::runtime_error("boom");
    if (ex.path() == "/throw-int") throw 7;
    if (ex.path() == "/silent") return;
    if (ex.path() == "/throw-late") {
      // Once the head is out with status 200 and a length of 10, a failure can no longer become a
      // 500. Five bytes follow before the throw, so the client sees an incomplete answer, which it
      // reports as status 0.
      ex.sendHead(200, 10);
      ex.write("12345", 5);
      throw std::runtime_error("after the head");
    }
    ok(ex);
  });
  // The log names the request and, where it was given, why: the line is
  // written before the answer goes.
  const std::pair<const char*, const char*> logged[] = {
      {"/throw", "a request to /throw failed: boom"}, {"/throw-int", "a request to /throw-int failed\n"}, {"/silent", ""}};
  for (const auto& [path, line] : logged) {
    SCOPED_TRACE(path);
    ::testing::internal::CaptureStderr();
    Reply r = test::request(s.port, "GET", path);
    // Server and test share one process, so the capture gets the server's log line too. It may be
    // collected only after the answer has arrived, because the line is written before the answer
    // goes out.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Internal Server Error\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    // An empty expected line stands for no logging at all: returning without an answer gives the
    // same 500 as a throw but leaves no trace in the log.
    if (*line) EXPECT_NE(log.find(line), std::string::npos) << log;
    else EXPECT_EQ(log, "") << "a handler that answers nothing has thrown nothing";
  }
  test::Connection c(s.port);
  EXPECT_EQ(c.send("GET", "/throw").header("Connection"), "close");
  EXPECT_FALSE(c.open());
  // Half an answer cannot be completed: the connection closes short.
  EXPECT_EQ(test::request(s.port, "GET", "/throw-late").status, 0);
  EXPECT_EQ(test::request(s.port, "GET", "/fine").status, 200);
}

TEST(HttpServer, PlainErrorReplacesTheContentHeaders) {
  Server s([](Exchange& ex) {
    // The first four headers describe content that the error replaces, so they must be overwritten
    // or removed. X-Frame-Options is not about the content and has to survive.
    ex.setHeader("Content-Type", "application/json");
    ex.setHeader("ETag", "\"x\"");
    ex.setHeader("Last-Modified", httpDate(1));
    ex.setHeader("Content-Length", "999");
    ex.setHeader("X-Frame-Options", "SAMEORIGIN");
    plainError(ex, 404, "404 page not found");
  });
  Reply r = test::request(s.port, "GET", "/");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("X-Frame-Options"), "SAMEORIGIN");
  // "404 page not found" is 18 characters, and the added line end makes 19. The 999 set by the
  // handler must not get through, or the client would wait for bytes that do not come.
  EXPECT_EQ(r.header("Content-Length"), "19");
  EXPECT_FALSE(r.has("ETag"));
  EXPECT_FALSE(r.has("Last-Modified"));
}

TEST(HttpServer, AnswerHeadersSetReplaceAndRemove) {
  Server s([](Exchange& ex) {
    ex.setHeader("X-A", "1");
    // Names are compared without regard to case, so this replaces the value set just above and
    // does not add a second header; answerHeader() then reads back "2".
    ex.setHeader("x-a", "2");
    ex.setHeader("X-B", "gone");
    ex.removeHeader("x-b");
    // The line break inside the value must not start a header of its own, which is what the last
    // check of this test looks for.
    ex.setHeader("X-Split", "a\r\nInjected: yes");
    ex.send(201, ex.answerHeader("X-A"));
  });
  Reply r = test::request(s.port, "GET", "/");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "2");
  EXPECT_EQ(r.header("X-A"), "2");
  EXPECT_FALSE(r.has("X-B"));
  EXPECT_FALSE(r.has("Injected"));
}

TEST(HttpServer, StreamedAnswers) {
  Server s([](Exchange& ex) {
    if (ex.path() == "/known") {
      ex.sendHead(200, 6);
      ex.write("abc", 3);
      ex.write("def", 3);
    } else if (ex.path() == "/unknown") {
      // Without a length only the close can mark the end of the body. That is why the client below
      // expects Connection: close, no Content-Length and a connection that is no longer open.
      ex.sendHead(200, std::nullopt);
      for (int i = 0; i < 100; ++i) ex.write("0123456789", 10);
    } else if (ex.path() == "/short") {
      ex.sendHead(200, 10);
      ex.write("12345", 5);
    } else if (ex.path() == "/long") {
      ex.sendHead(200, 3);
      // Only "abc" fits the announced three bytes. Whichever word the next write sends, none of it
      // may appear, because the length is already used up. The header set in between comes after
      // the head and has no effect.
      bool first = ex.write("abcdef", 6);
      ex.setHeader("X-Ignored", "late");
      ex.write(first ? "yes" : "no", first ? 3 : 2);
    } else if (ex.path() == "/implicit") {
      // Writes without calling sendHead() first: the server has to supply the head itself, and the
      // client must still get a complete answer with this body.
      ex.write("xyz", 3);
    }
  });
  test::Connection c(s.port);
  Reply known = c.send("GET", "/known");
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(known.body, "abcdef");
  EXPECT_TRUE(c.open());

  Reply unknown = c.send("GET", "/unknown");
  EXPECT_EQ(unknown.body.size(), 1000u);
  EXPECT_EQ(unknown.header("Connection"), "close");
  EXPECT_FALSE(unknown.has("Content-Length"));
  EXPECT_FALSE(c.open());

  EXPECT_EQ(test::request(s.port, "GET", "/short").status, 0);  // cut short, never passed off as whole
  // Writing past the announced length sends only what was announced, and
  // the next answer on the connection follows cleanly.
  std::string longRaw = test::rawExchange(
      s.port, "GET /long HTTP/1.1\r\nHost: h\r\n\r\nGET /known HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(longRaw, testing::HasSubstr("\r\n\r\nabcHTTP/1.1 200 OK\r\n")) << longRaw;
  EXPECT_THAT(longRaw, testing::EndsWith("\r\n\r\nabcdef")) << longRaw;
  EXPECT_THAT(longRaw, testing::Not(testing::HasSubstr("X-Ignored")));
  EXPECT_EQ(test::request(s.port, "GET", "/implicit").body, "xyz");
}

TEST(HttpServer, WriteReportsThePeerGoing) {
  std::promise<int> writes;
  Server s([&](Exchange& ex) {
    ex.sendHead(200, std::nullopt);
    // The first writes may well succeed, since the system buffers them even though nobody reads.
    // At 64 KiB apiece, 100000 writes would be over 6 GB, so a failure has to show long before
    // that.
    std::string piece(64 * 1024, 'p');
    int n = 0;
    while (n < 100000 && ex.write(piece.data(), piece.size())) ++n;
    writes.set_value(n);
  });
  {
    RawSocket c(s.port);
    c.write("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  }  // closed without reading
  auto f = writes.get_future();
  // The loop bound and this deadline guard different failures: writes that go on succeeding end
  // with n at 100000 and fail the last check, while a write that blocks for good is caught here.
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_LT(f.get(), 100000);
}

TEST(HttpServer, HeadAnswersCarryTheLengthButNoBody) {
  Server s([](Exchange& ex) {
    if (ex.path() == "/stream") {
      ex.sendHead(200, 5);
      // For a HEAD request the bytes are discarded, yet write() reports success, so a handler can
      // stream in the same way for HEAD and GET.
      EXPECT_TRUE(ex.write("hello", 5));
    } else {
      ex.send(200, "hello");
    }
  });
  test::Connection c(s.port);
  for (const char* path : {"/send", "/stream"}) {
    Reply h = c.send("HEAD", path);
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.header("Content-Length"), "5");
    EXPECT_EQ(h.body, "");
  }
  EXPECT_EQ(c.send("GET", "/send").body, "hello");  // nothing of a body was left on the wire
}

// What an answer says apart from its date, which may turn over between two.
HeaderList undated(const Reply& r) {
  HeaderList out;
  for (const auto& h : r.headers)
    if (h.first != "date") out.push_back(h);
  return out;
}

TEST(HttpServer, SharedTextsAnswerAsSendDoes) {
  // A large shared text goes out from a file in memory from its second send
  // on (the first is sent as it is): what arrives must
  // be the text of the moment, also when a new text of the same size takes
  // the place of a freed one, and for HEAD and for an answer without a body.
  std::mutex mu;
  std::shared_ptr<const std::string> current;
  Server s([&](Exchange& ex) {
    std::shared_ptr<const std::string> text;
    {
      std::lock_guard<std::mutex> l(mu);
      // Copies the pointer and not the text. The handler's own reference keeps the text alive
      // while it is sent, without holding the lock during the send.
      text = current;
    }
    ex.setHeader("ETag", "\"t\"");
    if (ex.path() == "/send") return ex.send(200, *text);
    ex.sendShared(ex.path() == "/304" ? 304 : 200, text);
  });
  test::Connection c(s.port);
  for (std::size_t size : {std::size_t(3), std::size_t(300000)}) {
    // Starting from 'a' the text uses the letters a to m, from 'n' the letters n to z. The two
    // have no letter in common, so even one byte left from the earlier text would show.
    for (char first : {'a', 'n'}) {
      SCOPED_TRACE(std::to_string(size) + first);
      std::string text(size, ' ');
      for (std::size_t i = 0; i < size; ++i) text[i] = char(first + i % 13);
      {
        std::lock_guard<std::mutex> l(mu);
        // Frees the old text before the new one is made, so that the new one may land at the same
        // address with the same size. A server that recognised texts by those two alone would then
        // send the old content.
        current.reset();
        current = std::make_shared<const std::string>(text);
      }
      const Reply sent = c.send("GET", "/send");
      // Two rounds, because the first send of a text and the later ones take different ways
      // through the server, and both must match what send() gives.
      for (int again = 0; again < 2; ++again) {
        Reply r = c.send("GET", "/shared");
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body == text);
        EXPECT_EQ(undated(r), undated(sent));
      }
      Reply head = c.send("HEAD", "/shared");
      EXPECT_EQ(head.body, "");
      EXPECT_EQ(undated(head), undated(sent));
      Reply none = c.send("GET", "/304");
      EXPECT_EQ(none.status, 304);
      EXPECT_EQ(none.body, "");
      EXPECT_FALSE(none.has("Content-Length"));
    }
  }
  EXPECT_TRUE(c.open());
}

TEST(HttpServer, NoContentAnswersCarryNoBody) {
  Server s([](Exchange& ex) { ex.send(ex.path() == "/204" ? 204 : 304, "ignored"); });
  test::Connection c(s.port);
  for (const char* path : {"/204", "/304"}) {
    Reply r = c.send("GET", path);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.has("Content-Length"));
  }
  EXPECT_TRUE(c.open());
}

TEST(HttpServer, DropClosesWithoutAnAnswer) {
  Server s([](Exchange& ex) {
    if (ex.path() == "/drop") {
      ex.drop();
      // drop() leaves nothing to write to, so a write after it has to report failure. The handler
      // then returns without an answer, and unlike in the /silent case above this must not turn
      // into a 500.
      EXPECT_FALSE(ex.write("x", 1));
      return;
    }
    ok(ex);
  });
  EXPECT_EQ(test::rawExchange(s.port, "GET /drop HTTP/1.1\r\nHost: h\r\n\r\n"), "");
  Reply r = test::request(s.port, "GET", "/drop");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::request(s.port, "GET", "/").status, 200);
}

TEST(HttpServer, ServesManyConnectionsAtOnce) {
  // Every handler waits until all are inside: only a thread per connection
  // gets there.
  constexpr int kClients = 200;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  Server s([&](Exchange& ex) {
    std::unique_lock<std::mutex> l(mu);
    ++inside;
    cv.notify_all();
    // Limited to 30 s, so a server that handles connections one after another answers "alone" and
    // fails the count at the end instead of hanging the test.
    bool all = cv.wait_for(l, 30s, [&] { return inside >= kClients; });
    // Released before sending, otherwise the 200 woken handlers would send their answers one at a
    // time.
    l.unlock();
    ex.send(200, all ? "all" : "alone");
  });
  std::vector<std::thread> clients;
  // Given its full size up front, so each client thread writes to its own element without a lock
  // and the vector does not move. The clients' limit of 60000 ms is longer than the handlers' wait
  // of 30 s.
  std::vector<Reply> replies(kClients);
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] { replies[i] = test::request(s.port, "GET", "/" + std::to_string(i), {}, {}, 60000); });
  for (auto& t : clients) t.join();
  int good = 0;
  for (const auto& r : replies) good += r.status == 200 && r.body == "all";
  EXPECT_EQ(good, kClients);
}

// ---- the listener ----

TEST(HttpListener, BindsAnyFreePortAndRefusesATakenOne) {
  auto a = Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(a.ok()) << a.error().msg;
  // Port 0 was asked for; port() must give the number the system chose, since the next open needs
  // it to find the port taken.
  EXPECT_NE(a.value()->port(), 0);
  auto b = Listener::open("127.0.0.1", a.value()->port());
  ASSERT_TRUE(b.failed());
  EXPECT_THAT(b.error().msg, testing::HasSubstr(std::to_string(a.value()->port())));
  auto bad = Listener::open("not an address", 0);
  ASSERT_TRUE(bad.failed());
  EXPECT_FALSE(bad.error().msg.empty());
}

TEST(HttpListener, StopEndsServingAndKeepsRunningConnections) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto opened = Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(opened.ok());
  auto& l = opened.value();
  std::uint16_t port = l->port();
  // Starts as an error, so the ok() check after the join can pass only if serve() returned and its
  // result was stored.
  Error result = Error::of("not returned");
  std::thread t([&] {
    result = l->serve([&, released](Exchange& ex) {
      if (ex.path() == "/wait") {
        // A promise can be set only once, so /wait may be requested a single time in this test.
        entered.set_value();
        released.wait();
      }
      ok(ex);
    });
  });
  auto pending = std::async(std::launch::async, [port] { return test::request(port, "GET", "/wait"); });
  // Waits until the handler is really inside, so that stop() meets a running request and not one
  // still on its way.
  entered.get_future().wait();
  l->stop();
  // This join returns while the handler is still blocked, which shows that serve() does not wait
  // for its connections to finish.
  t.join();
  EXPECT_TRUE(result.ok()) << result.msg;
  l.reset();  // the listener is gone; its connection still finishes
  release.set_value();
  EXPECT_EQ(pending.get().status, 200);
  EXPECT_EQ(test::request(port, "GET", "/", {}, {}, 2000).status, 0);
}

TEST(HttpListener, AtTheCapANewConnectionTakesThePlaceOfTheOldestIdleOne) {
  Options opt;
  opt.maxConnections = 2;
  Server s(ok, opt);
  // Two kept-alive connections, served and then idle, hold both places.
  test::Connection a(s.port), b(s.port);
  // Served before b, which makes a the one that has been idle the longest and so the one to be
  // closed.
  ASSERT_EQ(a.send("GET", "/").status, 200);
  ASSERT_EQ(b.send("GET", "/").status, 200);
  // A third is served: the one idle the longest gives way.
  EXPECT_EQ(test::request(s.port, "GET", "/page", {}, {}, 5000).status, 200);
  EXPECT_EQ(a.send("GET", "/again", {}, {}, 5000).status, 0);
  // The place taken for the third request did not cost b its connection: only one had to give way.
  EXPECT_EQ(b.send("GET", "/again").status, 200);
}

TEST(HttpListener, ConnectionsOverTheCapAreClosedAtOnceWhenNoneIsIdle) {
  Options opt;
  opt.maxConnections = 2;
  test::Signal release;
  std::atomic<int> inside{0};
  Server s([&](Exchange& ex) {
    if (ex.path() == "/hold") {
      ++inside;
      release.wait();
    }
    ok(ex);
  }, opt);
  // Both places at work, in handlers.
  auto first = std::async(std::launch::async, [&] { return test::request(s.port, "GET", "/hold"); });
  auto second = std::async(std::launch::async, [&] { return test::request(s.port, "GET", "/hold"); });
  // Without this wait the third connection could arrive before both places are taken by running
  // handlers, and it would be served.
  ASSERT_TRUE(test::waitUntil([&] { return inside.load() == 2; }));
  RawSocket third(s.port);
  EXPECT_EQ(third.readUntilClose(5s), "");
  EXPECT_TRUE(third.closed());
  // Those served go on, and their places come back when they end.
  release.raise();
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  EXPECT_EQ(test::request(s.port, "GET", "/", {}, {}, 5000).status, 200);
}

TEST(HttpListener, SixHundredIdleConnectionsLeaveRoomForThePage) {
  // The client's sockets and the server's, in this one process.
  ASSERT_GE(platform::raiseOpenFileLimit(), 1400u) << "too few descriptors for the test";
  Server s(ok);  // the default cap, 512
  std::vector<std::unique_ptr<test::IdleConnection>> flood;
  // With the cap at 512, 600 connections mean that at least 88 must give way even before the page
  // is requested. They send nothing, so each of them counts as idle.
  for (int i = 0; i < 600; ++i) {
    flood.push_back(std::make_unique<test::IdleConnection>(s.port));
    ASSERT_TRUE(flood.back()->connected()) << i;
  }
  Reply page = test::request(s.port, "GET", "/", {}, {}, 5000);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "ok");
  // The ones that gave way were the oldest; the newest still wait.
  EXPECT_TRUE(flood.front()->closedWithin(5000));
  // Asks for the state right now, without waiting: the newest connection must still be open after
  // the page has been served.
  EXPECT_FALSE(flood.back()->closedWithin(0));
}

TEST(HttpServer, AConnectionIdleBetweenRequestsIsClosedAfterTheIdleLimit) {
  Options opt;
  opt.idleTimeoutMs = 300;
  Server s(ok, opt);
  test::Connection c(s.port);
  ASSERT_EQ(c.send("GET", "/").status, 200);
  ASSERT_EQ(c.send("GET", "/within").status, 200);  // straight after: within the limit
  RawSocket raw(s.port);
  raw.write("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  // Taken after the request was sent, so the measured time can come out a little below the limit
  // of 300 ms; the check at the end therefore asks for 250.
  auto start = std::chrono::steady_clock::now();
  std::string got = raw.readUntilClose(10s);
  EXPECT_THAT(got, testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(raw.closed());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(HttpServer, ARefusalEndsItsConnection) {
  Server s([](Exchange& ex) { ex.send(ex.path() == "/refused" ? 403 : 404, "no"); });
  // Two requests in a row: after another answer the second is served as
  // well, after a 403 the connection ends with it.
  for (auto [path, answers] : {std::pair{"/missing", 2u}, std::pair{"/refused", 1u}}) {
    SCOPED_TRACE(path);
    RawSocket c(s.port);
    c.write(std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n" +
            "GET /missing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    std::string got = c.readUntilClose(5s);
    EXPECT_TRUE(c.closed());
    EXPECT_EQ(count(got, "HTTP/1.1 "), answers) << got;
    // One in both cases, for different reasons: after /missing it belongs to the second answer,
    // whose request asked for the close, and after /refused to the 403 itself.
    EXPECT_EQ(count(got, "Connection: close\r\n"), 1u) << got;
  }
}

// A connection must not bring an I/O context of its own (three more
// descriptors each): a few hundred idle ones would use up the process's limit.
TEST(HttpListener, AConnectionCostsTheServerItsSocketAlone) {
  // Counts the entries of the process's descriptor directory, which exists on Linux. The
  // descriptor used for listing is part of both counts and cancels out in the difference.
  auto openDescriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  Server s(ok);
  ASSERT_EQ(test::request(s.port, "GET", "/").status, 200);  // the server's own descriptors are made
  const std::size_t before = openDescriptors();
  // Each connection costs one descriptor on either side, so 80 are expected and 84 allowed. Three
  // more for each on the server's side would make 200, far beyond the slack.
  constexpr std::size_t kConnections = 40;
  boost::asio::io_context ioc;  // one for all the test's sockets, used synchronously
  std::vector<boost::asio::ip::tcp::socket> clients;
  const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address_v4("127.0.0.1"), s.port);
  const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  for (std::size_t i = 0; i < kConnections; ++i) {
    clients.emplace_back(ioc);
    clients.back().connect(ep);
    boost::asio::write(clients.back(), boost::asio::buffer(request));
    // The whole answer, so the server has taken the connection and served it.
    std::string got;
    char buf[512];
    // The body follows the empty line directly, so finding this text means that the answer is
    // complete. read_some throws if the connection closes early, which ends the loop as well.
    while (got.find("\r\n\r\nok") == std::string::npos)
      got.append(buf, clients.back().read_some(boost::asio::buffer(buf)));
  }
  // The test's sockets and the server's, and a little slack.
  EXPECT_LE(openDescriptors() - before, 2 * kConnections + 4);
}

TEST(HttpListener, StopBeforeServe) {
  auto opened = Listener::open("127.0.0.1", 0);
  ASSERT_TRUE(opened.ok());
  auto& l = opened.value();
  // The stop has to be remembered: serve(), called afterwards on this same thread, must return at
  // once and without an error, or the test would hang.
  l->stop();
  EXPECT_TRUE(l->serve(ok).ok());
}

// ---- dates ----

TEST(HttpDate, FormatsAndParses) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
  // 2000 is divisible by 400 and so is a leap year although it ends a century; the 29th has to
  // exist.
  EXPECT_EQ(httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  for (std::int64_t t : {0LL, 784111777LL, 951782400LL, 1700000000LL, 4102444799LL}) {
    EXPECT_EQ(parseHttpDate(httpDate(t)), t) << t;
  }
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // Three forms are accepted, with names in upper or lower case. Two-digit years fall in the right
  // century: 94 is 1994 and 21 is 2021. The two asctime lines differ by 864000 seconds, exactly
  // ten days, and the second shows that the weekday is not checked, as 16 Nov 1994 was a
  // Wednesday. Days are checked against their month, so 31 Feb is refused.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"sun, 06 nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Friday, 31-Dec-21 23:59:59 GMT", 1640995199},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 16 08:49:37 1994", 784975777},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT extra", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vintor::http

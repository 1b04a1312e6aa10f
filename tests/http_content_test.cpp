// Static content over real sockets: validators, conditional requests, byte
// ranges (one and several), and streaming.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio.hpp>

#include "http/server.h"
#include "http/static_content.h"
#include "platform/file.h"
#include "support/client.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace vintor::http {
namespace {

using test::HeaderList;
using test::Reply;

constexpr std::int64_t kModified = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// The i / 251 term breaks the period of 256 that i * 7 alone would have: byte 0 is 0, but byte 256
// is (1792 + 1) % 256 = 1. A slice taken 256 bytes off therefore does not compare equal.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return s;
}

// Built once and then only read, so the server thread and the test can share it. Its size is the
// 1000 in the expected Content-Range values.
const std::string& data() {
  static const std::string d = pattern(1000);
  return d;
}

// Runs a listener on its own thread for the length of a test. The thread uses `this` and the
// handler's captures, so whatever a handler refers to must be declared before the Server and so be
// destroyed after it.
struct Server {
  std::unique_ptr<Listener> listener;
  std::thread thread;
  std::uint16_t port = 0;
  explicit Server(Handler h) {
    // Port 0 lets the system pick a free port, so tests do not collide; the real number is read
    // back below.
    auto opened = Listener::open("127.0.0.1", 0);
    // A constructor has no result to return. Throwing here happens before the thread exists, so
    // nothing is left to join.
    if (opened.failed()) throw std::runtime_error(opened.error().msg);
    listener = std::move(opened.value());
    port = listener->port();
    thread = std::thread([this, h = std::move(h)] { EXPECT_TRUE(listener->serve(h).ok()); });
  }
  ~Server() {
    // The order matters: join waits for serve to return, and stop is what asks it to.
    listener->stop();
    thread.join();
  }
};

// Serves data() as a PDF modified at kModified; "X-Test-ETag" in the request
// becomes the answer's ETag, as a handler with tags would set it.
void servePdf(Exchange& ex) {
  if (ex.hasHeader("X-Test-ETag")) ex.setHeader("ETag", ex.header("X-Test-ETag"));
  serveContent(ex, memoryContent(data()), "application/pdf", kModified);
}

// data() as a file on disk, opened afresh for each answer as the preview
// route opens an item's file: the bytes then go out through writeFile.
const std::string& dataFile() {
  // Declared before `path`, whose initializer uses it.
  static const test::TempDir dir;
  static const std::string path = [] {
    std::string p = dir / "doc.pdf";
    // The stream is a temporary, closed at the end of this statement, so all the bytes are written
    // before the first open for reading.
    std::ofstream(p, std::ios::binary) << data();
    return p;
  }();
  return path;
}

void serveFilePdf(Exchange& ex) {
  if (ex.hasHeader("X-Test-ETag")) ex.setHeader("ETag", ex.header("X-Test-ETag"));
  std::unique_ptr<platform::ReadFile> f;
  // A failed open answers 500, a status no test here expects, so it shows up as a failure and not
  // as odd content.
  if (platform::ReadFile::open(dataFile(), f).failed()) return plainError(ex, 500, "no test file");
  serveContent(ex, fileContent(std::move(f)), "application/pdf", kModified);
}

struct Part {
  std::string contentRange, contentType, body;
};

// Splits a multipart/byteranges body by the boundary of its Content-Type.
std::vector<Part> parts(const Reply& r) {
  // Returns an empty list for a missing boundary or a broken body, never the parts read so far, so
  // the callers' check of the count catches both.
  std::string ct = r.header("Content-Type");
  auto at = ct.find("boundary=");
  if (at == std::string::npos) return {};
  std::string delim = "--" + ct.substr(at + 9);
  std::vector<Part> out;
  std::size_t pos = r.body.find(delim);
  while (pos != std::string::npos) {
    pos += delim.size();
    // pos is now just past a delimiter: "--" here marks the closing one, CRLF the start of a
    // part's headers.
    if (r.body.compare(pos, 2, "--") == 0) break;  // closing delimiter
    pos += 2;                                        // CRLF after the delimiter
    auto headEnd = r.body.find("\r\n\r\n", pos);
    auto next = r.body.find("\r\n" + delim, headEnd);
    // One test covers both: a search that starts at npos finds nothing, so a missing blank line
    // makes `next` npos as well.
    if (headEnd == std::string::npos || next == std::string::npos) return {};
    Part p;
    std::string head = r.body.substr(pos, headEnd - pos);
    for (std::size_t line = 0; line < head.size();) {
      auto end = head.find("\r\n", line);
      // The last header line has no CRLF of its own inside `head`. Taking the end of the head
      // moves `line` past it below, which ends the loop.
      if (end == std::string::npos) end = head.size();
      std::string l = head.substr(line, end - line);
      if (l.rfind("Content-Range: ", 0) == 0) p.contentRange = l.substr(15);
      if (l.rfind("Content-Type: ", 0) == 0) p.contentType = l.substr(14);
      line = end + 2;
    }
    p.body = r.body.substr(headEnd + 4, next - headEnd - 4);
    out.push_back(std::move(p));
    // Skips only the CRLF, so pos is on the delimiter that the top of the loop steps over.
    pos = next + 2;
  }
  return out;
}

// One request and its expected answer. The slice is compared only for 200 and 206; rows with
// another status leave it at its default.
struct Case {
  const char* name;
  HeaderList headers;
  int status;
  std::string contentRange;  // "" = no such header
  std::size_t from = 0, length = 0;  // the expected body, a slice of data()
  std::string method = "GET";
};

// HTTP dates count whole seconds, so kBefore is the nearest date that still differs from
// kModified.
const std::string kAt = httpDate(kModified);
const std::string kBefore = httpDate(kModified - 1);
const std::string kAfter = httpDate(kModified + 3600);

// The ranges are worked out against 1000 bytes: "-100" starts at 1000 - 100 = 900, "990-5000" is
// cut to 990-999, and "0-999,0-999" asks for 2000 bytes, more than the content, so the whole comes
// as a 200. A 416 names the size only when the header was well formed but no range in it holds a
// byte.
TEST(HttpContent, ConditionalAndRangeRequests) {
  // The rows also fix which condition decides: If-Match over If-Unmodified-Since, If-None-Match
  // over If-Modified-Since, 412 before 304, and 304 before any range. A weak tag satisfies
  // If-None-Match but neither If-Match nor If-Range. A matching If-None-Match gives 304 for GET
  // but 412 for POST.
  const Case cases[] = {
      {"no headers", {}, 200, "", 0, 1000},
      {"single range", {{"Range", "bytes=0-99"}}, 206, "bytes 0-99/1000", 0, 100},
      {"inner range", {{"Range", "bytes=10-19"}}, 206, "bytes 10-19/1000", 10, 10},
      {"suffix range", {{"Range", "bytes=-100"}}, 206, "bytes 900-999/1000", 900, 100},
      {"suffix longer than all", {{"Range", "bytes=-5000"}}, 206, "bytes 0-999/1000", 0, 1000},
      {"open range", {{"Range", "bytes=100-"}}, 206, "bytes 100-999/1000", 100, 900},
      {"end past the size", {{"Range", "bytes=990-5000"}}, 206, "bytes 990-999/1000", 990, 10},
      {"last byte", {{"Range", "bytes=999-999"}}, 206, "bytes 999-999/1000", 999, 1},
      {"spaces in the list", {{"Range", "bytes= 5-9 , "}}, 206, "bytes 5-9/1000", 5, 5},
      {"past ones dropped", {{"Range", "bytes=2000-3000, 0-4"}}, 206, "bytes 0-4/1000", 0, 5},
      {"unsatisfiable", {{"Range", "bytes=1000-"}}, 416, "bytes */1000"},
      {"unsatisfiable list", {{"Range", "bytes=1000-1001,5000-"}}, 416, "bytes */1000"},
      {"not bytes", {{"Range", "items=0-9"}}, 416, ""},
      {"no dash", {{"Range", "bytes=5"}}, 416, ""},
      {"reversed", {{"Range", "bytes=9-5"}}, 416, ""},
      {"not a number", {{"Range", "bytes=a-b"}}, 416, ""},
      {"empty suffix", {{"Range", "bytes=-"}}, 416, ""},
      {"suffix of nothing", {{"Range", "bytes=-0"}}, 416, "bytes */1000"},
      {"suffix of nothing dropped", {{"Range", "bytes=-0, 0-4"}}, 206, "bytes 0-4/1000", 0, 5},
      {"more than all of it", {{"Range", "bytes=0-999,0-999"}}, 200, "", 0, 1000},
      {"modified since: at", {{"If-Modified-Since", kAt}}, 304, ""},
      {"modified since: after", {{"If-Modified-Since", kAfter}}, 304, ""},
      {"modified since: before", {{"If-Modified-Since", kBefore}}, 200, "", 0, 1000},
      {"modified since: old form", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304, ""},
      {"modified since: not a date", {{"If-Modified-Since", "soon"}}, 200, "", 0, 1000},
      {"modified since: POST", {{"If-Modified-Since", kAt}}, 200, "", 0, 1000, "POST"},
      {"none match: same tag", {{"X-Test-ETag", "\"v1\""}, {"If-None-Match", "\"v1\""}}, 304, ""},
      {"none match: in a list", {{"X-Test-ETag", "\"v1\""}, {"If-None-Match", "\"a\", W/\"v1\""}}, 304, ""},
      {"none match: weak tag", {{"X-Test-ETag", "W/\"v1\""}, {"If-None-Match", "\"v1\""}}, 304, ""},
      {"none match: star", {{"If-None-Match", "*"}}, 304, ""},
      {"none match: other tag", {{"X-Test-ETag", "\"v1\""}, {"If-None-Match", "\"v2\""}}, 200, "", 0, 1000},
      {"none match: no tag", {{"If-None-Match", "\"v1\""}}, 200, "", 0, 1000},
      {"none match wins over modified since",
       {{"X-Test-ETag", "\"v1\""}, {"If-None-Match", "\"v2\""}, {"If-Modified-Since", kAfter}}, 200, "", 0, 1000},
      {"none match: POST", {{"X-Test-ETag", "\"v1\""}, {"If-None-Match", "\"v1\""}}, 412, "", 0, 0, "POST"},
      {"if-range date matches", {{"Range", "bytes=0-9"}, {"If-Range", kAt}}, 206, "bytes 0-9/1000", 0, 10},
      {"if-range date older", {{"Range", "bytes=0-9"}, {"If-Range", kBefore}}, 200, "", 0, 1000},
      {"if-range date newer", {{"Range", "bytes=0-9"}, {"If-Range", kAfter}}, 200, "", 0, 1000},
      {"if-range tag matches", {{"X-Test-ETag", "\"v1\""}, {"Range", "bytes=0-9"}, {"If-Range", "\"v1\""}},
       206, "bytes 0-9/1000", 0, 10},
      {"if-range tag differs", {{"X-Test-ETag", "\"v1\""}, {"Range", "bytes=0-9"}, {"If-Range", "\"v2\""}},
       200, "", 0, 1000},
      {"if-range weak tag", {{"X-Test-ETag", "W/\"v1\""}, {"Range", "bytes=0-9"}, {"If-Range", "W/\"v1\""}},
       200, "", 0, 1000},
      {"if-range without a range", {{"If-Range", kAt}}, 200, "", 0, 1000},
      {"unmodified since: before", {{"If-Unmodified-Since", kBefore}}, 412, ""},
      {"unmodified since: at", {{"If-Unmodified-Since", kAt}}, 200, "", 0, 1000},
      {"unmodified since: not a date", {{"If-Unmodified-Since", "x"}}, 200, "", 0, 1000},
      {"if-match: other tag", {{"X-Test-ETag", "\"v1\""}, {"If-Match", "\"v2\""}}, 412, ""},
      {"if-match: same tag", {{"X-Test-ETag", "\"v1\""}, {"If-Match", "\"v1\""}}, 200, "", 0, 1000},
      {"if-match: weak never matches", {{"X-Test-ETag", "W/\"v1\""}, {"If-Match", "W/\"v1\""}}, 412, ""},
      {"if-match: star", {{"If-Match", "*"}}, 200, "", 0, 1000},
      {"if-match: no tag", {{"If-Match", "\"v1\""}}, 412, ""},
      {"if-match decides over unmodified since",
       {{"X-Test-ETag", "\"v1\""}, {"If-Match", "\"v1\""}, {"If-Unmodified-Since", kBefore}}, 200, "", 0, 1000},
      {"412 before 304", {{"If-Unmodified-Since", kBefore}, {"If-Modified-Since", kAt}}, 412, ""},
      {"304 before range", {{"If-Modified-Since", kAt}, {"Range", "bytes=0-9"}}, 304, ""},
      {"HEAD", {}, 200, "", 0, 0, "HEAD"},
      {"HEAD range", {{"Range", "bytes=0-9"}}, 206, "bytes 0-9/1000", 0, 0, "HEAD"},
  };
  // The same answers whether the content is bytes in memory or an open file.
  for (auto source : {servePdf, serveFilePdf}) {
    SCOPED_TRACE(source == servePdf ? "memory" : "file");
    Server s(source);
    test::Connection conn(s.port);  // all on one connection: each answer must leave it clean
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Reply r = conn.send(c.method, "/doc.pdf", c.headers);
      // Fatal, because the checks below are chosen by the expected status and would only add noise
      // after a wrong one.
      ASSERT_EQ(r.status, c.status);
      EXPECT_EQ(r.header("Content-Range"), c.contentRange);
      if (c.status == 200 || c.status == 206) {
        EXPECT_EQ(r.body, data().substr(c.from, c.length));
        EXPECT_EQ(r.header("Content-Type"), "application/pdf");
        EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(r.header("Last-Modified"), kAt);
        // HEAD sends no body but announces the length GET would have: 10 for the row with
        // bytes=0-9, 1000 for the whole. Another HEAD row with a range of a different length would
        // need its own number here.
        std::size_t announced = c.method == "HEAD" ? (c.status == 206 ? 10 : 1000) : c.length;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(announced));
      }
      if (c.status == 304) {
        EXPECT_EQ(r.body, "");
        EXPECT_FALSE(r.has("Content-Type"));
        EXPECT_FALSE(r.has("Content-Length"));
      }
      // The body of a 416 is an error text, not the PDF, so neither the PDF's type nor its date
      // may stay on it.
      if (c.status == 416) {
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_FALSE(r.has("Last-Modified"));
      }
      // The next row uses this connection, so a close here would make every later row fail for the
      // wrong reason.
      ASSERT_TRUE(conn.open());
    }
  }
}

TEST(HttpContent, NotModifiedKeepsTheValidators) {
  Server s(servePdf);
  // A date equal to the modification time already counts as not modified.
  Reply byDate = test::request(s.port, "GET", "/", {{"If-Modified-Since", kAt}});
  EXPECT_EQ(byDate.status, 304);
  EXPECT_EQ(byDate.header("Last-Modified"), kAt);
  // Sent without a date, so the tag alone has to bring about the 304.
  Reply byTag = test::request(s.port, "GET", "/", {{"X-Test-ETag", "\"v1\""}, {"If-None-Match", "\"v1\""}});
  EXPECT_EQ(byTag.status, 304);
  EXPECT_EQ(byTag.header("ETag"), "\"v1\"");
}

TEST(HttpContent, SeveralRangesComeAsMultipart) {
  for (auto source : {servePdf, serveFilePdf}) {
    SCOPED_TRACE(source == servePdf ? "memory" : "file");
    Server s(source);
    // The spacing is uneven on purpose of the list syntax: a space after one comma, none after the
    // other. "-5" of 1000 bytes is 995-999.
    Reply r = test::request(s.port, "GET", "/", {{"Range", "bytes=0-9, 20-29,-5"}});
    ASSERT_EQ(r.status, 206);
    EXPECT_THAT(r.header("Content-Type"), testing::StartsWith("multipart/byteranges; boundary="));
    // Each part names its own range, so the answer as a whole has none.
    EXPECT_FALSE(r.has("Content-Range"));
    // The announced length covers the delimiters and part headers too, not just the 25 bytes of
    // content.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    auto ps = parts(r);
    // Fatal, since the loop indexes `slices` by part and there are exactly three of them.
    ASSERT_EQ(ps.size(), 3u) << r.body;
    const std::pair<std::size_t, std::size_t> slices[] = {{0, 10}, {20, 10}, {995, 5}};
    for (std::size_t i = 0; i < ps.size(); ++i) {
      auto [from, len] = slices[i];
      EXPECT_EQ(ps[i].contentRange,
                "bytes " + std::to_string(from) + "-" + std::to_string(from + len - 1) + "/1000");
      EXPECT_EQ(ps[i].contentType, "application/pdf");
      EXPECT_EQ(ps[i].body, data().substr(from, len));
    }
    // A fresh boundary for each answer, so no content can fake one.
    Reply again = test::request(s.port, "GET", "/", {{"Range", "bytes=0-9, 20-29,-5"}});
    EXPECT_NE(again.header("Content-Type"), r.header("Content-Type"));
  }
}

TEST(HttpContent, HandlerTypeWinsAndTheEpochMeansUnknown) {
  Server s([](Exchange& ex) {
    if (ex.path() == "/typed") ex.setHeader("Content-Type", "image/png");
    // "/none" leaves this unset and "/epoch" makes it 0; both must behave as an unknown
    // modification time.
    std::optional<std::int64_t> modified;
    if (ex.path() == "/epoch") modified = 0;
    serveContent(ex, memoryContent(data()), "application/octet-stream", modified);
  });
  // Two ranges make the outer Content-Type multipart, so the handler's type has to appear in the
  // parts; the plain request below shows it on the answer itself.
  Reply typed = test::request(s.port, "GET", "/typed", {{"Range", "bytes=0-1,5-6"}});
  auto ps = parts(typed);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].contentType, "image/png");
  EXPECT_EQ(test::request(s.port, "GET", "/typed").header("Content-Type"), "image/png");
  for (const char* path : {"/none", "/epoch"}) {
    SCOPED_TRACE(path);
    // With a known date of kModified this header would give a 304; a 200 shows that it was
    // ignored.
    Reply r = test::request(s.port, "GET", path, {{"If-Modified-Since", kAfter}});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.has("Last-Modified"));
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    // Without a modification time the If-Range date cannot match, so the range is dropped and the
    // whole comes as a 200 instead of a 206.
    EXPECT_EQ(test::request(s.port, "GET", path, {{"Range", "bytes=0-0"}, {"If-Range", kAt}}).status, 200);
  }
}

TEST(HttpContent, EmptyContent) {
  Server s([](Exchange& ex) { serveContent(ex, memoryContent(""), "text/plain", kModified); });
  Reply whole = test::request(s.port, "GET", "/");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), "0");
  // No range of empty content can name a byte, a suffix included.
  for (const char* r : {"bytes=0-", "bytes=-5", "bytes=-0"}) {
    Reply range = test::request(s.port, "GET", "/", {{"Range", r}});
    EXPECT_EQ(range.status, 416) << r;
    EXPECT_EQ(range.header("Content-Range"), "bytes */0") << r;
  }
}

// Content read piece by piece: how much is asked of it at once, and what
// happens when it fails half way.
struct CountingContent {
  // 5 MiB, 80 times the largest single read the streaming test allows.
  std::string bytes = pattern(5 << 20);
  // Atomic because the server thread writes it while the test thread reads it.
  std::atomic<std::size_t> biggestAsk{0};
  std::uint64_t failAfter = UINT64_MAX;
  // The returned content points back into this object and copies nothing, so the object must
  // outlive every answer made from it.
  Content content() {
    Content c;
    c.size = bytes.size();
    c.readAt = [this](std::uint64_t off, char* buf, std::size_t n) -> std::size_t {
      biggestAsk = std::max<std::size_t>(biggestAsk, n);
      // Returning 0 while bytes are still due is how a failed read is reported. Only the start
      // offset is tested, so a read that begins below failAfter may still deliver bytes beyond it.
      if (off >= failAfter) return 0;
      std::size_t take = std::min<std::size_t>(n, bytes.size() - off);
      std::copy_n(bytes.data() + off, take, buf);
      return take;
    };
    return c;
  }
};

TEST(HttpContent, StreamsThroughAFixedBuffer) {
  CountingContent cc;
  Server s([&](Exchange& ex) { serveContent(ex, cc.content(), "application/pdf", kModified); });
  Reply r = test::request(s.port, "GET", "/");
  EXPECT_EQ(r.status, 200);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary.
  EXPECT_TRUE(r.body == cc.bytes);
  EXPECT_LE(cc.biggestAsk.load(), 64u * 1024);
  // Shows that the reads went through readAt at all; without it the upper bound would hold for a
  // counter nobody touched.
  EXPECT_GT(cc.biggestAsk.load(), 0u);
}

TEST(HttpContent, ContentFailingHalfWayIsNotPassedOffAsWhole) {
  CountingContent cc;
  // The content breaks off after 1 MiB of the 5 it claims. A length once announced cannot be taken
  // back, so the client can learn of the failure only from the connection ending early; the test
  // client reports that as status 0.
  cc.failAfter = 1 << 20;
  Server s([&](Exchange& ex) { serveContent(ex, cc.content(), "application/pdf", kModified); });
  test::Connection conn(s.port);
  EXPECT_EQ(conn.send("GET", "/").status, 0);
  EXPECT_FALSE(conn.open());
}

TEST(HttpContent, PeerLeavingEndsTheCopyQuietly) {
  CountingContent cc;
  test::Signal done;
  Server s([&](Exchange& ex) {
    serveContent(ex, cc.content(), "application/pdf", kModified);
    done.raise();
  });
  // Ask for all of it, read only the start and leave.
  std::string raw = test::rawExchange(s.port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 50);
  // Raised only once serveContent has returned, so a copy stuck on the departed peer would fail
  // here.
  EXPECT_TRUE(done.wait());
  // The server must still answer others after a peer has left.
  EXPECT_EQ(test::request(s.port, "GET", "/", {{"Range", "bytes=0-3"}}).body, cc.bytes.substr(0, 4));
}

// Content from an open file, larger than what the sockets hold at once.
struct BigFile {
  // Members are initialized in this order: path needs dir, and the constructor body writes bytes
  // to path when all three exist.
  test::TempDir dir;
  std::string path = dir / "big.pdf";
  std::string bytes = pattern(12 << 20);
  BigFile() { std::ofstream(path, std::ios::binary) << bytes; }
  // Serves the file; `afterOpen` runs between the opening and the answer.
  Handler handler(std::function<void()> afterOpen = {}) {
    // Captures `this`, so the BigFile must be declared before the Server that uses the handler.
    // Each request opens the file anew and hands it over to the content.
    return [this, afterOpen](Exchange& ex) {
      std::unique_ptr<platform::ReadFile> f;
      if (platform::ReadFile::open(path, f).failed()) return plainError(ex, 500, "no test file");
      if (afterOpen) afterOpen();
      serveContent(ex, fileContent(std::move(f)), "application/pdf", kModified);
    };
  }
};

TEST(HttpFileContent, WholeAndRangesKeepTheConnection) {
  BigFile big;
  Server s(big.handler());
  test::Connection conn(s.port);
  Reply whole = conn.send("GET", "/");
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(big.bytes.size()));
  EXPECT_TRUE(whole.body == big.bytes);
  ASSERT_TRUE(conn.open());

  const std::uint64_t mib = 1 << 20;
  const std::string inner = "bytes=" + std::to_string(3 * mib + 5) + "-" + std::to_string(9 * mib);
  Reply range = conn.send("GET", "/", {{"Range", inner}});
  ASSERT_EQ(range.status, 206);
  // Both ends are inclusive: 9 MiB - (3 MiB + 5) + 1 = 6 MiB - 4 bytes. The odd start keeps the
  // range off any block boundary.
  EXPECT_TRUE(range.body == big.bytes.substr(3 * mib + 5, 6 * mib - 4));
  ASSERT_TRUE(conn.open());

  // The first MiB and the last one, so the second part must jump over 10 MiB of the file.
  Reply several = conn.send("GET", "/", {{"Range", "bytes=0-1048575,-1048576"}});
  ASSERT_EQ(several.status, 206);
  auto ps = parts(several);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_TRUE(ps[0].body == big.bytes.substr(0, mib));
  EXPECT_TRUE(ps[1].body == big.bytes.substr(big.bytes.size() - mib));
  EXPECT_TRUE(conn.open());
}

TEST(HttpFileContent, FileShrunkAfterOpeningIsNotPassedOffAsWhole) {
  // Each ask needs bytes beyond the 4 MiB left after the cut. The last 5000000 of 12582912 bytes
  // start at 7582912, so in the third ask the first part is still there and only the second is
  // missing.
  const HeaderList asks[] = {{}, {{"Range", "bytes=1000-"}}, {{"Range", "bytes=0-9,-5000000"}}};
  for (const auto& headers : asks) {
    SCOPED_TRACE(headers.empty() ? "whole" : headers[0].second);
    // A fresh file for each ask, since the handler has cut the previous one.
    BigFile big;
    Server s(big.handler([&] { std::filesystem::resize_file(big.path, 4 << 20); }));
    test::Connection conn(s.port);
    EXPECT_EQ(conn.send("GET", "/", headers).status, 0);  // the answer ends short
    EXPECT_FALSE(conn.open());
  }
}

TEST(HttpFileContent, PeerLeavingEndsTheSendQuietly) {
  BigFile big;
  test::Signal done;
  auto serve = big.handler();
  Server s([&](Exchange& ex) {
    serve(ex);
    done.raise();
  });
  {
    // Ask for all of it, take a little and leave with the rest unread.
    namespace asio = boost::asio;
    // The socket lives only in this block; its destructor closes it while the server still has
    // most of the 12 MiB to send.
    asio::io_context ioc;
    asio::ip::tcp::socket sock(ioc);
    sock.connect({asio::ip::make_address("127.0.0.1"), s.port});
    asio::write(sock, asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: h\r\n\r\n")));
    std::array<char, 4096> some;
    // Fills all 4096 bytes before returning, so the answer is surely under way when the client
    // leaves.
    asio::read(sock, asio::buffer(some));
  }
  EXPECT_TRUE(done.wait());
  EXPECT_EQ(test::request(s.port, "GET", "/", {{"Range", "bytes=0-3"}}).body, big.bytes.substr(0, 4));
}

TEST(HttpContent, AcceptEncodingTakesTheCodingUnlessRefused) {
  struct Case {
    const char* header;
    bool gzip;
  };
  // Names match whole and in any case, so "GZip" counts and "xgzip" does not. A weight of zero
  // refuses, however many decimals it has, while an unfinished "q" does not. "*" speaks only for
  // codings the header does not name, wherever it stands in the list.
  const Case cases[] = {
      {"gzip, deflate, br, zstd", true},
      {"deflate,GZip", true},
      {"gzip;q=0.5", true},
      {" gzip ; q = 0.001", true},
      {"", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"xgzip, gzipx", false},
      {"*", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},  // named itself, the coding wins over "*"
      {"gzip;q=0, *", false},
      {"identity;q=1, *;q=0", false},
      {"gzip;level=1;q=1", true},
      {"gzip;q", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acceptsEncoding(c.header, "gzip"), c.gzip) << '"' << c.header << '"';
}

}  // namespace
}  // namespace vintor::http

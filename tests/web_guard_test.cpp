// The request guard: host and origin, the page and its key, the built-in
// files, the access key, the route table's exact matching, and the JSON
// helpers every route answers and reads with.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "support/app_harness.h"
#include "support/child.h"
#include "support/other_user.h"
#include "web/routes.h"

namespace vintor {
namespace {

using test::AppHarness;
using test::HeaderList;
using test::pageKey;
using test::Reply;

// Compared with the whole header value, so the order of the directives and the spacing count. The
// two literals join into one string, and the space that ends the first is part of it.
constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' blob: data:; frame-src 'self'; object-src 'self'; "
    "style-src 'self' 'unsafe-inline'";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" by "aa" turns "aa" into "aaaa" and stops. The searched text must not be
// empty, because an empty one is found at the position just reached and the loop would not end.
std::string replaceAll(std::string s, const std::string& what, const std::string& with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

// The key as sent: absent, right, wrong, or a near miss of the right one
// (its first 31 digits, one digit more, its letters in capitals, empty).
enum class Key { none, header, wrongHeader, prefixHeader, longerHeader, upperHeader, emptyHeader, wrongHeaderRightQuery };
// Names a group of checks on status, type and body, made in the second switch of TableOfRequests.
// A new value needs a case there, or its rows would check little more than the two common headers.
enum class Expect { page, forbidden, notFound, state, file };

// One row of the table. Rows are filled by position, so a new member has to go at the end or the
// existing rows change their meaning. A row that expects a file must give its type, because the
// check reads it; other rows leave it null.
struct GuardCase {
  // Put into the trace, so a failure names its row.
  const char* what;
  // Sent as spelled here; the lower-case "get" row depends on that.
  const char* method;
  const char* target;  // "{k}" stands for the access key, "{k31}" for its first 31 digits, "{K}" for it in capitals
  const char* host;    // nullptr: "127.0.0.1:47322"; "": no Host header
  const char* origin;  // nullptr: no Origin header
  // Governs the X-Key header alone. A key in the query comes from the placeholders in the target,
  // so a row can combine the two.
  Key key;
  Expect expect;
  const char* type = nullptr;  // Content-Type of a file
};

// Sent as the Host whatever port the harness listens on; the connection itself goes to h.port.
const char* const kDefaultHost = "127.0.0.1:47322";

// Sends the rows one after another to a single harness. That works because no row is expected to
// change anything: the one POST to a settings route has a foreign origin and must be refused.
TEST(Guard, TableOfRequests) {
  // The expected answers also pin down the order of the checks. Host and origin come before the
  // key, so a foreign host gets 403 even with the right key. The key comes before the route table:
  // "/api/nothing" is 403 without the key and 404 with it. Names under "/ui/" need no key and give
  // 404 when unknown, while "/ui" without the slash is treated like other paths and needs one.
  const GuardCase cases[] = {
      // host
      {"loopback host", "GET", "/", nullptr, nullptr, Key::none, Expect::page},
      {"localhost", "GET", "/", "localhost:47322", nullptr, Key::none, Expect::page},
      {"localhost in capitals", "GET", "/", "LOCALHOST:47322", nullptr, Key::none, Expect::forbidden},
      {"no port", "GET", "/", "127.0.0.1", nullptr, Key::none, Expect::forbidden},
      {"localhost without port", "GET", "/", "localhost", nullptr, Key::none, Expect::forbidden},
      {"IPv6 loopback", "GET", "/", "[::1]:47322", nullptr, Key::none, Expect::forbidden},
      {"another port", "GET", "/", "127.0.0.1:8080", nullptr, Key::none, Expect::forbidden},
      {"no Host at all", "GET", "/", "", nullptr, Key::none, Expect::forbidden},
      {"foreign host with the key", "GET", "/api/state", "evil.example:47322", nullptr, Key::header,
       Expect::forbidden},
      // origin
      {"empty origin", "GET", "/", nullptr, "", Key::none, Expect::page},
      {"own origin", "GET", "/api/state", nullptr, "http://127.0.0.1:47322", Key::header, Expect::state},
      {"the other own origin", "GET", "/api/state", "localhost:47322", "http://127.0.0.1:47322",
       Key::header, Expect::state},
      {"localhost origin", "GET", "/", nullptr, "http://localhost:47322", Key::none, Expect::page},
      {"foreign origin", "GET", "/", nullptr, "http://evil.example", Key::none, Expect::forbidden},
      {"foreign origin with the key", "POST", "/api/view", nullptr, "http://evil.example", Key::header,
       Expect::forbidden},
      {"origin with trailing slash", "GET", "/", nullptr, "http://localhost:47322/", Key::none,
       Expect::forbidden},
      {"origin null", "GET", "/", nullptr, "null", Key::none, Expect::forbidden},
      {"https origin", "GET", "/", nullptr, "https://127.0.0.1:47322", Key::none, Expect::forbidden},
      // the page, whatever the method
      {"index.html", "GET", "/index.html", nullptr, nullptr, Key::none, Expect::page},
      {"POST /", "POST", "/", nullptr, nullptr, Key::none, Expect::page},
      {"page with a query", "GET", "/?x=1", nullptr, nullptr, Key::none, Expect::page},
      // built-in files, no key needed
      {"script", "GET", "/ui/app.js", nullptr, nullptr, Key::none, Expect::file,
       "text/javascript; charset=utf-8"},
      {"style sheet", "GET", "/ui/app.css", nullptr, nullptr, Key::none, Expect::file,
       "text/css; charset=utf-8"},
      {"logo", "GET", "/ui/img/logo.svg", nullptr, nullptr, Key::none, Expect::file, "image/svg+xml"},
      {"page as a file", "GET", "/ui/index.html", nullptr, nullptr, Key::none, Expect::file,
       "text/html; charset=utf-8"},
      {"escaped file name", "GET", "/ui/app%2Ejs", nullptr, nullptr, Key::none, Expect::file,
       "text/javascript; charset=utf-8"},
      {"unknown file", "GET", "/ui/nothing.js", nullptr, nullptr, Key::none, Expect::notFound},
      {"folder of files", "GET", "/ui/img/", nullptr, nullptr, Key::none, Expect::notFound},
      {"ui root", "GET", "/ui/", nullptr, nullptr, Key::none, Expect::notFound},
      {"climbing out", "GET", "/ui/../CMakeLists.txt", nullptr, nullptr, Key::none, Expect::notFound},
      {"climbing out escaped", "GET", "/ui/%2e%2e/src/main.cpp", nullptr, nullptr, Key::none,
       Expect::notFound},
      {"/ui without key", "GET", "/ui", nullptr, nullptr, Key::none, Expect::forbidden},
      {"/ui with key", "GET", "/ui", nullptr, nullptr, Key::header, Expect::notFound},
      // the key
      {"key in header", "GET", "/api/state", nullptr, nullptr, Key::header, Expect::state},
      {"key in query", "GET", "/api/state?k={k}", nullptr, nullptr, Key::none, Expect::state},
      {"wrong header, right query", "GET", "/api/state?k={k}", nullptr, nullptr,
       Key::wrongHeaderRightQuery, Expect::state},
      {"no key", "GET", "/api/state", nullptr, nullptr, Key::none, Expect::forbidden},
      {"wrong header", "GET", "/api/state", nullptr, nullptr, Key::wrongHeader, Expect::forbidden},
      {"key in capitals", "GET", "/api/state", nullptr, nullptr, Key::upperHeader, Expect::forbidden},
      {"first 31 digits of the key", "GET", "/api/state", nullptr, nullptr, Key::prefixHeader, Expect::forbidden},
      {"one digit more than the key", "GET", "/api/state", nullptr, nullptr, Key::longerHeader, Expect::forbidden},
      {"empty key", "GET", "/api/state", nullptr, nullptr, Key::emptyHeader, Expect::forbidden},
      {"first 31 digits in the query", "GET", "/api/state?k={k31}", nullptr, nullptr, Key::none, Expect::forbidden},
      {"one digit more in the query", "GET", "/api/state?k={k}0", nullptr, nullptr, Key::none, Expect::forbidden},
      {"capitals in the query", "GET", "/api/state?k={K}", nullptr, nullptr, Key::none, Expect::forbidden},
      {"empty query key", "GET", "/api/state?k=", nullptr, nullptr, Key::none, Expect::forbidden},
      {"near misses in both", "GET", "/api/state?k={k31}", nullptr, nullptr, Key::longerHeader,
       Expect::forbidden},
      {"wrong query", "GET", "/api/state?k=00000000000000000000000000000000", nullptr, nullptr,
       Key::none, Expect::forbidden},
      {"first k counts", "GET", "/api/state?k={k}&k=x", nullptr, nullptr, Key::none, Expect::state},
      {"only the first k counts", "GET", "/api/state?k=x&k={k}", nullptr, nullptr, Key::none,
       Expect::forbidden},
      {"unknown path without key", "GET", "/api/nothing", nullptr, nullptr, Key::none,
       Expect::forbidden},
      {"unknown path with key", "GET", "/api/nothing", nullptr, nullptr, Key::header, Expect::notFound},
      // the route table: exact path and method
      {"POST-only route by GET", "GET", "/api/scan", nullptr, nullptr, Key::header, Expect::notFound},
      {"GET-only route by POST", "POST", "/api/state", nullptr, nullptr, Key::header, Expect::notFound},
      {"HEAD of a GET route", "HEAD", "/file", nullptr, nullptr, Key::header, Expect::notFound},
      {"method in lower case", "get", "/api/state", nullptr, nullptr, Key::header, Expect::notFound},
      {"trailing slash", "GET", "/api/state/", nullptr, nullptr, Key::header, Expect::notFound},
      {"path in capitals", "GET", "/API/STATE", nullptr, nullptr, Key::header, Expect::notFound},
      {"escaped letter", "GET", "/api/st%61te", nullptr, nullptr, Key::header, Expect::state},
      {"escaped slash and letter", "GET", "/%61pi%2Fstate", nullptr, nullptr, Key::header,
       Expect::state},
  };

  AppHarness h;
  const std::string key = h.key();
  std::string upper = key;
  // toupper is undefined for negative values, and a plain char may be negative, hence the cast to
  // unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // With such a key the capitals rows would send the right key and be let in, although they expect
  // 403. Stopping here gives the real reason instead of misleading failures.
  ASSERT_NE(upper, key) << "a key of digits alone has no other case";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderList headers;
    headers.emplace_back("Host", c.host ? c.host : kDefaultHost);
    // Only a null pointer leaves the header out. The "empty origin" row does add one with an empty
    // value, and it is expected to pass like a missing one.
    if (c.origin) headers.emplace_back("Origin", c.origin);
    switch (c.key) {
      case Key::none: break;
      case Key::header: headers.emplace_back("X-Key", key); break;
      case Key::upperHeader: headers.emplace_back("X-Key", upper); break;
      // One digit short of the full 32, so a comparison that stops at the end of the shorter
      // string would wrongly accept it. The longer key in the next case tests the opposite
      // direction.
      case Key::prefixHeader: headers.emplace_back("X-Key", key.substr(0, 31)); break;
      case Key::longerHeader: headers.emplace_back("X-Key", key + "0"); break;
      case Key::emptyHeader: headers.emplace_back("X-Key", ""); break;
      // Both send the same wrong header. What tells the rows apart is the target: with "{k}" in
      // the query the request is let in, so a wrong header must not spoil a right query key.
      case Key::wrongHeader:
      case Key::wrongHeaderRightQuery: headers.emplace_back("X-Key", "wrong"); break;
    }
    // The closing brace belongs to the placeholder, so "{k}" does not match inside "{k31}" and the
    // order of the three replacements does not matter. "/api/state?k={k}0" ends up with the 32
    // digits and a 0, 33 in total.
    std::string target = replaceAll(replaceAll(replaceAll(c.target, "{k31}", key.substr(0, 31)), "{K}", upper), "{k}", key);
    Reply r = test::request(h.port, c.method, target, headers);

    bool hostPassed = c.host == nullptr || std::string(c.host) == "localhost:47322";
    // every answer carries nosniff; only answers past the host check carry the frame rule
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    // The null test has to come first, since a std::string must not be built from a null pointer.
    // An empty origin counts as passed, as in its row.
    bool originPassed = !c.origin || std::string(c.origin).empty() ||
                        std::string(c.origin) == "http://127.0.0.1:47322" ||
                        std::string(c.origin) == "http://localhost:47322";
    // A refused origin drops the header just as a refused host does, so both have to pass. For
    // "foreign origin" the host is fine and the value is still expected to be empty.
    EXPECT_EQ(r.header("X-Frame-Options"), hostPassed && originPassed ? "SAMEORIGIN" : "");

    switch (c.expect) {
      case Expect::page:
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
        // Reads the key out of the page itself, so some other HTML answered with 200 would not do.
        EXPECT_EQ(pageKey(r.body), key);
        break;
      case Expect::forbidden:
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "forbidden\n");
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        break;
      case Expect::notFound:
        EXPECT_EQ(r.status, 404);
        // The answer to HEAD has no body, so only its status and type are compared.
        if (std::string(c.method) != "HEAD") {
          EXPECT_EQ(r.body, "404 page not found\n");
        }
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        break;
      case Expect::state:
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        // The default "" makes a missing version fail the comparison instead of throwing out of
        // the test.
        EXPECT_EQ(r.json().value("version", ""), "1.0.0");
        break;
      case Expect::file:
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), c.type);
        // The content is not compared with the source file; the type and a body that is not empty
        // are enough for this table.
        EXPECT_FALSE(r.body.empty());
        break;
    }
  }
}

// One request by curl, run as our user or as the other account; the
// answer's status line, headers and body as they came.
std::string curl(bool asOther, std::uint16_t port, const std::string& target,
                 const std::string& key) {
  // The -i option puts the status line and headers in front of the body, which is what the callers
  // search. The Host is set by hand because curl would otherwise derive it from the URL, whose
  // port is the harness's own. The time limit keeps a stuck answer from hanging the test.
  std::vector<std::string> args = {"/usr/bin/curl", "-s", "-i", "--max-time", "20", "-H", "Host: 127.0.0.1:47322",
                                   "-H", "X-Key: " + key, "http://127.0.0.1:" + std::to_string(port) + target};
  if (asOther) args = test::asOtherUser(args);
  std::unique_ptr<test::Child> child;
  Error e = test::Child::start({.args = args, .out = test::Stream::pipe}, child);
  // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a string.
  // A failed start is recorded here, the test of child below skips the reading, and the caller
  // gets an empty string.
  EXPECT_TRUE(e.ok()) << e.msg;
  std::string out;
  if (child) EXPECT_TRUE(child->readAll(out).ok());
  return out;
}

// Runs the same curl command under both accounts, so for "/" the user is the one difference
// between the 200 and the 403. A separate process is needed because the user it runs as is what is
// being tested.
TEST(Guard, AnotherUsersProcessesGetANoticeAndNothingElse) {
  if (!test::canStartAsOtherUser()) GTEST_SKIP() << "no other account to try (not root, or no setpriv)";
  AppHarness h;
  const std::string key = h.key();
  // Our own user's curl gets in.
  std::string ours = curl(false, h.port, "/", key);
  // Shows that curl, the Host line and the key work, so the refusals below cannot come from a
  // broken command.
  EXPECT_TRUE(ours.starts_with("HTTP/1.1 200 OK\r\n")) << ours;
  EXPECT_NE(ours.find(key), std::string::npos);
  // Another's gets the notice, whatever it asks and even with the key.
  for (const char* target : {"/", "/index.html", "/ui/app.js", "/api/state", "/api/state?k={k}"}) {
    SCOPED_TRACE(target);
    // The key goes along in the header each time, and for the last target in the query as well.
    // The targets without a placeholder pass through unchanged.
    std::string theirs = curl(true, h.port, replaceAll(target, "{k}", key), key);
    EXPECT_TRUE(theirs.starts_with("HTTP/1.1 403 Forbidden\r\n")) << theirs;
    EXPECT_NE(theirs.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << theirs;
    EXPECT_NE(theirs.find("Connection: close\r\n"), std::string::npos) << theirs;
    EXPECT_NE(theirs.find(std::string(web::kOtherUserMessage)), std::string::npos) << theirs;
    // Covers the query too: a notice that repeated the requested address would give the key back.
    EXPECT_EQ(theirs.find(key), std::string::npos) << "the key went to another user";
    EXPECT_EQ(theirs.find("\"paired\""), std::string::npos) << theirs;
  }
}

TEST(Guard, PageCarriesTheKeyAndItsHeaders) {
  AppHarness h;
  Reply a = test::request(h.port, "GET", "/");
  Reply b = test::request(h.port, "GET", "/index.html");
  ASSERT_EQ(a.status, 200);
  std::string key = pageKey(a.body);
  // regex_match has to cover the whole string, so 31 or 33 digits or a capital letter would fail.
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
  EXPECT_EQ(key, h.key());
  EXPECT_EQ(pageKey(b.body), key);
  // A placeholder left in the page would mean a spot where the key was not filled in.
  EXPECT_EQ(a.body.find("{{KEY}}"), std::string::npos);
  EXPECT_EQ(a.header("Content-Security-Policy"), kPolicy);
  // The page contains the key, so no cache may keep a copy.
  EXPECT_EQ(a.header("Cache-Control"), "no-store");

  // A new site (a new process) has a key of its own.
  web::Site other(NewApp(h.store));
  // Both sites are built on the same store, so differing keys also show that the key is not read
  // from there.
  EXPECT_NE(other.key(), key);
  EXPECT_TRUE(std::regex_match(other.key(), std::regex("[0-9a-f]{32}")));
}

TEST(Guard, StaticFilesSupportRangesAndKeepTheirType) {
  AppHarness h;
  Reply whole = test::request(h.port, "GET", "/ui/app.js");
  ASSERT_EQ(whole.status, 200);
  // Both ends of a byte range are included: 0-9 is ten bytes, the same as substr(0, 10).
  Reply part = test::request(h.port, "GET", "/ui/app.js", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.body.substr(0, 10));
  EXPECT_EQ(part.header("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(part.header("X-Content-Type-Options"), "nosniff");
}

TEST(Guard, OversizedBodyIsCutAndTheServerStaysWell) {
  AppHarness h;
  // 2,097,152 bytes, placed in front of the closing quote and brace, so cutting within it leaves
  // an unfinished string.
  const std::string pad(2 * 1024 * 1024, 'x');
  // Cut at the limit, the JSON is incomplete and counts as empty.
  Reply cut = h.post("/api/view", "{\"group\": true, \"pad\": \"" + pad + "\"}");
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.json(), nlohmann::json({{"ok", true}}));
  // The setting stood before the cut and was readable, yet it must not be applied: a body counts
  // as a whole or not at all.
  EXPECT_EQ(h.state()["group"], false);

  // A complete value inside the limit is taken; what follows it is ignored.
  Reply kept = h.post("/api/view", "{\"group\": true}" + std::string(2 * 1024 * 1024, ' '));
  EXPECT_EQ(kept.status, 200);
  // Here the cut falls among the trailing spaces, after the object has been closed.
  EXPECT_EQ(h.state()["group"], true);

  // The part of a body that was not read must not be taken for a later request or block the
  // server.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.get("/api/state").status, 200);
}

// A body that cannot be used is not reported to the sender: the answer is the same 200 in each
// case, and only the state read afterwards shows whether the setting was taken.
TEST(Guard, BodiesThatDoNotDecodeCountAsEmpty) {
  struct Case {
    std::string body;
    bool group;  // the setting afterwards, starting from false
  };
  // What counts is a JSON object with a real boolean. Names match without regard to case, unknown
  // members are ignored, and so is text after the object. So {"group": true} followed by words is
  // taken, while the same object inside an array, or with 1 or "yes" as the value, leaves the
  // setting false.
  const Case cases[] = {
      {"", false},
      {"{", false},
      {"{\"group\": tru", false},
      {"[{\"group\": true}]", false},
      {"\"group\"", false},
      {"null", false},
      {"42", false},
      {"{\"group\": \"yes\"}", false},
      {"{\"group\": 1}", false},
      {"{\"group\": true} and then some", true},
      {"{\"GROUP\": true}", true},
      {"  \n{\"group\": true, \"unknown\": [1, 2, 3]}", true},
      {"{\"group\": true, \"view\": \"\xff\xfe\"}", false},  // invalid UTF-8: not JSON at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A new harness for each body, since a setting one case turned on would still be on for the
    // next.
    AppHarness h;
    Reply r = h.post("/api/view", c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    auto s = h.state();
    EXPECT_EQ(s["group"], c.group);
    // Mostly the untouched default. For the last body it also shows that the view with the invalid
    // bytes was not stored.
    EXPECT_EQ(s["view"], "details");
  }
}

// Puts the bytes straight into the configuration and the app, past the JSON parser that would have
// rejected them, and then checks that the answer can still be parsed.
TEST(Guard, InvalidUTF8InTheStateNeverBreaksTheAnswer) {
  AppHarness h;
  (void)h.store->updateConfig([](Config& c) {
    // 0xff occurs nowhere in UTF-8. The next line ends on 0xc3, which opens a two-byte character
    // that is never completed.
    c.business = "Mehta \xff Co";
    c.folder = "/home/ann/\xc3";
    return false;
  });
  h.change([&](App& app) {
    app.statusErr = "bad \xfe text";
    // A continuation byte with no character begun before it.
    app.flash = "\x80";
    // The first two bytes of a three-byte character, as left by a text cut in the middle.
    app.folder = "/tmp/\xe2\x82";
    auto it = std::make_shared<Item>();
    it->id = "0123456789abcdef";
    it->name = "Rechnung \xff.pdf";
    // An overlong form of "/", which UTF-8 forbids although the bit pattern could be decoded.
    it->note = "\xc0\xaf";
    app.items.push_back(it);
    Status s;
    s.business = "\xff";
    s.clients = std::vector<Client>{{"c1", "\xfe", "Ankit \xff"}};
    app.status = s;
  });
  Reply r = h.get("/api/state");
  ASSERT_EQ(r.status, 200);
  auto s = r.json();  // valid JSON, invalid bytes replaced
  // EF BF BD is U+FFFD, the replacement character: one bad byte becomes one such character and the
  // text around it stays. The status above has a business of its own, so this also checks that the
  // top-level value comes from the configuration.
  EXPECT_EQ(s["business"], "Mehta \xEF\xBF\xBD Co");
  EXPECT_EQ(s["status_error"], "bad \xEF\xBF\xBD text");
  EXPECT_EQ(s["items"][0]["name"], "Rechnung \xEF\xBF\xBD.pdf");
  EXPECT_EQ(s["status"]["clients"][0]["name"], "Ankit \xEF\xBF\xBD");
}

// ---- the helpers, on an exchange of our own ----

class FakeExchange : public http::Exchange {
 public:
  // The request as the helpers see it. The fields are public so that a test can fill them in
  // before the call.
  std::string m = "POST", t = "/", p = "/", body;
  // Written by readBody, so a test can check the limit that was passed and not just the text that
  // came back.
  std::size_t askedLimit = 0;
  std::vector<std::pair<std::string, std::string>> answerHeaders;
  // 0 means nothing has been answered yet; answered() relies on that.
  int status = 0;
  // send replaces this, while write appends to it.
  std::string sent;

  const std::string& method() const override { return m; }
  const std::string& target() const override { return t; }
  const std::string& path() const override { return p; }
  std::string query(std::string_view) const override { return ""; }
  bool hasQuery(std::string_view) const override { return false; }
  std::string header(std::string_view) const override { return ""; }
  bool hasHeader(std::string_view) const override { return false; }
  // Returns the start of the body without using it up, so a second call gets the same bytes again.
  std::string readBody(std::size_t limit) override {
    askedLimit = limit;
    return body.substr(0, limit);
  }
  std::size_t readSome(char*, std::size_t) override { return 0; }
  std::int64_t contentLength() const override { return static_cast<std::int64_t>(body.size()); }
  void drop() override {}
  void setHeader(std::string_view n, std::string_view v) override {
    // Removing the old entry first leaves one value per name, so answerHeader cannot find an
    // outdated one.
    removeHeader(n);
    answerHeaders.emplace_back(n, v);
  }
  void removeHeader(std::string_view n) override {
    // Names are compared exactly, unlike in real HTTP, so a test has to use the same capitals as
    // the code that sets the header.
    std::erase_if(answerHeaders, [&](const auto& h) { return h.first == n; });
  }
  std::string answerHeader(std::string_view n) const override {
    for (const auto& h : answerHeaders)
      if (h.first == n) return h.second;
    // An absent header and an empty one look the same to the caller.
    return "";
  }
  void send(int s, std::string_view b) override {
    status = s;
    sent = b;
  }
  // Leaves the sent text alone; the body follows through write.
  bool sendHead(int s, std::optional<std::uint64_t>) override {
    status = s;
    return true;
  }
  bool write(const char* d, std::size_t n) override {
    sent.append(d, n);
    return true;
  }
  bool answered() const override { return status != 0; }
};

TEST(Guard, ReadJSONReadsNoMoreThanTheLimit) {
  FakeExchange ex;
  ex.body = "{\"code\": \"1234\"}";
  // The body has 16 bytes, and the first 8 are {"code": with no value after it.
  json j = web::readJSON(ex, 8);
  EXPECT_EQ(ex.askedLimit, 8u);
  EXPECT_EQ(j, json::object());  // cut: empty

  FakeExchange whole;
  whole.body = "{\"code\": \"1234\"}";
  // The limit is far above the 16 bytes, so the same text is now read in full.
  EXPECT_EQ(web::readJSON(whole, 65536), json({{"code", "1234"}}));
}

TEST(Guard, WriteJSONAndWriteErrShapes) {
  FakeExchange ok;
  web::writeJSON(ok, ojson{{"ok", true}});
  EXPECT_EQ(ok.status, 200);
  // Compact JSON with a line end, and the status is 200 when none is given.
  EXPECT_EQ(ok.sent, "{\"ok\":true}\n");
  EXPECT_EQ(ok.answerHeader("Content-Type"), "application/json");
  EXPECT_EQ(ok.answerHeader("Cache-Control"), "no-store");

  FakeExchange err;
  web::writeErr(err, "Tick the files to move first. \xff", 400);
  EXPECT_EQ(err.status, 400);
  // The invalid byte is replaced as in the state's answer, so even an error text of unknown origin
  // gives valid JSON.
  EXPECT_EQ(err.sent, "{\"error\":\"Tick the files to move first. \xEF\xBF\xBD\"}\n");
  EXPECT_EQ(err.answerHeader("Content-Type"), "application/json");
  // Empty because writeErr sets no caching header, unlike writeJSON.
  EXPECT_EQ(err.answerHeader("Cache-Control"), "");
}

}  // namespace
}  // namespace vintor

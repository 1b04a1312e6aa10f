// API over a scripted in-memory transport: what raw hands to the transport,
// how call reads, caps, decodes and closes, and what json sends; and what
// each request of the typed client puts on the wire.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "service/api.h"
#include "service/pellaro.h"

namespace vintor {
namespace {

// An answer whose body is `body`, then (when endless) filler bytes for ever.
class FakeResponse : public Response {
 public:
  // The two pointers lead back into the transport that made the response. The count and the closed
  // mark therefore stay readable after the code under test has dropped the response, and the
  // transport must outlive it.
  FakeResponse(int status, std::string body, bool endless, std::size_t* served, bool* closed)
      : status_(status), body_(std::move(body)), endless_(endless), served_(served), closed_(closed) {}
  int status() const override { return status_; }
  std::string header(std::string_view) const override { return ""; }
  // One read never mixes body and filler. With the body "%PDF" and a 64 KiB buffer, the first read
  // gives 4 bytes and the next, when endless, 65536 of 'x'. A return of 0 means the end, so a
  // caller must accept short reads before it.
  std::size_t read(char* buf, std::size_t n) override {
    std::size_t got;
    if (at_ < body_.size()) {
      got = std::min(n, body_.size() - at_);
      std::memcpy(buf, body_.data() + at_, got);
      at_ += got;
    } else if (endless_) {
      got = n;
      std::memset(buf, 'x', n);
    } else {
      return 0;
    }
    *served_ += got;
    return got;
  }
  // Only sets the mark and never clears it, so a test that loops over several answers has to reset
  // the transport's flag itself before each one.
  void close() override { *closed_ = true; }

 private:
  int status_;
  std::string body_;
  std::size_t at_ = 0;
  bool endless_;
  std::size_t* served_;
  bool* closed_;
};

// Records the request and answers as scripted.
class FakeTransport : public Transport {
 public:
  int status = 200;
  std::string body;
  bool endless = false;
  Error failure;  // set: send fails with it

  // Holds the last request only. The body in it is good for comparing pointers, not for reading:
  // send has already drained it into seenBody.
  TransportRequest seen;
  std::string seenBody;
  // Adds up over all sends and is not reset by send. Tests that check an exact number set it to 0
  // before the call.
  std::size_t served = 0;
  bool closed = false;
  int sends = 0;

  // The body is drained before a scripted failure is returned, so seenBody shows what was offered
  // even when the send fails. The response it hands out borrows served and closed from this
  // object.
  Outcome<std::unique_ptr<Response>> send(const TransportRequest& req) override {
    ++sends;
    seen = req;
    // Without this a request with no body would still show the bytes of the one before it.
    seenBody.clear();
    if (req.body) {
      char buf[4096];
      while (std::size_t n = req.body->read(buf, sizeof buf)) seenBody.append(buf, n);
    }
    if (failure.failed()) return failure;
    return std::unique_ptr<Response>(std::make_unique<FakeResponse>(status, body, endless, &served, &closed));
  }

  // Compares names exactly, case included. A test that passes "x-file-name" and finds
  // "X-File-Name" here thereby proves the respelling. An absent header and an empty one both give
  // "", which is why hasHeaderIgnoringCase exists.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : seen.headers)
      if (n == name) return v;
    return "";
  }
  bool hasHeaderIgnoringCase(std::string name) const {
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    // Taken by value on purpose: the name is lowered in place, and a reference would rewrite the
    // recorded request that later checks still look at.
    for (auto [n, v] : seen.headers) {
      std::transform(n.begin(), n.end(), n.begin(), ::tolower);
      if (n == name) return true;
    }
    return false;
  }
};

struct ApiTest : ::testing::Test {
  // Declared before api, whose initializer copies the pointer. The test keeps its own handle, so
  // it can script answers and inspect requests while the API holds the transport.
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  API api{"https://pellaro.example", "tok", fake};
};

// The first letter and the one after each hyphen become upper case, the rest lower. Two hyphens in
// a row keep the empty piece between them, and a name holding a space comes back unchanged rather
// than half converted.
TEST(CanonicalHeader, Forms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"x-file-name", "X-File-Name"},
      {"X-NAME-ONLY", "X-Name-Only"},
      {"authorization", "Authorization"},
      {"x--a", "X--A"},
      {"etag", "Etag"},
      {"bad name", "bad name"},  // not a header token: left as it is
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalHeader(c.in), c.out) << c.in;
}

// Message and code are taken independently, with names matched in any case. An error that is
// missing, empty or no string falls back to "Pellaro answered" and the status, while the code is
// still used: 409 with the number 42 as error keeps "c". A body that does not parse, or is no
// object, gives neither.
TEST(ApiErrorTest, MessageAndCodeFromTheBody) {
  struct Case {
    int status;
    const char* body;
    const char* msg;
    const char* code;
  } cases[] = {
      {404, "<html>Not Found</html>", "Pellaro answered 404", ""},
      {500, "", "Pellaro answered 500", ""},
      {400, R"({"error":"Bad code.","code":"bad_code"})", "Bad code.", "bad_code"},
      {302, R"({"error":"Moved.","code":"x"})", "Moved.", "x"},
      {403, R"({"ERROR":"Unpaired.","Code":"revoked"})", "Unpaired.", "revoked"},
      {401, R"({"error":"","code":"unpaired"})", "Pellaro answered 401", "unpaired"},
      {409, R"({"error":42,"code":"c"})", "Pellaro answered 409", "c"},
      {502, R"(["error"])", "Pellaro answered 502", ""},
      {503, R"({"error":"Cut)", "Pellaro answered 503", ""},
      // A proxy's refusal is never taken for the service's own words.
      {407, "<html>Proxy Authentication Required</html>", kProxyLogin, ""},
      {407, R"({"error":"Log in.","code":"login"})", kProxyLogin, ""},
  };
  for (const auto& c : cases) {
    ServiceError e = apiError(c.status, c.body);
    // answered() is what separates a refusal by the other side from a failure on the way, so it
    // has to hold even for an empty body.
    EXPECT_TRUE(e.answered()) << c.body;
    EXPECT_TRUE(e.failed());
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.msg, c.msg) << c.body;
    EXPECT_EQ(e.code, c.code) << c.body;
  }
}

TEST(ApiErrorTest, LongTextsAreCutWhereTheyAreKept) {
  // Both fields are cut, not just the one that is shown. Each ends up as kShownChars letters
  // followed by the three UTF-8 bytes of the ellipsis character, so the result is a little longer
  // in bytes than the limit.
  const std::string longText(100000, 'e');
  ServiceError e = apiError(500, json{{"error", longText}, {"code", longText}}.dump());
  EXPECT_EQ(e.msg, std::string(kShownChars, 'e') + "\xE2\x80\xA6");
  EXPECT_EQ(e.code, std::string(kShownChars, 'e') + "\xE2\x80\xA6");
}

// Slashes are trimmed from the end of the server only. The path and its query go through as given:
// "%20" must arrive as "%20" and not be escaped a second time, so callers do the escaping.
TEST_F(ApiTest, UrlIsServerAndPathWithTrailingSlashesRemoved) {
  for (const char* server : {"https://p.example", "https://p.example/", "https://p.example///"}) {
    API a(server, "", fake);
    EXPECT_EQ(a.server, "https://p.example");
    ASSERT_TRUE(a.call("GET", "/api/organizer/runs?x=a%20b", nullptr, -1, nullptr, nullptr).ok());
    EXPECT_EQ(fake->seen.url, "https://p.example/api/organizer/runs?x=a%20b");
  }
}

TEST_F(ApiTest, HeadersOfEveryRequest) {
  // The names are deliberately misspelled in case. If they were not brought to one form before
  // being merged with the client's own headers, the same header could go out twice in two
  // spellings.
  Headers extra{{"x-file-name", "a%20b.pdf"},
                {"X-Name-Only", ""},
                {"authorization", "Basic evil"},
                {"user-agent", "other"},
                {"x-app-version", "0.1"},
                {"content-type", "application/pdf"}};
  ASSERT_TRUE(api.call("POST", "/api/organizer/suggest", nullptr, -1, &extra, nullptr).ok());
  // Of the six extras two get through. The one with an empty value is dropped, and authorization,
  // user-agent and x-app-version lose to the client's own values.
  EXPECT_EQ(fake->header("X-File-Name"), "a%20b.pdf");
  EXPECT_EQ(fake->header("Content-Type"), "application/pdf");
  EXPECT_FALSE(fake->hasHeaderIgnoringCase("X-Name-Only"));
  EXPECT_EQ(fake->header("Authorization"), "Bearer tok");
  EXPECT_EQ(fake->header("X-App-Version"), "1.0.0");
  EXPECT_EQ(fake->header("User-Agent"), "VintorFolderOrganizer/1.0.0");
  // The count is needed because header() stops at the first match and would not notice a second
  // copy. The five are the file name, the content type, the authorization, the version and the
  // user agent.
  EXPECT_EQ(fake->seen.headers.size(), 5u) << "one header per name";
}

// With an empty token there is nothing to override the caller's header with, so that one stays.
// The second call shows that an extra header lasts for one request and is not remembered.
TEST_F(ApiTest, NoAuthorizationWithoutToken) {
  API a("https://p.example", "", fake);
  Headers extra{{"Authorization", "Bearer stale"}};
  ASSERT_TRUE(a.call("GET", "/api/organizer/status", nullptr, -1, &extra, nullptr).ok());
  // An extra one is still the caller's own choice; none is added.
  EXPECT_EQ(fake->header("Authorization"), "Bearer stale");
  ASSERT_TRUE(a.call("GET", "/api/organizer/status", nullptr, -1, nullptr, nullptr).ok());
  EXPECT_FALSE(fake->hasHeaderIgnoringCase("Authorization"));
}

// A length of -1 means unknown. It is replaced by the real size when the source is a MemorySource
// and stays -1 otherwise, while 0 is a length in its own right and must not be confused with it.
TEST_F(ApiTest, DeclaredLength) {
  struct Stream : ByteSource {
    std::size_t read(char*, std::size_t) override { return 0; }
  } stream;
  MemorySource mem("12345");
  struct Case {
    ByteSource* body;
    std::int64_t length;
    std::int64_t declared;
  } cases[] = {
      {&mem, -1, 5},        // in memory: its size
      {&stream, -1, -1},    // a stream of unknown size stays undeclared
      {&stream, 700, 700},  // a given length is declared as it is
      {nullptr, -1, -1},
      {nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(api.call("POST", "/x", c.body, c.length, nullptr, nullptr).ok());
    EXPECT_EQ(fake->seen.length, c.declared);
    // The same source object reaches the transport, unwrapped, so it is read there directly and
    // not copied beforehand.
    EXPECT_EQ(fake->seen.body, c.body);
  }
}

// The transport's message passes through unchanged, whatever it says, and the error has no status.
// The target keeps its old content, so a caller can go on showing what it had.
TEST_F(ApiTest, SendFailureIsReturnedAsItIs) {
  for (const char* msg : {kNoInternet, "Bad scheme"}) {
    fake->failure = Error::of(msg);
    json target = {{"kept", true}};
    ServiceError e = api.call("GET", "/x", nullptr, -1, nullptr, &target);
    EXPECT_EQ(e.msg, msg);
    EXPECT_FALSE(e.answered());
    EXPECT_EQ(target, (json{{"kept", true}}));
  }
}

// Decoding stops after the first complete JSON value. The trailing text would make a strict parse
// of the whole body fail, but here the call succeeds with the object in front of it.
TEST_F(ApiTest, SuccessDecodesFirstValueIntoTarget) {
  fake->body = R"({"token":"t1","business":"Mehta & Co"} trailing bytes)";
  json target;
  ASSERT_TRUE(api.call("POST", "/api/organizer/pair", nullptr, -1, nullptr, &target).ok());
  EXPECT_EQ(target["token"], "t1");
  EXPECT_EQ(target["business"], "Mehta & Co");
  EXPECT_TRUE(fake->closed);
}

// An empty body is no decoding error, even with a target. The caller therefore can't tell from
// ok() alone that the target was filled and should give it sensible values first.
TEST_F(ApiTest, EmptySuccessBodyLeavesTargetUntouched) {
  for (int status : {200, 201, 204}) {
    fake->status = status;
    fake->body = "";
    json target = {{"kept", 1}};
    EXPECT_TRUE(api.call("POST", "/x", nullptr, -1, nullptr, &target).ok());
    EXPECT_EQ(target, (json{{"kept", 1}}));
  }
}

TEST_F(ApiTest, UndecodableSuccessFailsWithAShortMessageOfOurOwn) {
  // An answer cut inside a string, or an endless one, must not come back as
  // a message holding everything that was read.
  const std::string endless = R"({"note":")" + std::string(kMaxAnswer / 2, 'q');
  // The long body is half the cap, so it is read to its end and fails in decoding. Were it longer
  // than the cap, it would be refused for its length and this path would go untested.
  for (const std::string& body : {std::string("<html>"), endless, std::string(R"({"a":[1,2)")}) {
    SCOPED_TRACE(body.substr(0, 20));
    fake->body = body;
    fake->closed = false;
    json target = {{"kept", 1}};
    ServiceError e = api.call("GET", "/x", nullptr, -1, nullptr, &target);
    ASSERT_TRUE(e.failed());
    EXPECT_FALSE(e.answered());
    // A search for the text from position 0 that returns 0 is a prefix test, which leaves the end
    // of the message free to vary.
    EXPECT_EQ(e.msg.rfind("Pellaro's answer could not be read", 0), 0u) << e.msg;
    EXPECT_LT(e.msg.size(), 80u) << e.msg;
    // The word would show that the JSON library's own exception text had been passed on to the
    // user.
    EXPECT_EQ(e.msg.find("json"), std::string::npos) << e.msg;
    EXPECT_EQ(target, (json{{"kept", 1}}));
    EXPECT_TRUE(fake->closed);
  }
  fake->body = "<html>";
  // Without a target nothing is decoded.
  EXPECT_TRUE(api.call("GET", "/x", nullptr, -1, nullptr, nullptr).ok());
}

// With a target given, an error status still takes the path of apiError, and the error object from
// the service must not land in the target as if it were the result.
TEST_F(ApiTest, ErrorStatusIsAnApiErrorWhateverTheTarget) {
  fake->status = 403;
  fake->body = R"({"error":"This computer was unpaired in Pellaro.","code":"revoked"})";
  json target = {{"kept", 1}};
  ServiceError e = api.call("GET", "/x", nullptr, -1, nullptr, &target);
  EXPECT_TRUE(e.answered());
  EXPECT_EQ(e.status, 403);
  EXPECT_EQ(e.msg, "This computer was unpaired in Pellaro.");
  EXPECT_EQ(e.code, "revoked");
  EXPECT_EQ(target, (json{{"kept", 1}}));
  EXPECT_TRUE(fake->closed);
}

// An answer that goes on past the cap is refused there: what was pulled from
// the transport, and so what could be held, is the cap and one byte more.
TEST_F(ApiTest, AnAnswerPastTheCapIsRefusedWhileItIsRead) {
  // Refused for its length, a 200 has no status in the error, since it was no refusal by the
  // service, while a 500 keeps its own. For 407 the proxy's wording wins over the one about
  // length.
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool endless;
    std::string msg;
    int errStatus;
  } cases[] = {
      {"an endless success", 200, R"({"files":[)", true, kTooLong, 0},
      {"an endless refusal keeps its status", 500, R"({"error":")", true, kTooLong, 500},
      {"a proxy's endless page", 407, "<html>", true, kProxyLogin, 407},
      {"one byte past the cap", 200, std::string(kMaxAnswer + 1, ' '), false, kTooLong, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->status = c.status;
    fake->body = c.body;
    fake->endless = c.endless;
    // Both marks still hold the values of the previous case. Without the reset the exact count
    // below would be wrong from the second case on.
    fake->served = 0;
    fake->closed = false;
    json target = {{"kept", 1}};
    ServiceError e = api.call("GET", "/api/organizer/received", nullptr, -1, nullptr, &target);
    EXPECT_EQ(e.msg, c.msg);
    EXPECT_EQ(e.status, c.errStatus);
    // One byte more than the cap is the least that can tell a body of exactly the cap from a
    // longer one. The fake fills whatever buffer it is offered, so the last read has to ask for no
    // more than is left.
    EXPECT_EQ(fake->served, kMaxAnswer + 1);
    EXPECT_TRUE(fake->closed);
    EXPECT_EQ(target, (json{{"kept", 1}}));
  }
  // Exactly the cap is an answer like any other.
  fake->status = 200;
  fake->endless = false;
  // Two quotes and kMaxAnswer - 2 letters add up to exactly kMaxAnswer bytes, the longest answer
  // that is still accepted.
  fake->body = "\"" + std::string(kMaxAnswer - 2, 'a') + "\"";
  std::string text;
  ASSERT_TRUE(api.callRaw("GET", "/api/organizer/runs", nullptr, -1, nullptr, &text).ok());
  EXPECT_EQ(text.size(), kMaxAnswer);
}

// The bytes come back as received, including the space after the comma that a parse and a new dump
// would lose. A refusal leaves the text alone, as it does a decoded target.
TEST_F(ApiTest, CallRawKeepsTheText) {
  fake->body = R"({"now":"2026-01-01T00:00:00Z", "runs":[]})";
  std::string text;
  ASSERT_TRUE(api.callRaw("GET", "/api/organizer/runs", nullptr, -1, nullptr, &text).ok());
  EXPECT_EQ(text, fake->body);
  fake->status = 401;
  text = "before";
  ServiceError e = api.callRaw("GET", "/api/organizer/runs", nullptr, -1, nullptr, &text);
  EXPECT_EQ(e.status, 401);
  EXPECT_EQ(text, "before");
}

TEST_F(ApiTest, JsonSendsCompactBodyWithType) {
  // The ordered type keeps the members in the order written here, which the comparison of the
  // whole text depends on. The byte \xff is no valid UTF-8 and goes out as the three bytes of the
  // replacement character instead of making the dump fail.
  ojson v = {{"code", "482913"}, {"name", "PC \xff"}, {"version", "1.0.0"}};
  json target;
  fake->body = R"({"token":"t"})";
  ASSERT_TRUE(api.json("POST", "/api/organizer/pair", &v, &target).ok());
  EXPECT_EQ(fake->seenBody, "{\"code\":\"482913\",\"name\":\"PC \xEF\xBF\xBD\",\"version\":\"1.0.0\"}");
  // The length has to be taken from the finished text. The replaced byte has grown from one to
  // three, so a size worked out from the input would be two short.
  EXPECT_EQ(fake->seen.length, std::int64_t(fake->seenBody.size()));
  EXPECT_EQ(fake->header("Content-Type"), "application/json");
  EXPECT_EQ(target["token"], "t");
}

// A null value means no body at all, which differs from an empty one: the length stays -1 and no
// content type is set, as there is nothing for it to describe.
TEST_F(ApiTest, JsonWithoutValueSendsNoBody) {
  ASSERT_TRUE(api.json("POST", "/api/organizer/runs/r1/undo", nullptr, nullptr).ok());
  EXPECT_EQ(fake->seen.body, nullptr);
  EXPECT_EQ(fake->seen.length, -1);
  EXPECT_FALSE(fake->hasHeaderIgnoringCase("Content-Type"));
  EXPECT_EQ(fake->seen.method, "POST");
}

// The fake comes from the base class and so exists before client is built from it. The slash at
// the end of the address is deliberate, since the expected URLs have none.
struct PellaroTest : ApiTest {
  Pellaro client{API("https://p.example/", "tok", fake)};
};

TEST_F(PellaroTest, EachRequestGoesToItsPathWithItsKeyAndBody) {
  Pairing paired;
  Status status;
  std::vector<ReceivedFile> received;
  std::size_t count = 0;
  Suggestion suggestion;
  OpenedRun opened;
  std::string folderPath;
  UndoAnswer undone;
  std::vector<RunState> runs;
  std::string runList;
  // The two empty-able places behave differently in the query: an empty received_id or local_path
  // is left out, while an empty fy or type is still sent. The last member becomes the part of the
  // key after the run's id, as in "R1:i7".
  const Filing filing{"c1", "invoice", "2025-26", "a b.pdf", "", "/d/a b.pdf", "application/pdf", "i7"};
  MemorySource pdf("%PDF-");
  // The lambdas capture the locals above by reference, so those must stay declared before the
  // table. The rows fix the query's form too: names in alphabetical order, a space as "+" and a
  // slash as "%2F".
  struct Case {
    const char* what;
    std::function<ServiceError()> send;
    const char* method;
    const char* url;
    const char* key;   // the Idempotency-Key; "" for none
    const char* body;  // what was sent
  } cases[] = {
      {"pair", [&] { return client.pair("482913", "DESK-1", paired); }, "POST", "/api/organizer/pair", "",
       R"({"version":"1.0.0","code":"482913","name":"DESK-1"})"},
      {"status", [&] { return client.status(status); }, "GET", "/api/organizer/status", "", ""},
      {"received", [&] { return client.received(received); }, "GET", "/api/organizer/received", "", ""},
      {"count", [&] { return client.receivedCount(count); }, "GET", "/api/organizer/received", "", ""},
      {"suggest", [&] { return client.suggest({"a.pdf", "application/pdf", "%PDF-", false}, suggestion); },
       "POST", "/api/organizer/suggest", "", "%PDF-"},
      {"open", [&] { return client.openRun("/d", "k1", opened); }, "POST", "/api/organizer/runs", "k1",
       R"({"folder":"/d"})"},
      {"file", [&] { return client.fileIntoRun("R1", filing, &pdf, 5, folderPath); }, "POST",
       "/api/organizer/runs/R1/file?client_id=c1&fy=2025-26&local_path=%2Fd%2Fa+b.pdf&name=a+b.pdf&type=invoice",
       "R1:i7", "%PDF-"},
      {"finish", [&] { return client.finishRun("R1", 2, 3); }, "POST", "/api/organizer/runs/R1/finish",
       "R1:finish", R"({"failed":2,"skipped":3})"},
      {"undo", [&] { return client.undoRun("R1", undone); }, "POST", "/api/organizer/runs/R1/undo", "R1:undo",
       ""},
      {"run states", [&] { return client.runStates(runs); }, "GET", "/api/organizer/runs", "", ""},
      {"run list", [&] { return client.runList(runList); }, "GET", "/api/organizer/runs", "", ""},
  };
  // One answer serves the whole table. The calls that look for other members succeed with it as
  // well, so a member that is missing altogether does not count as a wrong shape there.
  fake->body = R"({"runs": []})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.send().ok());
    EXPECT_EQ(fake->seen.method, c.method);
    EXPECT_EQ(fake->seen.url, std::string("https://p.example") + c.url);
    // For rows with an empty key this passes when the header is absent, because header() gives ""
    // for that.
    EXPECT_EQ(fake->header("Idempotency-Key"), c.key);
    EXPECT_EQ(fake->seenBody, c.body);
    EXPECT_EQ(fake->header("Authorization"), "Bearer tok");
  }
}

// With nothing but the name the body is empty yet declared as 0, not left unknown. The name is
// escaped for a header, with a space as "%20" and a percent sign as "%25", unlike the "+" used in
// a query.
TEST_F(PellaroTest, ASuggestionSentByNameAloneSaysSo) {
  Suggestion s;
  fake->body = R"({"client_id": "c1", "confidence": "check"})";
  ASSERT_TRUE(client.suggest({"Bill 5%.docx", "application/octet-stream", "", true}, s).ok());
  EXPECT_EQ(fake->header("X-Name-Only"), "1");
  EXPECT_EQ(fake->header("X-File-Name"), "Bill%205%25.docx");
  EXPECT_EQ(fake->header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(fake->seen.length, 0);
  EXPECT_EQ(s.clientID, "c1");
  // The same client goes on to send content, which shows that the mark for a name alone belongs to
  // one request.
  ASSERT_TRUE(client.suggest({"a.png", "image/png", "PNG", false}, s).ok());
  EXPECT_FALSE(fake->hasHeaderIgnoringCase("X-Name-Only"));
  EXPECT_EQ(fake->seen.length, 3);
}

// No source and a length of 0 stand for a file the service already has. It is named by received_id
// in the query, and the local path is absent because the filing has none.
TEST_F(PellaroTest, AReceivedFileIsFiledWithAnEmptyBody) {
  std::string folderPath;
  fake->body = R"({"folder_path": "Ankit/Bills"})";
  const Filing f{"c1", "", "", "bill.pdf", "r9", "", "application/pdf", "r9"};
  ASSERT_TRUE(client.fileIntoRun("R2", f, nullptr, 0, folderPath).ok());
  EXPECT_EQ(fake->seen.url, "https://p.example/api/organizer/runs/R2/file?client_id=c1&fy=&name=bill.pdf&received_id=r9&type=");
  EXPECT_EQ(fake->seen.length, 0);
  EXPECT_EQ(fake->seenBody, "");
  EXPECT_EQ(folderPath, "Ankit/Bills");
}

TEST_F(PellaroTest, RefusalsKeepTheServiceStatusAndCode) {
  fake->status = 403;
  fake->body = R"({"error": "This computer was unpaired.", "code": "revoked"})";
  Status s;
  ServiceError e = client.status(s);
  EXPECT_TRUE(e.answered());
  EXPECT_EQ(e.status, 403);
  EXPECT_EQ(e.code, "revoked");
  EXPECT_EQ(e.msg, "This computer was unpaired.");
  // A failure without an answer carries neither.
  fake->failure = Error::of(kNoInternet);
  // The scripted 403 is still set, but the failure comes first and no answer is made. Assigning
  // the new error replaces status and code, so nothing of the refusal before it survives.
  e = client.status(s);
  EXPECT_FALSE(e.answered());
  EXPECT_EQ(e.code, "");
  EXPECT_EQ(e.msg, kNoInternet);
}

TEST_F(PellaroTest, AnAnswerOfTheWrongShapeIsAFailure) {
  // The JSON is valid and the member is there, but it is a string where a list is expected. That
  // must be a failure and not an empty list, which would read as no files waiting.
  fake->body = R"({"files": "none"})";
  std::vector<ReceivedFile> files;
  ServiceError e = client.received(files);
  EXPECT_EQ(e.msg, kUnreadable);
  EXPECT_FALSE(e.answered());
  fake->body = R"({"runs": [)";  // the page must be able to read the run list whole
  std::string text = "kept";
  // runList returns text, yet it checks that the text parses before handing it over, and it leaves
  // the caller's string alone if not.
  EXPECT_EQ(client.runList(text).msg, kUnreadable);
  EXPECT_EQ(text, "kept");
}

// Stricter than the other calls, for which a 204 is a success: here the caller needs bytes to
// stream. Ownership follows the result, so an open response is the caller's to close and any other
// is closed before the return.
TEST_F(PellaroTest, AReceivedFileIsOpenOnlyWhenTheServiceAnswered200) {
  for (int status : {200, 204, 404}) {
    SCOPED_TRACE(status);
    fake->status = status;
    fake->body = "bytes";
    fake->closed = false;
    auto r = client.receivedFile("r9");
    EXPECT_EQ(fake->seen.url, "https://p.example/api/organizer/received/r9/file");
    EXPECT_EQ(r.ok(), status == 200);
    EXPECT_EQ(fake->closed, status != 200);  // an answer not handed on is closed here
    if (r.ok()) r.value()->close();
  }
  fake->status = 407;
  EXPECT_EQ(client.receivedFile("r9").error().msg, kProxyLogin);
}

// A received file's bytes are no small answer: they pass on uncapped, piece
// by piece, as the caller reads them.
TEST_F(PellaroTest, AReceivedFileIsStreamedPastTheCap) {
  // The filler makes the body longer than any limit. A transfer that collected the answer first,
  // as call does, would be cut off at the cap or never come back.
  fake->status = 200;
  fake->body = "%PDF";
  fake->endless = true;
  auto r = client.receivedFile("r9");
  ASSERT_TRUE(r.ok());
  char buf[64 * 1024];
  std::size_t total = 0;
  while (total < 3 * kMaxAnswer) {
    std::size_t got = r.value()->read(buf, sizeof buf);
    ASSERT_GT(got, 0u);
    total += got;
    // The fake counts what was pulled from it, so equality after each read rules out a buffer in
    // between. The first round gives 4 bytes and the later ones 64 KiB each.
    EXPECT_EQ(fake->served, total) << "nothing is read ahead of the caller";
  }
  r.value()->close();
}

TEST(MemorySourceTest, ReadsInPiecesToTheEnd) {
  // Seven bytes through a buffer of three arrive as 3, 3 and 1. After that it keeps returning 0,
  // while size() still gives the full 7: it is the declared length, not what is left.
  MemorySource src("abcdefg");
  char buf[3];
  std::string got;
  while (std::size_t n = src.read(buf, sizeof buf)) got.append(buf, n);
  EXPECT_EQ(got, "abcdefg");
  EXPECT_EQ(src.read(buf, sizeof buf), 0u);
  EXPECT_EQ(src.size(), 7u);
}

}  // namespace
}  // namespace vintor

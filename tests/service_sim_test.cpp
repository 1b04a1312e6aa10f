// API over the real transport against the service simulator: what the
// service receives, its answers and refusals, and the faults it can inject.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "service/api.h"
#include "service/pellaro.h"
#include "support/sim.h"

namespace vintor {
namespace {

using namespace std::chrono_literals;

// Runs the API client against one simulator that the whole suite shares, so every request crosses
// a real connection. The simulator is created before the first test and deleted after the last.
// Faults and recorded requests are cleared before each test, but runs opened earlier can still be
// in its state, so tests find their run by id or compare counts with an earlier one. A test
// usually builds a client, sets a fault for a path, makes the call, then checks both the client's
// result and what the simulator recorded.
class ApiSim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new test::Sim(); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    sim_->clearFaults();
    sim_->clearRequests();
  }
  test::Sim& sim() { return *sim_; }
  // Registers the token with the simulator before the client uses it. Each call makes a transport
  // of its own, so two clients from here do not share a connection.
  API paired() { return API(sim_->url(), sim_->addToken("sim-token"), makeTransport(10000)); }
  // Needs at least one recorded request, because back() on an empty array is undefined. It returns
  // a copy, which later requests do not change.
  nlohmann::json lastRequest() { return sim_->requests().back(); }

  static test::Sim* sim_;
};
test::Sim* ApiSim::sim_ = nullptr;

TEST_F(ApiSim, HeadersAsTheServiceReceivesThem) {
  API api = paired();
  Headers extra{{"content-type", "application/pdf"}, {"x-file-name", "Ankit%20invoice.pdf"}, {"X-Name-Only", ""}};
  MemorySource body("%PDF-1.4");
  json out;
  ASSERT_TRUE(api.call("POST", "/api/organizer/suggest", &body, -1, &extra, &out).ok());
  // Plain auto copies the headers out of the temporary that lastRequest() returns; a reference
  // would dangle after this line.
  auto h = lastRequest()["headers"];
  EXPECT_EQ(h["authorization"], "Bearer sim-token");
  EXPECT_EQ(h["x-app-version"], "1.0.0");
  EXPECT_EQ(h["user-agent"], "VintorFolderOrganizer/1.0.0");
  EXPECT_EQ(h["x-file-name"], "Ankit%20invoice.pdf");
  EXPECT_EQ(h["content-type"], "application/pdf");
  EXPECT_FALSE(h.contains("x-name-only")) << "an empty extra is not sent";
  // "%PDF-1.4" is 8 bytes. The call passed -1 as the length, so the count comes from what really
  // arrived.
  EXPECT_EQ(lastRequest()["body_length"], 8);

  // Pairing sends no token at all.
  API bare(sim().url(), "", makeTransport(10000));
  ojson pair = {{"code", "482913"}, {"name", "OFFICE-PC"}, {"version", "1.0.0"}};
  ASSERT_TRUE(bare.json("POST", "/api/organizer/pair", &pair, &out).ok());
  EXPECT_FALSE(out.value("token", "").empty());
  EXPECT_EQ(out["business"], "Mehta & Co");
  // Fetched again because h still holds the headers of the earlier suggest request.
  h = lastRequest()["headers"];
  EXPECT_FALSE(h.contains("authorization"));
  EXPECT_EQ(h["content-type"], "application/json");
}

TEST_F(ApiSim, TrailingSlashesOfTheServer) {
  for (std::string tail : {"", "/", "///"}) {
    API api(sim().url() + tail, "sim-token", makeTransport(10000));
    // Registering the token after building the client is early enough, since it is first needed
    // when the request below is sent.
    sim().addToken("sim-token");
    json out;
    ASSERT_TRUE(api.json("GET", "/api/organizer/status", nullptr, &out).ok()) << tail;
    // The recorded path starts with one slash for all three tails, so "///" plus "/api" must not
    // reach the service as "////api".
    EXPECT_EQ(lastRequest()["path"], "/api/organizer/status");
  }
}

TEST_F(ApiSim, RefusalsOfTheService) {
  API bare(sim().url(), "", makeTransport(10000));
  ServiceError e = bare.json("GET", "/api/organizer/status", nullptr, nullptr);
  // A refusal counts as answered: the service replied, and its status, message and code are all
  // passed on to the caller.
  EXPECT_TRUE(e.answered());
  EXPECT_EQ(e.status, 401);
  EXPECT_EQ(e.msg, "Pair this computer first.");
  EXPECT_EQ(e.code, "unpaired");

  ojson pair = {{"code", "000000"}, {"name", "PC"}, {"version", "1.0.0"}};
  e = bare.json("POST", "/api/organizer/pair", &pair, nullptr);
  EXPECT_EQ(e.status, 400);
  EXPECT_EQ(e.code, "bad_code");
  EXPECT_FALSE(e.msg.empty());
}

TEST_F(ApiSim, InjectedAnswers) {
  const std::string status = "/api/organizer/status";
  // One injected answer and the error the client must make of it. A body that is not JSON, or
  // whose "error" is not a text, as in {"error": 7}, gives the general message with the status in
  // it. A 302 is reported like any other refusal and is not followed.
  struct Case {
    // The sizes test the cap from both sides: 40 << 20 is 41,943,040 bytes and is refused as too
    // long, while exactly kMaxAnswer is still read whole and then fails as unreadable.
    nlohmann::json fault;
    bool api;
    // 0 whenever the failure is not a refusal by the service, even if bytes came back, as with the
    // text that is not JSON.
    int httpStatus;
    std::string msg;  // "unreadable": our short message, with or without a position
    std::string code;
  } cases[] = {
      {{{"status", 404}, {"raw", "<html><body>Not Found</body></html>"}}, true, 404, "Pellaro answered 404", ""},
      {{{"status", 418}, {"error", "Teapot trouble."}, {"code", "tea"}}, true, 418, "Teapot trouble.", "tea"},
      {{{"status", 302}, {"error", "Moved away."}, {"code", "moved"}}, true, 302, "Moved away.", "moved"},
      {{{"status", 500}}, true, 500, "Pellaro answered 500", ""},
      {{{"status", 503}, {"raw", "{\"error\": 7}"}, {"content_type", "application/json"}}, true, 503,
       "Pellaro answered 503", ""},
      {{{"drop", true}}, false, 0, kNoInternet, ""},
      {{{"raw", "not json at all"}}, false, 0, "unreadable", ""},
      // Past the cap while it is read: refused there, a refusal keeping its status.
      {{{"oversize", 40 << 20}}, false, 0, kTooLong, ""},
      {{{"oversize", 40 << 20}, {"status", 503}}, true, 503, kTooLong, ""},
      {{{"oversize", kMaxAnswer}}, false, 0, "unreadable", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    API api = paired();  // a fresh connection for each
    // The path is added here so that the table need not repeat it; this is why the loop takes each
    // case by non-const reference.
    c.fault["path"] = status;
    // A fault is used up by the one request it hits. The second call at the end of the loop goes
    // to the same path and succeeds without the faults being cleared.
    sim().fault(c.fault);
    // Filled beforehand to show that a failed call leaves the caller's value untouched, neither
    // emptied nor partly written.
    json target = {{"kept", 1}};
    ServiceError e = api.json("GET", status, nullptr, &target);
    EXPECT_TRUE(e.failed());
    EXPECT_EQ(e.answered(), c.api);
    EXPECT_EQ(e.status, c.httpStatus);
    if (c.msg == "unreadable") {
      // rfind with position 0 matches at the start alone, so this is a "starts with" check. The
      // size limit below keeps long parser text out of the message.
      EXPECT_EQ(e.msg.rfind("Pellaro's answer could not be read", 0), 0u) << e.msg;
      EXPECT_LT(e.msg.size(), 80u);
    } else
      EXPECT_EQ(e.msg, c.msg);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(target, (json{{"kept", 1}}));
    // The client is still fine afterwards.
    EXPECT_TRUE(api.json("GET", status, nullptr, nullptr).ok());
  }
}

TEST_F(ApiSim, DroppedPostOnAKeptConnectionIsNotResent) {
  API api = paired();
  json run;
  ojson folder = {{"folder", "/home/a"}};
  // Opening the run supplies the id for the undo and also leaves a used connection behind, the
  // situation in which an HTTP client might silently send a request again.
  ASSERT_TRUE(api.json("POST", "/api/organizer/runs", &folder, &run).ok());
  std::string undo = "/api/organizer/runs/" + run["id"].get<std::string>() + "/undo";
  sim().fault({{"path", undo}, {"drop", true}});
  // Must come after the run is opened, or that request would be counted too and the expected 1
  // would be 2. The dropped request is itself recorded.
  sim().clearRequests();
  EXPECT_EQ(api.json("POST", undo, nullptr, nullptr).msg, kNoInternet);
  EXPECT_EQ(sim().requests().size(), 1u);
}

// Faults that act after the request was carried out: the client sees a
// failure while the service has done the work.
TEST_F(ApiSim, FaultsAfterTheActLeaveTheWorkDone) {
  struct Case {
    std::string after, request;
  } cases[] = {{"drop", "undo"}, {"cut", "undo"}, {"drop", "file"}, {"cut", "file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after + " " + c.request);
    API api = paired();
    json run;
    ojson folder = {{"folder", "/home/a"}};
    ASSERT_TRUE(api.json("POST", "/api/organizer/runs", &folder, &run).ok());
    std::string id = run["id"];
    std::string file = "/api/organizer/runs/" + id + "/file";
    // The values are percent-encoded: %2Fhome%2Fa%2Fa.pdf arrives as /home/a/a.pdf, which is
    // checked in the run's state below.
    std::string query = "?client_id=c1&fy=&local_path=%2Fhome%2Fa%2Fa.pdf&name=a.pdf&type=invoice";
    // These are 14 bytes, the length given to the calls that send them.
    MemorySource pdf("%PDF-1.4 after");
    Headers type{{"Content-Type", "application/pdf"}};
    // The fault names the path without the query, and still applies to the filing request, which
    // is sent with one.
    std::string target = c.request == "undo" ? "/api/organizer/runs/" + id + "/undo" : file;
    // The undo case first files a document so that there is something to undo. This happens before
    // the fault is set, which would otherwise be free to hit a different request.
    if (c.request == "undo") {
      ASSERT_TRUE(api.call("POST", file + query, &pdf, 14, &type, nullptr).ok());
    }
    sim().fault({{"path", target}, {"after", c.after}});
    MemorySource again("%PDF-1.4 after");
    json answer;
    ServiceError e = c.request == "undo" ? api.json("POST", target, nullptr, &answer)
                                  : api.call("POST", file + query, &again, 14, &type, &answer);
    EXPECT_TRUE(e.failed());
    EXPECT_FALSE(e.answered()) << "no answer came: " << e.msg;

    // The state holds runs of earlier passes and tests as well, so the run is looked up by id.
    // runState stays null if none matches.
    json runState, all = sim().state();
    for (const auto& r : all["runs"])
      if (r["id"] == id) runState = r;
    if (c.request == "undo") {
      EXPECT_FALSE(runState["undone_at"].is_null()) << "carried out before the fault";
      // Sent without an Idempotency-Key, the second undo is judged as a new request and refused,
      // which also proves that the first one took effect.
      ServiceError retry = api.json("POST", target, nullptr, nullptr);
      EXPECT_EQ(retry.code, "undone");
    } else {
      // ASSERT rather than EXPECT, because the next line reads element 0.
      ASSERT_EQ(runState["files"].size(), 1u) << "filed before the fault";
      EXPECT_EQ(runState["files"][0]["local_path"], "/home/a/a.pdf");
    }
  }
  // The simulator rejects an unknown "after" value when the fault is set, so a misspelt fault
  // cannot pass as a test without one.
  EXPECT_THROW(sim().fault({{"path", "/x"}, {"after", "later"}}), std::runtime_error);
}

// A request sent again with its Idempotency-Key gets the first answer, and
// the service does the work once: whether the first answer arrived or was
// lost on the way.
TEST_F(ApiSim, ARepeatWithItsIdempotencyKeyIsDoneOnce) {
  // The empty string is the pass in which the first answer arrives; the other two lose it after
  // the work is done.
  for (const char* lost : {"", "drop", "cut"}) {
    SCOPED_TRACE(std::string("first answer: ") + (*lost ? lost : "arrived"));
    API api = paired();
    json run;
    ojson folder = {{"folder", "/home/a"}};
    // The key differs in each pass ("open-1f3a-", "open-1f3a-drop", "open-1f3a-cut"). With one key
    // for all, the shared simulator would answer a later pass with the run of the first.
    const Headers openKey{{kIdempotencyKey, std::string("open-1f3a-") + lost}};
    // Taken before the run is opened; the check at the end expects exactly one more, although two
    // opening requests are sent.
    const std::size_t runsBefore = sim().state()["runs"].size();
    ASSERT_TRUE(api.json("POST", "/api/organizer/runs", &folder, &run, &openKey).ok());
    json runAgain;
    ASSERT_TRUE(api.json("POST", "/api/organizer/runs", &folder, &runAgain, &openKey).ok());
    EXPECT_EQ(runAgain, run) << "the same run, not a second one";
    const std::string id = run["id"];
    const std::string file = "/api/organizer/runs/" + id + "/file";
    const std::string query = "?client_id=c1&fy=&local_path=%2Fhome%2Fa%2Fa.pdf&name=a.pdf&type=invoice";
    Headers keyed{{"Content-Type", "application/pdf"}, {kIdempotencyKey, id + ":item-7"}};

    // Hits the first filing alone, since a fault serves one request; the repeat with the same key
    // then gets through.
    if (*lost) sim().fault({{"path", file}, {"after", lost}});
    MemorySource pdf("%PDF-1.4 once");
    json first;
    ServiceError e = api.call("POST", file + query, &pdf, 13, &keyed, &first);
    EXPECT_EQ(e.failed(), bool(*lost)) << e.msg;
    MemorySource again("%PDF-1.4 once");
    json second;
    ASSERT_TRUE(api.call("POST", file + query, &again, 13, &keyed, &second).ok());
    // After a lost answer there is nothing in first to compare with, so that pass relies on the
    // contents of second.
    if (!*lost) EXPECT_EQ(second, first);
    EXPECT_TRUE(second.contains("folder_path")) << second.dump();

    // Another key is another filing.
    Headers other{{"Content-Type", "application/pdf"}, {kIdempotencyKey, id + ":item-8"}};
    MemorySource third("%PDF-1.4 once");
    ASSERT_TRUE(api.call("POST", file + query, &third, 13, &other, nullptr).ok());

    const Headers finishKey{{kIdempotencyKey, id + ":finish"}};
    ojson counts = {{"failed", 0}, {"skipped", 1}};
    ASSERT_TRUE(api.json("POST", "/api/organizer/runs/" + id + "/finish", &counts, nullptr, &finishKey).ok());
    ASSERT_TRUE(api.json("POST", "/api/organizer/runs/" + id + "/finish", &counts, nullptr, &finishKey).ok());
    const Headers undoKey{{kIdempotencyKey, id + ":undo"}};
    json undone, undoneAgain;
    ASSERT_TRUE(api.json("POST", "/api/organizer/runs/" + id + "/undo", nullptr, &undone, &undoKey).ok());
    Error repeat = api.json("POST", "/api/organizer/runs/" + id + "/undo", nullptr, &undoneAgain, &undoKey);
    EXPECT_TRUE(repeat.ok()) << "the first answer, not \"undone already\": " << repeat.msg;
    EXPECT_EQ(undoneAgain, undone);

    json runs = sim().state()["runs"], runState;
    for (const auto& r : runs)
      if (r["id"] == id) runState = r;
    EXPECT_EQ(runs.size(), runsBefore + 1) << "one run opened";
    // Three filing requests were sent: two with the item-7 key, which count as one, and one with
    // item-8, giving 2 files.
    EXPECT_EQ(runState["files"].size(), 2u) << "the repeated filing was filed once: " << runState.dump();
  }
}

// Run ids handed out again: every run request names the newest run of the id.
TEST_F(ApiSim, RunIdsThatRepeat) {
  API api = paired();
  ojson folder = {{"folder", "/home/a"}};
  json first, second;
  ASSERT_TRUE(api.json("POST", "/api/organizer/runs", &folder, &first).ok());
  std::string id = first["id"];
  // Sets the simulator's counter back to the number just used: the text after the first four
  // characters of the id, so "run-12" would give 12. The next run opened then gets the same id.
  sim().admin("POST", "/_sim/run_ids", {{"next", std::stoi(id.substr(4))}});
  ASSERT_TRUE(api.json("POST", "/api/organizer/runs", &folder, &second).ok());
  EXPECT_EQ(second["id"], id);
  ASSERT_TRUE(api.json("POST", "/api/organizer/runs/" + id + "/undo", nullptr, nullptr).ok());
  int undone = 0, runsOfID = 0;
  json all = sim().state();
  for (const auto& r : all["runs"]) {
    if (r["id"] != id) continue;
    ++runsOfID;
    // The negated is_null() adds 1 for a run that was undone and 0 otherwise.
    undone += !r["undone_at"].is_null();
  }
  EXPECT_EQ(runsOfID, 2);
  EXPECT_EQ(undone, 1) << "only the newest run of the id";
  EXPECT_THROW(sim().admin("POST", "/_sim/run_ids", {{"next", 0}}), std::runtime_error);
}

TEST_F(ApiSim, FractionWhereAnIntegerBelongsFailsDecoding) {
  sim().fault({{"path", "/api/organizer/status"},
               {"raw", R"({"business":"Mehta & Co","undo_days":1.5})"},
               {"content_type", "application/json"}});
  Pellaro client(paired());
  Status s;
  ServiceError e = client.status(s);
  EXPECT_EQ(e.msg, kUnreadable);
  EXPECT_FALSE(e.answered());
  // "business" was sound in the answer, yet it is not taken: one member that does not decode
  // rejects the answer as a whole.
  EXPECT_EQ(s.business, "");  // nothing of the answer is taken
}

TEST_F(ApiSim, DelayBeyondTheTimeLimit) {
  sim().fault({{"path", "/api/organizer/status"}, {"delay_ms", 3000}});
  API api(sim().url(), sim().addToken("sim-token"), makeTransport(500));
  // Started after the client is built, so that just the request is timed. The limit is 500 ms and
  // the answer is held for 3000; the 2500 ms bound leaves room for a slow machine but still shows
  // that the client did not wait for the answer.
  auto t0 = std::chrono::steady_clock::now();
  ServiceError e = api.json("GET", "/api/organizer/status", nullptr, nullptr);
  EXPECT_EQ(e.msg, kNoInternet);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms) << "not held past the limit";
  // A delay inside the limit is only a delay.
  sim().fault({{"path", "/api/organizer/status"}, {"delay_ms", 100}});
  API patient(sim().url(), "sim-token", makeTransport(5000));
  EXPECT_TRUE(patient.json("GET", "/api/organizer/status", nullptr, nullptr).ok());
}

// A stream of known length: what an upload of a local file looks like.
class Pattern : public ByteSource {
 public:
  explicit Pattern(std::size_t size) : size_(size) {}
  // Gives at most n bytes and moves on; once size_ bytes have been handed out it returns 0, which
  // marks the end.
  std::size_t read(char* buf, std::size_t n) override {
    std::size_t got = std::min(n, size_ - at_);
    // Each byte depends on its offset in the whole stream, not in the buffer, so the content is
    // the same however the reader splits it: offset 1 gives 13, offset 20 gives 260 % 251 = 9. The
    // pattern repeats every 251 bytes, out of step with the usual power-of-two buffer sizes, so a
    // lost or swapped block changes the digest.
    for (std::size_t i = 0; i < got; ++i) buf[i] = char((at_ + i) * 13 % 251);
    at_ += got;
    return got;
  }

 private:
  std::size_t size_, at_ = 0;
};

TEST_F(ApiSim, StreamedUploadArrivesWithItsLengthAndDigest) {
  API api = paired();
  json run;
  ojson folder = {{"folder", "/home/a"}};
  ASSERT_TRUE(api.json("POST", "/api/organizer/runs", &folder, &run).ok());
  std::string id = run["id"];

  // The simulator's digest is the usual one.
  MemorySource abc("abc");
  Headers type{{"Content-Type", "application/pdf"}};
  // Ends in the middle of local_path; each request appends its own file name and the remaining
  // parameters.
  std::string q = "?client_id=c1&fy=2024-25&local_path=%2Fhome%2Fa%2F";
  ASSERT_TRUE(api.call("POST", "/api/organizer/runs/" + id + "/file" + q + "a.pdf&name=a.pdf&received_id=&type=invoice",
                        &abc, 3, &type, nullptr).ok());
  EXPECT_EQ(lastRequest()["body_sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  constexpr std::size_t size = 5u << 20;
  std::string bytes(size, '\0');
  // One read of the full size fills the buffer, so bytes equals what the streamed Pattern of
  // 5,242,880 bytes delivers later.
  Pattern(size).read(bytes.data(), size);
  MemorySource mem(bytes);
  ASSERT_TRUE(api.call("POST", "/api/organizer/runs/" + id + "/file" + q + "b.pdf&name=b.pdf&received_id=&type=invoice",
                        &mem, size, &type, nullptr).ok());
  // Kept before the next upload, after which lastRequest() would give that one instead.
  auto held = lastRequest();
  Pattern streamed(size);
  json out;
  ASSERT_TRUE(api.call("POST", "/api/organizer/runs/" + id + "/file" + q + "c.pdf&name=c.pdf&received_id=&type=invoice",
                        &streamed, size, &type, &out).ok());
  auto sent = lastRequest();
  EXPECT_EQ(sent["body_length"], size);
  // The streamed body is announced with its exact length, as one held in memory would be.
  EXPECT_EQ(sent["headers"]["content-length"], std::to_string(size));
  EXPECT_EQ(sent["body_sha256"], held["body_sha256"]);
  EXPECT_FALSE(out.value("folder_path", "").empty());
}

TEST_F(ApiSim, RawGivesTheReceivedFileAsItIs) {
  API api = paired();
  // Failure here means that no answer came at all; the status and the body are left for the caller
  // to examine and read.
  auto answer = api.raw("GET", "/api/organizer/received/f1/file", nullptr, -1, nullptr);
  ASSERT_TRUE(answer.ok()) << answer.error().msg;
  auto& res = answer.value();
  EXPECT_EQ(res->status(), 200);
  EXPECT_EQ(res->header("Content-Type"), "application/pdf");
  std::string body;
  // Deliberately small, so a file longer than 100 bytes takes several reads to put together.
  char buf[100];
  while (std::size_t n = res->read(buf, sizeof buf)) body.append(buf, n);
  res->close();
  std::ifstream in(sim().receivedDir() + "/received/bill.pdf", std::ios::binary);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(body, want.str());

  auto missing = api.raw("GET", "/api/organizer/received/nope/file", nullptr, -1, nullptr);
  ASSERT_TRUE(missing.ok()) << "any status is an open answer";
  EXPECT_EQ(missing.value()->status(), 404);
}

TEST_F(ApiSim, SeveralThreadsAtOnce) {
  // Registered once before any thread starts; the threads then share just the token text and the
  // counter.
  std::string token = sim().addToken("sim-token");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      API api(sim().url(), token, defaultTransport());
      for (int i = 0; i < 10; ++i) {
        json out;
        if (api.json("GET", "/api/organizer/received", nullptr, &out).ok() && out["files"].is_array()) ++good;
      }
    });
  for (auto& t : threads) t.join();
  // 6 threads with 10 requests each make 60. The count is read after every join, so no thread is
  // still adding to it.
  EXPECT_EQ(good, 60);
}

}  // namespace
}  // namespace vintor

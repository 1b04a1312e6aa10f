// Pairing, unpairing and the status refresh against the service simulator:
// what is sent, what is stored, and which failures end the pairing.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/env.h"
#include "support/app_harness.h"
#include "support/env.h"
#include "support/sim.h"
#include "support/wait.h"

namespace vintor {
namespace {

using test::AppHarness;
using test::Sim;

// The account the simulator starts each test with. The tests lean on its values: either pairing
// code may be redeemed, `undo_days` of 7 sets the clean-up limit, and `tokens` is empty, so a
// token counts as valid only after a pairing or `addToken`.
constexpr const char* kFixture = R"({
  "business": "Mehta & Co",
  "place": {"kind": "drive", "name": "Mehta Google Drive"},
  "ai": {"available": true, "on": true, "used": 3, "limit": 500},
  "years": true, "people": "clients", "code_label": "PAN", "latest": "",
  "undo_days": 7,
  "clients": [{"id": "c1", "code": "ANK", "name": "Ankit Traders"}],
  "types": [{"code": "invoice", "label": "Invoice", "keywords": ["invoice", "bill"]}],
  "pairing_codes": ["482913", "771100"],
  "tokens": [],
  "received": []
})";

// Compared word for word with `status_error` once a revoked token has been refused.
constexpr const char* kRevoked = "This computer was unpaired in Pellaro.";

// Passes every request on to the real transport and keeps a copy of it,
// body included, for the checks of what was sent.
class Recorder : public Transport {
 public:
  struct Sent {
    std::string method, url, body;
  };

  // Reading the body uses it up, so the request that goes on gets a fresh source over the copied
  // bytes. The lock covers just the two lists and is released before the network call. Holding it
  // through `inner_->send` would let one request through at a time, and the test that holds two
  // refreshes at once could never see both.
  Outcome<std::unique_ptr<Response>> send(const TransportRequest& req) override {
    std::string body;
    if (req.body) {
      // A read of 0 bytes ends the body, so a 5000-byte body takes at least two reads with this
      // buffer.
      char buf[4096];
      while (std::size_t n = req.body->read(buf, sizeof buf)) body.append(buf, n);
    }
    auto source = std::make_unique<MemorySource>(body);
    TransportRequest copy = req;
    // A request without a body must stay without one, so the empty source is not attached in that
    // case.
    copy.body = req.body ? source.get() : nullptr;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Recorded before sending, so a request whose connection fails is in the list as well.
      sent_.push_back({req.method, req.url, body});
      // `copy.body` is a bare pointer to this source. Moving the `unique_ptr` leaves the object
      // where it is, and the list keeps it alive as long as the recorder.
      sources_.push_back(std::move(source));
    }
    return inner_->send(copy);
  }
  // Returns a copy taken under the lock, so a test can walk through it while other threads are
  // still sending.
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> l(mu_);
    return sent_;
  }

 private:
  std::shared_ptr<Transport> inner_ = makeTransport(30000);
  // Guards `sent_` and `sources_`, not `inner_`.
  std::mutex mu_;
  std::vector<Sent> sent_;
  std::vector<std::unique_ptr<MemorySource>> sources_;
};

// Worked out at run time, with the fallback for a machine that reports no host name, so the checks
// hold on any computer.
std::string expectedDevice() {
  std::string h = platform::hostName();
  return h.empty() ? "Office computer" : h;
}

// Looks at what reached the simulator, headers included, while `Recorder::sent` shows what left
// the app. The path must match exactly.
std::vector<nlohmann::json> requestsTo(Sim& sim, const std::string& path) {
  std::vector<nlohmann::json> out;
  for (const auto& r : sim.requests())
    if (r.value("path", "") == path) out.push_back(r);
  return out;
}

// Each test gets its own simulator, key directory and recorder. Within one test, all harnesses
// made by `harness()` share them, so requests and faults carry over from one loop pass to the next
// unless they are cleared.
class PairingTest : public ::testing::Test {
 protected:
  test::TempDir keys;
  std::unique_ptr<Sim> sim;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

  // The environment is set before any harness exists, so the app under test finds the key file in
  // the temporary directory and no server address left over from the tester's shell.
  void SetUp() override {
    test::setEnv("VINTOR_ORGANIZER_KEYFILE", keys / "token.key");
    test::unsetEnv("PELLARO_SERVER");
    sim = std::make_unique<Sim>(kFixture);
  }
  // A harness on the simulator, paired with a token the simulator accepts
  // when `token` is not empty.
  std::unique_ptr<AppHarness> harness(const std::string& token = "") {
    if (!token.empty()) sim->addToken(token);
    Deps deps;
    // The recorder is shared, not handed over, so the test can still read it while the app sends
    // through it.
    deps.transport = recorder;
    auto h = std::make_unique<AppHarness>(sim->url(), token, std::move(deps));
    return h;
  }
  // Opens a second store on the same home directory, so the result is what was written to disk and
  // not what the running app holds in memory.
  Config savedConfig(AppHarness& h) { return loadStore(h.home.str())->config(); }
};

TEST_F(PairingTest, PairingStoresTheTokenAndShowsTheStatus) {
  auto h = harness();
  auto r = h->post("/api/pair", nlohmann::json{{"code", "482913"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto s = r.json();
  EXPECT_EQ(s["paired"], true);
  EXPECT_EQ(s["business"], "Mehta & Co");
  EXPECT_EQ(s["status_error"], "");
  ASSERT_TRUE(s["status"].is_object());
  EXPECT_EQ(s["status"]["place"]["kind"], "drive");
  EXPECT_EQ(s["status"]["undo_days"], 7);
  EXPECT_EQ(s["status"]["device"], expectedDevice());
  // Pins the exact number of members in the state answer: adding or removing one there means
  // changing this number.
  EXPECT_EQ(s.size(), 17u);

  const Config now = h->store->config();
  const std::string token = now.token;
  EXPECT_EQ(now.business, "Mehta & Co");
  EXPECT_EQ(now.device, expectedDevice());
  EXPECT_FALSE(token.empty());
  Config saved = savedConfig(*h);
  EXPECT_EQ(saved.token, token);
  EXPECT_EQ(saved.business, "Mehta & Co");
  EXPECT_EQ(saved.device, expectedDevice());

  auto sent = recorder->sent();
  // One pairing request must be followed by a status request. Checking the size first keeps the
  // indexing below within bounds.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, sim->url() + "/api/organizer/pair");
  // Comparing parsed JSON ignores the order of members but still fails on an extra or missing one.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body),
            nlohmann::json({{"version", "1.0.0"}, {"code", "482913"}, {"name", expectedDevice()}}));
  EXPECT_EQ(sent[1].url, sim->url() + "/api/organizer/status");

  auto pairs = requestsTo(*sim, "/api/organizer/pair");
  ASSERT_EQ(pairs.size(), 1u);
  // The pairing request is anonymous; the token it returns first appears in the status request
  // that follows.
  EXPECT_FALSE(pairs[0]["headers"].contains("authorization"));
  auto statuses = requestsTo(*sim, "/api/organizer/status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["headers"].value("authorization", ""), "Bearer " + token);
}

// The harness starts with a token the simulator accepts, so a missing authorization header here
// shows that pairing leaves it out on purpose and not for want of one.
TEST_F(PairingTest, PairingAgainSendsNoTokenAndReplacesIt) {
  auto h = harness("old-token");
  auto r = h->post("/api/pair", nlohmann::json{{"code", "771100"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto pairs = requestsTo(*sim, "/api/organizer/pair");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_FALSE(pairs[0]["headers"].contains("authorization"));
  const std::string token = h->store->config().token;
  EXPECT_FALSE(token.empty());
  EXPECT_NE(token, "old-token");
}

TEST_F(PairingTest, AnEmptyOrMissingCodeIsStillSent) {
  // None of these yields a text code. The number 482913 has the digits of a valid code but is not
  // a string, so it too is sent as "".
  const char* bodies[] = {"", "{}", "not json", R"({"code": 482913})", R"({"code": ""})"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto h = harness();
    // The simulator outlives the harness of each pass. Without this, the count of pairing requests
    // below would be 2 on the second pass.
    sim->clearRequests();
    auto r = h->post("/api/pair", std::string(body));
    EXPECT_EQ(r.status, 400);  // the simulator refuses the empty code
    EXPECT_FALSE(r.json().value("error", "").empty());
    auto sent = recorder->sent();
    ASSERT_FALSE(sent.empty());
    // The recorder is never cleared, so the newest entry is the one for this body. A refused
    // pairing sends no status request after it.
    EXPECT_EQ(nlohmann::json::parse(sent.back().body)["code"], "");
    EXPECT_EQ(requestsTo(*sim, "/api/organizer/pair").size(), 1u);
  }
}

TEST_F(PairingTest, FailedPairingAnswers400AndStoresNothing) {
  struct Case {
    const char* what;
    nlohmann::json fault;
    std::string error;
  };
  // The expected texts follow a fixed order: the service's own `error` if there is one, otherwise
  // the status number, as in "Pellaro answered 502". A dropped connection has its own text, and a
  // successful answer is refused when it is not JSON or has the wrong shape.
  const Case cases[] = {
      {"service text",
       {{"path", "/api/organizer/pair"}, {"status", 400}, {"error", "This code is not valid."},
        {"code", "bad_code"}},
       "This code is not valid."},
      {"no error member", {{"path", "/api/organizer/pair"}, {"status", 502}}, "Pellaro answered 502"},
      {"connection dropped", {{"path", "/api/organizer/pair"}, {"drop", true}},
       "no internet or Pellaro could not be reached"},
      {"success that is not JSON", {{"path", "/api/organizer/pair"}, {"raw", "<html>hello</html>"}},
       "Pellaro's answer could not be read (at byte 1)."},
      {"token of the wrong type", {{"path", "/api/organizer/pair"}, {"raw", R"({"token": 5})"}}, kUnreadable},
      {"answer that is a list", {{"path", "/api/organizer/pair"}, {"raw", R"(["t"])"}}, kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = harness();
    (void)h->store->updateConfig([](Config& c) {
      c.token = "keep-me";
      c.business = "Old Business";
      // Returning false changes the config in memory without saving it. The check below that
      // `config.json` does not exist depends on this.
      return false;
    });
    sim->clearRequests();
    sim->fault(c.fault);
    auto r = h->post("/api/pair", nlohmann::json{{"code", "482913"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.json().value("error", ""), c.error);
    {
      const Config now = h->store->config();
      EXPECT_EQ(now.token, "keep-me");
      EXPECT_EQ(now.business, "Old Business");
      // A successful pairing fills in the device name, so an empty one shows that no part of the
      // answer was taken over.
      EXPECT_EQ(now.device, "");
    }
    EXPECT_FALSE(std::filesystem::exists(h->home / "config.json"));
    EXPECT_TRUE(requestsTo(*sim, "/api/organizer/status").empty());  // no refresh either
    // A fault left in place could strike the next case, since the simulator is shared.
    sim->clearFaults();
  }
}

// A refused connection must give the same text as one dropped halfway.
TEST_F(PairingTest, PairingWithTheServiceUnreachable) {
  std::string closed;
  {
    // A port that was free a moment ago and that nothing listens on.
    auto l = http::Listener::open("127.0.0.1", 0);
    ASSERT_TRUE(l.ok()) << l.error().msg;
    closed = "http://127.0.0.1:" + std::to_string(l.value()->port());
  }
  // Built directly, because `harness()` would point it at the simulator.
  AppHarness h(closed);
  auto r = h.post("/api/pair", nlohmann::json{{"code", "482913"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "no internet or Pellaro could not be reached");
}

// Checked on both sides: nothing arrived at the simulator, and nothing was handed to the transport
// either.
TEST_F(PairingTest, RefreshWithoutTokenSendsNothing) {
  auto h = harness();
  auto r = h->post("/api/refresh");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.json()["status"].is_null());
  EXPECT_EQ(r.json()["status_error"], "");
  EXPECT_TRUE(sim->requests().empty());
  EXPECT_TRUE(recorder->sent().empty());
}

TEST_F(PairingTest, RevokedTokenUnpairsAndKeepsTheLastStatus) {
  auto h = harness("t1");
  (void)h->store->updateConfig([](Config& c) {
    c.business = "Mehta & Co";
    c.device = "DESK-1";
    return false;
  });
  // Gives the app a good status first, so there is one to keep when the next refresh is refused.
  ASSERT_TRUE(h->post("/api/refresh").json()["status"].is_object());
  sim->admin("POST", "/_sim/revoke", {{"token", "t1"}});
  auto s = h->post("/api/refresh").json();
  EXPECT_EQ(s["paired"], false);
  EXPECT_EQ(s["status_error"], kRevoked);
  ASSERT_TRUE(s["status"].is_object());  // the last good one
  EXPECT_EQ(s["status"]["business"], "Mehta & Co");
  EXPECT_EQ(s["business"], "Mehta & Co");  // unpaired, but the name stays

  Config saved = savedConfig(*h);
  // The token must be gone from disk too, or a restart would bring the ended pairing back.
  EXPECT_EQ(saved.token, "");
  EXPECT_EQ(saved.business, "Mehta & Co");
  EXPECT_EQ(saved.device, "DESK-1");

  // Unpaired now: the next refresh asks nothing.
  sim->clearRequests();
  h->post("/api/refresh");
  EXPECT_TRUE(sim->requests().empty());
}

TEST_F(PairingTest, StatusFailures) {
  struct Case {
    const char* what;
    nlohmann::json fault;
    bool paired;        // afterwards
    std::string error;  // status_error; "" : any text of the reader's
  };
  // A 401 ends the pairing whatever its body says, and so does the code "revoked" under another
  // status, here 400. The remaining failures keep the token: a 500, a 403 with a different code, a
  // lost connection and an unreadable answer.
  const Case cases[] = {
      {"401 without error", {{"status", 401}}, false, "Pellaro answered 401"},
      {"401 with error", {{"status", 401}, {"error", "Pair this computer first."}, {"code", "unpaired"}},
       false, "Pair this computer first."},
      {"revoked code on another status", {{"status", 400}, {"error", "Gone."}, {"code", "revoked"}},
       false, "Gone."},
      {"500 keeps the pairing", {{"status", 500}, {"error", "Service down"}}, true, "Service down"},
      {"403 without revoked", {{"status", 403}, {"code", "forbidden"}}, true, "Pellaro answered 403"},
      // twice: a dropped kept-alive connection is tried once more on a new one
      {"network failure", {{"drop", true}, {"times", 2}}, true,
       "no internet or Pellaro could not be reached"},
      {"answer that is not JSON", {{"raw", "<html>proxy</html>"}}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = harness("t1");
    // Without a good status beforehand, the later check that a status is still shown would have
    // nothing to find.
    ASSERT_TRUE(h->post("/api/refresh").json()["status"].is_object());
    nlohmann::json f = c.fault;
    f["path"] = "/api/organizer/status";
    sim->fault(f);
    auto s = h->post("/api/refresh").json();
    EXPECT_EQ(s["paired"], c.paired);
    EXPECT_TRUE(s["status"].is_object());
    if (c.error.empty())
      EXPECT_FALSE(s["status_error"].get<std::string>().empty());
    else
      EXPECT_EQ(s["status_error"], c.error);
    // The answer's `paired` and the stored token must agree: a token is present exactly when the
    // case expects to stay paired.
    EXPECT_EQ(h->store->config().token.empty(), !c.paired);
    if (!c.paired) EXPECT_TRUE(std::filesystem::exists(h->home / "config.json"));
    if (!c.paired) EXPECT_EQ(savedConfig(*h).token, "");
    sim->clearFaults();
  }
}

// 1.5 is valid JSON but not a whole number of days. The whole answer is refused instead of being
// rounded, and the pairing stays.
TEST_F(PairingTest, AFractionWhereAnIntegerBelongsFailsTheRefresh) {
  auto h = harness("t1");
  ASSERT_TRUE(h->post("/api/refresh").json()["status"].is_object());
  sim->admin("POST", "/_sim/account", {{"undo_days", 1.5}});
  auto s = h->post("/api/refresh").json();
  EXPECT_EQ(s["paired"], true);
  EXPECT_NE(s["status_error"], "");
  EXPECT_EQ(s["status"]["undo_days"], 7);  // the last good status stands

  sim->admin("POST", "/_sim/account", {{"undo_days", 3}});
  s = h->post("/api/refresh").json();
  EXPECT_EQ(s["status_error"], "");  // a good refresh clears the error
  EXPECT_EQ(s["status"]["undo_days"], 3);
}

TEST_F(PairingTest, TwoRefreshesAtOnce) {
  auto h = harness("t1");
  // Holds the answers of two status requests, one for each thread, until `release`.
  sim->fault({{"path", "/api/organizer/status"}, {"after", "hold"}, {"times", 2}});
  // Each thread writes its own reply, and they are read only after both joins, so no lock is
  // needed.
  test::Reply a, b;
  std::thread first([&] { a = h->post("/api/refresh"); });
  std::thread second([&] { b = h->post("/api/refresh"); });
  // EXPECT and not ASSERT: an ASSERT would leave the function with both threads unjoined, and
  // destroying a running `std::thread` ends the program. The release and the joins must run even
  // if the wait fails.
  EXPECT_TRUE(test::waitUntil([&] { return sim->held().size() == 2; })) << "both refreshes under way at once";
  sim->release();
  first.join();
  second.join();
  for (const auto* r : {&a, &b}) {
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(r->json()["status"].is_object());
    EXPECT_EQ(r->json()["status_error"], "");
  }
  EXPECT_EQ(requestsTo(*sim, "/api/organizer/status").size(), 2u);
}

TEST_F(PairingTest, ARefusedOldTokenDoesNotUndoANewPairing) {
  auto h = harness("t1");
  // Revoked before the refresh starts, so the held answer is a refusal of "t1".
  sim->admin("POST", "/_sim/revoke", {{"token", "t1"}});
  // The refusal of the revoked token is held back; meanwhile the user pairs again.
  sim->fault({{"path", "/api/organizer/status"}, {"after", "hold"}, {"times", 1}});
  test::Reply slow;
  std::thread refresh([&] { slow = h->post("/api/refresh"); });
  // Pairing must not begin until the old request has reached the simulator with "t1"; otherwise
  // the refresh might already use the new token and the test would prove nothing. The single hold
  // is then used up, so the status request made by the pairing goes through.
  EXPECT_TRUE(sim->waitHeld("/api/organizer/status"));
  auto paired = h->post("/api/pair", nlohmann::json{{"code", "482913"}});
  sim->release();
  refresh.join();
  ASSERT_EQ(paired.status, 200) << paired.body;
  EXPECT_EQ(h->state()["paired"], true);
  // The late refusal belongs to "t1" and must not clear the newer token, on disk either.
  EXPECT_FALSE(savedConfig(*h).token.empty());
}

TEST_F(PairingTest, AStatusThatArrivesAfterUnpairingIsNotShown) {
  auto h = harness("t1");
  sim->fault({{"path", "/api/organizer/status"}, {"after", "hold"}, {"times", 1}});
  std::thread refresh([&] { h->post("/api/refresh"); });
  EXPECT_TRUE(sim->waitHeld("/api/organizer/status"));
  // Unpairing goes through while the refresh still waits for its answer, so the good status
  // arrives when there is no pairing left to show it for.
  auto unpaired = h->post("/api/unpair");
  sim->release();
  refresh.join();
  ASSERT_EQ(unpaired.status, 200);
  auto s = h->state();
  EXPECT_EQ(s["paired"], false);
  EXPECT_TRUE(s["status"].is_null());
  EXPECT_EQ(s["status_error"], "");
}

TEST_F(PairingTest, UnpairKeepsTheErrorAndForgetsTheStatus) {
  auto h = harness("t1");
  (void)h->store->updateConfig([](Config& c) {
    c.business = "Mehta & Co";
    c.device = "DESK-1";
    c.folder = "/home/ann/Docs";
    c.view = "tiles";
    return false;
  });
  ASSERT_TRUE(h->post("/api/refresh").json()["status"].is_object());
  // Leaves the app paired with both an old status and an error, so the unpairing below can be seen
  // to drop one and keep the other.
  sim->fault({{"path", "/api/organizer/status"}, {"status", 500}, {"error", "Service down"}});
  h->post("/api/refresh");

  auto r = h->post("/api/unpair");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), nlohmann::json({{"ok", true}}));
  auto s = h->state();
  EXPECT_EQ(s["paired"], false);
  EXPECT_TRUE(s["status"].is_null());
  // Unlike a revoked token, which keeps the business name, unpairing by the user clears it.
  // Device, folder, view and server stay.
  EXPECT_EQ(s["business"], "");
  EXPECT_EQ(s["status_error"], "Service down");

  Config saved = savedConfig(*h);
  EXPECT_EQ(saved.token, "");
  EXPECT_EQ(saved.business, "");
  EXPECT_EQ(saved.device, "DESK-1");
  EXPECT_EQ(saved.folder, "/home/ann/Docs");
  EXPECT_EQ(saved.view, "tiles");
  EXPECT_EQ(saved.server, sim->url());
}

// Adds old runs with real backup files, so the tests can see whether a clean-up removed both the
// files and the records.
class CleanUpTest : public PairingTest {
 protected:
  test::TempDir folders;
  // An old run whose backup folder holds one file; the folder's path.
  std::string addRun(AppHarness& h, const std::string& id, std::int64_t ageSeconds) {
    std::string backup = (folders.path / ".pellaro-moved" / id).string();
    std::filesystem::create_directories(backup);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the run is recorded.
    std::ofstream(backup + "/a.pdf") << "%PDF";
    LocalRun run;
    run.id = id;
    // The age counts back from the app's own clock, not the system's.
    run.created = h.app->now() - ageSeconds;
    run.folder = folders.str();
    run.backup = backup;
    // Maps the original path to its backup. The original file itself is not created.
    run.files[folders / "a.pdf"] = backup + "/a.pdf";
    h.store->addRun(run);
    return backup;
  }
  std::size_t runs(AppHarness& h) {
    return h.store->runs().size();
  }
};

// In seconds, to match `created`: 86400, which makes the fixture's 7 days 604800.
constexpr std::int64_t kDay = 24 * 3600;

TEST_F(CleanUpTest, EachSuccessfulRefreshStartsOneCleanUp) {
  auto h = harness("t1");  // the simulator's undo_days is 7
  // With a limit of 7 days, the run of 30 days must go and the run of 1 day must stay.
  std::string old1 = addRun(*h, "old1", 30 * kDay);
  std::string recent = addRun(*h, "recent", kDay);
  h->post("/api/refresh");
  // The clean-up goes on after the refresh has answered, so the checks must wait until the app is
  // idle.
  h->app->waitIdle();
  EXPECT_FALSE(std::filesystem::exists(old1));
  EXPECT_TRUE(std::filesystem::exists(recent));
  EXPECT_EQ(runs(*h), 1u);

  // 9 days is past the limit too. Its removal shows that a later refresh starts a clean-up again,
  // not just the first one.
  std::string old2 = addRun(*h, "old2", 9 * kDay);
  h->post("/api/refresh");
  h->app->waitIdle();
  EXPECT_FALSE(std::filesystem::exists(old2));
  EXPECT_EQ(runs(*h), 1u);

  // A failed refresh cleans nothing.
  std::string old3 = addRun(*h, "old3", 30 * kDay);
  sim->fault({{"path", "/api/organizer/status"}, {"status", 500}});
  h->post("/api/refresh");
  h->app->waitIdle();
  EXPECT_TRUE(std::filesystem::exists(old3));
  // The recent run and old3: after a failed refresh both remain, though old3 is well past the
  // limit.
  EXPECT_EQ(runs(*h), 2u);
}

TEST_F(CleanUpTest, NoUndoDaysNoCleanUp) {
  // Zero or less turns the clean-up off. Taken as a plain limit, 0 days would make the run of 400
  // days overdue at once.
  for (int days : {0, -3}) {
    SCOPED_TRACE(days);
    auto h = harness("t1");
    sim->admin("POST", "/_sim/account", {{"undo_days", days}});
    std::string old = addRun(*h, "old", 400 * kDay);
    auto s = h->post("/api/refresh").json();
    // Makes sure the app really received this value, so the untouched backup is not just the
    // result of a failed refresh.
    ASSERT_EQ(s["status"]["undo_days"], days);
    h->app->waitIdle();
    EXPECT_TRUE(std::filesystem::exists(old));
    EXPECT_EQ(runs(*h), 1u);
  }
}

}  // namespace
}  // namespace vintor

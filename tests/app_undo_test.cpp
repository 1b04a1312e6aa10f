// Undo against the service simulator: files put back under free names, what
// stays in runs.json, when the screen's result and items change; and the run
// history passed on as it came.
#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "files/files.h"
#include "support/app_harness.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/sim.h"
#include "support/tempdir.h"

namespace vintor {
namespace {

using test::namesIn;
using test::slurp;

namespace fs = std::filesystem;
using nlohmann::json;
using test::AppHarness;
using test::Sim;
using test::TempDir;

const std::string kFixture = test::oneClientAccount(R"([{"id": "f1", "file_name": "bill.pdf", "client_name": "Ankit",
                "created_at": "2026-12-01T10:00:00Z", "content_type": "application/pdf",
                "text": "received bill"},
               {"id": "f2", "file_name": "photo.jpg", "client_name": "Ankit",
                "created_at": "2026-12-02T10:00:00Z", "content_type": "image/jpeg",
                "text": "received photo"}])");

class UndoTest : public ::testing::Test {
 protected:
  Sim sim{kFixture};
  std::string token = sim.addToken("undo-token");
  AppHarness h{sim.url(), token};
  TempDir docs;

  std::shared_ptr<Item> local(const std::string& name, const std::string& bytes) {
    fs::path p = docs.path / name;
    std::ofstream(p, std::ios::binary) << bytes;
    auto it = std::make_shared<Item>();
    it->path = p.string();
    it->id = idOf(it->path);
    it->name = name;
    it->size = static_cast<std::int64_t>(bytes.size());
    it->ext = extOf(name);
    it->clientID = "c1";
    it->type = "invoice";
    it->fy = "2024-25";
    return it;
  }
  std::shared_ptr<Item> receivedItem(const std::string& rid, const std::string& name) {
    auto it = std::make_shared<Item>();
    it->id = "r" + rid;
    it->name = name;
    it->receivedID = rid;
    it->ext = extOf(name);
    it->clientID = "c1";
    it->type = "invoice";
    return it;
  }
  void setList(std::vector<std::shared_ptr<Item>> list, bool received = false) {
    h.setItems(std::move(list), received ? "" : docs.str(), received);
  }
  // Moves these items of the current list; the run id.
  std::string move(const std::vector<std::shared_ptr<Item>>& list) {
    json ids = json::array();
    for (const auto& it : list) ids.push_back(it->id);
    auto r = h.post("/api/move", json{{"ids", ids}});
    EXPECT_EQ(r.status, 200) << r.body;
    json s = h.waitNotBusy();
    h.app->waitIdle();
    return s["last"]["run_id"];
  }
  test::Reply undo(const std::string& run) { return h.post("/api/undo", json{{"run_id", run}}); }
  json record(const std::string& run) {
    for (const auto& r : test::savedRuns(h.home.path))
      if (r["id"] == run) return r;
    return nullptr;
  }
  fs::path backupOf(const std::string& run) { return docs.path / kBackupDir / run; }
};

// The latest run with no failure: files back, record undone and emptied, the
// screen's result undone and the items it moved movable again; an earlier
// run's item stays filed, or a move would file it a second time.
TEST_F(UndoTest, LatestRunPutsEverythingBackAndReopensTheList) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  auto c = local("c.pdf", "ccc");
  setList({a, b, c});
  std::string first = move({a});
  std::string second = move({b, c});

  auto r = undo(second);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"back":2,"failed":[],"missing":[]})" "\n");

  EXPECT_EQ(namesIn(docs.path), (std::set<std::string>{"b.pdf", "c.pdf"}));
  EXPECT_EQ(slurp(b->path), "bbb");
  EXPECT_EQ(slurp(c->path), "ccc");
  EXPECT_TRUE(namesIn(backupOf(second)).empty());
  json rec = record(second);
  EXPECT_EQ(rec["undone"], true);
  EXPECT_EQ(rec["files"], json::object());
  EXPECT_FALSE(record(first).contains("undone"));

  json s = h.state();
  EXPECT_EQ(s["last"]["undone"], true);
  for (const auto& it : s["items"]) {
    if (it["name"] == "a.pdf") {
      EXPECT_EQ(it["status"], "moved") << it.dump();
      continue;
    }
    EXPECT_EQ(it["status"], "") << it.dump();
    EXPECT_FALSE(it.contains("folder_path")) << it.dump();
  }
  // The first run's file was not part of this undo and stays in its backup.
  EXPECT_EQ(namesIn(backupOf(first)), (std::set<std::string>{"a.pdf"}));
}

// A name taken again comes back numbered, a copy deleted by hand is missing
// and keeps its entry, and both are told in one answer.
TEST_F(UndoTest, TakenNameAndDeletedCopy) {
  auto a = local("Invoice.pdf", "old invoice");
  auto b = local("gone.pdf", "gone");
  auto c = local("fine.pdf", "fine");
  setList({a, b, c});
  std::string run = move({a, b, c});
  std::ofstream(a->path) << "new invoice";
  fs::remove(backupOf(run) / "gone.pdf");

  auto r = undo(run);
  ASSERT_EQ(r.status, 200) << r.body;
  json ans = r.json();
  EXPECT_EQ(ans["back"], 2);
  EXPECT_EQ(ans["missing"], json::array({"gone.pdf"}));

  EXPECT_EQ(slurp(a->path), "new invoice");
  EXPECT_EQ(slurp(docs.path / "Invoice (2).pdf"), "old invoice");
  EXPECT_EQ(slurp(c->path), "fine");
  EXPECT_FALSE(fs::exists(b->path));
  json rec = record(run);
  EXPECT_EQ(rec["undone"], true);
  EXPECT_EQ(rec["files"], json({{b->path, (backupOf(run) / "gone.pdf").string()}}));
}

TEST_F(UndoTest, ReceivedFilesRunCountsEveryEntryBack) {
  setList({receivedItem("f1", "bill.pdf"), receivedItem("f2", "photo.jpg")}, true);
  std::string run = move({h.app->items[0], h.app->items[1]});

  auto r = undo(run);
  ASSERT_EQ(r.status, 200) << r.body;
  json ans = r.json();
  EXPECT_EQ(ans["back"], 2);
  EXPECT_EQ(ans["missing"], json::array());
  EXPECT_EQ(record(run)["undone"], true);
  EXPECT_FALSE(fs::exists(docs.path / kBackupDir));
}

// The service could not take one file back: passed on, the record is still
// marked undone, but the screen's result and the list stay as they were.
TEST_F(UndoTest, ServiceFailuresArePassedOnAndKeepTheList) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  setList({a, b});
  std::string run = move({a, b});
  json answer = {{"undone", {{{"local_path", a->path}, {"file_name", "a.pdf"}, {"extra", 1}}}},
                 {"failed", {{{"file_name", "b.pdf"}, {"error", "The place is locked."}, {"extra", 2}}}}};
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/" + run + "/undo"},
             {"raw", answer.dump()}, {"content_type", "application/json"}});

  auto r = undo(run);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"back":1,"failed":[{"file_name":"b.pdf","error":"The place is locked."}],"missing":[]})"
                    "\n");
  EXPECT_EQ(slurp(a->path), "aaa");
  EXPECT_FALSE(fs::exists(b->path));
  json rec = record(run);
  EXPECT_EQ(rec["undone"], true);
  EXPECT_EQ(rec["files"].size(), 1u);
  json s = h.state();
  EXPECT_EQ(s["last"]["undone"], false);
  EXPECT_EQ(s["items"][0]["status"], "moved");
  EXPECT_EQ(s["items"][1]["status"], "moved");
}

// Shapes of the service's answer that the description singles out.
TEST_F(UndoTest, AnswerShapes) {
  auto a = local("a.pdf", "aaa");
  setList({a});
  struct Case {
    std::string what;
    json raw;
    std::string body;  // the organizer's answer
  };
  const Case cases[] = {
      {"no failed member, null path", {{"undone", {{{"local_path", nullptr}, {"file_name", "x.pdf"}}}}},
       R"({"back":1,"failed":null,"missing":[]})"},
      {"nothing at all", json::object(), R"({"back":0,"failed":null,"missing":[]})"},
      {"a path never recorded", {{"undone", {{{"local_path", "/elsewhere/y.pdf"}, {"file_name", "y.pdf"}}}}},
       R"({"back":0,"failed":null,"missing":["y.pdf"]})"},
  };
  std::string run = move({a});
  for (const auto& c : cases) {
    sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/" + run + "/undo"},
               {"raw", c.raw.dump()}, {"content_type", "application/json"}});
    auto r = undo(run);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_EQ(r.body, c.body + "\n") << c.what;
  }
  // None of them named the moved file, so it is still in its backup.
  EXPECT_EQ(record(run)["files"].size(), 1u);
}

// Refusals: nothing changes locally, and a run this computer does not know
// never reaches the service.
TEST_F(UndoTest, Refusals) {
  auto a = local("a.pdf", "aaa");
  setList({a});
  std::string run = move({a});
  const std::string other = "Undo this on the computer that moved these files";
  std::string upper = run;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper == run) upper += "X";

  struct Case {
    std::string what, body;
    json fault;  // for the undo call; null: none
    std::string error;
  };
  const Case cases[] = {
      {"a run of another computer", R"({"run_id": "run-from-elsewhere"})", nullptr, other},
      {"the id in other letter case", json{{"run_id", upper}}.dump(), nullptr, other},
      {"empty body", "", nullptr, other},
      {"malformed body", R"({"run_id": )", nullptr, other},
      {"run id of the wrong type", R"({"run_id": 7})", nullptr, other},
      {"the service refuses", json{{"run_id", run}}.dump(),
       {{"status", 400}, {"error", "This run can no longer be undone."}, {"code", "expired"}},
       "This run can no longer be undone."},
      // Every try dropped: the HTTP client retries once on a fresh connection.
      {"the service is unreachable", json{{"run_id", run}}.dump(), {{"drop", true}, {"times", 0}},
       "no internet or Pellaro could not be reached"},
  };
  for (const auto& c : cases) {
    sim.clearRequests();
    if (!c.fault.is_null()) {
      json f = c.fault;
      f["method"] = "POST";
      f["path"] = "/api/organizer/runs/" + run + "/undo";
      sim.fault(f);
    }
    auto r = h.post("/api/undo", c.body);
    sim.clearFaults();
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.json(), json({{"error", c.error}})) << c.what << ": " << r.body;
    if (c.fault.is_null()) EXPECT_EQ(sim.requests().size(), 0u) << c.what;
  }
  EXPECT_FALSE(record(run).contains("undone"));
  EXPECT_EQ(namesIn(backupOf(run)), (std::set<std::string>{"a.pdf"}));
  EXPECT_EQ(h.state()["last"]["undone"], false);
}

// The service carries the undo out and its answer is lost. When the run
// list can tell, the same call puts the files back; when it cannot, the
// record stays pending, the cleaning keeps its backups past the period, and
// the retry (refused as undone already) learns from the run list.
TEST_F(UndoTest, AnUndoWhoseAnswerIsLostIsFinishedAllTheSame) {
  for (const char* after : {"drop", "cut"}) {
    for (bool listReachable : {true, false}) {
      SCOPED_TRACE(std::string(after) + (listReachable ? ", run list reachable" : ", run list not reachable"));
      auto a = local(std::string("a-") + after + std::to_string(listReachable) + ".pdf", "aaa");
      auto b = local(std::string("b-") + after + std::to_string(listReachable) + ".pdf", "bbb");
      setList({a, b});
      std::string run = move({a, b});
      sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/" + run + "/undo"}, {"after", after}});
      if (!listReachable) sim.fault({{"method", "GET"}, {"path", "/api/organizer/runs"}, {"drop", true}, {"times", 0}});
      auto first = undo(run);
      sim.clearFaults();
      if (!listReachable) {
        EXPECT_EQ(first.status, 400) << first.body;
        EXPECT_EQ(record(run)["undo_pending"], true) << "the outcome is not known";
        cleanOld(*h.store, 7, h.app->now() + 30 * 86400);
        EXPECT_EQ(namesIn(backupOf(run)).size(), 2u) << "a pending undo keeps its backups";
        first = undo(run);
      }
      ASSERT_EQ(first.status, 200) << first.body;
      EXPECT_EQ(first.json()["back"], 2);
      EXPECT_EQ(first.json()["missing"], json::array());
      EXPECT_EQ(slurp(a->path), "aaa");
      EXPECT_EQ(slurp(b->path), "bbb");
      json rec = record(run);
      EXPECT_EQ(rec["undone"], true);
      EXPECT_FALSE(rec.contains("undo_pending"));
      EXPECT_EQ(rec["files"], json::object());
      EXPECT_EQ(h.state()["last"]["undone"], true);
    }
  }
}

// The service cannot be reached to ask: the record stays pending, and a
// refusal that the run list shows to be a real one clears the mark.
TEST_F(UndoTest, PendingStaysUntilTheServiceCanTell) {
  auto a = local("a.pdf", "aaa");
  setList({a});
  std::string run = move({a});
  sim.fault({{"path", "*"}, {"drop", true}, {"times", 0}});
  EXPECT_EQ(undo(run).status, 400);
  sim.clearFaults();
  EXPECT_EQ(record(run)["undo_pending"], true);
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/" + run + "/undo"}, {"status", 400},
             {"error", "The time to undo this move is over."}, {"code", "expired"}});
  EXPECT_EQ(undo(run).json()["error"], "The time to undo this move is over.");
  EXPECT_FALSE(record(run).contains("undo_pending")) << "the service says it is not undone";
  EXPECT_EQ(namesIn(backupOf(run)), (std::set<std::string>{"a.pdf"}));
}

// A crash among the renames of an undo: the record is already undone with
// the files still to put back, and the next start puts them back.
TEST_F(UndoTest, AnUndoCutShortIsFinishedAtTheNextStart) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  setList({a, b});
  std::string run = move({a, b});
  // As an undo leaves it after saving and before its renames.
  loadStore(h.home.str())->editRuns([&](Store::Records& records) {
    LocalRun* r = records.find(run);
    ASSERT_TRUE(r);
    r->undone = true;
    r->restore = {a->path, b->path};
    ASSERT_TRUE(records.save().ok());
  });

  auto st = loadStore(h.home.str());
  cleanOld(*st, 7, h.app->now() + 30 * 86400);
  EXPECT_EQ(namesIn(backupOf(run)).size(), 2u) << "files still to put back are never cleaned";
  auto app = NewApp(st);
  app->finishRestores();
  EXPECT_EQ(slurp(a->path), "aaa");
  EXPECT_EQ(slurp(b->path), "bbb");
  json rec = record(run);
  EXPECT_FALSE(rec.contains("restore"));
  EXPECT_EQ(rec["files"], json::object());
}

// The cleaning runs while the service takes the copies back (this
// computer's clock says the period is over, the service's does not).
TEST_F(UndoTest, NoCleaningWhileAnUndoRuns) {
  auto a = local("a.pdf", "aaa");
  setList({a});
  std::string run = move({a});
  const std::string undoPath = "/api/organizer/runs/" + run + "/undo";
  sim.fault({{"method", "POST"}, {"path", undoPath}, {"after", "hold"}});
  test::Reply r;
  std::thread undoing([&] { r = undo(run); });
  EXPECT_TRUE(sim.waitHeld(undoPath));
  cleanOld(*h.store, 7, h.app->now() + 30 * 86400);
  sim.release();
  undoing.join();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["back"], 1);
  EXPECT_EQ(slurp(a->path), "aaa");
}

// A run id that the service hands out twice: the cleaning of the older
// record leaves the folder the newer one needs, and undo finds each file in
// the record that holds it.
TEST_F(UndoTest, ARunIdThatComesTwice) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  setList({a, b});
  std::string first = move({a});
  sim.admin("POST", "/_sim/run_ids", {{"next", std::stoi(first.substr(4))}});
  std::string second = move({b});
  ASSERT_EQ(first, second);
  ASSERT_EQ(h.store->runs().size(), 2u);
  h.store->editRuns([&](Store::Records& records) {
    // The older record is past the period, on this computer and at the service.
    LocalRun& older = *records.withID(first).back();
    older.created -= 30 * 86400;
    older.undoUntil = "2001-01-01T00:00:00Z";
  });
  cleanOld(*h.store, 7, h.app->now());
  EXPECT_EQ(namesIn(backupOf(second)), (std::set<std::string>{"b.pdf"}))
      << "the folder the newer record names stays, with the copy it names";
  auto r = undo(second);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["back"], 1);
  EXPECT_EQ(slurp(b->path), "bbb");
}

// Files that were filed but never left their folder are not missing: one
// that could not be set aside (on record as stayed), and one whose upload's
// answer was lost (the service filed it; on this computer it failed and
// stayed, with nothing on record).
TEST_F(UndoTest, FilesThatNeverLeftAreNotMissing) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
  };
  const std::vector<Case> cases = {
      {"every answer of its upload was lost",
       [&] { sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"after", "drop"}, {"times", 3}}); }},
      {"its upload's first answer was lost",
       [&] { sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"after", "drop"}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(docs.path / kBackupDir);
    auto a = local("a.pdf", "aaa");
    setList({a});
    c.breakIt();
    std::string run = move({a});
    sim.clearFaults();
    ASSERT_EQ(sim.state()["runs"].back()["files"].size(), 1u) << "filed at the service";
    auto r = undo(run);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["missing"], json::array());
    EXPECT_EQ(r.json()["back"], 1);
    EXPECT_EQ(slurp(a->path), "aaa");
  }
}

// A copy that went aside while its record lost the line that names it (the
// power went before the line reached the disk): undo finds it in the run's
// folder by the file's name and puts it back.
TEST_F(UndoTest, ACopyItsRecordLacksIsFoundByName) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  setList({a, b});
  std::string run = move({a, b});
  h.store->editRuns([&](Store::Records& records) { records.find(run)->files.erase(a->path); });
  ASSERT_TRUE(h.store->saveRuns().ok());
  auto r = undo(run);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["back"], 2);
  EXPECT_EQ(r.json()["missing"], json::array());
  EXPECT_EQ(slurp(a->path), "aaa");
  EXPECT_EQ(slurp(b->path), "bbb");
  EXPECT_TRUE(namesIn(backupOf(run)).empty());
  EXPECT_EQ(record(run)["files"], json::object());
}

// A copy the record names that is not there while the file, the same bytes
// as filed, sits at its former path (the rename aside lost to a power cut,
// or an undo cut between its rename and its record): back, not missing.
TEST_F(UndoTest, AFileAlreadyAtItsFormerPathCountsAsBack) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  setList({a, b});
  std::string run = move({a, b});
  json rec = record(run);
  fs::rename(rec["files"][a->path].get<std::string>(), a->path);  // back already, the record unaware
  // b's copy gone and different bytes in its place: that is not b.
  fs::remove(rec["files"][b->path].get<std::string>());
  test::spit(b->path, "something else");
  auto r = undo(run);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["back"], 1);
  EXPECT_EQ(r.json()["missing"], json::array({"b.pdf"}));
  EXPECT_EQ(slurp(a->path), "aaa");
  EXPECT_FALSE(record(run)["files"].contains(a->path));
  EXPECT_TRUE(record(run)["files"].contains(b->path));
}

// An undo whose answer was lost, and a run list that does not name the run
// (a list of recent runs): whether the service took its copies back is not
// known, so the record stays pending and its backups outlast the period.
TEST_F(UndoTest, ARunTheListLeavesOutStaysPending) {
  auto a = local("a.pdf", "aaa");
  setList({a});
  std::string run = move({a});
  sim.admin("POST", "/_sim/run_list", {{"leave_out", {run}}});
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/" + run + "/undo"}, {"after", "drop"}});
  EXPECT_EQ(undo(run).status, 400);
  sim.clearFaults();
  EXPECT_EQ(record(run)["undo_pending"], true);
  cleanOld(*h.store, 7, h.app->now() + 400 * 86400);
  EXPECT_EQ(namesIn(backupOf(run)), (std::set<std::string>{"a.pdf"})) << "never cleaned while pending";

  // Once the list names it again, the retry (refused: undone already) learns the outcome.
  sim.admin("POST", "/_sim/run_list", {{"leave_out", json::array()}});
  auto r = undo(run);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(slurp(a->path), "aaa");
}

// An undo while a move runs would make the files it files look open again.
TEST_F(UndoTest, RefusedWhileAMoveRuns) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  setList({a, b});
  std::string run = move({a});
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"delay_ms", 300}});
  ASSERT_EQ(h.post("/api/move", json{{"ids", json::array({b->id})}}).status, 200);
  auto r = undo(run);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "Wait for the current work to finish.");
  h.waitNotBusy();
  EXPECT_EQ(h.state()["items"][1]["status"], "moved");
}

TEST_F(UndoTest, OlderRunLeavesTheListAndResult) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  setList({a, b});
  std::string first = move({a});
  std::string second = move({b});

  auto r = undo(first);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["back"], 1);
  EXPECT_EQ(slurp(a->path), "aaa");
  json s = h.state();
  EXPECT_EQ(s["last"]["run_id"], second);
  EXPECT_EQ(s["last"]["undone"], false);
  EXPECT_EQ(s["items"][0]["status"], "moved");
  EXPECT_EQ(s["items"][1]["status"], "moved");
}

// The history is the service's bytes as they came, or 502.
TEST_F(UndoTest, HistoryPassesTheServiceBytesOn) {
  const std::string odd = "{ \"now\" :\"2026-12-01T10:00:00Z\",\"runs\":[ ],\"x\":\"\\u00e9\" }";
  struct Case {
    std::string what;
    json fault;
    int status;
    std::string body;  // exact; empty: see below
  };
  const Case cases[] = {
      {"as it came", {{"raw", odd}, {"content_type", "text/plain"}}, 200, odd},
      {"empty", {{"raw", ""}}, 200, ""},
      {"refused", {{"status", 500}, {"error", "Try again later."}}, 502, R"({"error":"Try again later."})" "\n"},
      {"unreachable", {{"drop", true}, {"times", 0}}, 502, R"({"error":"no internet or Pellaro could not be reached"})" "\n"},
      {"not JSON", {{"raw", "<html>busy</html>"}}, 502, ""},
      {"JSON followed by more", {{"raw", "{} {}"}}, 502, ""},
  };
  for (const auto& c : cases) {
    json f = c.fault;
    f["method"] = "GET";
    f["path"] = "/api/organizer/runs";
    sim.fault(f);
    auto r = h.get("/api/history");
    sim.clearFaults();
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.header("content-type"), "application/json") << c.what;
    if (c.status == 200) EXPECT_FALSE(r.has("cache-control")) << c.what;
    if (!c.body.empty() || c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.what;
    } else {
      // The JSON reader's own words.
      std::string err = r.json()["error"];
      EXPECT_FALSE(err.empty()) << c.what;
    }
  }

  // Without a fault: the simulator's list, with the run made here.
  auto a = local("a.pdf", "aaa");
  setList({a});
  std::string run = move({a});
  auto r = h.get("/api/history");
  ASSERT_EQ(r.status, 200) << r.body;
  json list = r.json();
  ASSERT_EQ(list["runs"].size(), 1u);
  EXPECT_EQ(list["runs"][0]["id"], run);
  EXPECT_EQ(list["runs"][0]["mine"], true);
}

}  // namespace
}  // namespace vintor

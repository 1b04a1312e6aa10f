// The move job against the service simulator: what reaches the service, what
// lands on disk and in the run records, the refusals of the start, and the failures
// that belong to one file.

#include <ctime>
#include <filesystem>
#include <system_error>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "files/files.h"
#include "support/app_harness.h"
#include "support/digest.h"
#include "support/file_modes.h"
#include "support/records.h"
#include "support/sim.h"
#include "support/tempdir.h"

namespace vintor {
namespace {

using test::namesIn;
using test::sha256Hex;
using test::slurp;

namespace fs = std::filesystem;
using nlohmann::json;
using test::AppHarness;
using test::Sim;
using test::TempDir;

const char* kFixture = R"({
  "business": "Mehta & Co",
  "place": {"kind": "drive", "name": "Mehta Drive"},
  "ai": {"available": false, "on": false, "used": 0, "limit": 0},
  "years": true, "people": "clients", "code_label": "PAN", "latest": "",
  "undo_days": 7,
  "clients": [{"id": "c1", "code": "ANK", "name": "Ankit Traders"},
              {"id": "c2", "code": "BHA", "name": "Bharat Stores"}],
  "types": [{"code": "invoice", "label": "Invoice", "keywords": ["invoice"]},
            {"code": "bank", "label": "Bank statement", "keywords": ["statement"]}],
  "pairing_codes": [],
  "received": [{"id": "f1", "file_name": "bill.pdf", "client_name": "Ankit",
                "created_at": "2026-12-01T10:00:00Z", "content_type": "application/pdf",
                "text": "received bill bytes"},
               {"id": "f2", "file_name": "photo.jpg", "client_name": "Bharat",
                "created_at": "2026-12-02T10:00:00Z", "content_type": "image/jpeg",
                "text": "received photo bytes"}]
})";

// Digests of every regular file below a folder (its hidden ones included).
std::multiset<std::string> digestsBelow(const fs::path& dir) {
  std::multiset<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.insert(sha256Hex(slurp(e.path())));
  return out;
}

std::multiset<std::string> digestsOf(const std::vector<std::string>& contents) {
  std::multiset<std::string> out;
  for (const auto& c : contents) out.insert(sha256Hex(c));
  return out;
}

// "/tmp/x-1" -> "%2Ftmp%2Fx-1": the temporary folders hold only letters,
// digits, "-" and "/".
std::string escapedPrefix(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

class MoveTest : public ::testing::Test {
 protected:
  Sim sim{kFixture};
  std::string token = sim.addToken("move-token");
  AppHarness h{sim.url(), token};
  TempDir docs;
  std::int64_t t0 = std::time(nullptr);

  void SetUp() override {
    h.setClock(t0);
  }

  // A local file in `dir` and its item, ready to be moved.
  std::shared_ptr<Item> local(const std::string& name, const std::string& bytes,
                              const std::string& client = "c1", const std::string& type = "invoice",
                              const std::string& fy = "2024-25", const std::string& dir = "") {
    fs::path p = fs::path(dir.empty() ? docs.str() : dir) / name;
    std::ofstream(p, std::ios::binary) << bytes;
    auto it = std::make_shared<Item>();
    it->path = p.string();
    it->id = idOf(it->path);
    it->name = name;
    it->size = static_cast<std::int64_t>(bytes.size());
    it->ext = extOf(name);
    it->read = true;
    it->clientID = client;
    it->type = type;
    it->fy = fy;
    return it;
  }
  std::shared_ptr<Item> receivedItem(const std::string& rid, const std::string& name,
                                     const std::string& client = "c1") {
    auto it = std::make_shared<Item>();
    it->id = "r" + rid;
    it->name = name;
    it->receivedID = rid;
    it->ext = extOf(name);
    it->clientID = client;
    it->type = "invoice";
    it->fy = "2024-25";
    return it;
  }
  void setList(std::vector<std::shared_ptr<Item>> list, const std::string& folder, bool received = false) {
    h.setItems(std::move(list), folder, received);
  }
  static json idsOf(const std::vector<std::shared_ptr<Item>>& list) {
    json ids = json::array();
    for (const auto& it : list) ids.push_back(it->id);
    return ids;
  }
  // Starts a move of these ids and waits for its end; the final snapshot.
  json moveAndWait(const json& ids) {
    auto r = h.post("/api/move", json{{"ids", ids}});
    EXPECT_EQ(r.status, 200) << r.body;
    return h.waitNotBusy();
  }
  json requestsTo(const std::string& prefix) {
    json out = json::array();
    for (const auto& r : sim.requests())
      if (r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  json runsFile() { return test::savedRuns(h.home.path); }
};

TEST_F(MoveTest, WholeLocalRunOnDiskInRunsFileAndOnTheWire) {
  // A space, a backslash and a colon in the path, which POSIX allows.
  fs::path folder = docs.path / "My Docs\\Q:1";
  fs::create_directories(folder);
  std::vector<std::shared_ptr<Item>> list = {
      local("a 1.pdf", "first document", "c1", "invoice", "2024-25", folder.string()),
      local("scan.jpg", std::string(200000, 'j'), "c2", "bank", "2023-24", folder.string()),
      local("notes.txt", "no type, no year", "c1", "", "", folder.string()),
  };
  setList(list, folder.string());
  auto originals = digestsOf({"first document", std::string(200000, 'j'), "no type, no year"});
  h.app->refresh();  // the account's client and type names go into the record

  json s = moveAndWait(idsOf(list));

  // The result shown to the user.
  const json& last = s["last"];
  ASSERT_TRUE(last.is_object()) << s.dump();
  std::string run = last["run_id"];
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(last["moved"], 3);
  EXPECT_EQ(last["skipped"], 0);
  EXPECT_EQ(last["failed"], 0);
  EXPECT_FALSE(last["undo_until"].get<std::string>().empty());
  EXPECT_TRUE(last["failures"].is_null());
  EXPECT_EQ(last["folder"], folder.string());
  EXPECT_EQ(last["undone"], false);
  EXPECT_FALSE(last.contains("notes"));
  EXPECT_EQ(s["done"], 3);
  EXPECT_EQ(s["total"], 3);
  for (const auto& it : s["items"]) {
    EXPECT_EQ(it["status"], "moved") << it.dump();
    EXPECT_FALSE(it.value("folder_path", "").empty()) << it.dump();
  }

  // On disk: the folder is empty of documents, the run's backup folder holds
  // them unchanged, and so does the service's place.
  fs::path backup = folder / ".pellaro-moved" / run;
  EXPECT_TRUE(namesIn(folder).empty());
  EXPECT_EQ(namesIn(backup), (std::set<std::string>{"a 1.pdf", "scan.jpg", "notes.txt"}));
  EXPECT_EQ(digestsBelow(backup), originals);
  EXPECT_EQ(digestsBelow(sim.placeDir()), originals);

  // The record's file, member for member and in order.
  ASSERT_EQ(runsFile().size(), 1u);
  ojson runs = ojson::array({ojson::parse(slurp(test::savedRunFile(h.home.path, 0)))});
  std::vector<std::string> keys;
  for (const auto& [k, v] : runs[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created", "folder", "backup", "files", "undo_until", "documents", "open_key"}));
  EXPECT_EQ(runs[0]["undo_until"], last["undo_until"]) << "the service's end of the undo period, as it gave it";
  EXPECT_EQ(runs[0]["id"], run);
  EXPECT_EQ(runs[0]["created"], t0);
  EXPECT_EQ(runs[0]["folder"], folder.string());
  EXPECT_EQ(runs[0]["backup"], backup.string());
  // Keys in ascending byte order.
  std::map<std::string, std::string> sorted;
  for (const auto& it : list) sorted[it->path] = (backup / it->name).string();
  ojson files = ojson::object();
  for (const auto& [from, to] : sorted) files[from] = to;
  EXPECT_EQ(runs[0]["files"], files);
  // Each file as it was filed, in the order filed: the digest of the bytes
  // that went, and the client's and type's names of the time.
  const ojson& docsRec = runs[0]["documents"];
  ASSERT_EQ(docsRec.size(), 3u);
  const std::string where = s["items"][0]["folder_path"];
  EXPECT_EQ(docsRec[0], ojson::parse(R"({"name": "a 1.pdf", "folder": )" + ojson(folder.string()).dump() +
                                      R"(, "sha256": ")" + sha256Hex("first document") + R"(", "client_id": "c1",
      "client_code": "ANK", "client_name": "Ankit Traders", "type": "invoice", "type_label": "Invoice",
      "fy": "2024-25", "folder_path": )" + ojson(where).dump() + R"(, "outcome": "moved", "key": ")" + list[0]->id + R"("})"));
  EXPECT_EQ(docsRec[1]["sha256"], sha256Hex(std::string(200000, 'j')));
  EXPECT_EQ(docsRec[1]["client_name"], "Bharat Stores");
  EXPECT_EQ(docsRec[1]["type_label"], "Bank statement");
  EXPECT_EQ(docsRec[2]["name"], "notes.txt");
  EXPECT_EQ(docsRec[2]["type_label"], "");

  // What the service received: form-encoded queries in key order, each
  // body with the file's exact length and bytes.
  json uploads = requestsTo("/api/organizer/runs/" + run + "/file");
  ASSERT_EQ(uploads.size(), 3u);
  std::string dir = escapedPrefix(folder.parent_path().string()) + "%2FMy+Docs%5CQ%3A1%2F";
  EXPECT_EQ(uploads[0]["query"], "client_id=c1&fy=2024-25&local_path=" + dir + "a+1.pdf&name=a+1.pdf&type=invoice");
  EXPECT_EQ(uploads[1]["query"],
            "client_id=c2&fy=2023-24&local_path=" + dir + "scan.jpg&name=scan.jpg&type=bank");
  EXPECT_EQ(uploads[2]["query"], "client_id=c1&fy=&local_path=" + dir + "notes.txt&name=notes.txt&type=");
  const char* types[] = {"application/pdf", "image/jpeg", "text/plain"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& u = uploads[i];
    EXPECT_EQ(u["method"], "POST");
    EXPECT_EQ(u["headers"]["content-type"], types[i]);
    std::string bytes = i == 0 ? "first document" : i == 1 ? std::string(200000, 'j') : "no type, no year";
    EXPECT_EQ(u["body_length"], bytes.size());
    EXPECT_EQ(u["body_sha256"], sha256Hex(bytes));
    EXPECT_EQ(u["headers"]["idempotency-key"], run + ":" + list[i]->id) << "one key per filing";
  }

  // The run was opened first and finished last with the counts in order.
  json all = sim.requests();
  std::vector<std::string> paths;
  for (const auto& r : all)
    if (r["path"].get<std::string>().rfind("/api/organizer/runs", 0) == 0) paths.push_back(r["path"]);
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths.front(), "/api/organizer/runs");
  EXPECT_EQ(paths.back(), "/api/organizer/runs/" + run + "/finish");
  json fin = requestsTo("/api/organizer/runs/" + run + "/finish");
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0]["body_sha256"], sha256Hex(R"({"failed":0,"skipped":0})"));
  EXPECT_EQ(fin[0]["headers"]["idempotency-key"], run + ":finish");
  // The open has no run id yet: a random key, kept with the run's record.
  json open = requestsTo("/api/organizer/runs").at(0);
  ASSERT_EQ(open["path"], "/api/organizer/runs");
  const std::string openKey = open["headers"].value("idempotency-key", "");
  EXPECT_EQ(openKey.size(), 32u);
  EXPECT_EQ(runs[0]["open_key"], openKey);
}

TEST_F(MoveTest, ReceivedFilesSendNoBodyAndMoveNothingAside) {
  std::vector<std::shared_ptr<Item>> list = {receivedItem("f1", "bill.pdf"),
                                             receivedItem("f2", "photo.jpg", "c2")};
  setList(list, "", true);

  json s = moveAndWait(idsOf(list));
  std::string run = s["last"]["run_id"];
  EXPECT_EQ(s["last"]["moved"], 2);
  EXPECT_EQ(s["last"]["folder"], kReceivedFolder);

  json uploads = requestsTo("/api/organizer/runs/" + run + "/file");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["query"], "client_id=c1&fy=2024-25&name=bill.pdf&received_id=f1&type=invoice");
  EXPECT_EQ(uploads[1]["query"], "client_id=c2&fy=2024-25&name=photo.jpg&received_id=f2&type=invoice");
  for (const auto& u : uploads) {
    EXPECT_EQ(u["body_length"], 0);
    EXPECT_EQ(u["headers"]["content-length"], "0");
  }
  EXPECT_EQ(uploads[0]["headers"]["content-type"], "application/pdf");

  json runs = runsFile();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["folder"], kReceivedFolder);
  EXPECT_EQ(runs[0]["backup"], "");
  EXPECT_EQ(runs[0]["files"], json::object());
  EXPECT_EQ(digestsBelow(sim.placeDir()),
            digestsOf({"received bill bytes", "received photo bytes"}));
  // Known by the service's id: no folder here, no bytes read here.
  ASSERT_EQ(runs[0]["documents"].size(), 2u);
  for (const auto& [i, id] : {std::pair{0, "f1"}, std::pair{1, "f2"}}) {
    const json& d = runs[0]["documents"][i];
    EXPECT_EQ(d["received_id"], id);
    EXPECT_EQ(d["folder"], "");
    EXPECT_FALSE(d.contains("sha256")) << d.dump();
    EXPECT_EQ(d["outcome"], "moved");
  }
}

// Names, and received files' ids, that differ in case alone are two
// documents: each is filed once with a key of its own, and each local one
// goes into the backup folder.
TEST_F(MoveTest, CaseTwinsAreFiledApart) {
  auto upper = local("Bill.pdf", "upper bill");
  auto lower = local("bill.pdf", "lower bill");
  setList({upper, lower}, docs.str());
  json s = moveAndWait(idsOf({upper, lower}));
  EXPECT_EQ(s["last"]["moved"], 2) << s["last"].dump();
  EXPECT_EQ(digestsBelow(sim.placeDir()), digestsOf({"upper bill", "lower bill"}));
  EXPECT_TRUE(namesIn(docs.path).empty());

  json fixture = json::parse(kFixture);
  fixture["received"] = json::array(
      {{{"id", "AB1"}, {"file_name", "scan.pdf"}, {"client_name", "Ankit"}, {"text", "first scan"}},
       {{"id", "ab1"}, {"file_name", "scan.pdf"}, {"client_name", "Ankit"}, {"text", "second scan"}}});
  Sim twins{fixture.dump()};
  AppHarness other{twins.url(), twins.addToken("twins-token")};
  other.setItems({receivedItem("AB1", "scan.pdf"), receivedItem("ab1", "scan.pdf")}, "", true);
  auto r = other.post("/api/move", json{{"ids", {"rAB1", "rab1"}}});
  ASSERT_EQ(r.status, 200) << r.body;
  s = other.waitNotBusy();
  EXPECT_EQ(s["last"]["moved"], 2) << s["last"].dump();
  EXPECT_EQ(digestsBelow(twins.placeDir()), digestsOf({"first scan", "second scan"}));
}

TEST_F(MoveTest, ReceivedFileWithAnUnusableIdFailsThatFileOnly) {
  std::vector<std::shared_ptr<Item>> list = {receivedItem("../../status", "odd.pdf"), receivedItem("f1", "bill.pdf")};
  setList(list, "", true);
  json s = moveAndWait(idsOf(list));
  EXPECT_EQ(s["last"]["moved"], 1);
  EXPECT_EQ(s["last"]["failed"], 1);
  EXPECT_EQ(s["items"][0]["status"], "failed");
  EXPECT_EQ(s["items"][0]["error"], "Pellaro gave this file an id that cannot be used; it was not moved.");
  EXPECT_EQ(s["items"][1]["status"], "moved");
  std::string run = s["last"]["run_id"];
  EXPECT_EQ(requestsTo("/api/organizer/runs/" + run + "/file").size(), 1u);
  // The failed file is on record with its error, the moved one after it.
  const json docs = runsFile()[0]["documents"];
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0]["outcome"], "failed");
  EXPECT_EQ(docs[0]["error"], "Pellaro gave this file an id that cannot be used; it was not moved.");
  EXPECT_EQ(docs[1]["outcome"], "moved");
}

// Every refusal leaves the working state as it was and calls nothing.
TEST_F(MoveTest, StartRefusals) {
  auto noClientA = local("a.pdf", "a", "");
  auto noClientB = local("b.pdf", "b", "");
  auto moved = local("m.pdf", "m");
  moved->status = ItemStatus::Moved;
  auto good = local("g.pdf", "g");
  setList({noClientA, noClientB, moved, good}, docs.str());

  std::string padding(2 * 1024 * 1024, 'x');
  struct Case {
    std::string what, body;
    Job busy;
    std::string error;
  };
  const Case cases[] = {
      {"a job runs", json{{"ids", {good->id}}}.dump(), Job::Scan, "Wait for the current work to finish."},
      {"no client: the first in list order", json{{"ids", {good->id, noClientB->id, noClientA->id}}}.dump(),
       Job::None, "a.pdf: choose the customer first."},
      {"nothing ticked", R"({"ids": []})", Job::None, "Tick the files to move first."},
      {"no ids member", "{}", Job::None, "Tick the files to move first."},
      {"only moved items", json{{"ids", {moved->id}}}.dump(), Job::None, "Tick the files to move first."},
      {"unknown ids", R"({"ids": ["0123456789abcdef", "x"]})", Job::None, "Tick the files to move first."},
      {"not JSON", "ids=" + good->id, Job::None, "Tick the files to move first."},
      {"2 MiB body cut at 1 MiB", R"({"ids": [")" + good->id + R"("], "pad": ")" + padding + R"("})", Job::None,
       "Tick the files to move first."},
  };
  for (const auto& c : cases) {
    h.setBusy(c.busy);
    auto r = h.post("/api/move", c.body);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.header("content-type"), "application/json") << c.what;
    EXPECT_EQ(r.json(), json({{"error", c.error}})) << c.what << ": " << r.body;
    json s = h.state();
    EXPECT_EQ(s["busy"], std::string(jobText(c.busy))) << c.what;
    EXPECT_EQ(s["total"], 0) << c.what;
    ASSERT_EQ(s["items"].size(), 4u) << c.what;
    EXPECT_EQ(s["items"][3]["id"], good->id) << c.what;
    EXPECT_EQ(s["items"][3]["status"], "") << c.what;
  }
  h.setBusy(Job::None);
  EXPECT_TRUE(requestsTo("/api/organizer/runs").empty());
  EXPECT_FALSE(fs::exists(h.home / "runs"));
}

// The system refuses a new thread (its process limit reached): the claim
// is given back and the route says so, and once threads can start again the
// same work runs. A refresh after a move that cannot start costs the move
// nothing, and the process goes on.
TEST_F(MoveTest, AThreadThatCannotStartGivesTheClaimBack) {
  auto a = local("a.pdf", "aaa");
  setList({a}, docs.str());
  auto refuseAfter = [&](int started) {
    auto n = std::make_shared<int>(0);
    h.setThreadMaker([n, started](std::function<void()> fn) {
      if ((*n)++ >= started) throw std::system_error(EAGAIN, std::generic_category(), "thread");
      return std::thread(std::move(fn));
    });
  };
  struct Case {
    const char* what;
    std::function<test::Reply()> start;
  };
  const std::vector<Case> cases = {
      {"a scan", [&] { return h.post("/api/scan", json{{"folder", docs.str()}, {"received", false}}); }},
      {"a move", [&] { return h.post("/api/move", json{{"ids", {a->id}}}); }},
      {"reading files again", [&] { return h.post("/api/scan", json{{"ids", {a->id}}}); }},
  };
  for (const Case& c : cases) {
    setList({a}, docs.str());
    refuseAfter(0);
    auto r = c.start();
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_NE(r.json().value("error", "").find("could not be started"), std::string::npos) << c.what << r.body;
    EXPECT_EQ(h.state()["busy"], "") << c.what << ": the claim is given back";
    h.setThreadMaker(nullptr);
  }
  EXPECT_TRUE(requestsTo("/api/organizer/runs").empty());

  setList({a}, docs.str());
  refuseAfter(1);  // the move's own thread, not the refresh after it
  json s = moveAndWait(idsOf({a}));
  h.app->waitIdle();
  h.setThreadMaker(nullptr);
  EXPECT_EQ(s["last"]["moved"], 1);
  EXPECT_TRUE(fs::exists(docs.path / kBackupDir / s["last"]["run_id"].get<std::string>() / "a.pdf"));
  EXPECT_EQ(h.state()["busy"], "");
}

// The computer's clock was a month behind when the run was made, and is
// right at the next start: its `created` looks past the period, but the
// service's end of the undo period, kept on the record, has not passed.
TEST_F(MoveTest, AClockBehindAtTheMoveCostsNoBackupAtTheNextStart) {
  auto a = local("a.pdf", "aaa");
  setList({a}, docs.str());
  h.setClock(t0 - 30 * 86400);
  json s = moveAndWait(idsOf({a}));
  h.app->waitIdle();
  std::string run = s["last"]["run_id"];

  auto st = loadStore(h.home.str());
  cleanOld(*st, 7);  // the right clock
  ASSERT_EQ(st->runs().size(), 1u);
  EXPECT_EQ(st->runs()[0].undoUntil, s["last"]["undo_until"]);
  EXPECT_EQ(slurp(docs.path / kBackupDir / run / "a.pdf"), "aaa");
}

TEST_F(MoveTest, CountsTakenAndSkipped) {
  auto tickedSkip = local("one.pdf", "1");
  tickedSkip->status = ItemStatus::Skip;
  auto tickedFailed = local("two.pdf", "2");
  tickedFailed->status = ItemStatus::Failed;
  tickedFailed->error = "earlier failure";
  auto moved = local("three.pdf", "3");
  moved->status = ItemStatus::Moved;
  moved->folderPath = "Ankit Traders/2024-25/Invoice";
  auto untickedSkip = local("four.pdf", "4");
  untickedSkip->status = ItemStatus::Skip;
  auto unticked = local("five.pdf", "5");
  setList({tickedSkip, tickedFailed, moved, untickedSkip, unticked}, docs.str());
  // Slow down the opening so the start's own answer shows the claimed job.
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs"}, {"delay_ms", 300}});

  auto r = h.post("/api/move", json{{"ids", {tickedSkip->id, tickedFailed->id, tickedSkip->id}}});
  ASSERT_EQ(r.status, 200) << r.body;
  json started = r.json();
  EXPECT_EQ(started["busy"], "move");
  EXPECT_EQ(started["total"], 2);
  EXPECT_EQ(started["done"], 0);

  json s = h.waitNotBusy();
  EXPECT_EQ(s["last"]["moved"], 2);
  EXPECT_EQ(s["last"]["skipped"], 2);
  EXPECT_EQ(s["done"], 2);
  std::vector<std::string> statuses;
  for (const auto& it : s["items"]) statuses.push_back(it["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"moved", "moved", "moved", "skip", ""}));
  EXPECT_FALSE(s["items"][1].contains("error"));
  std::string run = s["last"]["run_id"];
  json fin = requestsTo("/api/organizer/runs/" + run + "/finish");
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0]["body_sha256"], sha256Hex(R"({"failed":0,"skipped":2})"));
  EXPECT_EQ(namesIn(docs.path), (std::set<std::string>{"three.pdf", "four.pdf", "five.pdf"}));
}

// A file the service does not file fails on its own; the job goes on and the
// file stays where it was.
TEST_F(MoveTest, FailedUploadFailsThatFileOnly) {
  struct Case {
    std::string what;
    json fault;
    std::string error;
  };
  // A refusal is known: nothing was filed. A failed service, or no answer
  // at all, leaves it unknown: asked again with the same key until the job
  // gives up on it, then failed with what the next move does about it.
  const std::string unknown = "Pellaro's answer did not come (no internet, or Pellaro could not be reached). "
                              "Moving it again asks Pellaro first whether it was filed, so it is never filed twice.";
  const Case cases[] = {
      {"refused", {{"status", 400}, {"error", "The place is full."}, {"code", "full"}}, "The place is full."},
      {"refused without words", {{"status", 409}}, "Pellaro answered 409"},
      {"the service failing every time", {{"status", 503}, {"times", 3}}, unknown},
      {"connection dropped every time", {{"drop", true}, {"times", 3}}, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto first = local("first.pdf", "first", "c1", "invoice", "2024-25", dir.str());
    auto second = local("second.pdf", "second", "c1", "invoice", "2024-25", dir.str());
    auto third = local("third.pdf", "third", "c1", "invoice", "2024-25", dir.str());
    setList({first, second, third}, dir.str());
    json f = c.fault;
    f["method"] = "POST";
    f["path"] = "/api/organizer/runs/*";
    // The first request below the runs path is the first file's upload.
    sim.clearFaults();
    sim.clearRequests();
    sim.fault(f);

    json s = moveAndWait(idsOf({first, second, third}));
    const json& last = s["last"];
    EXPECT_EQ(last["moved"], 2);
    EXPECT_EQ(last["failed"], 1);
    ASSERT_EQ(last["failures"].size(), 1u);
    EXPECT_EQ(last["failures"][0]["name"], "first.pdf");
    EXPECT_EQ(last["failures"][0]["status"], "failed");
    EXPECT_EQ(last["failures"][0]["error"], c.error);
    EXPECT_EQ(s["items"][0]["status"], "failed");
    EXPECT_EQ(s["items"][0]["error"], c.error);
    EXPECT_EQ(s["items"][0].contains("unsure_run"), c.error == unknown);
    EXPECT_EQ(s["items"][1]["status"], "moved");
    EXPECT_EQ(s["items"][2]["status"], "moved");
    EXPECT_EQ(s["done"], 3);
    EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"first.pdf"}));

    std::string run = last["run_id"];
    json runs = runsFile();
    const json& rec = runs.back();
    EXPECT_EQ(rec["id"], run);
    EXPECT_EQ(rec["files"].size(), 2u);
    EXPECT_FALSE(rec["files"].contains(first->path));
    EXPECT_EQ(rec["documents"][0]["outcome"], c.error == unknown ? "unsure" : "failed");
    json fin = requestsTo("/api/organizer/runs/" + run + "/finish");
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_EQ(fin[0]["body_sha256"], sha256Hex(R"({"failed":1,"skipped":0})"));
  }
}

TEST_F(MoveTest, EveryFileFailingStillRecordsAndFinishesTheRun) {
  auto a = local("a.pdf", "a");
  auto b = local("b.pdf", "b", "nobody");  // the service does not know this client
  fs::remove(a->path);
  setList({a, b}, docs.str());

  json s = moveAndWait(idsOf({a, b}));
  const json& last = s["last"];
  EXPECT_EQ(last["moved"], 0);
  EXPECT_EQ(last["failed"], 2);
  ASSERT_EQ(last["failures"].size(), 2u);
  EXPECT_EQ(last["failures"][0]["error"], "The file cannot be read: No such file or directory");
  EXPECT_FALSE(last["failures"][1].value("error", "").empty());
  EXPECT_EQ(s["done"], 2);

  std::string run = last["run_id"];
  // The unreadable file never reached the service.
  EXPECT_EQ(requestsTo("/api/organizer/runs/" + run + "/file").size(), 1u);
  json runs = runsFile();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["backup"], "");
  EXPECT_EQ(runs[0]["files"], json::object());
  json fin = requestsTo("/api/organizer/runs/" + run + "/finish");
  ASSERT_EQ(fin.size(), 1u);
  EXPECT_EQ(fin[0]["body_sha256"], sha256Hex(R"({"failed":2,"skipped":0})"));
  EXPECT_TRUE(fs::exists(b->path));
}

// A pipe put in a listed file's place before the move: that one file fails
// at once instead of the job waiting for a writer, and the rest is filed.
TEST_F(MoveTest, PipeInAFilesPlaceFailsThatFileWithoutWaiting) {
  auto a = local("a.pdf", "a");
  auto b = local("b.pdf", "bee");
  fs::remove(a->path);
  ASSERT_EQ(test::makeFifo(a->path).msg, "");
  setList({a, b}, docs.str());

  auto r = h.post("/api/move", json{{"ids", idsOf({a, b})}});
  ASSERT_EQ(r.status, 200) << r.body;
  json s = h.waitNotBusy(10000);
  if (s["busy"] != "") {
    // Let a job stuck on the pipe go, so the test ends with a failure, not a hang.
    std::ofstream(a->path, std::ios::binary) << "x";
    ADD_FAILURE() << "the move waits on a pipe";
    s = h.waitNotBusy();
  }
  const json& last = s["last"];
  EXPECT_EQ(last["moved"], 1);
  EXPECT_EQ(last["failed"], 1);
  ASSERT_EQ(last["failures"].size(), 1u);
  EXPECT_EQ(last["failures"][0]["name"], "a.pdf");
  EXPECT_EQ(last["failures"][0]["error"].get<std::string>().rfind("The file cannot be read: ", 0), 0u);
  EXPECT_EQ(requestsTo("/api/organizer/runs/" + last["run_id"].get<std::string>() + "/file").size(), 1u);
  EXPECT_FALSE(fs::exists(b->path));
}

// A file saved again, grown or replaced while its bytes were on the way: the
// service has the older bytes, so the newer ones stay in the folder (in a
// backup the cleaning would delete them) and the item says so.
TEST_F(MoveTest, AFileChangedDuringItsUploadStaysInItsFolder) {
  struct Case {
    const char* name;
    void (*change)(const fs::path&);
    std::string after;
  } cases[] = {
      {"saved again in place", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "NEWER"; }, "NEWER"},
      {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << " more"; }, "older more"},
      {"replaced by a new file", [](const fs::path& p) {
         fs::path tmp = p.string() + ".new";
         std::ofstream(tmp, std::ios::binary) << "older";
         fs::rename(tmp, p);
       }, "older"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = local(std::string(c.name) + ".pdf", "older");
    setList({a}, docs.str());
    // The service has filed the older bytes; its answer waits until the file changed.
    sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"after", "hold"}});
    auto r = h.post("/api/move", json{{"ids", idsOf({a})}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(sim.waitHeld("/api/organizer/runs/"));
    c.change(a->path);
    sim.release();
    json s = h.waitNotBusy();
    sim.clearFaults();
    EXPECT_EQ(s["items"][0]["status"], "moved");
    EXPECT_EQ(slurp(a->path), c.after) << "the newer bytes stay where they are";
    ASSERT_EQ(s["last"]["notes"].size(), 1u);
    EXPECT_NE(s["last"]["notes"][0].get<std::string>().find("it changed while it was being sent"), std::string::npos);
    EXPECT_EQ(s["items"][0]["note"], s["last"]["notes"][0]);
    json rec = runsFile().back();
    EXPECT_EQ(rec["files"], json::object());
    EXPECT_EQ(rec["stayed"], json::array({a->path}));
  }
}

// A link put in a listed file's place (anyone who can write into a shared
// folder can) must not have the file it names sent and set aside.
TEST_F(MoveTest, AFileReplacedByALinkAfterTheScanIsNeitherSentNorMoved) {
  TempDir outside;
  const std::string secret = "private bytes from outside the folder";
  std::ofstream(outside.path / "secret.pdf", std::ios::binary) << secret;
  auto a = local("ANK invoice.pdf", "listed bytes");
  auto b = local("ANK other.pdf", "other bytes");
  setList({a, b}, docs.str());
  fs::remove(a->path);
  fs::create_symlink(outside.path / "secret.pdf", a->path);

  json s = moveAndWait(idsOf({a, b}));
  EXPECT_EQ(s["items"][0]["status"], "failed");
  EXPECT_EQ(s["items"][0]["error"], "The file cannot be read: it is a link");
  EXPECT_EQ(s["items"][1]["status"], "moved");
  EXPECT_TRUE(fs::is_symlink(a->path));
  EXPECT_EQ(slurp(outside.path / "secret.pdf"), secret);
  for (const auto& r : sim.requests()) EXPECT_NE(r.value("body_sha256", ""), sha256Hex(secret)) << r["path"];
  EXPECT_EQ(digestsBelow(docs.path / ".pellaro-moved"), digestsOf({"other bytes"}));
}

// A crash in the middle of a move leaves the run in the journal: the next
// start has its record with every backup made, the service hears that the
// run ended, and the run can be undone.
TEST_F(MoveTest, ARunCutShortIsOnRecordAtTheNextStart) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  setList({a, b}, docs.str());
  json s = moveAndWait(idsOf({a, b}));
  std::string run = s["last"]["run_id"];
  h.app->waitIdle();
  // As a crash after the first file was set aside leaves the disk: the
  // journal up to there, no record saved, the run not finished.
  fs::remove_all(h.home / "runs");
  fs::rename(docs.path / kBackupDir / run / "b.pdf", b->path);
  std::string copyA = (docs.path / kBackupDir / run / "a.pdf").string();
  test::spit(h.home / "runs.journal",
             json{{"open", run}, {"created", t0}, {"folder", docs.str()}, {"skipped", 0}}.dump() + "\n" +
                 json{{"aside", a->path}, {"copy", copyA}}.dump() + "\n" +
                 json{{"aside", b->path}, {"copy", (docs.path / kBackupDir / run / "b.pdf").string()}}.dump() +
                 "\n{\"aside\":\"" + docs.str() + "/c.p");  // the rename of b never happened; a line cut off

  auto st = loadStore(h.home.str());
  EXPECT_FALSE(fs::exists(h.home / "runs.journal")) << "folded into the records";
  json runs = runsFile();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["id"], run);
  EXPECT_EQ(runs[0]["created"], t0);
  EXPECT_EQ(runs[0]["files"], json({{a->path, copyA}}));
  EXPECT_EQ(runs[0]["backup"], (docs.path / kBackupDir / run).string());
  EXPECT_EQ(runs[0]["unfinished"], json({{"failed", 0}, {"skipped", 0}}));

  test::AppHarness again{sim.url(), token};
  test::setRuns(*again.store, st->runs());
  sim.clearRequests();
  again.app->finishInterrupted();
  EXPECT_EQ(requestsTo("/api/organizer/runs/" + run + "/finish").size(), 1u);
  EXPECT_FALSE(again.store->runs()[0].unfinished);
  auto u = again.post("/api/undo", json{{"run_id", run}});
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(slurp(a->path), "aaa");
  EXPECT_EQ(slurp(b->path), "bbb");
}

// The program ended in the middle of a move: the ticked files it never came
// to are reported as skipped, beside the unticked ones and the failures.
TEST_F(MoveTest, AnInterruptedRunCountsTheFilesItNeverTriedAsSkipped) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // after the open line
    std::int64_t failed, skipped;
  } cases[] = {
      {"cut before the first file", {}, 0, 2 + 4},
      {"one filed and set aside, one failed", {R"({"filed":1})", R"({"failed":1})"}, 1, 2 + 2},
      {"all four tried", {R"({"filed":1})", R"({"failed":1})", R"({"filed":1})", R"({"filed":1})"}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(h.home / "runs");
    const std::string run = "run-cut";
    std::string text = json{{"open", run}, {"created", t0}, {"folder", docs.str()}, {"skipped", 2}, {"ticked", 4}}
                           .dump() + "\n";
    for (const auto& l : c.lines) text += l + "\n";
    test::spit(h.home / "runs.journal", text);
    auto st = loadStore(h.home.str());
    ASSERT_EQ(st->runs().size(), 1u);
    ASSERT_TRUE(st->runs()[0].unfinished);
    EXPECT_EQ(st->runs()[0].unfinished->failed, c.failed);
    EXPECT_EQ(st->runs()[0].unfinished->skipped, c.skipped);

    test::AppHarness again{sim.url(), token};
    test::setRuns(*again.store, st->runs());
    sim.clearRequests();
    again.app->finishInterrupted();
    json fin = requestsTo("/api/organizer/runs/" + run + "/finish");
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_EQ(fin[0]["body_sha256"], sha256Hex(json{{"failed", c.failed}, {"skipped", c.skipped}}.dump()));
  }
}

// The records cannot be written at the end of the run (a full disk): the run
// stays on record in the journal, and the next start has it.
TEST_F(MoveTest, ARecordThatCannotBeSavedAtTheEndSurvivesInTheJournal) {
  auto a = local("a.pdf", "aaa");
  setList({a}, docs.str());
  test::spit(h.home / "runs", "");  // a file where their folder goes: every save of the records fails
  json s = moveAndWait(idsOf({a}));
  h.app->waitIdle();
  std::string run = s["last"]["run_id"];
  EXPECT_FALSE(fs::is_directory(h.home / "runs")) << "nothing was saved";
  EXPECT_TRUE(fs::exists(h.home / "runs.journal"));
  fs::remove(h.home / "runs");
  auto st = loadStore(h.home.str());
  ASSERT_EQ(st->runs().size(), 1u);
  EXPECT_EQ(st->runs()[0].id, run);
  EXPECT_EQ(st->runs()[0].files.size(), 1u);
  EXPECT_TRUE(fs::exists(st->runs()[0].files.begin()->second));
}

// What the set-aside needs is asked before anything is sent: a folder whose
// files cannot leave it, or an application folder where the run cannot be
// recorded, refuses the move with one message, and the service hears
// nothing of it.
TEST_F(MoveTest, AMoveThatCouldNotSetItsFilesAsideOrRecordItIsRefusedBeforeAnythingIsSent) {
  const std::string folderText = "This folder cannot be changed, so its files cannot be filed from it.";
  const std::string recordsText = "Nothing was moved: the organizer cannot save its records in ";
  struct Case {
    const char* what;
    std::function<std::unique_ptr<test::ChangeLock>()> breakIt;
    std::string flashStart;
  };
  const std::vector<Case> cases = {
      {"a plain file where the backup folder goes",
       [&] {
         std::ofstream(docs.path / kBackupDir) << "in the way";
         return nullptr;
       },
       folderText},
      {"a documents folder that cannot be changed",
       [&] { return std::make_unique<test::ChangeLock>(docs.path); }, folderText},
      {"an application folder that cannot be written",
       [&] { return std::make_unique<test::ChangeLock>(h.home.path); }, recordsText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(docs.path / kBackupDir);
    auto a = local("a.pdf", "aaa");
    setList({a}, docs.str());
    sim.clearRequests();
    auto lock = c.breakIt();
    if (lock && lock->made.failed()) GTEST_SKIP() << "no lock against changes here: " << lock->made.msg;
    json s = moveAndWait(idsOf({a}));
    lock.reset();
    EXPECT_EQ(s["flash"].get<std::string>().rfind(c.flashStart, 0), 0u) << s["flash"];
    EXPECT_TRUE(s["last"].is_null());
    EXPECT_EQ(s["items"][0]["status"], "");
    EXPECT_EQ(slurp(a->path), "aaa");
    EXPECT_EQ(requestsTo("/api/organizer/runs").size(), 0u) << "nothing sent";
  }
}

// One file that could not leave its folder afterwards is not filed at all;
// it fails with its reason and the others go.
TEST_F(MoveTest, AFileThatCouldNotLeaveItsFolderIsNeverFiled) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  setList({a, b}, docs.str());
  test::ChangeLock lock(a->path);
  if (lock.made.failed()) GTEST_SKIP() << "no lock against changes here: " << lock.made.msg;
  json s = moveAndWait(idsOf({a, b}));
  EXPECT_EQ(s["items"][0]["status"], "failed");
  EXPECT_EQ(s["items"][0]["error"], "It cannot be moved out of this folder (it is locked against changes), so it was not filed.");
  EXPECT_EQ(s["items"][1]["status"], "moved");
  EXPECT_EQ(s["last"]["moved"], 1);
  EXPECT_EQ(s["last"]["failed"], 1);
  EXPECT_EQ(digestsBelow(sim.placeDir()), digestsOf({"bbb"})) << "nothing of a.pdf at the service";
}

// A file filed whose set-aside still failed (locked between the upload and
// the rename): marked, counted apart from moved, and at the next scan known
// as filed before, so that it is not ticked again.
TEST_F(MoveTest, AFileFiledThatStillStayedIsMarkedAndKnownAtTheNextScan) {
  auto a = local("ANK invoice a.pdf", "aaa");
  setList({a}, docs.str());
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"after", "hold"}});
  auto r = h.post("/api/move", json{{"ids", idsOf({a})}});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(sim.waitHeld("/api/organizer/runs/"));
  test::ChangeLock lock(a->path);
  sim.release();
  if (lock.made.failed()) GTEST_SKIP() << "no lock against changes here: " << lock.made.msg;
  json s = h.waitNotBusy();
  sim.clearFaults();
  EXPECT_EQ(s["last"]["moved"], 0);
  EXPECT_EQ(s["last"]["stayed"], 1);
  EXPECT_EQ(s["items"][0]["status"], "moved");
  EXPECT_EQ(s["items"][0]["stayed"], true);
  EXPECT_EQ(runsFile().back()["stayed"], json::array({a->path}));

  h.app->waitIdle();
  auto scan = h.post("/api/scan", json{{"folder", docs.str()}, {"received", false}});
  ASSERT_EQ(scan.status, 200) << scan.body;
  s = h.waitNotBusy();
  ASSERT_EQ(s["items"].size(), 1u);
  EXPECT_EQ(s["items"][0]["filed_run"], s["last"].is_null() ? runsFile().back()["id"] : s["last"]["run_id"]);
}

// A filing whose answer was lost is asked again with its first key, in the
// job and at the next move ("Try again"): the service holds it once, in the
// run it first went to, and undo of that run brings it back.
TEST_F(MoveTest, ALostAnswerIsAskedAgainWithItsFirstKeyAndNeverFiledTwice) {
  auto a = local("a.pdf", "aaa");
  auto b = local("b.pdf", "bbb");
  setList({a, b}, docs.str());
  // a: the first answer lost, the repeat in the job answered.
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"after", "drop"}});
  json s = moveAndWait(idsOf({a}));
  EXPECT_EQ(s["items"][0]["status"], "moved");
  EXPECT_EQ(digestsBelow(sim.placeDir()), digestsOf({"aaa"}));

  // b: every answer of the job lost; it fails as unknown, and is on record so.
  sim.clearRequests();
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"after", "drop"}, {"times", 3}});
  s = moveAndWait(idsOf({b}));
  const std::string first = s["last"]["run_id"];
  EXPECT_EQ(s["items"][1]["status"], "failed");
  EXPECT_EQ(s["items"][1]["unsure_run"], first);
  EXPECT_EQ(slurp(b->path), "bbb");
  EXPECT_EQ(runsFile().back()["documents"][0]["outcome"], "unsure");
  h.app->waitIdle();

  // Try again while the answers are still lost: still unknown, and the next
  // try asks the first run again, not the run of this try.
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"after", "drop"}, {"times", 3}});
  s = moveAndWait(idsOf({b}));
  EXPECT_EQ(s["items"][1]["status"], "failed");
  EXPECT_EQ(s["items"][1]["unsure_run"], first);
  sim.clearFaults();
  h.app->waitIdle();

  // Try again: asked in the first run with its first key.
  s = moveAndWait(idsOf({b}));
  EXPECT_EQ(s["items"][1]["status"], "moved");
  EXPECT_EQ(digestsBelow(sim.placeDir()), digestsOf({"aaa", "bbb"})) << "each once";
  json files = requestsTo("/api/organizer/runs/" + first + "/file");
  for (const auto& f : files) EXPECT_EQ(f["headers"]["idempotency-key"], first + ":" + b->id);
  for (const auto& r : sim.requests())
    if (r["path"].get<std::string>().find("/file") != std::string::npos)
      EXPECT_EQ(r["path"], "/api/organizer/runs/" + first + "/file") << "b asked in its first run only";
  json rec;
  for (const auto& r : runsFile())
    if (r["id"] == first) rec = r;
  EXPECT_EQ(rec["documents"][0]["outcome"], "moved");
  ASSERT_TRUE(rec["files"].contains(b->path)) << rec.dump();
  h.app->waitIdle();
  auto u = h.post("/api/undo", json{{"run_id", first}});
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(u.json()["back"], 1);
  EXPECT_EQ(slurp(b->path), "bbb");
}

// The run cannot be opened: one flash, the earlier result stays, nothing is
// recorded, nothing else is sent, no item changes.
TEST_F(MoveTest, RunThatCannotBeOpened) {
  struct Case {
    std::string what;
    json fault;
    std::string flash;
  };
  const Case cases[] = {
      {"refused", {{"status", 403}, {"error", "Moving is switched off for this account."}},
       "Moving is switched off for this account."},
      {"dropped", {{"drop", true}}, "no internet or Pellaro could not be reached"},
      // The run id names the backup folder, so it must be one folder name.
      {"no run id", {{"raw", R"({"undo_until": "2026-12-08T10:00:00Z"})"}, {"content_type", "application/json"}},
       "Pellaro did not give a usable run id."},
      {"a run id that climbs out", {{"raw", R"({"id": "../..", "undo_until": ""})"}, {"content_type", "application/json"}},
       "Pellaro did not give a usable run id."},
      {"a run id with a separator", {{"raw", R"({"id": "a/b", "undo_until": ""})"}, {"content_type", "application/json"}},
       "Pellaro did not give a usable run id."},
      // It also goes into the service paths of the run.
      {"a run id with a query", {{"raw", R"({"id": "r?x=1", "undo_until": ""})"}, {"content_type", "application/json"}},
       "Pellaro did not give a usable run id."},
  };
  auto earlier = std::make_shared<Result>();
  earlier->run_id = "earlier-run";
  h.change([&](App& app) { app.last = earlier; });
  auto a = local("a.pdf", "a");
  setList({a}, docs.str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim.clearRequests();
    json f = c.fault;
    f["method"] = "POST";
    f["path"] = "/api/organizer/runs";
    sim.fault(f);

    auto r = h.post("/api/move", json{{"ids", idsOf({a})}});
    ASSERT_EQ(r.status, 200) << r.body;
    json s = h.waitNotBusy();
    // Shown once: by the start's own answer when the run failed that soon,
    // else by a later snapshot.
    const std::string early = r.json()["flash"], late = s["flash"];
    EXPECT_EQ(early.empty() ? late : early, c.flash);
    EXPECT_TRUE(early.empty() || late.empty()) << "shown twice";
    EXPECT_EQ(s["busy"], "");
    EXPECT_EQ(s["done"], 0);
    EXPECT_EQ(s["last"]["run_id"], "earlier-run");
    EXPECT_EQ(s["items"][0]["status"], "");
    EXPECT_EQ(h.state()["flash"], "");
    h.app->waitIdle();
    json reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 1u) << reqs.dump();
    EXPECT_EQ(reqs[0]["path"], "/api/organizer/runs");
    EXPECT_FALSE(fs::exists(h.home / "runs"));
    EXPECT_TRUE(fs::exists(a->path));
  }
}

// A cancel request does not stop a move, and a finished move refreshes the status.
TEST_F(MoveTest, CancelDoesNotStopAMoveAndTheEndRefreshes) {
  auto a = local("a.pdf", "a");
  auto b = local("b.pdf", "b");
  setList({a, b}, docs.str());
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"delay_ms", 200}});
  auto r = h.post("/api/move", json{{"ids", idsOf({a, b})}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(h.post("/api/cancel").status, 200);
  json s = h.waitNotBusy();
  EXPECT_EQ(s["last"]["moved"], 2);
  h.app->waitIdle();
  json status = requestsTo("/api/organizer/status");
  EXPECT_FALSE(status.empty());
}

}  // namespace
}  // namespace vintor

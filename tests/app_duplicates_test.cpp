// Duplicates: the digest each scanned file gets, files of one scan with the
// same bytes, and files whose bytes (or received id) a run on this computer
// filed before; an undone run no longer counts.
#include <filesystem>
#include <fstream>
#include <ctime>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/app_harness.h"
#include "support/fixtures.h"
#include "support/sim.h"

namespace vintor {
namespace {

using nlohmann::json;
using test::AppHarness;
using test::Sim;
using test::TempDir;
namespace fs = std::filesystem;

const std::string kFixture = test::oneClientAccount(R"([{"id": "f1", "file_name": "ANK invoice.pdf", "client_name": "Ankit",
                "created_at": "2026-12-01T10:00:00Z", "content_type": "application/pdf", "text": "bill"},
               {"id": "f2", "file_name": "ANK invoice 2.pdf", "client_name": "Ankit",
                "created_at": "2026-12-01T10:00:00Z", "content_type": "application/pdf", "text": "bill"}])");

// SHA-256 of "abc", as published with the algorithm.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class DuplicatesTest : public ::testing::Test {
 protected:
  Sim sim{kFixture};
  std::string token = sim.addToken();
  AppHarness h{sim.url(), token};
  TempDir dir;
  std::int64_t t0 = std::time(nullptr);

  void SetUp() override {
    h.setClock(t0);
    h.app->refresh();
  }
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(fs::u8path((dir.path / name).string()), std::ios::binary) << bytes;
  }
  json scan(bool received = false) {
    auto r = received ? h.post("/api/scan", json{{"received", true}})
                      : h.post("/api/scan", json{{"folder", dir.str()}, {"received", false}});
    EXPECT_EQ(r.status, 200) << r.body;
    return h.waitNotBusy();
  }
  // The run id of a move of these items of the current list.
  std::string move(const json& s, const std::vector<std::string>& names) {
    json ids = json::array();
    for (const auto& name : names) ids.push_back(item(s, name)["id"]);
    auto r = h.post("/api/move", json{{"ids", ids}});
    EXPECT_EQ(r.status, 200) << r.body;
    json after = h.waitNotBusy();
    h.app->waitIdle();
    for (const auto& name : names) EXPECT_EQ(item(after, name)["status"], "moved") << name;
    return after["last"]["run_id"];
  }
  static json item(const json& s, const std::string& name) {
    for (const auto& it : s["items"])
      if (it["name"] == name) return it;
    ADD_FAILURE() << "no item " << name;
    return json::object();
  }
};

// Same bytes under other names and types: the first in list order is the
// one the others are "same as"; a file read for its content and one read
// for its digest alone (a name-only type) give the same digest.
TEST_F(DuplicatesTest, WithinOneScan) {
  put("a first.pdf", "abc");
  put("b copy.pdf", "abc");
  put("c other.pdf", "abd");
  put("d saved again.docx", "abc");
  put("e empty.txt", "");
  put("f empty too.txt", "");  // empty files hold no document: never duplicates
  put("g empty.pdf", "");
  json s = scan();
  ASSERT_EQ(s["done"], 7);

  struct Want {
    const char* name;
    const char* sameAs;  // name of the item it is the same as; "" none
  };
  const Want wants[] = {{"a first.pdf", ""},    {"b copy.pdf", "a first.pdf"}, {"c other.pdf", ""},
                        {"d saved again.docx", "a first.pdf"}, {"e empty.txt", ""},
                        {"f empty too.txt", ""}, {"g empty.pdf", ""}};
  for (const auto& w : wants) {
    json it = item(s, w.name);
    SCOPED_TRACE(it.dump());
    EXPECT_EQ(it.contains("same_as"), *w.sameAs != '\0');
    if (*w.sameAs) {
      EXPECT_EQ(it["same_as"], item(s, w.sameAs)["id"]);
    }
    EXPECT_FALSE(it.contains("filed_run")) << "nothing was filed before";
  }
  EXPECT_EQ(item(s, "a first.pdf")["sha256"], kAbc);
  EXPECT_EQ(item(s, "d saved again.docx")["sha256"], kAbc);
  EXPECT_NE(item(s, "c other.pdf")["sha256"], kAbc);
  EXPECT_FALSE(item(s, "g empty.pdf").contains("sha256"));
  // The new members come after every member the page knew before.
  ojson ordered = ojson::parse(h.get("/api/state").body);
  std::vector<std::string> keys;
  for (const auto& it : ordered["items"])
    if (it["name"] == "b copy.pdf")
      for (const auto& [k, v] : it.items()) keys.push_back(k);
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 2, keys.end()), (std::vector<std::string>{"sha256", "same_as"}));
}

// Filed in one run, met again in a later scan under another name: marked
// with that run, its date and client; moving it all the same is not refused;
// once that run is undone, neither copy counts as filed before.
TEST_F(DuplicatesTest, AcrossRunsAndAfterAnUndo) {
  put("ANK invoice 1.pdf", "abc");
  put("ANK invoice 9.pdf", "abd");
  json s = scan();
  const std::string first = move(s, {"ANK invoice 1.pdf"});
  ASSERT_FALSE(first.empty());

  put("ANK invoice 1 (copy).pdf", "abc");  // the client sent it again
  s = scan();
  json again = item(s, "ANK invoice 1 (copy).pdf");
  EXPECT_EQ(again["filed_run"], first);
  EXPECT_EQ(again["filed_at"], t0);
  EXPECT_EQ(again["filed_client"], "Ankit Traders");
  EXPECT_EQ(again["filed_code"], "ANK");
  EXPECT_FALSE(item(s, "ANK invoice 9.pdf").contains("filed_run"));

  // Nothing is refused: the duplicate moves when the user ticks it.
  h.setClock(t0 + 60);
  const std::string second = move(s, {"ANK invoice 1 (copy).pdf"});
  put("ANK invoice 1 (third).pdf", "abc");
  s = scan();
  EXPECT_EQ(item(s, "ANK invoice 1 (third).pdf")["filed_run"], second) << "the newest run that filed it";
  EXPECT_EQ(item(s, "ANK invoice 1 (third).pdf")["filed_at"], t0 + 60);

  ASSERT_EQ(h.post("/api/undo", json{{"run_id", second}}).status, 200);
  s = scan();
  EXPECT_EQ(item(s, "ANK invoice 1 (third).pdf")["filed_run"], first) << "the earlier run still counts";
  ASSERT_EQ(h.post("/api/undo", json{{"run_id", first}}).status, 200);
  s = scan();
  for (const auto& it : s["items"]) EXPECT_FALSE(it.contains("filed_run")) << it.dump();
  // The files put back are copies of one another again.
  EXPECT_TRUE(item(s, "ANK invoice 1 (third).pdf").contains("same_as"));
}

// A received file carries no bytes here: it is known by the service's id,
// from a record kept by an earlier start of the program.
TEST_F(DuplicatesTest, ReceivedFileFiledBefore) {
  {
    LocalRun r;
    r.id = "run-earlier";
    r.created = t0 - 86400;
    r.folder = kReceivedFolder;
    RunFile f;
    f.name = "ANK invoice.pdf";
    f.receivedID = "f1";
    f.clientCode = "ANK";
    f.clientName = "Ankit Traders";
    f.outcome = "moved";
    r.documents.push_back(f);
    f.receivedID = "f2";
    f.outcome = "failed";  // never reached the client's folder
    r.documents.push_back(f);
    h.store->addRun(r);
    ASSERT_TRUE(h.store->saveRuns().ok());
  }
  // As read back from the records by a later start.
  const std::vector<LocalRun> reloaded = loadStore(h.home.str())->runs();
  ASSERT_EQ(reloaded.size(), 1u);
  ASSERT_EQ(reloaded[0].documents.size(), 2u);
  EXPECT_EQ(reloaded[0].documents[0].receivedID, "f1");

  json s = scan(true);
  json f1 = item(s, "ANK invoice.pdf");
  EXPECT_EQ(f1["filed_run"], "run-earlier");
  EXPECT_EQ(f1["filed_at"], t0 - 86400);
  EXPECT_EQ(f1["filed_client"], "Ankit Traders");
  EXPECT_FALSE(f1.contains("sha256"));
  EXPECT_FALSE(item(s, "ANK invoice 2.pdf").contains("filed_run")) << "a failed file was never filed";
  EXPECT_FALSE(item(s, "ANK invoice 2.pdf").contains("same_as")) << "received files are told apart by id";
}

// The largest folder a scan takes, with 200 files that repeat earlier ones
// under other names: exactly those 200 are marked, each naming an earlier
// item with the same bytes.
TEST_F(DuplicatesTest, TwoThousandFilesWithTwoHundredDuplicates) {
  for (int i = 0; i < 1800; ++i) put("doc " + std::to_string(10000 + i) + ".pdf", "content " + std::to_string(i));
  for (int i = 0; i < 200; ++i) put("zz copy " + std::to_string(10000 + i) + ".pdf", "content " + std::to_string(i * 9));
  json s = scan();
  ASSERT_EQ(s["done"], 2000);
  std::map<std::string, json> byID;
  for (const auto& it : s["items"]) byID[it["id"]] = it;
  int marked = 0;
  for (const auto& it : s["items"]) {
    if (!it.contains("same_as")) continue;
    ++marked;
    const json& other = byID[it["same_as"]];
    EXPECT_EQ(other["sha256"], it["sha256"]) << it["name"];
    EXPECT_FALSE(other.contains("same_as")) << "points at the first with the bytes";
    EXPECT_EQ(it["name"].get<std::string>().rfind("zz copy", 0), 0u) << it["name"];
  }
  EXPECT_EQ(marked, 200);
}

}  // namespace
}  // namespace vintor

// A busy week on record (20 runs of 2000 files each, made from records, not
// by moving files): it loads, is cleaned, tells a file filed before, is
// reported on and undone from as a short history is.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "app/app.h"
#include "files/files.h"
#include "support/app_harness.h"
#include "support/digest.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/scoped_env.h"
#include "support/sim.h"
#include "support/tempdir.h"

namespace vintor {
namespace {

using nlohmann::json;
using test::slurp;
using test::TempDir;
namespace fs = std::filesystem;

constexpr int kRuns = 20, kFiles = 2000, kOld = 5;  // the first kOld runs are past their undo period

class HistoryTest : public ::testing::Test {
 protected:
  test::Sim sim{test::oneClientAccount()};
  std::string token = sim.addToken();
  test::AppHarness h{sim.url(), token};
  TempDir docs, out, bin;
  std::optional<test::ScopedEnv> path, documents;
  const std::int64_t now = std::time(nullptr);
  const std::string seen = "%PDF-1.4 filed in the week";  // the bytes of one file of run 12

  void SetUp() override {
    h.app->refresh();
    h.app->waitIdle();
    // No dialog: a report goes into our Documents folder.
    path.emplace("PATH", bin.str());
    documents.emplace("XDG_DOCUMENTS_DIR", out.str());
  }

  std::string backupOf(int r) { return (docs.path / ("batch " + std::to_string(r)) / kBackupDir / ("week-" + std::to_string(r))).string(); }

  // The week's records; each old run has one backup copy on disk.
  void makeWeek() {
    for (int r = 0; r < kRuns; ++r) {
      LocalRun run;
      run.id = "week-" + std::to_string(r);
      run.created = r < kOld ? now - 40 * 86400 : now - 3600 * (kRuns - r);
      run.folder = (docs.path / ("batch " + std::to_string(r))).string();
      run.backup = backupOf(r);
      for (int f = 0; f < kFiles; ++f) {
        const std::string name = "ANK invoice " + std::to_string(f) + ".pdf";
        run.files[run.folder + "/" + name] = run.backup + "/" + name;
        RunFile d{name, run.folder, "", test::sha256Hex(run.id + "/" + name), "c1", "ANK", "Ankit Traders",
                  "invoice", "Invoice", "2024-25", "ANK/Invoice", "moved", ""};
        if (r == 12 && f == 7) d.sha256 = test::sha256Hex(seen);
        run.documents.push_back(std::move(d));
      }
      if (r < kOld) {
        fs::create_directories(run.backup);
        std::ofstream(run.backup + "/ANK invoice 0.pdf") << "old copy";
      }
      h.store->addRun(std::move(run));
    }
    ASSERT_TRUE(h.store->saveRuns().ok());
  }
};

TEST_F(HistoryTest, ABusyWeekLoadsIsCleanedToldReportedAndUndoneFromAsAShortOne) {
  makeWeek();

  // Loads: every record whole, as it was saved.
  {
    auto again = loadStore(h.home.str());
    std::vector<LocalRun> runs = again->runs();
    ASSERT_EQ(runs.size(), std::size_t(kRuns));
    EXPECT_EQ(runs[12].id, "week-12");
    EXPECT_EQ(runs[12].files.size(), std::size_t(kFiles));
    ASSERT_EQ(runs[12].documents.size(), std::size_t(kFiles));
    EXPECT_EQ(runs[12].documents[7].sha256, test::sha256Hex(seen));
  }

  // Cleaned: the runs past their period go, with their copies; the rest stay.
  cleanOld(*h.store, 7, now);
  EXPECT_EQ(h.store->runs().size(), std::size_t(kRuns - kOld));
  for (int r = 0; r < kOld; ++r) EXPECT_FALSE(fs::exists(backupOf(r) + "/ANK invoice 0.pdf")) << r;
  EXPECT_EQ(test::savedRuns(h.home.path).size(), std::size_t(kRuns - kOld));
  EXPECT_EQ(std::distance(fs::directory_iterator(h.home / "runs"), fs::directory_iterator{}), kRuns - kOld + 1)
      << "the files of the records taken off went with them";

  // Told: a file with the bytes of one filed in the week is marked so.
  std::ofstream(docs.path / "again.pdf", std::ios::binary) << seen;
  std::ofstream(docs.path / "new.pdf", std::ios::binary) << "%PDF-1.4 never filed";
  ASSERT_EQ(h.post("/api/scan", json{{"folder", docs.str()}, {"received", false}}).status, 200);
  json s = h.waitNotBusy();
  ASSERT_EQ(s["items"].size(), 2u) << s.dump();
  for (const auto& it : s["items"]) {
    if (it["name"] == "again.pdf") EXPECT_EQ(it["filed_run"], "week-12");
    else EXPECT_FALSE(it.contains("filed_run")) << it.dump();
  }

  // Reported on: every file of a run of the week, from its record.
  auto rep = h.post("/api/report", json{{"run_id", "week-12"}});
  ASSERT_EQ(rep.status, 200) << rep.body;
  const std::string csv = slurp(rep.json()["path"].get<std::string>());
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kFiles + 1);

  // Undone from: the run just made on top of the week comes back whole.
  json ids = json::array();
  for (const auto& it : s["items"]) {
    ASSERT_EQ(h.post("/api/item", json{{"id", it["id"]}, {"client_id", "c1"}, {"type", "invoice"}}).status, 200);
    ids.push_back(it["id"]);
  }
  ASSERT_EQ(h.post("/api/move", json{{"ids", ids}}).status, 200);
  json moved = h.waitNotBusy();
  h.app->waitIdle();
  ASSERT_EQ(moved["last"]["moved"], 2) << moved.dump();
  EXPECT_FALSE(fs::exists(docs.path / "again.pdf"));
  auto u = h.post("/api/undo", json{{"run_id", moved["last"]["run_id"]}});
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(u.json()["back"], 2);
  EXPECT_EQ(slurp(docs.path / "again.pdf"), seen);
  std::vector<LocalRun> after = loadStore(h.home.str())->runs();
  ASSERT_EQ(after.size(), std::size_t(kRuns - kOld + 1));
  EXPECT_TRUE(after.back().undone);
  EXPECT_EQ(after[7].files.size(), std::size_t(kFiles)) << "the week's records are as they were";
}

}  // namespace
}  // namespace vintor

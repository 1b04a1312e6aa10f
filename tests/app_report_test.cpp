// The filing report: its cells and rows, and POST /api/report saving it
// through the save dialog (fake dialog programs on PATH), into the
// Documents folder when there is none, or not at all when it is cancelled.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/report.h"
#include "files/files.h"
#include "support/app_harness.h"
#include "support/fixtures.h"
#include "support/records.h"
#include "support/scoped_env.h"
#include "support/sim.h"

namespace vintor {
namespace {

using nlohmann::json;
using test::AppHarness;
using test::ScopedEnv;
using test::Sim;
using test::slurp;
using test::TempDir;
namespace fs = std::filesystem;

const std::string kFixture = test::oneClientAccount();

const std::string kHead = "\xEF\xBB\xBF" "File name,Folder,Client,Client code,Type,Fiscal year,Filed in,Result,Error\r\n";

TEST(ReportCell, QuotingAndFormulaGuard) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain name.pdf", "plain name.pdf"},
      {"Müller, Rechnung.pdf", "\"Müller, Rechnung.pdf\""},
      {"the \"final\" one.pdf", "\"the \"\"final\"\" one.pdf\""},
      {"two\nlines.pdf", "\"two\nlines.pdf\""},
      {"cr\r.pdf", "\"cr\r.pdf\""},
      {"=HYPERLINK(\"x\").pdf", "\"'=HYPERLINK(\"\"x\"\").pdf\""},
      {"+91 bill.pdf", "'+91 bill.pdf"},
      {"-2 copy.pdf", "'-2 copy.pdf"},
      {"@SUM(A1).pdf", "'@SUM(A1).pdf"},
      {"\tcmd.pdf", "'\tcmd.pdf"},
      {"a=b+c-d@e.pdf", "a=b+c-d@e.pdf"},
      {"'quoted'.pdf", "'quoted'.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(csvCell(c.in), c.want) << c.in;
}

TEST(ReportCSV, HeaderAndOneRowPerFileInOrder) {
  RunFile moved{"a.pdf", "/home/ann/Docs", "", "d1", "c1", "ANK", "Ankit Traders", "invoice", "Invoice",
                "2024-25", "Ankit Traders/Invoice/2024-25", "moved", ""};
  RunFile received{"bill.pdf", "", "f1", "", "c1", "ANK", "Ankit Traders", "bank", "", "", "", "failed",
                   "The place is full."};
  RunFile skipped{"x, y.pdf", "/home/ann/Docs", "", "", "", "", "", "", "", "", "", "skipped", ""};
  EXPECT_EQ(reportCSV({}), kHead);
  EXPECT_EQ(reportCSV({moved, received, skipped}),
            kHead +
                "a.pdf,/home/ann/Docs,Ankit Traders,ANK,Invoice,2024-25,Ankit Traders/Invoice/2024-25,moved,\r\n"
                "bill.pdf,Received,Ankit Traders,ANK,bank,,,failed,The place is full.\r\n"
                "\"x, y.pdf\",/home/ann/Docs,,,,,,skipped,\r\n");
}

TEST(ReportName, DateAndRunInAPlainName) {
  EXPECT_EQ(reportName("run-42", 1767052800), "Filing report 2025-12-30 run-42.csv");
  EXPECT_EQ(reportName("../x y:z", 0), "Filing report 1970-01-01 ---x-y-z.csv");
  EXPECT_EQ(reportName("", 0), "Filing report 1970-01-01.csv");
}

class ReportTest : public ::testing::Test {
 protected:
  Sim sim{kFixture};
  std::string token = sim.addToken();
  AppHarness h{sim.url(), token};
  TempDir docs, desk, out;
  fs::path bin = desk.path / "bin";
  std::optional<ScopedEnv> path, documents;

  void SetUp() override {
    h.app->refresh();
    h.app->waitIdle();  // the cleaning that a refresh starts is over before a test adds old records
    fs::create_directories(bin);
    // Only the fake programs of a test can be found; the Documents folder is ours.
    path.emplace("PATH", bin.string());
    documents.emplace("XDG_DOCUMENTS_DIR", out.str());
  }
  // A fake dialog: records its arguments, then runs `tail`.
  void dialog(const std::string& name, const std::string& tail) {
    fs::path f = bin / name;
    std::ofstream(f, std::ios::binary) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (desk.path / (name + ".args")).string()
                                       << "'\n" << tail << "\n";
    fs::permissions(f, fs::perms(0755));
  }
  std::string dialogArgs(const std::string& name) { return slurp(desk.path / (name + ".args")); }

  json saveReport(const std::string& run) { return h.post("/api/report", json{{"run_id", run}}).json(); }
};

// The run just filed, saved where the dialog says: every file's row, the
// moved file's place, the failed one's error, the unticked one skipped.
TEST_F(ReportTest, RunJustFiledSavedWhereTheDialogSays) {
  h.setClock(1767052800);
  // In list order: the first upload fails, the second file is filed, the third stays unticked.
  const std::string names[] = {"a failing.pdf", "b \"final\", one\nmore.pdf", "c left.pdf"};
  std::vector<std::string> ids;
  for (const auto& n : names) {
    std::ofstream(docs.path / n, std::ios::binary) << "bytes of " << n;
    ids.push_back(idOf((docs.path / n).string()));
  }
  auto scan = h.post("/api/scan", json{{"folder", docs.str()}, {"received", false}});
  ASSERT_EQ(scan.status, 200) << scan.body;
  h.waitNotBusy();
  for (const auto& id : ids) {
    auto r = h.post("/api/item", json{{"id", id}, {"client_id", "c1"}, {"type", "invoice"}, {"fy", "2024-25"}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs/*"}, {"status", 400}, {"error", "The place is full."}});
  ASSERT_EQ(h.post("/api/move", json{{"ids", json::array({ids[0], ids[1]})}}).status, 200);
  json s = h.waitNotBusy();
  h.app->waitIdle();
  const std::string run = s["last"]["run_id"];
  ASSERT_FALSE(run.empty());
  std::string filedIn;
  for (const auto& it : s["items"])
    if (it["id"] == ids[1]) filedIn = it.value("folder_path", "");
  ASSERT_FALSE(filedIn.empty()) << s.dump();

  const std::string chosen = (out.path / "report, mine.csv").string();
  dialog("zenity", "printf '%s\\n' '" + chosen + "'");
  EXPECT_EQ(saveReport(run), (json{{"path", chosen}, {"dialog", true}}));
  EXPECT_EQ(dialogArgs("zenity"), "--file-selection\n--save\n--title=Save filing report\n--filename=" +
                                      (out.path / ("Filing report 2025-12-30 " + run + ".csv")).string() + "\n");
  const std::string row = "," + docs.str() + ",Ankit Traders,ANK,Invoice,2024-25,";
  EXPECT_EQ(slurp(chosen), kHead + "a failing.pdf" + row + ",failed,The place is full.\r\n" +
                               "\"b \"\"final\"\", one\nmore.pdf\"" + row + filedIn + ",moved,\r\n" +
                               "c left.pdf" + row + ",skipped,\r\n");
}

TEST_F(ReportTest, CancelledDialogSavesNothing) {
  {
    LocalRun r;
    r.id = "run-1";
    r.documents.push_back(RunFile{"a.pdf", "/d", "", "", "c1", "ANK", "Ankit Traders", "", "", "", "", "moved", ""});
    h.store->addRun(r);
  }
  dialog("zenity", "exit 1");
  dialog("kdialog", "printf '/tmp/never.csv\\n'");
  EXPECT_EQ(saveReport("run-1"), (json{{"cancelled", true}}));
  EXPECT_TRUE(fs::is_empty(out.path));
  EXPECT_FALSE(fs::exists(desk.path / "kdialog.args")) << "a second dialog after the first was closed";
  EXPECT_NE(dialogArgs("zenity").find("--filename=" + (out.path / "Filing report 1970-01-01 run-1.csv").string()),
            std::string::npos)
      << dialogArgs("zenity");
}

// A run from History: the rows come from the record kept on this computer
// (here one written by an earlier start); without a dialog the report goes
// into the Documents folder under a free name; a run this computer has no
// record of, or one whose files it has no list of (recorded before the
// list was kept, or cut short by a crash), is said so.
TEST_F(ReportTest, RunsFromHistory) {
  {
    LocalRun r;
    r.id = "run-old";
    r.created = 1767052800;
    r.folder = kReceivedFolder;
    r.documents.push_back(
        RunFile{"bill.pdf", "", "f1", "", "c1", "ANK", "Ankit Traders", "invoice", "Invoice", "2024-25", "Ankit/Invoice", "moved", ""});
    h.store->addRun(r);
    LocalRun before;
    before.id = "run-before";
    h.store->addRun(before);
    ASSERT_TRUE(h.store->saveRuns().ok());
  }
  test::setRuns(*h.store, loadStore(h.home.str())->runs());
  const std::string want = kHead + "bill.pdf,Received,Ankit Traders,ANK,Invoice,2024-25,Ankit/Invoice,moved,\r\n";
  const fs::path first = out.path / "Filing report 2025-12-30 run-old.csv";
  EXPECT_EQ(saveReport("run-old"), (json{{"path", first.string()}, {"dialog", false}}));
  EXPECT_EQ(slurp(first), want);
  const fs::path second = out.path / "Filing report 2025-12-30 run-old (2).csv";
  EXPECT_EQ(saveReport("run-old")["path"], second.string()) << "the first report is not written over";
  EXPECT_EQ(slurp(second), want);

  struct Refusal {
    json body;
    int status;
    std::string error;
  };
  const Refusal refusals[] = {
      {json{{"run_id", "run-elsewhere"}}, 404, "This computer keeps no record of this run, so it cannot list its files."},
      {json::object(), 404, "This computer keeps no record of this run, so it cannot list its files."},
      {json{{"run_id", "run-before"}}, 400, "This computer has no list of the files of this run."},
  };
  for (const auto& c : refusals) {
    auto r = h.post("/api/report", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.json(), (json{{"error", c.error}})) << c.body;
  }
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(out.path)) files.insert(e.path().filename().string());
  EXPECT_EQ(files.size(), 2u);
}

}  // namespace
}  // namespace vintor

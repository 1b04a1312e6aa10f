// The settings and run records: exact file format, lenient reading, the token
// at rest, atomic replacement.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "store/journal.h"
#include "store/lenient.h"
#include "store/store.h"
#include "support/child.h"
#include "support/env.h"
#include "support/file_modes.h"
#include "support/records.h"
#include "support/tempdir.h"

namespace vintor {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::modeOf;
using test::spit;

using test::TempDir;

class StoreTest : public ::testing::Test {
 protected:
  TempDir keys;
  TempDir dir;
  void SetUp() override {
    test::setEnv("VINTOR_ORGANIZER_KEYFILE", keys / "token.key");
    test::unsetEnv("PELLARO_SERVER");
  }
  // The text of the i-th record's own file.
  std::string recordFile(std::size_t i = 0) { return slurp(test::savedRunFile(dir.path, i)); }
  // The folder as an older program leaves it: no records but a runs.json
  // with this text.
  void oldRunsFile(const std::string& text) {
    fs::remove_all(dir / "runs");
    fs::remove(dir / "runs.json.migrated");
    spit(dir / "runs.json", text);
  }
};

TEST_F(StoreTest, FirstStartHasDefaultsAndWritesNothing) {
  auto st = loadStore(dir.str());
  EXPECT_EQ(st->config().server, kDefaultServer);
  EXPECT_EQ(st->config().view, "details");
  EXPECT_FALSE(st->config().preview.has_value());
  EXPECT_FALSE(st->config().group);
  EXPECT_TRUE(st->runs().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST_F(StoreTest, ConfigFileFormatIsExact) {
  auto st = loadStore(dir.str());
  ASSERT_TRUE(st->updateConfig([](Config& c) {
    c.business = "Mehta & Co";
    c.folder = "/home/ann/Docs";
    c.group = true;
    return true;
  }).ok());
  EXPECT_EQ(slurp(dir / "config.json"),
            "{\n \"server\": \"https://app.pellaro.com\",\n \"token\": \"\",\n \"business\": \"Mehta & Co\",\n"
            " \"device\": \"\",\n \"folder\": \"/home/ann/Docs\",\n \"view\": \"details\",\n \"group\": true\n}");
  EXPECT_EQ(modeOf(dir / "config.json"), 0600);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.tmp"));

  ASSERT_TRUE(st->updateConfig([](Config& c) {
    c.preview = false;
    return true;
  }).ok());
  EXPECT_NE(slurp(dir / "config.json").find("\"view\": \"details\",\n \"preview\": false,\n \"group\": true\n}"),
            std::string::npos);
}

TEST_F(StoreTest, RunsFileFormatIsExact) {
  auto st = loadStore(dir.str());
  ASSERT_TRUE(st->saveRuns().ok());
  EXPECT_EQ(slurp(dir.path / "runs" / "index.json"), "[]");

  LocalRun a{"run-1", 1767000000, "/d", "/d/.pellaro-moved/run-1", {{"/d/b", "/d/.pellaro-moved/run-1/b"}, {"/d/B", "/d/.pellaro-moved/run-1/B"}}, false};
  LocalRun b{"run-2", 5, "Files sent on WhatsApp / Telegram", "", {}, true};
  test::setRuns(*st, {a, b});
  ASSERT_TRUE(st->saveRuns().ok());
  // Each record in a file of its own, as one element of the array was
  // written; the index lists them in order, each without its files.
  EXPECT_EQ(recordFile(0),
            "{\n \"id\": \"run-1\",\n \"created\": 1767000000,\n \"folder\": \"/d\",\n"
            " \"backup\": \"/d/.pellaro-moved/run-1\",\n \"files\": {\n"
            "  \"/d/B\": \"/d/.pellaro-moved/run-1/B\",\n  \"/d/b\": \"/d/.pellaro-moved/run-1/b\"\n }\n}");
  EXPECT_EQ(recordFile(1),
            "{\n \"id\": \"run-2\",\n \"created\": 5,\n \"folder\": \"Files sent on WhatsApp / Telegram\",\n"
            " \"backup\": \"\",\n \"files\": {},\n \"undone\": true\n}");
  const std::string f0 = test::savedRunFile(dir.path, 0).filename().string();
  const std::string f1 = test::savedRunFile(dir.path, 1).filename().string();
  EXPECT_EQ(slurp(dir.path / "runs" / "index.json"),
            "[\n {\"file\":" + f0.substr(0, f0.size() - 5) +
                ",\"files\":2,\"folders\":[\"/d/.pellaro-moved/run-1\"],\"run\":{\"id\":\"run-1\",\"created\":1767000000,\"folder\":\"/d\","
                "\"backup\":\"/d/.pellaro-moved/run-1\",\"files\":{}}},\n {\"file\":" +
                f1.substr(0, f1.size() - 5) +
                ",\"files\":0,\"folders\":[],\"run\":{\"id\":\"run-2\",\"created\":5,\"folder\":\"Files sent on WhatsApp / "
                "Telegram\",\"backup\":\"\",\"files\":{},\"undone\":true}}\n]");
  EXPECT_EQ(modeOf(test::savedRunFile(dir.path, 0)), 0600);

  auto again = loadStore(dir.str());
  ASSERT_EQ(again->runs().size(), 2u);
  EXPECT_EQ(again->runs()[0].files, a.files);
  EXPECT_FALSE(again->runs()[0].undone);
  EXPECT_TRUE(again->runs()[1].undone);
}

TEST_F(StoreTest, LenientReading) {
  struct Case {
    const char* name;
    const char* file;
    std::string server, business, view;
    std::optional<bool> preview;
    bool group;
  };
  const std::string def = kDefaultServer;
  const Case cases[] = {
      {"names without regard to case", R"({"SERVER":"http://x","Business":"B","VIEW":"tiles","Preview":false,"GROUP":true})", "http://x", "B", "tiles", false, true},
      {"wrong type keeps its default, the others are taken", R"({"server":5,"business":"B","preview":"yes","group":1})", def, "B", "details", std::nullopt, false},
      {"empty server is missing", R"({"server":"","view":""})", def, "", "details", std::nullopt, false},
      {"not JSON leaves the defaults", R"({"server":"http://x",)", def, "", "details", std::nullopt, false},
      {"not an object", R"(["http://x"])", def, "", "details", std::nullopt, false},
      {"unknown members ignored", R"({"x":{"y":1},"business":"B"})", def, "B", "details", std::nullopt, false},
      {"whitespace after the value", "{\"business\":\"B\"}\n \n", def, "B", "details", std::nullopt, false},
      {"anything else after the value makes it not JSON", R"({"business":"B"} trailing)", def, "", "details", std::nullopt, false},
      {"a second value after the first", R"({"business":"B"}{"business":"C"})", def, "", "details", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(dir / "config.json", c.file);
    auto st = loadStore(dir.str());
    EXPECT_EQ(st->config().server, c.server);
    EXPECT_EQ(st->config().business, c.business);
    EXPECT_EQ(st->config().view, c.view);
    EXPECT_EQ(st->config().preview, c.preview);
    EXPECT_EQ(st->config().group, c.group);
  }
}

// The runs.json that the program wrote before records had files of their
// own: three records as it wrote them, whole or with one line broken.
ojson oldRecords() {
  LocalRun a{"run-1", 1767000000, "/d", "/d/.pellaro-moved/run-1", {{"/d/a.pdf", "/d/.pellaro-moved/run-1/a.pdf"}}, false};
  a.undoUntil = "2026-01-08T10:00:00+05:30";
  a.stayed = {"/d/s.pdf"};
  a.documents = {RunFile{"a.pdf", "/d", "", std::string(64, 'a'), "c1", "ANK", "Ankit Traders", "invoice", "Invoice",
                         "2024-25", "ANK/Invoice", "moved", ""}};
  LocalRun b{"run-2", 1767000100, "Files sent on WhatsApp / Telegram", "", {}, true};
  b.documents = {RunFile{"bill.pdf", "", "f1", "", "c1", "ANK", "Ankit Traders", "", "", "", "", "failed", "No."}};
  LocalRun c{"run-3", 1767000200, "/e", "/e/.pellaro-moved/run-3", {{"/e/c.pdf", "/e/.pellaro-moved/run-3/c.pdf"}}, false};
  c.undoPending = true;
  c.restore = {"/e/c.pdf"};
  c.unfinished = RunCounts{1, 2};
  c.openKey = "k3";
  ojson arr = ojson::array();
  for (const LocalRun* r : {&a, &b, &c}) arr.push_back(runJSON(*r));
  return arr;
}

// The first start converts the old file: every record it can read becomes
// a record file of its own, member for member, and the old file stays
// beside as it was; a second start reads the converted records and leaves
// the old file alone.
TEST_F(StoreTest, TheOldRunsFileIsConvertedOnceKeepingEveryRecordItCan) {
  const ojson old = oldRecords();
  const std::string whole = dumpFile(old);
  // The line of run-2's "created" and the rest of the file after run-3's "folder".
  const std::size_t brokenAt = whole.find("\"created\": 1767000100");
  const std::size_t cutAt = whole.find("\"folder\": \"/e\"");
  ASSERT_NE(brokenAt, std::string::npos);
  ASSERT_NE(cutAt, std::string::npos);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> kept;  // of the three records
  } cases[] = {
      {"as the program wrote it", whole, {0, 1, 2}},
      {"a byte of the local code page in a line", [&] {
         std::string t = whole;
         t.replace(t.find("Ankit Traders"), 5, "Ank\xe4t");
         return t;
       }(), {0, 1, 2}},
      {"one line broken", [&] {
         std::string t = whole;
         t.replace(brokenAt, 10, "\"created\" ");  // its colon lost
         return t;
       }(), {0, 2}},
      {"cut off in the last record", whole.substr(0, cutAt), {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oldRunsFile(c.text);
    auto st = loadStore(dir.str());
    EXPECT_FALSE(fs::exists(dir / "runs.json"));
    EXPECT_EQ(slurp(dir / "runs.json.migrated"), c.text) << "the old file stays beside as it was";
    auto again = loadStore(dir.str());
    for (Store* loaded : {st.get(), again.get()}) {
      std::vector<LocalRun> runs = loaded->runs();
      ASSERT_EQ(runs.size(), c.kept.size());
      for (std::size_t i = 0; i < runs.size(); ++i) {
        ojson want = old[c.kept[i]];
        if (std::string(c.name).find("code page") != std::string::npos && i == 0)
          want["documents"][0]["client_name"] = "Ank\xEF\xBF\xBDt Traders";
        EXPECT_EQ(runJSON(runs[i]), want) << i;
      }
    }
    EXPECT_FALSE(fs::exists(dir / "runs.json.migrated.2")) << "converted once";
  }
}

TEST_F(StoreTest, RunsLeniency) {
  for (const char* text : {"null", "[]", "{}", "garbage"}) {
    oldRunsFile(text);
    EXPECT_TRUE(loadStore(dir.str())->runs().empty()) << text;
    EXPECT_EQ(slurp(dir / "runs.json.migrated"), text) << "the old file stays beside as it was";
  }
  oldRunsFile(R"([{"ID":"r","created":"x","files":{"a":"b","c":3},"undone":true}, 7])");
  auto st = loadStore(dir.str());
  ASSERT_EQ(st->runs().size(), 1u);
  EXPECT_EQ(st->runs()[0].id, "r");
  EXPECT_EQ(st->runs()[0].created, 0);
  EXPECT_EQ(st->runs()[0].files, (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_TRUE(st->runs()[0].undone);
}

// One odd byte costs only the value it is in: the rest of the file is taken.
TEST_F(StoreTest, OddBytesAreMendedAndTheRestIsTaken) {
  struct Case {
    const char* name;
    std::string file;
    std::string folder;  // what `folder` reads as
  } cases[] = {
      {"a byte of the local code page in a folder name", "{\"token\":\"t\",\"folder\":\"C:\\\\Kl\xe4ger\"}",
       "C:\\Kl\xEF\xBF\xBDger"},
      {"a lone surrogate escape", R"({"token":"t","folder":"a\udc80b"})", "a\xEF\xBF\xBD" "b"},
      {"a high surrogate without its pair", R"({"token":"t","folder":"a\ud83dx"})", "a\xEF\xBF\xBDx"},
      {"a pair stays as it is", R"({"token":"t","folder":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {"a number out of range in a member not used", R"({"token":"t","folder":"D","zoom":1e999})", "D"},
      {"a tab inside a text", "{\"token\":\"t\",\"folder\":\"a\tb\"}", "a\tb"},
      {"an escaped backslash before u", R"({"token":"t","folder":"x\\ud800"})", "x\\ud800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path);
    std::filesystem::create_directories(dir.path);
    spit(dir / "config.json", c.file);
    auto st = loadStore(dir.str());
    EXPECT_EQ(st->config().token, "t") << "the token is not lost for one odd byte";
    EXPECT_EQ(st->config().folder, c.folder);
  }
  oldRunsFile("[{\"id\":\"r\",\"created\":1e400,\"folder\":\"D\xff\",\"files\":{\"/d/a\":\"/d/.pellaro-moved/r/a\"}}]");
  auto st = loadStore(dir.str());
  ASSERT_EQ(st->runs().size(), 1u);
  EXPECT_EQ(st->runs()[0].files.size(), 1u);
  EXPECT_TRUE(st->runs()[0].createdAsRead) << "a created that does not decode is kept as unknown";
}

// The mending itself: only what keeps the text from being JSON changes, and
// `repaired` says so; strings and escapes that are sound stay byte for byte.
TEST(RepairJSONText, MendsOnlyWhatIsNotJSON) {
  struct Case {
    const char* name;
    std::string in, out;
    bool repaired;
  } cases[] = {
      {"sound text", R"({"a":"x\u00e9\n\"","n":-1.5e3,"k":[1,2]})", R"({"a":"x\u00e9\n\"","n":-1.5e3,"k":[1,2]})", false},
      {"numbers too large", "[1e999,-1e999,2]", "[null,null,2]", true},
      {"a large number inside a string", R"({"v":"1e999"})", R"({"v":"1e999"})", false},
      {"a control character in a string", "[\"a\x01" "b\"]", R"(["a\u0001b"])", true},
      {"white space between values", "{\t\"a\":\n1}", "{\t\"a\":\n1}", false},
      {"a malformed escape stays for the reader", R"(["\uZZ"])", R"(["\uZZ"])", false},
      {"a lone low surrogate", R"(["\udc00"])", R"(["\ufffd"])", true},
      {"a surrogate pair", R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])", false},
      {"a byte that is not UTF-8", "[\"a\xff" "b\"]", "[\"a\xEF\xBF\xBD" "b\"]", true},
      {"a cut-off escape at the end", "[\"ab\\", "[\"ab\\", false},
  };
  for (const auto& c : cases) {
    bool repaired = !c.repaired;
    EXPECT_EQ(repairJSONText(c.in, repaired), c.out) << c.name;
    EXPECT_EQ(repaired, c.repaired) << c.name;
  }
}

// A save never replaces a file that was not read whole without keeping it.
TEST_F(StoreTest, AFileNotReadWholeIsKeptBesideItBeforeTheNextSave) {
  struct Case {
    const char* name;
    std::string config, runs;
    bool keptAside;
  } cases[] = {
      {"not JSON", R"({"token":"t",)", R"([{"id":"r",)", true},
      {"mended bytes", "{\"token\":\"t\",\"folder\":\"\xe4\"}", "[{\"id\":\"r\",\"folder\":\"\xe4\"}]", true},
      {"not the right kind of value", "[1]", "{}", true},
      {"sound", R"({"token":"t"})", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path);
    std::filesystem::create_directories(dir.path);
    spit(dir / "config.json", c.config);
    spit(dir / "runs.json", c.runs);
    auto st = loadStore(dir.str());
    ASSERT_TRUE(st->saveConfig().ok());
    ASSERT_TRUE(st->saveRuns().ok());
    EXPECT_EQ(std::filesystem::exists(dir / "config.json.unreadable"), c.keptAside);
    if (c.keptAside) EXPECT_EQ(slurp(dir / "config.json.unreadable"), c.config);
    // The old records file is converted once and kept beside whatever it held.
    EXPECT_EQ(slurp(dir / "runs.json.migrated"), c.runs);
    // The index of the records, the same way.
    spit(dir.path / "runs" / "index.json", c.runs);
    ASSERT_TRUE(loadStore(dir.str())->saveRuns().ok());
    EXPECT_EQ(std::filesystem::exists(dir.path / "runs" / "index.json.unreadable"), c.keptAside);
    if (c.keptAside) EXPECT_EQ(slurp(dir.path / "runs" / "index.json.unreadable"), c.runs);
    // Kept once: the file written since was read whole.
    ASSERT_TRUE(st->saveConfig().ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json.unreadable.2"));
  }
  // An earlier copy is never replaced.
  spit(dir / "config.json.unreadable", "older");
  spit(dir / "config.json", "nonsense");
  auto st = loadStore(dir.str());
  ASSERT_TRUE(st->saveConfig().ok());
  EXPECT_EQ(slurp(dir / "config.json.unreadable"), "older");
  EXPECT_EQ(slurp(dir / "config.json.unreadable.2"), "nonsense");
}

TEST_F(StoreTest, StaleTempFilesAreRemovedAtLoad) {
  ASSERT_TRUE(loadStore(dir.str())->saveRuns().ok());
  spit(dir / "runs.json.tmp", "[{\"id\":\"half");
  spit(dir / "config.json.tmp", "{");
  spit(dir.path / "runs" / "index.json.tmp", "[{");
  spit(dir.path / "runs" / "7.json.tmp", "{\"id\":\"ha");
  loadStore(dir.str());
  for (const char* name : {"runs.json.tmp", "config.json.tmp", "runs/index.json.tmp", "runs/7.json.tmp"})
    EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  EXPECT_EQ(slurp(dir.path / "runs" / "index.json"), "[]");
}

// Members added for safe undo and interrupted runs travel through a save and
// a load; a record without them (written before they existed) reads as none.
TEST_F(StoreTest, AddedRunMembersRoundTrip) {
  auto st = loadStore(dir.str());
  LocalRun r;
  r.id = "run-9";
  r.created = 100;
  r.folder = "/d";
  r.undoPending = true;
  r.restore = {"/d/a"};
  r.stayed = {"/d/b"};
  r.unfinished = RunCounts{2, 3};
  r.undoUntil = "2026-01-08T10:00:00+05:30";
  r.openKey = "open-5f2a";
  r.files = {{"/d/a", "/d/.pellaro-moved/run-9/a"}};
  test::setRuns(*st, {r});
  ASSERT_TRUE(st->saveRuns().ok());
  std::string text = recordFile();
  EXPECT_NE(text.find("\"files\": {\n  \"/d/a\": \"/d/.pellaro-moved/run-9/a\"\n },\n \"undo_pending\": true,\n"
                      " \"restore\": [\n  \"/d/a\"\n ],\n \"stayed\": [\n  \"/d/b\"\n ],\n"
                      " \"unfinished\": {\n  \"failed\": 2,\n  \"skipped\": 3\n },\n"
                      " \"undo_until\": \"2026-01-08T10:00:00+05:30\",\n"
                      " \"open_key\": \"open-5f2a\"\n}"),
            std::string::npos)
      << text;
  auto back = loadStore(dir.str());
  ASSERT_EQ(back->runs().size(), 1u);
  const LocalRun b = back->runs()[0];
  EXPECT_TRUE(b.undoPending);
  EXPECT_EQ(b.restore, r.restore);
  EXPECT_EQ(b.stayed, r.stayed);
  ASSERT_TRUE(b.unfinished);
  EXPECT_EQ(b.unfinished->failed, 2);
  EXPECT_EQ(b.unfinished->skipped, 3);
  EXPECT_EQ(b.undoUntil, r.undoUntil);
  EXPECT_EQ(b.openKey, "open-5f2a");
  EXPECT_FALSE(b.createdAsRead);

  // A created that did not decode is written back as it came, never as 0.
  for (const char* created : {R"("2026-01-01")", "1.5", "null"}) {
    oldRunsFile(std::string(R"([{"id":"r","created":)") + created + "}]");
    auto odd = loadStore(dir.str());
    ASSERT_TRUE(odd->saveRuns().ok());
    EXPECT_NE(recordFile().find(std::string("\"created\": ") + created), std::string::npos) << recordFile();
  }
}

// Each file of a run: after every other member, empty texts written but the
// optional ones (received id, digest, error) left out; read back leniently.
TEST_F(StoreTest, RunDocumentsRoundTripAndLeniency) {
  auto st = loadStore(dir.str());
  LocalRun r;
  r.id = "run-3";
  r.unfinished = RunCounts{1, 0};
  r.documents = {
      RunFile{"a, \"b\".pdf", "/d", "", "9f86d081", "c1", "ANK", "Ankit Traders", "invoice", "Invoice", "2024-25",
              "ANK_Ankit_Traders/Invoice", "moved", ""},
      RunFile{"bill.pdf", "", "f1", "", "c1", "ANK", "Ankit Traders", "", "", "", "", "failed", "The place is full."},
  };
  test::setRuns(*st, {r});
  ASSERT_TRUE(st->saveRuns().ok());
  const std::string text = recordFile();
  EXPECT_NE(text.find(" \"unfinished\": {\n  \"failed\": 1,\n  \"skipped\": 0\n },\n \"documents\": [\n  {\n"
                      "   \"name\": \"a, \\\"b\\\".pdf\",\n   \"folder\": \"/d\",\n   \"sha256\": \"9f86d081\",\n"
                      "   \"client_id\": \"c1\",\n   \"client_code\": \"ANK\",\n   \"client_name\": \"Ankit Traders\",\n"
                      "   \"type\": \"invoice\",\n   \"type_label\": \"Invoice\",\n   \"fy\": \"2024-25\",\n"
                      "   \"folder_path\": \"ANK_Ankit_Traders/Invoice\",\n   \"outcome\": \"moved\"\n  },\n  {\n"
                      "   \"name\": \"bill.pdf\",\n   \"folder\": \"\",\n   \"received_id\": \"f1\",\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   \"outcome\": \"failed\",\n   \"error\": \"The place is full.\"\n  }\n ]\n}"), std::string::npos)
      << text;
  auto back = loadStore(dir.str());
  ASSERT_EQ(back->runs().size(), 1u);
  ASSERT_EQ(back->runs()[0].documents.size(), 2u);
  EXPECT_EQ(runFileJSON(back->runs()[0].documents[0]), runFileJSON(r.documents[0]));
  EXPECT_EQ(runFileJSON(back->runs()[0].documents[1]), runFileJSON(r.documents[1]));

  // A run without files written has no member; odd entries and members are passed over.
  st->editRuns([](Store::Records& records) { records.find("run-3")->documents.clear(); });
  ASSERT_TRUE(st->saveRuns().ok());
  EXPECT_EQ(recordFile().find("documents"), std::string::npos);
  oldRunsFile(R"([{"id":"r","Documents":[7,{"NAME":"x.pdf","sha256":5,"outcome":"moved","extra":1},null]},
                              {"id":"s","documents":"none"}])");
  auto odd = loadStore(dir.str());
  ASSERT_EQ(odd->runs().size(), 2u);
  ASSERT_EQ(odd->runs()[0].documents.size(), 1u);
  EXPECT_EQ(odd->runs()[0].documents[0].name, "x.pdf");
  EXPECT_EQ(odd->runs()[0].documents[0].sha256, "");
  EXPECT_EQ(odd->runs()[0].documents[0].outcome, "moved");
  EXPECT_TRUE(odd->runs()[1].documents.empty());
}

// The index of files filed before follows every change of the records:
// the newest run not undone that moved the bytes, none once it is undone or
// taken off, one added later once it is saved; and it reads the same from
// the files of a later start.
TEST_F(StoreTest, FiledBeforeFollowsTheRecords) {
  const std::string d1(64, 'a'), d2(64, 'b');
  auto doc = [](const std::string& sha, const std::string& code, const char* outcome) {
    return RunFile{"x.pdf", "/d", "", sha, "c1", code, "Client " + code, "", "", "", "", outcome, ""};
  };
  LocalRun older{"run-1", 100, "/d", "", {}, false};
  older.documents = {doc(d1, "A", "moved")};
  LocalRun newer{"run-2", 200, "/d", "", {}, false};
  newer.documents = {doc(d1, "B", "moved"), doc(d2, "B", "failed")};
  auto st = loadStore(dir.str());
  test::setRuns(*st, {older, newer});
  ASSERT_TRUE(st->saveRuns().ok());
  auto run = [&](Store& s, const std::string& sha) {
    auto f = s.filedBefore(sha, "");
    return f ? f->run + " " + f->code : std::string("none");
  };
  EXPECT_EQ(run(*st, d1), "run-2 B");
  EXPECT_EQ(run(*st, d2), "none") << "a file that failed was never filed";
  EXPECT_EQ(run(*loadStore(dir.str()), d1), "run-2 B");

  st->editRuns([](Store::Records& records) {
    records.find("run-2")->undone = true;
    ASSERT_TRUE(records.save().ok());
  });
  EXPECT_EQ(run(*st, d1), "run-1 A") << "an undone run filed nothing";
  st->editRuns([](Store::Records& records) {
    std::uint64_t serial = 0;
    records.each([&](const LocalRun& r, std::size_t) {
      if (r.id == "run-1") serial = r.serial;
    });
    records.remove(serial);
    ASSERT_TRUE(records.save().ok());
  });
  EXPECT_EQ(run(*st, d1), "none");
  LocalRun later{"run-3", 300, "/d", "", {}, false};
  later.documents = {doc(d2, "C", "moved")};
  st->addRun(later);
  ASSERT_TRUE(st->saveRuns().ok());
  EXPECT_EQ(run(*st, d2), "run-3 C");
  EXPECT_EQ(run(*loadStore(dir.str()), d2), "run-3 C");
  EXPECT_EQ(run(*loadStore(dir.str()), d1), "none");

  // A record's file edited by hand is read as leniently as any.
  const std::string d3(64, 'c');
  for (const std::string& text :
       {"{\"id\":\"run-3\",\"Documents\":[7,{\"SHA256\":\"" + d3 + "\",\"Outcome\":\"moved\",\"client_code\":\"D\"}]}",
        "{\"id\":\"run-3\",\"documents\":[{\"sha256\":\"" + d3 + "\",\"outcome\":\"moved\",\"client_code\":\"D\","
        "\"name\":\"K\xe4se.pdf\"}]}"}) {
    SCOPED_TRACE(text);
    spit(test::savedRunFile(dir.path, 1), text);  // run-3's
    EXPECT_EQ(run(*loadStore(dir.str()), d3), "run-3 D");
  }
}

TEST_F(StoreTest, TokenIsNeverWrittenInPlainText) {
  auto st = loadStore(dir.str());
  ASSERT_TRUE(st->updateConfig([](Config& c) {
    c.token = "secret-token-123";
    return true;
  }).ok());
  std::string text = slurp(dir / "config.json");
  EXPECT_EQ(text.find("secret-token-123"), std::string::npos);
  EXPECT_EQ(loadStore(dir.str())->config().token, "secret-token-123");

  // Another user's (another key's) token does not decrypt: it is taken as it stands.
  TempDir otherKeys;
  test::setEnv("VINTOR_ORGANIZER_KEYFILE", otherKeys / "token.key");
  auto foreign = loadStore(dir.str());
  EXPECT_NE(foreign->config().token, "secret-token-123");
  EXPECT_FALSE(foreign->config().token.empty());
}

TEST_F(StoreTest, PlainTokenIsReadAndProtectedByTheNextSave) {
  spit(dir / "config.json", R"({"token":"plain-abc"})");
  auto st = loadStore(dir.str());
  EXPECT_EQ(st->config().token, "plain-abc");
  ASSERT_TRUE(st->saveConfig().ok());
  EXPECT_EQ(slurp(dir / "config.json").find("plain-abc"), std::string::npos);
  EXPECT_EQ(loadStore(dir.str())->config().token, "plain-abc");
}

TEST_F(StoreTest, ServerFromTheEnvironmentIsKeptByTheFirstSave) {
  test::setEnv("PELLARO_SERVER", "http://127.0.0.1:9");
  auto st = loadStore(dir.str());
  EXPECT_EQ(st->config().server, "http://127.0.0.1:9");
  ASSERT_TRUE(st->saveConfig().ok());
  test::unsetEnv("PELLARO_SERVER");
  EXPECT_EQ(loadStore(dir.str())->config().server, "http://127.0.0.1:9");
}

TEST_F(StoreTest, AtomicReplaceLeavesTargetWholeWhenTheTempCannotBeWritten) {
  ASSERT_TRUE(writeAtomic(dir / "runs.json", ojson::array({1})).ok());
  // A folder where the temporary file must go makes the write fail; the target stays.
  std::filesystem::create_directory(dir / "runs.json.tmp");
  EXPECT_TRUE(writeAtomic(dir / "runs.json", ojson::array({2})).failed());
  EXPECT_EQ(slurp(dir / "runs.json"), "[\n 1\n]");
}

TEST_F(StoreTest, AppDirRules) {
  test::setEnv("VINTOR_ORGANIZER_HOME", "/some/where");
  EXPECT_EQ(appDir(), "/some/where");
  test::unsetEnv("VINTOR_ORGANIZER_HOME");
  test::setEnv("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(appDir(), "/cfg/VintorFolderOrganizer");
  test::unsetEnv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  std::string saved = home ? home : "";
  test::unsetEnv("HOME");
  EXPECT_EQ(appDir(), "VintorFolderOrganizer");  // the folder of that name in the working directory
  if (!saved.empty()) test::setEnv("HOME", saved);
}

TEST_F(StoreTest, LoadCreatesTheFolderOwnerOnly) {
  std::string nested = dir / "a/b/app";
  loadStore(nested);
  EXPECT_EQ(modeOf(nested), 0700);
}

// ---- the journal of a running move ----

class JournalTest : public StoreTest {
 protected:
  // A run as the move job opens it, and a backup copy on disk for each file.
  LocalRun opened(const std::string& id) {
    LocalRun r;
    r.id = id;
    r.created = 1700000000;
    r.folder = "/docs";
    r.undoUntil = "2023-11-21T22:13:20Z";
    return r;
  }
  std::string copyOn(const std::string& base, const std::string& run, const std::string& name) {
    fs::path p = fs::path(base) / ".pellaro-moved" / run / name;
    fs::create_directories(p.parent_path());
    spit(p, "copy");
    return p.string();
  }
};

// A line that does not decode (cut short, or mangled) costs itself alone:
// the entries before and after it, the next run's opening too, still count.
TEST_F(JournalTest, ALineThatDoesNotDecodeIsSkippedAlone) {
  std::string a = copyOn(dir.str(), "run-1", "a.pdf"), b = copyOn(dir.str(), "run-2", "b.pdf");
  const std::vector<std::string> bad = {"{\"aside\":\"/docs/x.pdf\",\"co", "not json at all", "[1,2]", "\xff\xfe{"};
  for (const std::string& junk : bad) {
    SCOPED_TRACE(junk);
    fs::remove_all(dir.path / "runs");
    Journal j(dir.str());
    ASSERT_TRUE(j.opened(opened("run-1"), 0).ok());
    ASSERT_TRUE(j.settingAside({{"/docs/a.pdf", a}}).ok());
    // As a crash or a full disk leaves it: no line feed after the junk.
    std::ofstream(j.path(), std::ios::binary | std::ios::app) << "\n" << junk;
    ASSERT_TRUE(j.opened(opened("run-2"), 0).ok());
    ASSERT_TRUE(j.settingAside({{"/docs/b.pdf", b}}).ok());

    auto st = loadStore(dir.str());
    ASSERT_EQ(st->runs().size(), 2u);
    EXPECT_EQ(st->runs()[0].files, (std::map<std::string, std::string>{{"/docs/a.pdf", a}}));
    EXPECT_EQ(st->runs()[1].id, "run-2");
    EXPECT_EQ(st->runs()[1].files, (std::map<std::string, std::string>{{"/docs/b.pdf", b}}));
    EXPECT_EQ(st->runs()[1].undoUntil, "2023-11-21T22:13:20Z");
    EXPECT_FALSE(fs::exists(j.path())) << "folded into the records";
  }
}

// A full disk cuts a journal line in the middle (a real short write, on a
// small tmpfs): the next run, once there is room again, still gets a record
// of its own, with its copies, and nothing of it lands in the earlier run.
TEST_F(JournalTest, ALineCutByAFullDiskNeverGluesOntoTheNextRun) {
  TempDir mnt;
  std::unique_ptr<test::Child> mount;
  int status = -1;
  if (test::Child::start({.args = {"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt.str()}}, mount).failed() ||
      mount->wait(status).failed() || status != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (it needs root)";
  struct Unmount {
    std::string at;
    ~Unmount() {
      std::unique_ptr<test::Child> u;
      int st = 0;
      if (test::Child::start({.args = {"umount", at}}, u).ok()) EXPECT_TRUE(u->wait(st).ok());
    }
  } unmount{mnt.str()};

  std::string b = copyOn(mnt.str(), "run-2", "b.pdf");
  Journal j(mnt.str());
  ASSERT_TRUE(j.opened(opened("run-1"), 0).ok());
  {
    // Everything left but the rest of the journal's first page.
    std::ofstream fill(mnt.path / "filler", std::ios::binary);
    std::string block(4096, 'f');
    while (fill.write(block.data(), std::streamsize(block.size()))) fill.flush();
  }
  // A line longer than the room left in that page: part of it goes down.
  std::string longCopy = "/docs/.pellaro-moved/run-1/" + std::string(6000, 'n') + ".pdf";
  ASSERT_TRUE(j.settingAside({{"/docs/long.pdf", longCopy}}).failed()) << "the disk is full";
  std::string torn = slurp(j.path());
  ASSERT_GT(torn.size(), 100u) << "part of the line was written";
  ASSERT_EQ(torn.find(".pdf\"}"), std::string::npos) << "the line is cut short";

  fs::remove(mnt.path / "filler");
  ASSERT_TRUE(j.opened(opened("run-2"), 0).ok());
  ASSERT_TRUE(j.settingAside({{"/docs/b.pdf", b}}).ok());

  auto st = loadStore(mnt.str());
  ASSERT_EQ(st->runs().size(), 2u);
  EXPECT_EQ(st->runs()[0].id, "run-1");
  EXPECT_TRUE(st->runs()[0].files.empty());
  EXPECT_EQ(st->runs()[1].id, "run-2");
  EXPECT_EQ(st->runs()[1].files, (std::map<std::string, std::string>{{"/docs/b.pdf", b}}));
}

}  // namespace
}  // namespace vintor

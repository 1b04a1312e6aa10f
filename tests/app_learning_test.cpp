// Learning from the user's choices: the name patterns, when a remembered
// choice is used, how it is strengthened, contradicted, weakened and
// forgotten, its file, and the whole way through a scan, a correction and
// a move against the service simulator.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/learning.h"
#include "store/choices.h"
#include "support/app_harness.h"
#include "support/records.h"
#include "support/sim.h"
#include "support/tempdir.h"

namespace vintor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(NamePattern, WhatStaysOfANameFromMonthToMonth) {
  const std::pair<const char*, const char*> cases[] = {
      {"HDFC stmt 03-2025.pdf", "hdfc stmt"},
      {"HDFC_stmt_2025-04.PDF", "hdfc stmt"},
      {"hdfc-stmt-20250515.pdf", "hdfc stmt"},
      {"Salary slip March 2025 Rohit.pdf", "salary slip rohit"},
      {"Salary slip Apr-2025 Rohit.pdf", "salary slip rohit"},
      {"INV-0042 Gupta Traders.jpg", "inv gupta traders"},
      {"inv0043 gupta traders.jpg", "inv gupta traders"},
      {"  Rent   receipt (2).pdf", "rent receipt"},
      {"Kontoauszug Januar 2025.pdf", "kontoauszug januar"},
      {"Выписка 05.2025.pdf", "выписка"},
      {"ВЫПИСКА 06.2025.pdf", "выписка"},
      {"2025-03-15.pdf", ""},
      {"README", "readme"},
      {".pdf", "pdf"},
  };
  for (const auto& [name, pattern] : cases) EXPECT_EQ(namePattern(name), pattern) << name;
}

FileKeys named(const std::string& pattern) { return FileKeys{pattern, "", ""}; }

TEST(RememberedChoices, UsedOnceFiledSoTwiceAndLetGoAsTheUserSays) {
  std::vector<Remembered> list;
  learn(list, {"hdfc stmt", "", "/docs"}, "c1", "bank", "HDFC stmt 01-2025.pdf", 100);
  EXPECT_FALSE(choiceFor(list, named("hdfc stmt"))) << "once is not a habit";
  learn(list, {"hdfc stmt", "", "/docs"}, "c1", "bank", "HDFC stmt 02-2025.pdf", 200);
  auto m = choiceFor(list, named("hdfc stmt"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->clientID, "c1");
  EXPECT_EQ(m->type, "bank");
  EXPECT_EQ(m->times, 2);
  EXPECT_EQ(m->example, "HDFC stmt 02-2025.pdf");
  EXPECT_TRUE(choiceFor(list, FileKeys{"", "", "/docs"})) << "the folder learnt it too";
  EXPECT_FALSE(choiceFor(list, named("icici stmt")));

  // Filed elsewhere once: contradicted, it starts again from one, and a key
  // that was contradicted takes four in a row.
  learn(list, named("hdfc stmt"), "c2", "bank", "HDFC stmt 03-2025.pdf", 300);
  EXPECT_FALSE(choiceFor(list, named("hdfc stmt")));
  for (int month = 4; month <= 6; ++month) {
    EXPECT_FALSE(choiceFor(list, named("hdfc stmt"))) << "month " << month;
    learn(list, named("hdfc stmt"), "c2", "bank", "HDFC stmt.pdf", 100 * month);
  }
  ASSERT_TRUE(choiceFor(list, named("hdfc stmt")));
  EXPECT_EQ(choiceFor(list, named("hdfc stmt"))->clientID, "c2");
  learn(list, named("hdfc stmt"), "c2", "bank", "HDFC stmt.pdf", 700);

  // Corrected away from it: one more filing needed; twice in a row: gone.
  EXPECT_TRUE(weaken(list, "name", "hdfc stmt"));
  ASSERT_TRUE(choiceFor(list, named("hdfc stmt"))) << "5 filings stand one correction";
  EXPECT_TRUE(weaken(list, "name", "hdfc stmt"));
  EXPECT_FALSE(choiceFor(list, named("hdfc stmt")));
  EXPECT_FALSE(weaken(list, "name", "hdfc stmt")) << "forgotten";

  // The name before the sender before the folder; forgotten at the user's word.
  learn(list, {"bill", "Rao", "/in/rao"}, "c3", "invoice", "bill 1.pdf", 600);
  learn(list, {"bill", "Rao", "/in/rao"}, "c3", "invoice", "bill 2.pdf", 700);
  learn(list, {"", "", "/in/rao"}, "c4", "invoice", "x.pdf", 800);
  EXPECT_EQ(choiceFor(list, {"bill", "", "/in/rao"})->by, "name");
  EXPECT_TRUE(forget(list, "name", "bill"));
  EXPECT_EQ(choiceFor(list, {"bill", "Rao", ""})->by, "sender");
  EXPECT_FALSE(choiceFor(list, {"", "", "/in/rao"})) << "the folder was contradicted by c4";
}

TEST(RememberedChoices, AnItemTakesTheChoiceUnlessTheServiceWasSureOfIt) {
  std::vector<Remembered> list;
  for (int i = 0; i < 3; ++i) learn(list, named("hdfc stmt"), "c1", "bank", "HDFC stmt.pdf", i);
  struct Case {
    const char* what;
    std::string client, type;
    bool sure;
    bool taken;
  } cases[] = {
      {"nothing found", "", "", false, true},
      {"unsure of another client", "c2", "bank", false, true},
      {"sure of another client", "c2", "bank", true, true},
      {"sure of the same", "c1", "bank", true, false},
      {"unsure of the same", "c1", "bank", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Item it;
    it.name = "HDFC stmt 07-2025.pdf";
    it.path = "/docs/" + it.name;
    it.clientID = c.client;
    it.type = c.type;
    it.fy = "2025-26";
    takeRemembered(it, list, keysOf(it, "/docs"), c.sure);
    EXPECT_EQ(!it.beforeBy.empty(), c.taken);
    EXPECT_EQ(it.clientID, "c1");
    EXPECT_EQ(it.type, "bank");
    EXPECT_EQ(it.fy, "2025-26") << "the year stays the service's";
    if (c.taken) {
      EXPECT_EQ(it.serviceClientID, c.client);
      EXPECT_EQ(it.beforeTimes, 3);
    }
  }
}

// Two statements moved from a folder of many clients' files teach the folder
// a client, which fills in what the service could not say but never stands
// over what it was sure of.
TEST(RememberedChoices, AFoldersChoiceNeverStandsOverASureSuggestion) {
  std::vector<Remembered> list;
  for (int i = 0; i < 2; ++i) learn(list, {"hdfc stmt", "", "/docs"}, "c2", "bank", "HDFC stmt.pdf", i);
  Item sure;
  sure.name = "ANK invoice 7.pdf";
  sure.clientID = "c1";
  sure.type = "invoice";
  takeRemembered(sure, list, keysOf(sure, "/docs"), true);
  EXPECT_EQ(sure.beforeBy, "");
  EXPECT_EQ(sure.clientID, "c1");
  EXPECT_EQ(sure.type, "invoice");
  Item unsure;
  unsure.name = "scan 7.pdf";
  takeRemembered(unsure, list, keysOf(unsure, "/docs"), false);
  EXPECT_EQ(unsure.beforeBy, "folder");
  EXPECT_EQ(unsure.clientID, "c2");
}

TEST(ChoiceFile, PerAccountBoundedAndReadLeniently) {
  test::TempDir dir;
  {
    ChoiceStore st(dir.str());
    ASSERT_TRUE(st.change("acct A", [](std::vector<Remembered>& l) {
      for (int i = 0; i < int(ChoiceStore::kMost) + 5; ++i)
        l.push_back(Remembered{"name", "p" + std::to_string(i), "c1", "bank", "x.pdf", 1, 1000 + i, 0, 0});
      return true;
    }).ok());
    ASSERT_TRUE(st.change("acct B", [](std::vector<Remembered>& l) {
      l.push_back(Remembered{"sender", "Rao", "c9", "invoice", "y.pdf", 4, 5, 0, 0});
      return true;
    }).ok());
  }
  ChoiceStore again(dir.str());
  auto a = again.of("acct A");
  EXPECT_EQ(a.size(), ChoiceStore::kMost);
  for (const auto& r : a) EXPECT_GE(r.last, 1005) << "the least recently used went first";
  ASSERT_EQ(again.of("acct B").size(), 1u);
  EXPECT_EQ(again.of("acct B")[0].clientID, "c9");
  EXPECT_TRUE(again.of("acct C").empty());

  // A broken entry and an odd byte cost only themselves; the file is kept
  // beside at the next save.
  test::spit(dir.path / "choices.json",
             std::string(R"({"accounts":[{"account":"acct B","choices":[{"by":"name","key":"rent )") + "\xff" +
                 R"(","client_id":"c1"},)" +
                 R"({"by":"name"},"not an object",{"by":"folder","key":"/d","client_id":"c2","times":"many"}]}]})");
  ChoiceStore lenient(dir.str());
  auto b = lenient.of("acct B");
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].clientID, "c2");
  EXPECT_EQ(b[1].times, 0);
  ASSERT_TRUE(lenient.change("acct B", [](std::vector<Remembered>&) { return true; }).ok());
  EXPECT_TRUE(fs::exists(dir.path / "choices.json.unreadable"));
}

const char* kFixture = R"({
  "business": "Mehta & Co", "place": {"kind": "drive", "name": "Mehta Drive"},
  "ai": {"available": false, "on": false, "used": 0, "limit": 0},
  "years": false, "people": "clients", "code_label": "PAN", "latest": "", "undo_days": 7,
  "clients": [{"id": "c1", "code": "SHT", "name": "Sharma Textiles"},
              {"id": "c2", "code": "RAO", "name": "Rao Pharma"}],
  "types": [{"code": "bank", "label": "Bank statement", "keywords": ["statement"]}],
  "pairing_codes": [], "received": []
})";

// A month: the statement comes, the service does not know its client, the
// user sets it and moves it. From the third month it comes as before, and
// a correction away from it twice forgets it. Nothing of it goes to the service.
TEST(LearningFromCorrections, AFileFiledTheSameWayTwiceComesAsBeforeTheThirdTime) {
  test::Sim sim(kFixture);
  test::AppHarness h(sim.url(), sim.addToken("learn-token"));
  h.app->refresh();
  test::TempDir docs;
  auto monthOf = [&](int month) {
    const std::string name = "HDFC stmt " + std::to_string(month) + "-2025.pdf";
    test::spit(docs.path / name, "statement of month " + std::to_string(month));
    auto r = h.post("/api/scan", json{{"folder", docs.str()}, {"received", false}});
    EXPECT_EQ(r.status, 200) << r.body;
    json s = h.waitNotBusy();
    EXPECT_EQ(s["items"].size(), 1u);
    return s["items"][0];
  };
  auto correctAndMove = [&](const json& it, const json& change) {
    json c = change;
    c["id"] = it["id"];
    EXPECT_EQ(h.post("/api/item", c).status, 200);
    EXPECT_EQ(h.post("/api/move", json{{"ids", {it["id"]}}}).status, 200);
    h.waitNotBusy();
    h.app->waitIdle();
  };
  for (int month = 1; month <= 2; ++month) {
    json it = monthOf(month);
    EXPECT_FALSE(it.contains("before_by")) << "month " << month;
    correctAndMove(it, {{"client_id", "c1"}, {"type", "bank"}});
  }
  json third = monthOf(3);
  EXPECT_EQ(third["before_by"], "name");
  EXPECT_EQ(third["before_key"], "hdfc stmt");
  EXPECT_EQ(third["before_times"], 2);
  EXPECT_EQ(third["client_id"], "c1");
  EXPECT_EQ(third["type"], "bank");
  EXPECT_EQ(third["service_client_id"], "");
  EXPECT_EQ(third["service_type"], "") << "the service finds no type in \"stmt\"";
  auto listed = h.get("/api/choices").json()["choices"];
  EXPECT_EQ(listed.size(), 2u) << listed.dump() << ": by name and by folder";

  // Back to the service's suggestion: the choice is weaker, and the file
  // holds what the service said, not as the user's own choice.
  auto back = h.post("/api/item", json{{"id", third["id"]}, {"use_service", true}});
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.json()["client_id"], "");
  EXPECT_FALSE(back.json().contains("before_by"));
  EXPECT_FALSE(back.json().contains("user_set"));
  correctAndMove(third, {{"client_id", "c2"}, {"type", "bank"}});  // contradicted: Rao now
  json fourth = monthOf(4);
  EXPECT_FALSE(fourth.contains("before_by")) << "contradicted, and once is not a habit: " << fourth.dump();

  // Forgotten at the user's word.
  ASSERT_EQ(h.post("/api/choices/forget", json{{"by", "folder"}, {"key", docs.str()}}).status, 200);
  EXPECT_EQ(h.post("/api/choices/forget", json{{"by", "folder"}, {"key", docs.str()}}).status, 404);

  // Never sent: the service's requests carry no key or member of it.
  for (const auto& r : sim.requests()) {
    EXPECT_EQ(r["path"].get<std::string>().find("choice"), std::string::npos);
    EXPECT_EQ(r.dump().find("before_"), std::string::npos) << r.dump();
  }
}

}  // namespace
}  // namespace vintor

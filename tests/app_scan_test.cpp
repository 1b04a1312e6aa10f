// The scan: starting it, the suggestion requests the job sends, cancel, one
// job at a time, the received files and their count.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/scan_read.h"
#include "files/files.h"
#include "platform/file.h"
#include "service/encode.h"
#include "store/store.h"
#include "support/app_harness.h"
#include "support/digest.h"
#include "support/file_modes.h"
#include "support/sim.h"

namespace vintor {
namespace {

using test::AppHarness;
using test::Sim;
using test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

// The unit for the size cases below, and the most that writeFile holds in memory at once.
constexpr std::size_t kMiB = 1024 * 1024;

// The tests count on these values: four received files, one client whose code ANK appears in the
// file names, and one type found by the word invoice. The created_at values differ on purpose. f1
// is in UTC, f2 is no date, f3 is empty, and f4 has a fraction and an offset: 15:30:00.5 at +05:30
// is 10:00:00.5 UTC, so f1 and f4 share the same whole second.
const char* kFixture = R"({
  "business": "Mehta & Co",
  "place": {"kind": "drive", "name": "Mehta Google Drive"},
  "ai": {"available": true, "on": true, "used": 0, "limit": 500},
  "years": true, "people": "clients", "code_label": "PAN", "latest": "",
  "undo_days": 7,
  "clients": [{"id": "c1", "code": "ANK", "name": "Ankit Traders"}],
  "types": [{"code": "invoice", "label": "Invoice", "keywords": ["invoice", "bill"]}],
  "pairing_codes": [],
  "received": [
    {"id": "f1", "file_name": "ANK invoice 2024-05-01.pdf", "client_name": "Ankit",
     "created_at": "2026-12-01T10:00:00Z", "content_type": "application/pdf", "text": "%PDF-1.4 a"},
    {"id": "f2", "file_name": "voice note.ogg", "client_name": "Ankit",
     "created_at": "yesterday", "content_type": "audio/ogg", "text": "OggS"},
    {"id": "f3", "file_name": "photo.JPG", "client_name": "Bela",
     "created_at": "", "content_type": "image/jpeg", "text": "jpeg"},
    {"id": "f4", "file_name": "scan.png", "client_name": "Bela",
     "created_at": "2026-12-01T15:30:00.5+05:30", "content_type": "image/png", "text": "png"}
  ]
})";

// Makes a file of exactly size bytes, replacing one already there. The path is taken as UTF-8, so
// names with umlauts work. A size of 0 leaves an empty file, as the loop does not run.
void writeFile(const std::string& path, std::size_t size, char fill = 'x') {
  std::ofstream out(fs::u8path(path), std::ios::binary);
  std::string chunk(std::min<std::size_t>(size, kMiB), fill);
  // The last write is cut to what is left. For 8 MiB + 1 that means eight full chunks and then a
  // single byte, which is what the test of the size limit needs.
  for (std::size_t left = size; left > 0;) {
    std::size_t n = std::min(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// The suggestion requests the simulator received, in order.
std::vector<json> suggestRequests(Sim& sim) {
  // Copies, so a caller can keep pointers from requestFor into its own vector while the simulator
  // goes on recording.
  std::vector<json> out;
  for (const auto& r : sim.requests())
    if (r["path"] == "/api/organizer/suggest") out.push_back(r);
  return out;
}

// Finds a request by its file name as sent, which is percent-encoded. The pointer leads into reqs
// and lives only as long as that vector; it is null when no request carries the name.
const json* requestFor(const std::vector<json>& reqs, const std::string& name) {
  const std::string encoded = pathSegmentEscape(name);
  for (const auto& r : reqs)
    if (r["headers"].value("x-file-name", "") == encoded) return &r;
  return nullptr;
}

// The pointer leads into state, so pass a named value that outlives it and not a temporary. An
// empty list arrives as null and not as an empty array, hence the check before the loop.
const json* itemNamed(const json& state, const std::string& name) {
  if (!state["items"].is_array()) return nullptr;
  for (const auto& it : state["items"])
    if (it["name"] == name) return &it;
  return nullptr;
}

// The members are built in the order they stand: the token comes from the simulator, and the
// harness needs both its address and the token. Keep that order when adding members.
struct ScanTest : ::testing::Test {
  Sim sim{kFixture};
  std::string token = sim.addToken();
  AppHarness h{sim.url(), token};
  TempDir dir;

  // The reply only says whether the job started. The files are read after it, so a test must call
  // waitNotBusy before it looks at results.
  test::Reply scanFolder(const std::string& folder) {
    return h.post("/api/scan", json{{"folder", folder}, {"received", false}});
  }
  test::Reply scanReceived() { return h.post("/api/scan", json{{"received", true}}); }
  // Loads the store again from the home folder, so it shows what was written to disk and not what
  // the running app remembers.
  std::string lastFolderSaved() {
    return loadStore(h.home.str())->config().folder;
  }
};

// Checks per file what goes out: the type header, the token, and either the content or the mark
// that only the name is sent.
TEST_F(ScanTest, RequestHeadersAndBodiesPerFile) {
  struct Case {
    std::string name;
    std::size_t size;
    std::string type;
    bool nameOnly;
  };
  // Two things decide whether content is sent: the kind of file and its size. A PDF of exactly 8
  // MiB still goes out whole and one byte more makes it name only, while the docx and txt files
  // are name only at a few bytes. Photo.JPEG shows that the case of the extension does not matter.
  const Case cases[] = {
      {"ANK invoice 2024-05-01.pdf", 1000, "application/pdf", false},
      {"Müller Rechnung é.png", 10, "image/png", false},
      {"exact.pdf", 8 * kMiB, "application/pdf", false},
      {"over.pdf", 8 * kMiB + 1, "application/pdf", true},
      {"report.docx", 10, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", true},
      {"Photo.JPEG", 20, "image/jpeg", false},
      {"notes.txt", 5, "text/plain", true},
      {"a;b,c?d#e.gif", 7, "image/gif", false},
  };
  for (const auto& c : cases) writeFile(dir / c.name, c.size);
  // Not one of the cases, so the totals below also prove that a file of this kind is not listed.
  writeFile(dir / "ignored.exe", 10);

  auto r = scanFolder(dir.str());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["total"], std::size(cases));
  json s = h.waitNotBusy();
  EXPECT_EQ(s["done"], std::size(cases));
  EXPECT_EQ(s["busy"], "");

  auto reqs = suggestRequests(sim);
  ASSERT_EQ(reqs.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json* req = requestFor(reqs, c.name);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ((*req)["method"], "POST");
    EXPECT_EQ((*req)["headers"].value("content-type", ""), c.type);
    EXPECT_EQ((*req)["headers"].value("authorization", ""), "Bearer " + token);
    if (c.nameOnly) {
      EXPECT_EQ((*req)["headers"].value("x-name-only", ""), "1");
      // The header alone is not enough: the content must really have stayed behind.
      EXPECT_EQ((*req)["body_length"], 0);
    } else {
      EXPECT_FALSE((*req)["headers"].contains("x-name-only"));
      EXPECT_EQ((*req)["body_length"], c.size);
    }
    const json* it = itemNamed(s, c.name);
    ASSERT_NE(it, nullptr);
    EXPECT_TRUE((*it)["read"]);
  }
  // Space as %20, each byte of a non-ASCII letter as %XX.
  EXPECT_NE(requestFor(reqs, "Müller Rechnung é.png"), nullptr);
  // requestFor encodes the name with the same function as the app, so a wrong encoding could match
  // itself. These written-out strings pin the format independently.
  EXPECT_EQ(pathSegmentEscape("Müller Rechnung é.png"), "M%C3%BCller%20Rechnung%20%C3%A9.png");
  EXPECT_EQ(pathSegmentEscape("a;b,c?d#e.gif"), "a%3Bb%2Cc%3Fd%23e.gif");

  // The simulator's suggestion lands on the item; AI only where bytes went.
  const json* ank = itemNamed(s, "ANK invoice 2024-05-01.pdf");
  // The name holds both the client code and a keyword of the type, which is what makes the
  // simulator sure.
  EXPECT_EQ((*ank)["client_id"], "c1");
  EXPECT_EQ((*ank)["type"], "invoice");
  EXPECT_EQ((*ank)["confidence"], "sure");
  EXPECT_TRUE((*ank)["ai"]);
  const json* docx = itemNamed(s, "report.docx");
  EXPECT_FALSE((*docx)["ai"]);
  // No client found: the service's null reads as "".
  EXPECT_EQ((*docx)["client_id"], "");
}

TEST_F(ScanTest, FileThatVanishesAfterListingIsAskedAboutWithoutContent) {
  // The names sort in the order the job takes them, so the first file is in flight while the
  // second is removed.
  writeFile(dir / "a first.pdf", 100);
  writeFile(dir / "b second.pdf", 100);
  sim.fault({{"path", "/api/organizer/suggest"}, {"delay_ms", 600}});
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  fs::remove(dir / "b second.pdf");  // the first request is still held by the delay
  json s = h.waitNotBusy();
  auto reqs = suggestRequests(sim);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["body_length"], 100);
  const json* b = requestFor(reqs, "b second.pdf");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((*b)["body_length"], 0);
  // An unreadable file is told apart from a name-only one: both send no bytes, but only the latter
  // carries this header.
  EXPECT_FALSE((*b)["headers"].contains("x-name-only"));
  EXPECT_EQ(s["done"], 2);
  EXPECT_TRUE((*itemNamed(s, "b second.pdf"))["read"]);
}

// A pipe put in a listed file's place while the job runs: it is asked about
// without content, as a file that cannot be read, and the job does not wait
// on it for a writer.
TEST_F(ScanTest, PipeInAListedFilesPlaceIsNotWaitedOn) {
  writeFile(dir / "a first.pdf", 100);
  writeFile(dir / "b second.pdf", 100);
  // The third file stands behind the pipe, so its full 100 bytes in the request show that the job
  // got past the pipe and went on reading normally.
  writeFile(dir / "c third.pdf", 100);
  sim.fault({{"path", "/api/organizer/suggest"}, {"delay_ms", 600}});
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  const std::string pipe = dir / "b second.pdf";
  fs::remove(pipe);  // the first request is still held by the delay
  ASSERT_EQ(test::makeFifo(pipe).msg, "");
  // The wait is bounded at ten seconds and can come back with the job still busy, which the next
  // line checks.
  json s = h.waitNotBusy(10000);
  if (s["busy"] != "") {
    // Let a job stuck on the pipe go, so the test ends with a failure, not a hang.
    std::ofstream(pipe, std::ios::binary) << "x";
    ADD_FAILURE() << "the scan waits on a pipe";
    s = h.waitNotBusy();
  }
  EXPECT_EQ(s["done"], 3);
  auto reqs = suggestRequests(sim);
  ASSERT_EQ(reqs.size(), 3u);
  const json* b = requestFor(reqs, "b second.pdf");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((*b)["body_length"], 0);
  EXPECT_FALSE((*b)["headers"].contains("x-name-only"));
  EXPECT_EQ((*requestFor(reqs, "c third.pdf"))["body_length"], 100);
}

// Anyone who can write into a shared folder could otherwise have any file
// the user can read sent to the service by putting a link to it there.
TEST_F(ScanTest, ALinkToAFileOutsideTheFolderIsNeitherScannedNorMoved) {
  // The target lies in a separate folder, and its name would match a client and a type. Only its
  // being a link can keep it out of the list.
  TempDir outside;
  const std::string secret = "the user's private key, never to leave this computer";
  std::ofstream(fs::u8path(outside / "ANK invoice secret.pdf"), std::ios::binary) << secret;
  writeFile(dir / "ANK invoice real.pdf", 100);
  const std::string link = dir / "ANK invoice link.pdf";
  fs::create_symlink(fs::u8path(outside / "ANK invoice secret.pdf"), fs::u8path(link));

  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  json s = h.waitNotBusy();
  ASSERT_TRUE(s["items"].is_array());
  ASSERT_EQ(s["items"].size(), 1u);
  EXPECT_EQ(s["items"][0]["name"], "ANK invoice real.pdf");
  EXPECT_EQ(s.value("left_out", ""), "Left out: 1 link, which is never read or moved.");

  // A move of everything there is, and of the id the link would have had.
  json ids = json::array({s["items"][0]["id"], idOf(link)});
  // Two ids are posted but one file is moved: the link's id matches nothing in the list, and
  // naming it does not bring it in.
  ASSERT_EQ(h.post("/api/move", json{{"ids", ids}}).status, 200);
  s = h.waitNotBusy();
  ASSERT_TRUE(s["last"].is_object()) << s.dump();
  EXPECT_EQ(s["last"]["moved"], 1);

  // The link itself must also stay where it was, and its target keep its bytes.
  EXPECT_TRUE(fs::is_symlink(fs::u8path(link)));
  EXPECT_EQ(test::slurp(fs::u8path(outside / "ANK invoice secret.pdf")), secret);
  const std::string secretDigest = test::sha256Hex(secret);
  // Goes through every request and not just the suggestions, so an upload made by the move would
  // be caught too. The digest finds the content whatever name it was sent under, and the name
  // check catches a request that sent no content.
  for (const auto& r : sim.requests()) {
    EXPECT_NE(r.value("body_sha256", ""), secretDigest) << r["path"];
    EXPECT_NE(r["headers"].value("x-file-name", ""), pathSegmentEscape("ANK invoice link.pdf")) << r["path"];
  }
}

TEST_F(ScanTest, AFileReplacedByALinkAfterTheListingIsNotRead) {
  TempDir outside;
  const std::string secret = "private bytes from outside the folder";
  std::ofstream(fs::u8path(outside / "secret.pdf"), std::ios::binary) << secret;
  writeFile(dir / "a first.pdf", 100);
  writeFile(dir / "b second.pdf", 100);
  sim.fault({{"path", "/api/organizer/suggest"}, {"after", "hold"}});
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  // Once the first request is held, the listing is over and the second file has not been opened
  // yet. Swapping it before this point could let the listing itself leave the link out, and the
  // test would no longer reach the read.
  ASSERT_TRUE(sim.waitHeld("/api/organizer/suggest"));
  const std::string swapped = dir / "b second.pdf";
  fs::remove(fs::u8path(swapped));
  fs::create_symlink(fs::u8path(outside / "secret.pdf"), fs::u8path(swapped));
  // The swap has to be complete before the release, because the job goes on to the second file as
  // soon as the first answer arrives.
  sim.clearFaults();
  sim.release();
  json s = h.waitNotBusy();
  EXPECT_EQ(s["done"], 2);
  auto reqs = suggestRequests(sim);
  const json* b = requestFor(reqs, "b second.pdf");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((*b)["body_length"], 0) << "asked about without content, as a file that cannot be read";
}

// The fault names no count and is used up by one request, so the first file fails and the other
// two get normal answers.
TEST_F(ScanTest, FailedSuggestionIsRecordedAndTheJobGoesOn) {
  writeFile(dir / "ANK invoice 1.pdf", 10);
  writeFile(dir / "ANK invoice 2.pdf", 10);
  writeFile(dir / "ANK invoice 3.pdf", 10);
  sim.fault({{"path", "/api/organizer/suggest"}, {"status", 500}, {"error", "Suggestions are down."}});
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  json s = h.waitNotBusy();
  EXPECT_EQ(s["done"], 3);
  const json* first = itemNamed(s, "ANK invoice 1.pdf");
  EXPECT_TRUE((*first)["read"]);
  EXPECT_EQ((*first)["confidence"], "none");
  EXPECT_EQ((*first)["note"], "Suggestions are down.");
  // The service did answer, with an error, so the kind is refused. A dropped connection gives
  // unreachable instead, as in the test that reads failed files again.
  EXPECT_EQ((*first)["ask_failure"], "refused");
  EXPECT_EQ((*first)["client_id"], "");
  EXPECT_EQ((*first)["type"], "");
  EXPECT_EQ((*first)["fy"], "");
  for (const char* name : {"ANK invoice 2.pdf", "ANK invoice 3.pdf"}) {
    const json* it = itemNamed(s, name);
    EXPECT_TRUE((*it)["read"]) << name;
    EXPECT_EQ((*it)["client_id"], "c1") << name;
    EXPECT_EQ((*it)["confidence"], "sure") << name;
  }
}

// Each case must end as a read item with confidence none, a short note and no client, whether the
// call failed or the answer made no sense.
TEST_F(ScanTest, UnusableSuggestionAnswersCountAsFailedCalls) {
  struct Case {
    json fault;
    std::string note;  // "" : our short message for an answer that could not be read
  };
  // Opens a JSON string and never closes it, so the parser runs through 200000 characters before
  // it fails. The note has to stay under 80 bytes, which rules out quoting the answer in it.
  const std::string cutInAString = R"({"note":")" + std::string(200000, 'n');
  // The two kUnreadable cases are valid JSON of the wrong shape. One has a usable client_id beside
  // a number where ai should be, and the check at the end of the loop shows that such an answer is
  // dropped whole and not used in part. In the last case the service's own text is kept, cut to
  // kShownChars and closed with an ellipsis, which is three bytes in UTF-8.
  const Case cases[] = {
      {{{"status", 502}}, "Pellaro answered 502"},
      {{{"drop", true}, {"times", 0}}, kNoInternet},  // every try, so a retry meets it too
      {{{"raw", "<html>proxy</html>"}}, ""},
      {{{"raw", cutInAString}}, ""},
      {{{"raw", R"({"client_id":"c1","ai":5})"}}, kUnreadable},
      {{{"raw", R"(["sure"])"}}, kUnreadable},
      {{{"status", 500}, {"error", std::string(100000, 'e')}}, std::string(kShownChars, 'e') + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.dump());
    // A new folder for each case, so the list holds one item and items[0] is surely the file just
    // asked about.
    TempDir d;
    writeFile(d / "one.pdf", 10);
    json f = c.fault;
    f["path"] = "/api/organizer/suggest";
    sim.fault(f);
    ASSERT_EQ(scanFolder(d.str()).status, 200);
    json s = h.waitNotBusy();
    const json& it = s["items"][0];
    EXPECT_TRUE(it["read"]);
    EXPECT_EQ(it["confidence"], "none");
    if (c.note.empty()) {
      const std::string note = it["note"];
      EXPECT_EQ(note.rfind("Pellaro's answer could not be read", 0), 0u) << note.substr(0, 100);
      EXPECT_LT(note.size(), 80u);
    } else {
      EXPECT_EQ(it["note"], c.note);
    }
    EXPECT_EQ(it["client_id"], "");
    // The fault with times 0 is never used up and would otherwise reach into the next case.
    sim.clearFaults();
  }
}

// Only the long texts are shortened. The answer still counts as a good one, so its client stays on
// the item.
TEST_F(ScanTest, LongSuggestionTextsAreCut) {
  writeFile(dir / "one.pdf", 10);
  const std::string longText(5000, 'a');
  sim.fault({{"path", "/api/organizer/suggest"},
             {"raw", json{{"client_id", "c1"}, {"note", longText}, {"ai_name", longText}}.dump()}});
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  json it = h.waitNotBusy()["items"][0];
  const std::string cut = std::string(kShownChars, 'a') + "\xE2\x80\xA6";
  EXPECT_EQ(it["note"], cut);
  EXPECT_EQ(it["ai_name"], cut);
  EXPECT_EQ(it["client_id"], "c1");
}

TEST_F(ScanTest, CancelWhileTheThirdFileIsInFlight) {
  for (int i = 0; i < 10; ++i) writeFile(dir / ("file" + std::to_string(i) + ".pdf"), 10);
  // Two answers as usual, then the third held back until the cancel is in.
  sim.fault({{"path", "/api/organizer/suggest"}, {"delay_ms", 1}, {"times", 2}});
  // Faults on the same path are used in the order they were set: the first covers two requests,
  // then this one holds the third.
  sim.fault({{"path", "/api/organizer/suggest"}, {"after", "hold"}});
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  ASSERT_TRUE(sim.waitHeld("/api/organizer/suggest"));
  EXPECT_EQ(h.state()["done"], 2);
  // The cancel has to be in before the release, or the job could start on a fourth file. A cancel
  // does not throw away the file in flight: its answer is still recorded, so done goes from 2 to 3
  // and 10 - 3 = 7 files stay unread.
  auto c = h.post("/api/cancel");
  sim.release();
  ASSERT_EQ(c.status, 200);
  json s = h.waitNotBusy();
  EXPECT_EQ(s["busy"], "");
  EXPECT_EQ(s["done"], 3);
  EXPECT_EQ(s["total"], 10);
  int unread = 0;
  for (const auto& it : s["items"]) {
    if (!it["read"]) {
      ++unread;
      EXPECT_EQ(it["confidence"], "");
      EXPECT_EQ(it["client_id"], "");
    }
  }
  EXPECT_EQ(unread, 7);
  // No request went out for the seven files left.
  EXPECT_EQ(suggestRequests(sim).size(), 3u);

  // The next scan starts with cancel cleared and runs to the end.
  sim.clearFaults();
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  EXPECT_EQ(h.waitNotBusy()["done"], 10);
}

// The service down for part of a scan: the files it could not answer for
// are marked, and reading just those again leaves the others as they were.
TEST_F(ScanTest, FilesWhoseSuggestionFailedAreReadAgainAlone) {
  // The names sort in this order and the faults go by order of request, so the two ANK files are
  // answered and the GUP and SHT files fail.
  for (const char* n : {"ANK invoice 1.pdf", "ANK invoice 2.pdf", "GUP receipt 3.pdf", "SHT bank 4.pdf"})
    writeFile(dir / n, 10);
  sim.fault({{"path", "/api/organizer/suggest"}, {"delay_ms", 1}, {"times", 2}});
  sim.fault({{"path", "/api/organizer/suggest"}, {"drop", true}, {"times", 0}});
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  json s = h.waitNotBusy();
  std::vector<std::string> failed;
  for (const auto& it : s["items"]) {
    // The mark is absent on files that were answered, so a missing key reads as false.
    if (it.value("ask_failed", false)) failed.push_back(it["id"]);
    else EXPECT_EQ(it["confidence"], "sure") << it["name"];
  }
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ((*itemNamed(s, "GUP receipt 3.pdf"))["note"], kNoInternet);
  // The kind of the failure comes with the item, for the page to word it by.
  EXPECT_EQ((*itemNamed(s, "GUP receipt 3.pdf"))["ask_failure"], "unreachable");
  // A decision on a read file stays through the second reading.
  const std::string kept = (*itemNamed(s, "ANK invoice 1.pdf"))["id"];
  ASSERT_EQ(h.post("/api/item", {{"id", kept}, {"skip", true}}).status, 200);

  sim.clearFaults();
  // The simulator still holds the requests of the first scan, so only the difference tells what
  // the second reading asked.
  const std::size_t before = suggestRequests(sim).size();
  // A scan given ids reads just those items in place. The folder and the other items of the list
  // stay, so the total is 2 while the list keeps 4.
  auto r = h.post("/api/scan", {{"ids", failed}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["total"], 2);
  s = h.waitNotBusy();
  EXPECT_EQ(suggestRequests(sim).size() - before, 2u);
  EXPECT_EQ(s["folder"], dir.str());
  EXPECT_EQ(s["items"].size(), 4u);
  for (const auto& it : s["items"]) {
    EXPECT_FALSE(it.value("ask_failed", false)) << it["name"];
    EXPECT_FALSE(it.contains("ask_failure")) << it["name"];
    EXPECT_TRUE(it["read"]) << it["name"];
    EXPECT_NE(it["note"], kNoInternet) << it["name"];
  }
  EXPECT_EQ((*itemNamed(s, "ANK invoice 1.pdf"))["status"], "skip");

  // Ids of nothing in the list: refused.
  r = h.post("/api/scan", {{"ids", {"nope"}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "These files are not in the list any more.");
}

// A file whose bytes changed since it was marked as filed before is read
// again with its marks recomputed: it is no longer what was filed.
TEST_F(ScanTest, ReadingAFileAgainRecomputesItsDuplicateMarks) {
  writeFile(dir / "ANK invoice 1.pdf", 10);
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  json s = h.waitNotBusy();
  const std::string id = s["items"][0]["id"];
  // The marks are set by hand, which spares the test an earlier filing run. The change goes
  // through the harness and not through a copy of the state.
  h.change([&](App& app) {
    Item& it = *app.items[0];
    it.filedRun = "run-earlier";
    it.filedAt = 1700000000;
    it.filedClient = "Ankit Traders";
    it.sameAs = "someone";
  });
  // Both the size and the bytes differ from the first version.
  writeFile(dir / "ANK invoice 1.pdf", 20, 'y');
  ASSERT_EQ(h.post("/api/scan", {{"ids", {id}}}).status, 200);
  s = h.waitNotBusy();
  // A cleared mark is left out of the JSON altogether and not sent as an empty value.
  for (const char* mark : {"filed_run", "filed_at", "filed_client", "same_as"})
    EXPECT_FALSE(s["items"][0].contains(mark)) << mark;
}

TEST_F(ScanTest, OneJobAtATime) {
  for (int i = 0; i < 3; ++i) writeFile(dir / ("f" + std::to_string(i) + ".pdf"), 10);
  // The job runs on until the first answer is let go.
  sim.fault({{"path", "/api/organizer/suggest"}, {"after", "hold"}});

  // Two requests at the same moment: exactly one job.
  std::atomic<int> go{0};
  // Each thread writes only its own element, and both are read after the joins, so the array needs
  // no lock.
  test::Reply replies[2];
  std::thread t[2];
  for (int i = 0; i < 2; ++i)
    t[i] = std::thread([&, i] {
      // Each thread counts itself in and then spins until the other has arrived, so the two
      // requests start as close together as possible.
      ++go;
      while (go < 2) std::this_thread::yield();
      replies[i] = scanFolder(dir.str());
    });
  for (auto& th : t) th.join();
  int ok = 0;
  for (const auto& r : replies) {
    if (r.status == 200) {
      ++ok;
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.json()["error"], "Wait for the current work to finish.");
    }
  }
  // Which of the two wins is open; only the number is fixed.
  EXPECT_EQ(ok, 1);

  // A later request while the job runs: refused, the job and its items untouched.
  json before = h.state();
  auto r = scanReceived();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "Wait for the current work to finish.");
  json during = h.state();
  EXPECT_EQ(during["busy"], "scan");
  EXPECT_EQ(during["received"], false);
  EXPECT_EQ(during["items"], before["items"]);
  sim.release();
  json s = h.waitNotBusy();
  EXPECT_EQ(s["done"], 3);
  // One request for each of the three files: the refused scans asked nothing.
  EXPECT_EQ(suggestRequests(sim).size(), 3u);
}

TEST_F(ScanTest, ReceivedFiles) {
  writeFile(dir / "local.pdf", 10);
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  h.waitNotBusy();
  // Drops the request made for local.pdf, so the positions checked below count from the first
  // received file.
  sim.clearRequests();

  auto r = scanReceived();
  ASSERT_EQ(r.status, 200) << r.body;
  json s = h.waitNotBusy();
  EXPECT_TRUE(s["received"]);
  EXPECT_EQ(s["folder"], "");
  EXPECT_EQ(s["last_folder"], dir.str());  // a received scan keeps the last folder
  EXPECT_EQ(lastFolderSaved(), dir.str());
  ASSERT_EQ(s["items"].size(), 4u);

  struct Want {
    std::string id, name, from, ext;
    std::int64_t mod;
  };
  // An item's id is the letter r before the service's id, so rf1 belongs to f1 and substr(1) below
  // gives it back. The extension is in lower case even for photo.JPG. A date that is missing or
  // cannot be read gives kZeroTime, and the half second of f4 is dropped.
  const Want want[] = {
      {"rf1", "ANK invoice 2024-05-01.pdf", "Ankit", "pdf", 1796119200},
      {"rf2", "voice note.ogg", "Ankit", "ogg", kZeroTime},
      {"rf3", "photo.JPG", "Bela", "jpg", kZeroTime},
      {"rf4", "scan.png", "Bela", "png", 1796119200},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const json& it = s["items"][i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(it["id"], want[i].id);
    EXPECT_EQ(it["name"], want[i].name);
    EXPECT_EQ(it["received_id"], want[i].id.substr(1));
    EXPECT_EQ(it["from"], want[i].from);
    EXPECT_EQ(it["ext"], want[i].ext);
    EXPECT_EQ(it["mod"], want[i].mod);
    EXPECT_FALSE(it.contains("path"));
    EXPECT_TRUE(it["read"]);
  }
  EXPECT_GT(s["items"][0]["size"].get<std::int64_t>(), 0);

  // Received files are always asked about by name alone.
  auto reqs = suggestRequests(sim);
  ASSERT_EQ(reqs.size(), 4u);
  // The second value shows that the header does not repeat the content type from the received
  // list, where this file is audio/ogg.
  const std::string types[] = {"application/pdf", "application/octet-stream", "image/jpeg",
                               "image/png"};
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i]["headers"].value("content-type", ""), types[i]);
    EXPECT_EQ(reqs[i]["headers"].value("x-name-only", ""), "1");
    EXPECT_EQ(reqs[i]["body_length"], 0);
  }
  EXPECT_EQ(reqs[1]["headers"].value("x-file-name", ""), "voice%20note.ogg");
}

// The list is fetched before anything is replaced, so a failure leaves no job, no items and the
// received flag unset. The service's 503 becomes a 400 here, with its own message kept.
TEST_F(ScanTest, ReceivedListFailureChangesNothing) {
  sim.fault({{"path", "/api/organizer/received"}, {"status", 503}, {"error", "Try later."}});
  auto r = scanReceived();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "Try later.");
  json s = h.state();
  EXPECT_FALSE(s["received"]);
  EXPECT_TRUE(s["items"].is_null());
  EXPECT_EQ(s["busy"], "");
}

TEST_F(ScanTest, ReceivedListOfTheWrongShapeIsAFailureNotNoFiles) {
  // All of these parse as JSON. The first three are not objects, and in the last two files is not
  // an array.
  for (const char* body : {"[1]", R"("files")", "5", R"({"files": 5})", R"({"files": {"id": "f1"}})"}) {
    SCOPED_TRACE(body);
    // Two times, as each body is asked for twice: once by the count and once by the scan. The
    // count reports the failure as 502, the scan as 400.
    sim.fault({{"path", "/api/organizer/received"}, {"raw", body}, {"times", 2}});
    auto count = h.get("/api/received-count");
    EXPECT_EQ(count.status, 502);
    EXPECT_EQ(count.json()["error"], kUnreadable);
    auto r = scanReceived();
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], kUnreadable);
    EXPECT_TRUE(h.state()["items"].is_null());
    sim.clearFaults();
  }
  // The empty shapes still mean no files.
  sim.fault({{"path", "/api/organizer/received"}, {"raw", R"({"files": null})"}});
  EXPECT_EQ(h.get("/api/received-count").json(), json({{"count", 0}}));
}

TEST_F(ScanTest, RefusedRequests) {
  // Values of the wrong type count as absent: the number is no folder, and the text yes does not
  // start a scan of received files. A body that is not JSON is treated like an empty one.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Choose a folder first."},
      {"{}", "Choose a folder first."},
      {R"({"folder": ""})", "Choose a folder first."},
      {R"({"folder": 7, "received": "yes"})", "Choose a folder first."},
      {"not json", "Choose a folder first."},
  };
  for (const auto& [body, error] : cases) {
    auto r = h.post("/api/scan", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.json()["error"], error) << body;
  }
  EXPECT_TRUE(suggestRequests(sim).empty());
}

TEST_F(ScanTest, MissingFolderIsNotRemembered) {
  // A good scan comes first, so there is a remembered folder and a list that the failed one could
  // damage.
  writeFile(dir / "a.pdf", 10);
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  h.waitNotBusy();

  auto r = scanFolder(dir / "no such folder");
  EXPECT_EQ(r.status, 400);
  const std::string prefix = "This folder cannot be opened: ";
  std::string error = r.json()["error"];
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  // A reason must follow the prefix. Its wording is not pinned.
  EXPECT_GT(error.size(), prefix.size());
  json s = h.state();
  EXPECT_EQ(s["last_folder"], dir.str());
  EXPECT_EQ(s["folder"], dir.str());
  EXPECT_EQ(s["items"].size(), 1u);
  EXPECT_EQ(lastFolderSaved(), dir.str());

  // A file is not a folder either.
  r = scanFolder(dir / "a.pdf");
  EXPECT_EQ(r.status, 400);
}

TEST_F(ScanTest, EmptyFolderIsRememberedAndEndsAtOnce) {
  // A kind that is not listed, so the folder exists and can be opened but gives no items.
  writeFile(dir / "movie.mkv", 10);
  const std::string asGiven = dir.str() + "/";  // kept exactly as the request gave it
  auto r = scanFolder(asGiven);
  ASSERT_EQ(r.status, 200);
  json s = h.waitNotBusy();
  EXPECT_EQ(s["total"], 0);
  EXPECT_EQ(s["done"], 0);
  EXPECT_TRUE(s["items"].is_null());
  EXPECT_EQ(s["folder"], asGiven);
  EXPECT_EQ(s["last_folder"], asGiven);
  EXPECT_EQ(lastFolderSaved(), asGiven);
}

TEST_F(ScanTest, SnapshotNeverShowsAnItemHalfRecorded) {
  for (int i = 0; i < 40; ++i) writeFile(dir / ("ANK invoice " + std::to_string(i) + ".pdf"), 10);
  // Slows every answer by 10 ms, so 40 files keep the job running for about 400 ms and the loop
  // below sees it at many stages.
  sim.fault({{"path", "/api/organizer/suggest"}, {"delay_ms", 10}, {"times", 0}});
  ASSERT_EQ(scanFolder(dir.str()).status, 200);
  int seen = 0;
  for (;;) {
    json s = h.state();
    for (const auto& it : s["items"]) {
      bool read = it["read"];
      // Read, confidence and client must turn up together in one snapshot. The test for the client
      // holds because every name contains ANK, so each file that was read has one.
      EXPECT_EQ(read, it["confidence"] != "") << it.dump();
      EXPECT_EQ(read, it["client_id"] != "") << it.dump();
    }
    ++seen;
    // Checked after the items, so the final state is examined as well.
    if (s["busy"] == "") break;
  }
  // With a single snapshot the job could have been over already, and the test would have shown
  // nothing.
  EXPECT_GT(seen, 1);
}

TEST_F(ScanTest, ReceivedCount) {
  auto r = h.get("/api/received-count");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), json({{"count", 4}}));

  // No error text is given, so the message is made from the status. The reply is 502 whatever
  // status the service sent.
  sim.fault({{"path", "/api/organizer/received"}, {"status", 500}});
  r = h.get("/api/received-count");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.json()["error"], "Pellaro answered 500");

  sim.clearFaults();
  // Times 0 drops every try; with a single drop a retry could succeed and hide the failure.
  sim.fault({{"path", "/api/organizer/received"}, {"drop", true}, {"times", 0}});
  r = h.get("/api/received-count");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.json()["error"], kNoInternet);
}

// The file changes between the scan's open and its read: what it held when
// opened goes out whole, or nothing does (the suggestion is then asked
// without content); never the part of it that is left.
TEST(ScanReader, AFileCutAfterItsOpenIsNeverSentInPart) {
  const std::string bytes = "%PDF-1.4 " + std::string(200000, 'p');
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    Read read;
    std::string content;
  };
  // bytes is 9 + 200000 = 200009 long, so the cut by one byte leaves 200008, and even that counts
  // as failed. Growth is no loss: the longer content goes out whole as long as it fits, and at
  // kMaxSend + 1 it is refused as too large.
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, Read::ok, bytes},
      {"cut to half", [](const fs::path& p) { fs::resize_file(p, 100000); }, Read::failed, ""},
      {"cut by one byte", [&](const fs::path& p) { fs::resize_file(p, bytes.size() - 1); }, Read::failed, ""},
      {"emptied", [](const fs::path& p) { fs::resize_file(p, 0); }, Read::failed, ""},
      {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "tail"; }, Read::ok, bytes + "tail"},
      {"grown past the limit", [](const fs::path& p) { fs::resize_file(p, kMaxSend + 1); }, Read::tooLarge, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    fs::path p = dir.path / "scan.pdf";
    // Writes the full content again, as the case before has changed the same file.
    test::spit(p, bytes);
    std::unique_ptr<platform::ReadFile> f;
    // The open must come before the change: the reader then holds the size from the open while the
    // file under it is already different.
    ASSERT_TRUE(platform::ReadFile::open(p.string(), f).ok()) << c.what;
    c.change(p);
    std::string out;
    EXPECT_EQ(readOpened(*f, out), c.read) << c.what;
    // For a file that is too large only the result matters, so what is left in out is not checked.
    if (c.read != Read::tooLarge) EXPECT_EQ(out, c.content) << c.what << ": " << out.size() << " bytes";
  }
}

}  // namespace
}  // namespace vintor

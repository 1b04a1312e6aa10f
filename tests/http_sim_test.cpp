// The service simulator, driven as the organizer and the tests drive it:
// pairing, tokens, the status, suggestions, a run from opening to undo, the
// request log and every kind of fault.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/client.h"
#include "support/member_order.h"
#include "support/sim.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace vintor::test {
namespace {

using test::keysOf;
using test::slurp;

namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

// A name as the organizer sends it in X-File-Name: one percent-encoded path segment.
std::string segment(std::string_view s) {
  // Bytes outside the kept set become '%' and two uppercase hex digits: "é" is C3 A9 in UTF-8 and
  // comes out as "%C3%A9". '&' is kept here, so "Gupta & Sons.pdf" becomes "Gupta%20&%20Sons.pdf".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned char because a negative value would be invalid for isalnum and
  // would give a negative index into hex.
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || std::string_view("-_.~$&+:=@").find(char(ch)) != std::string_view::npos) {
      out += char(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// A form-encoded query value.
std::string form(std::string_view s) {
  // Unlike segment(), this writes a space as '+' and escapes '&', '=' and '+', which would
  // otherwise split or change the query. "/d/a b.pdf" becomes "%2Fd%2Fa+b.pdf".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || std::string_view("-_.~").find(char(ch)) != std::string_view::npos)
      out += char(ch);
    else if (ch == ' ')
      out += '+';
    else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// The service as the organizer calls it, with a token or none.
struct Service {
  // Held by reference, so the Sim must outlive the Service. Tests declare the Sim first for that
  // reason.
  Sim& sim;
  // Left empty, no Authorization header is sent at all, which is how the pairing calls are made.
  std::string token;

  // Takes the caller's headers by value and appends Host and the token, so request-specific
  // headers come first.
  HeaderList headers(HeaderList h = {}) const {
    h.emplace_back("Host", "127.0.0.1:" + std::to_string(sim.port()));
    if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
    return h;
  }
  Reply get(const std::string& path, HeaderList h = {}) const {
    return request(sim.port(), "GET", path, headers(std::move(h)));
  }
  Reply post(const std::string& path, std::string_view body = {}, HeaderList h = {}) const {
    return request(sim.port(), "POST", path, headers(std::move(h)), body);
  }
  Reply postJSON(const std::string& path, const json& body) const {
    return post(path, body.dump(), {{"Content-Type", "application/json"}});
  }
  std::string openRun(const std::string& folder = "/home/asha/Documents") const {
    // The checks here are EXPECT, not ASSERT, because gtest's ASSERT macros return without a value
    // and cannot be used in a function that returns a string. A JSON object without "id" yields an
    // empty run id.
    Reply r = postJSON("/api/organizer/runs", {{"folder", folder}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("id", "");
  }
  // Files a local file's bytes; the query keys in the organizer's order.
  Reply fileLocal(const std::string& run, const std::string& client, const std::string& fy, const std::string& type,
                  const std::string& localPath, const std::string& name, std::string_view bytes) const {
    // The keys run in alphabetical order, and SimRun.OpenFileFinishListAndUndo compares the logged
    // query as one string, so reordering them breaks that test. Empty values are still sent, as in
    // "fy=&".
    std::string q = "client_id=" + form(client) + "&fy=" + form(fy) + "&local_path=" + form(localPath) +
                    "&name=" + form(name) + "&type=" + form(type);
    return post("/api/organizer/runs/" + run + "/file?" + q, bytes, {{"Content-Type", "application/pdf"}});
  }
  Reply fileReceived(const std::string& run, const std::string& client, const std::string& fy,
                     const std::string& type, const std::string& receivedId, const std::string& name) const {
    // The bytes are already with the simulator, so received_id names them in place of local_path
    // and the body is empty. Content-Length is set to 0 explicitly.
    std::string q = "client_id=" + form(client) + "&fy=" + form(fy) + "&name=" + form(name) +
                    "&received_id=" + form(receivedId) + "&type=" + form(type);
    return post("/api/organizer/runs/" + run + "/file?" + q, "", {{"Content-Length", "0"}});
  }
};

// Returns paths relative to root with forward slashes, so expected lists read the same on each
// platform. Empty directories leave no trace in the result, and a root that does not exist throws.
std::vector<std::string> filesUnder(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
  // Directory iteration has no defined order, so the list is sorted before tests compare it with
  // fixed lists.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- pairing and tokens ----

TEST(SimPairing, ACodeIsGoodOnceAndTheTokenCarriesTheDeviceName) {
  Sim sim;
  Service anon{sim, ""};
  Reply first = anon.postJSON("/api/organizer/pair", {{"code", "482913"}, {"name", "FRONT-DESK"}, {"version", "1.0.0"}});
  ASSERT_EQ(first.status, 200) << first.body;
  // The body is parsed as ordered_json because plain nlohmann::json sorts object keys by name,
  // which would hide the order in which the members were sent.
  EXPECT_EQ(keysOf(ojson::parse(first.body)), (std::vector<std::string>{"token", "business"}));
  std::string token = first.json()["token"];
  EXPECT_GE(token.size(), 16u);
  EXPECT_EQ(first.json()["business"], "Mehta & Co");

  // A different computer name makes no difference: the code was used up by the first pairing.
  Reply again = anon.postJSON("/api/organizer/pair", {{"code", "482913"}, {"name", "OTHER"}, {"version", "1.0.0"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.json()["code"], "bad_code");
  EXPECT_FALSE(again.json()["error"].get<std::string>().empty());

  // The last value is a good code with a trailing space, so the code must match exactly and is not
  // trimmed. The used code is not needed here, being covered above.
  for (const char* bad : {"", "000000", "482913 "}) {
    Reply r = anon.postJSON("/api/organizer/pair", {{"code", bad}, {"name", "X"}, {"version", "1.0.0"}});
    EXPECT_EQ(r.status, 400) << "code '" << bad << "'";
  }
  EXPECT_EQ(anon.post("/api/organizer/pair", "not json").status, 400);

  // The status request carries nothing but the token, so the device name in the answer must have
  // been stored with the token when it was paired.
  Reply status = Service{sim, token}.get("/api/organizer/status");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.json()["device"], "FRONT-DESK");
  // The used code is gone, the others stay.
  EXPECT_EQ(sim.state()["pairing_codes"], json({"735102", "190456"}));
}

TEST(SimAuth, EveryServiceRouteWantsAGoodTokenAndRefusesARevokedOne) {
  Sim sim;
  const std::string token = sim.addToken("tok-1");
  // No run is opened in this test, so the run-1 routes would answer 404 if the run were looked up
  // first. Expecting 401 and 403 from them fixes the order: token check, then lookup.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/organizer/status"},
      {"GET", "/api/organizer/received"},
      {"GET", "/api/organizer/received/f1/file"},
      {"POST", "/api/organizer/suggest"},
      {"POST", "/api/organizer/runs"},
      {"GET", "/api/organizer/runs"},
      {"POST", "/api/organizer/runs/run-1/file?client_id=c1&fy=&local_path=%2Fa&name=a.pdf&type="},
      {"POST", "/api/organizer/runs/run-1/finish"},
      {"POST", "/api/organizer/runs/run-1/undo"},
  };
  // Builds its headers by hand instead of going through Service, which would always write a
  // well-formed "Bearer" header and could not send the malformed one below.
  auto send = [&](const std::pair<std::string, std::string>& route, const HeaderList& h) {
    HeaderList all = h;
    all.emplace_back("Host", "127.0.0.1");
    return request(sim.port(), route.first, route.second, all);
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.first + " " + route.second);
    // Three ways to be unpaired: no header, a token the simulator does not know, and a known token
    // without the "Bearer " scheme. The last uses the real token value, so the missing scheme
    // alone causes the refusal.
    for (const HeaderList& h : {HeaderList{}, HeaderList{{"Authorization", "Bearer nope"}},
                                HeaderList{{"Authorization", "tok-1"}}}) {
      Reply r = send(route, h);
      EXPECT_EQ(r.status, 401);
      // The whole body is compared as text, which pins the wording, the code and the order of the
      // members.
      EXPECT_EQ(r.body, R"({"error":"Pair this computer first.","code":"unpaired"})");
    }
  }
  // Revoking does not simply forget the token. A forgotten one would answer 401 "unpaired" as
  // above, while a revoked one is remembered and answers 403 "revoked".
  sim.admin("POST", "/_sim/revoke", {{"token", token}});
  for (const auto& route : routes) {
    SCOPED_TRACE(route.first + " " + route.second);
    Reply r = send(route, {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"error":"This computer was unpaired in Pellaro.","code":"revoked"})");
  }
  EXPECT_EQ(sim.state()["revoked"], json({"tok-1"}));
  // Pairing itself needs no token.
  Reply pair = request(sim.port(), "POST", "/api/organizer/pair", {{"Host", "127.0.0.1"}},
                       R"({"code":"735102","name":"PC","version":"1.0.0"})");
  EXPECT_EQ(pair.status, 200);
}

// ---- status ----

TEST(SimStatus, MembersComeInTheirOrderAndFollowAccountChanges) {
  Sim sim;
  // The token is added through the admin route here, rather than with addToken(), so that it can
  // be given a device name of its own.
  sim.admin("POST", "/_sim/token", {{"token", "t"}, {"device", "ACCOUNTS-PC"}});
  Service svc{sim, "t"};
  Reply r = svc.get("/api/organizer/status");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(keysOf(ojson::parse(r.body)), (std::vector<std::string>{"business", "device", "place", "ai", "years", "people",
                                                       "code_label", "clients", "types", "latest", "undo_days"}));
  ojson s = ojson::parse(r.body);
  // Members of the nested objects are compared through dump() of the ordered JSON, so their order
  // is checked along with their values.
  EXPECT_EQ(s["device"], "ACCOUNTS-PC");
  EXPECT_EQ(s["place"].dump(), R"({"kind":"drive","name":"Mehta Google Drive"})");
  EXPECT_EQ(s["ai"].dump(), R"({"available":true,"on":true,"used":3,"limit":500})");
  EXPECT_EQ(s["clients"][0].dump(), R"({"id":"c1","code":"ANK","name":"Ankit Traders"})");
  // The keywords are the simulator's own and stay out of the status.
  EXPECT_EQ(s["types"][0].dump(), R"({"code":"invoice","label":"Invoice"})");
  EXPECT_EQ(s["undo_days"], 7);

  // The change is merged member by member: {"ai":{"on":false}} flips one flag and leaves
  // available, used and limit as they were, which the comparison of the whole "ai" object below
  // confirms.
  sim.admin("POST", "/_sim/account", {{"ai", {{"on", false}}}, {"undo_days", 0}, {"place", nullptr}});
  json after = svc.get("/api/organizer/status").json();
  EXPECT_EQ(after["ai"], json({{"available", true}, {"on", false}, {"used", 3}, {"limit", 500}}));
  EXPECT_EQ(after["undo_days"], 0);
  EXPECT_FALSE(after.contains("place"));  // a null in the merge takes the member away
  // A wrong-typed member passes through, so the organizer's decoding can be tested.
  sim.admin("POST", "/_sim/account", {{"undo_days", "seven"}});
  EXPECT_EQ(svc.get("/api/organizer/status").json()["undo_days"], "seven");
}

// ---- suggestions ----

TEST(SimSuggest, ClassifiesNamesIntoClientTypeYearAndConfidence) {
  Sim sim;
  Service svc{sim, sim.addToken()};
  // A null client, type or fy means that nothing in the name matched. When bytes is false the
  // request is sent with the name alone and an empty body.
  struct Case {
    std::string name;
    bool bytes;
    json client, type, fy;
    std::string confidence;
  };
  // Years run from April to March: 2025-03-15 gives 2024-25, 20250415 gives 2025-26, and a bare
  // 2023 gives 2023-24. Confidence is "sure" when client and type are both found, "check" when one
  // is, and "none" when neither is; a missing year does not lower it. In "ankle brace
  // 12345678.pdf" the code ANK must not match inside a longer word, and the digits do not form a
  // date.
  const std::vector<Case> cases = {
      {"Ankit Traders bill 2025-03-15.pdf", true, "c1", "invoice", "2024-25", "sure"},
      {"ANK_invoice_20250415.pdf", true, "c1", "invoice", "2025-26", "sure"},
      {"sharma-textiles GSTR3B.png", false, "c2", "gst", nullptr, "sure"},
      {"bank statement 2023.pdf", true, nullptr, "bank", "2023-24", "check"},
      {"Gupta & Sons.pdf", true, "c3", nullptr, nullptr, "check"},
      {"ITR FY 2024-25 Rao Pharma.pdf", true, "c4", "itr", "2024-25", "sure"},
      {"rao pharma passbook 31.01.2024.pdf", true, "c4", "bank", "2023-24", "sure"},
      {"KPM salary 15-06-2024.pdf", true, "c5", "salary", "2024-25", "sure"},
      {"KPM salary 2025-01.pdf", true, "c5", "salary", "2024-25", "sure"},
      {"Café receipt.jpg", true, nullptr, "receipt", nullptr, "check"},
      {"ankle brace 12345678.pdf", true, nullptr, nullptr, nullptr, "none"},
      {"holiday photo.jpg", false, nullptr, nullptr, nullptr, "none"},
      {"invoice.pdf.docx", false, nullptr, "invoice", nullptr, "check"},
  };
  // Counts the requests that carried bytes, since each of those is expected to add one to the
  // account's "used" number. Ten of the thirteen cases do.
  int aiReads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Header values should stay plain ASCII, so a name such as "Café receipt.jpg" travels
    // percent-encoded and must be decoded before it is matched.
    HeaderList h = {{"Content-Type", "application/pdf"}, {"X-File-Name", segment(c.name)}};
    if (!c.bytes) h.emplace_back("X-Name-Only", "1");
    Reply r = svc.post("/api/organizer/suggest", c.bytes ? "%PDF-1.4 bytes" : "", h);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(keysOf(ojson::parse(r.body)), (std::vector<std::string>{"client_id", "type", "fy", "ai_type", "ai_name",
                                                         "confidence", "note", "ai"}));
    json s = r.json();
    EXPECT_EQ(s["client_id"], c.client);
    EXPECT_EQ(s["type"], c.type);
    EXPECT_EQ(s["fy"], c.fy);
    EXPECT_EQ(s["confidence"], c.confidence);
    // "ai" in the answer tells whether the content was read, so it follows from the bytes being
    // sent and not from whether anything was recognised.
    EXPECT_EQ(s["ai"], c.bytes);
    if (c.bytes) ++aiReads;
    // A note is there exactly when the user has something to look at: empty for "sure", filled for
    // "check" and "none".
    EXPECT_EQ(s["note"].get<std::string>().empty(), c.confidence == "sure");
    // What the AI "read" is the matched label and client name, only when it read.
    EXPECT_EQ(s["ai_type"].is_null(), !c.bytes || c.type.is_null());
    EXPECT_EQ(s["ai_name"].is_null(), !c.bytes || c.client.is_null());
  }
  // Repeats the first case with a one-byte body and no content type, to look at the actual values
  // of ai_type and ai_name. It counts as one more read.
  json first = svc.post("/api/organizer/suggest", "x", {{"X-File-Name", segment(cases[0].name)}}).json();
  ++aiReads;
  EXPECT_EQ(first["ai_type"], "Invoice");
  EXPECT_EQ(first["ai_name"], "Ankit Traders");
  // The fixture starts at 3 used, and ten cases plus the repeat make eleven reads, so the number
  // is 14 here.
  EXPECT_EQ(sim.state()["account"]["ai"]["used"], 3 + aiReads);

  // With the AI switched off, bytes change nothing and nothing is counted.
  sim.admin("POST", "/_sim/account", {{"ai", {{"on", false}}}});
  json off = svc.post("/api/organizer/suggest", "x", {{"X-File-Name", segment(cases[0].name)}}).json();
  EXPECT_EQ(off["ai"], false);
  EXPECT_TRUE(off["ai_type"].is_null());
  // Confidence stays "sure" without the AI because client and type are found from the name.
  EXPECT_EQ(off["confidence"], "sure");
  EXPECT_EQ(sim.state()["account"]["ai"]["used"], 3 + aiReads);
}

// ---- received files ----

TEST(SimReceived, ListsAndServesTheFixtureFiles) {
  Sim sim;
  Service svc{sim, sim.addToken()};
  Reply list = svc.get("/api/organizer/received");
  ASSERT_EQ(list.status, 200);
  json files = list.json()["files"];
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(keysOf(ojson::parse(list.body)["files"][0]), (std::vector<std::string>{"id", "file_name", "size", "client_name", "created_at"}));
  // The expected size and bytes come from the fixture file on disk, so the test does not have to
  // be changed when that file is.
  std::string pdf = slurp(fs::path(sim.receivedDir()) / "received/bill.pdf");
  EXPECT_EQ(files[0]["size"], pdf.size());

  Reply bytes = svc.get("/api/organizer/received/f1/file");
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.header("content-type"), "application/pdf");
  EXPECT_EQ(bytes.body, pdf);
  Reply inlineText = svc.get("/api/organizer/received/f4/file");
  // f4 is compared with a literal text instead of a file in the received folder.
  EXPECT_EQ(inlineText.body, "Please file these before the 15th.\n");
  // No content type in the fixture: the extension decides.
  EXPECT_EQ(svc.get("/api/organizer/received/f3/file").header("content-type"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(svc.get("/api/organizer/received/nope/file").status, 404);
}

TEST(SimReceived, BytesOfAWrittenFixtureAreReadWhenAsked) {
  // A small account of its own, whose one received entry names a file that does not exist yet when
  // the simulator starts.
  Sim sim(R"({"business":"B","clients":[{"id":"c1","code":"A","name":"A"}],
              "received":[{"id":"r9","file_name":"late.txt","client_name":"X","created_at":"","file":"late.txt"}]})");
  { std::ofstream(fs::path(sim.receivedDir()) / "late.txt") << "written after the start"; }
  Service svc{sim, sim.addToken()};
  // "written after the start" has 23 characters. Had the size been taken when the simulator was
  // constructed, it could not be 23.
  EXPECT_EQ(svc.get("/api/organizer/received").json()["files"][0]["size"], 23);
  EXPECT_EQ(svc.get("/api/organizer/received/r9/file").body, "written after the start");
}

// ---- a run ----

TEST(SimRun, OpenFileFinishListAndUndo) {
  Sim sim;
  // Two tokens on one simulator stand for two computers. This one keeps the default device name,
  // "Test computer", which the run list shows further down.
  Service mine{sim, sim.addToken("mine")};
  sim.admin("POST", "/_sim/token", {{"token", "other"}, {"device", "LAPTOP"}, {"paired_by", "Asha"}});
  Service other{sim, "other"};

  Reply open = mine.postJSON("/api/organizer/runs", {{"folder", "/home/asha/Documents"}});
  ASSERT_EQ(open.status, 200) << open.body;
  EXPECT_EQ(keysOf(ojson::parse(open.body)), (std::vector<std::string>{"id", "undo_until"}));
  const std::string run = open.json()["id"];
  // Run ids count up from 1 in each simulator, so tests can write "run-1" into expected paths.
  EXPECT_EQ(run, "run-1");

  const std::string pdf = "hello pdf bytes";
  Reply a = mine.fileLocal(run, "c1", "2024-25", "invoice", "/home/asha/Documents/a b.pdf", "a b.pdf", pdf);
  ASSERT_EQ(a.status, 200) << a.body;
  // The path is made of the place's name, the client's code and name with spaces turned to
  // underscores, "FY " and the year, and the type's label, not its code: "invoice" becomes
  // "Invoice".
  EXPECT_EQ(a.body, R"({"folder_path":"Mehta Google Drive/ANK_Ankit_Traders/FY 2024-25/Invoice"})");
  // The same name again is stored beside it, never over it.
  Reply a2 = mine.fileLocal(run, "c1", "2024-25", "invoice", "/home/asha/Other/a b.pdf", "a b.pdf", "second");
  ASSERT_EQ(a2.status, 200) << a2.body;
  // With an empty year the year folder is left out altogether, and the type folder sits directly
  // in the client's folder.
  Reply rec = mine.fileReceived(run, "c2", "", "gst", "f2", "Sharma Textiles GST return 2025-03-31.png");
  ASSERT_EQ(rec.status, 200) << rec.body;
  EXPECT_EQ(rec.json()["folder_path"], "Mehta Google Drive/SHT_Sharma_Textiles/GST return");
  // No type: straight into the client's folder; an unknown type code is its own folder.
  EXPECT_EQ(mine.fileLocal(run, "c3", "", "", "/d/n.pdf", "n.pdf", "n").json()["folder_path"],
            "Mehta Google Drive/GUP_Gupta_&_Sons");
  EXPECT_EQ(mine.fileLocal(run, "c3", "", "misc", "/d/m.pdf", "m.pdf", "m").json()["folder_path"],
            "Mehta Google Drive/GUP_Gupta_&_Sons/misc");

  // placeDir() is the directory that answers to "Mehta Google Drive", so that first part of
  // folder_path does not appear in the list below.
  const fs::path place = sim.placeDir();
  // "a b (2).pdf" sorts before "a b.pdf" because a space comes before a full stop in byte order.
  EXPECT_EQ(filesUnder(place), (std::vector<std::string>{
                                   "ANK_Ankit_Traders/FY 2024-25/Invoice/a b (2).pdf",
                                   "ANK_Ankit_Traders/FY 2024-25/Invoice/a b.pdf",
                                   "GUP_Gupta_&_Sons/misc/m.pdf",
                                   "GUP_Gupta_&_Sons/n.pdf",
                                   "SHT_Sharma_Textiles/GST return/Sharma Textiles GST return 2025-03-31.png",
                               }));
  EXPECT_EQ(slurp(place / "ANK_Ankit_Traders/FY 2024-25/Invoice/a b.pdf"), pdf);
  EXPECT_EQ(slurp(place / "ANK_Ankit_Traders/FY 2024-25/Invoice/a b (2).pdf"), "second");
  EXPECT_EQ(slurp(place / "SHT_Sharma_Textiles/GST return/Sharma Textiles GST return 2025-03-31.png"),
            slurp(fs::path(sim.receivedDir()) / "received/gst-return-march.png"));
  // A filed received file is no longer waiting.
  json waiting = mine.get("/api/organizer/received").json()["files"];
  for (const auto& f : waiting) EXPECT_NE(f["id"], "f2");

  EXPECT_EQ(mine.postJSON("/api/organizer/runs/" + run + "/finish", {{"failed", 1}, {"skipped", 2}}).body, "{}");

  // The log holds what came: the raw query, the headers, the body's length and digest.
  json log = sim.requests();
  auto firstFile = std::find_if(log.begin(), log.end(), [](const json& e) {
    return e["path"] == "/api/organizer/runs/run-1/file";
  });
  // ASSERT rather than EXPECT: the iterator is dereferenced next, which is not allowed when
  // nothing was found.
  ASSERT_NE(firstFile, log.end());
  EXPECT_EQ((*firstFile)["method"], "POST");
  // The query is logged as it arrived, still encoded. This also pins the key order and the
  // escaping done by fileLocal() and form().
  EXPECT_EQ((*firstFile)["query"],
            "client_id=c1&fy=2024-25&local_path=%2Fhome%2Fasha%2FDocuments%2Fa+b.pdf&name=a+b.pdf&type=invoice");
  // Header names are lowercase in the log, whatever case they were sent in.
  EXPECT_EQ((*firstFile)["headers"]["content-type"], "application/pdf");
  EXPECT_EQ((*firstFile)["headers"]["authorization"], "Bearer mine");
  EXPECT_EQ((*firstFile)["body_length"], pdf.size());
  // The SHA-256 of the 15 bytes in pdf; it must be replaced whenever that text is changed.
  EXPECT_EQ((*firstFile)["body_sha256"], "a4329e5c80ef3a063f8a44f066e92cadb2c3164d6516d36548140d93312e0d93");
  json state = sim.state();
  EXPECT_EQ(state["runs"][0]["finished"], json({{"failed", 1}, {"skipped", 2}}));
  // The digest kept with the filed file must equal the one in the request log, which ties the
  // stored copy to the bytes that were received.
  EXPECT_EQ(state["runs"][0]["files"][0]["sha256"], (*firstFile)["body_sha256"]);

  // The run list, from this computer and from another one.
  Reply list = mine.get("/api/organizer/runs");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(keysOf(ojson::parse(list.body)), (std::vector<std::string>{"now", "runs"}));
  json r0 = list.json()["runs"][0];
  EXPECT_EQ(keysOf(ojson::parse(list.body)["runs"][0]),
            (std::vector<std::string>{"id", "created_at", "paired_by", "device", "folder", "moved", "undone_at",
                                      "undo_until", "mine"}));
  EXPECT_EQ(r0["id"], run);
  EXPECT_EQ(r0["folder"], "/home/asha/Documents");
  // Counts the files filed into the run: the two "a b.pdf" uploads, the received file, n.pdf and
  // m.pdf.
  EXPECT_EQ(r0["moved"], 5);
  EXPECT_EQ(r0["paired_by"], "Test computer");
  EXPECT_EQ(r0["device"], "Test computer");
  EXPECT_TRUE(r0["undone_at"].is_null());
  EXPECT_EQ(r0["undo_until"], open.json()["undo_until"]);
  EXPECT_EQ(r0["mine"], true);
  // "mine" is worked out from the token that asks, so the same run is true for one computer and
  // false for the other.
  EXPECT_EQ(other.get("/api/organizer/runs").json()["runs"][0]["mine"], false);
  // A second run comes first.
  std::string run2 = other.openRun("/mnt/share");
  // Ids are numbered across computers, not per token: the other computer's first run is run-2.
  EXPECT_EQ(run2, "run-2");
  json both = mine.get("/api/organizer/runs").json()["runs"];
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["id"], "run-2");
  EXPECT_EQ(both[0]["paired_by"], "Asha");
  EXPECT_EQ(both[0]["device"], "LAPTOP");

  // Undo: every filed copy into the bin, the received file waiting again.
  Reply undo = mine.post("/api/organizer/runs/" + run + "/undo");
  ASSERT_EQ(undo.status, 200) << undo.body;
  EXPECT_EQ(keysOf(ojson::parse(undo.body)), (std::vector<std::string>{"undone", "failed"}));
  json u = undo.json();
  ASSERT_EQ(u["undone"].size(), 5u);
  // The undone files come in the order they were filed, and each is named by what the client sent.
  // The second was stored as "a b (2).pdf" but is reported as "a b.pdf" with its own local path,
  // so the organizer can tell the two apart.
  EXPECT_EQ(u["undone"][0], json({{"local_path", "/home/asha/Documents/a b.pdf"}, {"file_name", "a b.pdf"}}));
  EXPECT_EQ(u["undone"][1], json({{"local_path", "/home/asha/Other/a b.pdf"}, {"file_name", "a b.pdf"}}));
  // The third file was a received one. It never lay on this computer, so it has no local path to
  // go back to.
  EXPECT_TRUE(u["undone"][2]["local_path"].is_null());
  EXPECT_EQ(u["failed"], json::array());
  EXPECT_TRUE(filesUnder(place).empty());
  // The bin is flat: client, year and type folders are dropped and the stored names are kept.
  // Uppercase sorts before lowercase, which puts the Sharma file first.
  EXPECT_EQ(filesUnder(sim.binDir()), (std::vector<std::string>{
                                          "Sharma Textiles GST return 2025-03-31.png",
                                          "a b (2).pdf",
                                          "a b.pdf",
                                          "m.pdf",
                                          "n.pdf",
                                      }));
  EXPECT_EQ(slurp(fs::path(sim.binDir()) / "a b.pdf"), pdf);
  // Four files again, as in the untouched fixture, so f2 is back among those waiting.
  EXPECT_EQ(mine.get("/api/organizer/received").json()["files"].size(), 4u);
  // Index 1, because run-2 is newer and stands at the front of the list.
  EXPECT_FALSE(mine.get("/api/organizer/runs").json()["runs"][1]["undone_at"].is_null());

  Reply twice = mine.post("/api/organizer/runs/" + run + "/undo");
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.json()["code"], "undone");
  // An undone run files nothing more.
  EXPECT_EQ(mine.fileLocal(run, "c1", "", "", "/x.pdf", "x.pdf", "x").status, 400);
}

TEST(SimRun, UndoReportsAFiledCopyThatIsGone) {
  Sim sim;
  Service svc{sim, sim.addToken()};
  std::string run = svc.openRun();
  ASSERT_EQ(svc.fileLocal(run, "c1", "", "", "/d/keep.pdf", "keep.pdf", "k").status, 200);
  ASSERT_EQ(svc.fileLocal(run, "c1", "", "", "/d/gone.pdf", "gone.pdf", "g").status, 200);
  // Deletes the copy directly on disk, so the simulator still has it on record and finds it
  // missing during the undo. With no year and no type, the file lies straight in the client's
  // folder.
  fs::remove(fs::path(sim.placeDir()) / "ANK_Ankit_Traders/gone.pdf");
  json u = svc.post("/api/organizer/runs/" + run + "/undo").json();
  // One missing copy does not stop the undo: the other file is still undone, and the failure is
  // reported beside it with a message.
  ASSERT_EQ(u["undone"].size(), 1u);
  EXPECT_EQ(u["undone"][0]["file_name"], "keep.pdf");
  ASSERT_EQ(u["failed"].size(), 1u);
  EXPECT_EQ(u["failed"][0]["file_name"], "gone.pdf");
  EXPECT_FALSE(u["failed"][0]["error"].get<std::string>().empty());
}

TEST(SimRun, RefusesWhatCannotBeFiled) {
  Sim sim;
  Service svc{sim, sim.addToken()};
  std::string run = svc.openRun();
  // what describes the case in the failure trace; the other strings go into the upload unchanged.
  struct Case {
    std::string what, client, fy, type, name;
    int status;
    std::string code;
  };
  // Apart from the two client cases, each row uses the good client c1 and has one bad part, so the
  // expected code shows which check refused it. The year and the type become folder names too,
  // which is why they are held to the same rule as the file name.
  const std::vector<Case> cases = {
      {"unknown client", "c99", "", "", "a.pdf", 400, "bad_client"},
      {"empty client", "", "", "", "a.pdf", 400, "bad_client"},
      {"name climbs out", "c1", "", "", "../../escape.pdf", 400, "bad_name"},
      {"name with a folder", "c1", "", "", "sub/a.pdf", 400, "bad_name"},
      {"name with a backslash", "c1", "", "", "..\\a.pdf", 400, "bad_name"},
      {"dot-dot name", "c1", "", "", "..", 400, "bad_name"},
      {"empty name", "c1", "", "", "", 400, "bad_name"},
      {"year climbs out", "c1", "../..", "", "a.pdf", 400, "bad_name"},
      {"type climbs out", "c1", "", "../../x", "a.pdf", 400, "bad_name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = svc.fileLocal(run, c.client, c.fy, c.type, "/d/a.pdf", c.name, "bytes");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["code"], c.code);
  }
  EXPECT_TRUE(filesUnder(sim.placeDir()).empty());
  // From the client's folder, "../../escape.pdf" would land in the directory that holds
  // placeDir(), so that parent is searched as well.
  EXPECT_TRUE(filesUnder(fs::path(sim.placeDir()).parent_path()).empty());  // nothing climbed out either

  EXPECT_EQ(svc.fileLocal("run-77", "c1", "", "", "/d/a.pdf", "a.pdf", "x").status, 404);
  EXPECT_EQ(svc.fileReceived(run, "c1", "", "", "nope", "x.pdf").status, 404);
  // A received file can be filed once. The second try is refused with "filed", unlike an id that
  // does not exist, which gives 404.
  ASSERT_EQ(svc.fileReceived(run, "c1", "", "", "f1", "bill.pdf").status, 200);
  Reply again = svc.fileReceived(run, "c1", "", "", "f1", "bill.pdf");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.json()["code"], "filed");
  EXPECT_EQ(svc.postJSON("/api/organizer/runs/run-77/finish", {{"failed", 0}, {"skipped", 0}}).status, 404);
  EXPECT_EQ(svc.post("/api/organizer/runs/run-77/undo").status, 404);
}

TEST(SimRun, UndoEndsWithTheUndoPeriod) {
  Sim sim;
  Service svc{sim, sim.addToken()};
  // Opened while undo_days is still 7. The deadline is fixed when a run is opened, so setting
  // undo_days to 0 afterwards does not shorten it, as the last check of this test shows.
  std::string week = svc.openRun();
  sim.admin("POST", "/_sim/account", {{"undo_days", 0}});
  std::string none = svc.openRun();
  Reply expired = svc.post("/api/organizer/runs/" + none + "/undo");
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(expired.json()["code"], "expired");

  // Eight days is 691200 seconds, one day beyond the seven that the first run has.
  sim.admin("POST", "/_sim/clock", {{"offset_s", 8 * 86400}});
  EXPECT_EQ(svc.post("/api/organizer/runs/" + week + "/undo").json()["code"], "expired");
  json now = svc.get("/api/organizer/runs").json();
  // The two timestamps are compared as text. The first run is at index 1 because the newest run is
  // listed first.
  EXPECT_GT(now["now"].get<std::string>(), now["runs"][1]["undo_until"].get<std::string>());
  // The offset replaces the earlier one and does not add to it. Six days is within the seven;
  // added to the eight it would make fourteen, and the undo would be refused.
  sim.admin("POST", "/_sim/clock", {{"offset_s", 6 * 86400}});
  EXPECT_EQ(svc.post("/api/organizer/runs/" + week + "/undo").status, 200);
}

TEST(SimRun, UploadsOfOneNameAtOnceNeverOverwriteEachOther) {
  Sim sim;
  Service svc{sim, sim.addToken()};
  std::string run = svc.openRun();
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes an element of its own and the vector
  // never reallocates under them.
  std::vector<int> status(kThreads);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Each upload is 256 KiB of a single letter, 'a' for thread 0 up to 'h' for thread 7, so a
      // file made of two uploads shows at once.
      std::string bytes(256 << 10, char('a' + i));
      status[i] = svc.fileLocal(run, "c1", "", "", "/d/" + std::to_string(i) + "/same.pdf", "same.pdf", bytes).status;
    });
  // The joins come before the statuses are read; until then the threads may still be writing them.
  for (auto& t : threads) t.join();
  for (int s : status) EXPECT_EQ(s, 200);
  std::vector<std::string> files = filesUnder(fs::path(sim.placeDir()) / "ANK_Ankit_Traders");
  ASSERT_EQ(files.size(), std::size_t(kThreads));
  std::set<char> contents;
  for (const auto& f : files) {
    std::string got = slurp(fs::path(sim.placeDir()) / "ANK_Ankit_Traders" / f);
    // An empty file has no first character to compare with, so the test stops here instead of
    // reading got[0].
    ASSERT_FALSE(got.empty());
    // A file must hold its first letter all the way through and have the full length, which rules
    // out mixed and cut-off uploads.
    EXPECT_EQ(got, std::string(256 << 10, got[0])) << f;
    contents.insert(got[0]);
  }
  // Eight different letters in eight files mean that no upload was lost and none was stored twice.
  EXPECT_EQ(contents.size(), std::size_t(kThreads)) << "each upload kept whole in a file of its own";
  EXPECT_EQ(sim.state()["runs"][0]["files"].size(), std::size_t(kThreads));
}

TEST(SimRun, AnUploadThatBreaksOffIsThrownAway) {
  Sim sim;
  Service svc{sim, sim.addToken("t")};
  std::string run = svc.openRun();
  sim.clearRequests();
  // Written by hand because the request has to be incomplete: the header announces 100000 bytes,
  // and 1000 follow.
  std::string head = "POST /api/organizer/runs/" + run +
                     "/file?client_id=c1&fy=&local_path=%2Fd%2Fcut.pdf&name=cut.pdf&type= HTTP/1.1\r\n"
                     "Host: 127.0.0.1\r\nAuthorization: Bearer t\r\nContent-Length: 100000\r\n\r\n";
  rawExchange(sim.port(), head + std::string(1000, 'z'), 300);
  // The client gets no usable answer that would tell it the simulator has noticed the break, so
  // the test waits for the log entry before it looks at anything.
  ASSERT_TRUE(sim.waitForRequest("/api/organizer/runs/"));
  json log = sim.requests();
  ASSERT_EQ(log.size(), 1u);
  // The log gives the bytes that arrived, not the length the header announced.
  EXPECT_EQ(log[0]["body_length"], 1000);
  EXPECT_TRUE(filesUnder(sim.placeDir()).empty());
  // Neither the place nor the run's own record may keep a part of the file, or a later undo would
  // list a file that was never filed.
  EXPECT_TRUE(sim.state()["runs"][0]["files"].empty());
}

// ---- the request log ----

TEST(SimLog, RecordsEveryServiceRequestWithItsWholeBody) {
  Sim sim;
  Service svc{sim, sim.addToken()};
  std::string big(20 << 20, '\0');
  // The pattern repeats after 251 bytes, a prime number, so it does not line up with buffers sized
  // in powers of two. A block that is lost, doubled or swapped therefore changes the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7 + 3) % 251);
  std::string run = svc.openRun();
  // Opening the run is a service request too and would otherwise be the first entry.
  sim.clearRequests();

  ASSERT_EQ(svc.fileLocal(run, "c1", "", "", "/d/big.pdf", "big.pdf", big).status, 200);
  // Bodies the route does not read still count.
  svc.post("/api/organizer/status", R"({"anything":1})");
  // Besides carrying a body the route ignores, this undoes the upload, which is why big.pdf is
  // looked for in the bin below.
  svc.post("/api/organizer/runs/" + run + "/undo", R"({"anything":1})");
  svc.get("/api/organizer/nowhere?x=1", {{"X-Odd-One", "first"}, {"x-odd-one", "second"}});
  sim.admin("GET", "/_sim/state");  // admin routes are not recorded

  json log = sim.requests();
  // The upload, the POST to the status route, the undo and the unknown path. log.dump() shows what
  // was recorded if the count is off.
  ASSERT_EQ(log.size(), 4u) << log.dump();
  EXPECT_EQ(log[0]["body_length"], big.size());
  EXPECT_EQ(log[0]["body_sha256"], "fc8299d1434a2b792cd13a13d546a73d9351033fe7bcff5a6f342ff865cbabc9");
  EXPECT_EQ(slurp(fs::path(sim.binDir()) / "big.pdf"), big);  // filed, then undone
  // The digest of {"anything":1}, which is 14 bytes long and was sent twice, to the status route
  // and to undo.
  const std::string digest = "a902c5b1c4b9867a1aceb9d0109d423f0e7f7e5d87240f9320d385a8568ca292";
  for (int i : {1, 2}) {
    EXPECT_EQ(log[i]["body_length"], 14);
    EXPECT_EQ(log[i]["body_sha256"], digest);
  }
  // A known path with the wrong method answers 405, while an unknown path answers 404.
  EXPECT_EQ(log[1]["status"], 405);
  EXPECT_EQ(log[2]["status"], 200);
  EXPECT_EQ(log[3]["path"], "/api/organizer/nowhere");
  EXPECT_EQ(log[3]["query"], "x=1");
  EXPECT_EQ(log[3]["status"], 404);
  EXPECT_EQ(log[3]["body_length"], 0);
  // The SHA-256 of empty input, so a request without a body is logged with a real digest and not
  // with a blank.
  EXPECT_EQ(log[3]["body_sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(log[3]["headers"].contains("content-type"));
  EXPECT_TRUE(log[3]["headers"].contains("authorization"));
  // Header names are matched without regard to case, and of a repeated header the log keeps the
  // first value.
  EXPECT_EQ(log[3]["headers"]["x-odd-one"], "first");
  sim.clearRequests();
  EXPECT_TRUE(sim.requests().empty());
}

// ---- faults ----

TEST(SimFaults, EachKindOfFault) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    std::string what;
    json fault;
    // Receives the answer and the time it took. Checks that do not care about the time take it as
    // an unnamed auto parameter.
    std::function<void(const Reply&, Clock::duration)> check;
  };
  const std::string path = "/api/organizer/status";
  const std::vector<Case> cases = {
      {"status with error and code", {{"status", 503}, {"error", "Pellaro is down."}, {"code", "maint"}},
       [](const Reply& r, auto) {
         EXPECT_EQ(r.status, 503);
         EXPECT_EQ(r.body, R"({"error":"Pellaro is down.","code":"maint"})");
       }},
      {"status alone", {{"status", 401}},
       [](const Reply& r, auto) {
         EXPECT_EQ(r.status, 401);
         // With no error or code given, the body is an empty JSON object, not an empty string.
         EXPECT_EQ(r.body, "{}");
       }},
      {"delay, then the normal answer", {{"delay_ms", 400}},
       [](const Reply& r, Clock::duration took) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.json()["business"], "Mehta & Co");
         EXPECT_GE(took, std::chrono::milliseconds(400));
       }},
      {"delay, then an error", {{"delay_ms", 200}, {"status", 500}},
       [](const Reply& r, Clock::duration took) {
         EXPECT_EQ(r.status, 500);
         EXPECT_GE(took, std::chrono::milliseconds(200));
       }},
      {"dropped connection", {{"drop", true}},
       [](const Reply& r, auto) { EXPECT_EQ(r.status, 0); }},
      {"raw page", {{"raw", "<html><body>Bad gateway</body></html>"}, {"status", 502}},
       [](const Reply& r, auto) {
         EXPECT_EQ(r.status, 502);
         EXPECT_EQ(r.body, "<html><body>Bad gateway</body></html>");
         // rfind with position 0 tests for a prefix, so a charset after "text/html" is allowed.
         EXPECT_EQ(r.header("content-type").rfind("text/html", 0), 0u);
       }},
      {"raw with the default status", {{"raw", "not json"}},
       [](const Reply& r, auto) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.body, "not json");
       }},
      {"oversize 40 MiB", {{"oversize", 40 << 20}},
       [](const Reply& r, auto) {
         EXPECT_EQ(r.status, 200);
         // The body is exactly 41943040 bytes. It opens as a JSON error object and ends in the
         // middle of the string, so it is never complete JSON, although the content type says it
         // is.
         EXPECT_EQ(r.body.size(), std::size_t(40) << 20);
         EXPECT_EQ(r.body.substr(0, 11), "{\"error\":\"x");
         EXPECT_EQ(r.body.back(), 'x');
         EXPECT_EQ(r.header("content-type"), "application/json");
       }},
  };
  Sim sim;
  Service svc{sim, sim.addToken()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is const, so the fault is copied before the path that all cases share is added.
    json f = c.fault;
    f["path"] = path;
    sim.fault(f);
    // The clock starts after the fault has been set up, so the admin request is not counted in the
    // measured time.
    auto start = Clock::now();
    Reply r = svc.get(path);
    c.check(r, Clock::now() - start);
    // One use by default: the next request is answered as usual.
    EXPECT_EQ(svc.get(path).status, 200);
  }
  // A 204 carries no body, so a kept connection stays in step.
  Connection conn(sim.port());
  // Taken once and sent with both requests on the same connection.
  HeaderList h = svc.headers();
  sim.fault({{"path", path}, {"status", 204}, {"error", "ignored"}});
  // If the "error" text were sent as a body after the 204, a client would take those bytes for the
  // start of the next answer, and the second request on this connection would fail.
  Reply empty = conn.send("GET", path, h);
  EXPECT_EQ(empty.status, 204);
  EXPECT_EQ(empty.body, "");
  Reply next = conn.send("GET", path, h);
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.json()["business"], "Mehta & Co");

  // A dropped request is in the log, without an answer.
  sim.clearRequests();
  sim.fault({{"path", path}, {"drop", true}});
  svc.get(path);
  json log = sim.requests();
  ASSERT_EQ(log.size(), 1u);
  // Status 0 stands for "no answer" in the log, the same value the client's Reply has after a
  // dropped connection.
  EXPECT_EQ(log[0]["status"], 0);
}

// A held answer: the request is carried out, its answer waits (and is not yet
// logged) until released, and every other request goes on meanwhile.
TEST(SimFaults, AHeldAnswerGoesOutWhenReleased) {
  Sim sim;
  Service svc{sim, sim.addToken()};
  std::string run = svc.openRun();
  sim.clearRequests();
  const std::string file = "/api/organizer/runs/" + run + "/file";
  // "times" is 2 so that both uploads are held; the third one at the end of the test goes straight
  // through.
  sim.fault({{"path", file}, {"after", "hold"}, {"times", 2}});
  // Written by the two threads and read after both have been joined.
  Reply a, b;
  std::thread first([&] { a = svc.fileLocal(run, "c1", "2024-25", "invoice", "/d/a.pdf", "a.pdf", "aaa"); });
  std::thread second([&] { b = svc.fileLocal(run, "c1", "2024-25", "invoice", "/d/b.pdf", "b.pdf", "bbb"); });
  // The uploads run on threads of their own because each blocks until its answer is released. Both
  // must be held before the checks below mean anything.
  ASSERT_TRUE(waitUntil([&] { return sim.held().size() == 2; }));
  // The two held entries are identical, so it does not matter which upload arrived first.
  EXPECT_EQ(sim.held()[0], json({{"method", "POST"}, {"path", file}}));
  // Both files are already in place although neither client has an answer yet: the hold comes
  // after the work.
  EXPECT_EQ(filesUnder(sim.placeDir()).size(), 2u);
  EXPECT_TRUE(sim.requests().empty());
  EXPECT_EQ(svc.get("/api/organizer/status").status, 200);
  // A release with a path frees held answers for that path alone. No upload matches this one, so
  // nothing goes out.
  EXPECT_EQ(sim.admin("POST", "/_sim/release", {{"path", "/api/organizer/status"}})["released"], 0);
  // An empty object names no path and releases everything that is held.
  EXPECT_EQ(sim.admin("POST", "/_sim/release", json::object())["released"], 2);
  first.join();
  second.join();
  for (const Reply* r : {&a, &b}) {
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->json().contains("folder_path")) << r->body;
  }
  EXPECT_TRUE(sim.held().empty());
  json log = sim.requests();
  // The status request was answered during the hold and is logged first; the two uploads follow,
  // because an entry is written when its answer goes out.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["path"], file);
  EXPECT_EQ(log[2]["status"], 200);
  // Used up: the next upload is answered at once.
  EXPECT_EQ(svc.fileLocal(run, "c1", "2024-25", "invoice", "/d/c.pdf", "c.pdf", "ccc").status, 200);
}

TEST(SimFaults, MatchingCountsAndOrder) {
  Sim sim;
  Service svc{sim, sim.addToken()};
  std::string run = svc.openRun();

  // times: 2, then normal.
  sim.fault({{"path", "/api/organizer/received"}, {"times", 2}, {"status", 500}});
  EXPECT_EQ(svc.get("/api/organizer/received").status, 500);
  EXPECT_EQ(svc.get("/api/organizer/received").status, 500);
  EXPECT_EQ(svc.get("/api/organizer/received").status, 200);

  // times 0: every request until cleared.
  sim.fault({{"path", "/api/organizer/received"}, {"times", 0}, {"status", 502}});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(svc.get("/api/organizer/received").status, 502);
  sim.clearFaults();
  EXPECT_EQ(svc.get("/api/organizer/received").status, 200);

  // The method must match when given; the path is exact unless it ends in "*".
  sim.fault({{"method", "POST"}, {"path", "/api/organizer/runs"}, {"status", 503}});
  EXPECT_EQ(svc.get("/api/organizer/runs").status, 200);
  // The trailing slash makes this another path, one the service does not have.
  EXPECT_EQ(svc.get("/api/organizer/runs/").status, 404);
  // The GET requests above did not use up the fault, so it is still there for the first POST.
  EXPECT_EQ(svc.postJSON("/api/organizer/runs", {{"folder", "x"}}).status, 503);
  sim.fault({{"path", "/api/organizer/runs/*"}, {"status", 409}, {"error", "Busy."}});
  EXPECT_EQ(svc.get("/api/organizer/runs").status, 200);
  Reply filed = svc.fileLocal(run, "c1", "", "", "/d/a.pdf", "a.pdf", "a");
  EXPECT_EQ(filed.status, 409);
  EXPECT_EQ(filed.json()["error"], "Busy.");
  // A status fault answers in place of the request, so nothing is filed. That differs from a hold,
  // where the work is done and the answer alone waits.
  EXPECT_TRUE(filesUnder(sim.placeDir()).empty());

  // Faults come before the token check.
  sim.fault({{"path", "/api/organizer/status"}, {"status", 500}, {"error", "Boom."}});
  // Without a token the normal answer would be 401, so the 500 shows that the fault was applied
  // first.
  EXPECT_EQ((Service{sim, ""}).get("/api/organizer/status").status, 500);
  // The first matching fault wins, one use at a time.
  sim.fault({{"path", "/api/organizer/status"}, {"status", 501}});
  sim.fault({{"path", "/api/organizer/*"}, {"status", 502}});
  // Both faults match this path. The one set first answers 501 and is used up, the wildcard then
  // answers 502, and after that the route is back to normal.
  EXPECT_EQ(svc.get("/api/organizer/status").status, 501);
  EXPECT_EQ(svc.get("/api/organizer/status").status, 502);
  EXPECT_EQ(svc.get("/api/organizer/status").status, 200);
  // Admin routes are never faulted.
  sim.fault({{"path", "/_sim/state"}, {"times", 0}, {"status", 500}});
  // "*" alone matches every path, and both faults are set to last until cleared. The state request
  // must still work, while the service request after it is dropped.
  sim.fault({{"path", "*"}, {"times", 0}, {"drop", true}});
  EXPECT_NO_THROW(sim.state());
  EXPECT_EQ(svc.get("/api/organizer/received").status, 0);
}

TEST(SimAdmin, RefusesBadAdminRequests) {
  Sim sim;
  // Sends the admin request directly, because these checks need the HTTP status of a refusal.
  auto send = [&](const std::string& method, const std::string& path, const std::string& body) {
    return request(sim.port(), method, path, {{"Host", "127.0.0.1"}, {"Content-Type", "application/json"}}, body);
  };
  EXPECT_EQ(send("POST", "/_sim/fault", R"({"status":500})").status, 400);  // no path
  EXPECT_EQ(send("POST", "/_sim/token", R"({"device":"x"})").status, 400);
  EXPECT_EQ(send("POST", "/_sim/clock", R"({"offset_s":"soon"})").status, 400);
  // Valid JSON, but a list has no members to merge into the account.
  EXPECT_EQ(send("POST", "/_sim/account", R"([1,2])").status, 400);
  EXPECT_EQ(send("GET", "/_sim/nothing", "").status, 404);
  EXPECT_EQ(send("DELETE", "/_sim/state", "").status, 405);
  // New pairing codes through the account.
  sim.admin("POST", "/_sim/account", {{"pairing_codes", {"111111"}}});
  // A list in the merge replaces the old one as a whole: the three codes of the fixture are gone,
  // not added to.
  EXPECT_EQ(sim.state()["pairing_codes"], json({"111111"}));
  // No version is sent here, so pairing does not depend on it.
  EXPECT_EQ((Service{sim, ""}).postJSON("/api/organizer/pair", {{"code", "111111"}, {"name", "n"}}).status, 200);
}

}  // namespace
}  // namespace vintor::test

// Reading the service's answers into their records: what each answer gives,
// what a missing or null member reads as, and which answers fail whole.
#include <gtest/gtest.h>

#include <functional>

#include "service/api.h"
#include "service/decode.h"
#include "service/encode.h"

namespace vintor {
namespace {

TEST(StatusRecord, ShownTextsAreCutAndValuesKeptWhole) {
  // Names and labels are shown and kept in every snapshot, so an endless one
  // is cut; ids and codes are matched against items, so they stay whole.
  const std::string endless(1000, 'n');
  // The three bytes are the UTF-8 form of one ellipsis character, so a cut text holds kShownChars
  // letters and then the mark, which comes on top of the limit.
  const std::string cut = std::string(kShownChars, 'n') + "\xE2\x80\xA6";
  // A braced list becomes a JSON object when each element is a pair headed by a text, and an array
  // otherwise. The nullptr beside the client therefore makes "clients" an array of one object and
  // one null.
  json answer = {{"business", endless},
                 {"place", {{"kind", "drive"}, {"name", endless}}},
                 {"ai", {{"available", true}, {"limit", 500}}},
                 {"clients", {{{"id", endless}, {"code", "ANK"}, {"name", endless}}, nullptr}},
                 {"types", {{{"code", endless}, {"label", endless}}}},
                 {"undo_days", 7}};
  Status s;
  ASSERT_TRUE(decodeStatus(answer, s).ok());
  Status want;
  want.business = cut;
  want.place = Place{"drive", cut};
  // The second and third members were not sent, so they are expected at their defaults, false and
  // 0.
  want.ai = AIInfo{true, false, 0, 500};
  want.clients = std::vector<Client>{{endless, "ANK", cut}, {}};  // a null client reads as an empty one
  want.types = std::vector<DocType>{{endless, cut}};
  want.undo_days = 7;
  EXPECT_EQ(s, want);
}

TEST(StatusRecord, NamesMatchWithoutRegardToCaseAndNullsReadAsMissing) {
  // One answer mixes both rules: "UNDO_DAYS" and "Used" must still find their members, while the
  // nulls must neither fail the answer nor fill anything in. Place and clients then hold no value
  // at all, which is not the same as an empty list.
  Status s;
  ASSERT_TRUE(decodeStatus(json::parse(
      R"({"UNDO_DAYS": 3, "Place": null, "AI": {"Used": 9}, "Clients": null, "years": null})"), s).ok());
  EXPECT_EQ(s.undo_days, 3);
  EXPECT_FALSE(s.place.has_value());
  EXPECT_EQ(s.ai.used, 9);
  EXPECT_FALSE(s.clients.has_value());
  EXPECT_FALSE(s.years);
  Status empty;
  // A default json value is null. At the top level null is accepted as an answer with nothing in
  // it, whereas a list or a text there fails, as the last two rows of the next test show.
  ASSERT_TRUE(decodeStatus(json(), empty).ok());  // an empty answer body
  EXPECT_EQ(empty, Status{});
}

TEST(StatusRecord, WrongTypesFailTheWholeAnswer) {
  // Every row is valid JSON, so json::parse succeeds and the refusal has to come from
  // decodeStatus. Numbers are not rounded and texts are not converted: 7.5 and "7" both fail as
  // undo_days. The large limit is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed
  // one.
  const char* bad[] = {
      R"({"undo_days": 7.5})",
      R"({"undo_days": "7"})",
      R"({"ai": {"used": 1.25}})",
      R"({"ai": {"limit": 18446744073709551615}})",
      R"({"ai": true})",
      R"({"years": "yes"})",
      R"({"business": 5})",
      R"({"place": "drive"})",
      R"({"place": {"kind": 1}})",
      R"({"clients": {"id": "c1"}})",
      R"({"clients": ["c1"]})",
      R"({"clients": [{"id": 1}]})",
      R"({"types": [{"label": false}]})",
      R"([])",
      R"("status")",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Status s;
    // The marker is set before decoding because an untouched empty text could not be told from one
    // that was overwritten with nothing.
    s.business = "kept";
    Error e = decodeStatus(json::parse(text), s);
    EXPECT_EQ(e.msg, kUnreadable);  // the reader's own wording never shows
    EXPECT_EQ(s.business, "kept");  // nothing of a failed answer is taken
  }
}

TEST(AnswerRecords, GoodAnswersGiveTheirMembers) {
  // "Token" is matched despite its capital, and the unknown member "x" is ignored.
  Pairing p;
  ASSERT_TRUE(decodePairing(json::parse(R"({"Token": "t1", "business": "Mehta & Co", "x": 1})"), p).ok());
  EXPECT_EQ(p, (Pairing{"t1", "Mehta & Co"}));

  Suggestion s;
  ASSERT_TRUE(decodeSuggestion(json::parse(R"({"client_id": "c1", "type": "invoice", "fy": "2025-26",
      "ai_type": "Invoice", "ai_name": null, "confidence": "sure", "note": "n", "ai": true})"), s).ok());
  // The record's order is not the answer's: ai_type and ai_name come after the note, and the null
  // ai_name reads as an empty text.
  EXPECT_EQ(s, (Suggestion{"c1", "invoice", "2025-26", "sure", "n", "Invoice", "", true}));

  std::vector<ReceivedFile> files;
  ASSERT_TRUE(decodeReceived(json::parse(R"({"files": [
      {"id": "9", "file_name": "bill.pdf", "size": 120, "client_name": "Ankit", "created_at": "2026-12-01T10:00:00Z"},
      null,
      {"id": "10", "file_name": "x.jpg", "created_at": "yesterday"}]})"), files).ok());
  // Asserted rather than expected, since the lines below index both entries. With the null
  // dropped, x.jpg moves from third place to files[1].
  ASSERT_EQ(files.size(), 2u);  // a null entry is no file
  EXPECT_EQ(files[0], (ReceivedFile{"9", "bill.pdf", "Ankit", 120, 1796119200}));
  EXPECT_EQ(files[1].created, kZeroTime);  // an unreadable time reads as the zero time

  // Starting from 99 shows that the count is written, not left as it was.
  std::size_t count = 99;
  // This count can exceed what decodeReceived would list: the null is counted here but dropped
  // there, and the text "x" would fail that whole answer.
  ASSERT_TRUE(decodeReceivedCount(json::parse(R"({"files": [{"id": 1}, "x", null]})"), count).ok());
  EXPECT_EQ(count, 3u);  // only their number counts, whatever each one is

  OpenedRun run;
  // The undo limit is kept as the text sent, unlike a file's created_at, which is turned into
  // seconds.
  ASSERT_TRUE(decodeOpenedRun(json::parse(R"({"id": "R7", "undo_until": "2026-12-08T10:00:00Z"})"), run).ok());
  EXPECT_EQ(run, (OpenedRun{"R7", "2026-12-08T10:00:00Z"}));

  std::string folder;
  ASSERT_TRUE(decodeFiled(json::parse(R"({"folder_path": "Ankit/Invoices/2025-26"})"), folder).ok());
  EXPECT_EQ(folder, "Ankit/Invoices/2025-26");

  UndoAnswer undo;
  ASSERT_TRUE(decodeUndo(json::parse(R"({"undone": [{"local_path": "/d/a.pdf", "file_name": "a.pdf"},
      {"local_path": null, "file_name": "b.jpg"}], "failed": [{"file_name": "c.pdf", "error": "Gone."}]})"), undo).ok());
  EXPECT_EQ(undo.undone, (std::vector<TakenBack>{{"/d/a.pdf", "a.pdf"}, {"", "b.jpg"}}));
  EXPECT_EQ(undo.failed, (std::vector<NotTakenBack>{{"c.pdf", "Gone."}}));

  std::vector<RunState> runs;
  // A bad entry does not fail this answer, unlike the file and undo lists, so five entries give
  // three runs in the order sent.
  ASSERT_TRUE(decodeRunStates(json::parse(R"({"now": "x", "runs": [{"id": "R2", "undone_at": "2026-12-02T00:00:00Z"},
      {"id": 5}, "R9", {"id": "R1", "undone_at": ""}, {"id": "R0", "undone_at": 3}]})"), runs).ok());
  // A run without a text id is passed over; only a text time says undone.
  EXPECT_EQ(runs, (std::vector<RunState>{{"R2", true}, {"R1", false}, {"R0", false}}));
}

TEST(AnswerRecords, MissingMembersAndEmptyAnswersReadAsEmpty) {
  Pairing p;
  EXPECT_TRUE(decodePairing(json(), p).ok());
  EXPECT_EQ(p, Pairing{});
  Suggestion s;
  EXPECT_TRUE(decodeSuggestion(json::parse("{}"), s).ok());
  EXPECT_EQ(s, Suggestion{});
  // The list starts with one record, so an empty result proves that decoding replaces old contents
  // instead of adding to them.
  std::vector<ReceivedFile> files{ReceivedFile{}};
  EXPECT_TRUE(decodeReceived(json::parse(R"({"files": null})"), files).ok());
  EXPECT_TRUE(files.empty());
  std::size_t count = 99;
  EXPECT_TRUE(decodeReceivedCount(json(), count).ok());
  EXPECT_EQ(count, 0u);
  UndoAnswer undo;
  EXPECT_TRUE(decodeUndo(json::parse(R"({"undone": null})"), undo).ok());
  EXPECT_TRUE(undo.undone.empty());
  EXPECT_FALSE(undo.failed.has_value());  // none sent is told apart from an empty list
  ASSERT_TRUE(decodeUndo(json::parse(R"({"failed": []})"), undo).ok());
  // An optional without a value never equals a vector, so this checks both that a list is present
  // and that it is empty.
  EXPECT_EQ(undo.failed, std::vector<NotTakenBack>{});
  // The answers of a run opened and a file filed are read for one text each;
  // anything else around it is not looked at.
  OpenedRun run;
  EXPECT_TRUE(decodeOpenedRun(json::parse("[1]"), run).ok());
  EXPECT_EQ(run, OpenedRun{});
  // A successful decode overwrites the folder even when none was sent, so an earlier value does
  // not linger.
  std::string folder = "kept";
  EXPECT_TRUE(decodeFiled(json(), folder).ok());
  EXPECT_EQ(folder, "");
}

TEST(AnswerRecords, WrongShapesFailWithTheShortMessage) {
  using Decode = std::function<Error(const json&)>;
  // Each wrapper decodes into a record of its own and throws it away, which gives decoders with
  // different output types one signature and lets a single table drive them all.
  const Decode pairing = [](const json& j) { Pairing p; return decodePairing(j, p); };
  const Decode suggestion = [](const json& j) { Suggestion s; return decodeSuggestion(j, s); };
  const Decode received = [](const json& j) { std::vector<ReceivedFile> f; return decodeReceived(j, f); };
  const Decode count = [](const json& j) { std::size_t n; return decodeReceivedCount(j, n); };
  // A list is accepted as this answer, as the test above shows, but an id that is present must
  // still be a text.
  const Decode opened = [](const json& j) { OpenedRun r; return decodeOpenedRun(j, r); };
  const Decode filed = [](const json& j) { std::string f; return decodeFiled(j, f); };
  const Decode undo = [](const json& j) { UndoAnswer u; return decodeUndo(j, u); };
  // Here the list itself is required: a missing "runs" or a null answer fails, where
  // decodeReceivedCount reads a null answer as 0.
  const Decode runs = [](const json& j) { std::vector<RunState> r; return decodeRunStates(j, r); };
  struct Case {
    const char* what;
    // Refers to one of the named functions above, which outlive the table.
    const Decode& decode;
    const char* answer;
  } cases[] = {
      {"pairing: token a number", pairing, R"({"token": 5})"},
      {"pairing: a list", pairing, R"(["t"])"},
      {"suggestion: ai a text", suggestion, R"({"ai": "yes"})"},
      {"suggestion: client an object", suggestion, R"({"client_id": {"id": "c1"}})"},
      {"suggestion: a text", suggestion, R"("sure")"},
      {"received: files an object", received, R"({"files": {"id": "1"}})"},
      {"received: a file a text", received, R"({"files": ["bill.pdf"]})"},
      {"received: size a fraction", received, R"({"files": [{"size": 1.5}]})"},
      {"received: name a number", received, R"({"files": [{"file_name": 7}]})"},
      {"received: a list", received, R"([{"id": "1"}])"},
      {"count: files a text", count, R"({"files": "3"})"},
      {"count: a number", count, "3"},
      {"opened: id a number", opened, R"({"id": 7})"},
      {"filed: folder a list", filed, R"({"folder_path": ["a"]})"},
      {"undo: undone an object", undo, R"({"undone": {"file_name": "a"}})"},
      {"undo: an undone entry a text", undo, R"({"undone": ["a.pdf"]})"},
      {"undo: failed error a number", undo, R"({"failed": [{"error": 1}]})"},
      {"undo: a text", undo, R"("done")"},
      {"runs: none listed", runs, R"({"now": "x"})"},
      {"runs: runs an object", runs, R"({"runs": {"id": "R1"}})"},
      {"runs: an empty answer", runs, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.decode(json::parse(c.answer)).msg, kUnreadable);
  }
}

}  // namespace
}  // namespace vintor

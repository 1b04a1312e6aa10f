#include "store/journal.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "base/log.h"
#include "platform/file.h"

namespace vintor {

namespace {

constexpr const char* kJournalFile = "runs.journal";

// The run of one "open" line and what the lines after it tell.
struct Folded {
  LocalRun run;
  std::int64_t ticked = 0, tried = 0;  // tried: old lines without rows; the rows are counted at the end
  // A file's row, replacing what an earlier line said of the same file: a
  // row sent and then filed or failed is that, one only sent stays "unsure".
  void keep(RunFile row) {
    if (!row.key.empty())
      for (RunFile& had : run.documents)
        if (had.key == row.key) {
          had = std::move(row);
          return;
        }
    run.documents.push_back(std::move(row));
  }
};

std::vector<Folded> readJournal(const std::string& text) {
  std::vector<Folded> runs;
  std::istringstream in(text);
  std::string lineText;
  while (std::getline(in, lineText)) {
    json j = json::parse(lineText, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object()) continue;  // a line cut off by the crash
    std::string s;
    if (lenientText(j, "open", s)) {
      Folded f;
      f.run.id = s;
      lenientInt(j, "created", f.run.created);
      lenientText(j, "folder", f.run.folder);
      lenientText(j, "undo_until", f.run.undoUntil);
      RunCounts n;
      lenientInt(j, "skipped", n.skipped);
      lenientInt(j, "ticked", f.ticked);
      f.run.unfinished = n;
      runs.push_back(std::move(f));
      continue;
    }
    if (runs.empty()) continue;
    Folded& folded = runs.back();
    LocalRun& r = folded.run;
    std::string copy;
    if (lenientText(j, "aside", s) && lenientText(j, "copy", copy)) {
      r.files[s] = copy;
      r.backup = platform::parentPath(copy);
    } else if (lenientText(j, "back", s)) {
      r.files.erase(s);
    } else if (lenientText(j, "stayed", s)) {
      r.stayed.insert(s);
    } else if (const json* sent = member(j, "sending"); sent && sent->is_object()) {
      folded.keep(decodeRunFile(*sent));
    } else if (j.contains("failed") || j.contains("filed")) {
      if (j.contains("failed")) ++r.unfinished->failed;
      // A line with its row is one file, however many lines name it (sent,
      // then filed); one from before rows were written, one line each.
      if (const json* row = member(j, "row"); row && row->is_object()) folded.keep(decodeRunFile(*row));
      else ++folded.tried;
    }
  }
  // The ticked files the run never came to were not moved: skipped. A file
  // sent whose answer never came was tried.
  for (Folded& f : runs) {
    f.tried += static_cast<std::int64_t>(f.run.documents.size());
    f.run.unfinished->skipped += std::max<std::int64_t>(0, f.ticked - f.tried);
  }
  return runs;
}

bool sameRun(const LocalRun& a, const LocalRun& b) {
  return a.id == b.id && a.created == b.created && a.folder == b.folder && !a.createdAsRead;
}

}  // namespace

Journal::Journal(const std::string& appDir) : path_(platform::joinPath(appDir, kJournalFile)) {}

namespace {

// The line feed first: a line that an earlier write left cut short ends
// there, and this entry starts on a line of its own.
std::string entryText(const ojson& entry) { return "\n" + dumpCompact(entry); }

}  // namespace

Error Journal::line(const ojson& entry, bool toDisk) {
  return platform::appendPrivate(path_, entryText(entry), toDisk);
}

Error Journal::opened(const LocalRun& r, std::int64_t skipped, std::int64_t ticked) {
  ojson e;
  e["open"] = r.id;
  e["created"] = r.created;
  e["folder"] = r.folder;
  e["skipped"] = skipped;
  e["ticked"] = ticked;
  if (!r.undoUntil.empty()) e["undo_until"] = r.undoUntil;
  return line(e, true);
}

Error Journal::settingAside(const std::vector<std::pair<std::string, std::string>>& fromCopy) {
  std::string text;
  for (const auto& [from, copy] : fromCopy) text += entryText(ojson{{"aside", from}, {"copy", copy}});
  return platform::appendPrivate(path_, text, true);
}

Error Journal::notSetAside(const std::string& from) { return line(ojson{{"back", from}}); }

Error Journal::stayed(const std::string& from) { return line(ojson{{"stayed", from}}); }

Error Journal::sending(const RunFile& row) { return line(ojson{{"sending", runFileJSON(row)}}); }

Error Journal::failed(const RunFile& row) { return line(ojson{{"failed", 1}, {"row", runFileJSON(row)}}); }

Error Journal::filed(const RunFile& row) { return line(ojson{{"filed", 1}, {"row", runFileJSON(row)}}); }

void Journal::remove() {
  // Left behind, it is folded again at the next start into the records that
  // hold its runs already.
  if (!platform::absent(path_)) logIgnored(platform::removeEntry(path_), "runs.journal could not be removed");
}

void Journal::removeOnceSaved(const Error& saved) {
  if (saved.ok()) remove();
  logIgnored(saved, Store::kRunsNotSaved);
}

namespace {

// One run of the journal into the records: added when they do not hold it
// yet; else what the journal adds to what was saved before (by another save
// while it ran, or at its end).
void foldRun(Store::Records& records, LocalRun run) {
  // Put on record before its rename, which the crash may have kept from happening.
  for (auto it = run.files.begin(); it != run.files.end();)
    it = platform::absent(it->second) ? run.files.erase(it) : std::next(it);
  if (run.files.empty()) run.backup.clear();
  std::uint64_t serial = 0;
  records.each([&](const LocalRun& r, std::size_t) {
    if (sameRun(r, run)) serial = r.serial;
  });
  LocalRun* known = serial ? records.bySerial(serial) : nullptr;
  if (!known) {
    recountUnsure(run);
    records.add(std::move(run));
    return;
  }
  for (const auto& [from, copy] : run.files) {
    if (known->undone) break;  // undone since: what is left on record stands
    known->files.emplace(from, copy);
    if (known->backup.empty()) known->backup = run.backup;
  }
  known->stayed.insert(run.stayed.begin(), run.stayed.end());
  // The journal saw every file the run tried; a save made while the run was
  // under way, only those before it.
  for (RunFile& row : run.documents) {
    auto had = std::find_if(known->documents.begin(), known->documents.end(),
                            [&](const RunFile& f) { return !row.key.empty() && f.key == row.key; });
    if (had == known->documents.end()) known->documents.push_back(std::move(row));
    else *had = std::move(row);
  }
  recountUnsure(*known);
  if (known->unfinished && run.unfinished) {
    known->unfinished->failed = std::max(known->unfinished->failed, run.unfinished->failed);
    // The journal saw each file tried; the record only the run's start.
    known->unfinished->skipped = run.unfinished->skipped;
  }
}

}  // namespace

void foldJournal(Store& st) {
  Journal journal(st.dir());
  std::string text;
  if (platform::readFile(journal.path(), text).failed()) return;
  std::vector<Folded> folded = readJournal(text);
  st.editRuns([&](Store::Records& records) {
    for (Folded& f : folded) foldRun(records, std::move(f.run));
    journal.removeOnceSaved(records.save());
  });
}

}  // namespace vintor

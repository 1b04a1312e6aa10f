// Undoing a move run (the service takes its copies back, the local files come
// back from the run's backup folder) and the service's run history.
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/app.h"
#include "files/files.h"
#include "base/log.h"
#include "platform/file.h"

namespace vintor {

namespace {

// What an undo put back: how many files are back in their folder, and the
// names of those that are not.
struct PutBack {
  std::int64_t back = 0;
  std::vector<std::string> missing;
};

ojson answerJSON(const PutBack& put, const UndoAnswer& ans) {
  ojson out;
  out["back"] = put.back;
  if (ans.failed) {
    ojson failed = ojson::array();
    for (const auto& f : *ans.failed) {
      ojson e;
      e["file_name"] = f.fileName;
      e["error"] = f.error;
      failed.push_back(std::move(e));
    }
    out["failed"] = std::move(failed);
  } else {
    out["failed"] = nullptr;
  }
  ojson miss = ojson::array();
  for (const auto& m : put.missing) miss.push_back(m);
  out["missing"] = std::move(miss);
  return out;
}

// What the service's run list says of one run.
enum class ServiceSays { undone, notUndone, unknown };

// The service's own record of whether the run is undone: the one way to
// learn the outcome of an undo whose answer was lost, or was refused
// because it had been carried out already.
ServiceSays askRunList(Pellaro& client, const std::string& runID) {
  std::vector<RunState> runs;
  if (client.runStates(runs).failed()) return ServiceSays::unknown;
  for (const RunState& r : runs) {  // newest first: a reused id names its newest run
    if (r.id != runID) continue;
    return r.undone ? ServiceSays::undone : ServiceSays::notUndone;
  }
  // A list of recent runs may well leave an older one out: that tells
  // nothing of whether it was undone.
  return ServiceSays::unknown;
}

// Puts back the files of the record's `restore` list, under the Store lock.
// Counts what came back, names what did not (by the service's name for it
// when given); a file that did not come back stays on the list for the next
// try.
// Whether the file is at its former path already although its copy is not
// where the record says: the rename back happened and the record never
// learnt it (a crash between the two), or the rename aside never reached the
// disk (a power cut). Only the same bytes as filed count.
bool backAlready(const LocalRun& rec, const std::string& former, const std::string& copy) {
  if (!platform::absent(copy) || platform::absent(former)) return false;
  const std::string folder = platform::parentPath(former), name = platform::fileName(former);
  for (const RunFile& row : rec.documents)
    if (row.folder == folder && row.name == name && !row.sha256.empty()) return fileDigest(former) == row.sha256;
  return false;
}

void restoreFiles(LocalRun& rec, PutBack& put, const StepHook& reached,
                  const std::map<std::string, std::string>* names = nullptr) {
  std::set<std::string> touched;
  for (auto it = rec.restore.begin(); it != rec.restore.end();) {
    auto f = rec.files.find(*it);
    if (f == rec.files.end()) {  // nothing on record to put back
      it = rec.restore.erase(it);
      continue;
    }
    if (backAlready(rec, f->first, f->second)) {
      rec.files.erase(f);
      it = rec.restore.erase(it);
      ++put.back;
      continue;
    }
    if (unstash(f->second, f->first).failed()) {
      auto n = names ? names->find(*it) : std::map<std::string, std::string>::const_iterator();
      put.missing.push_back(names && n != names->end() ? n->second : platform::fileName(*it));
      ++it;
      continue;
    }
    if (reached) reached("restored");
    touched.insert(platform::parentPath(f->first));
    touched.insert(platform::parentPath(f->second));
    rec.files.erase(f);
    it = rec.restore.erase(it);
    ++put.back;
  }
  // The renames on the disk before the record that drops their entries is
  // saved: else a power cut could keep the record and lose the renames,
  // leaving copies that nothing names.
  for (const std::string& folder : touched)
    logIgnored(platform::syncFolder(folder), "a folder could not be synced after files were put back");
}

// On record, and saved, before the service is asked: if its answer is lost,
// the cleaning must not delete what may be the only copies left. Tells
// whether the record was undone already (a retry).
Error markPending(Store& st, const std::string& runID, bool& wasUndone) {
  return st.editRuns([&](Store::Records& records) {
    LocalRun* rec = records.find(runID);
    if (!rec) return Error::of("Undo this on the computer that moved these files");
    wasUndone = rec->undone;
    rec->undoPending = true;
    logIgnored(records.save(), Store::kRunsNotSaved);
    return Error{};
  });
}

// After a failed undo request. The service may have carried the undo out all
// the same: the answer was lost on the way, or this is a retry of one whose
// answer was lost. True when it had and files were still to be put back:
// the undo then answers as one that went through; false leaves the failure
// standing.
bool restoreAfterFailure(Store& st, Pellaro& client, const std::string& runID, bool wasUndone, PutBack& put,
                         const StepHook& reached) {
  ServiceSays says = askRunList(client, runID);
  return st.editRuns([&](Store::Records& records) {
    LocalRun* rec = records.find(runID);
    if (!rec) return false;
    if (says == ServiceSays::unknown) return false;  // still pending: the next try finds out
    rec->undoPending = false;
    if (says == ServiceSays::notUndone) {
      logIgnored(records.save(), Store::kRunsNotSaved);
      return false;
    }
    // Undone at the service. Which files it took back is not known when the
    // answer was lost: every file on record comes back, for none may be lost.
    // After an undo whose answer came, only those still to be put back.
    if (!wasUndone)
      for (const auto& [from, copy] : rec->files) rec->restore.insert(from);
    rec->undone = true;
    logIgnored(records.save(), Store::kRunsNotSaved);
    if (rec->restore.empty()) return false;  // nothing left to put back: the service's refusal stands
    restoreFiles(*rec, put, reached);
    logIgnored(records.save(), Store::kRunsNotSaved);
    return true;
  });
}

// Of a run's records (newest first), the one that holds the backup copy of
// a file; none when none does, and then `stayed` tells whether one of them
// has the file as filed without it leaving its folder.
LocalRun* holderOf(const std::vector<LocalRun*>& recs, const std::string& path, bool& stayed) {
  stayed = false;
  for (LocalRun* r : recs) {
    if (r->files.count(path)) return r;
    stayed = stayed || r->stayed.count(path);
  }
  return nullptr;
}

// A backup copy that no record names although the file went aside: its
// journal line was lost (a crash of the system before it reached the disk).
// The copy is in the run's folder under the file's name, if anywhere; empty
// when it is not there, or is a copy that a record names for another file.
// Only records of the run id name copies in the run's folder.
std::string unrecordedCopy(const std::vector<LocalRun*>& recs, const std::string& runID, const std::string& path) {
  std::string holder = platform::joinPath(platform::parentPath(path), kBackupDir);
  std::string runDir = platform::joinPath(holder, runID);
  if (!platform::isRealFolder(holder) || !platform::isRealFolder(runDir)) return "";
  std::string copy = platform::joinPath(runDir, platform::fileName(path));
  platform::FileIdentity id;
  if (platform::absent(copy) || platform::isRealFolder(copy) || platform::identityOf(copy, id).failed()) return "";
  for (const LocalRun* r : recs)
    for (const auto& [from, named] : r->files)
      if (named == copy) return "";
  return copy;
}

// After the service's answer: each file it took back comes back from the
// record that holds it. Under the Store lock through the renames, so the
// clean-up of old backups cannot delete this run's folder while its files
// are being put back.
void restoreTakenBack(Store::Records& records, const std::string& runID, const UndoAnswer& ans, PutBack& put,
                      const StepHook& reached) {
  // Newest first: when the service has handed an id out twice, a file
  // comes back from the record that holds it.
  std::vector<LocalRun*> recs = records.withID(runID);
  if (!recs.empty()) {
    recs.front()->undone = true;
    recs.front()->undoPending = false;
  }
  std::set<LocalRun*> holders;
  std::map<std::string, std::string> names;
  for (const auto& t : ans.undone) {
    if (t.localPath.empty()) {
      ++put.back;
      continue;
    }
    bool stayed = false;
    LocalRun* holder = holderOf(recs, t.localPath, stayed);
    if (!holder && !stayed && !recs.empty()) {
      if (std::string copy = unrecordedCopy(recs, runID, t.localPath); !copy.empty()) {
        holder = recs.front();
        holder->files[t.localPath] = copy;
      }
    }
    if (holder) {
      holder->restore.insert(t.localPath);
      holders.insert(holder);
      names[t.localPath] = t.fileName;
    } else if (stayed || !platform::absent(t.localPath)) {
      // It never left its folder (its upload's answer was lost, or it
      // could not be set aside): it is where it belongs.
      ++put.back;
    } else {
      put.missing.push_back(t.fileName);
    }
  }
  // Saved before the renames: after a crash among them, the next start
  // finds what is still to be put back.
  logIgnored(records.save(), Store::kRunsNotSaved);
  if (reached) reached("undo-saved");
  for (LocalRun* r : holders) restoreFiles(*r, put, reached, &names);
  logIgnored(records.save(), Store::kRunsNotSaved);
  if (reached) reached("undo-done");
}

}  // namespace

Error App::undo(const std::string& runID, ojson& answer) {
  // A running move is filing items of the list, which an undo of the latest
  // run would make movable again; and one undo of a run at a time.
  {
    std::lock_guard<AppMutex> l(mu);
    if (busy == Job::Move || undoing.count(runID)) return Error::of(kBusy);
    undoing.insert(runID);
  }
  struct Done {
    App& app;
    const std::string& id;
    ~Done() {
      {
        std::lock_guard<AppMutex> l(app.mu);
        app.undoing.erase(id);
      }
      app.quitIfAsked();
    }
  } done{*this, runID};

  bool wasUndone = false;
  if (Error e = markPending(*st, runID, wasUndone); e.failed()) return e;
  testPoint("undo-pending");

  Pellaro client = api();
  UndoAnswer ans;
  ServiceError e = client.undoRun(runID, ans);
  testPoint("undo-answered");

  PutBack put;
  if (e.ok()) {
    st->editRuns([&](Store::Records& records) { restoreTakenBack(records, runID, ans, put, deps_.reached); });
  } else if (!restoreAfterFailure(*st, client, runID, wasUndone, put, deps_.reached)) {
    return e;
  }
  if (!ans.failed || ans.failed->empty()) reopenMoved(runID);
  answer = answerJSON(put, ans);
  return {};
}

void App::reopenMoved(const std::string& runID) {
  // The files this run filed, by their keys: an earlier run's files stay
  // filed, and open again they would be filed a second time.
  std::set<std::string> keys;
  if (std::optional<LocalRun> rec = st->findRun(runID))
    for (const RunFile& f : rec->documents)
      if (f.outcome == "moved") keys.insert(f.key);
  std::lock_guard<AppMutex> l(mu);
  if (!last || last->run_id != runID) return;
  last->undone = true;
  for (auto& it : items) {
    if (it->status != ItemStatus::Moved || !keys.count(it->id)) continue;
    it->stayed = false;
    it->status = ItemStatus::None;
    it->folderPath.clear();
  }
}

void App::finishRestores() {
  st->editRuns([&](Store::Records& records) {
    bool changed = false;
    std::vector<std::uint64_t> due;
    records.each([&](const LocalRun& head, std::size_t) {
      if (!head.restore.empty()) due.push_back(head.serial);
    });
    for (std::uint64_t serial : due) {
      LocalRun& r = *records.bySerial(serial);
      PutBack put;  // nobody to tell at start
      std::size_t before = r.restore.size();
      restoreFiles(r, put, deps_.reached);
      changed = changed || r.restore.size() != before;
    }
    if (changed) logIgnored(records.save(), Store::kRunsNotSaved);
  });
}

Error App::history(std::string& text) {
  text.clear();
  return api().runList(text);
}

}  // namespace vintor

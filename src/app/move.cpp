// Filing the ticked files: the /api/move route, the claim of the working
// state, and the job that opens a run, uploads each file, moves each local
// file into its backup folder and records the run.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/learning.h"
#include "service/encode.h"
#include "files/files.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/file.h"
#include "store/journal.h"
#include "store/store.h"

namespace vintor {

namespace {

// The body of one upload: the open file, at most `left` bytes of it, so the
// declared length and the bytes sent always agree even if the file grows.
// The bytes pass through the digest on their way, so the run records what
// was filed, not what the scan saw.
class FileSource : public ByteSource {
 public:
  FileSource(const platform::ReadFile& f, platform::Sha256& digest) : f_(f), left_(f.size()), digest_(digest) {}
  std::size_t read(char* buf, std::size_t n) override {
    if (left_ == 0) return 0;
    std::size_t got = 0;
    // A failed read ends the body short, which fails the upload.
    if (f_.readAt(at_, buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, left_)), got).failed()) return 0;
    digest_.add({buf, got});
    at_ += got;
    left_ -= got;
    return got;
  }
  bool whole() const { return left_ == 0; }

 private:
  const platform::ReadFile& f_;
  std::uint64_t at_ = 0;
  std::uint64_t left_;
  platform::Sha256& digest_;
};

}  // namespace

// What was sent of a local file: the open file and its identity when it
// was opened, to tell later whether the path still names those bytes.
struct Sent {
  std::unique_ptr<platform::ReadFile> file;
  platform::FileIdentity identity;
  std::string sha256;  // of the bytes uploaded, once all went
};

// A file filed at the service and waiting in the batch to go into its
// backup folder: the lines of a batch reach the disk in one sync before any
// of its renames, since one sync per file would cost more than the rest of
// the move together.
struct Aside {
  Item* item;
  std::string path, name;
  platform::FileIdentity identity;  // of the bytes that were sent
  std::string copy;                 // once the backup folder is made
};

namespace {

// What became of one filing: `reached` is false when it failed before
// anything went to the service (the file could not be read, or could not
// have left its folder afterwards), so the service holds nothing of it.
struct Uploaded {
  ServiceError e;
  bool reached = true;
};

// "1 file", "12 files": for the notes a run's result carries.
std::string filesText(std::int64_t n) { return n == 1 ? "1 file" : std::to_string(n) + " files"; }

// The words for a file that is not filed because it could not have gone
// into its backup folder afterwards.
std::string unmovableText(const platform::Unmovable& u) {
  if (u.held) return "It is open in another program. Close it in the other program and try again.";
  return "It cannot be moved out of this folder (" + u.why.msg + "), so it was not filed.";
}

// One upload: the body empty for a received file, else streamed from the
// open file. The error is worded for the item.
Uploaded upload(Pellaro& client, const std::string& runID, const Filing& f, Sent& sent, std::string& folderPath) {
  if (f.localPath.empty()) return {client.fileIntoRun(runID, f, nullptr, 0, folderPath)};
  // Opened without waiting: a pipe put in the file's place since the
  // scan would otherwise hold the job, and every later job, for good.
  if (Error e = platform::ReadFile::open(f.localPath, sent.file); e.failed())
    return {Error::of("The file cannot be read: " + e.msg), false};
  if (Error e = platform::identityOf(*sent.file, sent.identity); e.failed())
    return {Error::of("The file cannot be read: " + e.msg), false};
  // A file filed that then cannot leave its folder looks unfiled there, and
  // the next move would file it again: such a file is not sent at all.
  if (platform::Unmovable u = platform::whyUnmovable(f.localPath, *sent.file); u.failed())
    return {Error::of(unmovableText(u)), false};
  // The size of the file that was opened, not of whatever the path names now.
  std::uint64_t size = sent.file->size();
  platform::Sha256 digest;
  FileSource body(*sent.file, digest);
  ServiceError e = client.fileIntoRun(runID, f, &body, static_cast<std::int64_t>(size), folderPath);
  if (e.ok() && body.whole() && size > 0) sent.sha256 = digest.hex();  // an empty file is no document
  return {e};
}

// A filing sent whose outcome is not known: no answer came (a connection
// cut after the request went, a time limit), or the service or a gateway on
// the way failed (5xx) after the work may have been done. A refusal (4xx)
// is known: nothing was filed.
bool outcomeUnknown(const Uploaded& u) {
  return u.reached && u.e.failed() && (!u.e.answered() || u.e.status >= 500);
}

// The filing, asked again with the same key while its outcome is unknown: a
// service that did the work answers with its first answer, one that never
// got the request does it now; never a second filing either way.
Uploaded uploadUntilKnown(Pellaro& client, const std::string& runID, const Filing& f, Sent& sent,
                          std::string& folderPath) {
  static constexpr std::chrono::milliseconds kPauses[] = {std::chrono::milliseconds(200),
                                                          std::chrono::milliseconds(1000)};
  Uploaded u = upload(client, runID, f, sent, folderPath);
  for (auto pause : kPauses) {
    if (!outcomeUnknown(u)) break;
    std::this_thread::sleep_for(pause);
    sent = Sent{};
    u = upload(client, runID, f, sent, folderPath);
  }
  return u;
}

constexpr const char* kUnknownOutcome =
    "Pellaro's answer did not come (no internet, or Pellaro could not be reached). Moving it again asks "
    "Pellaro first whether it was filed, so it is never filed twice.";

// Why the file that the path names now is not the one whose bytes went to
// the service (none when it is): saved again, grown, or replaced meanwhile.
// Moving it aside would keep the only copy of the newer bytes in a backup
// that the cleaning deletes.
// What the path names now carries the volume, number, size and write time of
// the file whatever was done to it: written to since (the same file, newer
// facts) or replaced (another file) both differ from what was sent.
Error changedSinceSent(const std::string& path, const platform::FileIdentity& sent) {
  platform::FileIdentity atPath;
  if (platform::identityOf(path, atPath).failed()) return Error::of("it could not be checked after it was sent");
  if (atPath != sent) return Error::of("it changed while it was being sent");
  return {};
}

// A batch goes to the disk at this many files, or once its first file has
// waited this long: a crash leaves at most that much filed but still in its
// folder, where nothing is lost and undo finds it.
constexpr std::size_t kAsideBatch = 1000;
constexpr auto kAsideWait = std::chrono::seconds(1);

}  // namespace

// One move job: its service client, its result, its run's record and journal.
// A filing of an earlier run whose answer never came: that run and its record.
struct EarlierFiling {
  std::string run;
  std::uint64_t serial = 0;
};

struct MoveRun {
  Pellaro client;
  std::shared_ptr<Result> r;
  std::string runID;
  std::uint64_t serial = 0;  // of the run's record in the Store
  Journal journal;
  std::vector<Aside> batch;
  std::chrono::steady_clock::time_point batchSince{};
  std::int64_t ticked = 0;  // the files the run is to try
  // Filings of earlier runs whose answer never came, by the file's key: the
  // run each went to and its record.
  std::unordered_map<std::string, EarlierFiling> earlier;
  // The folder the files come from ("" for received files), and the files
  // filed so far that teach a choice, learnt once the run is over.
  std::string scanned;
  struct Taught {
    FileKeys keys;
    std::string clientID, type, name;
  };
  std::vector<Taught> taught;
};

namespace {

// The filings on record whose outcome is unknown, in runs not undone.
std::unordered_map<std::string, EarlierFiling> unsureFilings(Store& st) {
  std::unordered_map<std::string, EarlierFiling> out;
  st.editRuns([&](Store::Records& records) {
    // From the records' heads alone: the busy week's records are not read.
    records.each([&](const LocalRun& r, std::size_t) {
      if (r.undone) return;
      for (const std::string& key : r.unsureKeys) out[key] = {r.id, r.serial};
    });
  });
  return out;
}

}  // namespace

Error App::startMove(const std::vector<std::string>& ids) {
  std::lock_guard<AppMutex> l(mu);
  if (busy != Job::None || !undoing.empty()) return Error::of(kBusy);
  std::set<std::string> ticked(ids.begin(), ids.end());
  std::vector<std::shared_ptr<Item>> taken;
  std::vector<RunFile> skippedRows;
  for (const auto& it : items) {
    if (!ticked.count(it->id) || it->status == ItemStatus::Moved) continue;
    if (it->clientID.empty()) return Error::of(it->name + ": choose the customer first.");
    taken.push_back(it);
  }
  if (taken.empty()) return Error::of("Tick the files to move first.");
  std::int64_t skipped = 0;
  for (const auto& it : items)
    if (it->status != ItemStatus::Moved && !ticked.count(it->id)) {
      ++skipped;
      skippedRows.push_back(runFileOf(*it, "skipped"));
    }
  busy = Job::Move;
  done = 0;
  total = static_cast<std::int64_t>(taken.size());
  cancel = false;
  if (Error e = startThread([this, taken = std::move(taken), skipped, rows = std::move(skippedRows)]() mutable {
        move(std::move(taken), skipped, std::move(rows));
      }); e.failed()) {
    busy = Job::None;  // the claim goes back, or every later job would wait for good
    return e;
  }
  return {};
}

void App::move(std::vector<std::shared_ptr<Item>> taken, std::int64_t skipped, std::vector<RunFile> skippedRows) {
  MoveRun m{api(), std::make_shared<Result>(), "", 0, Journal(st->dir()), {}, {}, 0, {}, "", {}};
  m.r->skipped = skipped;
  m.ticked = static_cast<std::int64_t>(taken.size());
  Error notOpened = readyToMove();
  if (notOpened.ok()) notOpened = openRun(m);
  const bool opened = notOpened.ok();
  if (opened) {
    m.earlier = unsureFilings(*st);
    std::size_t tried = 0;
    // Asked to end (an installer, a log-off): the file under way is done,
    // the rest left as they are for a later move and counted as skipped.
    for (; tried < taken.size() && !stopAsked_; ++tried) moveOne(m, *taken[tried]);
    if (tried < taken.size()) {
      std::lock_guard<AppMutex> l(mu);
      for (std::size_t i = tried; i < taken.size(); ++i) skippedRows.push_back(runFileOf(*taken[i], "skipped"));
      const auto left = static_cast<std::int64_t>(taken.size() - tried);
      m.r->skipped += left;
      m.r->notes.push_back("The organizer was asked to end, so " + filesText(left) + (left == 1 ? " was" : " were") +
                           " left for the next move.");
    }
    setAsideBatch(m);
    st->update(m.serial, [&](LocalRun& rec) {
      for (RunFile& f : skippedRows) rec.documents.push_back(std::move(f));
    });
    finishRun(m);
    learnFrom(m);
  }
  {
    // The one place the job gives the working state back.
    std::lock_guard<AppMutex> l(mu);
    busy = Job::None;
    if (opened) last = m.r;
    else flash = notOpened.msg;
  }
  if (opened) startBackground("the status refresh after the move", [this] { refresh(); });
  quitIfAsked();
}

void App::learnFrom(MoveRun& m) {
  const std::string account = choiceAccount();
  if (m.taught.empty() || account.empty()) return;
  const std::int64_t at = now();
  logIgnored(choices_->change(account, [&](std::vector<Remembered>& list) {
               for (const MoveRun::Taught& t : m.taught) learn(list, t.keys, t.clientID, t.type, t.name, at);
               return true;
             }),
             ChoiceStore::kNotSaved);
}

Error App::readyToMove() {
  // What every file's move needs, asked before anything is sent: a move
  // that could not be recorded could not be undone, and files filed that
  // then cannot leave their folder would be filed again by the next move.
  if (Error e = checkSavable(st->dir()); e.failed()) {
    logLine("the move was refused: the records cannot be saved: " + e.msg);
    return Error::of("Nothing was moved: the organizer cannot save its records in " + st->dir() + " (" + e.msg +
                     ").");
  }
  std::string from;
  {
    std::lock_guard<AppMutex> l(mu);
    if (!received) from = folder;
  }
  if (from.empty()) return {};
  if (Error e = checkSetAside(from); e.failed()) {
    logLine("the move was refused: the folder's files cannot be set aside: " + e.msg);
    return Error::of("This folder cannot be changed, so its files cannot be filed from it.");
  }
  return {};
}

Error App::openRun(MoveRun& m) {
  {
    std::lock_guard<AppMutex> l(mu);
    m.r->folder = received ? std::string(kReceivedFolder) : folder;
    m.scanned = received ? "" : folder;
  }
  // No run id yet to make the key from: a random one, kept with the record.
  unsigned char nonce[16];
  const std::string openKey = platform::randomBytes(nonce, sizeof nonce).failed() ? "" : hexLower(nonce, sizeof nonce);
  OpenedRun opened;
  ServiceError e = m.client.openRun(m.r->folder, openKey, opened);
  // The run id names the run's backup folder and goes into the run's service
  // paths; one that is not a single folder name and path segment would put
  // the backup copies, or the uploads, somewhere else.
  if (e.ok() && !usablePathID(opened.id)) e = Error::of("Pellaro did not give a usable run id.");
  if (e.failed()) return Error::of(e.msg);
  m.runID = opened.id;
  m.r->undo_until = opened.undoUntil;
  m.r->run_id = m.runID;

  // On record from now on: in the Store, where the cleaning sees the folder
  // it will use, and in the journal, which outlives a crash.
  LocalRun rec;
  rec.id = m.runID;
  rec.created = now();
  rec.folder = m.r->folder;
  // Until the run ends, a ticked file is one it has not come to.
  rec.unfinished = RunCounts{0, m.r->skipped + m.ticked};
  rec.undoUntil = m.r->undo_until;
  rec.openKey = openKey;
  rec.moving = true;
  m.serial = st->addRun(rec);
  // No journal: the record is saved at once.
  if (m.journal.opened(rec, m.r->skipped, m.ticked).failed()) logIgnored(st->saveRuns(), Store::kRunsNotSaved);
  testPoint("opened");
  return {};
}

void App::moveOne(MoveRun& m, Item& it) {
  // Copied under the App lock: corrections may still reach the item while the job runs.
  Filing u;
  RunFile row;
  {
    std::lock_guard<AppMutex> l(mu);
    u = {it.clientID, it.type, it.fy, it.name, it.receivedID, it.path, mediaTypeFor(it.name), it.id};
    row = runFileOf(it, "unsure");
  }
  if (!u.receivedID.empty() && !usablePathID(u.receivedID)) {
    fail(m, it, "Pellaro gave this file an id that cannot be used; it was not moved.");
    return;
  }
  if (auto e = m.earlier.find(u.key); e != m.earlier.end())
    if (fileIntoEarlier(m, it, u, e->second)) return;
  // On record before it goes: a program ended before the answer leaves the
  // file "unsure", and the next start asks the service what became of it.
  logIgnored(m.journal.sending(row), Journal::kNotWritten);
  Sent sent;
  std::string folderPath;
  Uploaded up = uploadUntilKnown(m.client, m.runID, u, sent, folderPath);
  if (outcomeUnknown(up)) {
    failUnsure(m, it, m.runID);
    return;
  }
  if (up.e.failed()) {
    fail(m, it, up.e.msg);
    return;
  }
  testPoint("uploaded");
  {
    std::lock_guard<AppMutex> l(mu);
    it.status = ItemStatus::Moved;
    it.folderPath = folderPath;
    it.error.clear();
    it.unsureRun.clear();
    ++m.r->moved;
    ++done;
    row = runFileOf(it, "moved");
    if (teaches(it)) m.taught.push_back({keysOf(it, m.scanned), it.clientID, it.type, it.name});
  }
  row.sha256 = sent.sha256;  // the bytes that went; none for a received file
  logIgnored(m.journal.filed(row), Journal::kNotWritten);
  addRow(m, std::move(row));
  if (u.localPath.empty()) return;
  if (m.batch.empty()) m.batchSince = std::chrono::steady_clock::now();
  m.batch.push_back(Aside{&it, u.localPath, u.name, sent.identity, ""});
  sent.file.reset();  // the identity tells later whether it changed; the file is not held open
  if (m.batch.size() >= kAsideBatch || std::chrono::steady_clock::now() - m.batchSince >= kAsideWait)
    setAsideBatch(m);
}

bool App::fileIntoEarlier(MoveRun& m, Item& it, const Filing& u, EarlierFiling earlier) {
  Sent sent;
  std::string folderPath;
  Uploaded up = uploadUntilKnown(m.client, earlier.run, u, sent, folderPath);
  if (!up.reached) {
    fail(m, it, up.e.msg);
    return true;
  }
  if (outcomeUnknown(up)) {
    // Still unknown there: the earlier run's row stays "unsure" and the next
    // move asks that run again. This run holds nothing of it, and says so.
    fail(m, it, kUnknownOutcome);
    std::lock_guard<AppMutex> l(mu);
    it.unsureRun = earlier.run;
    return true;
  }
  if (up.e.failed()) {
    // Refused: that run never filed it (or has been undone since), so it
    // goes with this run like any other file.
    st->update(earlier.serial, [&](LocalRun& rec) {
      for (RunFile& f : rec.documents)
        if (f.key == u.key && f.outcome == "unsure") {
          f.outcome = "failed";
          f.error = up.e.msg;
        }
      recountUnsure(rec);
    });
    return false;
  }
  // Filed in the run it first went to: it belongs to that run's record,
  // which undo of that run reads.
  RunFile row;
  std::string note = u.name + ": filed in an earlier move whose answer had been lost; undo that move to take it back.";
  {
    std::lock_guard<AppMutex> l(mu);
    it.status = ItemStatus::Moved;
    it.folderPath = folderPath;
    it.error.clear();
    it.unsureRun.clear();
    it.note = note;
    ++m.r->moved;
    ++done;
    row = runFileOf(it, "moved");
  }
  row.sha256 = sent.sha256;
  m.r->notes.push_back(note);
  m.earlier.erase(u.key);
  st->update(earlier.serial, [&](LocalRun& rec) {
    for (RunFile& f : rec.documents)
      if (f.key == row.key) f = row;
    recountUnsure(rec);
  });
  sent.file.reset();
  // A local file's set-aside saves the record with its row; a received
  // file's row is saved here.
  if (u.localPath.empty()) {
    logIgnored(st->saveRuns(), Store::kRunsNotSaved);
  } else if (setAsideNow(earlier.run, earlier.serial, u.localPath, sent.identity).failed()) {
    std::lock_guard<AppMutex> l(mu);
    it.stayed = true;
    --m.r->moved;
    ++m.r->stayed;
  }
  return true;
}

Error App::setAsideNow(const std::string& runID, std::uint64_t serial, const std::string& path,
                       const platform::FileIdentity& sentAs) {
  auto stays = [&](const Error& why) {
    st->update(serial, [&](LocalRun& rec) {
      rec.files.erase(path);
      rec.stayed.insert(path);
    });
    logIgnored(st->saveRuns(), Store::kRunsNotSaved);
    return why;
  };
  if (Error why = changedSinceSent(path, sentAs); why.failed()) return stays(why);
  Outcome<std::string> target = stashTarget(path, runID);
  if (target.failed()) return stays(target.error());
  // The record names the copy on the disk before the file goes there.
  st->update(serial, [&](LocalRun& rec) {
    rec.files[path] = target.value();
    rec.backup = platform::parentPath(target.value());
  });
  if (Error e = st->saveRuns(); e.failed()) return stays(e);
  if (Error e = putAside(path, target.value()); e.failed()) return stays(e);
  syncBothFolders(path, target.value());
  return {};
}

void App::failUnsure(MoveRun& m, Item& it, const std::string& runID) {
  fail(m, it, kUnknownOutcome, "unsure");
  std::lock_guard<AppMutex> l(mu);
  it.unsureRun = runID;
}

void App::stayInFolder(MoveRun& m, const Aside& a, const std::string& why) {
  logIgnored(m.journal.stayed(a.path), Journal::kNotWritten);
  st->update(m.serial, [&](LocalRun& rec) { rec.stayed.insert(a.path); });
  std::string note = a.name + ": filed, but the file could not be moved out of this folder (" + why + ").";
  m.r->notes.push_back(note);
  std::lock_guard<AppMutex> l(mu);
  a.item->note = note;
  // Filed, and marked so: never offered again as a file to move.
  a.item->stayed = true;
  --m.r->moved;
  ++m.r->stayed;
}

bool App::recordAside(MoveRun& m, const std::vector<Aside>& going) {
  // On record, on the disk itself, before the files go there, so that no
  // crash, not even of the whole system, can leave a backup copy that no
  // record names.
  if (deps_.keepRecords) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const Aside& a : going) lines.emplace_back(a.path, a.copy);
    if (Error je = m.journal.settingAside(lines); je.failed()) {
      for (const Aside& a : going) stayInFolder(m, a, "its backup could not be put on record: " + je.msg);
      return false;
    }
  }
  st->update(m.serial, [&](LocalRun& rec) {
    for (const Aside& a : going) {
      rec.files[a.path] = a.copy;
      rec.backup = platform::parentPath(a.copy);
    }
  });
  for (std::size_t i = 0; i < going.size(); ++i) testPoint("recorded");
  return true;
}

void App::setAsideBatch(MoveRun& m) {
  std::vector<Aside> batch = std::move(m.batch);
  m.batch.clear();
  std::vector<Aside> going;
  for (Aside& a : batch) {
    if (deps_.keepRecords)
      if (Error why = changedSinceSent(a.path, a.identity); why.failed()) {
        stayInFolder(m, a, why.msg);
        continue;
      }
    Outcome<std::string> target = stashTarget(a.path, m.runID);
    if (target.failed()) {
      stayInFolder(m, a, target.error().msg);
      continue;
    }
    a.copy = std::move(target.value());
    going.push_back(std::move(a));
  }
  if (going.empty() || !recordAside(m, going)) return;
  std::string from, to;
  for (const Aside& a : going) {
    if (Error pe = putAside(a.path, a.copy); pe.failed()) {
      logIgnored(m.journal.notSetAside(a.path), Journal::kNotWritten);
      st->update(m.serial, [&](LocalRun& rec) { rec.files.erase(a.path); });
      stayInFolder(m, a, pe.msg);
      continue;
    }
    from = a.path;
    to = a.copy;
    testPoint("set-aside");
  }
  // Every file of a run comes from one folder and goes to one: both on the
  // disk before runs.json names the copies as made.
  if (!from.empty()) syncBothFolders(from, to);
}

void App::syncBothFolders(const std::string& from, const std::string& to) {
  logIgnored(platform::syncFolder(platform::parentPath(from)), "a documents folder could not be synced");
  logIgnored(platform::syncFolder(platform::parentPath(to)), "a backup folder could not be synced");
}

void App::finishRun(MoveRun& m) {
  st->update(m.serial, [&](LocalRun& rec) { rec.unfinished = RunCounts{m.r->failed, m.r->skipped}; });
  // Once the saved records hold the whole run, the journal has done its part.
  m.journal.removeOnceSaved(st->saveRuns());
  testPoint("saved");
  // Unheard, the run stays unfinished on record and the next start tells it.
  logIgnored(m.client.finishRun(m.runID, m.r->failed, m.r->skipped), "the end of the run was not told to Pellaro");
  testPoint("finished");
  st->update(m.serial, [](LocalRun& rec) {
    rec.unfinished.reset();
    rec.moving = false;
  });
  m.journal.removeOnceSaved(st->saveRuns());  // the record stays in memory either way
}

namespace {

// What a run's rows say when it ends: files that left their folder (or were
// received files) as moved, filed files still in their folder as stayed,
// failed and unknown ones as failed.
void countRows(const LocalRun& run, Result& r) {
  r.moved = r.stayed = r.failed = 0;
  for (const RunFile& row : run.documents) {
    const std::string path = row.folder.empty() ? "" : platform::joinPath(row.folder, row.name);
    if (row.outcome == "moved") {
      if (path.empty() || run.files.count(path)) ++r.moved;
      else ++r.stayed;
    } else if (row.outcome == "failed" || row.outcome == "unsure") {
      ++r.failed;
    }
  }
}

}  // namespace

void App::reconcileInterrupted() {
  // The runs a crash cut short with files the service may hold that are not
  // yet where their record says: sent without an answer, or filed and not
  // yet set aside. Copies: the Store is not held while the service is asked.
  std::vector<LocalRun> due;
  st->editRuns([&](Store::Records& records) {
    std::vector<std::uint64_t> cut;
    records.each([&](const LocalRun& head, std::size_t) {
      if (head.unfinished && !head.moving && !head.undone) cut.push_back(head.serial);
    });
    for (std::uint64_t serial : cut) {
      const LocalRun* whole = records.read(serial);
      if (!whole) continue;
      const LocalRun& r = *whole;
      for (const RunFile& row : r.documents) {
        const std::string path = row.folder.empty() ? "" : platform::joinPath(row.folder, row.name);
        if (row.outcome == "unsure" ||
            (row.outcome == "moved" && !path.empty() && !r.files.count(path) && !r.stayed.count(path))) {
          due.push_back(r);
          break;
        }
      }
    }
  });
  if (due.empty()) return;
  {
    // Before anything else: a scan now would offer these files as unfiled.
    std::lock_guard<AppMutex> l(mu);
    if (busy != Job::None) return;
    busy = Job::Move;
    done = 0;
    total = 0;
    for (const LocalRun& r : due) total += static_cast<std::int64_t>(r.documents.size());
  }
  Pellaro client = api();
  std::shared_ptr<Result> shown;
  for (const LocalRun& run : due) {
    std::int64_t confirmed = 0, putAway = 0;
    for (const RunFile& had : run.documents) {
      RunFile row = had;
      const std::string path = row.folder.empty() ? "" : platform::joinPath(row.folder, row.name);
      platform::FileIdentity identity;
      bool toSetAside = false;
      if (row.outcome == "unsure") {
        Filing u{row.clientID, row.type, row.fy, row.name, row.receivedID, path, mediaTypeFor(row.name), row.key};
        Sent sent;
        std::string folderPath;
        Uploaded up = uploadUntilKnown(client, run.id, u, sent, folderPath);
        // Not readable now, or still no answer: it stays unsure, and a move
        // of the file asks again first.
        if (up.reached && !outcomeUnknown(up)) {
          if (up.e.failed()) {
            row.outcome = "failed";
            row.error = up.e.msg;
          } else {
            row.outcome = "moved";
            row.folderPath = folderPath;
            row.sha256 = sent.sha256;
            ++confirmed;
            identity = sent.identity;
            toSetAside = !path.empty();
          }
          st->update(run.serial, [&](LocalRun& rec) {
            for (RunFile& f : rec.documents)
              if (f.key == row.key) f = row;
            recountUnsure(rec);
          });
        }
      } else if (row.outcome == "moved" && !path.empty() && !run.files.count(path) && !run.stayed.count(path)) {
        // Filed before the end, and only set aside if the path still holds
        // the bytes that were filed.
        if (platform::absent(path)) continue;
        toSetAside = !row.sha256.empty() && fileDigest(path, &identity) == row.sha256;
        if (!toSetAside) {
          st->update(run.serial, [&](LocalRun& rec) { rec.stayed.insert(path); });
        }
      }
      if (toSetAside && setAsideNow(run.id, run.serial, path, identity).ok()) ++putAway;
      std::lock_guard<AppMutex> l(mu);
      ++done;
    }
    logIgnored(st->saveRuns(), Store::kRunsNotSaved);
    auto r = std::make_shared<Result>();
    r->run_id = run.id;
    r->folder = run.folder;
    r->undo_until = run.undoUntil;
    r->interrupted = true;
    if (std::optional<LocalRun> now = st->findRun(run.id)) countRows(*now, *r);
    // Ticked and never tried, with those left unticked: as the run's end tells the service.
    if (run.unfinished) r->skipped = run.unfinished->skipped;
    std::string note = "This move was cut short when the organizer ended.";
    if (confirmed) note += " Pellaro confirmed " + filesText(confirmed) + " whose answer had not come.";
    if (putAway) note += " " + filesText(putAway) + " that Pellaro had filed went into the backup folder now.";
    if (r->stayed) note += " " + filesText(r->stayed) + " filed stayed in the folder, marked as filed.";
    r->notes.push_back(note);
    shown = r;
  }
  {
    std::lock_guard<AppMutex> l(mu);
    busy = Job::None;
    last = shown;
  }
  quitIfAsked();
}

void App::finishInterrupted() {
  struct Due {
    std::uint64_t serial;
    std::string id;
    RunCounts counts;
  };
  std::vector<Due> due;
  st->editRuns([&](Store::Records& records) {
    records.each([&](const LocalRun& r, std::size_t) {
      if (r.unfinished && !r.moving) due.push_back({r.serial, r.id, *r.unfinished});
    });
  });
  if (due.empty()) return;
  Pellaro client = api();
  std::vector<std::uint64_t> told;
  for (const Due& d : due) {
    ServiceError e = client.finishRun(d.id, d.counts.failed, d.counts.skipped);
    // Any answer, a refusal too, means the service has heard; no answer: the next start tries again.
    if (e.ok() || e.answered()) told.push_back(d.serial);
  }
  if (told.empty()) return;
  for (std::uint64_t s : told) st->update(s, [](LocalRun& r) { r.unfinished.reset(); });
  logIgnored(st->saveRuns(), Store::kRunsNotSaved);
}

void App::fail(MoveRun& m, Item& it, const std::string& msg, std::string_view outcome) {
  RunFile row;
  {
    std::lock_guard<AppMutex> l(mu);
    it.status = ItemStatus::Failed;
    it.error = msg;
    ++m.r->failed;
    m.r->failures.push_back(it);
    ++done;
    row = runFileOf(it, outcome);
  }
  // An unsure filing's line is the one written as it was sent.
  if (outcome == "failed") logIgnored(m.journal.failed(row), Journal::kNotWritten);
  addRow(m, std::move(row));
}

// Never under the App lock: a poll would wait on whatever holds the Store lock.
void App::addRow(MoveRun& m, RunFile row) {
  st->update(m.serial, [&](LocalRun& rec) {
    if (row.outcome == "unsure") rec.unsureKeys.insert(row.key);
    rec.documents.push_back(std::move(row));
  });
}

}  // namespace vintor

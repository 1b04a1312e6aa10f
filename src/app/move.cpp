// Filing the ticked files: the /api/move route, the claim of the working
// state, and the job that opens a run, uploads each file, moves each local
// file into its backup folder and records the run.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "app/app.h"
#include "service/encode.h"
#include "files/files.h"
#include "platform/platform.h"

namespace vintor {

namespace {

constexpr std::size_t kMoveBodyLimit = 1048576;

// The body of one upload: the open file, at most `left` bytes of it, so the
// declared length and the bytes sent always agree even if the file grows.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const platform::ReadFile& f) : f_(f), left_(f.size()) {}
  std::size_t read(char* buf, std::size_t n) override {
    if (left_ == 0) return 0;
    std::size_t got = f_.readAt(at_, buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, left_)));
    at_ += got;
    left_ -= got;
    return got;
  }

 private:
  const platform::ReadFile& f_;
  std::uint64_t at_ = 0;
  std::uint64_t left_;
};

// What the job sends for one item, copied under the App lock because
// corrections may still reach the item while the job runs.
struct Upload {
  std::string clientID, type, fy, name, receivedID, path;
};

// Members in ascending order of their names, every one written even when empty.
std::string uploadQuery(const Upload& u) {
  std::map<std::string, std::string> q{
      {"client_id", u.clientID}, {"type", u.type}, {"fy", u.fy}, {"name", u.name}};
  if (!u.receivedID.empty()) q["received_id"] = u.receivedID;
  else q["local_path"] = u.path;
  std::string out;
  for (const auto& [k, v] : q) {
    if (!out.empty()) out += '&';
    out += formEscape(k) + "=" + formEscape(v);
  }
  return out;
}

std::string systemText(int err) {
  if (err == 0) return "it could not be opened";
  return std::generic_category().message(err);
}


}  // namespace

void App::moveRoute(http::Exchange& ex) {
  json body = readJSON(ex, kMoveBodyLimit);
  std::vector<std::string> ids;
  if (const json* v = member(body, "ids"); v && v->is_array()) {
    for (const auto& e : *v)
      if (e.is_string()) ids.push_back(e.get<std::string>());
  }
  if (Error e = startMove(ids)) {
    writeErr(ex, e.msg, 400);
    return;
  }
  state(ex);
}

Error App::startMove(const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> l(mu);
  if (!busy.empty() || !undoing.empty()) return Error::of("Wait for the current work to finish.");
  std::set<std::string> ticked(ids.begin(), ids.end());
  std::vector<std::shared_ptr<Item>> taken;
  for (const auto& it : items) {
    if (!ticked.count(it->ID) || it->Status == "moved") continue;
    if (it->ClientID.empty()) return Error::of(it->Name + ": choose the customer first.");
    taken.push_back(it);
  }
  if (taken.empty()) return Error::of("Tick the files to move first.");
  std::int64_t skipped = 0;
  for (const auto& it : items)
    if (it->Status != "moved" && !ticked.count(it->ID)) ++skipped;
  busy = "move";
  done = 0;
  total = static_cast<std::int64_t>(taken.size());
  cancel = false;
  startThread([this, taken = std::move(taken), skipped]() mutable { move(std::move(taken), skipped); });
  return {};
}

void App::move(std::vector<std::shared_ptr<Item>> taken, std::int64_t skipped) {
  API client = api();
  auto r = std::make_shared<Result>();
  r->skipped = skipped;
  {
    std::lock_guard<std::mutex> l(mu);
    r->folder = received ? std::string(kReceivedFolder) : folder;
  }

  ojson open;
  open["folder"] = r->folder;
  json opened;
  Error e = client.json("POST", "/api/organizer/runs", &open, &opened);
  std::string runID;
  if (!e) e = decodeAnswer([&] {
    strictText(opened, "id", runID);
    strictText(opened, "undo_until", r->undo_until, kShownChars);
  });
  // The run id names the run's backup folder and goes into the run's service
  // paths; one that is not a single folder name and path segment would put
  // the backup copies, or the uploads, somewhere else.
  if (!e && !usablePathID(runID)) e = Error::of("Pellaro did not give a usable run id.");
  if (e) {
    std::lock_guard<std::mutex> l(mu);
    busy = "";
    flash = e.msg;
    return;
  }
  r->run_id = runID;

  LocalRun rec;
  rec.id = runID;
  rec.created = now();
  rec.folder = r->folder;

  for (const auto& it : taken) {
    Upload u;
    {
      std::lock_guard<std::mutex> l(mu);
      u = {it->ClientID, it->Type, it->FY, it->Name, it->ReceivedID, it->Path};
    }
    if (!u.receivedID.empty() && !usablePathID(u.receivedID)) {
      fail(*it, *r, "Pellaro gave this file an id that cannot be used; it was not moved.");
      continue;
    }
    std::string target = "/api/organizer/runs/" + runID + "/file?" + uploadQuery(u);
    Headers headers{{"Content-Type", mediaTypeFor(u.name)}};
    json answer;
    if (u.path.empty()) {
      MemorySource none("");
      e = client.call("POST", target, &none, 0, &headers, &answer);
    } else {
      // Opened without waiting: a pipe put in the file's place since the
      // scan would otherwise hold the job, and every later job, for good.
      errno = 0;
      auto f = platform::ReadFile::open(u.path);
      if (!f) {
        fail(*it, *r, "The file cannot be read: " + systemText(errno));
        continue;
      }
      // The size of the file that was opened, not of whatever the path names now.
      std::uint64_t size = f->size();
      FileSource body(*f);
      e = client.call("POST", target, &body, static_cast<std::int64_t>(size), &headers, &answer);
    }
    std::string folderPath;
    if (!e) e = decodeAnswer([&] { strictText(answer, "folder_path", folderPath, kShownChars); });
    if (e) {
      fail(*it, *r, e.msg);
      continue;
    }
    if (!u.path.empty()) {
      Error se;
      std::string copy = stash(u.path, runID, se);
      if (se) {
        r->notes.push_back(u.name + ": filed, but the file could not be moved out of this folder (" +
                           se.msg + ").");
        rec.stayed.insert(u.path);
      } else {
        rec.files[u.path] = copy;
        rec.backup = platform::parentPath(copy);
      }
    }
    std::lock_guard<std::mutex> l(mu);
    it->Status = "moved";
    it->FolderPath = folderPath;
    it->Error.clear();
    ++r->moved;
    ++done;
  }

  {
    std::lock_guard<std::mutex> l(st->mu);
    st->Runs.push_back(rec);
    st->SaveRuns();  // best effort: the record stays in memory either way
  }

  ojson finish;
  finish["failed"] = r->failed;
  finish["skipped"] = r->skipped;
  client.json("POST", "/api/organizer/runs/" + runID + "/finish", &finish, nullptr);

  {
    std::lock_guard<std::mutex> l(mu);
    busy = "";
    last = r;
  }
  startThread([this] { refresh(); });
}

void App::fail(Item& it, Result& r, const std::string& msg) {
  std::lock_guard<std::mutex> l(mu);
  it.Status = "failed";
  it.Error = msg;
  ++r.failed;
  r.failures.push_back(it);
  ++done;
}

}  // namespace vintor

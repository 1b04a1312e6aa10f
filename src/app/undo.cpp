// Undoing a move run (the service takes its copies back, the local files come
// back from the run's backup folder) and the service's run history.
#include <optional>
#include <vector>

#include "app/app.h"
#include "files/files.h"

namespace vintor {

namespace {

constexpr std::size_t kUndoBodyLimit = 65536;

struct TakenBack {
  std::string localPath, fileName;
};
struct NotTakenBack {
  std::string fileName, error;
};
struct UndoAnswer {
  std::vector<TakenBack> undone;
  std::optional<std::vector<NotTakenBack>> failed;  // none when the service sent none
};

// The elements of an array member; none when absent or null. Throws
// json::type_error when the member is not an array.
const json::array_t* arrayMember(const json& obj, std::string_view name) {
  const json* v = member(obj, name);
  if (!v || v->is_null()) return nullptr;
  return &v->get_ref<const json::array_t&>();
}

const json& objectOf(const json& e) {
  (void)e.get_ref<const json::object_t&>();
  return e;
}

// Throws json::exception when a member has the wrong type.
UndoAnswer decodeUndo(const json& ans) {
  UndoAnswer out;
  if (ans.is_null()) return out;  // an empty answer
  demandObject(ans);
  if (const auto* list = arrayMember(ans, "undone")) {
    for (const auto& e : *list) {
      TakenBack t;
      strictText(objectOf(e), "local_path", t.localPath);
      strictText(e, "file_name", t.fileName, kShownChars);
      out.undone.push_back(std::move(t));
    }
  }
  if (const auto* list = arrayMember(ans, "failed")) {
    out.failed.emplace();
    for (const auto& e : *list) {
      NotTakenBack f;
      strictText(objectOf(e), "file_name", f.fileName, kShownChars);
      strictText(e, "error", f.error, kShownChars);
      out.failed->push_back(std::move(f));
    }
  }
  return out;
}

ojson answerJSON(std::int64_t back, const UndoAnswer& ans, const std::vector<std::string>& missing) {
  ojson out;
  out["back"] = back;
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
  for (const auto& m : missing) miss.push_back(m);
  out["missing"] = std::move(miss);
  return out;
}

}  // namespace

void App::undoRoute(http::Exchange& ex) {
  json body = readJSON(ex, kUndoBodyLimit);
  std::string runID;
  lenientText(body, "run_id", runID);
  ojson answer;
  if (Error e = undo(runID, answer)) {
    writeErr(ex, e.msg, 400);
    return;
  }
  writeJSON(ex, answer);
}

Error App::undo(const std::string& runID, ojson& answer) {
  {
    std::lock_guard<std::mutex> l(st->mu);
    bool known = false;
    for (const auto& r : st->Runs) known = known || r.id == runID;
    if (!known) return Error::of("Undo this on the computer that moved these files");
  }

  API client = api();
  json raw;
  if (Error e = client.json("POST", "/api/organizer/runs/" + runID + "/undo", nullptr, &raw)) return e;
  UndoAnswer ans;
  if (Error e = decodeAnswer([&] { ans = decodeUndo(raw); })) return e;

  std::int64_t back = 0;
  std::vector<std::string> missing;
  {
    // Held through the renames, so the clean-up of old backups cannot delete
    // this run's folder while its files are being put back.
    std::lock_guard<std::mutex> l(st->mu);
    LocalRun* rec = nullptr;
    for (auto& r : st->Runs)
      if (r.id == runID) rec = &r;
    if (rec) rec->undone = true;
    for (const auto& t : ans.undone) {
      if (t.localPath.empty()) {
        ++back;
        continue;
      }
      if (rec) {
        auto f = rec->files.find(t.localPath);
        if (f != rec->files.end()) {
          Error ue;
          unstash(f->second, f->first, ue);
          if (!ue) {
            rec->files.erase(f);
            ++back;
            continue;
          }
        }
      }
      missing.push_back(t.fileName);
    }
    st->SaveRuns();  // best effort
  }

  {
    std::lock_guard<std::mutex> l(mu);
    bool clean = !ans.failed || ans.failed->empty();
    if (last && last->run_id == runID && clean) {
      last->undone = true;
      for (auto& it : items) {
        if (it->Status != "moved") continue;
        it->Status.clear();
        it->FolderPath.clear();
      }
    }
  }

  answer = answerJSON(back, ans, missing);
  return {};
}

void App::history(http::Exchange& ex) {
  API client = api();
  std::string body;
  Error e = client.callRaw("GET", "/api/organizer/runs", nullptr, -1, nullptr, &body);
  if (!e && !body.empty()) {
    // Handed to the page as it came, so it must be JSON the page can read whole.
    if (!json::accept(body)) e = unreadableAnswer();
  }
  if (e) {
    writeErr(ex, e.msg, 502);
    return;
  }
  ex.setHeader("Content-Type", "application/json");
  ex.removeHeader("Cache-Control");
  ex.send(200, body);
}

}  // namespace vintor

// A move run at the service: opening it, filing files into the place,
// finishing it, undoing it into the bin, and the list of runs.
#include <cctype>
#include <fstream>

#include "simulator.h"

namespace vintor::sim {

namespace {

namespace fs = std::filesystem;

// What a filing request asks for, checked against the account under the lock.
struct Filing {
  FiledFile f;
  fs::path dir;  // absolute folder in the place
  std::string placeName;
  std::optional<Received> received;
};

// The client's folder, named as the organizer's page names it under "Goes
// to": the code, "_", and the name with each run of the characters a folder
// name cannot hold made one space, trimmed, and each run of white space made
// one "_". So what the page promises is where the file lands.
std::string clientFolder(const json& client) {
  const std::string_view bad = "\\/:*?\"<>|#%";
  std::string name;
  bool inBad = false;
  for (char ch : textIn(client, "name")) {
    const bool b = bad.find(ch) != std::string_view::npos;
    if (b && !inBad) name += ' ';
    if (!b) name += ch;
    inBad = b;
  }
  std::string out = textIn(client, "code") + "_";
  bool space = false, started = false;
  for (char ch : name) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      space = started;
      continue;
    }
    if (space) out += '_';
    out += ch;
    space = false;
    started = true;
  }
  return out;
}

// Why a request is refused; status 0 when it is not.
struct Refusal {
  int status = 0;
  std::string msg, code;
};

// Checks a filing request against the account and fills in where it goes;
// a received file is taken at once, so that two requests cannot both file it.
Refusal checkFiling(State& st, const std::string& runId, Filing& fl) {
  Run* run = st.findRun(runId);
  if (!run) return {404, "This move is not known to Pellaro.", "not_found"};
  if (run->undoneAt) return {400, "This move was undone.", "undone"};
  const json* client = st.findClient(fl.f.clientId);
  if (!client) return {400, "This client is not known to Pellaro.", "bad_client"};
  std::vector<std::string> parts{clientFolder(*client)};
  // The year has a folder of its own where the account files by year.
  auto years = st.account.find("years");
  if (!fl.f.fy.empty() && years != st.account.end() && years->is_boolean() && years->get<bool>()) parts.push_back("FY " + fl.f.fy);
  if (!fl.f.type.empty()) {
    const json* t = st.findType(fl.f.type);
    std::string label = t ? textIn(*t, "label") : "";
    parts.push_back(label.empty() ? fl.f.type : label);
  }
  if (!fl.f.receivedId.empty()) {
    Received* r = st.findReceived(fl.f.receivedId);
    if (!r) return {404, "This file is not known to Pellaro.", "not_found"};
    if (r->filed) return {400, "This file was filed already.", "filed"};
    if (fl.f.fileName.empty()) fl.f.fileName = r->fileName;
    fl.received = *r;
  }
  for (const auto& p : parts)
    if (!safeSegment(p)) return {400, "This folder name cannot be used: " + p, "bad_name"};
  if (!safeSegment(fl.f.fileName)) return {400, "This file name cannot be used.", "bad_name"};
  std::string rel;
  for (const auto& p : parts) rel += (rel.empty() ? "" : "/") + p;
  fl.dir = st.place;
  for (const auto& p : parts) fl.dir /= p;
  fl.f.relPath = rel;  // the file's name is added once it is known
  if (auto place = st.account.find("place"); place != st.account.end() && place->is_object())
    fl.placeName = textIn(*place, "name");
  fl.f.folderPath = fl.placeName.empty() ? rel : fl.placeName + "/" + rel;
  if (fl.received) st.findReceived(fl.f.receivedId)->filed = true;  // taken; given back on failure
  return {};
}

bool copyReceived(const Received& r, const fs::path& to, FiledFile& f, std::string& err) {
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  Sha256 h;
  if (r.file.empty()) {
    out.write(r.text.data(), std::streamsize(r.text.size()));
    h.add(r.text.data(), r.text.size());
    f.size = r.text.size();
  } else {
    std::ifstream in(r.file, std::ios::binary);
    if (!in) {
      err = "the received file's bytes are missing";
      return false;
    }
    std::vector<char> buf(64 * 1024);
    while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
      out.write(buf.data(), in.gcount());
      h.add(buf.data(), std::size_t(in.gcount()));
      f.size += std::uint64_t(in.gcount());
    }
  }
  f.sha256 = h.hex();
  out.close();
  if (!out) err = "cannot write " + to.string();
  return bool(out);
}

// A rename, or a copy and delete when the bin is on another volume.
bool moveFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  if (!fs::copy_file(from, to, ec)) return false;
  fs::remove(from, ec);
  return true;
}

}  // namespace

void openRun(Call& c, const Token& tok) {
  json body = c.jsonBody();
  ojson answer;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    Run r;
    r.id = "run-" + std::to_string(c.st.nextRun++);
    r.token = tok.token;
    r.folder = textIn(body, "folder");
    r.created = c.st.now();
    r.undoUntil = r.created + intIn(c.st.account, "undo_days") * 86400;
    answer["id"] = r.id;
    answer["undo_until"] = rfc3339(r.undoUntil);
    // An id handed out again (/_sim/run_ids) names a new run: the answers
    // kept for the old one's requests are not its answers.
    const std::string under = "\n/api/organizer/runs/" + r.id + "/";
    std::erase_if(c.st.answered, [&](const auto& kept) { return kept.first.find(under) != std::string::npos; });
    c.st.runs.push_back(std::move(r));
  }
  c.sendJSON(200, answer);
}

void fileInRun(Call& c, const std::string& runId) {
  Filing fl;
  fl.f.clientId = c.ex.query("client_id");
  fl.f.fy = c.ex.query("fy");
  fl.f.type = c.ex.query("type");
  fl.f.fileName = c.ex.query("name");
  fl.f.receivedId = c.ex.query("received_id");
  if (c.ex.hasQuery("local_path") && fl.f.receivedId.empty()) fl.f.localPath = c.ex.query("local_path");
  Refusal no;
  fs::path staging;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    no = checkFiling(c.st, runId, fl);
    staging = fl.dir / (".upload-" + std::to_string(c.st.nextUpload++) + ".part");
  }
  if (no.status) return c.sendError(no.status, no.msg, no.code);

  std::string err;
  std::error_code ec;
  fs::create_directories(fl.dir, ec);
  bool ok = !ec;
  if (!ok) err = "cannot make the folder " + fl.dir.string();
  if (ok && fl.received) {
    ok = copyReceived(*fl.received, staging, fl.f, err);
  } else if (ok) {
    ok = c.bodyToFile(staging, err);
    fl.f.size = c.bodyLength();
    fl.f.sha256 = c.bodyDigest();
  }
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    Run* run = c.st.findRun(runId);
    if (ok && run) {
      fs::path dest = freePath(fl.dir, fl.f.fileName);
      fs::rename(staging, dest, ec);
      ok = !ec;
      if (ec) err = ec.message();
      fl.f.relPath += "/" + dest.filename().string();
      if (ok) run->files.push_back(fl.f);
    }
    if (!ok && fl.received)
      if (Received* r = c.st.findReceived(fl.f.receivedId)) r->filed = false;
  }
  if (!ok) {
    fs::remove(staging, ec);
    return c.sendError(500, "The simulator could not store the file: " + err, "storage");
  }
  c.sendJSON(200, ojson{{"folder_path", fl.f.folderPath}});
}

void finishRun(Call& c, const std::string& runId) {
  json body = c.jsonBody();
  bool known = false;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    if (Run* run = c.st.findRun(runId)) {
      run->finished = {intIn(body, "failed"), intIn(body, "skipped")};
      known = true;
    }
  }
  if (!known) return c.sendError(404, "This move is not known to Pellaro.", "not_found");
  c.sendJSON(200, ojson::object());
}

void undoRun(Call& c, const std::string& runId) {
  Refusal no;
  ojson undone = ojson::array(), failed = ojson::array();
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    Run* run = c.st.findRun(runId);
    std::int64_t now = c.st.now();
    if (!run)
      no = {404, "This move is not known to Pellaro.", "not_found"};
    else if (run->undoneAt)
      no = {400, "This move was undone already.", "undone"};
    else if (now >= run->undoUntil)
      no = {400, "The time to undo this move is over.", "expired"};
    else {
      std::error_code ec;
      fs::create_directories(c.st.bin, ec);
      for (const auto& f : run->files) {
        fs::path src = c.st.place / fs::path(f.relPath);
        bool back = fs::is_regular_file(src, ec) &&
                    moveFile(src, freePath(c.st.bin, src.filename().string()));
        if (!back) {
          failed.push_back(ojson{{"file_name", f.fileName}, {"error", "The filed copy is no longer in its folder."}});
          continue;
        }
        if (!f.receivedId.empty())
          if (Received* r = c.st.findReceived(f.receivedId)) r->filed = false;
        ojson u;
        u["local_path"] = f.localPath ? ojson(*f.localPath) : ojson(nullptr);
        u["file_name"] = f.fileName;
        undone.push_back(std::move(u));
      }
      run->undoneAt = now;
    }
  }
  if (no.status) return c.sendError(no.status, no.msg, no.code);
  ojson out;
  out["undone"] = std::move(undone);
  out["failed"] = std::move(failed);
  c.sendJSON(200, out);
}

void runList(Call& c, const Token& tok) {
  ojson out;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    out["now"] = rfc3339(c.st.now());
    ojson runs = ojson::array();
    for (auto it = c.st.runs.rbegin(); it != c.st.runs.rend(); ++it) {
      if (c.st.unlisted.count(it->id)) continue;
      const Token* owner = c.st.findToken(it->token);
      ojson r;
      r["id"] = it->id;
      r["created_at"] = rfc3339(it->created);
      r["paired_by"] = owner ? (owner->pairedBy.empty() ? owner->device : owner->pairedBy) : "";
      r["device"] = owner ? owner->device : "";
      r["folder"] = it->folder;
      r["moved"] = it->files.size();
      r["undone_at"] = it->undoneAt ? ojson(rfc3339(*it->undoneAt)) : ojson(nullptr);
      r["undo_until"] = rfc3339(it->undoUntil);
      r["mine"] = it->token == tok.token;
      runs.push_back(std::move(r));
    }
    out["runs"] = std::move(runs);
  }
  c.sendJSON(200, out);
}

}  // namespace vintor::sim

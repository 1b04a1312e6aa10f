// The service requests under /api/organizer/. Faults come first, so a test
// can make any request fail; then the route, then the token.
#include <fstream>

#include "simulator.h"

namespace vintor::sim {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "/api/organizer/";

// "a/b/" -> {"a", "b", ""}: an empty segment is kept, so "runs/" is not "runs".
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  for (;;) {
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

std::string textOf(const json& obj, const char* name) {
  if (!obj.is_object()) return "";
  auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

std::int64_t intOf(const json& obj, const char* name) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(name);
  return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

void notFound(Call& c, std::string_view what) { c.sendError(404, what, "not_found"); }

// The caller's token, or the refusal already sent.
std::optional<Token> authorize(Call& c) {
  std::string h = c.ex.header("Authorization");
  std::optional<Token> tok;
  if (h.rfind("Bearer ", 0) == 0) {
    std::lock_guard<std::mutex> l(c.st.mu);
    if (Token* t = c.st.findToken(std::string_view(h).substr(7))) tok = *t;
  }
  if (!tok) {
    c.sendError(401, "Pair this computer first.", "unpaired");
    return std::nullopt;
  }
  if (tok->revoked) {
    c.sendError(403, "This computer was unpaired in Pellaro.", "revoked");
    return std::nullopt;
  }
  return tok;
}

void pair(Call& c) {
  json body = c.jsonBody();
  std::string code = textOf(body, "code"), name = textOf(body, "name");
  ojson answer;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    auto& codes = c.st.pairingCodes;
    auto it = std::find(codes.begin(), codes.end(), code);
    if (it != codes.end() && !code.empty()) {
      codes.erase(it);
      Token t{randomHex(16), name, ""};
      answer["token"] = t.token;
      answer["business"] = textOf(c.st.account, "business");
      c.st.tokens.push_back(std::move(t));
    }
  }
  if (answer.is_null()) return c.sendError(400, "This pairing code is not valid. Make a new one in Pellaro.", "bad_code");
  c.sendJSON(200, answer);
}

void status(Call& c, const Token& tok) {
  ojson answer;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    answer = statusJSON(c.st, tok);
  }
  c.sendJSON(200, answer);
}

void receivedList(Call& c) {
  ojson files = ojson::array();
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    for (const auto& r : c.st.received) {
      if (r.filed) continue;
      ojson f;
      f["id"] = r.id;
      f["file_name"] = r.fileName;
      f["size"] = receivedSize(r);
      f["client_name"] = r.clientName;
      f["created_at"] = r.createdAt;
      files.push_back(std::move(f));
    }
  }
  c.sendJSON(200, ojson{{"files", std::move(files)}});
}

void receivedFile(Call& c, const std::string& id) {
  std::optional<Received> r;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    if (Received* p = c.st.findReceived(id)) r = *p;
  }
  if (!r) return notFound(c, "This file is not known to Pellaro.");
  std::string type = r->contentType.empty() ? mediaTypeOf(r->fileName) : r->contentType;
  if (r->file.empty()) return c.sendText(200, type, r->text);
  std::ifstream in(r->file, std::ios::binary);
  std::error_code ec;
  auto size = fs::file_size(r->file, ec);
  if (!in || ec) return notFound(c, "This file is not there any more.");
  c.record(200);
  c.ex.setHeader("Content-Type", type);
  if (!c.ex.sendHead(200, size)) return;
  std::vector<char> buf(64 * 1024);
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    if (in.gcount() <= 0 || !c.ex.write(buf.data(), std::size_t(in.gcount()))) return;
  }
}

void suggest(Call& c) {
  std::string name = percentDecode(c.ex.header("X-File-Name"));
  c.drain();
  bool bytesCame = c.bodyLength() > 0 && c.ex.header("X-Name-Only") != "1";
  Suggestion s;
  bool ai = false;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    s = suggestFor(c.st.account, name);
    auto acc = c.st.account.find("ai");
    if (bytesCame && acc != c.st.account.end() && acc->is_object()) {
      auto on = acc->find("on");
      ai = on != acc->end() && on->is_boolean() && on->get<bool>();
      if (ai) (*acc)["used"] = intOf(*acc, "used") + 1;
    }
  }
  auto orNull = [](const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); };
  int found = int(bool(s.clientId)) + int(bool(s.type));
  ojson out;
  out["client_id"] = orNull(s.clientId);
  out["type"] = orNull(s.type);
  out["fy"] = orNull(s.fy);
  out["ai_type"] = ai && s.type ? ojson(s.typeLabel) : ojson(nullptr);
  out["ai_name"] = ai && s.clientId ? ojson(s.clientName) : ojson(nullptr);
  out["confidence"] = found == 2 ? "sure" : found == 1 ? "check" : "none";
  out["note"] = found == 2       ? ""
                : !s.clientId && s.type ? "Check the client."
                : s.clientId      ? "Check the document type."
                                  : "No client or document type found in the name.";
  out["ai"] = ai;
  c.sendJSON(200, out);
}

void openRun(Call& c, const Token& tok) {
  json body = c.jsonBody();
  ojson answer;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    Run r;
    r.id = "run-" + std::to_string(c.st.nextRun++);
    r.token = tok.token;
    r.folder = textOf(body, "folder");
    r.created = c.st.now();
    r.undoUntil = r.created + intOf(c.st.account, "undo_days") * 86400;
    answer["id"] = r.id;
    answer["undo_until"] = rfc3339(r.undoUntil);
    c.st.runs.push_back(std::move(r));
  }
  c.sendJSON(200, answer);
}

// What a filing request asks for, checked against the account under the lock.
struct Filing {
  FiledFile f;
  fs::path dir;  // absolute folder in the place
  std::string placeName;
  std::optional<Received> received;
};

// "" when the request can be filed, else the refusal (status, message, code).
struct Refusal {
  int status = 0;
  std::string msg, code;
};

Refusal checkFiling(State& st, const std::string& runId, Filing& fl) {
  Run* run = st.findRun(runId);
  if (!run) return {404, "This move is not known to Pellaro.", "not_found"};
  if (run->undoneAt) return {400, "This move was undone.", "undone"};
  const json* client = st.findClient(fl.f.clientId);
  if (!client) return {400, "This client is not known to Pellaro.", "bad_client"};
  std::vector<std::string> parts{textOf(*client, "name")};
  if (!fl.f.fy.empty()) parts.push_back(fl.f.fy);
  if (!fl.f.type.empty()) {
    const json* t = st.findType(fl.f.type);
    std::string label = t ? textOf(*t, "label") : "";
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
    fl.placeName = textOf(*place, "name");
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
      run->finished = {intOf(body, "failed"), intOf(body, "skipped")};
      known = true;
    }
  }
  if (!known) return notFound(c, "This move is not known to Pellaro.");
  c.sendJSON(200, ojson::object());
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

}  // namespace

void serveService(Call& c) {
  if (applyFault(c)) return;
  const std::string& path = c.ex.path();
  const std::string& m = c.ex.method();
  if (path.rfind(kPrefix, 0) != 0) return notFound(c, "Not found.");
  auto seg = segments(std::string_view(path).substr(kPrefix.size()));

  // Every route: its method, whether it needs the token, and its handler.
  auto route = [&](std::string_view method, auto&& handle) {
    if (m != method) return c.sendError(405, "Method not allowed.", "method");
    handle();
  };
  auto withToken = [&](auto&& handle) {
    if (auto tok = authorize(c)) handle(*tok);
  };
  const std::size_t n = seg.size();
  if (n == 1 && seg[0] == "pair") return route("POST", [&] { pair(c); });
  if (n == 1 && seg[0] == "status")
    return route("GET", [&] { withToken([&](const Token& t) { status(c, t); }); });
  if (n == 1 && seg[0] == "received")
    return route("GET", [&] { withToken([&](const Token&) { receivedList(c); }); });
  if (n == 3 && seg[0] == "received" && seg[2] == "file")
    return route("GET", [&] { withToken([&](const Token&) { receivedFile(c, seg[1]); }); });
  if (n == 1 && seg[0] == "suggest")
    return route("POST", [&] { withToken([&](const Token&) { suggest(c); }); });
  if (n == 1 && seg[0] == "runs") {
    if (m == "GET") return withToken([&](const Token& t) { runList(c, t); });
    return route("POST", [&] { withToken([&](const Token& t) { openRun(c, t); }); });
  }
  if (n == 3 && seg[0] == "runs") {
    const std::string& id = seg[1];
    if (seg[2] == "file") return route("POST", [&] { withToken([&](const Token&) { fileInRun(c, id); }); });
    if (seg[2] == "finish") return route("POST", [&] { withToken([&](const Token&) { finishRun(c, id); }); });
    if (seg[2] == "undo") return route("POST", [&] { withToken([&](const Token&) { undoRun(c, id); }); });
  }
  notFound(c, "Not found.");
}

}  // namespace vintor::sim

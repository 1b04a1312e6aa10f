// The admin routes under /_sim/: faults, the request log, the state, and
// changes to the account that a test needs. They need no token, are never
// faulted and are not logged.
#include <climits>

#include "simulator.h"

namespace vintor::sim {

namespace {

const ojson kOK = {{"ok", true}};

ojson fileJSON(const FiledFile& f) {
  ojson o;
  o["local_path"] = f.localPath ? ojson(*f.localPath) : ojson(nullptr);
  o["file_name"] = f.fileName;
  o["received_id"] = f.receivedId;
  o["client_id"] = f.clientId;
  o["type"] = f.type;
  o["fy"] = f.fy;
  o["path"] = f.relPath;
  o["folder_path"] = f.folderPath;
  o["size"] = f.size;
  o["sha256"] = f.sha256;
  return o;
}

ojson runJSON(State& st, const Run& r) {
  ojson o;
  const Token* owner = st.findToken(r.token);
  o["id"] = r.id;
  o["token"] = r.token;
  o["device"] = owner ? owner->device : "";
  o["folder"] = r.folder;
  o["created_at"] = rfc3339(r.created);
  o["undo_until"] = rfc3339(r.undoUntil);
  o["undone_at"] = r.undoneAt ? ojson(rfc3339(*r.undoneAt)) : ojson(nullptr);
  o["finished"] = r.finished ? ojson{{"failed", r.finished->first}, {"skipped", r.finished->second}}
                             : ojson(nullptr);
  ojson files = ojson::array();
  for (const auto& f : r.files) files.push_back(fileJSON(f));
  o["files"] = std::move(files);
  return o;
}

ojson stateJSON(State& st) {
  ojson o;
  o["account"] = st.account;
  o["pairing_codes"] = st.pairingCodes;
  ojson tokens = ojson::array(), revoked = ojson::array();
  for (const auto& t : st.tokens) {
    tokens.push_back(ojson{{"token", t.token}, {"device", t.device}, {"paired_by", t.pairedBy}, {"revoked", t.revoked}});
    if (t.revoked) revoked.push_back(t.token);
  }
  o["tokens"] = std::move(tokens);
  o["revoked"] = std::move(revoked);
  ojson runs = ojson::array();
  for (const auto& r : st.runs) runs.push_back(runJSON(st, r));
  o["runs"] = std::move(runs);
  ojson received = ojson::array();
  for (const auto& r : st.received) {
    ojson f;
    f["id"] = r.id;
    f["file_name"] = r.fileName;
    f["client_name"] = r.clientName;
    f["created_at"] = r.createdAt;
    f["size"] = receivedSize(r);
    f["filed"] = r.filed;
    received.push_back(std::move(f));
  }
  o["received"] = std::move(received);
  o["clock_offset_s"] = st.clockOffset;
  o["now"] = rfc3339(st.now());
  o["place"] = st.place.string();
  o["bin"] = st.bin.string();
  return o;
}

void addToken(State& st, const json& body) {
  std::string token, device = "Test computer", pairedBy;
  lenientText(body, "token", token);
  lenientText(body, "device", device);
  lenientText(body, "paired_by", pairedBy);
  if (Token* t = st.findToken(token)) {
    *t = Token{token, device, pairedBy, false};
    return;
  }
  st.tokens.push_back(Token{token, device, pairedBy, false});
}

void revoke(State& st, const json& body) {
  std::string token;
  lenientText(body, "token", token);
  if (Token* t = st.findToken(token)) {
    t->revoked = true;
    return;
  }
  st.tokens.push_back(Token{token, "", "", true});
}

// Merges into the account; `pairing_codes`, when given, replaces the unused codes.
void mergeAccount(State& st, json body) {
  if (!body.is_object()) return;
  if (auto codes = body.find("pairing_codes"); codes != body.end()) {
    st.pairingCodes.clear();
    if (codes->is_array())
      for (const auto& c : *codes)
        if (c.is_string()) st.pairingCodes.push_back(c.get<std::string>());
    body.erase(codes);
  }
  st.account.merge_patch(body);
}

}  // namespace

void serveAdmin(Call& c) {
  const std::string& path = c.ex.path();
  const bool post = c.ex.method() == "POST", get = c.ex.method() == "GET";
  State& st = c.st;
  ojson answer = kOK;
  if (!post && !get) return c.sendError(405, "Method not allowed.", "method");

  if (post && path == "/_sim/fault") {
    std::string err;
    auto f = faultFromJSON(c.jsonBody(), err);
    if (!f) return c.sendError(400, err, "bad_fault");
    std::lock_guard<std::mutex> l(st.mu);
    st.faults.push_back(std::move(*f));
  } else if (post && path == "/_sim/faults/clear") {
    std::lock_guard<std::mutex> l(st.mu);
    st.faults.clear();
  } else if (get && path == "/_sim/requests") {
    std::lock_guard<std::mutex> l(st.mu);
    answer = ojson{{"requests", st.log}};
  } else if (post && path == "/_sim/requests/clear") {
    std::lock_guard<std::mutex> l(st.mu);
    st.log.clear();
  } else if (get && path == "/_sim/held") {
    std::lock_guard<std::mutex> l(st.mu);
    ojson held = ojson::array();
    for (const Held& h : st.held) held.push_back(ojson{{"method", h.method}, {"path", h.path}});
    answer = ojson{{"held", std::move(held)}};
  } else if (post && path == "/_sim/release") {
    answer["released"] = releaseHeld(st, textIn(c.jsonBody(), "path"));
  } else if (get && path == "/_sim/state") {
    std::lock_guard<std::mutex> l(st.mu);
    answer = stateJSON(st);
  } else if (post && path == "/_sim/token") {
    json body = c.jsonBody();
    std::string token;
    if (!lenientText(body, "token", token) || token.empty())
      return c.sendError(400, "Give the token.", "bad_token");
    std::lock_guard<std::mutex> l(st.mu);
    addToken(st, body);
  } else if (post && path == "/_sim/revoke") {
    json body = c.jsonBody();
    std::lock_guard<std::mutex> l(st.mu);
    revoke(st, body);
  } else if (post && path == "/_sim/account") {
    json body = c.jsonBody();
    if (!body.is_object()) return c.sendError(400, "Give a JSON object.", "bad_account");
    std::lock_guard<std::mutex> l(st.mu);
    mergeAccount(st, std::move(body));
  } else if (post && path == "/_sim/clock") {
    json body = c.jsonBody();
    std::int64_t offset = 0;
    if (!lenientInt(body, "offset_s", offset)) return c.sendError(400, "Give offset_s in seconds.", "bad_clock");
    std::lock_guard<std::mutex> l(st.mu);
    st.clockOffset = offset;
  } else if (post && path == "/_sim/run_list") {
    json body = c.jsonBody();
    const json* ids = member(body, "leave_out");
    if (!ids || !ids->is_array()) return c.sendError(400, "Give leave_out, a list of run ids.", "bad_run_list");
    std::set<std::string> out;
    for (const auto& id : *ids)
      if (id.is_string()) out.insert(id.get<std::string>());
    std::lock_guard<std::mutex> l(st.mu);
    st.unlisted = std::move(out);
  } else if (post && path == "/_sim/run_ids") {
    json body = c.jsonBody();
    std::int64_t next = 0;
    if (!lenientInt(body, "next", next) || next < 1 || next > INT_MAX)
      return c.sendError(400, "Give next, a number from 1.", "bad_run_ids");
    std::lock_guard<std::mutex> l(st.mu);
    st.nextRun = int(next);
  } else {
    return c.sendError(404, "No such admin route.", "not_found");
  }
  c.sendJSON(200, answer);
}

}  // namespace vintor::sim

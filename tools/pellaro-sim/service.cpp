// The service requests under /api/organizer/. Faults come first, so a test
// can make any request fail; then the route, then the token.
#include <algorithm>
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
  std::string code = textIn(body, "code"), name = textIn(body, "name");
  ojson answer;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    auto& codes = c.st.pairingCodes;
    auto it = std::find(codes.begin(), codes.end(), code);
    if (it != codes.end() && !code.empty()) {
      codes.erase(it);
      Token t{randomHex(16), name, ""};
      answer["token"] = t.token;
      answer["business"] = textIn(c.st.account, "business");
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
      if (ai) (*acc)["used"] = intIn(*acc, "used") + 1;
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

// A POST with an Idempotency-Key that was answered before gets that answer
// again (true); a new one has its answer kept for a repeat.
bool answeredBefore(Call& c) {
  const std::string key = c.ex.header("Idempotency-Key");
  if (c.ex.method() != "POST" || key.empty()) return false;
  const std::string slot = c.ex.header("Authorization") + "\n" + c.ex.path() + "\n" + key;
  std::optional<Answered> first;
  {
    std::lock_guard<std::mutex> l(c.st.mu);
    if (auto it = c.st.answered.find(slot); it != c.st.answered.end()) first = it->second;
  }
  if (!first) {
    c.answerKey = slot;
    return false;
  }
  c.drain();
  c.sendText(first->status, first->contentType, first->body);
  return true;
}

}  // namespace

void serveService(Call& c) {
  if (applyFault(c)) return;
  if (answeredBefore(c)) return;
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

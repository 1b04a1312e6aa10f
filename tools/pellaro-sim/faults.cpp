// Injected faults: a delay, a dropped connection, a non-JSON or oversized
// answer, an error status, or an answer held back, for the next requests
// that match.
#include <algorithm>
#include <chrono>
#include <thread>

#include "simulator.h"

namespace vintor::sim {

namespace {

bool matches(const Fault& f, std::string_view method, std::string_view path) {
  if (!f.method.empty() && f.method != method) return false;
  if (!f.path.empty() && f.path.back() == '*')
    return path.substr(0, f.path.size() - 1) == std::string_view(f.path).substr(0, f.path.size() - 1);
  return f.path == path;
}

// Takes one use of the first fault that matches the request.
std::optional<Fault> take(State& st, std::string_view method, std::string_view path) {
  std::lock_guard<std::mutex> l(st.mu);
  for (auto it = st.faults.begin(); it != st.faults.end(); ++it) {
    if (!matches(*it, method, path)) continue;
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) st.faults.erase(it);
    return f;
  }
  return std::nullopt;
}

// `n` bytes of a JSON text that never ends, written without holding them.
void sendOversize(Call& c, const Fault& f) {
  int status = f.status.value_or(200);
  c.record(status);
  c.ex.setHeader("Content-Type", f.contentType.value_or("application/json"));
  std::uint64_t left = *f.oversize;
  if (!c.ex.sendHead(status, left)) return;
  std::string chunk(64 * 1024, 'x');
  std::string head = "{\"error\":\"";
  std::size_t first = std::size_t(std::min<std::uint64_t>(left, head.size()));
  if (!c.ex.write(head.data(), first)) return;
  left -= first;
  while (left > 0) {
    std::size_t n = std::size_t(std::min<std::uint64_t>(left, chunk.size()));
    if (!c.ex.write(chunk.data(), n)) return;
    left -= n;
  }
}

void sendStatus(Call& c, const Fault& f) {
  ojson body = ojson::object();
  if (f.error) body["error"] = *f.error;
  if (f.code) body["code"] = *f.code;
  int status = f.status.value_or(500);
  if (f.contentType)
    c.sendText(status, *f.contentType, dumpCompact(body));
  else
    c.sendJSON(status, body);
}

// Keeps the answer back until it is released. A test that fails before it
// releases must not leave its client waiting for ever, so the answer goes
// out on its own after a minute.
void holdAnswer(Call& c) {
  constexpr auto kLongest = std::chrono::seconds(60);
  State& st = c.st;
  std::unique_lock<std::mutex> l(st.mu);
  const std::uint64_t id = st.nextHeld++;
  st.held.push_back({id, c.ex.method(), c.rawPath()});
  auto mine = [&] { return std::find_if(st.held.begin(), st.held.end(), [&](const Held& h) { return h.id == id; }); };
  st.released.wait_for(l, kLongest, [&] { return mine() == st.held.end(); });
  if (auto it = mine(); it != st.held.end()) st.held.erase(it);
}

}  // namespace

std::size_t releaseHeld(State& st, std::string_view path) {
  std::size_t n = 0;
  {
    std::lock_guard<std::mutex> l(st.mu);
    auto gone = std::remove_if(st.held.begin(), st.held.end(),
                               [&](const Held& h) { return path.empty() || h.path == path; });
    n = std::size_t(st.held.end() - gone);
    st.held.erase(gone, st.held.end());
  }
  st.released.notify_all();
  return n;
}

std::optional<Fault> faultFromJSON(const json& j, std::string& err) {
  Fault f;
  lenientText(j, "method", f.method);
  lenientText(j, "path", f.path);
  lenientInt(j, "times", f.times);
  if (f.times < 0) f.times = 1;
  lenientInt(j, "delay_ms", f.delayMs);
  lenientBool(j, "drop", f.drop);
  std::string text;
  std::int64_t n = 0;
  if (lenientText(j, "raw", text)) f.raw = text;
  if (lenientInt(j, "oversize", n) && n >= 0) f.oversize = std::uint64_t(n);
  if (lenientInt(j, "status", n) && n >= 100 && n <= 999) f.status = int(n);
  if (lenientText(j, "error", text)) f.error = text;
  if (lenientText(j, "code", text)) f.code = text;
  if (lenientText(j, "content_type", text)) f.contentType = text;
  lenientText(j, "after", f.after);
  for (auto& ch : f.method)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  if (f.path.empty()) err = "A fault needs a path.";
  else if (!f.after.empty() && f.after != "drop" && f.after != "cut" && f.after != "hold" && f.after != "close")
    err = "after is \"drop\", \"cut\", \"hold\" or \"close\".";
  if (!err.empty()) return std::nullopt;
  return f;
}

bool applyFault(Call& c) {
  auto f = take(c.st, c.ex.method(), c.rawPath());
  if (!f) return false;
  if (f->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f->delayMs));
  if (!f->after.empty()) {
    c.after = f;
    return false;  // the route runs; its answer meets the fault
  }
  if (f->drop) {
    c.drop();
    return true;
  }
  if (f->raw) {
    c.sendText(f->status.value_or(200), f->contentType.value_or("text/html; charset=utf-8"), *f->raw);
    return true;
  }
  if (f->oversize) {
    sendOversize(c, *f);
    return true;
  }
  if (f->status || f->error || f->code) {
    sendStatus(c, *f);
    return true;
  }
  return false;  // a delay alone: the request goes on as usual
}

void sendAfterFault(Call& c, int status, std::string_view contentType, std::string_view body) {
  if (c.after->after == "hold") {
    holdAnswer(c);
    c.after.reset();
    c.sendText(status, contentType, body);
    return;
  }
  if (c.after->after == "drop") {
    c.drop();
    return;
  }
  if (c.after->after == "close") {
    // The whole answer, as on a kept connection, and then the connection
    // closed without a word, as a server or proxy ending an idle one does.
    c.after.reset();
    c.sendText(status, contentType, body);
    c.ex.drop();
    return;
  }
  // The whole length announced, half of the body sent: the client sees the
  // answer break off, though the request was carried out.
  c.record(status);
  c.ex.setHeader("Content-Type", contentType);
  c.ex.setHeader("Cache-Control", "no-store");
  if (c.ex.sendHead(status, body.size())) c.ex.write(body.data(), body.size() / 2);
  c.ex.drop();
}

}  // namespace vintor::sim

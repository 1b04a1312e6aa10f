// The requests of the organizer's interface, each with its path, headers,
// Idempotency-Key and decoder.
#include "service/pellaro.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "base/version.h"
#include "service/decode.h"
#include "service/encode.h"

namespace vintor {

namespace {

constexpr const char* kOrganizer = "/api/organizer";

std::string runPath(std::string_view runID, std::string_view rest) {
  return std::string(kOrganizer) + "/runs/" + std::string(runID) + std::string(rest);
}

// A body read from bytes that the caller keeps.
class ViewSource : public ByteSource {
 public:
  explicit ViewSource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read(char* buf, std::size_t n) override {
    n = std::min(n, bytes_.size() - at_);
    std::memcpy(buf, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  bool rewind() override {
    at_ = 0;
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// A JSON request whose answer goes through `decode` when it came.
template <typename Decode>
ServiceError ask(API& api, std::string_view method, const std::string& path, const ojson* body,
                 const Headers* extra, Decode&& decode) {
  json answer;
  ServiceError e = api.json(method, path, body, &answer, extra);
  if (e.failed()) return e;
  return std::forward<Decode>(decode)(answer);
}

}  // namespace

std::string filingQuery(const Filing& f) {
  std::map<std::string, std::string> q{{"client_id", f.clientID}, {"type", f.type}, {"fy", f.fy}, {"name", f.name}};
  if (!f.receivedID.empty()) q["received_id"] = f.receivedID;
  else q["local_path"] = f.localPath;
  std::string out;
  for (const auto& [k, v] : q) {
    if (!out.empty()) out += '&';
    out += formEscape(k) + "=" + formEscape(v);
  }
  return out;
}

ServiceError Pellaro::pair(std::string_view code, std::string_view deviceName, Pairing& out) {
  ojson request{{"version", kVersion}, {"code", code}, {"name", deviceName}};
  return ask(api_, "POST", std::string(kOrganizer) + "/pair", &request, nullptr,
             [&](const json& a) { return decodePairing(a, out); });
}

ServiceError Pellaro::status(Status& out) {
  return ask(api_, "GET", std::string(kOrganizer) + "/status", nullptr, nullptr,
             [&](const json& a) { return decodeStatus(a, out); });
}

ServiceError Pellaro::received(std::vector<ReceivedFile>& out) {
  return ask(api_, "GET", std::string(kOrganizer) + "/received", nullptr, nullptr,
             [&](const json& a) { return decodeReceived(a, out); });
}

ServiceError Pellaro::receivedCount(std::size_t& out) {
  return ask(api_, "GET", std::string(kOrganizer) + "/received", nullptr, nullptr,
             [&](const json& a) { return decodeReceivedCount(a, out); });
}

Outcome<std::unique_ptr<Response>, ServiceError> Pellaro::receivedFile(std::string_view id) {
  auto sent = api_.raw("GET", std::string(kOrganizer) + "/received/" + std::string(id) + "/file", nullptr, -1,
                       nullptr);
  if (sent.failed()) return ServiceError(sent.error());
  std::unique_ptr<Response>& r = sent.value();
  if (r->status() != 200) {
    const int status = r->status();
    r->close();
    // Only the message: the body of a refused download is not read.
    return ServiceError(Error::of(apiError(status, "").msg));
  }
  return std::move(r);
}

ServiceError Pellaro::suggest(const SuggestRequest& req, Suggestion& out) {
  Headers headers{{"Content-Type", std::string(req.mediaType)}, {"X-File-Name", pathSegmentEscape(req.name)}};
  if (req.nameOnly) headers["X-Name-Only"] = "1";
  ViewSource body(req.bytes);
  json answer;
  ServiceError e = api_.call("POST", std::string(kOrganizer) + "/suggest", &body,
                             static_cast<std::int64_t>(req.bytes.size()), &headers, &answer);
  if (e.failed()) return e;
  return decodeSuggestion(answer, out);
}

ServiceError Pellaro::openRun(std::string_view folder, std::string_view key, OpenedRun& out) {
  ojson open;
  open["folder"] = folder;
  const Headers keyed{{kIdempotencyKey, std::string(key)}};  // an empty value is not sent
  return ask(api_, "POST", std::string(kOrganizer) + "/runs", &open, &keyed,
             [&](const json& a) { return decodeOpenedRun(a, out); });
}

ServiceError Pellaro::fileIntoRun(std::string_view runID, const Filing& f, ByteSource* body, std::int64_t length,
                                  std::string& folderPath) {
  const std::string target = runPath(runID, "/file?" + filingQuery(f));
  Headers headers{{"Content-Type", f.mediaType}, {kIdempotencyKey, std::string(runID) + ":" + f.key}};
  MemorySource none("");
  if (!body) {
    body = &none;
    length = 0;
  }
  json answer;
  ServiceError e = api_.call("POST", target, body, length, &headers, &answer);
  if (e.failed()) return e;
  return decodeFiled(answer, folderPath);
}

ServiceError Pellaro::finishRun(std::string_view runID, std::int64_t failed, std::int64_t skipped) {
  ojson finish;
  finish["failed"] = failed;
  finish["skipped"] = skipped;
  // A run's end is one change at the service, however often it is reported.
  const Headers keyed{{kIdempotencyKey, std::string(runID) + ":finish"}};
  return api_.json("POST", runPath(runID, "/finish"), &finish, nullptr, &keyed);
}

ServiceError Pellaro::undoRun(std::string_view runID, UndoAnswer& out) {
  // One key per run: a repeat after a lost answer is told what the first undo did.
  const Headers keyed{{kIdempotencyKey, std::string(runID) + ":undo"}};
  return ask(api_, "POST", runPath(runID, "/undo"), nullptr, &keyed,
             [&](const json& a) { return decodeUndo(a, out); });
}

ServiceError Pellaro::runList(std::string& text) {
  std::string body;
  ServiceError e = api_.callRaw("GET", std::string(kOrganizer) + "/runs", nullptr, -1, nullptr, &body);
  if (e.failed()) return e;
  // Handed to the page as it came, so it must be JSON the page can read whole.
  if (!body.empty() && !json::accept(body)) return ServiceError(unreadableAnswer());
  text = std::move(body);
  return {};
}

ServiceError Pellaro::runStates(std::vector<RunState>& out) {
  return ask(api_, "GET", std::string(kOrganizer) + "/runs", nullptr, nullptr,
             [&](const json& a) { return decodeRunStates(a, out); });
}

}  // namespace vintor

// One request: body reading with its SHA-256, the request log entry, and the answer.
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "base/text.h"
#include "simulator.h"

namespace vintor::sim {

namespace {

// The headers the log looks for when the server keeps no list of what came:
// everything the organizer sends, plus the usual HTTP ones.
constexpr const char* kLoggedHeaders[] = {
    "accept",          "accept-encoding",   "accept-language",  "authorization",
    "cache-control",   "connection",        "content-encoding", "content-length",
    "content-type",    "cookie",            "expect",           "host",
    "if-match",        "if-modified-since", "if-none-match",    "if-range",
    "if-unmodified-since", "origin",        "pragma",           "range",
    "referer",         "te",                "transfer-encoding", "upgrade",
    "user-agent",      "x-app-version",     "x-file-name",      "x-key",
    "x-name-only",     "x-requested-with",  "x-forwarded-for",
};

constexpr std::size_t kChunk = 64 * 1024;


}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::add(const char* p, std::size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), p, n); }

std::string Sha256::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &n);
  return hexLower(out, n);
}

Call::Call(http::Exchange& e, State& s, bool logged) : ex(e), st(s), logged_(logged) {
  const std::string& target = ex.target();
  auto q = target.find('?');
  rawPath_ = target.substr(0, q);
  if (q != std::string::npos) rawQuery_ = target.substr(q + 1);
}

std::size_t Call::readSome(char* buf, std::size_t n) {
  if (ended_) return 0;
  std::size_t got = ex.readSome(buf, n);
  if (got == 0) {
    ended_ = true;
    return 0;
  }
  hash_.add(buf, got);
  length_ += got;
  return got;
}

std::string Call::body(std::size_t keep) {
  std::string out;
  char buf[kChunk];
  while (std::size_t n = readSome(buf, sizeof buf))
    if (out.size() < keep) out.append(buf, std::min(n, keep - out.size()));
  return out;
}

json Call::jsonBody() {
  auto j = parseFirst(body());
  return j ? *j : json();
}

bool Call::bodyToFile(const std::filesystem::path& p, std::string& err) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) {
    err = "cannot write " + p.string();
    drain();
    return false;
  }
  std::vector<char> buf(kChunk);
  while (std::size_t n = readSome(buf.data(), buf.size())) {
    out.write(buf.data(), std::streamsize(n));
    if (!out) {
      err = "cannot write " + p.string();
      drain();
      return false;
    }
  }
  out.close();
  if (!out) {
    err = "cannot write " + p.string();
    return false;
  }
  std::int64_t declared = ex.contentLength();
  if (declared >= 0 && length_ != std::uint64_t(declared)) {
    err = "the upload broke off";
    return false;
  }
  return true;
}

void Call::drain() {
  char buf[kChunk];
  while (readSome(buf, sizeof buf)) {
  }
}

std::string Call::bodyDigest() {
  drain();
  if (digest_.empty()) digest_ = hash_.hex();
  return digest_;
}

void Call::record(int status) { recordAs(status, true); }

void Call::recordAs(int status, bool readRest) {
  if (recorded_) return;
  recorded_ = true;
  if (readRest) drain();
  if (digest_.empty()) digest_ = hash_.hex();
  const std::string& digest = digest_;
  if (st.verbose)
    std::cerr << ex.method() << ' ' << ex.target() << " -> " << status << std::endl;
  if (!logged_) return;
  ojson headers = ojson::object();
  auto sent = ex.headers();
  for (auto& [name, value] : sent) {
    std::string lower = name;
    for (auto& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (!headers.contains(lower)) headers[lower] = value;  // the first value, as header() gives
  }
  if (sent.empty())
    for (const char* name : kLoggedHeaders)
      if (ex.hasHeader(name)) headers[name] = ex.header(name);
  ojson entry;
  entry["method"] = ex.method();
  entry["path"] = rawPath_;
  entry["query"] = rawQuery_;
  entry["headers"] = std::move(headers);
  entry["body_length"] = length_;
  entry["body_sha256"] = digest;
  entry["status"] = status;
  entry["connection"] = ex.connection();
  std::lock_guard<std::mutex> l(st.mu);
  st.log.push_back(std::move(entry));
}

void Call::sendJSON(int status, const ojson& body) {
  sendText(status, "application/json", dumpCompact(body));
}

void Call::sendError(int status, std::string_view msg, std::string_view code) {
  ojson body;
  body["error"] = msg;
  body["code"] = code;
  sendJSON(status, body);
}

void Call::sendText(int status, std::string_view contentType, std::string_view body) {
  // Kept before any fault acts on it: the work is done, and a repeat of the
  // request is owed this answer even when this one never arrives. A failure
  // of the service's own (5xx) is not kept; the repeat is carried out.
  if (!answerKey.empty() && status < 500) {
    std::lock_guard<std::mutex> l(st.mu);
    st.answered.emplace(answerKey, Answered{status, std::string(contentType), std::string(body)});
  }
  answerKey.clear();
  if (after) return sendAfterFault(*this, status, contentType, body);
  record(status);
  ex.setHeader("Content-Type", contentType);
  ex.setHeader("Cache-Control", "no-store");
  // These statuses carry no body; one sent anyway would be read as the start
  // of the next answer on a kept connection.
  bool bodiless = status < 200 || status == 204 || status == 304;
  ex.send(status, bodiless ? std::string_view() : body);
}

void Call::drop() {
  // Only the head was read: the client is cut off mid-upload, as by a real break.
  recordAs(0, false);
  ex.drop();
}

}  // namespace vintor::sim

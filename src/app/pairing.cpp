// Pairing this computer with a business, unpairing, and the account status
// refresh with its handling of a token the service no longer accepts.
#include <algorithm>
#include <climits>

#include "app/app.h"
#include "base/version.h"
#include "files/files.h"
#include "platform/env.h"

namespace vintor {

namespace {

constexpr const char* kDefaultDevice = "Office computer";

std::string deviceName() {
  std::string name = platform::hostName();
  return name.empty() ? kDefaultDevice : name;
}

struct Pairing {
  std::string token, business;
};

// Throws json::exception when the answer does not have the pairing's shape.
Pairing decodePairing(const json& j) {
  Pairing p;
  if (j.is_null()) return p;  // an empty answer
  demandObject(j);
  strictText(j, "token", p.token);
  strictText(j, "business", p.business, kShownChars);
  return p;
}

// The service no longer accepts this computer's token.
bool ended(const Error& e) { return e.api && (e.Code == "revoked" || e.Status == 401); }

}  // namespace

Error App::pair(const std::string& code) {
  std::string name = deviceName();
  std::string server;
  {
    std::lock_guard<std::mutex> s(st->mu);
    server = st->Cfg.server;
  }
  // A client of its own without the token, so that pairing again never
  // sends the old one.
  API client(server, "", deps_.transport);
  ojson request{{"version", kVersion}, {"code", code}, {"name", name}};
  json answer;
  Pairing paired;
  Error err = client.json("POST", "/api/organizer/pair", &request, &answer);
  if (!err) err = decodeAnswer([&] { paired = decodePairing(answer); });
  if (err) return err;
  {
    std::lock_guard<std::mutex> s(st->mu);
    st->Cfg.token = paired.token;
    st->Cfg.business = paired.business;
    st->Cfg.device = name;
    (void)st->SaveConfig();  // best-effort: the pairing holds in memory
  }
  refresh();
  return {};
}

void App::unpair() {
  {
    std::lock_guard<std::mutex> s(st->mu);
    st->Cfg.token.clear();
    st->Cfg.business.clear();
    (void)st->SaveConfig();
  }
  {
    std::lock_guard<AppMutex> l(mu);
    status.reset();
  }
}

void App::refresh() {
  API client = api();
  if (client.Token.empty()) return;  // not paired: nothing to ask
  json answer;
  Status fresh;
  Error err = client.json("GET", "/api/organizer/status", nullptr, &answer);
  if (!err) err = decodeAnswer([&] { fresh = decodeStatus(answer); });

  std::lock_guard<AppMutex> l(mu);
  {
    std::lock_guard<std::mutex> s(st->mu);
    // Unpaired, or paired again, while the request was under way: the answer
    // is about a token that is no longer this computer's, so it changes
    // nothing (a late refusal must not forget the new token, a late status
    // must not come back after unpairing).
    if (st->Cfg.token != client.Token) return;
    if (err && ended(err)) {
      st->Cfg.token.clear();
      (void)st->SaveConfig();
    }
  }
  if (err) {
    statusErr = err.msg;
    return;
  }
  std::int64_t days = fresh.undo_days;
  status = std::move(fresh);
  statusErr.clear();
  if (days > 0) {
    int d = static_cast<int>(std::min<std::int64_t>(days, INT_MAX));
    startBackground("the cleaning of old backups", [store = st, d, self = this] { cleanOld(*store, d, self->now()); });
  }
}

}  // namespace vintor

// Pairing this computer with a business, unpairing, and the account status
// refresh with its handling of a token the service no longer accepts.
#include <algorithm>
#include <climits>

#include "app/app.h"
#include "files/files.h"
#include "platform/env.h"

namespace vintor {

namespace {

constexpr const char* kDefaultDevice = "Office computer";

std::string deviceName() {
  std::string name = platform::hostName();
  return name.empty() ? kDefaultDevice : name;
}

// The service no longer accepts this computer's token.
bool ended(const ServiceError& e) { return e.answered() && (e.code == "revoked" || e.status == 401); }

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
  Pellaro client(API(server, "", deps_.transport));
  Pairing paired;
  if (ServiceError err = client.pair(code, name, paired); err.failed()) return err;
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
  Pellaro client = api();
  if (client.token().empty()) return;  // not paired: nothing to ask
  Status fresh;
  ServiceError err = client.status(fresh);

  std::lock_guard<AppMutex> l(mu);
  {
    std::lock_guard<std::mutex> s(st->mu);
    // Unpaired, or paired again, while the request was under way: the answer
    // is about a token that is no longer this computer's, so it changes
    // nothing (a late refusal must not forget the new token, a late status
    // must not come back after unpairing).
    if (st->Cfg.token != client.token()) return;
    if (err.failed() && ended(err)) {
      st->Cfg.token.clear();
      (void)st->SaveConfig();
    }
  }
  if (err.failed()) {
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

// Pairing this computer with a business, unpairing, and the account status
// refresh with its handling of a token the service no longer accepts.
#include <algorithm>
#include <climits>

#include "app/app.h"
#include "base/log.h"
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
  const std::string server = st->config().server;
  // A client of its own without the token, so that pairing again never
  // sends the old one.
  Pellaro client(API(server, "", deps_.transport));
  Pairing paired;
  if (ServiceError err = client.pair(code, name, paired); err.failed()) return err;
  logIgnored(st->updateConfig([&](Config& c) {  // best-effort: the pairing holds in memory
    c.token = paired.token;
    c.business = paired.business;
    c.device = name;
    return true;
  }), Store::kConfigNotSaved);
  refresh();
  return {};
}

void App::unpair() {
  logIgnored(st->updateConfig([](Config& c) {
    c.token.clear();
    c.business.clear();
    return true;
  }), Store::kConfigNotSaved);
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
  // Unpaired, or paired again, while the request was under way: the answer
  // is about a token that is no longer this computer's, so it changes
  // nothing (a late refusal must not forget the new token, a late status
  // must not come back after unpairing).
  bool current = false;
  logIgnored(st->updateConfig([&](Config& c) {
    current = c.token == client.token();
    if (!current || !err.failed() || !ended(err)) return false;
    c.token.clear();
    return true;
  }), Store::kConfigNotSaved);
  if (!current) return;
  if (err.failed()) {
    statusErr = err.msg;
    return;
  }
  std::int64_t days = fresh.undo_days;
  status = std::move(fresh);
  statusErr.clear();
  if (days > 0) {
    int d = static_cast<int>(std::min<std::int64_t>(days, INT_MAX));
    startBackground("the cleaning of old backups", [store = st, d, self = this] {
      cleanOld(*store, d, self->now());
      self->testPoint("cleaned");
    });
  }
}

}  // namespace vintor

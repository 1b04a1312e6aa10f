// The program's web side around one App: the page and its interface files,
// the guard every request passes (the user at the other end, host and
// origin, the access key) and the routes the page calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "http/server.h"

namespace vintor::web {

// What another user of this computer is told while the organizer runs for
// someone else: on the page their browser gets, and by a start of their own.
extern const std::string_view kOtherUserMessage;

class Site {
 public:
  // With a fresh access key; throws when the system's random source fails.
  explicit Site(std::shared_ptr<App> app);
  // Every request of the listener, on its connection's thread.
  void serve(http::Exchange& ex);
  // Written into the page; every route but the page's files wants it back.
  const std::string& key() const { return key_; }

 private:
  std::shared_ptr<App> app_;
  std::string key_;
};

}  // namespace vintor::web

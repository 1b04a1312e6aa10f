// The App served in-process on an ephemeral loopback port, with its own
// application folder, for integration tests. Requests carry
// "Host: 127.0.0.1:47322" and the access key unless told otherwise.
// Header-only; the build links web into every test that includes it.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/log.h"
#include "store/store.h"
#include "http/server.h"
#include "support/client.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "web/site.h"

namespace vintor {

// A failed check on a state names it by the text the page would see.
inline void PrintTo(Job j, std::ostream* os) { *os << "Job \"" << jobText(j) << '"'; }
inline void PrintTo(ItemStatus s, std::ostream* os) { *os << "ItemStatus \"" << itemStatusText(s) << '"'; }

}  // namespace vintor

namespace vintor::test {

struct AppHarness {
  TempDir home;
  // Ahead of the App, which reads them until it is gone.
  std::atomic<std::int64_t> clockAt_{0};
  std::mutex makerMu_;
  std::function<std::thread(std::function<void()>)> maker_;
  std::shared_ptr<Store> store;
  std::shared_ptr<App> app;
  std::unique_ptr<web::Site> site;
  std::unique_ptr<http::Listener> listener;
  std::thread serving;
  std::uint16_t port = 0;

  // server: the service base URL written into the settings ("" keeps the default);
  // token: a stored token (the App is then paired); deps: what the App is
  // made with, where a clock or thread maker left empty is the harness's
  // own (setClock, setThreadMaker).
  // seed: a folder whose files the application folder starts with ("": none).
  explicit AppHarness(const std::string& server = "", const std::string& token = "", Deps deps = {},
                      const std::string& seed = "") {
    if (!seed.empty())
      std::filesystem::copy(seed, home.path, std::filesystem::copy_options::recursive);
    store = loadStore(home.str());
    (void)store->updateConfig([&](Config& c) {
      if (!server.empty()) c.server = server;
      c.token = token;
      return false;  // in memory only, as a test's own settings
    });
    if (!deps.clock)
      deps.clock = [this] {
        std::int64_t t = clockAt_.load();
        return t ? t : nowSeconds();
      };
    if (!deps.threadMaker)
      deps.threadMaker = [this](std::function<void()> fn) {
        std::function<std::thread(std::function<void()>)> maker;
        {
          std::lock_guard<std::mutex> l(makerMu_);
          maker = maker_;
        }
        return maker ? maker(std::move(fn)) : std::thread(std::move(fn));
      };
    app = NewApp(store, std::move(deps));
    site = std::make_unique<web::Site>(app);
    auto opened = http::Listener::open("127.0.0.1", 0);
    if (opened.failed()) throw std::runtime_error("listen: " + opened.error().msg);
    listener = std::move(opened.value());
    port = listener->port();
    serving = std::thread([this] {
      // Serving ends only when stopped; anything else reaches the log.
      logIgnored(listener->serve([this](http::Exchange& ex) {
                   Serving one(*this);
                   site->serve(ex);
                 }),
                 "the test page was not served to the end");
    });
  }
  ~AppHarness() {
    app->waitIdle();
    listener->stop();
    if (serving.joinable()) serving.join();
    // Connection threads outlive the listener; one may still be leaving a
    // handler (releasing the App lock after its answer went out) when the
    // test ends, and the App must outlive that.
    std::unique_lock<std::mutex> l(servingMu);
    servingDone.wait_for(l, std::chrono::seconds(10), [this] { return servingNow == 0; });
  }

  // Counts a handler call in progress for the destructor.
  struct Serving {
    AppHarness& h;
    explicit Serving(AppHarness& harness) : h(harness) {
      std::lock_guard<std::mutex> l(h.servingMu);
      ++h.servingNow;
    }
    ~Serving() {
      std::lock_guard<std::mutex> l(h.servingMu);
      if (--h.servingNow == 0) h.servingDone.notify_all();
    }
  };
  std::mutex servingMu;
  std::condition_variable servingDone;
  int servingNow = 0;

  const std::string& key() const { return site->key(); }
  // The App's clock stands at these Unix seconds from now on; 0: the system clock.
  void setClock(std::int64_t t) { clockAt_ = t; }
  // The App's threads are made by `maker` from now on (std::thread when empty).
  void setThreadMaker(std::function<std::thread(std::function<void()>)> maker) {
    std::lock_guard<std::mutex> l(makerMu_);
    maker_ = std::move(maker);
  }
  // The working state as a scan would leave it: these items under review,
  // from that folder (or the received files).
  void setItems(std::vector<std::shared_ptr<Item>> items, const std::string& folder = "", bool received = false) {
    std::lock_guard l(app->mu);
    app->items = std::move(items);
    app->folder = folder;
    app->received = received;
  }
  void setBusy(Job job) {
    std::lock_guard l(app->mu);
    app->busy = job;
  }
  void setFlash(const std::string& text) {
    std::lock_guard l(app->mu);
    app->flash = text;
  }
  // Any other change of the working state, made under the App lock as the
  // App's own writers make theirs.
  void change(const std::function<void(App&)>& fn) {
    std::lock_guard l(app->mu);
    fn(*app);
  }
  // Only a look, as the page's polls are: a hold that counts as a change
  // would have the next snapshot look at every item again.
  bool busy() {
    app->mu.lockToRead();
    std::lock_guard l(app->mu, std::adopt_lock);
    return app->busy != Job::None;
  }

  HeaderList withKey(HeaderList h = {}) const {
    h.emplace_back("X-Key", key());
    return h;
  }
  Reply get(const std::string& target, HeaderList h = {}) {
    return request(port, "GET", target, withKey(std::move(h)));
  }
  Reply post(const std::string& target, const std::string& body = "", HeaderList h = {}) {
    if (!body.empty()) h.emplace_back("Content-Type", "application/json");
    return request(port, "POST", target, withKey(std::move(h)), body);
  }
  Reply post(const std::string& target, const nlohmann::json& body, HeaderList h = {}) {
    return post(target, body.dump(), std::move(h));
  }
  nlohmann::json state() { return get("/api/state").json(); }

  // Polls the snapshot, as the page does, until busy is "" (or the time runs
  // out); the last snapshot. A snapshot shows a flash once, so one that an
  // earlier poll took is put back into the last.
  nlohmann::json waitNotBusy(int timeoutMs = 60000) {
    std::string flash;
    nlohmann::json s;
    waitUntil([&] {
      s = state();
      if (!s["flash"].get<std::string>().empty()) flash = s["flash"];
      return s["busy"] == "";
    }, std::chrono::milliseconds(timeoutMs));
    if (s["flash"] == "") s["flash"] = flash;
    return s;
  }
  // For benchmarks: as waitNotBusy, but looks at busy under the App lock,
  // so that waiting costs the job being timed nothing (a snapshot of many
  // items is not free).
  nlohmann::json waitNotBusyUnderLock(int timeoutMs) {
    waitUntil([&] { return !busy(); }, std::chrono::milliseconds(timeoutMs));
    return state();
  }
};

}  // namespace vintor::test

// Start-up: the application folder and its log, the one listening socket
// that makes this the single instance, the store and the working state, the
// first status refresh, the window, and serving until the process is ended.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "app/app.h"
#include "base/log.h"
#include "store/store.h"
#include "http/server.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/shell.h"
#include "platform/stop.h"
#include "web/site.h"

#ifndef VINTOR_TEST_HOOKS
#define VINTOR_TEST_HOOKS 0
#endif
#if VINTOR_TEST_HOOKS
#include "test_hooks.h"
#endif

namespace {

constexpr const char* kListenHost = "127.0.0.1";
constexpr std::uint16_t kListenPort = 47322;
constexpr const char* kWindowURL = "http://127.0.0.1:47322/";
constexpr const char* kLogFile = "organizer.log";
constexpr const char* kTitle = "Vintor Folder Organizer";
constexpr auto kWindowDelay = std::chrono::milliseconds(300);
constexpr int kHeaderTimeoutMs = 10000;
// A browser keeps a connection open for later requests; one that sends
// nothing for this long has no further use for it.
constexpr int kIdleTimeoutMs = 60000;

// How many connections are served at once, given the process's limit on
// open descriptors: each one holds its socket and at most one more (the
// file it sends, or the service connection a preview streams from); the
// rest is kept for the program's own (log, settings, the service client's
// pool, the jobs' files).
int connectionCap(std::uint64_t openFiles) {
  constexpr std::uint64_t kKept = 64, kMost = 512, kFewest = 4;
  if (openFiles == 0) return int(kMost);  // no such limit here
  if (openFiles < kKept + 2 * kFewest) return int(kFewest);
  return int(std::min((openFiles - kKept) / 2, kMost));
}

// Other threads may still be running (connections, jobs), so the process
// ends at once after the line is out rather than unwinding under them.
[[noreturn]] void fail(const std::string& text) {
  vintor::logLine(text);
  std::_Exit(1);
}

int run() {
  using namespace vintor;
  const int cap = connectionCap(platform::raiseOpenFileLimit());
  const std::string dir = appDir();
  // A failure shows later, as settings that are not kept.
  logIgnored(platform::makeDirs(dir), "the application folder could not be made");
  logIgnored(platform::redirectLog(platform::joinPath(dir, kLogFile)), "the log file could not be opened");

  // Owning the port is what makes this the one instance; whatever keeps us
  // from it, the window goes to the address and this start ends. When the
  // instance there runs for another user of this computer, that is said
  // instead: its window would be of no use here. Where no message box can be
  // shown, the window says the same, as the instance answers another user.
  auto opened = http::Listener::open(kListenHost, kListenPort);
  if (opened.failed()) {
    if (platform::listenerUser(kListenPort) == platform::PeerUser::other &&
        platform::showMessage(kTitle, std::string(web::kOtherUserMessage)))
      return 0;
    platform::openWindow(kWindowURL);
    return 0;
  }

  Deps deps;
  // "Quit" in the window: the organizer otherwise keeps serving after its
  // window closes.
  deps.quit = [] {
    logLine("quit from the window");
    std::_Exit(0);
  };
#if VINTOR_TEST_HOOKS
  addTestHooks(deps);
#endif
  // The steps of the store's saves are kill points of the test build too.
  std::shared_ptr<Store> store = loadStore(dir, deps.reached);
  std::shared_ptr<App> app = NewApp(store, std::move(deps));
  // Asked to end (an installer replacing the program, a log-off, kill): at
  // the next file boundary, so that no move is cut in the middle of a file.
  if (!platform::onStopAsked([app] { app->stopWhenSafe(); }))
    logLine("the program cannot listen for being asked to end; it then ends at once");
  // What a crash cut short is finished: the restores of undone runs first
  // (local only), and after the status, which the window waits for, telling
  // the service of the end of interrupted runs.
  app->startBackground("the work left from the last run", [app] {
    app->finishRestores();
    app->reconcileInterrupted();
    app->refresh();
    app->finishInterrupted();
  });
  if (platform::getEnv("VINTOR_ORGANIZER_NO_WINDOW").empty()) {
    std::thread([] {
      std::this_thread::sleep_for(kWindowDelay);
      platform::openWindow(kWindowURL);
    }).detach();
  }

  http::Options opt;
  opt.headerTimeoutMs = kHeaderTimeoutMs;
  opt.idleTimeoutMs = kIdleTimeoutMs;
  opt.maxConnections = cap;
  auto site = std::make_shared<web::Site>(app);
  Error failure = opened.value()->serve([site](http::Exchange& ex) { site->serve(ex); }, opt);
  fail(failure.ok() ? "the server stopped" : failure.msg);
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

// The working state's snapshot, the account status and move result as the
// interface sees them, the view settings, cancelling, and the background
// threads of the App.
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/app.h"
#include "base/log.h"
#include "base/json_writer.h"
#include "base/version.h"
#include "platform/crypto.h"

namespace vintor {

namespace {

constexpr std::string_view kViews[] = {"list", "tiles", "large", "medium", "details"};

bool acceptedView(std::string_view v) {
  for (auto x : kViews)
    if (v == x) return true;
  return false;
}

ojson placeJSON(const std::optional<Place>& p) {
  if (!p) return nullptr;
  return ojson{{"kind", p->kind}, {"name", p->name}};
}

ojson clientsJSON(const std::optional<std::vector<Client>>& list) {
  if (!list) return nullptr;
  ojson a = ojson::array();
  for (const auto& c : *list) a.push_back(ojson{{"id", c.id}, {"code", c.code}, {"name", c.name}});
  return a;
}

ojson typesJSON(const std::optional<std::vector<DocType>>& list) {
  if (!list) return nullptr;
  ojson a = ojson::array();
  for (const auto& t : *list) a.push_back(ojson{{"code", t.code}, {"label", t.label}});
  return a;
}

}  // namespace

App::App(Deps deps) : deps_(std::move(deps)) {}

std::shared_ptr<App> NewApp(std::shared_ptr<Store> st, Deps deps) {
  if (!deps.transport) deps.transport = defaultTransport();
  std::shared_ptr<App> app(new App(std::move(deps)));
  app->st = std::move(st);
  app->choices_ = std::make_shared<ChoiceStore>(app->st->dir());
  unsigned char tag[8];
  if (Error e = platform::randomBytes(tag, sizeof tag); e.failed())
    throw std::runtime_error("the random source of the system cannot be read: " + e.msg);
  app->tagPrefix_ = hexLower(tag, sizeof tag);
  return app;
}

std::string_view jobText(Job j) {
  switch (j) {
    case Job::None: return "";
    case Job::Scan: return "scan";
    case Job::Move: return "move";
  }
  return "";  // not reached: the switch names every job
}

ojson statusJSON(const Status& s) {
  ojson j;
  j["business"] = s.business;
  j["device"] = s.device;
  j["place"] = placeJSON(s.place);
  j["ai"] = ojson{{"available", s.ai.available},
                  {"on", s.ai.on},
                  {"used", s.ai.used},
                  {"limit", s.ai.limit}};
  j["years"] = s.years;
  j["people"] = s.people;
  j["code_label"] = s.code_label;
  j["clients"] = clientsJSON(s.clients);
  j["types"] = typesJSON(s.types);
  j["latest"] = s.latest;
  j["undo_days"] = s.undo_days;
  return j;
}

ojson resultJSON(const Result& r) {
  ojson j;
  j["run_id"] = r.run_id;
  j["moved"] = r.moved;
  j["skipped"] = r.skipped;
  j["failed"] = r.failed;
  j["undo_until"] = r.undo_until;
  if (r.failures.empty()) {
    j["failures"] = nullptr;
  } else {
    ojson a = ojson::array();
    for (const auto& it : r.failures) a.push_back(itemJSON(it));
    j["failures"] = std::move(a);
  }
  j["folder"] = r.folder;
  j["undone"] = r.undone;
  if (!r.notes.empty()) j["notes"] = r.notes;
  // Filed but still in their folder: apart from `moved`, which counts the
  // files that left it.
  if (r.stayed) j["stayed"] = r.stayed;
  if (r.interrupted) j["interrupted"] = true;
  return j;
}

// A snapshot as gathered under the App lock: the text around the items,
// with the place where their texts go, and those texts, each of which stays
// as it is once written. The first poll that wants the text joins it,
// outside the lock: with thousands of items the joining took most of the
// time of writing a snapshot anew, and a scan waits for the lock meanwhile.
struct App::Draft {
  std::string tag;
  std::string frame;                    // with the cache off, the whole text
  std::size_t at = std::string::npos;   // where in frame the items' texts go
  // The items' texts in list order, shared with the App until a change
  // makes it take a copy of its own.
  std::shared_ptr<const ItemTexts> items;
  std::size_t size = 0;                 // of the whole text
  std::once_flag joined;
  std::shared_ptr<const std::string> text;

  Snapshot snapshot() {
    std::call_once(joined, [this] {
      if (at == std::string::npos) {
        text = std::make_shared<const std::string>(std::move(frame));
        return;
      }
      std::string out;
      out.reserve(size);
      out.append(frame, 0, at);
      for (std::size_t i = 0; i < items->size(); ++i) {
        if (i) out.push_back(',');
        out += *(*items)[i];
      }
      out.append(frame, at);
      text = std::make_shared<const std::string>(std::move(out));
      items.reset();  // the texts of items that change go as soon as they do
      frame = {};
    });
    return {text, tag};
  }
};

std::string App::stateJSON() {
  // The pieces are gathered under the App lock, so a snapshot never shows an
  // item or the result half recorded.
  std::shared_ptr<Draft> d;
  {
    mu.lockToRead();
    std::lock_guard<AppMutex> l(mu, std::adopt_lock);
    d = snapshotLocked();
  }
  auto text = d->snapshot().text;
  return text->substr(0, text->size() - 1);
}

std::shared_ptr<App::Draft> App::snapshotLocked() {
  // Read before the copy of the settings, so that a count still the same
  // later means that copy is still what they are.
  const std::uint64_t configCount = st->configChanges();
  const Config cfg = st->config();
  Shown shown{!cfg.token.empty(), cfg.preview.value_or(true), cfg.group, cfg.business, cfg.folder,
              cfg.view.empty() ? std::string("details") : cfg.view};
  // The settings are changed under the Store lock alone, so the count cannot
  // have seen them: a change there counts as one here.
  if (shown != snapShown_) mu.changed();
  if (!draft_ || snapChanges_ != mu.changes() || !deps_.cacheSnapshot) {
    snapShown_ = std::move(shown);
    snapChanges_ = mu.changes();
    auto d = std::make_shared<Draft>();
    d->tag = "\"" + tagPrefix_ + "-" + std::to_string(snapChanges_) + "\"";
    buildSnapshot(snapShown_, *d);
    draft_ = std::move(d);
  }
  // Never one that shows a flash: the poll that takes it shows it alone.
  if (deps_.cacheSnapshot && flash.empty() && (draft_ != snapPublished_ || configCount != snapConfigChanges_)) {
    static std::atomic<std::uint64_t> numbers{0};
    auto p = std::make_shared<const Published>(Published{draft_, snapChanges_, configCount});
    std::lock_guard<std::mutex> l(publishedMu_);
    published_ = std::move(p);
    publishedNumber_.store(++numbers, std::memory_order_release);
    snapPublished_ = draft_;
    snapConfigChanges_ = configCount;
  }
  return draft_;
}

void App::writeItems(JSONObjectWriter& j, Draft& d) {
  if (items.empty()) {
    j.null("items");
    itemTexts_.reset();  // the texts of a list that is gone need not live on
    return;
  }
  std::string& a = j.member("items");
  a.push_back('[');
  if (deps_.cacheSnapshot) {
    if (mu.anyItemChanged() || !itemTexts_ || itemTexts_->size() != items.size()) {
      itemTexts_ = std::make_shared<ItemTexts>();
      itemTexts_->reserve(items.size());
      itemTextsSize_ = 0;
      for (const auto& it : items) {
        itemTexts_->push_back(sharedItemText(*it));
        itemTextsSize_ += itemTexts_->back()->size() + 1;
      }
    } else if (!mu.itemsChanged().empty()) {
      // Only holds that named their item since: the list itself is as it
      // was, and so is every other item. The texts are changed in place
      // unless a snapshot still holds them: only this, under the App lock,
      // hands them to one, so a count of one cannot grow meanwhile; the
      // fence orders the last holder's reads before these writes.
      if (itemTexts_.use_count() > 1) {
        itemTexts_ = std::make_shared<ItemTexts>(*itemTexts_);
      } else {
        std::atomic_thread_fence(std::memory_order_acquire);
      }
      ItemTexts& texts = *itemTexts_;
      for (const Item* changed : mu.itemsChanged())
        for (std::size_t i = 0; i < items.size(); ++i)
          if (items[i].get() == changed) {
            itemTextsSize_ -= texts[i]->size();
            texts[i] = sharedItemText(*items[i]);
            itemTextsSize_ += texts[i]->size();
          }
    }
    mu.forgetItemChanges();
    d.items = itemTexts_;
    d.size += itemTextsSize_;
    d.at = a.size();
  } else {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) a.push_back(',');
      appendItemJSON(a, *items[i]);
    }
  }
  a.push_back(']');
}

void App::buildSnapshot(const Shown& cfg, Draft& d) {
  // Written as text: with thousands of items, building and freeing a tree
  // per item cost more than the rest of the answer together. With the cache
  // off, room for the whole text as the last one had it, so that it is
  // written without regrowing.
  constexpr std::size_t kRest = 4096;
  std::string& out = d.frame;
  out.reserve(!deps_.cacheSnapshot && draft_ ? draft_->size : kRest);
  JSONObjectWriter j(out);
  j.boolean("paired", cfg.paired);
  j.text("business", cfg.business);
  if (status) {
    j.member("status") += dumpCompact(statusJSON(*status));
  } else {
    j.null("status");
  }
  j.text("status_error", statusErr);
  j.text("folder", folder);
  j.text("last_folder", cfg.folder);
  j.boolean("received", received);
  writeItems(j, d);
  j.text("busy", jobText(busy));
  j.integer("done", done);
  j.integer("total", total);
  if (last) {
    j.member("last") += dumpCompact(resultJSON(*last));
  } else {
    j.null("last");
  }
  j.text("flash", flash);
  j.text("view", cfg.view);
  j.boolean("preview", cfg.preview);
  j.boolean("group", cfg.group);
  j.text("version", kVersion);
  // Only when the listing left something out, so that every other
  // snapshot stays what it was.
  if (!leftOut.empty()) j.text("left_out", leftOut);
  j.close();
  out.push_back('\n');
  d.size += out.size();
}

App::Snapshot App::poll() {
  // Nothing changed since the last snapshot was gathered: it is the answer,
  // and the App lock is not needed to tell.
  // Each thread keeps what it last found, weakly (an old snapshot is never
  // kept alive by it): under a crowd of pollers, a lock that every poll
  // takes makes them all wait whenever its holder loses its processor.
  thread_local struct {
    std::uint64_t number = 0;
    std::weak_ptr<const Published> p;
  } mine;
  std::shared_ptr<const Published> p;
  if (mine.number == publishedNumber_.load(std::memory_order_acquire)) p = mine.p.lock();
  if (!p) {
    std::lock_guard<std::mutex> l(publishedMu_);
    p = published_;
    mine = {publishedNumber_.load(std::memory_order_relaxed), p};
  }
  if (p && p->changes == mu.changes() && p->configChanges == st->configChanges())
    return p->draft->snapshot();
  std::shared_ptr<Draft> d;
  {
    // A flash is shown once: by the snapshot that is taken, in the same hold
    // of the lock that wrote it, so none set meanwhile is lost.
    mu.lockToRead();
    std::lock_guard<AppMutex> l(mu, std::adopt_lock);
    d = snapshotLocked();
    if (!flash.empty()) {
      flash.clear();
      mu.changed();
    }
  }
  return d->snapshot();
}

void App::setView(const ViewChange& change) {
  logIgnored(st->updateConfig([&](Config& c) {  // best-effort: the change stays in memory
    if (change.view && acceptedView(*change.view)) c.view = *change.view;
    if (change.preview) c.preview = *change.preview;
    if (change.group) c.group = *change.group;
    return true;
  }), Store::kConfigNotSaved);
}

void App::cancelScan() {
  std::lock_guard<AppMutex> l(mu);
  cancel = true;
}

Error App::readyToQuit() {
  std::lock_guard<AppMutex> l(mu);
  if (busy != Job::None || !undoing.empty()) return Error::of(kBusy);
  return {};
}

void App::quit() {
  if (deps_.quit) deps_.quit();
}

void App::stopWhenSafe() {
  bool now = false;
  {
    std::lock_guard<AppMutex> l(mu);
    stopAsked_ = true;
    now = busy == Job::None && undoing.empty();
    if (busy == Job::Scan) cancel = true;
  }
  logLine(now ? "asked to end: nothing under way" : "asked to end: ending once the file under way is done");
  if (now) quit();
}

void App::quitIfAsked() {
  if (!stopAsked_.load()) return;
  {
    std::lock_guard<AppMutex> l(mu);
    if (busy != Job::None || !undoing.empty()) return;  // the last of them ends it
  }
  logLine("asked to end: the work under way is done");
  quit();
}

void App::testPoint(std::string_view step) const {
  if (deps_.reached) deps_.reached(step);
}

Pellaro App::api() {
  Config c = st->config();
  return Pellaro(API(std::move(c.server), std::move(c.token), deps_.transport));
}

std::int64_t App::now() const {
  return deps_.clock ? deps_.clock() : nowSeconds();
}

// Each thread raises its flag as its last act, so that finished threads are
// joined (and their stacks freed) as new ones start: the process runs for
// weeks and starts a refresh after every move.
Error App::startThread(std::function<void()> fn) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // Nothing thrown may leave the thread, which would end the process under
  // every other thread: it goes to the log instead.
  auto body = [fn = std::move(fn), finished] {
    try {
      fn();
    } catch (const std::exception& e) {
      logLine(std::string("background work ended by an error: ") + e.what());
    } catch (...) {
      logLine("background work ended by an error");
    }
    finished->store(true);
  };
  std::thread t;
  try {
    t = deps_.threadMaker ? deps_.threadMaker(std::move(body)) : std::thread(std::move(body));
  } catch (const std::system_error& e) {
    // The system's limit on processes or threads: the caller tells the user.
    return Error::of(std::string("The work could not be started (") + e.what() + "). Try again in a moment.");
  }
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> l(threadsMu_);
    reapable_.push_back(finished);
    threads_.push_back(std::move(t));
    for (std::size_t i = 0; i < threads_.size();) {
      if (reapable_[i]->load()) {
        ended.push_back(std::move(threads_[i]));
        threads_.erase(threads_.begin() + static_cast<std::ptrdiff_t>(i));
        reapable_.erase(reapable_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  for (auto& e : ended) e.join();  // already at their end: joining is immediate
  return {};
}

void App::startBackground(std::string_view what, std::function<void()> fn) {
  if (Error e = startThread(std::move(fn)); e.failed()) logLine(std::string(what) + " was not started: " + e.msg);
}

void App::waitIdle() {
  // A thread may start others (a move starts a refresh, a refresh a
  // clean-up), so keep going until none is left.
  for (;;) {
    std::vector<std::thread> running;
    {
      std::lock_guard<std::mutex> l(threadsMu_);
      running.swap(threads_);
      reapable_.clear();
    }
    if (running.empty()) return;
    for (auto& t : running) t.join();
  }
}

}  // namespace vintor

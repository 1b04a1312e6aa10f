// A whole App for one fuzz input: a fresh application folder, a folder of
// three documents to scan, the scripted service, and requests handed to its
// handler in memory with the right host and key.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "fuzz/fuzz_support.h"
#include "store/store.h"
#include "web/site.h"

namespace vintor::fuzz {

// Every string anywhere in the value, with the member names.
inline void eachText(const json& v, const std::function<void(const std::string&)>& fn) {
  if (v.is_string()) fn(v.get_ref<const std::string&>());
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it) {
      fn(it.key());
      eachText(*it, fn);
    }
  if (v.is_array())
    for (const auto& e : v) eachText(e, fn);
}

struct AppFixture {
  std::filesystem::path root = privateHome() / "app";
  std::filesystem::path docs = root / "docs";
  std::shared_ptr<Store> store;
  std::shared_ptr<App> app;
  std::unique_ptr<web::Site> site;

  AppFixture(std::vector<Scripted> script, bool paired) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(docs);
    for (const char* name : {"bill march.pdf", "invoice.pdf", "receipt.jpg"})
      std::ofstream(docs / name, std::ios::binary) << "%PDF-1.4 " << name;
    store = loadStore((root / "home").string());
    (void)store->updateConfig([&](Config& c) {
      c.server = "http://127.0.0.1:9";  // never reached: the transport below answers
      if (paired) c.token = "fuzz-token";
      return false;
    });
    Deps deps;
    deps.transport = std::make_shared<ScriptedTransport>(std::move(script));
    deps.clock = [] { return std::int64_t(1796000000); };
    app = NewApp(store, std::move(deps));
    site = std::make_unique<web::Site>(app);
  }
  ~AppFixture() { app->waitIdle(); }

  MemoryExchange call(const std::string& method, const std::string& target, const std::string& body = {}) {
    MemoryExchange ex(method, target,
                      {{"Host", "127.0.0.1:47322"}, {"X-Key", site->key()}, {"Content-Type", "application/json"}},
                      body);
    site->serve(ex);
    checkAnswer(ex);
    return ex;
  }

  // The ids of the listed items, in order.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    std::lock_guard l(app->mu);
    for (const auto& it : app->items) out.push_back(it->id);
    return out;
  }

  // A JSON answer is JSON, and no text in it is longer than any message of
  // ours or any service text as kept (a few hundred characters), whatever
  // the service sent.
  static void checkAnswer(const MemoryExchange& ex) {
    FUZZ_EXPECT(ex.answered(), ex.target());
    if (ex.answerHeader("Content-Type") != "application/json") return;
    auto v = parseFirst(ex.answer);
    FUZZ_EXPECT(v.has_value(), ex.answer);
    checkTexts(*v, ex.answer);
  }
  static void checkTexts(const json& v, std::string_view whole) {
    eachText(v, [&](const std::string& s) {
      FUZZ_EXPECT(s.size() <= 2048, whole);
      FUZZ_EXPECT(s.find("[json.exception") == std::string::npos, whole);
    });
  }

  void checkState() {
    app->waitIdle();
    std::string text = app->stateJSON();
    auto v = parseFirst(text);
    FUZZ_EXPECT(v && v->is_object(), text);
    checkTexts(*v, text);
  }
};

}  // namespace vintor::fuzz

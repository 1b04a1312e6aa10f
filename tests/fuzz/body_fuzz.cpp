// The request-body readers: the first-JSON-value reader with its lenient
// members, and the body decoding of every route that takes one. "@ID@" in
// the input stands for the id of the first scanned file and "@DIR@" for the
// scanned folder, so corrections and moves reach a real item. The service
// is unreachable throughout: only what the bodies do is under test.
#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/app_fixture.h"

namespace {

std::string replaceAll(std::string s, std::string_view what, const std::string& with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

void readers(const std::string& text) {
  std::size_t brokeAt = 0;
  auto v = vintor::parseFirst(text, &brokeAt);
  // The reader counts from 1 and may stop one past the end (an empty text "at byte 1").
  FUZZ_EXPECT(v || brokeAt <= text.size() + 1, text);
  if (!v) return;
  std::string s;
  bool b = false;
  std::int64_t n = 0;
  for (const char* name : {"code", "folder", "received", "id", "ids", "run_id", "view", "group", "ok"}) {
    (void)vintor::lenientText(*v, name, s);
    (void)vintor::lenientBool(*v, name, b);
    (void)vintor::lenientInt(*v, name, n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kRoutes[] = {"/api/pair", "/api/scan",    "/api/item",   "/api/move",
                                        "/api/undo", "/api/view",    "/api/cancel", "/api/refresh",
                                        "/api/unpair"};
  FuzzedDataProvider in(data, size);
  std::size_t route = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kRoutes) - 1);
  bool scanFirst = in.ConsumeBool();
  std::string body = in.ConsumeRemainingBytesAsString();
  readers(body);

  vintor::fuzz::AppFixture f({}, true);
  if (scanFirst) {
    f.call("POST", "/api/scan", vintor::dumpCompact(vintor::ojson{{"folder", f.docs.string()}}));
    f.app->waitIdle();
  }
  auto ids = f.ids();
  body = replaceAll(std::move(body), "@ID@", ids.empty() ? std::string() : ids.front());
  body = replaceAll(std::move(body), "@DIR@", f.docs.string());
  f.call("POST", kRoutes[route], body);
  f.checkState();
  return 0;
}
